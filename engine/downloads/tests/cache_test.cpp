/*
 * Checks the media cache from its settings down to the files on disk. The settings and the
 * eviction plan are tested as tables of input and result, and the directory rule by setting
 * environment variables. The adopt and evict tests work on real files in a temporary directory.
 * There the control flow has two steps: adopt touches the new file, lists the directory and
 * returns names, and evict later deletes those names after checking the shown files again.
 * Failures arrive as log lines through a callback, so the tests collect them in a vector.
 */
#include "engine/downloads/cache.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/core/tests/temp_dir.h"

namespace {

using download::CacheEntry;
using download::MediaCache;

constexpr std::uint64_t kMiB = 1'048'576;

// The link itself gets the times, not its target, so link.mp4 can be made the oldest entry without
// changing a.mp4. A failed ASSERT leaves only this helper; the calling test goes on.
void set_times(const std::string& path, std::int64_t atime_s, std::int64_t mtime_s,
               long mtime_ns = 0) {
  // utimensat takes the access time first and the modification time second.
  const timespec times[2] = {{atime_s, 0}, {mtime_s, mtime_ns}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Reads the entry itself without following a link. On failure the test is marked failed and a
// zeroed struct comes back.
struct stat stat_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st;
}

TEST(CacheSettings, LimitAttemptsAndConcurrencyTables) {
  // Settings count MiB, results count bytes. 0 and unparsable text fall back to 2048 MiB, while
  // blanks around the number and a plus sign are accepted. 17592186044416 is 2^44, and times 2^20
  // that is 2^64, one more than 64 bits hold.
  const std::pair<std::optional<std::string_view>, std::uint64_t> limits[] = {
      {std::nullopt, 2048 * kMiB},
      {" 512 ", 512 * kMiB},
      {"+512", 512 * kMiB},
      {"\t512\n", 512 * kMiB},
      {"0", 2048 * kMiB},
      {"-5", 2048 * kMiB},
      {"1.5", 2048 * kMiB},
      {"abc", 2048 * kMiB},
      {"", 2048 * kMiB},
      {"\xff", 2048 * kMiB},
      {"1", kMiB},
      // Bytes beyond 64 bits saturate; a number beyond 64 bits does not parse.
      {"17592186044416", UINT64_MAX},
      {"99999999999999999999999", 2048 * kMiB},
  };
  for (const auto& [value, bytes] : limits)
    EXPECT_EQ(download::cache_limit_from(value), bytes) << value.value_or("(unset)");

  // Unlike the limit, a margin of 0 stands.
  const std::pair<std::optional<std::string_view>, std::uint64_t> margins[] = {
      {std::nullopt, 1024 * kMiB}, {" 64 ", 64 * kMiB},  {"0", 0},
      {"-1", 1024 * kMiB},         {"abc", 1024 * kMiB}, {"17592186044416", UINT64_MAX}};
  for (const auto& [value, bytes] : margins)
    EXPECT_EQ(download::free_margin_from(value), bytes) << value.value_or("(unset)");

  // The value must fit 32 bits: 4294967295 is the largest accepted, and 4294967296 gives the
  // default 5 instead of wrapping to 0.
  const std::pair<std::optional<std::string_view>, std::uint32_t> attempts[] = {
      {std::nullopt, 5},          {"0", 5}, {"12", 12}, {" +2 ", 2}, {"x", 5}, {"4294967296", 5},
      {"4294967295", 4294967295u}};
  for (const auto& [value, n] : attempts)
    EXPECT_EQ(download::max_attempts_from(value), n) << value.value_or("(unset)");

  // Numbers are clamped to 1 through 4, so 0 becomes 1 and 9 becomes 4. Text that does not parse,
  // "-1" included, gives the default 2.
  const std::pair<std::optional<std::string_view>, unsigned> workers[] = {
      {std::nullopt, 2}, {"0", 1}, {"1", 1}, {"3", 3}, {"4", 4}, {"9", 4}, {"ab", 2}, {"-1", 2}};
  for (const auto& [value, n] : workers)
    EXPECT_EQ(download::download_concurrency_from(value), n) << value.value_or("(unset)");
}

// The environment belongs to the whole process, so each test here starts with the listed variables
// unset and puts the former values back at its end.
class CacheDirEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    // The value is copied into a string before the unsetenv loop, because the pointer from getenv
    // need not survive a change of the environment.
    for (const char* name : kNames)
      if (const char* v = std::getenv(name)) saved_.emplace_back(name, v);
    for (const char* name : kNames) ::unsetenv(name);
  }
  void TearDown() override {
    // Clearing first matters for a variable that was unset before the test: it has no saved entry
    // and would otherwise keep the test's value.
    for (const char* name : kNames) ::unsetenv(name);
    for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
  }
  // A variable that a test sets must be listed here, or its value leaks into later tests.
  static constexpr const char* kNames[] = {"KESTARA_MEDIA_CACHE_DIR", "XDG_CACHE_HOME", "HOME",
                                           "KESTARA_MEDIA_CACHE_MB",
                                           "KESTARA_MEDIA_CACHE_FREE_MARGIN_MB"};
  std::vector<std::pair<std::string, std::string>> saved_;
};

// Each step adds a variable of higher rank while the lower ones stay set, so the result shows
// which one wins.
TEST_F(CacheDirEnv, DirectoryRuleInOrder) {
  ::setenv("HOME", "/home/u", 1);
  EXPECT_EQ(download::default_media_cache().dir, "/home/u/.cache/kestara/media");
  ::setenv("XDG_CACHE_HOME", "relative/cache", 1);
  // A relative XDG_CACHE_HOME is ignored and the HOME rule still applies.
  EXPECT_EQ(download::default_media_cache().dir, "/home/u/.cache/kestara/media");
  ::setenv("XDG_CACHE_HOME", "/xdg", 1);
  EXPECT_EQ(download::default_media_cache().dir, "/xdg/kestara/media");
  ::setenv("KESTARA_MEDIA_CACHE_DIR", "rel/dir", 1);
  ::setenv("KESTARA_MEDIA_CACHE_MB", "3", 1);
  EXPECT_EQ(download::default_media_cache().free_margin_bytes, 1024 * kMiB);
  ::setenv("KESTARA_MEDIA_CACHE_FREE_MARGIN_MB", "5", 1);
  const MediaCache cache = download::default_media_cache();
  // The cache's own variable is taken as it stands: relative paths are allowed and no
  // kestara/media is appended.
  EXPECT_EQ(cache.dir, "rel/dir");
  EXPECT_EQ(cache.limit_bytes, 3 * kMiB);
  EXPECT_EQ(cache.free_margin_bytes, 5 * kMiB);
  ::unsetenv("KESTARA_MEDIA_CACHE_DIR");
  ::unsetenv("XDG_CACHE_HOME");
  ::unsetenv("HOME");
  EXPECT_EQ(download::default_media_cache().dir,
            (std::filesystem::temp_directory_path() / "kestara/media").string());
}

TEST(PlanEviction, OldestFirstUntilTheIncomingFileFits) {
  // Fields are name, seconds, nanoseconds and size. The entries are deliberately out of time
  // order, so the plan has to sort them.
  const std::vector<CacheEntry> abc = {{"c", 30, 0, 40}, {"a", 10, 0, 40}, {"b", 20, 0, 40}};
  // 120 held plus 30 incoming is 150; without a it is 110, without b 70, which fits 100.
  EXPECT_EQ(download::plan_eviction(abc, 30, 100), (std::vector<std::string>{"a", "b"}));
  // A total equal to the limit fits, so nothing goes.
  EXPECT_EQ(download::plan_eviction(abc, 0, 120), std::vector<std::string>{});
  // A limit of 0 plans no eviction at all, rather than emptying the cache.
  EXPECT_EQ(download::plan_eviction(abc, 30, 0), std::vector<std::string>{});
  // Larger than the limit on its own: everything else goes, the incoming file stays.
  EXPECT_EQ(download::plan_eviction(abc, 500, 100), (std::vector<std::string>{"a", "b", "c"}));
  // Equal times keep the listing order; nanoseconds count.
  const std::vector<CacheEntry> ties = {{"y", 5, 0, 10}, {"x", 5, 0, 10}, {"w", 4, 999, 10}};
  // w is oldest at 4 s and 999 ns. Dropping it leaves 20 of 30, still above 15, so y goes too,
  // being listed before x.
  EXPECT_EQ(download::plan_eviction(ties, 0, 15), (std::vector<std::string>{"w", "y"}));
  // Held and incoming sizes add up to more than 64 bits can hold; the one entry is still planned.
  EXPECT_EQ(download::plan_eviction({{"big", 1, 0, UINT64_MAX}}, UINT64_MAX, 10),
            std::vector<std::string>{"big"});
}

TEST(MediaCache, HoldsOnlyNonEmptyRegularFiles) {
  TempDir dir;
  write_file(dir / "full.mp4", "x");
  write_file(dir / "empty.mp4", "");
  std::filesystem::create_directory(dir / "sub");
  std::filesystem::create_symlink(dir / "full.mp4", dir / "link.mp4");
  EXPECT_TRUE(MediaCache::holds(dir / "full.mp4"));
  // A link is followed here, so one to a non-empty file counts as held.
  EXPECT_TRUE(MediaCache::holds(dir / "link.mp4"));
  EXPECT_FALSE(MediaCache::holds(dir / "empty.mp4"));
  EXPECT_FALSE(MediaCache::holds(dir / "sub"));
  EXPECT_FALSE(MediaCache::holds(dir / "missing.mp4"));
}

TEST(MediaCache, AdoptEvictsOldestRegularFilesAndSparesTheRest) {
  TempDir dir;
  const std::string blob(40, 'x');
  for (const char* name : {"a.mp4", "b.mp4", "c.mp4", "shown.mp4", "duskline-x.mp4"})
    write_file(dir / name, blob);
  // At 500 bytes this file alone would exceed the limit of 130, so the plan below holds only if
  // partial files are not counted.
  write_file(dir / ".part-0123", std::string(500, 'p'));
  // This name is not valid UTF-8. Were its 40 bytes counted, c.mp4 would have to go as well.
  write_file(dir / "bad-\xff.mp4", blob);
  std::filesystem::create_directory(dir / "sub");
  write_file(dir / "sub/inner.mp4", blob);
  std::filesystem::create_symlink(dir / "a.mp4", dir / "link.mp4");
  // Access times are all equal, so only modification times can order the files. The shown file is
  // the oldest candidate, and nothing but its place in the shown list keeps it.
  set_times(dir / "shown.mp4", 7, 1);
  set_times(dir / "duskline-x.mp4", 7, 2);
  set_times(dir / "a.mp4", 7, 3);
  set_times(dir / "b.mp4", 7, 4);
  set_times(dir / "c.mp4", 7, 5);
  // The link is older than all the others and would be first to go if links were candidates.
  set_times(dir / "link.mp4", 7, 0);
  write_file(dir / "new.mp4", std::string(30, 'n'));
  set_times(dir / "new.mp4", 1234, 6);

  std::vector<std::string> log;
  const MediaCache cache{dir.path(), 130};
  // shown (40) stays and counts: 40 + 30 incoming leaves room for 60, so the oldest three of
  // duskline, a, b, c (160) go.
  const auto plan = cache.adopt(dir / "new.mp4", {dir.path() + "//shown.mp4"},
                                [&](std::string_view line) { log.emplace_back(line); });
  // 160 + 70 is 230 bytes; two evictions leave 150, the third 110, within 130. The doubled slash
  // in the shown path does not stop it from matching.
  EXPECT_EQ(plan, (std::vector<std::string>{"duskline-x.mp4", "a.mp4", "b.mp4"}));
  EXPECT_TRUE(log.empty());
  const struct stat adopted = stat_of(dir / "new.mp4");
  // Adopting sets the modification time to now, which makes the file the newest, but keeps the
  // access time of 1234.
  EXPECT_EQ(adopted.st_atim.tv_sec, 1234);
  EXPECT_GT(adopted.st_mtim.tv_sec, 1'600'000'000);

  // Between planning and deleting, b became a shown file: it is checked once more.
  cache.evict(plan, {dir / "b.mp4"}, [&](std::string_view line) { log.emplace_back(line); });
  // b.mp4 was planned and is still present, so adopt itself deletes nothing and evict honours the
  // newer shown list.
  EXPECT_EQ(dir.names(), (std::set<std::string>{"b.mp4", "c.mp4", "shown.mp4", ".part-0123",
                                                "bad-\xff.mp4", "sub", "link.mp4", "new.mp4"}));
  EXPECT_TRUE(log.empty());

  cache.evict({"gone.mp4"}, {}, [&](std::string_view line) { log.emplace_back(line); });
  ASSERT_EQ(log.size(), 1u);
  // A planned file that has already gone costs one log line; the end of the line is the system's
  // text for the error.
  EXPECT_EQ(log[0], "kestarad: media cache evict " + (dir / "gone.mp4") +
                        " failed: No such file or directory");
}

TEST(MediaCache, AdoptLogsTouchAndListFailures) {
  TempDir dir;
  std::vector<std::string> log;
  const MediaCache cache{dir / "missing", 10};
  EXPECT_TRUE(
      cache.adopt(dir / "missing/x.mp4", {}, [&](std::string_view l) { log.emplace_back(l); })
          .empty());
  // The failed touch does not stop adopt: it still tries to list the directory, logs that failure
  // second and returns an empty plan.
  EXPECT_EQ(log,
            (std::vector<std::string>{"kestarad: media cache touch " + (dir / "missing/x.mp4") +
                                          " failed: No such file or directory",
                                      "kestarad: media cache list " + (dir / "missing") +
                                          " failed: No such file or directory"}));
}

}  // namespace
