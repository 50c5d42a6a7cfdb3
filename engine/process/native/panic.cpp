/*
 * Turns an exception caught at a boundary into one line on stderr and, on the threads named "main"
 * and "kestarad", into the end of the process. The spawn wrapper records the thread's name, which
 * the report reads to choose between returning and exiting. The fatal path writes a crash report,
 * runs the registered cleanup and then exits.
 */
#include "engine/process/native/panic.h"

#include <fmt/format.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "common/crash_report/crash_report.h"
#include "os/api/threads.h"

namespace process {
namespace {

thread_local std::string current_name;
std::atomic<bool> exiting{false};
std::atomic<std::function<void()>*> cleanup{nullptr};

// `where` arrives as the boundary's location and is replaced only for a Panic. That catch has to
// come first, since a Panic is also a std::exception.
std::string describe(const std::exception_ptr& failure, std::source_location& where) {
  try {
    std::rethrow_exception(failure);
  } catch (const Panic& p) {
    where = p.where;
    return p.what();
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

// Prints the panic line and answers the message.
std::string print_panic(const std::exception_ptr& failure, std::source_location where) {
  const std::string message = describe(failure, where);
  // One write, so that lines of panicking threads never interleave.
  const std::string line =
      fmt::format("kestarad: PANIC on thread '{}' at {}:{}:{}: {}\n", thread_name(),
                  where.file_name(), where.line(), where.column(), message);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  return message;
}

}  // namespace

void panic(const std::string& message, std::source_location where) { throw Panic(message, where); }

void exit_process(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(status);
}

std::string thread_name() {
  if (!current_name.empty()) return current_name;
  return os::is_main_thread() ? "main" : "unnamed";
}

std::thread spawn_named(std::string name, std::function<void()> body) {
  return std::thread([name = std::move(name), body = std::move(body)] {
    current_name = name;
    ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
    // Without the boundary, an exception leaving the thread body would end the whole process
    // through std::terminate.
    panic_boundary(body);
  });
}

void report_panic(std::exception_ptr failure, std::source_location boundary) {
  const std::string message = print_panic(failure, boundary);
  const std::string name = thread_name();
  if (name != "main" && name != "kestarad") return;
  // Only the first fatal panic goes on from here; a later one returns to its boundary.
  if (exiting.exchange(true)) return;
  (void)crash_report::write_panic(name, message);
  // Has to run before the exit, which skips static destructors.
  run_exit_cleanup();
  exit_process(101);
}

void run_exit_cleanup() {
  if (auto* remove = cleanup.load()) (*remove)();
}

void report_task_failure(std::exception_ptr failure, std::source_location boundary) {
  print_panic(failure, boundary);
}

void set_panic_cleanup(std::function<void()> remove_owned_socket) {
  // Never freed: the exit path may read it while the process ends.
  auto* fresh = new std::function<void()>(std::move(remove_owned_socket));
  std::function<void()>* none = nullptr;
  // A later handler loses the exchange and is freed unseen by the exit path.
  if (!cleanup.compare_exchange_strong(none, fresh)) delete fresh;
}

}  // namespace process
