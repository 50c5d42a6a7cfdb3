#pragma once
// A main loop of posted jobs for the front end that has no toolkit (the dev bridge).

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

namespace app {

class MainLoop {
 public:
  void post(std::function<void()> job);
  // Runs jobs until `quit`; answers its status.
  int run();
  void quit(int status);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  std::optional<int> status_;
};

}  // namespace app
