#pragma once
// A span of the day, shared by smart-playlist day windows, schedule slots and scene hour rules.

#include <cstdint>

#include "common/json/value.h"

// A span of minutes after local midnight: half open, running past midnight when it ends before it
// starts, empty when both ends are equal. Nothing is range-checked here.
struct DayWindow {
  std::uint32_t start_minutes = 0;
  std::uint32_t end_minutes = 0;

  bool operator==(const DayWindow&) const = default;

  // Whether the local time `minutes` (with its fraction) lies in the window.
  bool contains(double minutes) const;

  // {"start_minutes", "end_minutes"}.
  json::Ordered to_json() const;
};

DayWindow read_day_window(const json::Value& v);  // record reader (throws json::DecodeError)
