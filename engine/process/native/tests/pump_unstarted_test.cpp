// The pump before it runs: not installed, installed twice, and its receiver gone. These tests
// share the process-wide queue, so they run in the order written.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "engine/process/native/main_thread.h"
#include "engine/process/native/panic.h"

namespace {

using namespace std::chrono_literals;

struct Counted {
  ~Counted() { ++destroyed; }
  static inline std::atomic<int> destroyed{0};
};

TEST(PumpUnstarted, NoPumpFailsWithoutBlockingAndDropOnMainLeaks) {
  ASSERT_FALSE(main_thread::installed());
  std::thread([] {
    auto result = main_thread::run_on_main([] { return 1; });
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), RenderError::decode(main_thread::kNotRunning));

    auto held = std::make_unique<Counted>();
    main_thread::drop_on_main(held);
    EXPECT_EQ(held, nullptr);
    EXPECT_EQ(Counted::destroyed, 0);  // kept alive rather than freed on the wrong thread
  }).join();
}

TEST(PumpUnstarted, InstalledTwiceThenReceiverGone) {
  std::optional<main_thread::JobReceiver> receiver(main_thread::install());
  try {
    (void)main_thread::install();
    ADD_FAILURE() << "a second install did not panic";
  } catch (const process::Panic& p) {
    EXPECT_STREQ(p.what(), "main-thread pump installed twice");
  }

  // A job queued but never run: its caller learns it failed once the receiver goes.
  std::optional<Result<int, RenderError>> unrun;
  std::thread caller([&] { unrun = main_thread::run_on_main([] { return 1; }); });
  while (receiver->queue()->queued() == 0) std::this_thread::sleep_for(1ms);
  receiver.reset();
  caller.join();
  ASSERT_TRUE(unrun && !*unrun);
  EXPECT_EQ(unrun->error(), RenderError::decode(main_thread::kJobFailed));

  // Later jobs are refused and destroyed on the caller.
  std::thread([] {
    std::atomic<bool> destroyed_here{false};
    struct Probe {
      std::atomic<bool>* flag = nullptr;
      std::thread::id caller;
      ~Probe() {
        if (flag) *flag = std::this_thread::get_id() == caller;
      }
    };
    auto probe = std::make_shared<Probe>();
    probe->flag = &destroyed_here;
    probe->caller = std::this_thread::get_id();
    auto refused = main_thread::run_on_main([p = std::move(probe)] { return 2; });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), RenderError::decode(main_thread::kGone));
    EXPECT_TRUE(destroyed_here);
  }).join();
}

}  // namespace
