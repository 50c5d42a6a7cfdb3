#pragma once
// Which screens appeared, left or changed between two observations of the screen set, so that
// wallpapers are stopped only on screens that left and set up only on screens that came or changed.

#include <string>
#include <utility>
#include <vector>

#include "engine/core/media.h"

struct ScreenDiff {
  std::vector<ScreenId> added;
  std::vector<ScreenId> removed;

  bool operator==(const ScreenDiff&) const = default;
};

// Each screen with its layout text; the texts are only compared for equality.
using ScreenLayout = std::vector<std::pair<ScreenId, std::string>>;

namespace screens {

// `added`: ids of `now` missing from `before`, in the order of `now`; `removed`: ids of `before`
// missing from `now`, in the order of `before`; each id once.
ScreenDiff diff_screens(const std::vector<ScreenId>& before, const std::vector<ScreenId>& now);

// As `diff_screens` on the ids, then every screen of `now` whose layout text differs from one of
// its entries in `before` is appended to both lists (once), so it is torn down and rebuilt.
ScreenDiff diff_layout(const ScreenLayout& before, const ScreenLayout& now);

}  // namespace screens
