#include "engine/session/sync/spawn.h"

#include <fmt/core.h>

#include <asio/co_spawn.hpp>
#include <asio/strand.hpp>
#include <atomic>
#include <cstdio>
#include <exception>

namespace session {
namespace {

std::string describe(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

void print_failure(const std::string& name, std::exception_ptr failure) {
  fmt::print(stderr, "kestarad: task {} failed: {}\n", name, describe(failure));
}

std::atomic<TaskFailureReport> report{print_failure};

}  // namespace

void spawn_logged(const asio::any_io_executor& executor, asio::awaitable<void> task,
                  std::string name) {
  asio::co_spawn(asio::make_strand(executor), std::move(task),
                 [name = std::move(name)](std::exception_ptr failure) {
                   if (failure) report.load()(name, failure);
                 });
}

void set_task_failure_report(TaskFailureReport replacement) { report = replacement; }

}  // namespace session
