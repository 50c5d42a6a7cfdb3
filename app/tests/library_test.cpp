/*
 * Checks how files are named and copied into the library, and which external links may be opened.
 * Names are cleaned and prefixed with a time stamp, then numbered when the target is taken. The
 * import tests fix the stamp at 7 to force such clashes, first in sequence and then from several
 * threads. The link test compares error texts, an empty text meaning accepted.
 */
#include "app/core/library.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <thread>

namespace {

TEST(Import, NamesAreCleanedAndStamped) {
  // Colons, backslashes and control characters become underscores, outer spaces are trimmed, and
  // an invalid UTF-8 byte turns into the replacement character EF BF BD.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"clip.mp4", "42-clip.mp4"},
      {"a:b\\c\x01.mov", "42-a_b_c_.mov"},
      {"  spaced name.png  ", "42-spaced name.png"},
      {"\xFF.jpg", "42-\xEF\xBF\xBD.jpg"},
  };
  for (const auto& [base, want] : cases) {
    auto got = app::import_file_name(base, 42);
    ASSERT_TRUE(got) << base;
    EXPECT_EQ(*got, want);
  }
  for (const char* bad : {"   ", ".", ".."}) {
    auto got = app::import_file_name(bad, 42);
    ASSERT_FALSE(got) << bad;
    EXPECT_EQ(got.error(), "copy failed: unnamed file");
  }
  // The number goes before the extension. Without one, or with nothing after the last dot, it goes
  // at the end.
  EXPECT_EQ(app::numbered_name("1-clip.mp4", 2), "1-clip-2.mp4");
  EXPECT_EQ(app::numbered_name("1-README", 1), "1-README-1");
  EXPECT_EQ(app::numbered_name("1-trailing.", 1), "1-trailing.-1");
}

class ImportFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/import-test-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    src_ = dir_ + "/clip.mp4";
    std::ofstream(src_) << "video";
  }
  void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }
  std::string dir_, src_;
};

TEST_F(ImportFiles, TheSameFileThriceInOneMillisecondGetsThreeNames) {
  // Neither folder exists yet, so the import has to create both.
  const std::string into = dir_ + "/new/imports";
  std::vector<std::string> got;
  for (int i = 0; i < 3; ++i) {
    auto r = app::import_to_library(src_, into, 7);
    ASSERT_TRUE(r) << r.error();
    got.push_back(*r);
  }
  EXPECT_EQ(got, (std::vector<std::string>{into + "/7-clip.mp4", into + "/7-clip-1.mp4",
                                           into + "/7-clip-2.mp4"}));
}

TEST_F(ImportFiles, ConcurrentImportsNeverShareATarget) {
  // Sized in advance, so each thread writes its own element and the vector never moves under them.
  std::vector<std::string> got(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] { got[i] = *app::import_to_library(src_, dir_ + "/in", 7); });
  for (auto& t : threads) t.join();
  // unique only drops neighbours, so equal names must be sorted together first.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(std::unique(got.begin(), got.end()), got.end());
}

TEST_F(ImportFiles, AFolderOrMissingFileIsNotAFile) {
  for (const std::string& src : {dir_, dir_ + "/missing"}) {
    auto r = app::import_to_library(src, dir_ + "/in", 7);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "not a file: " + src);
  }
}

TEST(ExternalUrl, Checks) {
  // 8 + 2041 makes 2049 characters, one over the limit. The last case drops the "h": 2048
  // characters pass the length check and fail on the scheme, which shows that length is checked
  // first.
  const std::string long_url = "https://" + std::string(2041, 'a');
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  https://example.org/a  ", ""},
      {"HTTPS://EXAMPLE.ORG", ""},
      {"https://example.org/a b", "invalid url characters"},
      {"https://example.org/\ta", "invalid url characters"},
      {"https://example.org/\na", "invalid url characters"},
      {"https://", "only https:// urls are allowed"},
      {"http://example.org", "only https:// urls are allowed"},
      {"", "invalid url length"},
      {long_url, "invalid url length"},
      {long_url.substr(1), "only https:// urls are allowed"},
  };
  for (const auto& [url, error] : cases) {
    auto r = app::check_external_url(url);
    EXPECT_EQ(r ? "" : r.error(), error) << url;
  }
}

}  // namespace
