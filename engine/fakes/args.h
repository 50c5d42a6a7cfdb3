#pragma once
// The JSON forms in which the fakes log the arguments of a call.

#include <optional>
#include <string>
#include <vector>

#include "common/json/value.h"
#include "engine/core/media.h"
#include "engine/core/overlay.h"
#include "engine/core/pomodoro.h"

namespace fakes {

json::Ordered strings_arg(const std::vector<std::string>& texts);  // screen ids, bundle ids
// null, or what tells frames apart in a log: kind, phase, remaining_secs, paused, ends_at_unix,
// target_screen.
json::Ordered overlay_arg(const std::optional<OverlayFrame>& frame);
json::Ordered time_arg(WallClockTime t);  // {"secs", "nanos"}, nanos 0 to 999999999

}  // namespace fakes
