#pragma once
// The completion token of coroutines that read an operation's error as a value: the awaited
// result is a tuple (error, results...) and nothing is thrown.

#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>

inline constexpr auto kAsTuple = asio::experimental::as_tuple(asio::use_awaitable);
