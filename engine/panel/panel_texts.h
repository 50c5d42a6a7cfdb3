#pragma once
// The panel's words in its ten languages (en, es, fr, de, it, pt, ja, ko, ru, zh): the slot table,
// the sound and busy-pause row words, the timer and scene words, and the texts composed from them
// (timer lines, scene menu titles, the timer overlay's labels). Every text is static.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "engine/core/overlay.h"
#include "engine/core/pomodoro.h"

namespace panel {

// Slot numbers of the text table that other modules name.
enum Slot : std::size_t {
  kNoWallpaperPill = 0,
  kPausedPill = 1,
  kLivePill = 2,
  kOpenApp = 3,
  kSpeedTitle = 4,
  kRecentsTitle = 5,
  kOnScreen = 6,
  kPlaylistsTitle = 7,
  kPlaylistsNone = 8,
  kPlaylistsActive = 9,
  kStatusNoWallpaper = 10,
  kStatusPlaying = 11,
  kLoginTitle = 12,
  kLoginOn = 13,
  kLoginOff = 14,
  kSettingsTitle = 15,
  kQuitTitle = 18,
  kNoItemTitle = 19,
  kNoItemSubtitle = 20,
  kCatalogTitle = 21,
  kKindVideo = 22,
  kKindImage = 23,
  kNoSound = 24,
  kStatusUser = 25,  // then Busy, FullscreenApp, LowBattery, LowPowerMode, ScreenLocked, Idle
  kStatusSmartPause = 32,
  kSceneNoBackground = 33,
  kOverlayRing = 34,
  kOverlayCounter = 35,
  kOverlaySuffix = 36,
};
inline constexpr std::size_t kSlots = 37;

// Timer word numbers.
enum Word : std::size_t {
  kPomodoro = 0,
  kStudyMode = 1,
  kStart = 2,
  kScene = 3,
  kAutomatic = 4,
  kFocusTemplate = 5,
  kBreak = 6,
  kLongBreak = 7,
  kPausedSuffix = 8,
  kSceneFocus = 9,  // then Break, Study, Meeting, Night
  kSceneStudy = 11,
};

using TextTable = std::array<std::string_view, kSlots>;
using TimerWords = std::array<std::string_view, 14>;
// Title, on, off.
using RowWords = std::array<std::string_view, 3>;

// The UI's code unchanged when it set one; else the system's preferred language (LANGUAGE's first
// entry, then LC_ALL, LC_MESSAGES, LANG), cut and lower-cased; "en" when there is none.
std::string panel_language(const std::optional<std::string>& ui_language,
                           const overlay::Environment& env);

// The language's tables; English for any code but the ten exact two-letter codes.
const TextTable& panel_texts(std::string_view code);
const TimerWords& timer_words(std::string_view code);
const RowWords& audio_texts(std::string_view code);
const RowWords& busy_pause_texts(std::string_view code);

// A speed with one decimal when whole ("2.0"), else in its shortest form ("0.75").
std::string speed_number(double speed);

// (phase line, time line "MM:SS") of a running or paused timer at `now_unix`.
std::pair<std::string, std::string> timer_lines(const TimerWords& words, const TimerSnapshot& timer,
                                                std::optional<std::uint64_t> now_unix);

// The built-in scene names ("scenes.focus" ...) in the timer words; other names unchanged.
std::string scene_display_name(const TimerWords& words, std::string_view name);

// What a scene changes, as the scene menu shows it after its name.
struct SceneEffectView {
  std::optional<double> speed;
  bool has_wallpaper = false;
  std::uint8_t overlay_style = 2;  // 0 ring, 1 counter, 2 none
};
std::string scene_effect_text(const TextTable& texts, const SceneEffectView& effect);

// The timer overlay's phase text and its upper-cased mode word, in the frame's language.
std::string overlay_phase_label(const OverlayFrame& frame, const overlay::Environment& env);
std::string overlay_mode_label(const OverlayFrame& frame, const overlay::Environment& env);

}  // namespace panel
