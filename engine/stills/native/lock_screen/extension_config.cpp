#include "engine/stills/native/lock_screen/extension_config.h"

#include <signal.h>

#include <limits>

#include "common/fs/paths.h"
#include "common/json/reader.h"
#include "common/json/record.h"
#include "common/json/writer.h"
#include "common/user_dirs.h"
#include "engine/stills/native/lock_screen/files.h"

namespace lock_screen {
namespace {

ExtensionScreenConfig read_screen(const json::Value& v) {
  json::Fields f(v, "struct ExtensionScreenConfig", {"video", "fit"});
  return {f.required("video", json::string), f.nullable("fit", json::string)};
}

ExtensionOverlayConfig read_overlay(const json::Value& v) {
  json::Fields f(
      v, "struct ExtensionOverlayConfig",
      {"style", "ringColorHex", "dim", "modeLabel", "phaseLabel", "phaseTotalSecs", "remainingSecs",
       "endsAtUnix", "paused", "focusCompleted", "longEvery", "isStudy", "targetScreens"});
  ExtensionOverlayConfig o;
  o.style = f.required("style", json::string);
  o.ring_color_hex = f.required("ringColorHex", json::string);
  o.dim = f.required("dim", json::f64);
  o.mode_label = f.required("modeLabel", json::string);
  o.phase_label = f.required("phaseLabel", json::string);
  o.phase_total_secs = f.required("phaseTotalSecs", json::integer<std::uint64_t>);
  o.remaining_secs = f.required("remainingSecs", json::integer<std::uint64_t>);
  o.ends_at_unix = f.nullable("endsAtUnix", json::integer<std::uint64_t>);
  o.paused = f.required("paused", json::boolean);
  o.focus_completed = f.required("focusCompleted", json::integer<std::uint32_t>);
  o.long_every = f.required("longEvery", json::integer<std::uint32_t>);
  o.is_study = f.required("isStudy", json::boolean);
  o.target_screens =
      f.nullable("targetScreens", [](const json::Value& e) { return json::vec(e, json::string); });
  return o;
}

ExtensionConfig read_config(const json::Value& v) {
  json::Fields f(v, "struct ExtensionConfig",
                 {"version", "generation", "pauseWhenUnlocked", "defaultVideo", "defaultFit",
                  "screens", "overlay"});
  ExtensionConfig c;
  c.version = f.required("version", json::integer<std::uint32_t>);
  c.generation = f.required("generation", json::integer<std::uint64_t>);
  c.pause_when_unlocked = f.required("pauseWhenUnlocked", json::boolean);
  c.default_video = f.nullable("defaultVideo", json::string);
  c.default_fit = f.nullable("defaultFit", json::string);
  c.screens = f.optional(
      "screens", [](const json::Value& e) { return json::map(e, read_screen); },
      std::map<ScreenId, ExtensionScreenConfig>{});
  c.overlay = f.nullable("overlay", read_overlay);
  return c;
}

json::Ordered overlay_json(const ExtensionOverlayConfig& o) {
  json::Ordered j = json::Ordered::object();
  j["style"] = o.style;
  j["ringColorHex"] = o.ring_color_hex;
  j["dim"] = o.dim;
  j["modeLabel"] = o.mode_label;
  j["phaseLabel"] = o.phase_label;
  j["phaseTotalSecs"] = o.phase_total_secs;
  j["remainingSecs"] = o.remaining_secs;
  if (o.ends_at_unix) j["endsAtUnix"] = *o.ends_at_unix;
  j["paused"] = o.paused;
  j["focusCompleted"] = o.focus_completed;
  j["longEvery"] = o.long_every;
  j["isStudy"] = o.is_study;
  if (o.target_screens) j["targetScreens"] = *o.target_screens;
  return j;
}

struct RuntimeState {
  std::int32_t pid = 0;
  std::uint64_t active = 0;
};

RuntimeState read_runtime(const json::Value& v) {
  json::Fields f(v, "struct ExtensionRuntimeState", {"pid", "active"});
  return {f.required("pid", json::integer<std::int32_t>),
          f.required("active", json::integer<std::uint64_t>)};
}

}  // namespace

void ExtensionConfig::raise_generation() {
  if (generation < std::numeric_limits<std::uint64_t>::max()) ++generation;
}

std::optional<std::string> extension_documents() { return user_dirs::extension_documents(); }

ExtensionConfig read_extension_config(const std::string& documents) {
  auto text = read_file(paths::join(documents, "config.json"));
  if (!text) return {};
  // A key given twice makes the whole file unreadable, like any other fault in it.
  auto value = json::parse(*text, json::Duplicates::Reject);
  if (!value) return {};
  auto config = json::decode(*value, read_config);
  if (!config) return {};
  return std::move(*config);
}

Result<std::string> extension_config_text(const ExtensionConfig& c) {
  json::Ordered j = json::Ordered::object();
  j["version"] = c.version;
  j["generation"] = c.generation;
  j["pauseWhenUnlocked"] = c.pause_when_unlocked;
  if (c.default_video) j["defaultVideo"] = *c.default_video;
  if (c.default_fit) j["defaultFit"] = *c.default_fit;
  json::Ordered screens = json::Ordered::object();
  for (const auto& [id, screen] : c.screens) {
    json::Ordered s = json::Ordered::object();
    s["video"] = screen.video;
    if (screen.fit) s["fit"] = *screen.fit;
    screens[id] = std::move(s);
  }
  j["screens"] = std::move(screens);
  if (c.overlay) j["overlay"] = overlay_json(*c.overlay);
  return json::write_pretty(j);
}

Result<void> write_extension_config(const std::string& documents, const ExtensionConfig& config) {
  auto text = extension_config_text(config);
  if (!text) return Err(text.error());
  const std::string tmp = paths::join(documents, "config.json.tmp");
  if (auto w = write_file(tmp, *text); !w) return Err("writing extension config: " + w.error());
  if (auto r = rename_file(tmp, paths::join(documents, "config.json")); !r) {
    return Err("saving extension config: " + r.error());
  }
  return {};
}

bool extension_alive(const std::string& documents) {
  auto text = read_file(paths::join(documents, "runtime.json"));
  if (!text) return false;
  auto value = json::parse(*text, json::Duplicates::Reject);
  if (!value) return false;
  auto state = json::decode(*value, read_runtime);
  if (!state) return false;
  return state->active != 0 && state->pid >= 1 && ::kill(state->pid, 0) == 0;
}

}  // namespace lock_screen
