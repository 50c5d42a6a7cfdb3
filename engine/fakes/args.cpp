/*
 * Builds the JSON values that go into the call log's argument lists; an optional value that is
 * missing becomes null, so its key stays in the entry.
 */
#include "engine/fakes/args.h"

#include <array>
#include <string_view>
#include <type_traits>
#include <variant>

namespace fakes {
namespace {

// Indexed by the position of the alternative in the overlay's variant, so the order here must
// follow the variant's. A fourth alternative would have index 3, and at() would throw.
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
  out["ends_at_unix"] = or_null(frame->ends_at_unix);
  out["target_screen"] = or_null(frame->target_screen);
  out["all_screens"] = or_null(frame->all_screens);
  out["ui_language"] = or_null(frame->ui_language);
  out["ring_color"] = frame->ring_color.to_json();
  out["kind"] = kOverlayKinds.at(frame->overlay.variant.index());
  std::visit(
      [&](const auto& look) {
        using Look = std::decay_t<decltype(look)>;
        // Every look writes both "style" and "dim", so entries keep one shape; BigTimer alone
        // writes a dim value, and the last branch takes whatever look is left.
        if constexpr (std::is_same_v<Look, Overlay::Ring>) {
          out["style"] = to_string(look.edge);
          out["dim"] = nullptr;
        } else if constexpr (std::is_same_v<Look, Overlay::BigTimer>) {
          out["style"] = to_string(look.style);
          out["dim"] = look.dim;
        } else {
          out["style"] = to_string(look.style);
          out["dim"] = nullptr;
        }
      },
      frame->overlay.variant);
  out["phase_total_secs"] = frame->phase_total_secs;
  out["remaining_secs"] = frame->remaining_secs;
  out["focus_completed"] = frame->focus_completed;
  out["long_every"] = frame->long_every;
  out["paused"] = frame->paused;
  out["phase"] = to_string(frame->phase);
  out["is_study"] = or_null(frame->is_study);
  return out;
}

json::Ordered time_arg(WallClockTime t) {
  using namespace std::chrono;
  // floor, not truncation, keeps nanos at zero or above for times before 1970: -0.25 s gives secs
  // -1 and nanos 750000000.
  const auto secs = floor<seconds>(t);
  json::Ordered out = json::Ordered::object();
  out["secs"] = secs.time_since_epoch().count();
  out["nanos"] = (t - secs).count();
  return out;
}

}  // namespace fakes
