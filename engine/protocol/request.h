#pragma once
// Requests of the control protocol: the envelope of a frame (`id`, `method`, `params`), the 37
// methods with their typed parameters, and the answer to a frame that is not a request.
//
// A connection handles each frame like this:
//
//   if (auto r = protocol::read_request(frame))
//     handle(r->id, r->request);
//   else if (auto reply = session::undecodable_frame_error(frame))
//     protocol::write_reply(out, *reply);
//
// Why a frame failed is never sent or logged: the client learns only "unrecognized request frame".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/json/value.h"
#include "common/result.h"
#include "engine/core/config.h"
#include "engine/core/lock_screen.h"
#include "engine/core/media.h"
#include "engine/core/pomodoro.h"
#include "engine/core/renderer.h"
#include "engine/core/rotation_spec.h"
#include "engine/core/scene.h"
#include "engine/protocol/playlist_params.h"
#include "engine/protocol/records.h"
#include "engine/protocol/reply.h"

namespace protocol {

// The payload of each method; `kName` is the method name a client sends. A method that names a
// key reads that member of an object `params`; the others read the whole `params` as their record
// or, without parameters, ignore it.
namespace req {

struct Apply {
  static constexpr std::string_view kName = "apply";
  ApplyRequest request;
};
// Both shapes of the request end as a whole spec: a single rotation becomes the default rotation
// with no per-screen rotations.
struct SetRotation {
  static constexpr std::string_view kName = "set_rotation";
  RotationSpec spec;
};
struct GetState {
  static constexpr std::string_view kName = "get_state";
};
struct SetConfig {
  static constexpr std::string_view kName = "set_config";
  DaemonConfig config;
};
struct GetSystem {
  static constexpr std::string_view kName = "get_system";
};
struct Next {
  static constexpr std::string_view kName = "next";
};
struct Previous {
  static constexpr std::string_view kName = "previous";
};
struct Pause {
  static constexpr std::string_view kName = "pause";
};
struct Resume {
  static constexpr std::string_view kName = "resume";
};
struct SetShuffle {
  static constexpr std::string_view kName = "set_shuffle";
  bool on = false;
};
struct SetSpeed {
  static constexpr std::string_view kName = "set_speed";
  double rate = 1.0;
};
struct SetAudio {
  static constexpr std::string_view kName = "set_audio";
  bool on = false;
};
struct Restart {
  static constexpr std::string_view kName = "restart";
};
struct ToggleFavorite {
  static constexpr std::string_view kName = "toggle_favorite";
  std::string path;  // sent under the key `id`
};
// `per_screen` must be present, although the record alone would default it.
struct SetLockScreen {
  static constexpr std::string_view kName = "set_lock_screen";
  LockScreenSpec spec;
};
struct SetGravity {
  static constexpr std::string_view kName = "set_gravity";
  ScreenId screen;
  FitMode fit = FitMode::Fill;
};
// `url` and `kind` must be present before the record is read.
struct ApplyUrl {
  static constexpr std::string_view kName = "apply_url";
  ApplyUrlParams params;
};
struct DownloadQueue {
  static constexpr std::string_view kName = "download_queue";
};
struct DownloadCancel {
  static constexpr std::string_view kName = "download_cancel";
  std::string id;
};
struct DownloadNow {
  static constexpr std::string_view kName = "download_now";
  std::string id;
};
struct SetScene {
  static constexpr std::string_view kName = "set_scene";
  std::optional<std::string> id;  // `id` null: no scene; a missing `id` fails
};
struct ListScenes {
  static constexpr std::string_view kName = "list_scenes";
};
struct SaveScene {
  static constexpr std::string_view kName = "save_scene";
  Scene scene;
};
struct DeleteScene {
  static constexpr std::string_view kName = "delete_scene";
  std::string id;
};
// `mode` is required; the lengths are read from the same object.
struct TimerStart {
  static constexpr std::string_view kName = "timer_start";
  TimerMode mode = TimerMode::Discreet;
  TimerParams params;
};
struct TimerPause {
  static constexpr std::string_view kName = "timer_pause";
};
struct TimerSkip {
  static constexpr std::string_view kName = "timer_skip";
};
struct TimerStop {
  static constexpr std::string_view kName = "timer_stop";
};
struct SetUiLanguage {
  static constexpr std::string_view kName = "set_ui_language";
  std::string lang;
};
struct SetAutostart {
  static constexpr std::string_view kName = "set_autostart";
  bool on = false;
};
struct SetStaticWallpaper {
  static constexpr std::string_view kName = "set_static_wallpaper";
  bool on = false;
};
struct PlaylistsList {
  static constexpr std::string_view kName = "playlists_list";
};
// `name` must be present before the record is read.
struct PlaylistCreate {
  static constexpr std::string_view kName = "playlist_create";
  PlaylistCreateParams params;
};
// The id and the change are read from the same object.
struct PlaylistUpdate {
  static constexpr std::string_view kName = "playlist_update";
  std::string id;
  PlaylistUpdateParams params;
};
struct PlaylistDelete {
  static constexpr std::string_view kName = "playlist_delete";
  std::string id;
};
struct PlaylistActivate {
  static constexpr std::string_view kName = "playlist_activate";
  std::string id;
};
struct PlaylistDeactivate {
  static constexpr std::string_view kName = "playlist_deactivate";
  std::string id;
};

}  // namespace req

// One method with its parameters, in the order of the method table.
using Request =
    std::variant<req::Apply, req::SetRotation, req::GetState, req::SetConfig, req::GetSystem,
                 req::Next, req::Previous, req::Pause, req::Resume, req::SetShuffle, req::SetSpeed,
                 req::SetAudio, req::Restart, req::ToggleFavorite, req::SetLockScreen,
                 req::SetGravity, req::ApplyUrl, req::DownloadQueue, req::DownloadCancel,
                 req::DownloadNow, req::SetScene, req::ListScenes, req::SaveScene, req::DeleteScene,
                 req::TimerStart, req::TimerPause, req::TimerSkip, req::TimerStop,
                 req::SetUiLanguage, req::SetAutostart, req::SetStaticWallpaper, req::PlaylistsList,
                 req::PlaylistCreate, req::PlaylistUpdate, req::PlaylistDelete,
                 req::PlaylistActivate, req::PlaylistDeactivate>;

// The method name of a request, e.g. "set_config".
std::string_view method_name(const Request& request);

// The error text of every frame that is not a request but carries a usable id.
inline constexpr std::string_view kUnrecognizedFrame = "unrecognized request frame";

// The three parts of a frame. `method` and `params` point into the frame they were read from.
struct Envelope {
  std::uint64_t id = 0;
  std::string_view method;
  const json::Value* params = nullptr;  // a null value when the frame has no `params`
};

// Fails unless the frame is an object whose `id` is an integer from 0 to 2^64-1 and whose
// `method` is a string.
Result<Envelope> read_envelope(const json::Value& frame);

// The request that `method` names, read from `params` (null when absent). Fails on an unknown
// method name (matched byte for byte) and on parameters the method cannot read.
Result<Request> parse_request(std::string_view method, const json::Value& params);

// A request with the id its reply must carry.
struct IdentifiedRequest {
  std::uint64_t id = 0;
  Request request;
};

// `read_envelope` and then `parse_request`.
Result<IdentifiedRequest> read_request(const json::Value& frame);

}  // namespace protocol

namespace session {

// The reply to a frame that `protocol::read_request` refused: "unrecognized request frame" with
// the frame's id when it is an object with a usable `id`, none (send nothing) otherwise.
std::optional<Reply> undecodable_frame_error(const json::Value& frame);

}  // namespace session
