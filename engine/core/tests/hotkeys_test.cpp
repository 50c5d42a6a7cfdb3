/*
 * Checks how shortcut text becomes a key code with modifiers, and how a set of five shortcuts is
 * validated, classified, reported and stored as JSON. The parser splits on plus signs, trims and
 * lower-cases the tokens, and looks key names up in a fixed table. Validation and status reports
 * build on its result, with blank text meaning that an action has no shortcut. The slot order
 * pause, next, previous, pomodoro, study decides which failure is named and how arrays are read,
 * while report values use sorted keys.
 */
#include "engine/core/hotkeys.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "common/json/reader.h"
#include "common/json/writer.h"

namespace {

using ParseErrorKind = HotkeyParseError::Kind;

// Keeps the four flags in the order ctrl, alt, shift, cmd, so each row of the tables below can be
// read from left to right.
struct Mods {
  bool ctrl, alt, shift, cmd;
};

Hotkey hotkey(Mods m, std::uint8_t code) { return Hotkey{m.ctrl, m.alt, m.shift, m.cmd, {code}}; }

// The key may stand before, between or after its modifiers. Code 0 in the expected values is the
// letter a, so zero is a real key and cannot be used to mean that no key was given.
TEST(HotkeyParse, AcceptsShortcutsWithModifiersOnEitherSideOfTheKey) {
  struct Case {
    std::string text;
    Hotkey expected;
  } cases[] = {
      {"ctrl+alt+cmd+p", hotkey({true, true, false, true}, 35)},
      {" Ctrl + Alt + K ", hotkey({true, true, false, false}, 40)},
      {"a+ctrl", hotkey({true, false, false, false}, 0)},
      {"option+shift+a", hotkey({false, true, true, false}, 0)},
      {"ctrl+a+shift", hotkey({true, false, true, false}, 0)},
      {"CONTROL+OPT+COMMAND+F12", hotkey({true, true, false, true}, 111)},
      // Aliases name the same keys.
      {"cmd+esc", hotkey({false, false, false, true}, 53)},
      {"cmd+enter", hotkey({false, false, false, true}, 36)},
      {"cmd+backspace", hotkey({false, false, false, true}, 51)},
      {"cmd+arrowup", hotkey({false, false, false, true}, 126)},
      {"cmd+arrowdown", hotkey({false, false, false, true}, 125)},
      {"cmd+ArrowLeft", hotkey({false, false, false, true}, 123)},
      {"cmd+arrowright", hotkey({false, false, false, true}, 124)},
      // Unicode white space is trimmed from the text and from each token.
      {"\u3000ctrl\u00a0+\u2003alt+\tspace\u205f\n", hotkey({true, true, false, false}, 49)},
      // Unicode lower-casing: the KELVIN SIGN becomes the letter k.
      {"ctrl+\u212a", hotkey({true, false, false, false}, 40)},
  };
  for (const auto& c : cases) {
    const auto parsed = Hotkey::parse(c.text);
    // The error is read only if the assertion fails, so it is not touched after a successful
    // parse.
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.error().fmt();
    EXPECT_EQ(*parsed, c.expected) << c.text;
  }
}

// The same unknown token gives different errors depending on its place: x1 is a stray token when
// more tokens follow, an unknown key when it comes last, and foo after a complete ctrl+a counts as
// a second key. The missing-modifier check comes after the tokens are judged, so shift+foo reports
// the key and only shift+a reports the modifier. Error tokens are normalised: Foo becomes foo,
// option+alt is reported as alt, and an invalid byte appears as the replacement character.
TEST(HotkeyParse, FirstFailureInTokenOrderDecides) {
  struct Case {
    std::string text;
    HotkeyParseError expected;
  } cases[] = {
      {"", {ParseErrorKind::Empty, ""}},
      {"   ", {ParseErrorKind::Empty, ""}},
      {"\u2028\u3000", {ParseErrorKind::Empty, ""}},
      {"ctrl+alt", {ParseErrorKind::MissingKey, ""}},
      {"ctrl++a", {ParseErrorKind::MissingKey, ""}},
      {"+ctrl+a", {ParseErrorKind::MissingKey, ""}},
      {"ctrl+a+", {ParseErrorKind::MissingKey, ""}},
      {"ctrl+ \u00a0+a", {ParseErrorKind::MissingKey, ""}},
      {"+", {ParseErrorKind::MissingKey, ""}},
      {"ctrl+a+b", {ParseErrorKind::TooManyKeys, ""}},
      {"ctrl+a+foo", {ParseErrorKind::TooManyKeys, ""}},
      {"ctrl+x1+a", {ParseErrorKind::StrayToken, "x1"}},
      {"x1+ctrl", {ParseErrorKind::StrayToken, "x1"}},
      {"ctrl+x1", {ParseErrorKind::UnrecognisedKey, "x1"}},
      {"ctrl+Foo", {ParseErrorKind::UnrecognisedKey, "foo"}},
      {"ctrl+\u00c9CLAIR", {ParseErrorKind::UnrecognisedKey, "\u00e9clair"}},
      {"ctrl+a b", {ParseErrorKind::UnrecognisedKey, "a b"}},
      {"cmd+f13", {ParseErrorKind::UnrecognisedKey, "f13"}},
      {"cmd+home", {ParseErrorKind::UnrecognisedKey, "home"}},
      {"cmd+,", {ParseErrorKind::UnrecognisedKey, ","}},
      {"shift+foo", {ParseErrorKind::UnrecognisedKey, "foo"}},
      {"ctrl+\xff", {ParseErrorKind::UnrecognisedKey, "\ufffd"}},
      {"a+ctrl+ctrl", {ParseErrorKind::RepeatedModifier, "ctrl"}},
      {"ctrl+control+a", {ParseErrorKind::RepeatedModifier, "ctrl"}},
      {"option+alt+x", {ParseErrorKind::RepeatedModifier, "alt"}},
      {"command+cmd+x", {ParseErrorKind::RepeatedModifier, "cmd"}},
      {"Shift+SHIFT+ctrl+a", {ParseErrorKind::RepeatedModifier, "shift"}},
      {"shift+a", {ParseErrorKind::NeedsModifier, ""}},
      {"a", {ParseErrorKind::NeedsModifier, ""}},
  };
  for (const auto& c : cases) {
    const auto parsed = Hotkey::parse(c.text);
    ASSERT_FALSE(parsed) << c.text;
    EXPECT_EQ(parsed.error(), c.expected) << c.text << ": " << parsed.error().fmt();
  }
}

// Only stray tokens, unknown keys and repeated modifiers quote a token; the other kinds leave it
// empty. HotkeyConfig's validation puts these same texts after the name of the slot.
TEST(HotkeyParseError, Texts) {
  struct Case {
    HotkeyParseError error;
    std::string text;
  } cases[] = {
      {{ParseErrorKind::Empty, ""}, "the shortcut is empty"},
      {{ParseErrorKind::MissingKey, ""}, "the shortcut needs a key after its modifiers"},
      {{ParseErrorKind::TooManyKeys, ""}, "only one key is allowed"},
      {{ParseErrorKind::StrayToken, "x1"}, "unknown modifier or stray token \"x1\""},
      {{ParseErrorKind::UnrecognisedKey, "foo"}, "unknown key \"foo\""},
      {{ParseErrorKind::RepeatedModifier, "alt"}, "modifier \"alt\" appears twice"},
      {{ParseErrorKind::NeedsModifier, ""},
       "at least one modifier besides shift (ctrl, alt or cmd) is required"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.fmt(), c.text);
}

TEST(HotkeyKey, FiftySevenNamedKeysWithTheSystemCodes) {
  // Nine named keys, 26 letters, 10 digits and 12 function keys make 57. Aliases such as esc and
  // enter are left out because they would repeat codes.
  std::vector<std::string> names = {"return", "tab",   "space", "delete", "escape",
                                    "left",   "right", "down",  "up"};
  for (char c = 'a'; c <= 'z'; ++c) names.emplace_back(1, c);
  for (char c = '0'; c <= '9'; ++c) names.emplace_back(1, c);
  for (int f = 1; f <= 12; ++f) names.push_back("f" + std::to_string(f));
  // A set drops repeated values, so a size of 57 proves that no two names share a code.
  std::set<std::uint8_t> codes;
  for (const auto& n : names) {
    const auto key = HotkeyKey::from_name(n);
    ASSERT_TRUE(key) << n;
    codes.insert(key->code);
  }
  EXPECT_EQ(codes.size(), 57u);

  // The codes follow no simple sequence: f1 is 122 but f12 is 111, and 1 is 18 while 0 is 29. They
  // have to come from a table and cannot be computed from the name.
  const std::pair<std::string, std::uint8_t> known[] = {
      {"a", 0},       {"s", 1},       {"b", 11},    {"q", 12},     {"1", 18},
      {"0", 29},      {"return", 36}, {"tab", 48},  {"space", 49}, {"delete", 51},
      {"escape", 53}, {"f5", 96},     {"f1", 122},  {"left", 123}, {"right", 124},
      {"down", 125},  {"up", 126},    {"f12", 111}, {"k", 40},     {"9", 25},
  };
  for (const auto& [name, code] : known) EXPECT_EQ(HotkeyKey::from_name(name)->code, code) << name;

  // Names are compared byte for byte: the parser lower-cases before it asks.
  for (const char* n : {"A", "F1", "Esc", "f13", "f0", "kp1", "home", "", "+"})
    EXPECT_FALSE(HotkeyKey::from_name(n)) << n;
}

TEST(HotkeyConfigValidate, BlankFieldsAreSkippedAndTheFirstFailureInSlotOrderIsNamed) {
  EXPECT_TRUE(HotkeyConfig{}.validate());

  // A full-width space counts as blank, just as in the parser, so a field that looks empty is
  // skipped and not reported.
  HotkeyConfig blank{"", "   ", "\u3000", "", ""};
  EXPECT_TRUE(blank.validate());

  HotkeyConfig same;
  same.next = same.pause;  // two actions with one shortcut are accepted
  EXPECT_TRUE(same.validate());

  HotkeyConfig bad;
  // Both next and study are wrong, and next is named because it comes earlier in slot order.
  bad.next = "ctrl+a+b";
  bad.study = "ctrl";
  ASSERT_FALSE(bad.validate());
  EXPECT_EQ(bad.validate().error(), "invalid hotkey for next: only one key is allowed");

  // Pause is the first slot, so breaking it replaces the reported error although next is still
  // wrong.
  bad.pause = "shift+p";
  EXPECT_EQ(bad.validate().error(),
            "invalid hotkey for pause: at least one modifier besides shift (ctrl, alt or cmd) is "
            "required");
}

// The entry keeps the text as typed, spaces and capitals included, because the parsed form is used
// only to choose the status.
TEST(CheckHotkeyString, ClassifiesAndKeepsTheTextUnchanged) {
  struct Case {
    std::string text;
    HotkeyStatus status;
  } cases[] = {
      {"", HotkeyStatus::Unset},         {"   ", HotkeyStatus::Unset},
      {"\u00a0\t", HotkeyStatus::Unset}, {" Ctrl+A ", HotkeyStatus::Valid},
      {"ctrl", HotkeyStatus::Invalid},   {"shift+a", HotkeyStatus::Invalid},
  };
  for (const auto& c : cases)
    EXPECT_EQ(check_hotkey_string(c.text), (HotkeyEntry{c.text, c.status})) << c.text;
}

TEST(HotkeyReport, DefaultSettingsAreAllUnavailableInSortedKeyOrder) {
  // Classifying looks at the text alone. The defaults parse and so count as valid, which is
  // written as "unavailable" because none of them has been registered.
  const HotkeyReport report = HotkeyReport::classify(HotkeyConfig{});
  EXPECT_EQ(*json::write_compact(report.to_value()),
            R"({"next":{"spec":"ctrl+alt+cmd+right","status":"unavailable"},)"
            R"("pause":{"spec":"ctrl+alt+cmd+p","status":"unavailable"},)"
            R"("pomodoro":{"spec":"ctrl+alt+cmd+f","status":"unavailable"},)"
            R"("previous":{"spec":"ctrl+alt+cmd+left","status":"unavailable"},)"
            R"("study":{"spec":"ctrl+alt+cmd+s","status":"unavailable"}})");
}

TEST(HotkeyReport, StatusWords) {
  // The words differ from the enumerator names: a failed registration is "conflict", an unset
  // shortcut is "disabled" and a valid one that was not registered is "unavailable".
  const std::pair<HotkeyStatus, std::string> words[] = {
      {HotkeyStatus::Registered, "registered"}, {HotkeyStatus::RegistrationFailed, "conflict"},
      {HotkeyStatus::Invalid, "invalid"},       {HotkeyStatus::Unset, "disabled"},
      {HotkeyStatus::Valid, "unavailable"},
  };
  for (const auto& [status, word] : words)
    EXPECT_EQ(HotkeyEntry({"x", status}).to_value()["status"], word);
  // Entries are indexed in slot order, so 0, 1 and 2 are pause, next and previous.
  HotkeyReport mixed = HotkeyReport::classify(HotkeyConfig{"", "ctrl", "cmd+x", "", ""});
  EXPECT_EQ(mixed.entries[0].status, HotkeyStatus::Unset);
  EXPECT_EQ(mixed.entries[1].status, HotkeyStatus::Invalid);
  EXPECT_EQ(mixed.entries[2].status, HotkeyStatus::Valid);
}

TEST(HotkeyConfigJson, FileFormListsMembersInSlotOrder) {
  // The values 1 to 4 are not usable shortcuts, but writing does not check them; they simply make
  // the order of the slots visible.
  EXPECT_EQ(*json::write_compact(HotkeyConfig{"1", "2", "3", "4", ""}.to_json()),
            R"({"pause":"1","next":"2","previous":"3","pomodoro":"4","study":""})");
}

TEST(HotkeyConfigJson, MissingMembersKeepTheirDefaultsAndNullIsRejected) {
  const auto read = [](const char* text) {
    // Repeated keys are resolved while parsing, before the conversion sees the value. The parse
    // result is dereferenced directly, so the text must be well-formed.
    return HotkeyConfig::from_value(*json::parse(text, json::Duplicates::LastWins));
  };
  HotkeyConfig only_pause;
  only_pause.pause = "cmd+x";
  EXPECT_EQ(*read(R"({"pause": "cmd+x", "other": 1})"), only_pause);

  HotkeyConfig no_next;
  // An empty string switches the shortcut off and must be kept; only a missing member falls back
  // to the default.
  no_next.next = "";
  EXPECT_EQ(*read(R"({"next": ""})"), no_next);
  EXPECT_EQ(*read(R"({"next": "a", "next": ""})"), no_next);  // socket values: last one wins
  // The two elements fill pause and next, and the three slots after them keep their defaults.
  EXPECT_EQ(*read(R"(["ctrl+a", ""])"),
            (HotkeyConfig{"ctrl+a", "", "ctrl+alt+cmd+left", "ctrl+alt+cmd+f", "ctrl+alt+cmd+s"}));

  // These messages have no line or column because the conversion starts from a parsed value, not
  // from text.
  EXPECT_EQ(read(R"({"next": null})").error(), "invalid type: null, expected a string");
  EXPECT_EQ(read(R"({"study": 5})").error(), "invalid type: integer `5`, expected a string");
  EXPECT_EQ(read("5").error(), "invalid type: integer `5`, expected struct HotkeyConfig");
  // Six elements are one more than the five slots, so the array is refused as a whole.
  EXPECT_FALSE(read(R"(["a", "b", "c", "d", "e", "f"])"));
}

}  // namespace
