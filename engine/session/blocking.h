#pragma once
// Work that blocks its thread (a platform call, an HTTPS request through a child process) runs on
// a small pool of its own threads, never on an I/O thread, the session's thread or inside a locked
// section. The awaiting task resumes on its own executor with the work's result.
//
//   auto answer = co_await run_blocking([&] { return platform.set_autostart(on); });

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>
#include <optional>
#include <type_traits>
#include <utility>

namespace session {

// The program's blocking pool: two threads, made on first use and kept for the process's life.
asio::thread_pool& blocking_pool();

// Runs `work()` on the blocking pool; `work` and what it refers to must outlive the wait.
template <class F>
asio::awaitable<std::invoke_result_t<F&>> run_blocking(F work) {
  using R = std::invoke_result_t<F&>;
  std::optional<R> result;
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
      [&work, &result](auto handler) {
        auto resume = asio::make_work_guard(asio::get_associated_executor(handler));
        asio::post(blocking_pool(), [&work, &result, handler = std::move(handler),
                                     resume = std::move(resume)]() mutable {
          result.emplace(work());
          auto executor = resume.get_executor();
          asio::post(executor, std::move(handler));
        });
      },
      asio::use_awaitable);
  co_return std::move(*result);
}

}  // namespace session
