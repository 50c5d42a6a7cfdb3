/*
 * Checks folder listing, file facts, resource lookup, the media cache and URI list decoding
 * against real files. A fixture makes a fresh temporary folder for each test and removes it
 * afterwards; the tests fill it with files, subfolders and symbolic links, then compare what the
 * functions report. The URI list test needs no files, since it works on text alone.
 */
#include "app/core/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "app/core/media_cache.h"

namespace {

class Folder : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so the template must be a writable array and
    // not a string literal.
    char tmpl[] = "/tmp/kestara-files-XXXXXX";
    root_ = ::mkdtemp(tmpl);
  }
  void TearDown() override { std::system(("rm -rf " + root_).c_str()); }
  std::string at(const std::string& rel) const { return root_ + "/" + rel; }
  void write(const std::string& rel, std::size_t bytes) const {
    std::ofstream(at(rel)) << std::string(bytes, 'x');
  }
  std::string root_;
};

// The file and directory flags describe what a link points to, while the symlink flag describes
// the entry itself. A dangling link therefore has only the last flag, and "loop", which points
// back to its own folder, is listed as a directory without being descended into. The name with the
// byte 0xFF is left out, and the listing still succeeds.
TEST_F(Folder, EntriesFollowLinksForTheirKindAndSkipNonUtf8Names) {
  write("a.mp4", 3);
  ::mkdir(at("sub").c_str(), 0700);
  ASSERT_EQ(::symlink(at("a.mp4").c_str(), at("to-file").c_str()), 0);
  ASSERT_EQ(::symlink(root_.c_str(), at("loop").c_str()), 0);
  ASSERT_EQ(::symlink(at("gone").c_str(), at("dangling").c_str()), 0);
  write("bad\xff", 1);
  auto entries = app::files::read_dir(root_);
  ASSERT_TRUE(entries);
  std::map<std::string, std::string> kinds;
  for (const auto& e : *entries)
    kinds[e.name] = std::string(e.is_file ? "f" : "-") + (e.is_directory ? "d" : "-") +
                    (e.is_symlink ? "l" : "-");
  EXPECT_EQ(kinds, (std::map<std::string, std::string>{{"a.mp4", "f--"},
                                                       {"sub", "-d-"},
                                                       {"to-file", "f-l"},
                                                       {"loop", "-dl"},
                                                       {"dangling", "--l"}}));
  auto missing = app::files::read_dir(at("nope"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "read_dir failed: No such file or directory");

  auto facts = app::files::stat_path(at("to-file"));
  ASSERT_TRUE(facts);
  // Size 3 is that of a.mp4, reached through the link.
  EXPECT_EQ(facts->size, 3u);
  EXPECT_TRUE(facts->is_file && facts->is_symlink && !facts->is_directory);
  // Tells milliseconds from seconds: a present-day time is above 1e12 in milliseconds but only
  // some 1.7e9 in seconds.
  EXPECT_GT(facts->mtime_ms, 1e12);
  EXPECT_EQ(app::files::stat_path(at("nope")).error(), "stat failed: No such file or directory");
}

TEST_F(Folder, ResourcesResolveOnlyToRegularFilesInside) {
  ::mkdir(at("res").c_str(), 0700);
  ::mkdir(at("res/examples").c_str(), 0700);
  write("res/examples/calm.png", 4);
  write("secret.txt", 1);
  ASSERT_EQ(::symlink(at("secret.txt").c_str(), at("res/examples/out.png").c_str()), 0);
  const std::string dir = at("res");
  auto found = app::files::resolve_resource(dir, "examples/calm.png");
  ASSERT_TRUE(found);
  // Only the end is compared, so the lookup may return the temporary folder under its resolved
  // name.
  EXPECT_TRUE(found->ends_with("/res/examples/calm.png"));
  // Several of these lead to files that do exist. The second reaches secret.txt outside the
  // resource folder and out.png links to it, while "./examples/calm.png" and "examples//calm.png"
  // name the good file in a spelling that is refused. A folder is no resource either, and every
  // refusal gives the same error with the path as asked for.
  for (const char* bad :
       {"/etc/passwd", "examples/../../secret.txt", "./examples/calm.png", "examples//calm.png",
        "examples", "examples/out.png", "missing.png", ""}) {
    auto r = app::files::resolve_resource(dir, bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), std::string("resource not found: ") + bad);
  }
}

TEST_F(Folder, TheCacheCountsAndClearsOnlyItsOwnUnkeptFiles) {
  write("a.mp4", 10);
  write("b.mp4", 20);
  write("c.png", 5);
  write(".part-d", 100);
  ::mkdir(at("sub").c_str(), 0700);
  write("sub/e.mp4", 7);
  ASSERT_EQ(::symlink(at("a.mp4").c_str(), at("link.mp4").c_str()), 0);
  auto before = app::media_cache::stats(root_);
  // 10 + 20 + 5 bytes in three files. The .part- file, the file in the subfolder and the link are
  // not counted.
  EXPECT_EQ(before.bytes, 35u);
  EXPECT_EQ(before.files, 3u);
  // A kept path may name the file through a link.
  auto after = app::media_cache::clear(root_, {at("link.mp4"), at("c.png")});
  // The result is what remains, not what was freed: a.mp4 with 10 bytes and c.png with 5. Only
  // b.mp4 was deleted.
  EXPECT_EQ(after.bytes, 15u);
  EXPECT_EQ(after.files, 2u);
  EXPECT_EQ(::access(at("a.mp4").c_str(), F_OK), 0);
  EXPECT_EQ(::access(at("b.mp4").c_str(), F_OK), -1);
  EXPECT_EQ(::access(at(".part-d").c_str(), F_OK), 0);
  EXPECT_EQ(::access(at("sub/e.mp4").c_str(), F_OK), 0);
  // access follows the link, so this holds only while both the link and a.mp4 exist.
  EXPECT_EQ(::access(at("link.mp4").c_str(), F_OK), 0);
  auto none = app::media_cache::stats(at("missing"));
  EXPECT_EQ(none.bytes + none.files, 0u);
}

}  // namespace

namespace {

TEST(UriList, OnlyLocalFilesDecoded) {
  // A bad entry drops out alone and the rest are kept. Refused here are other schemes and hosts, a
  // cut-off escape, an encoded null and bytes that are not UTF-8; an empty host and localhost both
  // count as local. The last line needs no line ending.
  EXPECT_EQ(app::files::paths_from_uri_list("# a comment\r\n"
                                            "file:///home/u/My%20Clip.mp4\r\n"
                                            "file://localhost/tmp/a%2Bb.png\r\n"
                                            "https://example.test/x.mp4\r\n"
                                            "file://otherhost/x.png\r\n"
                                            "file:///bad%2.png\r\n"
                                            "file:///nul%00.png\r\n"
                                            "file:///latin%FF.png\r\n"
                                            "file:///last.webm"),
            (std::vector<std::string>{"/home/u/My Clip.mp4", "/tmp/a+b.png", "/last.webm"}));
}

}  // namespace
