/*
 * Checks the list of favourite paths: toggling an entry in memory, saving the list as a JSON array
 * and loading it back. Unreadable contents are moved to a time-stamped backup and an empty list is
 * returned. The fixture fixes the store's global clock so that backup names are known, and resets
 * it after each test.
 */
#include "engine/core/favorites.h"

#include <gtest/gtest.h>

#include "engine/core/tests/temp_dir.h"

namespace {

class FavoritesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store::seams().now_ms = [] { return std::int64_t{1712345678901}; };
  }
  void TearDown() override { store::reset_seams(); }

  TempDir data;
};

// The result tells the new state: true when the path was added at the end, false when it was
// removed.
TEST(FavoritesToggle, AppendsOrRemovesEveryCopy) {
  Favorites f{{"a", "b"}};
  EXPECT_TRUE(f.toggle("p"));
  EXPECT_EQ(f.paths, (std::vector<std::string>{"a", "b", "p"}));

  Favorites g{{"a", "b", "a"}};
  EXPECT_FALSE(g.toggle("a"));
  EXPECT_EQ(g.paths, (std::vector<std::string>{"b"}));

  Favorites h{{"/m/a.mp4"}};
  EXPECT_TRUE(h.toggle("/m//a.mp4"));  // compared byte-wise, not as paths
  EXPECT_EQ(h.paths.size(), 2u);
}

TEST_F(FavoritesTest, SavesAsPrettyArrayAndLoadsBack) {
  ASSERT_TRUE(Favorites{}.save(data.path()));
  EXPECT_EQ(read_file(data / "favorites.json"), "[]");

  // The repeated path must survive saving and loading, since neither step removes duplicates.
  const Favorites f{{"/m/a.mp4", "/m/\"b\".png", "/m/a.mp4"}};
  ASSERT_TRUE(f.save(data.path()));
  EXPECT_EQ(read_file(data / "favorites.json"),
            "[\n  \"/m/a.mp4\",\n  \"/m/\\\"b\\\".png\",\n  \"/m/a.mp4\"\n]");
  auto loaded = Favorites::load(data.path());
  EXPECT_EQ(loaded.record, f);
  EXPECT_FALSE(loaded.report);
}

TEST_F(FavoritesTest, EmptyFileIsQuarantinedWithItsPosition) {
  write_file(data / "favorites.json", "");
  auto loaded = Favorites::load(data.path());
  EXPECT_TRUE(loaded.record.paths.empty());
  ASSERT_TRUE(loaded.report);
  EXPECT_EQ(loaded.report->backup_path, data / "favorites.corrupt-1712345678901.json");
  EXPECT_TRUE(loaded.report->parse_error.ends_with(" at line 1 column 0"))
      << loaded.report->parse_error;
  // Only the backup is left: unlike the daemon settings, the empty list is not written back.
  EXPECT_EQ(data.names(), std::set<std::string>{"favorites.corrupt-1712345678901.json"});
}

TEST_F(FavoritesTest, AnythingButAnArrayOfStringsIsQuarantined) {
  for (const std::string text : {"{}", "null", "[\"a\", null]", "[\"a\", 1]", "\"a\""}) {
    // A fresh directory per text keeps backups with the same stamp apart.
    TempDir d;
    write_file(d / "favorites.json", text);
    auto loaded = Favorites::load(d.path());
    // One bad element discards the whole list; the valid "a" before it is not kept.
    EXPECT_TRUE(loaded.record.paths.empty()) << text;
    EXPECT_TRUE(loaded.report) << text;
  }
}

}  // namespace
