/*
 * Checks how the daemon's settings are written, read, validated and kept on disk. Each setting can
 * travel as ordered file text or as a key-sorted socket value, and the tests send one fully
 * changed configuration and one default configuration through both. File text goes through the
 * store's parser, which rejects repeated keys and adds positions to many errors, while socket text
 * is parsed first and then converted. Reading and validating are separate steps, so values that
 * validation refuses can still be loaded. The on-disk tests work in a temporary directory and
 * replace the store's global clock, and once its rename, so these hooks must be put back after
 * each test.
 */
#include "engine/core/config.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "common/json/reader.h"
#include "common/json/writer.h"

namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes exactly as stored, which the golden and backup comparisons rely on.
// A file that cannot be opened yields an empty string rather than an error, so callers that need
// the file to exist must check for that.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The stream is a temporary, so it is flushed and closed at the end of the statement and a load
// that follows sees the whole text. Any previous contents are truncated, which lets one test
// rewrite the same path repeatedly.
void write_file(const fs::path& p, std::string_view text) {
  std::ofstream(p, std::ios::binary) << text;
}

// Keys come out in the object's own iteration order and are not sorted here, so the result shows
// whether the container keeps insertion order or sorts. The parameter is generic because both the
// ordered file form and the sorted socket form are passed in.
std::vector<std::string> keys_of(const auto& object) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : object.items()) keys.push_back(k);
  return keys;
}

// Every member away from its default, the optional ones present.
DaemonConfig everything_set() {
  // Staying away from the defaults matters for the round-trip test: a member that was dropped
  // while writing would come back as its default and make the comparison fail. A new setting
  // should be added here with a non-default value.
  DaemonConfig c;
  c.fps_cap = 60;
  // 255 is the largest value this 8-bit member can hold; the rejection table below tries 256.
  c.pause_on_battery_pct = 255;
  c.pause_on_fullscreen = false;
  c.pause_on_lock = false;
  c.pause_on_busy = false;
  c.low_quality_on_battery = false;
  // This is the largest unsigned 64-bit value. It would not survive a trip through a double, so it
  // shows that integers are written and read exactly.
  c.idle_minutes = 18446744073709551615u;
  // An empty string is a real value here, different from the default shortcut, and must not be
  // mistaken for a missing member.
  c.hotkeys.study = "";
  c.overlay_style_pomodoro = OverlayStyle::Studio;
  c.ring_color = RingColor{RingColor::Kind::Custom, "#12ab34"};
  c.pomodoro_focus_min = 1;
  c.pomodoro_break_min = 2;
  c.pomodoro_long_break_min = 3;
  c.pomodoro_long_every = 12;
  c.study_focus_min = 120;
  c.study_break_min = 7;
  c.overlay_screen = "screen-2";
  c.overlay_on_lock = false;
  c.weather_enabled = true;
  c.screen_share_enabled = true;
  c.screen_share_wallpaper = WallpaperItem{"/m/meet.png", MediaKind::Image};
  // The whole number 48.0 is chosen because the file text must show it as 48.0 and not as 48.
  c.weather_location = WeatherCoordinates{48.0, -2.35};
  return c;
}

// The parse result is dereferenced without a check, so the text must be well-formed JSON. Only
// errors from converting the value to settings come back in the Result.
Result<DaemonConfig> read_socket(std::string_view text) {
  return DaemonConfig::from_value(*json::parse(text, json::Duplicates::LastWins));
}

// Takes the same route as a settings file, so syntax errors, repeated keys and wrong values all
// come back through one Result.
Result<DaemonConfig> read_file_text(std::string_view text) {
  return store::parse_text(text, read_daemon_config);
}

// --- the two forms -----------------------------------------------------------------------------

TEST(DaemonConfigForms, DefaultFileMatchesTheGoldenTextByteForByte) {
  const std::string golden =
      read_file(fs::path(KESTARA_SOURCE_DIR) / "engine/core/tests/golden/config.default.json");
  // A missing golden file reads as empty text, so this stops the test with a clear cause before
  // the comparison.
  ASSERT_FALSE(golden.empty());
  // The comparison covers key order, indentation and number format as well as values. Changing a
  // default, adding a member that is written by default or reordering members means updating the
  // golden file too.
  EXPECT_EQ(*json::write_pretty(DaemonConfig{}.to_json()), golden);
}

TEST(DaemonConfigForms, FileFormFollowsDeclarationOrderAndWritesFloatsAsFloats) {
  const json::Ordered file = everything_set().to_json();
  // This order is more than layout: the array form assigns values by position in the same
  // sequence, so moving a member changes what an existing array means.
  EXPECT_EQ(keys_of(file), (std::vector<std::string>{"fps_cap",
                                                     "pause_on_battery_pct",
                                                     "pause_on_fullscreen",
                                                     "pause_on_lock",
                                                     "pause_on_busy",
                                                     "low_quality_on_battery",
                                                     "idle_minutes",
                                                     "hotkeys",
                                                     "overlay_style_pomodoro",
                                                     "ring_color",
                                                     "pomodoro_focus_min",
                                                     "pomodoro_break_min",
                                                     "pomodoro_long_break_min",
                                                     "pomodoro_long_every",
                                                     "study_focus_min",
                                                     "study_break_min",
                                                     "overlay_screen",
                                                     "overlay_on_lock",
                                                     "weather_enabled",
                                                     "screen_share_enabled",
                                                     "screen_share_wallpaper",
                                                     "weather_location"}));
  const std::string text = *json::write_pretty(file);
  // A custom colour is written as a one-member object holding its text, whereas the named colours
  // can be read from a plain string.
  EXPECT_NE(text.find("  \"ring_color\": {\n    \"custom\": \"#12ab34\"\n  },\n"),
            std::string::npos);
  EXPECT_NE(text.find("  \"screen_share_wallpaper\": {\n    \"path\": \"/m/meet.png\",\n"
                      "    \"kind\": \"Image\"\n  },\n"),
            std::string::npos);
  // The location is the last member, so the expected fragment ends with the closing brace of the
  // whole object and has no comma after it.
  EXPECT_NE(text.find("  \"weather_location\": {\n    \"latitude\": 48.0,\n"
                      "    \"longitude_east\": -2.35\n  }\n}"),
            std::string::npos);
  EXPECT_NE(text.find("\"idle_minutes\": 18446744073709551615,"), std::string::npos);
}

TEST(DaemonConfigForms, SocketFormSortsEveryObject) {
  // The same 22 members as in the file form, now in alphabetical order: hotkeys moves from eighth
  // place to second, for example.
  EXPECT_EQ(keys_of(everything_set().to_value()),
            (std::vector<std::string>{"fps_cap",
                                      "hotkeys",
                                      "idle_minutes",
                                      "low_quality_on_battery",
                                      "overlay_on_lock",
                                      "overlay_screen",
                                      "overlay_style_pomodoro",
                                      "pause_on_battery_pct",
                                      "pause_on_busy",
                                      "pause_on_fullscreen",
                                      "pause_on_lock",
                                      "pomodoro_break_min",
                                      "pomodoro_focus_min",
                                      "pomodoro_long_break_min",
                                      "pomodoro_long_every",
                                      "ring_color",
                                      "screen_share_enabled",
                                      "screen_share_wallpaper",
                                      "study_break_min",
                                      "study_focus_min",
                                      "weather_enabled",
                                      "weather_location"}));

  const json::Value defaults = DaemonConfig{}.to_value();
  // The three optional members are left out when unset, not written as null, which leaves 22 - 3 =
  // 19.
  EXPECT_EQ(defaults.size(), 19u);
  EXPECT_EQ(defaults.begin().key(), "fps_cap");
  // With weather_location absent, weather_enabled becomes the last key in sorted order.
  EXPECT_EQ((--defaults.end()).key(), "weather_enabled");
  // Sorting reaches nested objects as well: next comes before pause here, while the file form
  // starts with pause.
  EXPECT_EQ(*json::write_compact(defaults["hotkeys"]),
            R"({"next":"ctrl+alt+cmd+right","pause":"ctrl+alt+cmd+p","pomodoro":"ctrl+alt+cmd+f",)"
            R"("previous":"ctrl+alt+cmd+left","study":"ctrl+alt+cmd+s"})");
  // The file form writes path before kind; here the two are swapped by sorting.
  EXPECT_EQ(*json::write_compact(everything_set().to_value()["screen_share_wallpaper"]),
            R"({"kind":"Image","path":"/m/meet.png"})");
}

TEST(DaemonConfigForms, BothFormsReadBackToTheSameSettings) {
  // Equality of the whole record is the check, so a member lost or altered in either direction
  // shows up without being named here.
  const DaemonConfig c = everything_set();
  EXPECT_EQ(*read_file_text(*json::write_pretty(c.to_json())), c);
  EXPECT_EQ(*read_socket(*json::write_compact(c.to_value())), c);
  EXPECT_EQ(*read_file_text(*json::write_pretty(DaemonConfig{}.to_json())), DaemonConfig{});
}

// --- reading -----------------------------------------------------------------------------------

TEST(DaemonConfigRead, MissingMembersTakeTheirDefaults) {
  DaemonConfig fps60;
  fps60.fps_cap = 60;
  EXPECT_EQ(*read_file_text(R"({ "fps_cap": 60 })"), fps60);
  // Unknown members are skipped whatever they contain, so the nested array and the null inside it
  // cause no type error.
  EXPECT_EQ(*read_socket(R"({"fps_cap": 60, "unknown": [1, {"x": null}]})"), fps60);
  EXPECT_EQ(*read_socket("{}"), DaemonConfig{});

  // Defaults are filled in per nested member too: giving only pause leaves the other four
  // shortcuts at their defaults instead of blank.
  DaemonConfig partial_hotkeys;
  partial_hotkeys.hotkeys.pause = "cmd+p";
  EXPECT_EQ(*read_socket(R"({"hotkeys": {"pause": "cmd+p"}})"), partial_hotkeys);

  // Null means absent for the three optional members.
  EXPECT_EQ(
      *read_socket(
          R"({"overlay_screen": null, "screen_share_wallpaper": null, "weather_location": null})"),
      DaemonConfig{});
}

TEST(DaemonConfigRead, ArrayFormTakesMembersInDeclarationOrder) {
  const DaemonConfig c = everything_set();
  const json::Ordered file = c.to_json();
  json::Value array = json::Value::array();
  // The reader takes a sorted value, so each ordered member is converted before it is appended.
  // The keys are dropped, and position alone now says which setting a value belongs to.
  for (const auto& [k, v] : file.items()) array.push_back(json::sorted(v));
  // Guards the next check: all 22 members must be present, or the later ones would be filled from
  // defaults.
  ASSERT_EQ(array.size(), 22u);
  EXPECT_EQ(*DaemonConfig::from_value(array), c);

  // A short array is accepted: 24 and 0 go to the first two members and the remaining twenty keep
  // their defaults.
  DaemonConfig two;
  two.fps_cap = 24;
  two.pause_on_battery_pct = 0;
  EXPECT_EQ(*read_socket("[24, 0]"), two);
  // A 23rd element has no member to go to, and the whole array is refused instead of the surplus
  // being ignored.
  array.push_back(1);
  EXPECT_FALSE(DaemonConfig::from_value(array));
}

TEST(DaemonConfigRead, ValuesOfTheWrongKindOrRangeAreRejected) {
  // Pairs of input and exact message; an empty message means that only the failure is checked. The
  // column is 1-based and points to the first character of the offending value: in the first case
  // the brace, the 22-character quoted key, the colon and the space fill columns 1 to 25, so 256
  // starts at 26. A missing field is reported at the opening brace of its object, as in column 28
  // for the wallpaper. The bare custom colour is the one message listed without a position.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"pause_on_battery_pct": 256})",
       "invalid value: integer `256`, expected u8 at line 1 column 26"},
      {R"({"fps_cap": 4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 13"},
      {R"({"pomodoro_long_every": -1})",
       "invalid value: integer `-1`, expected u32 at line 1 column 25"},
      {R"({"idle_minutes": 30.0})",
       "invalid type: floating point `30.0`, expected u64 at line 1 column 18"},
      {R"({"study_break_min": "10"})",
       R"(invalid type: string "10", expected u64 at line 1 column 21)"},
      {R"({"fps_cap": null})", "invalid type: null, expected u32 at line 1 column 13"},
      {R"({"pause_on_lock": null})", "invalid type: null, expected a boolean at line 1 column 19"},
      {R"({"pause_on_lock": 1})",
       "invalid type: integer `1`, expected a boolean at line 1 column 19"},
      {R"({"hotkeys": null})",
       "invalid type: null, expected struct HotkeyConfig at line 1 column 13"},
      {R"({"hotkeys": {"next": null}})",
       "invalid type: null, expected a string at line 1 column 22"},
      {R"({"overlay_style_pomodoro": "Ring"})",
       "unknown variant `Ring`, expected one of `ring`, `counter`, `studio` at line 1 column 28"},
      {R"({"ring_color": "blue"})",
       "unknown variant `blue`, expected one of `teal`, `white`, `graphite`, `custom` at line 1 "
       "column 16"},
      {R"({"ring_color": "custom"})", "invalid type: unit variant, expected newtype variant"},
      {R"({"ring_color": {"custom": null}})",
       "invalid type: null, expected a string at line 1 column 27"},
      {R"({"overlay_screen": 3})",
       "invalid type: integer `3`, expected a string at line 1 column 20"},
      {R"({"screen_share_wallpaper": {"path": "/a.mp4"}})",
       "missing field `kind` at line 1 column 28"},
      {R"({"weather_location": {"latitude": 1}})",
       "missing field `longitude_east` at line 1 column 22"},
      {R"({"weather_location": {"latitude": "1", "longitude_east": 2}})",
       R"(invalid type: string "1", expected f64 at line 1 column 35)"},
      {"[]1", ""},  // not even one value: the reader refuses it before the record
  };
  for (const auto& [text, message] : cases) {
    const auto r = read_file_text(text);
    // The fatal form is needed because the error is read from the result just below.
    ASSERT_FALSE(r) << text;
    if (!message.empty()) {
      EXPECT_EQ(r.error(), message) << text;
    }
  }
}

TEST(DaemonConfigRead, ColoursStylesAndCoordinatesInEveryAcceptedForm) {
  // Besides a bare string, a named variant may be written as an object with one key and a null
  // value, so {"counter": null} means the same as "counter".
  const auto c = read_socket(
      R"({"ring_color": {"custom": "#ABCDEF"}, "overlay_style_pomodoro": {"counter": null},)"
      R"( "weather_location": {"longitude_east": 180, "latitude": -90.5, "alt": 3}})");
  ASSERT_TRUE(c) << c.error();
  // The letter case of the custom colour is kept as given.
  EXPECT_EQ(c->ring_color, (RingColor{RingColor::Kind::Custom, "#ABCDEF"}));
  EXPECT_EQ(c->overlay_style_pomodoro, OverlayStyle::Counter);
  // The keys may come in either order and the extra alt member is ignored. A latitude of -90.5
  // lies outside the valid range, yet reading accepts it; the range is checked by validate.
  EXPECT_EQ(c->weather_location, (WeatherCoordinates{-90.5, 180.0}));
  // An integer degree is read as a float and written back as one.
  EXPECT_EQ(*json::write_compact(c->weather_location->to_value()),
            R"({"latitude":-90.5,"longitude_east":180.0})");

  EXPECT_EQ(read_socket(R"({"ring_color": {"graphite": null}})")->ring_color.kind,
            RingColor::Kind::Graphite);
  EXPECT_EQ(read_socket(R"({"ring_color": "white"})")->ring_color.kind, RingColor::Kind::White);
  // The custom text is not checked when read: only validation refuses it.
  EXPECT_EQ(read_socket(R"({"ring_color": {"custom": "nope"}})")->ring_color.custom, "nope");
}

TEST(DaemonConfigRead, RepeatedKeyIsAnErrorInTheFileAndTheLastOneWinsOnTheSocket) {
  // Keys repeat at both levels, the top object and hotkeys, so the socket result shows that the
  // last value wins in each: 20 over 10, and cmd+n over a.
  const std::string text =
      R"({"fps_cap": 10, "hotkeys": {"next": "a", "next": "cmd+n"}, "fps_cap": 20})";
  EXPECT_FALSE(read_file_text(text));
  const auto socket = read_socket(text);
  ASSERT_TRUE(socket);
  EXPECT_EQ(socket->fps_cap, 20u);
  EXPECT_EQ(socket->hotkeys.next, "cmd+n");
  // The only repeated key here is inside the location object, which shows that the file rule
  // applies to nested records and not just to the top level.
  EXPECT_FALSE(read_file_text(
      R"({"weather_location": {"latitude": 1, "latitude": 2, "longitude_east": 3}})"));
}

// --- validation --------------------------------------------------------------------------------

TEST(DaemonConfigValidate, ChecksInOrderAndReportsTheFirstFailure) {
  // The change is a plain function pointer, so the lambdas must not capture anything. Each one
  // alters a fresh default configuration, which keeps the cases independent of their order.
  struct Case {
    std::string name;
    void (*change)(DaemonConfig&);
    std::string error;  // empty: accepted
  } cases[] = {
      {"defaults", [](DaemonConfig&) {}, ""},
      {"edges",
       [](DaemonConfig& c) {
         // Both ends of the ranges are included: 1 and 120 minutes, 12 rounds, 90 degrees north
         // and 180 degrees west.
         c.pomodoro_focus_min = 1;
         c.study_break_min = 120;
         c.pomodoro_long_every = 12;
         c.ring_color = {RingColor::Kind::Custom, "#12ab34"};
         c.weather_location = WeatherCoordinates{90.0, -180.0};
         // Only emptiness of the path is refused, so a relative name that points to nothing in
         // particular is accepted.
         c.screen_share_wallpaper = WallpaperItem{"x", MediaKind::Video};
         // A zero frame cap, zero idle minutes and an empty screen name have no range rule and
         // pass.
         c.fps_cap = 0;
         c.idle_minutes = 0;
         c.overlay_screen = "";
       },
       ""},
      {"hotkeys", [](DaemonConfig& c) { c.hotkeys.next = "ctrl+a+b"; },
       "invalid hotkey for next: only one key is allowed"},
      {"focus 0", [](DaemonConfig& c) { c.pomodoro_focus_min = 0; },
       "pomodoro_focus_min must be between 1 and 120 minutes"},
      {"focus 121", [](DaemonConfig& c) { c.pomodoro_focus_min = 121; },
       "pomodoro_focus_min must be between 1 and 120 minutes"},
      {"break", [](DaemonConfig& c) { c.pomodoro_break_min = 0; },
       "pomodoro_break_min must be between 1 and 120 minutes"},
      {"long break", [](DaemonConfig& c) { c.pomodoro_long_break_min = 500; },
       "pomodoro_long_break_min must be between 1 and 120 minutes"},
      {"study focus", [](DaemonConfig& c) { c.study_focus_min = 121; },
       "study_focus_min must be between 1 and 120 minutes"},
      {"study break", [](DaemonConfig& c) { c.study_break_min = 0; },
       "study_break_min must be between 1 and 120 minutes"},
      {"minutes in key order",
       [](DaemonConfig& c) {
         // Two members are out of range, and the pomodoro one is reported although the study one
         // is set first: the order of the checks decides, not the order of assignment.
         c.study_focus_min = 0;
         c.pomodoro_break_min = 0;
       },
       "pomodoro_break_min must be between 1 and 120 minutes"},
      {"long every 0", [](DaemonConfig& c) { c.pomodoro_long_every = 0; },
       "pomodoro_long_every must be between 1 and 12"},
      {"long every 13", [](DaemonConfig& c) { c.pomodoro_long_every = 13; },
       "pomodoro_long_every must be between 1 and 12"},
      {"five digits",
       [](DaemonConfig& c) {
         // One digit short. The message repeats the rejected text in quotes.
         c.ring_color = {RingColor::Kind::Custom, "#12ab3"};
       },
       "ring_color custom must be a #RRGGBB hex, got \"#12ab3\""},
      {"no hash",
       [](DaemonConfig& c) {
         c.ring_color = {RingColor::Kind::Custom, "12ab34"};
       },
       "ring_color custom must be a #RRGGBB hex, got \"12ab34\""},
      {"escaped",
       [](DaemonConfig& c) {
         c.ring_color = {RingColor::Kind::Custom, "a\"b\\c\n\x01"};
       },
       R"(ring_color custom must be a #RRGGBB hex, got "a\"b\\c\n\u0001")"},
      {"minutes before colour",
       [](DaemonConfig& c) {
         // Both the colour and the minutes are wrong; the minutes are checked first, so the colour
         // is not mentioned.
         c.ring_color = {RingColor::Kind::Custom, "bad"};
         c.pomodoro_focus_min = 0;
       },
       "pomodoro_focus_min must be between 1 and 120 minutes"},
      {"empty meeting path",
       [](DaemonConfig& c) {
         // The path is checked even while the feature is switched off, so an empty path cannot
         // wait in the settings until someone enables it.
         c.screen_share_enabled = false;
         c.screen_share_wallpaper = WallpaperItem{"", MediaKind::Image};
       },
       "screen_share_wallpaper path cannot be empty"},
      {"latitude",
       [](DaemonConfig& c) {
         c.weather_location = WeatherCoordinates{90.5, 0.0};
       },
       "weather_location coordinates must be within [-90..90] and [-180..180]"},
      {"longitude",
       [](DaemonConfig& c) {
         // Just 0.01 degrees past the limit, so rounding to whole degrees would let it through.
         c.weather_location = WeatherCoordinates{0.0, -180.01};
       },
       "weather_location coordinates must be within [-90..90] and [-180..180]"},
      {"not a number",
       [](DaemonConfig& c) {
         // Every ordered comparison with NaN is false. A check written as "below -90 or above 90"
         // would therefore accept it; the rule has to be that the value lies inside the range.
         c.weather_location = WeatherCoordinates{std::numeric_limits<double>::quiet_NaN(), 0.0};
       },
       "weather_location coordinates must be within [-90..90] and [-180..180]"},
      {"meeting before weather",
       [](DaemonConfig& c) {
         // The location is set first but the wallpaper is checked first, so the wallpaper error is
         // the one returned.
         c.weather_location = WeatherCoordinates{91.0, 0.0};
         c.screen_share_wallpaper = WallpaperItem{"", MediaKind::Image};
       },
       "screen_share_wallpaper path cannot be empty"},
  };
  for (const auto& c : cases) {
    DaemonConfig config;
    c.change(config);
    const auto r = config.validate();
    if (c.error.empty()) {
      // The streamed error text is evaluated only when the expectation fails, so it is not read
      // from a successful result.
      EXPECT_TRUE(r) << c.name << ": " << r.error();
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error(), c.error) << c.name;
    }
  }
}

TEST(HexRgb, AcceptsOnlyHashAndSixHexDigits) {
  using Rgb = std::array<double, 3>;
  // Each pair of digits becomes its byte divided by 255: 7F is 127, so the blue channel is
  // 127/255. The expected values use the same division, which is why exact comparison of doubles
  // works here.
  EXPECT_EQ(overlay::hex_rgb("#00ff7F"), (Rgb{0.0, 1.0, 127 / 255.0}));
  EXPECT_EQ(overlay::hex_rgb("#FFa0c3"), (Rgb{1.0, 160 / 255.0, 195 / 255.0}));
  // Near misses of the seven-character form: wrong lengths, surrounding spaces, the short and the
  // eight-digit notation, and a sign that a lenient number parser might take. The last text is
  // seven bytes long in UTF-8 because its accented letter takes two, so it passes a length check
  // and must be caught by the digit check.
  for (const char* text : {"00ff7F", "#00ff7", "#00ff7F0", "#00fx7F", "#0f7", "", "#", " #00ff7F",
                           "#00ff7F ", "#00ff7F80", "#-0ff7F", "#00ff\u00e9"})
    EXPECT_FALSE(overlay::hex_rgb(text)) << text;
}

// --- the settings file -------------------------------------------------------------------------

class ConfigFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "config_test.XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs the string's own writable buffer,
    // and dir_ may be set only afterwards. A fatal failure here keeps the test body from running.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    // Backup names contain this time stamp, so fixing the clock lets the tests predict them.
    store::seams().now_ms = [] { return std::int64_t{1700000000123}; };
  }
  // The hooks are global to the process. Without the reset, a fixed clock or a failing rename
  // would carry over into later tests.
  void TearDown() override {
    store::reset_seams();
    fs::remove_all(dir_);
  }

  fs::path config_path() const { return dir_ / "config.json"; }
  // Directory iteration has no defined order, hence the sort. All entries are listed, so a
  // leftover temporary file would make the comparisons fail.
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path dir_;
};

TEST_F(ConfigFile, MissingFileGivesTheDefaultsAndWritesNothing) {
  // A missing file is a normal first start, not corruption: the defaults come back without a
  // report and the directory stays empty.
  const auto loaded = DaemonConfig::load(dir_);
  EXPECT_EQ(loaded.record, DaemonConfig{});
  EXPECT_FALSE(loaded.report);
  EXPECT_TRUE(files().empty());
}

TEST_F(ConfigFile, SaveWritesTheFileFormAndLoadReadsItBackUnvalidated) {
  DaemonConfig c = everything_set();
  c.pomodoro_focus_min = 500;  // loading never validates
  ASSERT_TRUE(c.save(dir_));
  // No temporary or backup file may remain next to the saved one.
  EXPECT_EQ(files(), std::vector<std::string>{"config.json"});
  EXPECT_EQ(read_file(config_path()), *json::write_pretty(c.to_json()));
  const auto loaded = DaemonConfig::load(dir_);
  EXPECT_FALSE(loaded.report);
  EXPECT_EQ(loaded.record, c);
  // 500 minutes is beyond the limit of 120, so the record loads intact and fails only when
  // validate is called explicitly.
  EXPECT_FALSE(loaded.record.validate());
}

TEST_F(ConfigFile, CorruptFileIsBackedUpAndTheDefaultsWrittenAtOnce) {
  // The text is well-formed apart from the repeated key, which alone is enough to treat the file
  // as corrupt.
  const std::string broken = R"({"fps_cap": 60, "fps_cap": 61})";
  write_file(config_path(), broken);

  const auto loaded = DaemonConfig::load(dir_);
  EXPECT_EQ(loaded.record, DaemonConfig{});
  ASSERT_TRUE(loaded.report);
  // The stamp in the name is the fixed clock value from SetUp.
  const std::string backup = (dir_ / "config.corrupt-1700000000123.json").string();
  EXPECT_EQ(loaded.report->backup_path, backup);
  EXPECT_EQ(store::report_line(kConfigCorruptOpening, *loaded.report),
            "kestarad: config was corrupt, restored defaults (backup: " + backup +
                ", parse error: " + loaded.report->parse_error + ")");
  EXPECT_NE(loaded.report->parse_error.find("duplicate field `fps_cap`"), std::string::npos);

  // The damaged file has moved to the backup name and a new config.json has been written during
  // the load itself, without a call to save.
  EXPECT_EQ(files(),
            (std::vector<std::string>{"config.corrupt-1700000000123.json", "config.json"}));
  // The backup must hold the user's original bytes, since it is the only place they still exist.
  EXPECT_EQ(read_file(backup), broken);
  EXPECT_EQ(read_file(config_path()), read_file(fs::path(KESTARA_SOURCE_DIR) /
                                                "engine/core/tests/golden/config.default.json"));
}

TEST_F(ConfigFile, UnusableContentsOfEveryKindAreQuarantined) {
  // Covers empty and blank text, trailing characters after a complete value, an out-of-range
  // number, a null record and a member of the wrong kind. A null is accepted for an optional
  // member but not for the record as a whole.
  for (const std::string text :
       {"", "   ", "{} x", R"({"pause_on_battery_pct": 256})", "null", R"({"hotkeys": 5})"}) {
    write_file(config_path(), text);
    const auto loaded = DaemonConfig::load(dir_);
    ASSERT_TRUE(loaded.report) << text;
    // The backup is found through the reported path, because the fixed clock gives each round the
    // same stamp.
    EXPECT_EQ(read_file(loaded.report->backup_path), text);
    // The file was already replaced by the load above, so it now parses and equals the defaults.
    EXPECT_EQ(*read_file_text(read_file(config_path())), DaemonConfig{}) << text;
  }
  write_file(config_path(), "");
  EXPECT_NE(DaemonConfig::load(dir_).report->parse_error.find(" at line 1 column 0"),
            std::string::npos);
}

TEST_F(ConfigFile, FailedQuarantineLeavesTheFileAndWritesNothing) {
  // Stands in for the system rename and fails the way it does, with -1 and errno set.
  store::seams().rename = [](const char*, const char*) {
    errno = EACCES;
    return -1;
  };
  write_file(config_path(), "{");
  const auto loaded = DaemonConfig::load(dir_);
  // The caller still gets usable defaults, but they stay in memory: writing them now would
  // overwrite the only copy of the user's file. No report is made because no backup exists.
  EXPECT_EQ(loaded.record, DaemonConfig{});
  EXPECT_FALSE(loaded.report);
  EXPECT_EQ(files(), std::vector<std::string>{"config.json"});
  EXPECT_EQ(read_file(config_path()), "{");
}

TEST_F(ConfigFile, NonUtf8FileIsLeftUntouched) {
  // The byte 0xFF never occurs in valid UTF-8. Such a file is handled differently from broken
  // JSON: the defaults are returned, but there is no backup, no report and no rewrite.
  write_file(config_path(), "{\"overlay_screen\": \"\xff\"}");
  const auto loaded = DaemonConfig::load(dir_);
  EXPECT_EQ(loaded.record, DaemonConfig{});
  EXPECT_FALSE(loaded.report);
  EXPECT_EQ(files(), std::vector<std::string>{"config.json"});
}

}  // namespace
