/*
 * Exercises the store layer that writes, reads and quarantines JSON files. A save goes to a ".tmp"
 * file that is renamed over the target, with a delete and a second rename if the first fails. A
 * load gives the record, or the default when the file cannot be read or parsed; a parse failure
 * also moves the file to a stamped backup and reports it. Tests replace the clock, rename and
 * unlink through store::seams() to force a given stamp or failure, and TearDown restores them.
 */
#include "engine/core/store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <vector>

#include "common/json/record.h"
#include "engine/core/tests/temp_dir.h"

namespace {

// Appears unchanged in the expected backup names, such as named.corrupt-1700000000123.json.
constexpr std::int64_t kStoreNowMs = 1700000000123;

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store::seams().now_ms = [] { return kStoreNowMs; };
  }
  void TearDown() override { store::reset_seams(); }

  TempDir dir;
};

// A small record for the load rule: an object with a required string member `name`.
struct Named {
  std::string name;
};
// Throws nothing away silently except unknown members: a missing, repeated or non-string `name` is
// an error, which the load rule turns into a quarantine.
Named read_named(const json::Value& v) {
  json::Fields f(v, "struct Named", {"name"});
  return {f.required("name", json::string)};
}
// The fallback name "default" occurs in no test file, so seeing it proves that the record did not
// come from disk.
store::Loaded<Named> load_named(const std::string& dir) {
  return store::load<Named>(dir, "named.json", Named{"default"}, [](std::string_view text) {
    return store::parse_text(text, read_named);
  });
}

TEST_F(StoreTest, SaveWritesPrettyTextWithoutTempFileOrFinalNewline) {
  // The leftover is longer than the new text, so its tail would show in the result if the
  // temporary file were not truncated.
  write_file(dir / "rotation.json.tmp",
             "left over from an interrupted save, much longer than the new text");
  json::Ordered record = json::Ordered::object();
  // "b" goes in before "a" to show that the text follows insertion order and is not sorted.
  record["b"] = 1;
  record["a"] = json::Ordered::array({"x"});
  ASSERT_TRUE(store::save(dir.path(), "rotation.json", record));
  EXPECT_EQ(read_file(dir / "rotation.json"), "{\n  \"b\": 1,\n  \"a\": [\n    \"x\"\n  ]\n}");
  EXPECT_EQ(dir.names(), std::set<std::string>{"rotation.json"});
}

TEST_F(StoreTest, SaveReplacesTheWholeFile) {
  // The old text is longer than the new, so an overwrite in place would leave a tail behind.
  write_file(dir / "s.json", "[1, 2, 3, 4, 5, 6, 7, 8, 9, 10]");
  ASSERT_TRUE(store::write_store_file(dir.path(), "s.json", "[]"));
  EXPECT_EQ(read_file(dir / "s.json"), "[]");
}

TEST_F(StoreTest, NewFilesGetReadWriteForEveryoneFilteredByUmask) {
  // A mode of 0666 filtered by 027 gives 0640. The old mask is put back before the first
  // assertion, so a failure cannot leave it changed for later tests.
  const mode_t old = ::umask(027);
  const auto saved = store::write_store_file(dir.path(), "s.json", "{}");
  ::umask(old);
  ASSERT_TRUE(saved);
  struct stat st {};
  ASSERT_EQ(::stat((dir / "s.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(StoreTest, SaveIntoMissingDirectoryFailsAndCreatesNothing) {
  // The save does not create its directory; the error from the system comes back to the caller.
  const auto saved = store::write_store_file(dir / "missing", "s.json", "{}");
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), std::errc::no_such_file_or_directory);
  EXPECT_TRUE(dir.names().empty());
}

TEST_F(StoreTest, FailedFirstRenameDeletesTargetAndSavesThroughSecond) {
  write_file(dir / "s.json", "old");
  std::vector<std::string> calls;
  // The call is recorded first, so a size of 1 means the first rename. That one fails with EXDEV
  // and the next does the real work.
  store::seams().rename = [&](const char* from, const char* to) {
    calls.push_back("rename");
    if (calls.size() == 1) {
      errno = EXDEV;
      return -1;
    }
    return ::rename(from, to);
  };
  store::seams().unlink = [&](const char* path) {
    calls.push_back("unlink");
    return ::unlink(path);
  };
  ASSERT_TRUE(store::write_store_file(dir.path(), "s.json", "new"));
  // The order matters: the old store is deleted after a rename has failed, not before the first
  // try.
  EXPECT_EQ(calls, (std::vector<std::string>{"rename", "unlink", "rename"}));
  EXPECT_EQ(read_file(dir / "s.json"), "new");
  EXPECT_EQ(dir.names(), std::set<std::string>{"s.json"});
}

TEST_F(StoreTest, BothRenamesFailingReturnsFirstErrorAndKeepsTempFile) {
  int renames = 0;
  store::seams().rename = [&](const char*, const char*) {
    // The two failures differ so that the test can tell which is returned: EXDEV from the first,
    // not EACCES from the second.
    errno = ++renames == 1 ? EXDEV : EACCES;
    return -1;
  };
  const auto saved = store::write_store_file(dir.path(), "s.json", "new");
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), std::errc::cross_device_link);
  EXPECT_EQ(renames, 2);
  // The new text stays in the temporary file, since the old store may already be deleted by then.
  EXPECT_EQ(read_file(dir / "s.json.tmp"), "new");
}

TEST_F(StoreTest, DirectoryInPlaceOfStoreFailsSaveAndSurvives) {
  // A file cannot be renamed over a directory, and unlink does not remove one, so both renames
  // fail and the contents survive.
  std::filesystem::create_directories(dir / "s.json/inner");
  const auto saved = store::write_store_file(dir.path(), "s.json", "new");
  ASSERT_FALSE(saved);
  EXPECT_TRUE(std::filesystem::is_directory(dir / "s.json/inner"));
  EXPECT_EQ(read_file(dir / "s.json.tmp"), "new");
}

TEST_F(StoreTest, SaveOfTextThatIsNotUtf8IsInvalidDataAndWritesNothing) {
  json::Ordered record = json::Ordered::array({std::string("bad \xFF path")});
  // The record is turned into text before any file is opened, so the failure leaves the directory
  // empty.
  const auto saved = store::save(dir.path(), "s.json", record);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), std::errc::illegal_byte_sequence);
  EXPECT_TRUE(dir.names().empty());
}

TEST_F(StoreTest, BackupStems) {
  // One ".json" ending is removed, in lower case only, so x.json.json gives x.json. A trailing
  // slash is ignored, and a path with no usable or valid UTF-8 name falls back to "corrupt".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/d/scene_config.json", "scene_config"},
      {"/d/data.bin", "data.bin"},
      {"/d/x.json.json", "x.json"},
      {"/d/f.json/", "f"},
      {"f.JSON", "f.JSON"},
      {"/", "corrupt"},
      {"/d/..", "corrupt"},
      {"", "corrupt"},
      {"/d/bad\xFF.json", "corrupt"},
  };
  for (const auto& [path, stem] : cases) EXPECT_EQ(store::backup_stem(path), stem) << path;
}

TEST_F(StoreTest, QuarantineRenamesToStampedBackupReplacingAnOldOne) {
  write_file(dir / "data.bin", "broken");
  // Has the exact name the quarantine will pick, so the rename has to replace it.
  write_file(dir / "data.bin.corrupt-1700000000123.json", "older backup");
  const auto backup = store::quarantine_corrupt_file(dir / "data.bin");
  ASSERT_TRUE(backup);
  EXPECT_EQ(*backup, dir / "data.bin.corrupt-1700000000123.json");
  EXPECT_EQ(read_file(*backup), "broken");
  EXPECT_EQ(dir.names(), std::set<std::string>{"data.bin.corrupt-1700000000123.json"});
}

TEST_F(StoreTest, QuarantineBeforeNineteenSeventyStampsZero) {
  // Overrides the clock from SetUp. A negative time is clamped to 0, which keeps a minus sign out
  // of the name.
  store::seams().now_ms = [] { return std::int64_t{-5}; };
  write_file(dir / "timer.json", "x");
  const auto backup = store::quarantine_corrupt_file(dir / "timer.json");
  ASSERT_TRUE(backup);
  EXPECT_EQ(*backup, dir / "timer.corrupt-0.json");
}

TEST_F(StoreTest, QuarantineOfMissingFileReturnsRenameError) {
  const auto backup = store::quarantine_corrupt_file(dir / "gone.json");
  ASSERT_FALSE(backup);
  EXPECT_EQ(backup.error(), std::errc::no_such_file_or_directory);
}

TEST_F(StoreTest, UnreadableStoresGiveDefaultsSilentlyAndStayUntouched) {
  // Missing: nothing is created.
  auto missing = load_named(dir.path());
  EXPECT_EQ(missing.record.name, "default");
  EXPECT_FALSE(missing.report);
  EXPECT_TRUE(dir.names().empty());

  // Bytes that are not UTF-8 are a read failure, not a parse failure.
  const std::string latin1 = "{\"name\": \"caf\xE9\"}";
  write_file(dir / "named.json", latin1);
  auto not_utf8 = load_named(dir.path());
  EXPECT_EQ(not_utf8.record.name, "default");
  EXPECT_FALSE(not_utf8.report);
  EXPECT_EQ(read_file(dir / "named.json"), latin1);
  EXPECT_EQ(dir.names(), std::set<std::string>{"named.json"});
}

TEST_F(StoreTest, DirectoryOrFifoInPlaceOfStoreGivesDefaults) {
  std::filesystem::create_directory(dir / "named.json");
  auto loaded = load_named(dir.path());
  EXPECT_EQ(loaded.record.name, "default");
  EXPECT_FALSE(loaded.report);
  EXPECT_TRUE(std::filesystem::is_directory(dir / "named.json"));

  TempDir other;
  // Opening a FIFO for reading normally blocks until a writer appears, so a load without a guard
  // would hang here instead of failing.
  ASSERT_EQ(::mkfifo((other / "named.json").c_str(), 0600), 0);
  auto fifo = load_named(other.path());  // must not wait for a writer
  EXPECT_EQ(fifo.record.name, "default");
  EXPECT_FALSE(fifo.report);
}

TEST_F(StoreTest, ValidStoreLoadsWithoutReport) {
  // White space around the value and the unknown member `other` are both accepted.
  write_file(dir / "named.json", " {\"name\": \"x\", \"other\": 1}\n\t ");
  auto loaded = load_named(dir.path());
  EXPECT_EQ(loaded.record.name, "x");
  EXPECT_FALSE(loaded.report);
}

TEST_F(StoreTest, UnparsableStoresAreQuarantinedWithTheReason) {
  struct Case {
    std::string text;
    std::string error_has;  // a part of the report's parse error
  };
  const std::vector<Case> cases = {
      {"", " at line 1 column 0"},
      {" \n ", " at line 2 column 1"},
      {"{\"name\": \"x\"}}a", " at line 1 column "},
      {"{\"name\": \"x\", \"name\": \"y\"}", "duplicate field `name` at line 1 column "},
      {"{\"name\": 5}", "invalid type: integer `5`, expected a string"},
      {"{}", "missing field `name`"},
  };
  for (const auto& c : cases) {
    // A new directory per case, as all backups share one stamped name and would replace each
    // other.
    TempDir d;
    write_file(d / "named.json", c.text);
    auto loaded = load_named(d.path());
    EXPECT_EQ(loaded.record.name, "default") << c.text;
    ASSERT_TRUE(loaded.report) << c.text;
    EXPECT_EQ(loaded.report->backup_path, d / "named.corrupt-1700000000123.json");
    EXPECT_NE(loaded.report->parse_error.find(c.error_has), std::string::npos)
        << c.text << " gave " << loaded.report->parse_error;
    // The backup holds the original bytes, so nothing the user had is lost.
    EXPECT_EQ(read_file(loaded.report->backup_path), c.text);
    EXPECT_EQ(d.names(), std::set<std::string>{"named.corrupt-1700000000123.json"});
  }
}

TEST_F(StoreTest, FailedQuarantineGivesDefaultsWithoutReportAndLeavesFile) {
  // Valid UTF-8 but not JSON, so the load gets as far as the quarantine. With no backup made there
  // is no report, and callers cannot take a missing report as proof that the store was read.
  write_file(dir / "named.json", "not json");
  store::seams().rename = [](const char*, const char*) {
    errno = EROFS;
    return -1;
  };
  auto loaded = load_named(dir.path());
  EXPECT_EQ(loaded.record.name, "default");
  EXPECT_FALSE(loaded.report);
  EXPECT_EQ(read_file(dir / "named.json"), "not json");
}

TEST_F(StoreTest, ReportLine) {
  const store::QuarantineReport report{"/d/favorites.corrupt-7.json", "EOF at line 1 column 0"};
  EXPECT_EQ(
      store::report_line("kestarad: favorites were corrupt, starting clean (backup: ", report),
      "kestarad: favorites were corrupt, starting clean (backup: /d/favorites.corrupt-7.json, "
      "parse error: EOF at line 1 column 0)");
}

}  // namespace
