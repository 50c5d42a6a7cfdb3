/*
 * Compares two screen sets by linear search, which keeps the callers' order and drops repeats. The
 * layout comparison starts from the difference in ids and then works through the screens present
 * in both sets.
 */
#include "engine/core/screens.h"

#include <algorithm>

namespace screens {
namespace {

bool contains(const std::vector<ScreenId>& ids, const ScreenId& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// The ids of `from` that `other` lacks, in the order of `from`, each once.
std::vector<ScreenId> missing_from(const std::vector<ScreenId>& from,
                                   const std::vector<ScreenId>& other) {
  std::vector<ScreenId> out;
  for (const auto& id : from)
    if (!contains(other, id) && !contains(out, id)) out.push_back(id);
  return out;
}

std::vector<ScreenId> ids_of(const ScreenLayout& layout) {
  std::vector<ScreenId> out;
  out.reserve(layout.size());
  for (const auto& [id, text] : layout) out.push_back(id);
  return out;
}

}  // namespace

ScreenDiff diff_screens(const std::vector<ScreenId>& before, const std::vector<ScreenId>& now) {
  return {missing_from(now, before), missing_from(before, now)};
}

ScreenDiff diff_layout(const ScreenLayout& before, const ScreenLayout& now) {
  ScreenDiff diff = diff_screens(ids_of(before), ids_of(now));
  for (const auto& [id, text] : now) {
    const bool changed = std::any_of(before.begin(), before.end(), [&](const auto& old) {
      return old.first == id && old.second != text;
    });
    // A changed screen has an entry in `before`, so the id difference cannot have put it in
    // `added`. Finding it there means a repeated entry of `now` has already added it to both
    // lists.
    if (changed && !contains(diff.added, id)) {
      diff.removed.push_back(id);
      diff.added.push_back(id);
    }
  }
  return diff;
}

}  // namespace screens
