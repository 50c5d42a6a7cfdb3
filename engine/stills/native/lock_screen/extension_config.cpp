/*
 * Converts the extension's JSON files to and from the config structs. Reading is forgiving: any
 * failure on the way from file to struct gives the default config, or "not alive" for the runtime
 * state, and no error reaches the caller. The config is parsed twice, once for its values and once
 * by a SAX handler that looks for repeated keys, because repeats are allowed in `screens` alone.
 * Writing goes through an ordered object and a temporary file that is renamed into place.
 */
#include "engine/stills/native/lock_screen/extension_config.h"

#include <signal.h>

#include <limits>
#include <set>
#include <vector>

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
  // A file without `screens` is accepted and gives an empty map.
  c.screens = f.optional(
      "screens", [](const json::Value& e) { return json::map(e, read_screen); },
      std::map<ScreenId, ExtensionScreenConfig>{});
  c.overlay = f.nullable("overlay", read_overlay);
  return c;
}

// The assignments fix the order of the members in the file; the names must match those that
// `read_overlay` asks for.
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

// What `extension_alive` needs of "runtime.json": the process to probe and whether it draws.
struct RuntimeState {
  std::int32_t pid = 0;
  std::uint64_t active = 0;
};

RuntimeState read_runtime(const json::Value& v) {
  json::Fields f(v, "struct ExtensionRuntimeState", {"pid", "active"});
  return {f.required("pid", json::integer<std::int32_t>),
          f.required("active", json::integer<std::uint64_t>)};
}

// Finds a key given twice in one record. `screens` is a map, where the last entry of a key wins;
// everywhere else a repeated key makes the file unreadable.
class RepeatedField final : public nlohmann::json_sax<json::Value> {
 public:
  // Once set, `key` returns false, which stops the parser at the first repeat.
  bool found = false;

  bool null() override { return value(); }
  bool boolean(bool) override { return value(); }
  bool number_integer(number_integer_t) override { return value(); }
  bool number_unsigned(number_unsigned_t) override { return value(); }
  bool number_float(number_float_t, const string_t&) override { return value(); }
  bool string(string_t&) override { return value(); }
  bool binary(binary_t&) override { return value(); }
  bool start_object(std::size_t) override {
    // `is_screens` is evaluated before the push, so it still sees the enclosing container as the
    // top of the stack.
    stack_.push_back({true, is_screens(), {}, {}, 0});
    return true;
  }
  bool key(string_t& key) override {
    Frame& f = stack_.back();
    // Remembered for maps too, and before the repeat check, since `is_screens` needs the name when
    // the value starts.
    f.key = key;
    // `insert` reports false for a key already in this object: {"version":1,"version":2} stops at
    // the second "version". Each object has its own set, so "video" may occur once in every
    // screen.
    if (!f.map && !f.keys.insert(key).second) found = true;
    return !found;
  }
  bool end_object() override { return end(); }
  bool start_array(std::size_t) override {
    stack_.push_back({false, false, {}, {}, 0});
    return true;
  }
  bool end_array() override { return end(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  struct Frame {
    bool object;
    bool map;  // the screens: keys may repeat
    std::set<std::string> keys;
    std::string key;    // the member being read
    std::size_t index;  // the element being read
  };

  // The value about to start is the top level's `screens` (its sixth element in array form).
  bool is_screens() const {
    // Exactly one open container means the value belongs to the top level; a member called
    // "screens" deeper down gets no exemption.
    if (stack_.size() != 1) return false;
    const Frame& top = stack_.front();
    // Counted from 0 in the order of `read_config`'s field list: version 0, generation 1,
    // pauseWhenUnlocked 2, defaultVideo 3, defaultFit 4, screens 5.
    return top.object ? top.key == "screens" : top.index == 5;
  }
  bool value() {
    // The index advances after an element is complete, so while the next one starts it holds that
    // element's position. The stack is empty once the outermost container has closed.
    if (!stack_.empty() && !stack_.back().object) ++stack_.back().index;
    return true;
  }
  bool end() {
    // Popped first, so that the closed container counts as one element of its parent and not of
    // itself.
    stack_.pop_back();
    return value();
  }

  std::vector<Frame> stack_;
};

bool repeats_a_field(const std::string& text) {
  RepeatedField sax;
  // The return value is not needed: the caller has parsed the same text already, and only `found`
  // matters.
  json::Value::sax_parse(text, &sax);
  return sax.found;
}

}  // namespace

void ExtensionConfig::raise_generation() {
  // Saturates, because unsigned addition at the largest value would wrap to 0.
  if (generation < std::numeric_limits<std::uint64_t>::max()) ++generation;
}

std::optional<std::string> extension_documents() { return user_dirs::extension_documents(); }

ExtensionConfig read_extension_config(const std::string& documents) {
  auto text = read_file(paths::join(documents, "config.json"));
  if (!text) return {};
  // Last-wins is needed for repeated screen ids, but it would also hide repeats elsewhere; the
  // second pass turns those into the default config.
  auto value = json::parse(*text, json::Duplicates::LastWins);
  if (!value || repeats_a_field(*text)) return {};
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
  // Written even when empty, as {}, unlike the optional members around it.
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
  // The temporary file lies in the same folder, so the rename stays within one file system and a
  // reader finds either the old text or the whole new one.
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
  // This record holds no map, so the parser can refuse repeated keys outright and no second pass
  // is needed.
  auto value = json::parse(*text, json::Duplicates::Reject);
  if (!value) return false;
  auto state = json::decode(*value, read_runtime);
  if (!state) return false;
  // The pid is checked first because `kill` treats 0 and negative values as process groups. Signal
  // 0 delivers nothing and only tests the process; one that the engine may not signal counts as
  // not alive.
  return state->active != 0 && state->pid >= 1 && ::kill(state->pid, 0) == 0;
}

}  // namespace lock_screen
