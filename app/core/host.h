#pragma once
// What the two front ends (the GTK window and the headless dev bridge) give the shared app code:
// the main thread, the page's events, the window and the native file dialog.

#include <functional>
#include <string_view>

#include "common/json/value.h"

namespace app {

class Host {
 public:
  virtual ~Host() = default;
  // Runs `job` on the main thread later, in posting order; safe from any thread.
  virtual void post_main(std::function<void()> job) = 0;
  // Delivers an event to the page; safe from any thread; events reach the page in the order of
  // the calls.
  virtual void emit(std::string_view event, const json::Ordered& payload) = 0;
  // Main thread only. Unminimise, show and focus / hide the window "main".
  virtual void show_window() = 0;
  virtual void hide_window() = 0;
  // Main thread only. Asks for files or folders; `done` gets the choice (a path, a list of paths,
  // or null when cancelled) on the main thread.
  virtual void open_dialog(const json::Value& options, std::function<void(json::Value)> done) = 0;
  // Ends the main loop; the process then runs its exit handlers and ends with `status`.
  virtual void request_exit(int status) = 0;
};

}  // namespace app
