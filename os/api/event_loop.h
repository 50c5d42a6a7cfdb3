#pragma once
// The main thread's event loop. Only the process main thread waits on it; `wake` may be called
// from any thread and from a signal handler.

#include <chrono>
#include <functional>

namespace os {

enum class WaitResult {
  Event,    // an event came and was dispatched to its handler
  Wake,     // `wake` ended the wait; nothing is dispatched for it
  Timeout,  // nothing came in time
};

class EventLoop {
 public:
  virtual ~EventLoop() = default;

  // Waits at most `timeout` for one event and dispatches it. Main thread only.
  virtual WaitResult wait_and_dispatch(std::chrono::milliseconds timeout) = 0;
  // Ends the current or the next wait. Async-signal-safe.
  virtual void wake() = 0;
  // Called on the main thread on every reopen of the application; replaces the handler before.
  virtual void on_reopen(std::function<void()> handler) = 0;
};

}  // namespace os
