#include "app/core/staging.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

namespace duskline = app::duskline;

namespace {

TEST(Staging, RelativePaths) {
  for (const char* ok : {"duskline/a.mp4", "duskline/a..b", "duskline/A-b_c.9"})
    EXPECT_TRUE(duskline::validate_rel_path(ok)) << ok;
  for (const char* bad : {"duskline/.hidden", "duskline/", "duskline/a/b", "duskline/\xC3\xBC.mp4",
                          "Duskline/a.mp4", "other/a.mp4", "duskline/a b"}) {
    auto r = duskline::validate_rel_path(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), std::string("invalid duskline resource path: ") + bad);
  }
}

TEST(Staging, DownloadBase) {
  EXPECT_EQ(duskline::download_url(duskline::base_url_from(" http://127.0.0.1:9/files/// "),
                                   "duskline/a.mp4"),
            "http://127.0.0.1:9/files/duskline/a.mp4");
  EXPECT_EQ(duskline::base_url_from("   "), duskline::base_url_from(nullptr));
  EXPECT_TRUE(duskline::base_url_from(nullptr).ends_with("/dl"));
}

TEST(Staging, TotalIsTheLastNonZeroContentLength) {
  EXPECT_EQ(duskline::content_length_from_headers(
                "HTTP/1.1 302 Found\r\nContent-Length: 0\r\nLocation: /b\r\n\r\n"
                "HTTP/1.1 200 OK\r\ncontent-LENGTH:  +1234 \r\n\r\n"),
            1234u);
  EXPECT_EQ(duskline::content_length_from_headers("Content-Length: 12x\r\n"), std::nullopt);
  EXPECT_EQ(duskline::content_length_from_headers("Content-Length: 5\nContent-Length: 0\n"), 5u);
  EXPECT_EQ(duskline::content_length_from_headers(""), std::nullopt);
}

class StagingFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/staging-test-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
  }
  void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }
  std::string dir_;
};

TEST_F(StagingFiles, ABundledCopyIsStagedWithoutNetworkOrProgress) {
  const std::string res = dir_ + "/a.mp4";
  std::ofstream(res) << "bundled";
  int reports = 0;
  auto r = duskline::stage_into_cache_with_progress(dir_ + "/cache", "duskline/a.mp4",
                                                    {dir_ + "/missing", res}, "http://127.0.0.1:1",
                                                    [&](auto, auto) { ++reports; });
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, dir_ + "/cache/duskline-a.mp4");
  EXPECT_EQ(reports, 0);
}

TEST_F(StagingFiles, AnEmptyTargetIsStagedAgain) {
  std::system(("mkdir -p " + dir_ + "/cache && : > " + dir_ + "/cache/duskline-a.mp4").c_str());
  const std::string res = dir_ + "/a.mp4";
  std::ofstream(res) << "bundled";
  auto r = duskline::stage_into_cache_with_progress(dir_ + "/cache", "duskline/a.mp4", {res},
                                                    "http://127.0.0.1:1", nullptr);
  ASSERT_TRUE(r);
  struct stat st;
  ASSERT_EQ(::stat(r->c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 7);
}

}  // namespace
