#pragma once
// Scenes: named, stored sets of wallpaper behaviour (what to show, at which speed, with which
// overlay, which automatic pauses to ignore), and the store "scenes.json" that holds all of them.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include "common/json/value.h"
#include "common/result.h"
#include "engine/core/media.h"
#include "engine/core/state.h"
#include "engine/core/store.h"

// What a scene shows.
struct SceneSource {
  struct Keep {  // keep whatever is showing
    bool operator==(const Keep&) const = default;
  };
  struct Wallpaper {  // a media item shown as the wallpaper
    WallpaperItem item;
    bool operator==(const Wallpaper&) const = default;
  };
  struct Playlist {  // a playlist by id; the id is not checked against any playlist
    std::string id;
    bool operator==(const Playlist&) const = default;
  };
  struct Still {  // a media item shown as a still picture
    WallpaperItem item;
    bool operator==(const Still&) const = default;
  };

  std::variant<Keep, Wallpaper, Playlist, Still> variant;

  bool operator==(const SceneSource&) const = default;

  // The media item of a Wallpaper or Still source, nullptr for Keep and Playlist.
  const WallpaperItem* item() const;
  WallpaperItem* item();
};

enum class RingEdge { Top, Bottom, Left, Right };
enum class BigTimerStyle { Digits, WithPhase, Studio };
enum class ClockStyle { Analog, Digital };

std::string_view to_string(RingEdge e);       // "Top", "Bottom", "Left", "Right"
std::string_view to_string(BigTimerStyle s);  // "Digits", "WithPhase", "Studio"
std::string_view to_string(ClockStyle s);     // "Analog", "Digital"

// The on-screen overlay a scene asks for.
struct Overlay {
  struct Ring {
    RingEdge edge = RingEdge::Top;
    bool operator==(const Ring&) const = default;
  };
  struct BigTimer {
    BigTimerStyle style = BigTimerStyle::Digits;
    double dim = 0.0;  // 0.0 to 0.6 in a valid scene
    bool operator==(const BigTimer&) const = default;
  };
  struct Clock {
    ClockStyle style = ClockStyle::Analog;
    bool operator==(const Clock&) const = default;
  };

  std::variant<Ring, BigTimer, Clock> variant;

  bool operator==(const Overlay&) const = default;
};

// Automatic pause reasons that a scene ignores while it is active.
struct PauseOverrides {
  bool ignore_idle = false;
  bool ignore_busy = false;
  bool operator==(const PauseOverrides&) const = default;
};

struct Scene {
  std::string id;  // identity, compared byte by byte
  std::string name;
  SceneSource source;
  std::optional<double> speed;
  std::optional<Overlay> overlay;
  PauseOverrides pause;
  std::optional<std::string> audio;  // carried along; nothing acts on it
  bool protected_ = false;           // "protected": cannot be removed from the store

  bool operator==(const Scene&) const = default;

  // The first failing rule: "scene id must not be empty", "scene name must not be empty",
  // "scene speed must be between 0.25 and 2", "overlay dim must be between 0.0 and 0.6".
  Result<void> validate() const;

  // Store form: id, name, source, speed, overlay, pause, audio, protected; absent speed, overlay
  // and audio are left out, speed and dim are floats.
  json::Ordered to_json() const;
  // Socket form: the same members in ascending key order.
  json::Value to_value() const;
  static Result<Scene> from_value(const json::Value& v);
};

Scene read_scene(const json::Value& v);  // record reader (throws json::DecodeError)

// What `SceneStore::remove` did.
struct SceneRemoval {
  enum class Outcome { Removed, Unknown, Refused };
  Outcome outcome = Outcome::Unknown;
  std::optional<Scene> scene;  // the scene taken out, for Removed
};

// The record of "scenes.json".
struct SceneStore {
  std::uint32_t version = 1;  // kept as read; nothing interprets it
  std::vector<Scene> scenes;  // in file order; ids unique unless the file says otherwise

  bool operator==(const SceneStore&) const = default;

  // "scenes.json" in `dir`: the store, or the defaults (version 1, no scenes) with a report when
  // the file could not be parsed. Not seeded, cleaned or migrated here.
  static store::Loaded<SceneStore> load(const std::string& dir);
  Result<void, std::error_code> save(const std::string& dir) const;

  json::Ordered to_json() const;

  // The first scene with exactly this id, or nullptr.
  const Scene* find(std::string_view id) const;
  // Takes out the first scene with this id unless it is protected.
  SceneRemoval remove(std::string_view id);

  // Appends each preinstalled scene whose id is missing, in preinstalled order; returns the count.
  std::size_t seed_preinstalled();
  // Sets a protected preinstalled scene that shows one of the bundled example stills back to Keep;
  // returns the count.
  std::size_t clean_starter_examples();
  // Repairs Wallpaper and Still paths that point into a bundle of one of `bundle_names` under
  // `base_dir` whose file is missing; true when a path changed.
  bool migrate_rebrand_paths_in(std::string_view base_dir,
                                std::span<const std::string_view> bundle_names);
};

namespace scene {

inline constexpr std::string_view kStoreFile = "scenes.json";

// focus, break, study, meeting, night: all Keep, protected, without audio.
std::vector<Scene> preinstalled_scenes();

// The session's error texts: "unknown scene: <id>" and "scene <id> is preinstalled".
std::string unknown_scene_error(std::string_view id);
std::string preinstalled_error(std::string_view id);

// Receives one line meant for standard error, without its line end.

// The store at engine start: load (a quarantine is logged), seed, clean the starter examples,
// repair bundle paths under `apps_dir`. Only when cleaning or the repair changed something is the
// migration logged and the store saved (a failed save is logged too); otherwise nothing is written.
SceneStore start_up(const std::string& data_dir, const store::LineSink& log,
                    std::string_view apps_dir = kApplicationsDir,
                    std::span<const std::string_view> bundle_names = kBundleNames);

// Saves the store after a change; a failure is logged, the store in memory stays as it is.
void save_after_change(const SceneStore& store, const std::string& data_dir, const store::LineSink& log);

}  // namespace scene

namespace protocol {

// One socket-form object per scene, in list order.
json::Value scene_list_to_value(const std::vector<Scene>& scenes);

}  // namespace protocol
