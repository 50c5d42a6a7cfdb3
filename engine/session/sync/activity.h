#pragma once
// Work in progress, counted, so that a driver of virtual time (the simulator) can tell when the
// engine has settled: every handler posted to a counting executor counts from its post until it
// has run, and every locked section from its request until its caller's continuation is posted.
// A hand-over always counts the new piece before it lets go of the old one, so the count reads
// zero only when nothing runs, nothing is queued and every task waits on something outside.

#include <asio/execution.hpp>
#include <asio/prefer.hpp>
#include <asio/query.hpp>
#include <asio/require.hpp>
#include <atomic>
#include <memory>
#include <type_traits>
#include <utility>

namespace session {

class Activity {
 public:
  void begin() { pending_.fetch_add(1, std::memory_order_acq_rel); }
  void end() { pending_.fetch_sub(1, std::memory_order_acq_rel); }
  bool idle() const { return pending_.load(std::memory_order_acquire) == 0; }

 private:
  std::atomic<long> pending_{0};
};

// An executor that counts each handler in `activity` from its submission until it has run.
template <class Inner>
class CountingExecutor {
 public:
  CountingExecutor(Inner inner, std::shared_ptr<Activity> activity)
      : inner_(std::move(inner)), activity_(std::move(activity)) {}

  template <class F>
  void execute(F&& f) const {
    activity_->begin();
    asio::execution::execute(inner_, [f = std::forward<F>(f), activity = activity_]() mutable {
      struct Done {
        Activity& activity;
        ~Done() { activity.end(); }
      } done{*activity};
      std::move(f)();
    });
  }

  template <class Property>
  auto query(const Property& p) const -> decltype(asio::query(std::declval<const Inner&>(), p)) {
    return asio::query(inner_, p);
  }

  template <class Property>
  auto require(const Property& p) const
      -> CountingExecutor<std::decay_t<decltype(asio::require(std::declval<const Inner&>(), p))>> {
    return {asio::require(inner_, p), activity_};
  }

  template <class Property>
  auto prefer(const Property& p) const
      -> CountingExecutor<std::decay_t<decltype(asio::prefer(std::declval<const Inner&>(), p))>> {
    return {asio::prefer(inner_, p), activity_};
  }

  friend bool operator==(const CountingExecutor& a, const CountingExecutor& b) noexcept {
    return a.inner_ == b.inner_ && a.activity_ == b.activity_;
  }
  friend bool operator!=(const CountingExecutor& a, const CountingExecutor& b) noexcept {
    return !(a == b);
  }

 private:
  Inner inner_;
  std::shared_ptr<Activity> activity_;
};

}  // namespace session
