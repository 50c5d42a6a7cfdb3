#include "engine/core/overlay.h"

#include <array>
#include <cstdlib>
#include <utility>
#include <variant>

#include "common/text/unicode.h"
#include "common/text/utf8.h"

namespace {

constexpr PhaseTexts kEnglish{"Focus {n} of {m}", "Break", "Long break"};

// The menu-bar panel's phase texts by language code.
constexpr std::array<std::pair<std::string_view, PhaseTexts>, 10> kPhaseTexts{{
    {"en", kEnglish},
    {"es", {"Foco {n} de {m}", "Descanso", "Descanso largo"}},
    {"fr", {"Concentration {n} sur {m}", "Pause", "Longue pause"}},
    {"de", {"Fokus {n} von {m}", "Pause", "Lange Pause"}},
    {"it", {"Focus {n} di {m}", "Pausa", "Pausa lunga"}},
    {"pt", {"Foco {n} de {m}", "Pausa", "Pausa longa"}},
    {"ja", {"集中 {n}/{m}", "休憩", "長い休憩"}},
    {"ko", {"집중 {n}/{m}", "휴식", "긴 휴식"}},
    {"ru", {"Фокус {n} из {m}", "Перерыв", "Длинный перерыв"}},
    {"zh", {"专注 {n}/{m}", "休息", "长休息"}},
}};

// Where the preferred language is looked up, in the order the C library consults them.
constexpr std::array<const char*, 4> kLanguageVariables{"LANGUAGE", "LC_ALL", "LC_MESSAGES",
                                                        "LANG"};

OverlayKind kind_of(const Overlay& overlay) {
  if (std::holds_alternative<Overlay::Ring>(overlay.variant)) return OverlayKind::Ring;
  if (std::holds_alternative<Overlay::BigTimer>(overlay.variant)) return OverlayKind::BigTimer;
  return OverlayKind::Clock;
}

double edge_number(RingEdge edge) {
  switch (edge) {
    case RingEdge::Top:
      return 0;
    case RingEdge::Bottom:
      return 1;
    case RingEdge::Left:
      return 2;
    case RingEdge::Right:
      return 3;
  }
  return 0;
}

// The colour's share of `look`, in steps of `step`: teal 0, white 1, graphite 2, a custom colour
// 100 + its packed components, a custom text that is no colour 3.
double colour_term(const RingColor& colour, double step) {
  switch (colour.kind) {
    case RingColor::Kind::Teal:
      return 0;
    case RingColor::Kind::White:
      return step;
    case RingColor::Kind::Graphite:
      return 2 * step;
    case RingColor::Kind::Custom:
      break;
  }
  const auto rgb = overlay::hex_rgb(colour.custom);
  if (!rgb) return 3 * step;
  const auto [r, g, b] = *rgb;
  return step * (100 + 65536 * r + 256 * g + b);
}

double look_of(const OverlayFrame& frame) {
  if (const auto* ring = std::get_if<Overlay::Ring>(&frame.overlay.variant))
    return edge_number(ring->edge) + colour_term(frame.ring_color, 4);
  if (const auto* big = std::get_if<Overlay::BigTimer>(&frame.overlay.variant)) {
    switch (big->style) {
      case BigTimerStyle::Digits:
        return big->dim + 10;
      case BigTimerStyle::WithPhase:
        return big->dim + 11;
      case BigTimerStyle::Studio:
        break;
    }
    const double study = frame.is_study == true ? 2 : 0;
    return big->dim + 100 + study + colour_term(frame.ring_color, 10);
  }
  return 20;
}

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (auto pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size()))
    s.replace(pos, from.size(), to);
}

}  // namespace

bool OverlayFrame::differs_for_draw(const OverlayFrame& next,
                                    const std::optional<OverlayFrame>& previous) {
  if (!previous) return true;
  const OverlayFrame& prev = *previous;
  if (overlay::animation_id(next) != overlay::animation_id(prev)) return true;
  if (next.target_screen != prev.target_screen || next.all_screens != prev.all_screens) return true;
  // A ring or a clock moves by the renderer's own animation; only a big timer shows the seconds.
  if (kind_of(next.overlay) != OverlayKind::BigTimer) return false;
  return next.remaining_secs != prev.remaining_secs ||
         next.focus_completed != prev.focus_completed || next.long_every != prev.long_every ||
         next.ui_language != prev.ui_language || next.is_study != prev.is_study;
}

namespace overlay {

AnimationId animation_id(const OverlayFrame& frame) {
  return {frame.ends_at_unix.value_or(0), kind_of(frame.overlay), frame.paused, frame.phase,
          look_of(frame)};
}

bool counts_as_study(const OverlayFrame& frame) {
  if (frame.is_study) return *frame.is_study;
  const auto* big = std::get_if<Overlay::BigTimer>(&frame.overlay.variant);
  return big != nullptr && big->dim > 0.0;
}

std::string phase_label_in(TimerPhase phase, std::uint32_t focus_completed,
                           std::uint32_t long_every, const PhaseTexts& texts) {
  if (phase == TimerPhase::ShortBreak) return std::string(texts.short_break_text);
  if (phase == TimerPhase::LongBreak) return std::string(texts.long_break_text);
  const std::uint64_t n =
      std::uint64_t{long_every != 0 ? focus_completed % long_every : focus_completed} + 1;
  std::string label(texts.focus_template);
  replace_all(label, "{n}", std::to_string(n));
  replace_all(label, "{m}", std::to_string(long_every));
  return label;
}

const PhaseTexts& phase_texts(std::string_view code) {
  for (const auto& [c, texts] : kPhaseTexts)
    if (c == code) return texts;
  return kEnglish;
}

Environment process_environment() {
  return [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

std::optional<std::string> preferred_language(const Environment& env) {
  for (const char* name : kLanguageVariables) {
    const auto value = env(name);
    if (!value) continue;
    // LANGUAGE is a ":"-separated list in order of preference; the others hold one locale name.
    const std::string_view first = std::string_view(*value).substr(0, value->find(':'));
    if (first.empty()) continue;
    const std::string_view language = first.substr(0, first.find_first_of("-_.@"));
    return unicode::to_lower(text::decode_lossy(language));
  }
  return std::nullopt;
}

std::string language_code(const std::optional<std::string>& ui_language, const Environment& env) {
  if (ui_language) return *ui_language;
  return preferred_language(env).value_or("");
}

}  // namespace overlay
