#include "engine/core/debounce.h"

#include <cstddef>

std::string_view to_string(SceneSignal s) {
  switch (s) {
    case SceneSignal::ScreenShare:
      return "screen_share";
    case SceneSignal::Camera:
      return "camera";
    case SceneSignal::Timer:
      return "timer";
    case SceneSignal::AppOpen:
      return "app_open";
    case SceneSignal::TimeOfDay:
      return "time_of_day";
  }
  return "";
}

SignalDebouncer::SignalDebouncer(Clock::duration on_delay, Clock::duration off_delay)
    : on_delay_(on_delay), off_delay_(off_delay) {}

void SignalDebouncer::update(Clock::time_point now, const std::set<SceneSignal>& raw_on) {
  for (const SceneSignal kind : kSceneSignals) {
    const bool raw = raw_on.count(kind) != 0;
    auto& slot = entries_[static_cast<std::size_t>(kind)];
    if (!slot) {
      slot = Entry{raw, now, false};
    } else if (slot->raw != raw) {
      slot->raw = raw;
      slot->since = now;
    }
    // A clock reading earlier than the first sighting counts as no time held.
    const auto held = now < slot->since ? Clock::duration::zero() : now - slot->since;
    if (!slot->on && raw && held >= on_delay_)
      slot->on = true;
    else if (slot->on && !raw && held >= off_delay_)
      slot->on = false;
  }
}

std::vector<SceneSignal> SignalDebouncer::effective() const {
  std::vector<SceneSignal> out;
  for (const SceneSignal kind : kSceneSignals)
    if (const auto& e = entries_[static_cast<std::size_t>(kind)]; e && e->on) out.push_back(kind);
  return out;
}
