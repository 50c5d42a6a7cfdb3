/*
 * Checks how JSON config text is decoded, how a video file and fit mode are chosen from it, and
 * how the runtime state file is written. Decoding is tested on plain strings. The other tests use
 * real files under a temporary directory and hand the code a callback that returns the Documents
 * path or nothing, so a missing directory can be tried too. The choice tests create files first,
 * then decode a config and compare the resolved path with the one returned at creation. The last
 * test lets many threads share one writer, with sequence numbers deciding which count stays.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "extension/files/runtime_state.h"
#include "extension/platform/files.h"
#include "extension/testing/fixtures.h"

namespace ext {
namespace {

using testing::TempDir;

// Holds enough members to decode on its own, and leaves out endsAtUnix and targetScreens, which
// some cases append. The closing brace has to stay the last character, because with_overlay cuts
// exactly one character off the end.
const char* const kOverlay =
    R"({"style":"ring","ringColorHex":"#ff8000","dim":0,"modeLabel":"FOCUS","phaseLabel":"Focus","phaseTotalSecs":1500,)"
    R"("remainingSecs":900,"paused":false,"focusCompleted":1,"longEvery":4,"isStudy":false})";

TEST(ConfigDecode, Rules) {
  const std::string overlay = kOverlay;
  const auto with_overlay = [&](const std::string& extra) {
    // The overlay's closing brace is dropped, the extra members go in, and the two braces close
    // the overlay and the root object. So extra must begin with a comma and must not bring a
    // closing brace of its own.
    return "{\"overlay\":" + overlay.substr(0, overlay.size() - 1) + extra + "}}";
  };
  struct Case {
    std::string text;
    bool ok;
  };
  // Null passes for pauseWhenUnlocked, endsAtUnix and targetScreens, but not for a screen's video.
  // Unknown members pass even with nested values, while a repeated key fails the whole text.
  // Numbers are not coerced: generation refuses 1.0 although it is whole, and takes
  // 18446744073709551615, the largest unsigned 64-bit value.
  const Case cases[] = {
      {"{}", true},
      {"[]", false},
      {"\"x\"", false},
      {"", false},
      {R"({"pauseWhenUnlocked":null})", true},
      {R"({"pauseWhenUnlocked":1})", false},
      {R"({"pauseWhenUnlocked":"true"})", false},
      {R"({"generation":-1})", false},
      {R"({"generation":1.5})", false},
      {R"({"generation":1.0})", false},
      {R"({"generation":true})", false},
      {R"({"generation":18446744073709551615})", true},
      {R"({"version":1,"version":2})", false},
      {R"({"defaultVideo":5})", false},
      {R"({"screens":{"1":{"fit":"fit"}}})", false},
      {R"({"screens":{"1":{"video":null}}})", false},
      {R"({"screens":{"1":{"video":"a.mp4","extra":[1]}}})", true},
      {R"({"screens":["a.mp4"]})", false},
      {R"({"overlay":{}})", false},
      {"{\"overlay\":" + overlay + ",\"unknown\":{\"deep\":1}}", true},
      {with_overlay(R"(,"focusCompleted":4294967296)"), false},
      {with_overlay(R"(,"longEvery":-1)"), false},
      {with_overlay(R"(,"endsAtUnix":null,"targetScreens":null)"), true},
      {with_overlay(R"(,"targetScreens":[1])"), false},
      {with_overlay(R"(,"dim":null)"), false},
      {with_overlay(R"(,"dim":true)"), false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(decode_extension_config(c.text).has_value(), c.ok) << c.text;

  // With no members at all the result equals a default-constructed config, so absence is not an
  // error at the top level.
  const auto empty = decode_extension_config("{}");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, ExtensionConfig{});
  const auto full =
      decode_extension_config(with_overlay(R"(,"endsAtUnix":7,"targetScreens":["1","2"])"));
  // Ends the test on a failed decode, because the lines below dereference the optional.
  ASSERT_TRUE(full);
  EXPECT_EQ(full->overlay->ends_at_unix, 7u);
  EXPECT_EQ(full->overlay->target_screens, (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(full->overlay->focus_completed, 1u);
}

TEST(ConfigDecode, EngineFormatRoundTrips) {
  ExtensionConfig config;
  config.version = 1;
  config.generation = 42;
  config.pause_when_unlocked = true;
  config.default_video = "/v/a.mp4";
  config.default_fit = "fit";
  // One screen has a fit and the other has none, so the round trip covers both a written and an
  // absent fit.
  config.screens = std::map<std::string, ScreenConfig>{{"7", {"media/b.mp4", "stretch"}},
                                                       {"screen-1", {"media/c.mp4", {}}}};
  config.overlay = decode_extension_config(std::string("{\"overlay\":") + kOverlay + "}")->overlay;
  const std::string text = testing::engine_config_text(config);
  // The first 32 characters pin the two-space indent, the space after the colon and version coming
  // before generation, which the equality check below would not notice.
  EXPECT_EQ(text.substr(0, 32), "{\n  \"version\": 1,\n  \"generation\"");
  EXPECT_NE(text.back(), '\n');
  EXPECT_EQ(decode_extension_config(text).value(), config);
}

// Gives each test its own temporary directory. Documents inside it is just a path until a test
// writes something there, so tests can also start without it.
class Container : public ::testing::Test {
 protected:
  std::string docs() const { return dir.path() + "/Documents"; }
  // The callback captures this, so it must not be used after the fixture is gone. It returns the
  // path whether or not the directory exists.
  DocumentsDir documents() const {
    return [this]() -> std::optional<std::string> { return docs(); };
  }
  std::optional<VideoChoice> choose(const std::string& config_text,
                                    std::optional<std::uint32_t> display) {
    std::optional<ExtensionConfig> config;
    // Empty text stands for having no config at all, unlike "{}", which decodes to an empty one.
    // Text that fails to decode throws here, so a typo in a case cannot pass as a missing config.
    if (!config_text.empty()) config = decode_extension_config(config_text).value();
    return resolve_video_choice(documents(), config, display);
  }
  // Returns the full path, which the tests use as the expected result. The content is a single
  // letter, so the choice cannot depend on the file being a playable video.
  std::string touch(const std::string& name) { return dir.write("Documents/" + name, "x"); }
  TempDir dir;
};

TEST_F(Container, LoadReadsTheEnginesFile) {
  EXPECT_EQ(load_extension_config(documents()), std::nullopt);
  ExtensionConfig config;
  config.generation = 3;
  dir.write("Documents/config.json", testing::engine_config_text(config));
  EXPECT_EQ(load_extension_config(documents())->generation, 3u);
  // Cut-off JSON yields nothing, and the generation 3 loaded just before is not kept as a
  // substitute.
  dir.write("Documents/config.json", "{\"generation\":");
  EXPECT_EQ(load_extension_config(documents()), std::nullopt);
  EXPECT_EQ(load_extension_config([] { return std::optional<std::string>{}; }), std::nullopt);
}

TEST_F(Container, ChoiceOrderAndFitChain) {
  const std::string a = touch("media/a.mp4");
  const std::string b = touch("media/b.mp4");
  const std::string abs = touch("abs.mp4");
  struct Case {
    std::string config;
    std::optional<std::uint32_t> display;
    std::optional<VideoChoice> want;
  };
  const Case cases[] = {
      // the display's entry, its own fit
      {R"({"screens":{"5":{"video":"media/a.mp4","fit":"stretch"}},"defaultVideo":"media/b.mp4"})",
       5, VideoChoice{a, FitMode::Stretch}},
      // "Fit" with a capital is no word: fill, without falling back to defaultFit
      {R"({"screens":{"5":{"video":"media/a.mp4","fit":"Fit"}},"defaultFit":"fit"})", 5,
       VideoChoice{a, FitMode::Fill}},
      {R"({"screens":{"5":{"video":"media/a.mp4"}},"defaultFit":"fit"})", 5,
       VideoChoice{a, FitMode::Fit}},
      // a missing entry file: defaultVideo, with defaultFit
      {R"({"screens":{"5":{"video":"media/none.mp4"}},"defaultVideo":"media/b.mp4","defaultFit":"center"})",
       5, VideoChoice{b, FitMode::Center}},
      // no display: defaultVideo, then the first entry by key bytes
      {R"({"screens":{"5":{"video":"media/a.mp4"}},"defaultVideo":")" + abs + R"("})", std::nullopt,
       VideoChoice{abs, FitMode::Fill}},
      {R"({"screens":{"9":{"video":"media/b.mp4"},"10":{"video":"media/a.mp4","fit":"fit"}}})",
       std::nullopt, VideoChoice{a, FitMode::Fit}},
      // only the first entry is tried
      {R"({"screens":{"1":{"video":"media/none.mp4"},"2":{"video":"media/a.mp4"}}})", std::nullopt,
       std::nullopt},
      // a scheme prefix names a relative path that does not exist
      {R"({"defaultVideo":"file://)" + a + R"("})", std::nullopt, std::nullopt},
      {R"({"defaultVideo":"media/b.mp4","defaultFit":"bogus"})", std::nullopt,
       VideoChoice{b, FitMode::Fill}},
      {"", 5, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(choose(c.config, c.display), c.want) << c.config;

  // Created after the table has run, because its last row expects no result without a config. With
  // video.mp4 present, the same call finds this file.
  const std::string fallback = touch("video.mp4");
  EXPECT_EQ(choose("", 5), (VideoChoice{fallback, FitMode::Fill}));
  // defaultFit has no effect on the video.mp4 fallback, which stays at Fill.
  EXPECT_EQ(choose(R"({"defaultFit":"fit"})", 5), (VideoChoice{fallback, FitMode::Fill}));
  // A directory counts as a video.
  files::create_directories(docs() + "/media/dir.mp4");
  EXPECT_EQ(choose(R"({"defaultVideo":"media/dir.mp4"})", 5),
            (VideoChoice{docs() + "/media/dir.mp4", FitMode::Fill}));
  // No Documents directory: none, even for an absolute path.
  EXPECT_EQ(resolve_video_choice(
                [] { return std::optional<std::string>{}; },
                decode_extension_config(R"({"defaultVideo":")" + abs + R"("})").value(), 5),
            std::nullopt);
}

TEST_F(Container, RuntimeFileIsExactAndCreatesParents) {
  RuntimeStateWriter writer(documents());
  // The first argument is the sequence number and the second the active count. Nothing in this
  // test has created Documents, so the writer has to do it, and sequence 0 must be accepted as the
  // first write.
  writer.write(0, 0);
  EXPECT_EQ(files::read_whole(docs() + "/runtime.json"),
            "{\"pid\":" + std::to_string(getpid()) + ",\"active\":0}");
  // A higher sequence number replaces the whole file, so no trace of the earlier count remains.
  writer.write(1, 2);
  EXPECT_EQ(files::read_whole(docs() + "/runtime.json"),
            "{\"pid\":" + std::to_string(getpid()) + ",\"active\":2}");
  RuntimeStateWriter nowhere([] { return std::optional<std::string>{}; });
  nowhere.write(0, 1);  // nothing to check but that it is silent
}

TEST_F(Container, StaleCountNeverLandsLast) {
  RuntimeStateWriter writer(documents());
  std::atomic<std::uint64_t> seq{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; ++t)
    threads.emplace_back([&] {
      // Taking a number and writing it are separate steps, so a thread can be overtaken between
      // them and arrive with an older number. The writer has to drop such a late write. The 16
      // threads take 3200 numbers, 0 to 3199, so the file must end with 3199.
      for (int i = 0; i < 200; ++i) {
        // The count is the sequence number itself, so the file must end with the largest.
        const std::uint64_t mine = seq.fetch_add(1);
        writer.write(mine, static_cast<std::int64_t>(mine));
      }
    });
  // The file is read after all threads have finished, since before that a larger number could
  // still be on its way.
  for (auto& t : threads) t.join();
  EXPECT_EQ(
      files::read_whole(docs() + "/runtime.json"),
      "{\"pid\":" + std::to_string(getpid()) + ",\"active\":" + std::to_string(16 * 200 - 1) + "}");
  // No temporary file is left behind.
  int entries = 0;
  // Counts everything in Documents, where runtime.json should be the single entry.
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(docs())) ++entries;
  EXPECT_EQ(entries, 1);
}

}  // namespace
}  // namespace ext
