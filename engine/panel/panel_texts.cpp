/*
 * Chooses the panel's words by language code and formats the strings that vary: speeds, timer
 * lines, scene names, scene effects and overlay labels. Table lookups go through one language
 * index, so a code without a row falls back to English everywhere alike. The timer lines and the
 * overlay's phase label share one phase formatter and so read the same.
 */
#include "engine/panel/panel_texts.h"

#include <fmt/format.h>

#include <cmath>

namespace panel {
namespace {

#include "engine/panel/panel_text_tables.inc"

// The position here is the row number in every word table, so the tables must keep this order.
constexpr std::array<std::string_view, 10> kLanguages{"en", "es", "fr", "de", "it",
                                                      "pt", "ja", "ko", "ru", "zh"};

// Matches the whole code only: "pt" gives 5, while "pt-BR" gives 0, the English row.
std::size_t language_index(std::string_view code) {
  for (std::size_t i = 0; i < kLanguages.size(); ++i)
    if (kLanguages[i] == code) return i;
  return 0;
}

}  // namespace

std::string panel_language(const std::optional<std::string>& ui_language,
                           const overlay::Environment& env) {
  // A chosen language is returned as it is, even one without a table row; the lookup handles that
  // later.
  if (ui_language) return *ui_language;
  return overlay::preferred_language(env).value_or("en");
}

const TextTable& panel_texts(std::string_view code) { return kSlotTable[language_index(code)]; }
const TimerWords& timer_words(std::string_view code) {
  return kTimerWordTable[language_index(code)];
}
const RowWords& audio_texts(std::string_view code) { return kSoundTable[language_index(code)]; }
const RowWords& busy_pause_texts(std::string_view code) { return kBusyTable[language_index(code)]; }

std::string speed_number(double speed) {
  // Whole speeds keep one decimal, as in "2.0"; others print in their shortest form, as in "0.75".
  if (std::abs(speed - std::round(speed)) < 2.220446049250313e-16)
    return fmt::format("{:.1f}", speed);
  return fmt::format("{}", speed);
}

namespace {

std::string phase_label(const TimerWords& words, TimerPhase phase, std::uint32_t focus_completed,
                        std::uint32_t long_every) {
  const PhaseTexts texts{words[kFocusTemplate], words[kBreak], words[kLongBreak]};
  return overlay::phase_label_in(phase, focus_completed, long_every, texts);
}

}  // namespace

std::pair<std::string, std::string> timer_lines(const TimerWords& words, const TimerSnapshot& timer,
                                                std::optional<std::uint64_t> now_unix) {
  const std::string phase =
      phase_label(words, timer.phase, timer.focus_completed, timer.config.long_every);
  std::string first = phase;
  std::uint64_t secs = timer.remaining_secs;
  // A paused timer shows its stored remainder and ignores any end time.
  if (timer.paused) {
    first = fmt::format("{} · {}", phase, words[kPausedSuffix]);
  } else if (timer.ends_at_unix) {
    const std::uint64_t now = now_unix.value_or(0);
    // The seconds are unsigned, so a passed end must give 0 and not wrap. An end at 1000 with now
    // at 910 leaves 90, shown as "01:30".
    secs = *timer.ends_at_unix > now ? *timer.ends_at_unix - now : 0;
  }
  // Minutes are not split into hours: 3900 seconds read "65:00".
  return {first, fmt::format("{:02}:{:02}", secs / 60, secs % 60)};
}

std::string scene_display_name(const TimerWords& words, std::string_view name) {
  constexpr std::array<std::string_view, 5> kBuiltIn{"scenes.focus", "scenes.break", "scenes.study",
                                                     "scenes.meeting", "scenes.night"};
  // The five scene words must follow kSceneFocus in the order of kBuiltIn. Any other name is
  // returned unchanged.
  for (std::size_t i = 0; i < kBuiltIn.size(); ++i)
    if (kBuiltIn[i] == name) return std::string(words[kSceneFocus + i]);
  return std::string(name);
}

std::string scene_effect_text(const TextTable& texts, const SceneEffectView& effect) {
  std::string out;
  if (effect.speed) out = speed_number(*effect.speed) + "×";
  // Style 2 adds no overlay text, 0 names the ring and any other value the counter. Speed 0.5 with
  // style 0 gives "0.5× · " and then the ring words.
  if (effect.overlay_style != 2) {
    const auto style = texts[effect.overlay_style == 0 ? kOverlayRing : kOverlayCounter];
    if (!out.empty()) out += " · ";
    out += fmt::format("{} {}", style, texts[kOverlaySuffix]);
  }
  // An effect that only changes the wallpaper returns an empty string; the no-background text is
  // for one that changes nothing.
  if (out.empty() && !effect.has_wallpaper) return std::string(texts[kSceneNoBackground]);
  return out;
}

std::string overlay_phase_label(const OverlayFrame& frame, const overlay::Environment& env) {
  // The language string is temporary, but the reference points into the word table and outlives
  // it.
  const auto& words = timer_words(panel_language(frame.ui_language, env));
  return phase_label(words, frame.phase, frame.focus_completed, frame.long_every);
}

std::string overlay_mode_label(const OverlayFrame& frame, const overlay::Environment& env) {
  const auto& upper = kModeWordUpperTable[language_index(panel_language(frame.ui_language, env))];
  // Column 1 holds the study word, column 0 the other mode's.
  return std::string(upper[overlay::counts_as_study(frame) ? 1 : 0]);
}

}  // namespace panel
