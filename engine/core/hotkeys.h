#pragma once
// Global keyboard shortcuts: the five shortcut texts of the settings, the parser that turns a text
// such as "ctrl+alt+cmd+p" into modifiers and a macOS virtual key code, their validation and the
// registration report clients see.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json/value.h"
#include "common/result.h"

// The actions' JSON names in slot order: the order of validation, of the report and of the
// backend's action numbers 0 to 4.
inline constexpr std::array<std::string_view, 5> kHotkeyActionNames = {"pause", "next", "previous",
                                                                       "pomodoro", "study"};

// One shortcut text per action; an empty text, or one of only white space, means no shortcut.
// A default-constructed value holds the default shortcuts.
struct HotkeyConfig {
  std::string pause = "ctrl+alt+cmd+p";
  std::string next = "ctrl+alt+cmd+right";
  std::string previous = "ctrl+alt+cmd+left";
  std::string pomodoro = "ctrl+alt+cmd+f";
  std::string study = "ctrl+alt+cmd+s";

  bool operator==(const HotkeyConfig&) const = default;

  // The five texts in slot order (`kHotkeyActionNames`).
  std::array<std::string_view, 5> texts() const { return {pause, next, previous, pomodoro, study}; }

  // Nothing when every non-blank text parses, else "invalid hotkey for <name>: <parse error>" for
  // the first one in slot order that does not. Two actions sharing a shortcut are accepted.
  Result<void> validate() const;

  // The settings-file form: members in slot order.
  json::Ordered to_json() const;
  static Result<HotkeyConfig> from_value(const json::Value& v);
};

// Record reader: every member optional (a missing one keeps its default), each a JSON string.
HotkeyConfig read_hotkey_config(const json::Value& v);

// A key as its macOS virtual key code.
struct HotkeyKey {
  std::uint8_t code = 0;

  bool operator==(const HotkeyKey&) const = default;

  // The key of a lower-case key name or alias ("esc", "enter", "backspace", "arrowup", ...),
  // compared byte for byte; none for any other text.
  static std::optional<HotkeyKey> from_name(std::string_view name);
};

struct HotkeyParseError {
  enum class Kind {
    Empty,
    MissingKey,
    TooManyKeys,
    StrayToken,        // `token`: the unknown token, trimmed and lower-cased, that others follow
    UnrecognisedKey,   // `token`: the unknown last token, trimmed and lower-cased
    RepeatedModifier,  // `token`: "ctrl", "alt", "cmd" or "shift"
    NeedsModifier,
  };
  Kind kind = Kind::Empty;
  std::string token;

  bool operator==(const HotkeyParseError&) const = default;

  // The error's text, e.g. "unknown key \"x1\"".
  std::string fmt() const;
};

// A parsed shortcut; at least one of ctrl, alt and cmd is set.
struct Hotkey {
  bool ctrl = false;
  bool alt = false;
  bool shift = false;
  bool cmd = false;
  HotkeyKey key;

  bool operator==(const Hotkey&) const = default;

  // Parses "mod+mod+key": tokens cut at "+", trimmed of Unicode white space and lower-cased;
  // modifiers may stand on either side of the one key. The first failure in token order wins.
  static Result<Hotkey, HotkeyParseError> parse(std::string_view text);
};

// Registration status of one action's shortcut; the numbers are the backend's status bytes.
enum class HotkeyStatus : std::uint8_t {
  Registered = 0,          // "registered"
  RegistrationFailed = 1,  // "conflict": the system refused it
  Invalid = 2,             // "invalid": the text does not parse
  Unset = 3,               // "disabled": no shortcut
  Valid = 4,               // "unavailable": parses, but no registration has been reported
};

std::string_view to_string(HotkeyStatus s);

struct HotkeyEntry {
  std::string spec;  // the configured text, exactly as stored
  HotkeyStatus status = HotkeyStatus::Unset;

  bool operator==(const HotkeyEntry&) const = default;

  // {"spec", "status"}.
  json::Value to_value() const;
};

// A copy of the text with its status before registration: Unset when blank, Valid when it parses,
// Invalid otherwise.
HotkeyEntry check_hotkey_string(std::string_view text);

struct HotkeyReport {
  std::array<HotkeyEntry, 5> entries;  // slot order

  bool operator==(const HotkeyReport&) const = default;

  // Each action's text classified with `check_hotkey_string`.
  static HotkeyReport classify(const HotkeyConfig& config);

  // One member per action, keyed by its JSON name.
  json::Value to_value() const;
};
