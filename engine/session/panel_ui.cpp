/*
 * Loads, changes and writes back a small JSON record holding a language and media titles. Both
 * setters clean their input, compare it with what the record holds, and write the whole file again
 * only when something changed. Paths go through the same lossy UTF-8 decoding when a title is
 * stored and when it is looked up, so equal bytes give equal keys. Titles run from oldest to
 * newest: additions go to the back, trimming takes from the front, lookups search from the back.
 */
#include "engine/session/panel_ui.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "common/fs/paths.h"
#include "common/json/reader.h"
#include "common/text/unicode.h"
#include "common/text/utf8.h"

namespace {

constexpr std::string_view kFileName = "panel_ui.json";
constexpr std::array<std::string_view, 10> kLanguages{"es", "en", "fr", "de", "it",
                                                      "pt", "ja", "ko", "ru", "zh"};

bool is_language(std::string_view code) {
  return std::find(kLanguages.begin(), kLanguages.end(), code) != kLanguages.end();
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The first `n` Unicode scalar values of valid UTF-8 text.
std::string_view first_chars(std::string_view s, std::size_t n) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a character and are not counted. For "aéb" (4 bytes) and
    // n = 2, the byte at i = 3 starts the third character while `count` is 2, so the cut gives
    // "aé" and never splits a character.
    const bool starts_char = (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80;
    if (starts_char && count++ == n) return s.substr(0, i);
  }
  return s;
}

}  // namespace

PanelUi PanelUi::load(const std::string& data_dir) {
  const auto text = store::read_text(paths::join(data_dir, kFileName));
  if (!text) return {};
  const auto value = json::parse(*text, json::Duplicates::LastWins);
  if (!value || !value->is_object()) return {};

  PanelUi ui;
  if (const auto it = value->find("language"); it != value->end() && it->is_string()) {
    const auto& code = it->get_ref<const std::string&>();
    if (is_language(code)) ui.language = code;
  }
  if (const auto it = value->find("titles"); it != value->end() && it->is_array()) {
    // Entries are taken as stored, without the length or count limit; the next title that
    // remember_title adds brings the count down to kMaxTitles.
    for (const auto& e : *it) {
      if (e.is_array() && e.size() >= 2 && e[0].is_string() && e[1].is_string())
        ui.titles.emplace_back(e[0].get_ref<const std::string&>(),
                               e[1].get_ref<const std::string&>());
    }
  }
  return ui;
}

Result<bool> PanelUi::set_language(std::string_view code,
                                   const std::optional<std::string>& data_dir,
                                   const store::LineSink& log) {
  const std::string wanted = ascii_lower(unicode::trim_ws(text::decode_lossy(code)));
  if (!is_language(wanted)) return Err(fmt::format("unsupported language: {}", wanted));
  if (language == wanted) return false;
  language = wanted;
  save(data_dir, log);
  return true;
}

void PanelUi::remember_title(std::string_view path, std::string_view title,
                             const std::optional<std::string>& data_dir,
                             const store::LineSink& log) {
  // Kept as text so that the file can always be written and looked up like the panel does.
  std::string path_text = text::decode_lossy(path);
  const std::string title_text = text::decode_lossy(title);
  const std::string_view trimmed = unicode::trim_ws(title_text);
  if (trimmed.empty()) return;
  std::string cut(first_chars(trimmed, kMaxTitleChars));
  // Only the newest entry is compared. The same pair further back goes on, is removed and appended
  // again, and so moves away from the end that trimming cuts.
  if (!titles.empty() && titles.back().first == path_text && titles.back().second == cut) return;

  std::erase_if(titles, [&](const auto& entry) { return entry.first == path_text; });
  titles.emplace_back(std::move(path_text), std::move(cut));
  // Usually one entry goes; after loading 250 entries, adding a new path makes 251 and drops the
  // oldest 51.
  if (titles.size() > kMaxTitles)
    titles.erase(titles.begin(),
                 titles.begin() + static_cast<std::ptrdiff_t>(titles.size() - kMaxTitles));
  save(data_dir, log);
}

// The returned view points into `titles`, so it must not be kept across a change of the list.
std::optional<std::string_view> PanelUi::title_for(std::string_view path) const {
  const std::string path_text = text::decode_lossy(path);
  for (auto it = titles.rbegin(); it != titles.rend(); ++it)
    if (it->first == path_text) return it->second;
  return std::nullopt;
}

void PanelUi::save(const std::optional<std::string>& data_dir, const store::LineSink& log) const {
  if (!data_dir) return;
  if (auto saved = store::save(*data_dir, kFileName, to_json()); !saved)
    log(fmt::format("kestarad: saving panel_ui.json failed: {}", saved.error().message()));
}

json::Ordered PanelUi::to_json() const {
  json::Ordered out = json::Ordered::object();
  // An unset language is written as null, which load() skips because it is not a string, so it
  // stays unset.
  out["language"] = language ? json::Ordered(*language) : json::Ordered(nullptr);
  json::Ordered list = json::Ordered::array();
  for (const auto& [path, title] : titles) list.push_back(json::Ordered::array({path, title}));
  out["titles"] = std::move(list);
  return out;
}
