/*
 * Turns the `params` object of a create or update request into a typed record. Each reader first
 * insists on an object, then names the keys it knows and fetches each member through an accessor
 * that settles what absent and null mean. The `from_value` functions run these readers through
 * `json::decode`, so callers get a `Result`.
 */
#include "engine/protocol/playlist_params.h"

#include "common/json/record.h"

namespace {

// Request parameters come as an object only: the array form of records has no place for the
// request's own members such as the playlist id.
void require_object(const json::Value& v, std::string_view expected) {
  if (!v.is_object()) json::invalid_type(v, expected);
}

}  // namespace

PlaylistCreateParams read_playlist_create_params(const json::Value& v) {
  constexpr std::string_view kExpected = "struct PlaylistCreateParams";
  require_object(v, kExpected);
  const json::Fields f(v, kExpected, {"name", "items", "displays", "interval_min", "rule"});
  // The initializers fill the struct by position, so their order must stay that of the members in
  // `PlaylistCreateParams`.
  return {f.required("name", json::string),
          f.optional("items", read_wallpaper_items, std::vector<WallpaperItem>{}),
          f.optional("displays", read_screen_ids, std::vector<ScreenId>{}),
          f.nullable("interval_min", json::integer<std::uint32_t>),
          f.nullable("rule", read_smart_rule)};
}

Result<PlaylistCreateParams> PlaylistCreateParams::from_value(const json::Value& v) {
  return json::decode(v, read_playlist_create_params);
}

PlaylistUpdateParams read_playlist_update_params(const json::Value& v) {
  constexpr std::string_view kExpected = "struct PlaylistUpdateParams";
  require_object(v, kExpected);
  const json::Fields f(v, kExpected,
                       {"name", "items", "slot_items", "schedule", "displays", "interval_min",
                        "active"});
  // `nullable` keeps absence apart from emptiness: `"items": null` leaves the list alone, while
  // `"items": []` gives a present, empty list that replaces it.
  return {f.nullable("name", json::string),
          f.nullable("items", read_wallpaper_items),
          f.nullable("slot_items", read_slot_items),
          f.nullable("schedule", read_schedule),
          f.nullable("displays", read_screen_ids),
          f.nullable("interval_min", json::integer<std::uint32_t>),
          f.nullable("active", json::boolean)};
}

Result<PlaylistUpdateParams> PlaylistUpdateParams::from_value(const json::Value& v) {
  return json::decode(v, read_playlist_update_params);
}
