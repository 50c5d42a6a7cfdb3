/*
 * Checks how the video engine choice is read from a text and from KESTARA_VIDEO_ENGINE, and how
 * each choice is named. The parse and environment tests walk tables of input and expected choice,
 * in which a missing or unknown value gives Auto.
 */
#include "engine/engine_choice.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string_view>
#include <utility>

namespace {

// White space is dropped at the ends only, so " mpv\n" is recognised while "m pv" is not.
TEST(EngineChoice, ParsesTheFourWordsAndFallsBackToAuto) {
  const std::pair<std::optional<std::string_view>, EngineChoice> cases[] = {
      {std::nullopt, EngineChoice::Auto},
      {"", EngineChoice::Auto},
      {" \t\n", EngineChoice::Auto},
      {"avplayer", EngineChoice::PrimaryOnly},
      {"AVFoundation", EngineChoice::PrimaryOnly},
      {" mpv\n", EngineChoice::FallbackOnly},
      {"\u00a0LibMPV\u2003", EngineChoice::FallbackOnly},  // Unicode white space is trimmed
      {"\u3000avplayer\u0085", EngineChoice::PrimaryOnly},
      {"av player", EngineChoice::Auto},
      {"m pv", EngineChoice::Auto},
      {"MPV\u0130", EngineChoice::Auto},  // only ASCII letters are folded
      {"vlc", EngineChoice::Auto},
  };
  // The streamed text tells which row failed.
  for (const auto& [text, want] : cases)
    EXPECT_EQ(engine_choice::parse(text), want) << text.value_or("<none>");
}

TEST(EngineChoice, FromTheEnvironment) {
  const std::pair<const char*, EngineChoice> cases[] = {
      {nullptr, EngineChoice::Auto},
      {" mpv\n", EngineChoice::FallbackOnly},
      {"AVFoundation", EngineChoice::PrimaryOnly},
      {"mpv\xff", EngineChoice::Auto},  // not UTF-8
  };
  // Each row sets or clears the variable itself, so no row sees the value of the one before.
  for (const auto& [value, want] : cases) {
    if (value)
      ::setenv("KESTARA_VIDEO_ENGINE", value, 1);
    else
      ::unsetenv("KESTARA_VIDEO_ENGINE");
    EXPECT_EQ(engine_choice::from_env(), want) << (value ? value : "<unset>");
  }
  ::unsetenv("KESTARA_VIDEO_ENGINE");
}

TEST(EngineChoice, Names) {
  EXPECT_EQ(engine_choice::name(EngineChoice::Auto), "Auto");
  EXPECT_EQ(engine_choice::name(EngineChoice::PrimaryOnly), "PrimaryOnly");
  EXPECT_EQ(engine_choice::name(EngineChoice::FallbackOnly), "FallbackOnly");
}

}  // namespace
