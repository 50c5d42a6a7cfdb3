#pragma once
// The process entry shared by the window and the dev bridge: fatal-error hook, the install-class
// query, the gate, the engine check, the front end's loop and the exit.

#include <string>
#include <vector>

#include "app/core/host.h"

namespace app {

class App;
class Commands;

class FrontEnd {
 public:
  virtual ~FrontEnd() = default;
  virtual Host& host() = 0;
  // Builds the window or the servers; runs before the loop, after the gate was taken.
  virtual void start(App& app, Commands& commands) = 0;
  // Runs the main loop until an exit is requested; answers the status.
  virtual int run_loop() = 0;
};

// The whole life of the process; answers the status of an early end (install-class query,
// another instance), otherwise the process ends inside.
int run(const std::vector<std::string>& args, FrontEnd& front_end);

}  // namespace app
