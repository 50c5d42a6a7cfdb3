#include "engine/panel/thumbnails.h"

#include <gtest/gtest.h>

#include <map>

namespace panel {
namespace {

struct Counting {
  std::map<std::string, std::optional<ModifiedTime>> times;
  std::vector<std::string> loads;
  ThumbnailCache cache{
      [this](const std::string& path, int, int) -> std::optional<Thumbnail> {
        loads.push_back(path);
        if (path.find("broken") != std::string::npos) return std::nullopt;
        return Thumbnail{std::make_shared<RgbaImage>(), 100};
      },
      [this](const std::string& path) { return times.count(path) ? times[path] : std::nullopt; }};
};

TEST(Thumbnails, ScaledSize) {
  EXPECT_EQ(scaled_size(4000, 1000, 680, 320), (PixelSize{1280, 320}));
  EXPECT_EQ(scaled_size(600, 300, 680, 320), std::nullopt);  // never enlarged
  EXPECT_EQ(scaled_size(687, 323, 680, 320), std::nullopt);  // saves less than 1 %
  EXPECT_EQ(scaled_size(0, 300, 680, 320), std::nullopt);
  EXPECT_EQ(scaled_size(10000, 3, 80, 1), (PixelSize{3333, 1}));
  EXPECT_EQ(scaled_size(10000, 10, 80, 0), (PixelSize{80, 1}));  // at least 1
}

TEST(Thumbnails, CachePolicy) {
  Counting c;
  c.times["/p/a.png"] = c.times["/p//a.png/"] = ModifiedTime{1, 5};
  ASSERT_TRUE(c.cache.get("/p/a.png", 680, 320));
  ASSERT_TRUE(c.cache.get("/p//a.png/", 680, 320));  // the same path
  EXPECT_EQ(c.loads.size(), 1u);
  ASSERT_TRUE(c.cache.get("/p/a.png", 80, 64));  // another box, another entry
  EXPECT_EQ(c.loads.size(), 2u);
  c.times["/p/a.png"] = ModifiedTime{1, 6};  // replaced file
  c.cache.get("/p/a.png", 680, 320);
  c.cache.get("/p/a.png", 680, 320);
  EXPECT_EQ(c.loads.size(), 3u);
  // Unreadable times are cached as absent and found while they stay so.
  c.cache.get("/p/untimed.png", 80, 64);
  c.cache.get("/p/untimed.png", 80, 64);
  EXPECT_EQ(c.loads.size(), 4u);
  // Failures store nothing; invalid UTF-8 is not even loaded.
  EXPECT_FALSE(c.cache.get("/p/broken.png", 80, 64));
  EXPECT_FALSE(c.cache.get("/p/broken.png", 80, 64));
  EXPECT_FALSE(c.cache.get("/p/\xff.png", 80, 64));
  EXPECT_EQ(c.loads.size(), 6u);
}

TEST(Thumbnails, EleventhEntryEvictsTheFirstStoredEvenWhenUsedLately) {
  Counting c;
  for (int i = 0; i < 10; ++i) c.cache.get("/p/" + std::to_string(i), 80, 64);
  c.cache.get("/p/0", 80, 64);  // a hit does not reorder
  EXPECT_EQ(c.loads.size(), 10u);
  c.cache.get("/p/10", 80, 64);
  c.cache.get("/p/1", 80, 64);
  EXPECT_EQ(c.loads.size(), 11u);
  c.cache.get("/p/0", 80, 64);
  EXPECT_EQ(c.loads.size(), 12u);
}

}  // namespace
}  // namespace panel
