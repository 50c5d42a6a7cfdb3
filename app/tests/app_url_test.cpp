/*
 * Pins how app links are recognised, picked out of the command line and reduced to a host that
 * decides whether the window comes forward.
 */
#include "app/core/app_url.h"

#include <gtest/gtest.h>

namespace {

// Case and surrounding white space are ignored, including the Unicode em space in the last row,
// but "://" is required.
TEST(AppUrl, WhatCountsAsAnAppLink) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"kestara://view/settings", true},
      {"  kestara://view/settings \t", true},
      {"KESTARA://View/Settings", true},
      {"corvane://view/library?x=1", true},
      {"kestara:/view", false},
      {"https://kestara.app", false},
      {"kestara", false},
      {"\xE2\x80\x83"
       "corvane://next",
       true},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(app::is_app_url(text), want) << text;
}

TEST(AppUrl, PendingLinkIsTheFirstTrimmedWithItsCapitals) {
  EXPECT_EQ(
      app::pending_url_args({"kestara-ui", "--x", " KESTARA://view/settings ", "kestara://next"}),
      "KESTARA://view/settings");
  // Element 0 is the program's name, so a link there is skipped.
  EXPECT_EQ(app::pending_url_args({"kestara://argv0-does-not-count"}), std::nullopt);
}

TEST(AppUrl, HostsThatBringTheWindowForward) {
  EXPECT_EQ(app::app_url_host("kestara://View?x"), "view");
  EXPECT_EQ(app::app_url_host("corvane://apply/123"), "apply");
  EXPECT_EQ(app::app_url_host("kestara://"), "");
  EXPECT_TRUE(app::opening_shows_window({"kestara://next", "corvane://view/library?x=1"}));
  EXPECT_TRUE(app::opening_shows_window({"kestara://OPEN#a"}));
  // The whole host must match: "viewer" does not pass as "view".
  EXPECT_FALSE(app::opening_shows_window({"kestara://next", "kestara://viewer"}));
}

}  // namespace
