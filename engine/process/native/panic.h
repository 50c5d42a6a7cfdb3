#pragma once
// Panics and the process's ways out. A panic is an exception that escapes a thread body, a
// main-thread job, a task or the runtime's main task. Its boundary prints
//   kestarad: PANIC on thread '<name>' at <file>:<line>:<col>: <message>
// with the location of `panic` for a `Panic`, else the boundary's own. A panic on the thread
// "main" or "kestarad" ends the process with status 101 (once, after removing the socket file this
// process owns); on any other thread only that thread or task ends.

#include <exception>
#include <functional>
#include <source_location>
#include <stdexcept>
#include <string>
#include <thread>

namespace process {

struct Panic : std::runtime_error {
  Panic(const std::string& message, std::source_location where)
      : std::runtime_error(message), where(where) {}
  std::source_location where;
};

[[noreturn]] void panic(const std::string& message,
                        std::source_location where = std::source_location::current());

// Flushes both standard streams and ends the process without running static destructors, which
// would tear down the X connection and the job queue under the pumping main thread.
[[noreturn]] void exit_process(int status);

// The current thread's full name: the one given to `spawn_named`, "main" on the process main
// thread, "unnamed" elsewhere.
std::string thread_name();

// Starts a thread named `name` (the system sees its first 15 bytes) whose body runs inside a
// panic boundary. Throws std::system_error when the thread cannot start.
std::thread spawn_named(std::string name, std::function<void()> body);

// Prints the panic line for `failure` caught at `boundary` on the current thread and, on "main"
// or "kestarad", runs the exit path once (status 101); otherwise returns.
void report_panic(std::exception_ptr failure,
                  std::source_location boundary = std::source_location::current());

// The same line for a failed task on the current thread; never ends the process.
void report_task_failure(std::exception_ptr failure,
                         std::source_location boundary = std::source_location::current());

// Runs `body`, reporting an escaping exception as a panic at this boundary.
template <class F>
void panic_boundary(F&& body, std::source_location boundary = std::source_location::current()) {
  try {
    body();
  } catch (...) {
    report_panic(std::current_exception(), boundary);
  }
}

// Runs what `set_panic_cleanup` set, if anything; for other ways out that must not leave the
// socket file behind (a lost display connection).
void run_exit_cleanup();

// What the exit path removes: set once, as soon as the socket path is known; later calls are
// ignored.
void set_panic_cleanup(std::function<void()> remove_owned_socket);

}  // namespace process
