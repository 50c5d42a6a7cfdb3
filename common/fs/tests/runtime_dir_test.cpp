/*
 * Exercises the choice of a runtime directory against real files: a usable XDG value wins,
 * otherwise a per-user fallback below a base directory is created or reused, and an unfit fallback
 * gives an error. The fixture makes a new base for each test and resolve() passes it in, so the
 * tests share no state on disk. Errors are compared by their full text, so a change of wording
 * fails here too.
 */
#include "common/runtime_dir.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  // Drops the file type bits and keeps the permissions with setuid, setgid and sticky, so a stray
  // special bit also breaks a comparison with 0700.
  return st.st_mode & 07777;
}

// A fresh temporary directory standing in for /tmp, and the fallback path inside it.
class RuntimeDir : public testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "runtime-dir-test-XXXXXX").string();
    // mkdtemp writes the final name over the X's, so it needs a writable buffer. A fatal failure
    // here keeps the test body from running.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    base_ = tmpl;
    fallback_ = base_ / fmt::format("kestara-{}", ::geteuid());
  }
  void TearDown() override { fs::remove_all(base_); }

  // A directory under the base with the given mode.
  fs::path make_dir(const std::string& name, mode_t mode) {
    const fs::path p = base_ / name;
    EXPECT_EQ(::mkdir(p.c_str(), 0700), 0);
    // mkdir's mode is cut by the umask, chmod's is not: under umask 077 a requested 0755 would
    // otherwise end as 0700, and the tests for open directories would check nothing.
    EXPECT_EQ(::chmod(p.c_str(), mode), 0);
    return p;
  }

  Result<std::string> resolve(const std::string& xdg) {
    return runtime_dir::path_from(xdg, base_.string());
  }

  fs::path base_;
  fs::path fallback_;
};

TEST_F(RuntimeDir, UsesAPrivateXdgRuntimeDir) {
  const fs::path xdg = make_dir("xdg", 0700);
  // Both spellings must give the path without the trailing slash.
  for (const std::string& value : {xdg.string(), xdg.string() + "/"}) {
    const auto r = resolve(value);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, xdg.string());
  }
  EXPECT_FALSE(fs::exists(fallback_));
}

TEST_F(RuntimeDir, CreatesThePrivateFallbackWhenXdgIsUnset) {
  // Under this umask a plain mkdir with 0700 leaves mode 0000. The umask belongs to the whole
  // process, so it is put back before an assertion can leave the test.
  const mode_t old_umask = ::umask(0777);  // the new directory is 0700 whatever the umask
  const auto r = resolve("");
  ::umask(old_umask);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, fallback_.string());
  // symlink_status does not follow links, so a link to a directory would fail here.
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(fallback_)));
  EXPECT_EQ(mode_of(fallback_), 0700u);

  const auto again = resolve("");  // an existing private fallback is fine
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, fallback_.string());
}

TEST_F(RuntimeDir, IgnoresAnUnusableXdgRuntimeDir) {
  const fs::path target = make_dir("target", 0700);
  fs::create_directory_symlink(target, base_ / "link");
  make_dir("open", 0755);
  std::ofstream(base_ / "file").put('x');
  const std::string cases[] = {
      (base_ / "link").string(),     // a link, even to a private directory
      (base_ / "link/").string(),    // a trailing slash must not make lstat follow the link
      (base_ / "open").string(),     // open to others
      (base_ / "file").string(),     // not a directory
      (base_ / "missing").string(),  // does not exist
      "relative/dir",                // relative paths are ignored
  };
  // An unusable value is passed over without an error. The first pass creates the fallback and the
  // later ones reuse it.
  for (const std::string& xdg : cases) {
    SCOPED_TRACE(xdg);
    const auto r = resolve(xdg);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, fallback_.string());
  }
  EXPECT_EQ(mode_of(base_ / "open"), 0755u);  // left as it was
}

TEST_F(RuntimeDir, RefusesAFallbackThatIsALinkOrOpenToOthers) {
  const fs::path target = make_dir("target", 0700);
  // The target is itself a private directory, so the link alone is the reason for the refusal.
  fs::create_directory_symlink(target, fallback_);
  auto r = resolve("");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), fmt::format("runtime directory {} is a symbolic link", fallback_.string()));

  // Removes the link and not its target, freeing the name for the next kind of entry.
  fs::remove(fallback_);
  std::ofstream(fallback_).put('x');
  r = resolve("");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), fmt::format("runtime directory {} is not a directory", fallback_.string()));

  fs::remove(fallback_);
  make_dir(fallback_.filename(), 0755);
  r = resolve("");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), fmt::format("runtime directory {} is accessible by other users (mode 0755)",
                                   fallback_.string()));
  EXPECT_EQ(mode_of(fallback_), 0755u);  // refused, not repaired
}

TEST_F(RuntimeDir, RefusesAFallbackOwnedBySomeoneElse) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a directory away needs root";
  // The mode is right, which leaves the owner as the only thing wrong. The expected text can name
  // uid 0 because other users have skipped by now.
  make_dir(fallback_.filename(), 0700);
  ASSERT_EQ(::chown(fallback_.c_str(), 12345, 12345), 0);
  const auto r = resolve("");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            fmt::format("runtime directory {} is not owned by uid 0", fallback_.string()));
}

TEST_F(RuntimeDir, ReportsAFallbackThatCannotBeCreated) {
  // The base itself does not exist, and the call must fail instead of creating the missing parent.
  const auto r = runtime_dir::path_from("", (base_ / "missing").string());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), fmt::format("cannot create runtime directory {}/kestara-{}: No such file or "
                                   "directory",
                                   (base_ / "missing").string(), ::geteuid()));
}

}  // namespace
