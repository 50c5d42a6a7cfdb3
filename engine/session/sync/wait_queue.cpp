#include "engine/session/sync/wait_queue.h"

#include <algorithm>
#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/error.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <asio/use_awaitable.hpp>
#include <memory>
#include <utility>

namespace session {

class WaitQueue::Waiter {
 public:
  virtual ~Waiter() = default;
  // Resumes the waiting coroutine with `ec` on its own executor, and frees this waiter there.
  virtual void complete(std::error_code ec) = 0;
};

namespace {

template <class Handler>
class HandlerWaiter final : public WaitQueue::Waiter {
 public:
  explicit HandlerWaiter(Handler handler)
      : work_(asio::prefer(asio::get_associated_executor(handler),
                           asio::execution::outstanding_work.tracked)),
        slot_(asio::get_associated_cancellation_slot(handler)),
        handler_(std::move(handler)) {}

  // Sends a cancellation of the waiting coroutine to `on_cancel`.
  template <class F>
  void on_cancel(F on_cancel) {
    if (slot_.is_connected()) slot_.assign([on_cancel](asio::cancellation_type) { on_cancel(); });
  }

  void complete(std::error_code ec) override {
    auto work = std::move(work_);  // keeps the executor busy until the post below has queued
    asio::post(work, [self = std::unique_ptr<HandlerWaiter>(this), ec]() mutable {
      // The slot's handler names this waiter: clear it before the waiter goes away.
      if (self->slot_.is_connected()) self->slot_.clear();
      Handler handler = std::move(self->handler_);
      self.reset();
      std::move(handler)(ec);
    });
  }

 private:
  decltype(asio::prefer(std::declval<asio::associated_executor_t<Handler>>(),
                        asio::execution::outstanding_work.tracked)) work_;
  asio::associated_cancellation_slot_t<Handler> slot_;
  Handler handler_;
};

}  // namespace

WaitQueue::WaitQueue(std::mutex& guard) : guard_(guard) {}

WaitQueue::~WaitQueue() {
  std::lock_guard lock(guard_);
  for (Waiter* waiter : std::exchange(waiters_, {}))
    waiter->complete(asio::error::operation_aborted);
}

asio::awaitable<void> WaitQueue::wait(std::function<bool()> ready) {
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(std::error_code)>(
      [this, ready = std::move(ready)](auto handler) {
        using Parked = HandlerWaiter<decltype(handler)>;
        auto* waiter = new Parked(std::move(handler));
        std::lock_guard lock(guard_);
        if (ready()) {
          waiter->complete({});
          return;
        }
        // The slot fires on the waiting coroutine's executor, before the waiter's completion runs
        // there, so `waiter` is still alive when `cancel` looks it up.
        waiter->on_cancel([this, waiter] { cancel(waiter); });
        waiters_.push_back(waiter);
      },
      asio::use_awaitable);
}

void WaitQueue::wake_all() {
  for (Waiter* waiter : std::exchange(waiters_, {})) waiter->complete({});
}

bool WaitQueue::wake_one() {
  if (waiters_.empty()) return false;
  Waiter* waiter = waiters_.front();
  waiters_.erase(waiters_.begin());
  waiter->complete({});
  return true;
}

void WaitQueue::cancel(Waiter* waiter) {
  std::lock_guard lock(guard_);
  auto it = std::find(waiters_.begin(), waiters_.end(), waiter);
  if (it == waiters_.end()) return;  // already woken: its completion is on its way
  waiters_.erase(it);
  waiter->complete(asio::error::operation_aborted);
}

}  // namespace session
