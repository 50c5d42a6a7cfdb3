/*
 * Pins the panel's wording in ten languages and the functions that choose and fill it. The first
 * tests walk whole tables for gaps and a forbidden word, then compare single cells by index, so a
 * shifted entry shows up. The later ones feed in a language setting, a timer snapshot, a scene or
 * an overlay frame and compare the finished text. Environment and time are passed in as arguments,
 * so results don't depend on the machine's locale or clock.
 */
#include "engine/panel/panel_texts.h"

#include <gtest/gtest.h>

#include <map>
#include <string_view>
#include <vector>

#include "engine/panel/tests/fake_measurer.h"

namespace panel {
namespace {

// The lambda holds its own copy of the map, so it stays valid after the argument is gone. A
// variable missing from the map gives none, while one set to "" gives an empty text; the language
// cases need that difference.
overlay::Environment env_of(std::map<std::string, std::string> vars) {
  return [vars](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

TEST(PanelTexts, EveryLanguageHasEveryUsedSlotAndWord) {
  for (const char* code : {"en", "es", "fr", "de", "it", "pt", "ja", "ko", "ru", "zh"}) {
    const auto& texts = panel_texts(code);
    // Slots 16 and 17 are exempt and may be empty in any language; a gap in another slot fails
    // with its language and number.
    for (std::size_t slot = 0; slot < kSlots; ++slot)
      if (slot != 16 && slot != 17) {
        EXPECT_FALSE(texts[slot].empty()) << code << " slot " << slot;
      }
    for (auto word : timer_words(code)) EXPECT_FALSE(word.empty()) << code;
    for (auto word : audio_texts(code)) EXPECT_FALSE(word.empty()) << code;
    for (auto word : busy_pause_texts(code)) EXPECT_FALSE(word.empty()) << code;
  }
}

// Linux users read "the computer", never the Mac, in every table of every language.
TEST(PanelTexts, NoTextNamesTheMac) {
  for (const char* code : {"en", "es", "fr", "de", "it", "pt", "ja", "ko", "ru", "zh"}) {
    // Begin and end come from separate calls, so each function must return a reference to the same
    // table for the same code; returned copies would yield iterators of two different objects.
    std::vector<std::string_view> all(panel_texts(code).begin(), panel_texts(code).end());
    all.insert(all.end(), timer_words(code).begin(), timer_words(code).end());
    all.insert(all.end(), audio_texts(code).begin(), audio_texts(code).end());
    all.insert(all.end(), busy_pause_texts(code).begin(), busy_pause_texts(code).end());
    // The search is case-sensitive and matches inside words: a text starting with "Machine" would
    // fail too, "machine" would not.
    for (auto text : all)
      EXPECT_EQ(text.find("Mac"), std::string_view::npos) << code << ": " << text;
  }
}

TEST(PanelTexts, CellsOfEachTable) {
  struct Case {
    std::string_view got, want;
  };
  // The Japanese focus entry still has its {n} and {m}: the table holds a template, and the
  // numbers go in later, as the timer line tests show.
  const Case cases[] = {
      {panel_texts("en")[0], "NO WALLPAPER"},
      {panel_texts("es")[26], "Equipo ocupado · vuelve sola al bajar la CPU"},
      {panel_texts("fr")[6], "À l'écran"},
      {panel_texts("de")[15], "Engine-Einstellungen…"},
      {panel_texts("it")[36], "con pomodoro"},
      {panel_texts("pt")[18], "Sair do Corvane"},
      {panel_texts("ja")[2], "再生中"},
      {panel_texts("ko")[22], "라이브"},
      {panel_texts("ru")[35], "счётчик"},
      {panel_texts("zh")[31], "无操作 · 使用电脑时恢复"},
      {timer_words("de")[13], "Nacht"},
      {timer_words("ja")[5], "集中 {n}/{m}"},
      {audio_texts("pt")[0], "Som do papel de parede"},
      {busy_pause_texts("en")[0], "Pause when the computer is busy"},
      {busy_pause_texts("ru")[2], "Выкл"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(PanelTexts, TheWordSetsInEveryLanguage) {
  struct Row {
    const char* lang;
    std::string_view study_mode, long_break, sound_on, busy_title;
  };
  const Row rows[] = {
      {"en", "Study mode", "Long break", "On", "Pause when the computer is busy"},
      {"es", "Modo estudio", "Descanso largo", "Activado", "Pausar cuando el equipo está ocupado"},
      {"fr", "Mode étude", "Longue pause", "Activé",
       "Mettre en pause quand l'ordinateur est occupé"},
      {"de", "Lernmodus", "Lange Pause", "Ein", "Pausieren, wenn der Computer ausgelastet ist"},
      {"it", "Modalità studio", "Pausa lunga", "Attivo", "Pausa quando il computer è occupato"},
      {"pt", "Modo estudo", "Pausa longa", "Ativado", "Pausar quando o computador estiver ocupado"},
      {"ja", "学習モード", "長い休憩", "オン", "コンピューターがビジー時に一時停止"},
      {"ko", "학습 모드", "긴 휴식", "켜짐", "컴퓨터가 사용 중일 때 일시정지"},
      {"ru", "Режим учёбы", "Длинный перерыв", "Вкл", "Пауза, когда компьютер занят"},
      {"zh", "学习模式", "长休息", "开", "电脑忙碌时暂停"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(timer_words(r.lang)[kStudyMode], r.study_mode);
    EXPECT_EQ(timer_words(r.lang)[kLongBreak], r.long_break);
    EXPECT_EQ(audio_texts(r.lang)[1], r.sound_on);
    EXPECT_EQ(busy_pause_texts(r.lang)[0], r.busy_title);
  }
}

TEST(PanelTexts, LanguageChoice) {
  struct Case {
    std::optional<std::string> ui;
    std::map<std::string, std::string> env;
    std::string_view first_slot;
  };
  // A given UI code wins over the environment and must match exactly, so "pt-BR" and "ES" end in
  // English. Environment values are reduced to their language first: "pt-BR:en" gives Portuguese,
  // "ru@latin" Russian. LC_ALL comes before LANG, and an empty LANGUAGE is passed over.
  const Case cases[] = {
      {"pt-BR", {{"LANG", "de_DE.UTF-8"}}, "NO WALLPAPER"},  // a UI code is used verbatim
      {"ES", {}, "NO WALLPAPER"},
      {"es", {}, "SIN FONDO"},
      {std::nullopt, {{"LANGUAGE", "pt-BR:en"}}, "SEM FUNDO"},
      {std::nullopt, {{"LANG", "EN-GB"}}, "NO WALLPAPER"},
      {std::nullopt, {{"LC_ALL", "fr_FR.UTF-8"}, {"LANG", "de_DE"}}, "AUCUN FOND"},
      {std::nullopt, {{"LC_MESSAGES", "ru@latin"}}, "НЕТ ОБОЕВ"},
      {std::nullopt, {{"LANGUAGE", ""}, {"LANG", "ja_JP.UTF-8"}}, "壁紙なし"},
      {std::nullopt, {{"LANG", "C"}}, "NO WALLPAPER"},
      {std::nullopt, {{"LANG", "POSIX"}}, "NO WALLPAPER"},
      {std::nullopt, {}, "NO WALLPAPER"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(panel_texts(panel_language(c.ui, env_of(c.env)))[0], c.first_slot);
}

// Builds a snapshot from the fields these cases vary; other settings keep their defaults. `ends`
// is on the same scale as the 1000 passed as the current time below.
TimerSnapshot timer(TimerPhase phase, std::uint32_t done, std::uint32_t long_every, bool paused,
                    std::optional<std::uint64_t> ends, std::uint64_t remaining) {
  TimerSnapshot t;
  t.phase = phase;
  t.focus_completed = done;
  t.config.long_every = long_every;
  t.paused = paused;
  t.ends_at_unix = ends;
  t.remaining_secs = remaining;
  return t;
}

TEST(PanelTexts, TimerLines) {
  struct Case {
    const char* lang;
    TimerSnapshot timer;
    std::pair<std::string, std::string> want;
  };
  // With an end time, the clock shows end minus now and ignores the remaining seconds: 1059 - 1000
  // gives 00:59, and a past end of 900 stops at 00:00. Without one, the remaining seconds count,
  // and minutes don't roll into hours: 7500 / 60 = 125. The focus number restarts after each long
  // break: 5 done with one every 4 is 5 % 4 + 1 = 2; with 0 there is no cycle, so 5 + 1 = 6.
  const Case cases[] = {
      {"en", timer(TimerPhase::Focus, 5, 4, false, 1059, 0), {"Focus 2 of 4", "00:59"}},
      {"en", timer(TimerPhase::Focus, 5, 0, false, std::nullopt, 3600), {"Focus 6 of 0", "60:00"}},
      {"es",
       timer(TimerPhase::ShortBreak, 0, 4, true, std::nullopt, 61),
       {"Descanso · En pausa", "01:01"}},
      {"en", timer(TimerPhase::LongBreak, 0, 4, false, 900, 10), {"Long break", "00:00"}},
      {"en", timer(TimerPhase::Focus, 0, 4, false, std::nullopt, 7500), {"Focus 1 of 4", "125:00"}},
  };
  for (const auto& c : cases) EXPECT_EQ(timer_lines(timer_words(c.lang), c.timer, 1000), c.want);
}

TEST(PanelTexts, SceneNamesAndEffects) {
  // Only the built-in key is translated; a name the user typed comes back unchanged.
  EXPECT_EQ(scene_display_name(timer_words("de"), "scenes.night"), "Nacht");
  EXPECT_EQ(scene_display_name(timer_words("de"), "My evening"), "My evening");
  const auto& en = panel_texts("en");
  // The last number picks the ring (0), the counter (1) or neither (2). The flag matters when
  // nothing else is to be said: false gives the "no background" note, true an empty text. A whole
  // speed keeps one decimal, "2.0×".
  EXPECT_EQ(scene_effect_text(en, {0.75, false, 1}), "0.75× · counter with pomodoro");
  EXPECT_EQ(scene_effect_text(en, {2.0, true, 2}), "2.0×");
  EXPECT_EQ(scene_effect_text(en, {std::nullopt, false, 0}), "ring with pomodoro");
  EXPECT_EQ(scene_effect_text(en, {std::nullopt, false, 2}), "no background of its own yet");
  EXPECT_EQ(scene_effect_text(en, {std::nullopt, true, 2}), "");
}

TEST(PanelTexts, OverlayLabels) {
  OverlayFrame frame;
  frame.phase = TimerPhase::Focus;
  frame.focus_completed = 1;
  frame.long_every = 4;
  frame.ui_language = "fr";
  frame.is_study = true;
  EXPECT_EQ(overlay_phase_label(frame, testing::empty_env()), "Concentration 2 sur 4");
  EXPECT_EQ(overlay_mode_label(frame, testing::empty_env()), "ÉTUDE");
  frame.ui_language = "ru";
  EXPECT_EQ(overlay_mode_label(frame, testing::empty_env()), "УЧЁБА");
  // With flag and language both cleared, the language comes from LANG and the mode falls back to
  // pomodoro, as no overlay is set yet. The flag stays unset for the dimming case below.
  frame.is_study.reset();
  frame.ui_language.reset();
  EXPECT_EQ(overlay_mode_label(frame, env_of({{"LANG", "ja_JP"}})), "ポモドーロ");
  // Without a flag, a big timer that dims the wallpaper is the study mode.
  frame.ui_language = "fr";
  frame.overlay = Overlay{Overlay::BigTimer{.dim = 0.3}};
  EXPECT_EQ(overlay_mode_label(frame, testing::empty_env()), "ÉTUDE");
}

}  // namespace
}  // namespace panel
