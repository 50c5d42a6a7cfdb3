#pragma once
// Overlay frames: everything the focus-timer overlay shows at one moment, and the pure functions
// that the frame builder and the renderers share: whether a frame must be drawn at all, the
// identity of the ring's sweep animation, and the phase label in the interface's language.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "engine/core/config.h"
#include "engine/core/media.h"
#include "engine/core/pomodoro.h"
#include "engine/core/scene.h"

struct OverlayFrame {
  std::optional<std::uint64_t> ends_at_unix;  // absent while paused
  std::optional<ScreenId> target_screen;      // the one screen showing the overlay
  std::optional<std::string> ui_language;     // the interface-language setting as stored
  RingColor ring_color;
  Overlay overlay{Overlay::Ring{}};
  std::uint64_t phase_total_secs = 0;
  std::uint64_t remaining_secs = 0;
  std::uint32_t focus_completed = 0;
  std::uint32_t long_every = 0;
  bool paused = false;
  TimerPhase phase = TimerPhase::Focus;
  std::optional<bool> is_study;
  std::optional<bool> all_screens;  // true for "all", false for one named screen

  bool operator==(const OverlayFrame&) const = default;

  // Whether `next` must be drawn, given the frame drawn last. A ring or a clock is redrawn only
  // when its animation, look or screens change (the renderer animates it); a big timer also when
  // the digits or its label would change.
  static bool differs_for_draw(const OverlayFrame& next,
                               const std::optional<OverlayFrame>& previous);
};

enum class OverlayKind { Ring, BigTimer, Clock };

// The identity of a frame's ring sweep: a renderer restarts the animation only when it changes.
struct AnimationId {
  std::uint64_t ends_at_unix = 0;  // 0 when absent
  OverlayKind overlay_kind = OverlayKind::Ring;
  bool paused = false;
  TimerPhase phase = TimerPhase::Focus;
  double look = 0.0;  // the overlay's style and colour as one number, compared exactly

  bool operator==(const AnimationId&) const = default;
};

// The phase words of one language; `focus_template` holds the placeholders "{n}" and "{m}".
struct PhaseTexts {
  std::string_view focus_template;
  std::string_view short_break_text;
  std::string_view long_break_text;
};

namespace overlay {

AnimationId animation_id(const OverlayFrame& frame);

// Whether a frame shows the study mode: its flag when the frame has one, else whether its big timer
// dims the wallpaper.
bool counts_as_study(const OverlayFrame& frame);

// "Focus {n} of {m}" with n the focus phase's place in the long-break rhythm, or a break's word.
std::string phase_label_in(TimerPhase phase, std::uint32_t focus_completed,
                           std::uint32_t long_every, const PhaseTexts& texts);

// The texts of a two-letter lower-case language code (en, es, fr, de, it, pt, ja, ko, ru, zh);
// English for every other code.
const PhaseTexts& phase_texts(std::string_view code);

// Reads one environment variable; none when it is unset.
using Environment = std::function<std::optional<std::string>(const char* name)>;
// The process's own environment.
Environment process_environment();

// The system's first preferred language: the first non-empty of LANGUAGE (its first entry),
// LC_ALL, LC_MESSAGES and LANG, cut at "-", "_", "." or "@" and put in lower case; none when all
// are unset or empty.
std::optional<std::string> preferred_language(const Environment& env);

// The language code of a frame: its `ui_language` unchanged when it has one, else the system's
// preferred language ("" when there is none, which selects English).
std::string language_code(const std::optional<std::string>& ui_language, const Environment& env);

}  // namespace overlay
