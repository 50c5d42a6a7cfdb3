/*
 * Checks how the extension's config.json is read and written and how runtime.json decides whether
 * the extension counts as running. Each file test puts literal text into the fixture's documents
 * folder and calls the real function on that folder, so parsing and file handling are tested
 * together. The reader reports no error: a file it rejects yields a default config, and the tests
 * compare against that. The writer is held to exact text, and to leaving the old file alone when
 * it fails.
 */
#include "engine/stills/native/lock_screen/extension_config.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "engine/stills/native/lock_screen/tests/lock_fixture.h"

namespace {

using lock_screen::ExtensionConfig;
using lock_test::LockTest;

// Serves as input and as expected output: the round-trip test compares the written file with this
// text byte for byte, so spacing and key order matter here.
const char* const kFull = R"({
  "version": 1,
  "generation": 7,
  "pauseWhenUnlocked": false,
  "defaultVideo": "media/a.mp4",
  "defaultFit": "fit",
  "screens": {
    "10": {
      "video": "media/b.mp4"
    },
    "2": {
      "video": "media/a.mp4",
      "fit": "center"
    }
  },
  "overlay": {
    "style": "counter",
    "ringColorHex": "#29b5a8",
    "dim": 0.0,
    "modeLabel": "STUDY",
    "phaseLabel": "Focus 1 of 4",
    "phaseTotalSecs": 1500,
    "remainingSecs": 1499,
    "paused": false,
    "focusCompleted": 0,
    "longEvery": 4,
    "isStudy": true,
    "targetScreens": [
      "1"
    ]
  }
})";

using ExtensionConfigFile = LockTest;

TEST_F(ExtensionConfigFile, ReadableAndUnreadableFiles) {
  struct Case {
    const char* name;
    std::optional<std::string> text;  // none: no file
    bool readable;
  };
  // The array form gives the fields by position, in the key order of kFull: version 1, generation
  // 3, pauseWhenUnlocked true, no default video, no default fit, the screens, no overlay. Null
  // passes for an optional field but not for "screens". 4294967296 is 2^32, one more than 32 bits
  // can hold.
  const Case cases[] = {
      {"missing", std::nullopt, false},
      {"full", kFull, true},
      {"extra keys at any level", R"({"version":1,"generation":3,"pauseWhenUnlocked":true,"x":[1],
        "screens":{"1":{"video":"v","y":null}}})",
       true},
      {"array form", R"([1, 3, true, null, null, {"1": {"video": "v"}}, null])", true},
      {"nulls for optionals", R"({"version":1,"generation":3,"pauseWhenUnlocked":true,
        "defaultVideo":null,"overlay":null})",
       true},
      {"generation -1", R"({"version":1,"generation":-1,"pauseWhenUnlocked":true})", false},
      {"generation 1.5", R"({"version":1,"generation":1.5,"pauseWhenUnlocked":true})", false},
      {"generation text", R"({"version":1,"generation":"3","pauseWhenUnlocked":true})", false},
      {"version beyond 32 bits",
       R"({"version":4294967296,"generation":3,"pauseWhenUnlocked":true})", false},
      {"repeated key", R"({"version":1,"generation":3,"generation":4,"pauseWhenUnlocked":true})",
       false},
      {"repeated key in a screen", R"({"version":1,"generation":3,"pauseWhenUnlocked":true,
        "screens":{"1":{"video":"a","video":"b"}}})",
       false},
      {"trailing text", R"({"version":1,"generation":3,"pauseWhenUnlocked":true} x)", false},
      {"missing required", R"({"version":1,"pauseWhenUnlocked":true})", false},
      {"screen without video", R"({"version":1,"generation":3,"pauseWhenUnlocked":true,
        "screens":{"1":{}}})",
       false},
      {"screens null", R"({"version":1,"generation":3,"pauseWhenUnlocked":true,"screens":null})",
       false},
  };
  for (const Case& c : cases) {
    // Removed first, so that a case without text runs without a file whatever its place in the
    // table.
    std::filesystem::remove(documents() / "config.json");
    if (c.text) write(documents() / "config.json", *c.text);
    const ExtensionConfig config = lock_screen::read_extension_config(documents());
    // A default config stands for "rejected". This can tell the two apart because each readable
    // case carries generation 3 or 7, while a default config has 0.
    EXPECT_EQ(config != ExtensionConfig{}, c.readable) << c.name;
  }
  // Unreadable for us: like missing.
  write(documents() / "config.json", kFull);
  ::chmod((documents() / "config.json").c_str(), 0);
  // Root reads a file whatever its mode bits say, so the check holds only for other users.
  if (::geteuid() != 0) {
    EXPECT_EQ(lock_screen::read_extension_config(documents()), ExtensionConfig{});
  }
}

// A repeated screen id is treated unlike a repeated field: the field makes the whole file
// unreadable, while the id, a key of a map, keeps its last value. Both the object and the array
// form must do so, here "b" over "a".
TEST_F(ExtensionConfigFile, ARepeatedScreenTakesItsLastEntry) {
  for (const char* text :
       {R"({"version":1,"generation":3,"pauseWhenUnlocked":true,
            "screens":{"1":{"video":"a"},"2":{"video":"c"},"1":{"video":"b"}}})",
        R"([1, 3, true, null, null, {"1": {"video": "a"}, "1": {"video": "b"}}])"}) {
    write(documents() / "config.json", text);
    const ExtensionConfig config = lock_screen::read_extension_config(documents());
    // Stops the test if the file was rejected; the default config has no screen "1" and at() would
    // throw.
    ASSERT_EQ(config.generation, 3u) << text;
    EXPECT_EQ(config.screens.at("1").video, "b");
  }
}

TEST_F(ExtensionConfigFile, WritesTheExactTextAndReadsItBack) {
  write(documents() / "config.json", kFull);
  const ExtensionConfig config = lock_screen::read_extension_config(documents());
  ASSERT_TRUE(config.overlay);
  EXPECT_EQ(config.generation, 7u);
  EXPECT_EQ(config.screens.at("2").fit, "center");

  // Nothing raises the generation between reading and writing, so the 7 must come back as 7.
  ASSERT_TRUE(lock_screen::write_extension_config(documents(), config));
  // Key order, "10" before "2", dim 0 as 0.0, absent optionals left out, no final newline.
  EXPECT_EQ(read(documents() / "config.json"), kFull);
  // The writer goes through this temporary name, and a successful write must not leave it behind.
  EXPECT_FALSE(std::filesystem::exists(documents() / "config.json.tmp"));

  // Shows the defaults: version 1, pausing on, and an empty "screens" object that is written
  // although the absent optionals are not. One raise takes the generation from 0 to 1.
  ExtensionConfig bare;
  bare.raise_generation();
  ASSERT_TRUE(lock_screen::write_extension_config(documents(), bare));
  EXPECT_EQ(read(documents() / "config.json"),
            "{\n  \"version\": 1,\n  \"generation\": 1,\n  \"pauseWhenUnlocked\": true,\n"
            "  \"screens\": {}\n}");

  ExtensionConfig odd;
  // The counter stops at its maximum; one more step would wrap to 0 and look like the oldest
  // config of all.
  odd.generation = UINT64_MAX;
  odd.raise_generation();
  EXPECT_EQ(odd.generation, UINT64_MAX);
  odd.overlay.emplace();
  // JSON has no infinity, so the number becomes null and the text is still produced.
  odd.overlay->dim = std::numeric_limits<double>::infinity();
  auto text = lock_screen::extension_config_text(odd);
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("\"dim\": null"), std::string::npos);
}

TEST_F(ExtensionConfigFile, AWriteThatCannotHappenKeepsTheOldFile) {
  write(documents() / "config.json", kFull);
  // A directory under the temporary name makes opening it for writing fail, for root too, before
  // config.json is touched.
  std::filesystem::create_directory(documents() / "config.json.tmp");
  auto written = lock_screen::write_extension_config(documents(), ExtensionConfig{});
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().rfind("writing extension config: ", 0), 0u) << written.error();
  EXPECT_EQ(read(documents() / "config.json"), kFull);
}

TEST_F(ExtensionConfigFile, RuntimeLiveness) {
  // The test's own process is the one pid certain to be running.
  const std::string me = std::to_string(::getpid());
  struct Case {
    std::optional<std::string> text;
    bool alive;
  };
  // Alive needs a running pid and an "active" above 0: 1 and 2 pass, while 0, -1 and a missing
  // value fail. Pid 0 is dead here even though kill(0, 0) succeeds, as that addresses the caller's
  // own process group. 2147483647 lies above the highest pid Linux hands out.
  const Case cases[] = {
      {std::nullopt, false},
      {R"({"pid": )" + me + R"(, "active": 1})", true},
      {"[" + me + ", 2]", true},
      {R"({"pid": )" + me + R"(, "active": 0})", false},
      {R"({"pid": 0, "active": 1})", false},
      {R"({"pid": 2147483647, "active": 1})", false},  // no such process
      {R"({"pid": )" + me + R"(})", false},
      {R"({"pid": )" + me + R"(, "active": 1} trailing)", false},
      {R"({"pid": )" + me + R"(, "active": -1})", false},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(documents() / "runtime.json");
    if (c.text) write(documents() / "runtime.json", *c.text);
    EXPECT_EQ(lock_screen::extension_alive(documents()), c.alive) << c.text.value_or("missing");
  }
}

}  // namespace
