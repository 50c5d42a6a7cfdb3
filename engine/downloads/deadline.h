#pragma once
// Racing an operation against a point of the real steady clock.

#include <asio/awaitable.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <optional>
#include <variant>

namespace download {

// The operation's result, or none when `deadline` came first (the operation is then cancelled).
// The calling task must run on a strand (session::spawn_logged) or a one-thread io_context.
template <class T>
asio::awaitable<std::optional<T>> before(std::chrono::steady_clock::time_point deadline,
                                         asio::awaitable<T> operation) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
  auto result = co_await (std::move(operation) ||
                          timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable)));
  if (result.index() == 0) co_return std::move(std::get<0>(result));
  co_return std::nullopt;
}

}  // namespace download
