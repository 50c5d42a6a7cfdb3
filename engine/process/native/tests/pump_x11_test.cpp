// The pump over the X11 event loop of a private Xvfb.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "engine/process/native/main_thread.h"
#include "engine/process/native/testing/pump_main.h"
#include "os/linux/tests/x11_test_backend.h"

namespace {

// The backend's loop, remembering how the last wait ended.
class RecordingLoop final : public os::EventLoop {
 public:
  // Runs on the main thread inside the pump and stores the result before returning, so a job that
  // runs next can read how the wait ended.
  os::WaitResult wait_and_dispatch(std::chrono::milliseconds timeout) override {
    last = inner().wait_and_dispatch(timeout);
    return last;
  }
  void wake() override { inner().wake(); }
  void on_reopen(std::function<void()> handler) override { inner().on_reopen(std::move(handler)); }

  std::atomic<os::WaitResult> last{os::WaitResult::Timeout};

 private:
  // Looked up on each call and not kept as a member, since the loop object is built during static
  // initialisation, before install_test_backend() has set up the backend.
  static os::linux_x11::X11Backend& inner() { return xvfb::test_backend().backend; }
};

RecordingLoop loop;

}  // namespace

// Hands in the recording loop, so the pump waits through it and not on the backend directly.
void install_test_backend() { xvfb::test_backend(&loop); }

namespace {

using namespace std::chrono_literals;

TEST(PumpX11, ANudgeEndsTheWaitAsAWake) {
  // Three rounds show that each nudge ends a wait of its own.
  for (int i = 0; i < 3; ++i) {
    std::this_thread::sleep_for(20ms);  // the pump is waiting again
    // The job runs right after the wait it ended.
    auto ended_by = main_thread::run_on_main([] { return loop.last.load(); });
    ASSERT_TRUE(ended_by);
    EXPECT_EQ(*ended_by, os::WaitResult::Wake);
  }
}

TEST(PumpX11, AnXEventReachesItsHandlerOnTheMainThread) {
  auto& backend = xvfb::test_backend().backend;
  std::atomic<int> on_main{0};
  std::atomic<int> elsewhere{0};
  auto made = main_thread::run_on_main([&] {
    auto window = backend.create_window(os::Rect{0, 0, 10, 10});
    // Without this mask the server does not report MapNotify for the window. Mask and handler are
    // both set before the window is mapped, so the event cannot be missed.
    XSelectInput(backend.display(), *window, StructureNotifyMask);
    backend.on_x_event(*window, MapNotify,
                       [&](const XEvent&) { ++(os::is_main_thread() ? on_main : elsewhere); });
    backend.order_front(*window);
    return *window;
  });
  ASSERT_TRUE(made);
  // Waits at most 1000 times 5 ms, about five seconds, for the event to come through the pump.
  for (int i = 0; i < 1000 && on_main + elsewhere == 0; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(on_main, 1);
  EXPECT_EQ(elsewhere, 0);
}

}  // namespace
