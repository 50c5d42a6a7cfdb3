#include <gtest/gtest.h>
#include <sys/resource.h>

#include <thread>

#include "extension/platform/posix/main_loop.h"

namespace ext {
namespace {

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

TEST(MainLoop, PostSyncTimersAndCancels) {
  const auto loop = posix::MainLoop::instance();  // this thread is main
  std::vector<std::string> order;
  // post_sync runs inline on main, and waits for main elsewhere.
  loop->post_sync([&] { order.push_back("inline"); });
  std::thread other([&] {
    loop->post_sync([&] { order.push_back(loop->is_main() ? "on main" : "elsewhere"); });
    loop->post([&] { order.push_back("after"); });
  });

  // A timer that cancels itself from its handler on its third fire.
  int fires = 0;
  const auto timer = loop->make_timer();
  timer->set_handler([&] {
    if (++fires == 3) timer->cancel();
  });
  timer->schedule(0.01, 0.01, 0);
  timer->resume();
  // A timer dropped while armed, without a cancel: it must leave the loop quiet.
  {
    auto dropped = loop->make_timer();
    dropped->set_handler([] { ADD_FAILURE() << "a dropped timer fired"; });
    dropped->schedule(0.001, 0.001, 0);
    dropped->resume();
  }
  const auto stop = loop->make_timer();
  double cpu_at_start = 0;
  stop->set_handler([&] {
    stop->cancel();
    loop->quit();
  });
  stop->schedule(0.5, 10, 0);
  stop->resume();
  cpu_at_start = cpu_seconds();
  loop->run();
  other.join();
  EXPECT_LT(cpu_seconds() - cpu_at_start, 0.2);  // no descriptor left spinning the poll
  EXPECT_EQ(fires, 3);
  EXPECT_EQ(order, (std::vector<std::string>{"inline", "on main", "after"}));
}

}  // namespace
}  // namespace ext
