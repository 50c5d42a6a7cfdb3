/*
 * Turns a decoded JSON frame into a typed request. read_envelope extracts the id, method name and
 * parameters, then parse_request looks the name up in a table generated from the alternatives of
 * `Request` and runs that row's reader. Readers report bad input by throwing, and json::decode
 * turns this into a failed Result at the edge. When a frame is refused, undecodable_frame_error
 * reads the id once more to decide whether a reply is possible.
 */
#include "engine/protocol/request.h"

#include <fmt/format.h>

#include <array>
#include <cstddef>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/json/record.h"

namespace protocol {
namespace {

// Lives as long as the program, so an Envelope can point at it when a frame has no `params`.
const json::Value kNull;

// The frame's `id` when the frame is an object and the member is an integer from 0 to 2^64-1.
// The JSON reader reads "-0" as the integer 0, so `"id":-0` passes as id 0.
std::optional<std::uint64_t> frame_id(const json::Value& frame) {
  if (!frame.is_object()) return std::nullopt;
  const auto it = frame.find("id");
  if (it == frame.end()) return std::nullopt;
  // Decoding instead of converting directly turns a wrong type or an out-of-range number into "no
  // id" rather than an exception.
  auto id = json::decode(*it, json::integer<std::uint64_t>);
  if (!id) return std::nullopt;
  return *id;
}

// --- parameter readers (throw json::DecodeError) -----------------------------------------------

// The member `name` of `params`, which must be an object holding it.
const json::Value& key(const json::Value& params, std::string_view name) {
  // invalid_type and fail leave by throwing, so the code below each check can rely on an object
  // and on a found member. Reading "on" from {} fails with "missing field `on`".
  if (!params.is_object()) json::invalid_type(params, "a map");
  const auto it = params.find(name);
  if (it == params.end()) json::fail(fmt::format("missing field `{}`", name));
  return *it;
}

std::string text_at(const json::Value& params, std::string_view name) {
  return json::string(key(params, name));
}

bool flag_at(const json::Value& params, std::string_view name) {
  return json::boolean(key(params, name));
}

ApplyRequest read_apply_request(const json::Value& v) {
  const json::Fields f(v, "struct ApplyRequest", {"item", "screens"});
  return {f.required("item", read_wallpaper_item),
          f.required("screens", [](const json::Value& s) { return json::vec(s, json::string); })};
}

// Carries a request type as an argument, since overloads of `read` cannot differ by return type
// alone.
template <class T>
struct Tag {};

// A static `kName` takes no room in an object, so a struct holding nothing else still counts as
// empty. Once a request gains a field it no longer matches, and needs its own `read` overload to
// compile.
template <class T>
concept WithoutParameters = std::is_empty_v<T>;

// Methods without parameters ignore `params`, whatever it holds.
template <WithoutParameters T>
T read(Tag<T>, const json::Value&) {
  return {};
}

req::Apply read(Tag<req::Apply>, const json::Value& p) { return {read_apply_request(p)}; }

req::SetRotation read(Tag<req::SetRotation>, const json::Value& p) {
  auto spec = rotation::parse_set_rotation(p);
  // The rotation parser returns a Result, so its error is rethrown here to fail in the same way as
  // the other readers.
  if (!spec) json::fail(spec.error());
  return {std::move(*spec)};
}

req::SetConfig read(Tag<req::SetConfig>, const json::Value& p) { return {read_daemon_config(p)}; }
req::SetShuffle read(Tag<req::SetShuffle>, const json::Value& p) { return {flag_at(p, "on")}; }
req::SetSpeed read(Tag<req::SetSpeed>, const json::Value& p) { return {json::f64(key(p, "rate"))}; }
req::SetAudio read(Tag<req::SetAudio>, const json::Value& p) { return {flag_at(p, "on")}; }

req::ToggleFavorite read(Tag<req::ToggleFavorite>, const json::Value& p) {
  return {text_at(p, "id")};
}

req::SetLockScreen read(Tag<req::SetLockScreen>, const json::Value& p) {
  // Called only for its check; the returned member is dropped, and the record reader then takes
  // the whole object.
  key(p, "per_screen");
  return {read_lock_screen_spec(p)};
}

req::SetGravity read(Tag<req::SetGravity>, const json::Value& p) {
  return {text_at(p, "screen"), read_fit_mode(key(p, "fit"))};
}

req::ApplyUrl read(Tag<req::ApplyUrl>, const json::Value& p) {
  key(p, "url");
  key(p, "kind");
  return {read_apply_url_params(p)};
}

req::DownloadCancel read(Tag<req::DownloadCancel>, const json::Value& p) {
  return {text_at(p, "id")};
}
req::DownloadNow read(Tag<req::DownloadNow>, const json::Value& p) { return {text_at(p, "id")}; }

req::SetScene read(Tag<req::SetScene>, const json::Value& p) {
  // The key must exist but may be null: {"id":null} gives an empty optional, while {} throws.
  return {json::nullable(key(p, "id"), json::string)};
}

req::SaveScene read(Tag<req::SaveScene>, const json::Value& p) {
  return {read_scene(key(p, "scene"))};
}
req::DeleteScene read(Tag<req::DeleteScene>, const json::Value& p) { return {text_at(p, "id")}; }

req::TimerStart read(Tag<req::TimerStart>, const json::Value& p) {
  // The mode is read first, so a missing `mode` fails before the lengths are looked at.
  return {read_timer_mode(key(p, "mode")), read_timer_params(p)};
}

req::SetUiLanguage read(Tag<req::SetUiLanguage>, const json::Value& p) {
  return {text_at(p, "lang")};
}
req::SetAutostart read(Tag<req::SetAutostart>, const json::Value& p) { return {flag_at(p, "on")}; }
req::SetStaticWallpaper read(Tag<req::SetStaticWallpaper>, const json::Value& p) {
  return {flag_at(p, "on")};
}

req::PlaylistCreate read(Tag<req::PlaylistCreate>, const json::Value& p) {
  key(p, "name");
  return {read_playlist_create_params(p)};
}

req::PlaylistUpdate read(Tag<req::PlaylistUpdate>, const json::Value& p) {
  return {text_at(p, "id"), read_playlist_update_params(p)};
}

req::PlaylistDelete read(Tag<req::PlaylistDelete>, const json::Value& p) {
  return {text_at(p, "id")};
}
req::PlaylistActivate read(Tag<req::PlaylistActivate>, const json::Value& p) {
  return {text_at(p, "id")};
}
req::PlaylistDeactivate read(Tag<req::PlaylistDeactivate>, const json::Value& p) {
  return {text_at(p, "id")};
}

// --- the method table --------------------------------------------------------------------------

template <class T>
Request read_as(const json::Value& params) {
  // Wraps the concrete request in the variant, which gives every reader the one signature the
  // table stores.
  return read(Tag<T>{}, params);
}

struct Method {
  std::string_view name;
  Request (*read)(const json::Value& params);
};

// One row per alternative of `Request`, so a row's position is its variant index.
template <std::size_t... I>
constexpr std::array<Method, sizeof...(I)> method_table(std::index_sequence<I...>) {
  // The pack expands one row per index: 0 gives "apply" with the reader for req::Apply, 1 gives
  // "set_rotation", and so on.
  return {Method{std::variant_alternative_t<I, Request>::kName,
                 &read_as<std::variant_alternative_t<I, Request>>}...};
}

constexpr auto kMethods = method_table(std::make_index_sequence<std::variant_size_v<Request>>{});
// Adding or removing a method in `Request` stops the build here until the count is updated.
static_assert(kMethods.size() == 37);

}  // namespace

// Relies on rows and alternatives sharing positions: a SetConfig request has index 3, and row 3
// holds "set_config".
std::string_view method_name(const Request& request) { return kMethods[request.index()].name; }

Result<Envelope> read_envelope(const json::Value& frame) {
  const auto id = frame_id(frame);
  if (!id) return Err("a request is an object with an unsigned 64-bit integer `id`");
  // A usable id already proves that the frame is an object, so members can be looked up without
  // another check.
  const auto method = frame.find("method");
  if (method == frame.end() || !method->is_string()) return Err("`method` must be a string");
  const auto params = frame.find("params");
  // The envelope borrows from `frame`, which must outlive it. An explicit null `params` reads the
  // same as an absent one.
  return Envelope{*id, method->get_ref<const std::string&>(),
                  params == frame.end() ? &kNull : &*params};
}

Result<Request> parse_request(std::string_view method, const json::Value& params) {
  for (const Method& m : kMethods)
    if (m.name == method) return json::decode(params, m.read);
  return Err(fmt::format("unknown method `{}`", method));
}

Result<IdentifiedRequest> read_request(const json::Value& frame) {
  auto envelope = read_envelope(frame);
  if (!envelope) return Err(envelope.error());
  auto request = parse_request(envelope->method, *envelope->params);
  if (!request) return Err(request.error());
  return IdentifiedRequest{envelope->id, std::move(*request)};
}

}  // namespace protocol

namespace session {

std::optional<Reply> undecodable_frame_error(const json::Value& frame) {
  const auto id = protocol::frame_id(frame);
  // Without an id there is nothing to address a reply to, so the caller gets none.
  if (!id) return std::nullopt;
  return Reply::failure(*id, std::string(protocol::kUnrecognizedFrame));
}

}  // namespace session
