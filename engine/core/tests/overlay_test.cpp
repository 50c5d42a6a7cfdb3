/*
 * Checks what makes an overlay frame look different from the last one drawn, and which words it
 * shows. A frame is first reduced to an animation id, whose look number folds style, edge, colour
 * and dimming into one double. The redraw decision compares those ids and the target screens, and
 * for a big timer also the values behind its digits and label. The remaining tests cover the
 * label's numbering and translations, and the choice of language from the setting or the
 * environment. The frame helpers give a complete base frame, so a test changes just the field it
 * is about.
 */
#include "engine/core/overlay.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

namespace {

RingColor custom(std::string text) { return RingColor{RingColor::Kind::Custom, std::move(text)}; }
const RingColor kWhite{RingColor::Kind::White, {}};
const RingColor kGraphite{RingColor::Kind::Graphite, {}};

// Builds the base frame for the other overloads too. The study flag is set to false and not left
// absent, because the redraw tests need to see a change from false to absent.
OverlayFrame frame(Overlay::Ring ring, RingColor colour = {}) {
  OverlayFrame f;
  f.ends_at_unix = 1'704'111'900;
  f.overlay = Overlay{ring};
  f.ring_color = std::move(colour);
  f.phase_total_secs = 1500;
  f.remaining_secs = 600;
  f.long_every = 4;
  f.is_study = false;
  return f;
}

// Starts from the ring frame and swaps the overlay, so the timer values stay the same across the
// overlay kinds.
OverlayFrame frame(Overlay::BigTimer big, RingColor colour = {}, bool study = false) {
  auto f = frame(Overlay::Ring{}, std::move(colour));
  f.overlay = Overlay{big};
  f.is_study = study;
  return f;
}

OverlayFrame frame(Overlay::Clock clock) {
  auto f = frame(Overlay::Ring{});
  f.overlay = Overlay{clock};
  return f;
}

// --- animation id --------------------------------------------------------------------------------

TEST(OverlayAnimationId, LookEncodesStyleAndColour) {
  // A ring's look is 4 * colour + edge, with edges Top 0, Bottom 1, Left 2 and Right 3. Colours
  // are default 0, white 1, graphite 2, an unreadable custom text 3, and a readable one 100 plus
  // red * 65536 + green * 256 + blue with channels from 0 to 1. A graphite ring on the right is
  // thus 4 * 2 + 3 = 11.
  struct Case {
    OverlayFrame frame;
    double look;
  };
  // A digits timer is 10 and one with its phase is 11, each plus the dimming. Studio is 100 + 10 *
  // colour, plus 2 for study, plus the dimming: white, study and 0.25 give 100 + 10 + 2 + 0.25 =
  // 112.25. Both clock styles share 20. The fractions used are exact in binary, so comparing
  // doubles for equality works.
  const Case cases[] = {
      {frame(Overlay::Ring{RingEdge::Top}), 0.0},
      {frame(Overlay::Ring{RingEdge::Left}, kWhite), 6.0},
      {frame(Overlay::Ring{RingEdge::Right}, kGraphite), 11.0},
      {frame(Overlay::Ring{RingEdge::Bottom}, custom("#12G456")), 13.0},
      {frame(Overlay::Ring{RingEdge::Top}, custom("#000000")), 400.0},
      {frame(Overlay::Ring{RingEdge::Top}, custom("#FFFFFF")), 4.0 * (100 + 65536 + 256 + 1)},
      {frame(Overlay::Ring{RingEdge::Top}, custom("#ff0000")), 4.0 * (100 + 65536)},
      {frame(Overlay::BigTimer{BigTimerStyle::Digits, 0.5}, kWhite), 10.5},
      {frame(Overlay::BigTimer{BigTimerStyle::WithPhase, 0.25}, kGraphite), 11.25},
      {frame(Overlay::BigTimer{BigTimerStyle::Studio, 0.25}, kWhite, true), 112.25},
      {frame(Overlay::BigTimer{BigTimerStyle::Studio, 0.0}, kGraphite), 120.0},
      {frame(Overlay::BigTimer{BigTimerStyle::Studio, 0.0}, custom("teal")), 130.0},
      {frame(Overlay::BigTimer{BigTimerStyle::Studio, 0.0}, custom("#0000ff"), true),
       102.0 + 1010.0},
      {frame(Overlay::Clock{ClockStyle::Analog}), 20.0},
      {frame(Overlay::Clock{ClockStyle::Digital}), 20.0},
  };
  for (const auto& c : cases) EXPECT_EQ(overlay::animation_id(c.frame).look, c.look) << c.look;
}

TEST(OverlayAnimationId, CopiesTheFrameAndCountsAnAbsentEndAsZero) {
  auto f = frame(Overlay::BigTimer{BigTimerStyle::Digits, 0.0});
  f.paused = true;
  f.phase = TimerPhase::LongBreak;
  EXPECT_EQ(overlay::animation_id(f),
            (AnimationId{1'704'111'900, OverlayKind::BigTimer, true, TimerPhase::LongBreak, 10.0}));
  f.ends_at_unix.reset();
  EXPECT_EQ(overlay::animation_id(f).ends_at_unix, 0u);
}

// --- differs_for_draw --------------------------------------------------------------------------

TEST(OverlayDiffersForDraw, OnlyABigTimerFollowsTheSecondsAndItsLabel) {
  const OverlayFrame looks[] = {frame(Overlay::Ring{}), frame(Overlay::Clock{}),
                                frame(Overlay::BigTimer{BigTimerStyle::WithPhase, 0.0})};
  for (const auto& base : looks) {
    // A ring or a clock must ignore the five changes below, while a big timer must redraw for
    // them, so this flag is the expected answer in each of those checks.
    const bool big = std::holds_alternative<Overlay::BigTimer>(base.overlay.variant);
    // Without a previous frame there is nothing to compare with, so the frame has to be drawn.
    EXPECT_TRUE(OverlayFrame::differs_for_draw(base, std::nullopt));
    EXPECT_FALSE(OverlayFrame::differs_for_draw(base, base));

    auto next = base;
    next.remaining_secs -= 1;
    EXPECT_EQ(OverlayFrame::differs_for_draw(next, base), big);
    next = base;
    next.focus_completed += 1;
    EXPECT_EQ(OverlayFrame::differs_for_draw(next, base), big);
    next = base;
    next.long_every = 2;
    EXPECT_EQ(OverlayFrame::differs_for_draw(next, base), big);
    next = base;
    next.ui_language = "de";
    EXPECT_EQ(OverlayFrame::differs_for_draw(next, base), big);
    next = base;
    next.is_study.reset();  // absent differs from false
    EXPECT_EQ(OverlayFrame::differs_for_draw(next, base), big);

    // Never compared directly.
    next = base;
    next.phase_total_secs = 300;
    EXPECT_FALSE(OverlayFrame::differs_for_draw(next, base));
  }
}

TEST(OverlayDiffersForDraw, AnimationAndScreensAlwaysCount) {
  // Starting again from base before a change keeps the differences from adding up, so a failing
  // line points at one field.
  const auto base = frame(Overlay::Ring{RingEdge::Top});
  auto next = base;
  next.phase = TimerPhase::ShortBreak;
  EXPECT_TRUE(OverlayFrame::differs_for_draw(next, base));
  next = base;
  next.paused = true;
  EXPECT_TRUE(OverlayFrame::differs_for_draw(next, base));
  next = base;
  next.ends_at_unix = 1;
  EXPECT_TRUE(OverlayFrame::differs_for_draw(next, base));
  next = base;
  next.overlay = Overlay{Overlay::Ring{RingEdge::Bottom}};
  EXPECT_TRUE(OverlayFrame::differs_for_draw(next, base));
  next = base;
  next.overlay = Overlay{Overlay::Clock{}};
  EXPECT_TRUE(OverlayFrame::differs_for_draw(next, base));
  next = base;
  next.ring_color = kWhite;
  EXPECT_TRUE(OverlayFrame::differs_for_draw(next, base));
  next = base;
  next.target_screen = "1";
  EXPECT_TRUE(OverlayFrame::differs_for_draw(next, base));
  // Comparing two set values proves that the screen itself is compared and not merely whether one
  // is set; the same is done for all_screens below.
  auto other = next;
  other.target_screen = "2";
  EXPECT_TRUE(OverlayFrame::differs_for_draw(other, next));
  next = base;
  next.all_screens = false;
  EXPECT_TRUE(OverlayFrame::differs_for_draw(next, base));
  other = next;
  other.all_screens = true;
  EXPECT_TRUE(OverlayFrame::differs_for_draw(other, next));

  // An absent end and an end of 0 are the same animation.
  next = base;
  next.ends_at_unix.reset();
  other = base;
  other.ends_at_unix = 0;
  EXPECT_FALSE(OverlayFrame::differs_for_draw(next, other));
}

TEST(OverlayDiffersForDraw, TheColourCountsOnlyThroughTheLook) {
  // A digits big timer does not show the colour; a studio one does.
  auto digits = frame(Overlay::BigTimer{BigTimerStyle::Digits, 0.0});
  // The digits look is 10 plus the dimming and has no colour term, so it stays 10.0 after the
  // colour changes.
  auto recoloured = digits;
  recoloured.ring_color = kGraphite;
  EXPECT_FALSE(OverlayFrame::differs_for_draw(recoloured, digits));

  auto studio = frame(Overlay::BigTimer{BigTimerStyle::Studio, 0.0});
  recoloured = studio;
  // Here the colour term moves the look from 100.0 to 120.0, which forces a redraw.
  recoloured.ring_color = kGraphite;
  EXPECT_TRUE(OverlayFrame::differs_for_draw(recoloured, studio));

  // Two custom texts that are both no colour look the same.
  auto bad = frame(Overlay::Ring{}, custom("#12345"));
  auto other_bad = frame(Overlay::Ring{}, custom("red"));
  // Both texts count as colour 3, so both rings have the look 4 * 3 + 0 = 12.0.
  EXPECT_FALSE(OverlayFrame::differs_for_draw(other_bad, bad));

  // A NaN dim never equals itself, so such a frame is always drawn.
  auto nan = frame(Overlay::BigTimer{BigTimerStyle::Digits, std::nan("")});
  EXPECT_TRUE(OverlayFrame::differs_for_draw(nan, nan));
}

// --- phase label -------------------------------------------------------------------------------

TEST(OverlayPhaseLabel, NumbersTheFocusPhaseWithinTheRhythm) {
  // The number shown is the completed count modulo the rhythm, plus one: 2 of 4 gives 3, and 4 of
  // 4 starts again at 1. A rhythm of 0 must not be divided by, so the count is used as it is.
  // Adding one to the largest u32 has to happen in a wider type, or the label would read 0.
  const auto& en = overlay::phase_texts("en");
  EXPECT_EQ(overlay::phase_label_in(TimerPhase::Focus, 2, 4, en), "Focus 3 of 4");
  EXPECT_EQ(overlay::phase_label_in(TimerPhase::Focus, 4, 4, en), "Focus 1 of 4");
  EXPECT_EQ(overlay::phase_label_in(TimerPhase::Focus, 5, 0, en), "Focus 6 of 0");
  EXPECT_EQ(overlay::phase_label_in(TimerPhase::Focus, 4'294'967'295u, 0, en),
            "Focus 4294967296 of 0");
  EXPECT_EQ(overlay::phase_label_in(TimerPhase::ShortBreak, 2, 4, en), "Break");
  EXPECT_EQ(overlay::phase_label_in(TimerPhase::LongBreak, 4, 4, en), "Long break");

  // Both placeholders may come in any order and repeat, and an unknown one such as {x} is left
  // standing. The break texts are not filled in at all, so their braces come out as written.
  const PhaseTexts custom{"{m}: {n}, {n} {x}", "{n}", "{m}"};
  EXPECT_EQ(overlay::phase_label_in(TimerPhase::Focus, 0, 12, custom), "12: 1, 1 {x}");
  EXPECT_EQ(overlay::phase_label_in(TimerPhase::ShortBreak, 0, 12, custom), "{n}");
  EXPECT_EQ(overlay::phase_label_in(TimerPhase::LongBreak, 0, 12, custom), "{m}");
  const PhaseTexts plain{"Deep work", "", ""};
  EXPECT_EQ(overlay::phase_label_in(TimerPhase::Focus, 1, 4, plain), "Deep work");
}

TEST(OverlayPhaseLabel, TenLanguagesAndEnglishForTheRest) {
  struct Row {
    const char* code;
    const char* focus;  // 2 completed, rhythm 4
    const char* short_break;
    const char* long_break;
  };
  // Codes must match exactly: DE, de-AT, an unlisted language and the empty code all fall back to
  // English.
  const Row rows[] = {
      {"en", "Focus 3 of 4", "Break", "Long break"},
      {"es", "Foco 3 de 4", "Descanso", "Descanso largo"},
      {"fr", "Concentration 3 sur 4", "Pause", "Longue pause"},
      {"de", "Fokus 3 von 4", "Pause", "Lange Pause"},
      {"it", "Focus 3 di 4", "Pausa", "Pausa lunga"},
      {"pt", "Foco 3 de 4", "Pausa", "Pausa longa"},
      {"ja", "集中 3/4", "休憩", "長い休憩"},
      {"ko", "집중 3/4", "휴식", "긴 휴식"},
      {"ru", "Фокус 3 из 4", "Перерыв", "Длинный перерыв"},
      {"zh", "专注 3/4", "休息", "长休息"},
      {"nl", "Focus 3 of 4", "Break", "Long break"},
      {"DE", "Focus 3 of 4", "Break", "Long break"},
      {"de-AT", "Focus 3 of 4", "Break", "Long break"},
      {"", "Focus 3 of 4", "Break", "Long break"},
  };
  for (const auto& r : rows) {
    const auto& texts = overlay::phase_texts(r.code);
    EXPECT_EQ(overlay::phase_label_in(TimerPhase::Focus, 2, 4, texts), r.focus) << r.code;
    EXPECT_EQ(overlay::phase_label_in(TimerPhase::ShortBreak, 2, 4, texts), r.short_break)
        << r.code;
    EXPECT_EQ(overlay::phase_label_in(TimerPhase::LongBreak, 2, 4, texts), r.long_break) << r.code;
  }
}

// --- language ----------------------------------------------------------------------------------

overlay::Environment env(std::map<std::string, std::string> vars) {
  // The map is moved into the function, so it stays valid after this helper returns. A variable
  // that is not in the map gives nothing, which differs from one that is set to an empty text.
  return [vars = std::move(vars)](const char* name) -> std::optional<std::string> {
    const auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

TEST(OverlayLanguage, TheSettingWinsUnchanged) {
  const auto system = env({{"LANG", "fr_FR.UTF-8"}});
  EXPECT_EQ(overlay::language_code("de", system), "de");
  EXPECT_EQ(overlay::language_code("DE", system), "DE");  // selects English, not German
  // An empty setting still counts as set, so the system language is not asked. Only an absent
  // setting reaches LANG.
  EXPECT_EQ(overlay::language_code("", system), "");
  EXPECT_EQ(overlay::language_code(std::nullopt, system), "fr");
}

TEST(OverlayLanguage, TheSystemLanguageComesFromTheFirstSetVariable) {
  struct Case {
    std::map<std::string, std::string> vars;
    std::optional<std::string> language;
  };
  // The order is LANGUAGE, LC_ALL, LC_MESSAGES, LANG. The value is cut at the first separator and
  // put in lower case, so zh_CN:en_US gives zh. A value with nothing before the separator, such as
  // :fr, is passed over like an empty one, and LANG supplies en. The bad byte is written in octal
  // because a hex escape would take the following d and e as digits.
  const Case cases[] = {
      {{}, std::nullopt},
      {{{"LANG", "de_DE.UTF-8"}}, "de"},
      {{{"LANG", "pt-BR"}}, "pt"},
      {{{"LANG", "ja.eucJP"}}, "ja"},
      {{{"LANG", "C.UTF-8"}}, "c"},
      {{{"LANG", "RU_ru"}}, "ru"},
      {{{"LC_MESSAGES", "es_ES"}, {"LANG", "de_DE"}}, "es"},
      {{{"LC_ALL", "it_IT"}, {"LC_MESSAGES", "es_ES"}}, "it"},
      {{{"LANGUAGE", "zh_CN:en_US"}, {"LC_ALL", "it_IT"}}, "zh"},
      {{{"LANGUAGE", ""}, {"LC_ALL", ""}, {"LC_MESSAGES", "ko_KR"}}, "ko"},
      {{{"LANGUAGE", ":fr"}, {"LANG", "en_GB"}}, "en"},
      {{{"LANG", "\377de"}}, "\uFFFDde"},  // bytes that are not UTF-8 are replaced
  };
  for (const auto& c : cases) EXPECT_EQ(overlay::preferred_language(env(c.vars)), c.language);
  // With no variable set the code is empty, which phase_texts answers with English.
  EXPECT_EQ(overlay::language_code(std::nullopt, env({})), "");
}

}  // namespace
