/*
 * Turns the text of "config.json" into records and picks the video file to play from them. Text
 * passes from load_extension_config through decode_extension_config to read_config, which calls
 * the readers of screens and overlay; a failure in a nested reader fails the whole configuration.
 * Fit words stay plain text during decoding and become a FitMode only in resolve_video_choice, so
 * an unknown word never rejects the file. That function takes the loaded configuration, or none,
 * and tests files on disk at each call.
 */
#include "extension/files/config.h"

#include <fmt/format.h>

#include "common/fs/paths.h"
#include "common/json/reader.h"
#include "common/json/record.h"
#include "extension/platform/files.h"

namespace ext {

// The match is exact and case-sensitive: "Fill" gives none.
std::optional<FitMode> parse_fit_mode(std::string_view word) {
  if (word == "fill") return FitMode::Fill;
  if (word == "fit") return FitMode::Fit;
  if (word == "stretch") return FitMode::Stretch;
  if (word == "center") return FitMode::Center;
  return std::nullopt;
}

namespace {

ScreenConfig read_screen(const json::Value& v) {
  if (!v.is_object()) json::invalid_type(v, "struct ScreenConfig");
  json::Fields f(v, "struct ScreenConfig", {"video", "fit"});
  ScreenConfig s;
  const json::Value* video = f.get("video");
  // Null counts as absent, and the test must come before the dereference below.
  if (video == nullptr || video->is_null()) json::fail("missing field `video`");
  s.video = json::string(*video);
  s.fit = f.nullable("fit", json::string);
  return s;
}

// A required member: absent and null both fail.
template <class F>
json::read_result_t<F> required(const json::Fields& f, std::string_view member, F read) {
  const json::Value* m = f.get(member);
  if (m == nullptr || m->is_null()) json::fail(fmt::format("missing field `{}`", member));
  return read(*m);
}

// Members are read in this order, so the first one missing is the one the error names.
ExtensionOverlayConfig read_overlay(const json::Value& v) {
  if (!v.is_object()) json::invalid_type(v, "struct ExtensionOverlayConfig");
  json::Fields f(
      v, "struct ExtensionOverlayConfig",
      {"style", "ringColorHex", "dim", "modeLabel", "phaseLabel", "phaseTotalSecs", "remainingSecs",
       "endsAtUnix", "paused", "focusCompleted", "longEvery", "isStudy", "targetScreens"});
  ExtensionOverlayConfig o;
  o.style = required(f, "style", json::string);
  o.ring_color_hex = required(f, "ringColorHex", json::string);
  o.dim = required(f, "dim", json::f64);
  o.mode_label = required(f, "modeLabel", json::string);
  o.phase_label = required(f, "phaseLabel", json::string);
  o.phase_total_secs = required(f, "phaseTotalSecs", json::integer<std::uint64_t>);
  o.remaining_secs = required(f, "remainingSecs", json::integer<std::uint64_t>);
  o.ends_at_unix = f.nullable("endsAtUnix", json::integer<std::uint64_t>);
  o.paused = required(f, "paused", json::boolean);
  o.focus_completed = required(f, "focusCompleted", json::integer<std::uint32_t>);
  o.long_every = required(f, "longEvery", json::integer<std::uint32_t>);
  o.is_study = required(f, "isStudy", json::boolean);
  // An absent list stays distinct from an empty one.
  o.target_screens =
      f.nullable("targetScreens", [](const json::Value& a) { return json::vec(a, json::string); });
  return o;
}

// No member is required here, so "{}" decodes to a configuration with nothing set, yet an overlay
// that is present must be complete.
ExtensionConfig read_config(const json::Value& v) {
  if (!v.is_object()) json::invalid_type(v, "struct ExtensionConfig");
  json::Fields f(v, "struct ExtensionConfig",
                 {"version", "generation", "pauseWhenUnlocked", "defaultVideo", "defaultFit",
                  "screens", "overlay"});
  ExtensionConfig c;
  c.version = f.nullable("version", json::integer<std::int64_t>);
  c.generation = f.nullable("generation", json::integer<std::uint64_t>);
  c.pause_when_unlocked = f.nullable("pauseWhenUnlocked", json::boolean);
  c.default_video = f.nullable("defaultVideo", json::string);
  c.default_fit = f.nullable("defaultFit", json::string);
  c.screens = f.nullable("screens", [](const json::Value& s) { return json::map(s, read_screen); });
  c.overlay = f.nullable("overlay", read_overlay);
  return c;
}

// The path rule: absolute when it begins with "/", else below the Documents directory as written.
std::string locate(const std::string& documents, const std::string& text) {
  // With documents "/d", "a.mp4" becomes "/d/a.mp4" while "/v/a.mp4" stays as it is. The empty
  // test guards front().
  return !text.empty() && text.front() == '/' ? text : paths::join(documents, text);
}

FitMode fit_of(const std::optional<std::string>& word) {
  // Two fallbacks: an absent word reads as "fill", and an unknown one also ends as Fill.
  return parse_fit_mode(word.value_or("fill")).value_or(FitMode::Fill);
}

}  // namespace

Result<ExtensionConfig> decode_extension_config(std::string_view text) {
  // A repeated key is an error, so neither value silently wins.
  auto parsed = json::parse(text, json::Duplicates::Reject);
  if (!parsed) return Err(parsed.error().message());
  return json::decode(*parsed, read_config);
}

std::optional<ExtensionConfig> load_extension_config(const DocumentsDir& documents) {
  const auto dir = documents();
  if (!dir) return std::nullopt;
  const auto text = files::read_whole(paths::join(*dir, "config.json"));
  if (!text) return std::nullopt;
  auto config = decode_extension_config(*text);
  // The message is dropped here: callers can't tell a malformed file from a missing one.
  if (!config) return std::nullopt;
  return std::move(*config);
}

std::optional<VideoChoice> resolve_video_choice(const DocumentsDir& documents,
                                                const std::optional<ExtensionConfig>& config,
                                                std::optional<std::uint32_t> display_id) {
  // Asked once, so all candidates below resolve against the same directory.
  const auto dir = documents();
  if (!dir) return std::nullopt;
  const auto candidate = [&](const std::string& text,
                             const std::optional<std::string>& fit) -> std::optional<VideoChoice> {
    std::string path = locate(*dir, text);
    // A missing file gives none, which sends the caller on to its next candidate.
    if (!files::exists(path)) return std::nullopt;
    return VideoChoice{std::move(path), fit_of(fit)};
  };
  if (config) {
    // Also guards begin() further down, which needs a non-empty map.
    const bool has_screens = config->screens && !config->screens->empty();
    if (display_id && has_screens) {
      // Keys are plain decimal ids: display 7 finds "7", not "07".
      const auto it = config->screens->find(std::to_string(*display_id));
      // The default fit steps in only when the entry has none; an unknown word in the entry gives
      // Fill instead.
      if (it != config->screens->end())
        if (auto c =
                candidate(it->second.video, it->second.fit ? it->second.fit : config->default_fit))
          return c;
    }
    if (config->default_video)
      if (auto c = candidate(*config->default_video, config->default_fit)) return c;
    // Keys compare as text, so "10" comes before "9".
    if (has_screens) {
      const auto& [key, entry] = *config->screens->begin();
      if (auto c = candidate(entry.video, entry.fit ? entry.fit : config->default_fit)) return c;
    }
  }
  // Reached without a configuration too; the default fit isn't applied, so this file is shown with
  // Fill.
  return candidate("video.mp4", std::nullopt);
}

}  // namespace ext
