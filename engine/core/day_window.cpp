/*
 * Tests whether a minute count falls in a daily window, which may run past midnight, and converts
 * the window to and from JSON.
 */
#include "engine/core/day_window.h"

#include "common/json/record.h"

bool DayWindow::contains(double minutes) const {
  const double s = start_minutes;
  const double e = end_minutes;
  if (s < e) return s <= minutes && minutes < e;
  // From 1320 to 360 the window wraps: 1380 and 100 are inside, 360 is not. Equal ends give an
  // empty window.
  if (s > e) return minutes >= s || minutes < e;
  return false;
}

json::Ordered DayWindow::to_json() const {
  json::Ordered out = json::Ordered::object();
  out["start_minutes"] = start_minutes;
  out["end_minutes"] = end_minutes;
  return out;
}

DayWindow read_day_window(const json::Value& v) {
  const json::Fields f(v, "struct DayWindow", {"start_minutes", "end_minutes"});
  return {f.required("start_minutes", json::integer<std::uint32_t>),
          f.required("end_minutes", json::integer<std::uint32_t>)};
}
