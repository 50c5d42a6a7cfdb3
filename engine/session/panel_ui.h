#pragma once
// The menu-bar panel's own settings, kept by the engine in "panel_ui.json": the language the web
// UI chose for the panel, and readable titles for media files that were downloaded under a label
// (the panel shows the label instead of a cache file name).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json/value.h"
#include "common/result.h"
#include "engine/core/store.h"

struct PanelUi {
  static constexpr std::size_t kMaxTitles = 200;
  static constexpr std::size_t kMaxTitleChars = 80;  // Unicode scalar values

  // (path, title), oldest first. Paths are kept as text, invalid UTF-8 replaced. After every
  // change one entry per path; a loaded file may hold more.
  std::vector<std::pair<std::string, std::string>> titles;
  // One of "es", "en", "fr", "de", "it", "pt", "ja", "ko", "ru", "zh"; absent until set.
  std::optional<std::string> language;

  bool operator==(const PanelUi&) const = default;

  // "panel_ui.json" in `data_dir`. A file that is missing, unreadable, not JSON or not an object
  // gives the defaults; a language other than the ten codes (exactly as stored) is ignored, and so
  // is every "titles" element that is not an array starting with two strings (further elements
  // are ignored). The file is never touched and nothing is logged.
  static PanelUi load(const std::string& data_dir);

  // The requested code, trimmed and with ASCII letters lower-cased: true when it became the
  // language (and was saved), false when it already was; "unsupported language: {}" with the
  // trimmed, lower-cased code when it is not one of the ten, leaving the record as it was.
  Result<bool> set_language(std::string_view code, const std::optional<std::string>& data_dir,
                            const store::LineSink& log);

  // Remembers the title of a media path: trimmed, cut to its first 80 characters, appended as the
  // newest entry after every older entry of the path is removed, the oldest entries dropped beyond
  // 200, then saved. A blank title, or the newest entry holding this very title already, changes
  // nothing.
  void remember_title(std::string_view path, std::string_view title,
                      const std::optional<std::string>& data_dir, const store::LineSink& log);

  // The newest title remembered for the path (as text, invalid UTF-8 replaced), if any.
  std::optional<std::string_view> title_for(std::string_view path) const;

  // Writes "panel_ui.json" (pretty, through "panel_ui.json.tmp" and a rename); without a data
  // directory nothing. A failure logs "kestarad: saving panel_ui.json failed: {}" and the record
  // keeps its change.
  void save(const std::optional<std::string>& data_dir, const store::LineSink& log) const;

  // {"language": code or null, "titles": [[path, title], ...]}
  json::Ordered to_json() const;
};
