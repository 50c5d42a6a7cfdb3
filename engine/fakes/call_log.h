#pragma once
// The one ordered record of every call that the session made on the fakes, shared by all of them.
// Each entry is {"call": name, "args": [...]}: platform operations by their own name
// ("set_display_awake"), the other fakes' operations with a prefix ("workspace.screen_ids",
// "avplayer.create").

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/value.h"
#include "common/result.h"

namespace fakes {

class CallLog {
 public:
  // Appends one entry; `args` is an array. Safe from any thread.
  void record(std::string_view call, json::Ordered args = json::Ordered::array());

  std::vector<json::Ordered> entries() const;
  // The "call" names in order.
  std::vector<std::string> calls() const;
  // Each entry as one compact JSON line ending in "\n"; fails when an entry holds text that is
  // not valid UTF-8.
  Result<std::string> to_json_lines() const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<json::Ordered> entries_;
};

}  // namespace fakes
