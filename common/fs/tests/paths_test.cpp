/*
 * Pins down the path helpers on literal strings. Splitting drops repeated slashes, trailing
 * slashes and "." components, but keeps a leading "/" as a component of its own and leaves ".."
 * unresolved. The later tests expect the same reading when paths are compared, named and rebuilt.
 */
#include "common/fs/paths.h"

#include <gtest/gtest.h>

namespace {

using paths::components;

TEST(Paths, Components) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(components("a//b/./c/"), (V{"a", "b", "c"}));
  EXPECT_EQ(components("/x/../y"), (V{"/", "x", "..", "y"}));
  EXPECT_EQ(components("//"), (V{"/"}));
  EXPECT_EQ(components("./a"), (V{"a"}));
  EXPECT_EQ(components(""), V{});
  EXPECT_EQ(components("."), V{});
}

TEST(Paths, SamePath) {
  EXPECT_TRUE(paths::same_path("/m//a.png", "/m/a.png/"));
  EXPECT_TRUE(paths::same_path("/m/./a.png", "/m/a.png"));
  EXPECT_FALSE(paths::same_path("/m/a.png", "m/a.png"));
  // ".." is not folded into its parent: "/", "m", "..", "a.png" is compared with "/", "a.png".
  EXPECT_FALSE(paths::same_path("/m/../a.png", "/a.png"));
  EXPECT_FALSE(paths::same_path("/m/A.png", "/m/a.png"));
}

TEST(Paths, FileName) {
  const std::vector<std::pair<std::string_view, std::optional<std::string_view>>> cases = {
      {"/x/y.png", "y.png"},   {"/x/y.png/", "y.png"},
      {"/x/y.png/.", "y.png"}, {"y", "y"},
      {"", std::nullopt},      {"/", std::nullopt},
      {".", std::nullopt},     {"/x/..", std::nullopt},
      {"..", std::nullopt},
  };
  for (const auto& [p, name] : cases) EXPECT_EQ(paths::file_name(p), name) << p;
}

TEST(Paths, Extension) {
  // The last dot decides, and it needs text on both sides: "..mp4" has "." before it, ".profile"
  // has nothing before it and "y." nothing after it.
  const std::vector<std::pair<std::string_view, std::optional<std::string_view>>> cases = {
      {"a.b.mp4", "mp4"},         {"..mp4", "mp4"},     {"y", std::nullopt},
      {".profile", std::nullopt}, {"y.", std::nullopt},
  };
  for (const auto& [name, ext] : cases) EXPECT_EQ(paths::extension(name), ext) << name;
}

TEST(Paths, Join) {
  EXPECT_EQ(paths::join("/d", "f.json"), "/d/f.json");
  EXPECT_EQ(paths::join("/d/", "f.json"), "/d/f.json");
  EXPECT_EQ(paths::join("/", "f.json"), "/f.json");
  EXPECT_EQ(paths::join("", "f.json"), "f.json");
  // A leading slash in the second argument does not replace the base, unlike operator/ of
  // std::filesystem.
  EXPECT_EQ(paths::join("/d", "/f.json"), "/d/f.json");
}

TEST(Paths, WithFileName) {
  EXPECT_EQ(paths::with_file_name("/d/f.json", "g"), "/d/g");
  EXPECT_EQ(paths::with_file_name("/d/f.json/", "g"), "/d/g");
  EXPECT_EQ(paths::with_file_name("/d//f.json/.", "g"), "/d/g");
  EXPECT_EQ(paths::with_file_name("f.json", "g"), "g");
  EXPECT_EQ(paths::with_file_name("/f.json", "g"), "/g");
  // With no file name to replace, the new name is appended, here and for "..".
  EXPECT_EQ(paths::with_file_name("/", "g"), "/g");
  EXPECT_EQ(paths::with_file_name("..", "g"), "../g");
}

}  // namespace
