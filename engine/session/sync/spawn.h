#pragma once
// Starting a task. Every task of the engine starts here, so that an exception escaping a task is
// printed rather than lost, and so that every task runs on a strand of its own: the branches of
// an `||` inside a task then never run at once, which asio's cancellation of the losing branch
// needs on a multi-threaded io_context.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <exception>
#include <functional>
#include <string>

namespace session {

// Starts `task` on a new strand of `executor`. If it ends by an exception, prints
// "kestarad: task <name> failed: <what>" to stderr, or reports it as set below.
void spawn_logged(const asio::any_io_executor& executor, asio::awaitable<void> task,
                  std::string name);

// Replaces how a failed task is reported (the engine's process prints it as a panic of the thread
// it ran on). Set once at start, before any task runs.
using TaskFailureReport = void (*)(const std::string& name, std::exception_ptr failure);
void set_task_failure_report(TaskFailureReport report);

// As `spawn_logged`, for a task that another may stop: the answer aborts it. The abort lands when
// the task next waits on something (a sleep, a channel, a watch); a task stopped so ends quietly.
// The answer may be called from any thread, and more than once.
std::function<void()> spawn_abortable(const asio::any_io_executor& executor,
                                      asio::awaitable<void> task, std::string name);

}  // namespace session
