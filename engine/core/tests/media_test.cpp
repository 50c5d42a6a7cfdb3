/*
 * Checks how a wallpaper's kind is guessed from its path and how items, fit modes and render
 * errors turn into text and back. The JSON cases are tables of input text with the expected value
 * or the exact error message, so a changed wording fails here as well as a changed rule. An item
 * has two written forms that differ in member order, and both refuse a path that is not UTF-8.
 */
#include "engine/core/media.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "common/json/reader.h"
#include "common/json/writer.h"
#include "engine/core/renderer.h"
#include "common/json/tests/json_testing.h"

namespace {

using json::testing::parse;

TEST(InferKind, ExtensionTable) {
  // The extension is taken from the last path component and compared without regard to case, so
  // Clip.MOV is a video. A trailing slash or /. is ignored, but a last component of .. has no
  // extension. A name such as .mp4 is all stem and gives nothing, while ..mp4 has the stem "." and
  // counts as a video. JPEG and m4v are not in the table and stay unknown.
  const std::vector<std::pair<std::string, std::optional<MediaKind>>> cases = {
      {"/Users/a/Movies/Clip.MOV", MediaKind::Video},
      {"/x/a.b.mp4", MediaKind::Video},
      {"x.webm", MediaKind::Video},
      {"/x/y.heic", MediaKind::Image},
      {"/x/y.webp", MediaKind::Image},
      {"/x/y.JpG", MediaKind::Image},
      {"/x/y.png/", MediaKind::Image},
      {"/x/y.png/.", MediaKind::Image},
      {"/x/..mp4", MediaKind::Video},
      {"/x/y.JPEG", std::nullopt},
      {"/x/y.m4v", std::nullopt},
      {"/x/y", std::nullopt},
      {"/x/.mp4", std::nullopt},
      {"/x/y.", std::nullopt},
      {"/x/y.mp4/..", std::nullopt},
      {"/", std::nullopt},
      {".", std::nullopt},
      {"", std::nullopt},
      {"/x/y.\xFFmp4", std::nullopt},
  };
  for (const auto& [path, kind] : cases) EXPECT_EQ(rotation::infer_kind(path), kind) << path;
}

TEST(WallpaperItem, FileAndSocketFormsOrderMembersDifferently) {
  const WallpaperItem item{"/m/a.mp4", MediaKind::Video};
  // Settings files depend on path coming before kind; the other form sorts its members by name,
  // which puts kind first.
  EXPECT_EQ(*json::write_compact(item.to_json()), R"({"path":"/m/a.mp4","kind":"Video"})");
  const auto value = item.to_value();
  ASSERT_TRUE(value);
  EXPECT_EQ(*json::write_compact(*value), R"({"kind":"Video","path":"/m/a.mp4"})");
}

TEST(WallpaperItem, PathThatIsNotUtf8CannotBeWritten) {
  const WallpaperItem item{"/m/\xFF.png", MediaKind::Image};
  EXPECT_FALSE(item.to_value());
  // to_json does not check the path itself, so the failure appears when the writer meets the bad
  // byte, whereas to_value already fails during conversion.
  EXPECT_FALSE(json::write_pretty(item.to_json()));
}

TEST(WallpaperItem, AcceptedForms) {
  // Unknown members are skipped, a kind may be an object holding null, and an array is read as
  // path then kind. With a repeated path the later one is kept, so the fourth text gives /b.mp4.
  const std::vector<std::pair<std::string, WallpaperItem>> cases = {
      {R"({"path": "/a.mp4", "kind": "Video", "extra": [1]})", {"/a.mp4", MediaKind::Video}},
      {R"({"kind": {"Image": null}, "path": "/a.png"})", {"/a.png", MediaKind::Image}},
      {R"(["/a.png", "Image"])", {"/a.png", MediaKind::Image}},
      {R"({"path": "/a.mp4", "kind": "Video", "path": "/b.mp4"})", {"/b.mp4", MediaKind::Video}},
  };
  for (const auto& [text, item] : cases) {
    const auto read = WallpaperItem::from_value(parse(text));
    ASSERT_TRUE(read) << text << ": " << read.error();
    EXPECT_EQ(*read, item) << text;
  }
}

TEST(WallpaperItem, RejectedForms) {
  // Kinds are case sensitive. The two array cases show that a short array and a long one are
  // reported with different messages: length 1 names the struct, length 3 asks for fewer elements.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"path": "/a.mp4", "kind": "video"})",
       "unknown variant `video`, expected one of `Video`, `Image`"},
      {R"({"path": "/a.mp4"})", "missing field `kind`"},
      {R"({"kind": "Video"})", "missing field `path`"},
      {R"({"path": 5, "kind": "Video"})", "invalid type: integer `5`, expected a string"},
      {R"({"path": "/a", "kind": {"Video": 1}})",
       "invalid type: integer `1`, expected unit variant"},
      {R"(["/a.png"])", "invalid length 1, expected struct WallpaperItem with 2 elements"},
      {R"(["/a.png", "Image", 1])", "invalid length 3, expected fewer elements in array"},
      {R"("/a.png")", "invalid type: string \"/a.png\", expected struct WallpaperItem"},
  };
  for (const auto& [text, error] : cases) {
    const auto read = WallpaperItem::from_value(parse(text));
    ASSERT_FALSE(read) << text;
    EXPECT_EQ(read.error(), error) << text;
  }
}

TEST(FitMode, TextsAndReading) {
  const std::vector<std::tuple<FitMode, std::string, std::string>> table = {
      {FitMode::Fill, "fill", "Fill"},
      {FitMode::Fit, "fit", "Fit"},
      {FitMode::Stretch, "stretch", "Stretch"},
      {FitMode::Center, "center", "Center"},
  };
  for (const auto& [fit, text, name] : table) {
    EXPECT_EQ(to_string(fit), text);
    EXPECT_EQ(display_name(fit), name);
    const auto read = fit_mode_from_value(json::Value(text));
    ASSERT_TRUE(read) << text;
    EXPECT_EQ(*read, fit);
  }
  EXPECT_EQ(*fit_mode_from_value(parse(R"({"center": null})")), FitMode::Center);
  // "Fill" is the display name, and only the lower-case text is accepted when reading.
  EXPECT_FALSE(fit_mode_from_value(json::Value("Fill")));
  EXPECT_FALSE(fit_mode_from_value(json::Value(1)));
}

TEST(RenderError, DisplayTexts) {
  EXPECT_EQ(to_string(RenderError::unsupported()), "unsupported wallpaper format");
  EXPECT_EQ(to_string(RenderError::decode("wallpaper file not found: /x.png")),
            "decode error: wallpaper file not found: /x.png");
  // The prefix stays whole, trailing space included, even when there is no detail to follow it.
  EXPECT_EQ(to_string(RenderError::decode("")), "decode error: ");
}

}  // namespace
