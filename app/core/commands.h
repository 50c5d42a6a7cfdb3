#pragma once
// The command table of the web UI: every command by name, its arguments, its kind and its work.
// Sync commands run on the main thread before the answer goes out; async ones on the blocking
// pool, the engine requests (async to the page) on the engine pool. Arguments are read before a
// command runs; the refusals are the shell's own texts.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/value.h"
#include "common/result.h"

namespace app {

class App;

using Reply = std::function<void(Result<json::Value>)>;

enum class CommandKind { Sync, Async, Engine };

struct CommandInfo {
  std::string_view name;
  CommandKind kind;
  std::vector<std::string_view> args;
};

class Commands {
 public:
  explicit Commands(App& app);

  // Main thread. `reply` runs exactly once, on any thread.
  void invoke(std::string_view name, const json::Value& args, Reply reply);

  // Every command the page may call (the app's own and the granted module commands).
  static std::vector<CommandInfo> table();

 private:
  App& app_;
};

}  // namespace app
