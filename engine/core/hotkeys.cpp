#include "engine/core/hotkeys.h"

#include <fmt/format.h>

#include <iterator>
#include <utility>
#include <vector>

#include "common/json/record.h"
#include "common/text/unicode.h"
#include "common/text/utf8.h"

namespace {

struct KeyName {
  std::string_view name;
  std::uint8_t code;
};

// The usable keys and their macOS virtual key codes (the system's kVK_ table), by code.
constexpr KeyName kKeys[] = {
    {"a", 0},       {"s", 1},       {"d", 2},      {"f", 3},       {"h", 4},       {"g", 5},
    {"z", 6},       {"x", 7},       {"c", 8},      {"v", 9},       {"b", 11},      {"q", 12},
    {"w", 13},      {"e", 14},      {"r", 15},     {"y", 16},      {"t", 17},      {"1", 18},
    {"2", 19},      {"3", 20},      {"4", 21},     {"6", 22},      {"5", 23},      {"9", 25},
    {"7", 26},      {"8", 28},      {"0", 29},     {"o", 31},      {"u", 32},      {"i", 34},
    {"p", 35},      {"return", 36}, {"l", 37},     {"j", 38},      {"k", 40},      {"n", 45},
    {"m", 46},      {"tab", 48},    {"space", 49}, {"delete", 51}, {"escape", 53}, {"f5", 96},
    {"f6", 97},     {"f7", 98},     {"f3", 99},    {"f8", 100},    {"f9", 101},    {"f11", 103},
    {"f10", 109},   {"f12", 111},   {"f4", 118},   {"f2", 120},    {"f1", 122},    {"left", 123},
    {"right", 124}, {"down", 125},  {"up", 126},
};
static_assert(std::size(kKeys) == 57);

struct Alias {
  std::string_view alias;
  std::string_view name;
};

constexpr Alias kAliases[] = {
    {"esc", "escape"},     {"enter", "return"},   {"backspace", "delete"}, {"arrowup", "up"},
    {"arrowdown", "down"}, {"arrowleft", "left"}, {"arrowright", "right"},
};

enum class Modifier { Ctrl, Alt, Cmd, Shift };

struct ModifierWord {
  std::string_view word;
  Modifier modifier;
};

constexpr ModifierWord kModifierWords[] = {
    {"ctrl", Modifier::Ctrl},   {"control", Modifier::Ctrl}, {"alt", Modifier::Alt},
    {"opt", Modifier::Alt},     {"option", Modifier::Alt},   {"cmd", Modifier::Cmd},
    {"command", Modifier::Cmd}, {"shift", Modifier::Shift},
};

// The name a repeated-modifier error gives, whichever word the text used.
std::string_view canonical_name(Modifier m) {
  switch (m) {
    case Modifier::Ctrl:
      return "ctrl";
    case Modifier::Alt:
      return "alt";
    case Modifier::Cmd:
      return "cmd";
    case Modifier::Shift:
      return "shift";
  }
  return "";
}

std::optional<Modifier> modifier_of(std::string_view token) {
  for (const auto& w : kModifierWords)
    if (w.word == token) return w.modifier;
  return std::nullopt;
}

bool& flag(Hotkey& h, Modifier m) {
  switch (m) {
    case Modifier::Ctrl:
      return h.ctrl;
    case Modifier::Alt:
      return h.alt;
    case Modifier::Cmd:
      return h.cmd;
    case Modifier::Shift:
      return h.shift;
  }
  return h.shift;
}

// The text's tokens: cut at every "+" (empty ones kept), each trimmed and lower-cased.
std::vector<std::string> tokens_of(std::string_view text) {
  std::vector<std::string> tokens;
  for (;;) {
    const auto plus = text.find('+');
    tokens.push_back(unicode::to_lower(unicode::trim_ws(text.substr(0, plus))));
    if (plus == std::string_view::npos) return tokens;
    text.remove_prefix(plus + 1);
  }
}

bool is_blank(std::string_view text) { return unicode::trim_ws(text::decode_lossy(text)).empty(); }

HotkeyParseError error(HotkeyParseError::Kind kind, std::string token = {}) {
  return HotkeyParseError{kind, std::move(token)};
}

}  // namespace

std::optional<HotkeyKey> HotkeyKey::from_name(std::string_view name) {
  for (const auto& a : kAliases)
    if (a.alias == name) name = a.name;
  for (const auto& k : kKeys)
    if (k.name == name) return HotkeyKey{k.code};
  return std::nullopt;
}

std::string HotkeyParseError::fmt() const {
  switch (kind) {
    case Kind::Empty:
      return "the shortcut is empty";
    case Kind::MissingKey:
      return "the shortcut needs a key after its modifiers";
    case Kind::TooManyKeys:
      return "only one key is allowed";
    case Kind::StrayToken:
      return fmt::format("unknown modifier or stray token \"{}\"", token);
    case Kind::UnrecognisedKey:
      return fmt::format("unknown key \"{}\"", token);
    case Kind::RepeatedModifier:
      return fmt::format("modifier \"{}\" appears twice", token);
    case Kind::NeedsModifier:
      return "at least one modifier besides shift (ctrl, alt or cmd) is required";
  }
  return "";
}

Result<Hotkey, HotkeyParseError> Hotkey::parse(std::string_view text) {
  using Kind = HotkeyParseError::Kind;
  // Texts from JSON are UTF-8 already; anything else has its bad bytes replaced so the Unicode
  // helpers see valid text and the error can carry the token.
  const std::string utf8 = text::decode_lossy(text);
  const std::string_view trimmed = unicode::trim_ws(utf8);
  if (trimmed.empty()) return Err(error(Kind::Empty));

  const std::vector<std::string> tokens = tokens_of(trimmed);
  Hotkey hotkey;
  bool have_key = false;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const std::string& token = tokens[i];
    if (token.empty()) return Err(error(Kind::MissingKey));
    if (const auto m = modifier_of(token)) {
      bool& set = flag(hotkey, *m);
      if (set) return Err(error(Kind::RepeatedModifier, std::string(canonical_name(*m))));
      set = true;
      continue;
    }
    if (have_key) return Err(error(Kind::TooManyKeys));
    const auto key = HotkeyKey::from_name(token);
    if (!key) {
      const bool last = i + 1 == tokens.size();
      return Err(error(last ? Kind::UnrecognisedKey : Kind::StrayToken, token));
    }
    hotkey.key = *key;
    have_key = true;
  }
  if (!have_key) return Err(error(Kind::MissingKey));
  if (!hotkey.ctrl && !hotkey.alt && !hotkey.cmd) return Err(error(Kind::NeedsModifier));
  return hotkey;
}

Result<void> HotkeyConfig::validate() const {
  const auto all = texts();
  for (std::size_t slot = 0; slot < all.size(); ++slot) {
    if (is_blank(all[slot])) continue;
    if (auto parsed = Hotkey::parse(all[slot]); !parsed)
      return Err(
          fmt::format("invalid hotkey for {}: {}", kHotkeyActionNames[slot], parsed.error().fmt()));
  }
  return {};
}

json::Ordered HotkeyConfig::to_json() const {
  json::Ordered out = json::Ordered::object();
  const auto all = texts();
  for (std::size_t slot = 0; slot < all.size(); ++slot)
    out[std::string(kHotkeyActionNames[slot])] = std::string(all[slot]);
  return out;
}

HotkeyConfig read_hotkey_config(const json::Value& v) {
  const json::Fields f(v, "struct HotkeyConfig",
                       {"pause", "next", "previous", "pomodoro", "study"});
  const HotkeyConfig d;
  return HotkeyConfig{
      .pause = f.optional("pause", json::string, d.pause),
      .next = f.optional("next", json::string, d.next),
      .previous = f.optional("previous", json::string, d.previous),
      .pomodoro = f.optional("pomodoro", json::string, d.pomodoro),
      .study = f.optional("study", json::string, d.study),
  };
}

Result<HotkeyConfig> HotkeyConfig::from_value(const json::Value& v) {
  return json::decode(v, read_hotkey_config);
}

std::string_view to_string(HotkeyStatus s) {
  switch (s) {
    case HotkeyStatus::Registered:
      return "registered";
    case HotkeyStatus::RegistrationFailed:
      return "conflict";
    case HotkeyStatus::Invalid:
      return "invalid";
    case HotkeyStatus::Unset:
      return "disabled";
    case HotkeyStatus::Valid:
      return "unavailable";
  }
  return "";
}

json::Value HotkeyEntry::to_value() const {
  return json::Value{{"spec", spec}, {"status", std::string(to_string(status))}};
}

HotkeyEntry check_hotkey_string(std::string_view text) {
  HotkeyStatus status = HotkeyStatus::Invalid;
  if (is_blank(text))
    status = HotkeyStatus::Unset;
  else if (Hotkey::parse(text))
    status = HotkeyStatus::Valid;
  return HotkeyEntry{std::string(text), status};
}

HotkeyReport HotkeyReport::classify(const HotkeyConfig& config) {
  HotkeyReport report;
  const auto all = config.texts();
  for (std::size_t slot = 0; slot < all.size(); ++slot)
    report.entries[slot] = check_hotkey_string(all[slot]);
  return report;
}

json::Value HotkeyReport::to_value() const {
  json::Value out = json::Value::object();
  for (std::size_t slot = 0; slot < entries.size(); ++slot)
    out[std::string(kHotkeyActionNames[slot])] = entries[slot].to_value();
  return out;
}
