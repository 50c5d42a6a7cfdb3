#pragma once
// The scene engine: which scene is active. It owns the scenes and the scene rules, keeps one slot
// per kind of scene signal (the frontmost app, the time of day, the focus timer, a meeting),
// debounces the signals, resolves them by their precedence and works out what a change of scene
// does to the wallpaper: put the scene's own item on the screens, put back the wallpaper that was
// there before, or nothing.
//
// A plain value: no I/O, no lock, no task. The scene tick feeds it the edges and its monotonic
// clock; whoever applies a transition reports back with `note_source_applied`, `note_restored` and
// `set_active`.

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/json/value.h"
#include "common/result.h"
#include "engine/core/debounce.h"
#include "engine/core/media.h"
#include "engine/core/rotation_spec.h"
#include "engine/core/scene.h"
#include "engine/core/scene_rules.h"

// A rotation's first item under the rotation's name: "default", or the screen id of a per-screen
// rotation. A scene whose source names a playlist shows that item.
struct RotationHead {
  std::string name;
  WallpaperItem item;

  bool operator==(const RotationHead&) const = default;
};

// The heads of the default rotation, then of each per-screen rotation in ascending screen order,
// each from its effective items for the appearance; rotations without items have none.
std::vector<RotationHead> rotation_heads(const RotationSpec& spec, bool dark);

// What a change of scene does to the wallpaper.
struct SceneAction {
  struct Nothing {
    bool operator==(const Nothing&) const = default;
  };
  struct ApplySource {  // put the scene's item on every screen
    WallpaperItem item;
    bool operator==(const ApplySource&) const = default;
  };
  struct Restore {  // put back the wallpaper from before the first scene item
    WallpaperItem item;
    bool operator==(const Restore&) const = default;
  };
  struct Forget {  // drop the bookkeeping, leave the screens alone
    bool operator==(const Forget&) const = default;
  };

  std::variant<Nothing, ApplySource, Restore, Forget> variant;

  bool operator==(const SceneAction&) const = default;
};

struct SceneTransition {
  std::optional<double> speed;  // the scene's own rate when within 0.25..2; else the item's own
  std::optional<Scene> scene;   // the scene that resolved; none: no scene
  SceneAction action;
  // The wallpaper to restore later, for an ApplySource while no scene item is on the screens.
  std::optional<WallpaperItem> previous;
  SceneVia via = SceneVia::None;

  bool operator==(const SceneTransition&) const = default;
};

class SceneEngine {
 public:
  using Clock = SignalDebouncer::Clock;
  static constexpr Clock::duration kRiseDelay = std::chrono::seconds(3);
  static constexpr Clock::duration kFallDelay = std::chrono::seconds(5);

  // No scenes, no rules, nothing on and nothing to evaluate.
  static SceneEngine empty();
  // The stores as loaded; the first scene tick that is not idle evaluates.
  SceneEngine(SceneStore store, SceneRules rules);

  const SceneStore& store() const { return store_; }
  const SceneRules& rules() const { return rules_; }
  const std::optional<std::string>& active() const { return active_; }
  SceneVia via() const { return via_; }
  // The active scene when the store has it.
  const Scene* active_scene() const;
  // The active scene brings its own wallpaper (its source is not Keep): smart playlists stand by.
  bool owns_wallpaper() const;
  const SceneSignals& candidates() const { return candidates_; }
  const std::set<SceneSignal>& raw_signals() const { return raw_; }
  const std::optional<WallpaperItem>& applied_source() const { return applied_source_; }
  const std::optional<WallpaperItem>& restore_target() const { return restore_target_; }

  // The bundle ids the app watcher reports: those of the app rules, sorted, without repeats.
  std::vector<std::string> watched_bundles() const;
  // Nothing can make a scene active: no base, no app or time rules, and no signal raw-on or still
  // held on by the debouncer. The scene tick then skips evaluation.
  bool quiet() const;

  // The edges. Each returns whether its signal changed: raised with another scene than its slot
  // holds, or switched on or off. A signal going off leaves its slot as it was, so a signal the
  // debouncer still holds keeps naming its scene.
  //
  // The frontmost app: app_open is raised for any app, with the scene of its first app rule, and
  // with an empty slot when no rule names it; none lowers it.
  bool app_edge(std::optional<std::string_view> bundle_id);
  bool time_edge(std::optional<std::string> scene);
  bool timer_edge(std::optional<std::string_view> scene);
  // ScreenShare or Camera; both ask for the preinstalled "meeting" scene through one slot.
  bool meeting_edge(SceneSignal signal, bool on);

  // The scene of the first time rule matching the local time of a wall-clock reading; none without
  // a UTC offset. Solar windows match only at a usable location.
  std::optional<std::string> evaluate_time_rules(std::int64_t unix_seconds,
                                                 std::optional<std::int32_t> utc_offset_min) const;

  // Debounces the raw signals at the monotonic time since the session's epoch and refreshes the
  // candidates; returns whether they changed.
  bool tick(Clock::duration since_epoch);
  // Whether the scenes or the base changed since the last call. An evaluating pass calls it
  // whatever else changed (not behind a short-circuit), or the change is evaluated twice.
  bool take_dirty();

  // What the current candidates ask of the wallpaper; none when nothing changes. A scene reached
  // again by another path is not applied again, but its path is kept.
  std::optional<SceneTransition> transition(const std::optional<WallpaperItem>& current,
                                            const std::vector<RotationHead>& heads);
  // A transition's scene item is on the screens; the first one keeps `previous` for restoring.
  void note_source_applied(WallpaperItem applied, std::optional<WallpaperItem> previous);
  // The saved wallpaper is back, or was forgotten: no scene item is on the screens.
  void note_restored();
  // The outcome of an applied transition.
  void set_active(std::optional<std::string> scene, SceneVia via);

  // Replaces the scene with the same id in place, or appends it; returns whether it was the
  // active one, which makes the next transition run even for the same scene.
  bool upsert_scene(Scene scene);
  // Takes a scene out: "unknown scene: <id>" or "scene <id> is preinstalled" refuse. Succeeds with
  // whether the scene was the base, which is then cleared and the rules must be saved.
  Result<bool> remove_scene(std::string_view id);
  // The scene chosen by hand (none: automatic). "unknown scene: <id>" when the store lacks it.
  Result<void> choose_base(std::optional<std::string> scene);

  // The `get_state` form: {"active", "base", "signals", "via"}, "signals" naming the debounced
  // signals in precedence order.
  json::Value to_value() const;

 private:
  SceneEngine(SceneStore store, SceneRules rules, bool dirty);

  bool edge(SceneSignal signal, std::optional<std::string>& slot, std::optional<std::string> scene,
            bool on);

  SceneStore store_;
  SceneRules rules_;
  std::optional<std::string> app_scene_;
  std::optional<std::string> time_scene_;
  std::optional<std::string> timer_scene_;
  std::optional<std::string> meeting_scene_;  // shared by screen_share and camera
  SceneSignals candidates_;
  std::optional<std::string> active_;
  std::optional<WallpaperItem> applied_source_;
  std::optional<WallpaperItem> restore_target_;  // set only together with applied_source_
  SignalDebouncer debouncer_{kRiseDelay, kFallDelay};
  std::set<SceneSignal> raw_;
  bool dirty_ = false;
  bool force_ = false;
  SceneVia via_ = SceneVia::None;
};
