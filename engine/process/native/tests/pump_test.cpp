// The pump on the model world's event loop, with the tests on a second thread while the process
// main thread pumps.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "engine/process/native/main_thread.h"
#include "engine/process/native/panic.h"
#include "engine/process/native/testing/pump_main.h"
#include "os/model/world.h"

// The manual clock of this world stands still unless a test moves it, so a wait of the pump never
// runs out by itself.
void install_test_backend() { os::model::test_world(); }

namespace {

using namespace std::chrono_literals;
using os::model::test_world;

// Waits (in real time, bounded) until `done` holds.
template <class P>
bool eventually(P done) {
  // Ten seconds turn a hang into a failed check. The condition is tested before the deadline, so
  // one that already holds returns true without sleeping.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(Pump, TenJobsQueuedAtOnceRunInOrderInOneDrain) {
  // The first job holds the main thread until all ten are queued.
  std::atomic<bool> queued{false};
  // The wait inside is bounded, so the main thread gets free again even if the test fails before
  // setting the flag.
  UniqueFunction gate([&] { eventually([&] { return queued.load(); }); });
  ASSERT_TRUE(main_thread::post(gate));
  // post() only queues. The nudge ends the pump's current wait so that the gate starts to run.
  main_thread::nudge_main_run_loop();
  std::vector<int> order;
  std::vector<int> waits;
  for (int i = 0; i < 10; ++i) {
    UniqueFunction job([&, i] {
      order.push_back(i);
      // Each job notes how many waits the loop has begun. Equal numbers for all ten mean that the
      // pump did not go back to waiting between them.
      waits.push_back(test_world().world.waits());
    });
    ASSERT_TRUE(main_thread::post(job));
  }
  queued = true;
  // This job queues behind the ten and returns only after it has run, so both vectors are complete
  // and can be read here without a lock.
  ASSERT_TRUE(main_thread::run_on_main([] {}));
  EXPECT_THAT(order, testing::ElementsAre(0, 1, 2, 3, 4, 5, 6, 7, 8, 9));
  EXPECT_THAT(waits, testing::Each(waits.front()));
}

TEST(Pump, NudgedJobRunsWhileTheClockStandsStill) {
  // The manual clock never moves here, so only the nudge can end the pump's wait.
  auto answer = main_thread::run_on_main([] { return 42; });
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, 42);
}

TEST(Pump, UnnudgedJobRunsOnceTheClockPassesOneSecond) {
  // Let the pump settle into a fresh wait that began at the current clock.
  auto& world = test_world().world;
  // Read inside a job, when the pump is not waiting. Once the count has grown past this value, a
  // new wait has begun.
  auto during = main_thread::run_on_main([&] { return world.waits(); });
  ASSERT_TRUE(during);
  ASSERT_TRUE(eventually([&] { return world.waits() > *during; }));
  std::atomic<bool> ran{false};
  UniqueFunction job([&] { ran = true; });
  ASSERT_TRUE(main_thread::post(job));
  // 990 ms is just short of the second, and the 20 ms further down bring it to 1010 ms. The job
  // was posted without a nudge, so only the end of the wait can start it.
  test_world().clock.advance(990ms);
  // Real time in which a job released too early would show itself.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(ran);
  test_world().clock.advance(20ms);
  EXPECT_TRUE(eventually([&] { return ran.load(); }));
}

TEST(Pump, WakeEventIsSwallowedAndAnApplicationEventDispatched) {
  auto& world = test_world().world;
  const int before = world.dispatched();
  world.post_application_event(os::model::kWakeSubtype);
  world.post_application_event(71);
  ASSERT_TRUE(eventually([&] { return world.dispatched() == before + 1; }));
  // One more round through the main thread, so that a wake event wrongly dispatched late would
  // still be counted below.
  ASSERT_TRUE(main_thread::run_on_main([] {}));
  EXPECT_THAT(world.dispatched_subtypes(), testing::ElementsAre(71));
  EXPECT_EQ(world.dispatched(), before + 1);
}

TEST(Pump, RunOnMainFromTheMainThreadFailsAtOnce) {
  // The outer call succeeds and carries the inner failure as its value. Waiting on the main thread
  // for a job of the main thread would never end, so the inner call is refused.
  auto inner = main_thread::run_on_main([] { return main_thread::run_on_main([] { return 1; }); });
  ASSERT_TRUE(inner);
  ASSERT_FALSE(*inner);
  EXPECT_EQ(inner->error(), RenderError::decode(main_thread::kOnMainThread));
}

TEST(Pump, ReopenHandlerRunsOncePerReopen) {
  std::atomic<int> reopened{0};
  main_thread::on_reopen([&] { ++reopened; });
  main_thread::on_reopen([&] { reopened += 100; });  // the first handler stays
  test_world().world.reopen();
  test_world().world.reopen();
  // Had the second handler replaced the first or been added to it, the count would pass 2, as it
  // adds 100 each time.
  ASSERT_TRUE(eventually([&] { return reopened == 2; }));
  // Gives a surplus handler call the chance to run before the final count.
  ASSERT_TRUE(main_thread::run_on_main([] {}));
  EXPECT_EQ(reopened, 2);
}

TEST(Pump, DropOnMainFreesOnTheMainThread) {
  // Its destructor records the thread it runs on. The flag starts as false, so true proves both
  // that the object was freed and where.
  struct Flag {
    explicit Flag(std::atomic<bool>& on_main) : on_main(on_main) {}
    ~Flag() { on_main = os::is_main_thread(); }
    std::atomic<bool>& on_main;
  };
  std::atomic<bool> on_main{false};
  auto held = std::make_unique<Flag>(on_main);
  // Takes the object out of the pointer and returns after it has been freed, so the flag can be
  // checked at once.
  main_thread::drop_on_main(held);
  EXPECT_EQ(held, nullptr);
  EXPECT_TRUE(on_main);
}

TEST(PumpDeathTest, ThrowingJobEndsTheProcessWith101) {
  // The job throws on the main thread, where nobody catches it for the caller. The pattern expects
  // the thread name and the file, line and column of the panic on stderr.
  EXPECT_EXIT((void)main_thread::run_on_main([] { process::panic("job broke"); }),
              testing::ExitedWithCode(101),
              "kestarad: PANIC on thread 'main' at .*pump_test.cpp:[0-9]+:[0-9]+: job broke");
}

TEST(PumpDeathTest, RunOffTheMainThreadPanics) {
  EXPECT_THROW(
      {
        try {
          // The receiver has no queue, so the thread check has to come before any use of it.
          main_thread::run(main_thread::JobReceiver(nullptr));
        } catch (const process::Panic& p) {
          EXPECT_STREQ(p.what(), "pump must run on the process main thread");
          // Thrown again after the text is checked, so that EXPECT_THROW can check the type as
          // well.
          throw;
        }
      },
      process::Panic);
}

}  // namespace
