#include "engine/fakes/args.h"

#include <array>
#include <string_view>

namespace fakes {
namespace {

constexpr std::array<std::string_view, 3> kOverlayKinds{"Ring", "BigTimer", "Clock"};

template <class T>
json::Ordered or_null(const std::optional<T>& v) {
  return v ? json::Ordered(*v) : json::Ordered(nullptr);
}

}  // namespace

json::Ordered strings_arg(const std::vector<std::string>& texts) {
  json::Ordered out = json::Ordered::array();
  for (const auto& t : texts) out.push_back(t);
  return out;
}

json::Ordered overlay_arg(const std::optional<OverlayFrame>& frame) {
  if (!frame) return nullptr;
  json::Ordered out = json::Ordered::object();
  out["kind"] = kOverlayKinds.at(frame->overlay.variant.index());
  out["phase"] = to_string(frame->phase);
  out["remaining_secs"] = frame->remaining_secs;
  out["paused"] = frame->paused;
  out["ends_at_unix"] = or_null(frame->ends_at_unix);
  out["target_screen"] = or_null(frame->target_screen);
  return out;
}

json::Ordered time_arg(WallClockTime t) {
  using namespace std::chrono;
  const auto secs = floor<seconds>(t);
  json::Ordered out = json::Ordered::object();
  out["secs"] = secs.time_since_epoch().count();
  out["nanos"] = (t - secs).count();
  return out;
}

}  // namespace fakes
