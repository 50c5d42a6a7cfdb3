/*
 * Checks the text, the location and the file handling of the login entry against real files. Text
 * cases render a program path and compare it with a golden file or read it back, so writer and
 * reader are held to the same escaping. Location cases set HOME and XDG_CONFIG_HOME for one block
 * at a time. File cases work in a temporary folder and look at what is left there after success
 * and after failure.
 */
#include "common/autostart/autostart.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "common/fs/tests/env_var.h"
#include "engine/core/tests/temp_dir.h"

namespace {

// Found through the source tree, so the working directory of the run does not matter. The
// comparison covers the whole text, so a change to the rendered entry needs the same change in
// this file.
const std::string kGolden =
    std::string(KESTARA_SOURCE_DIR) + "/common/autostart/tests/plain.desktop";

TEST(Autostart, PlainPathMatchesGoldenFile) {
  auto text = autostart::render_entry("/usr/lib/kestara/Corvane.app/Contents/MacOS/kestarad");
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, read_file(kGolden));
}

TEST(Autostart, ExecEscapesBothLayers) {
  // The dollar sign shows both layers: quoting turns $ into \$, then the string escape doubles
  // that backslash, giving \\$ in the file. The percent sign is doubled once and gets no
  // backslash.
  auto text = autostart::render_entry("/opt/a b/100%/k$");
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("\nExec=\"/opt/a b/100%%/k\\\\$\"\n"), std::string::npos) << *text;
}

TEST(Autostart, PathsReadBackEqual) {
  const std::string paths[] = {"/opt/a b/k",
                               "/opt/100%/k",
                               "/opt/$HOME/k",
                               "/opt/say \"hi\"/k",
                               "/opt/back\\slash/k",
                               "/opt/`tick`/k",
                               "/opt/\xc3\xa9t\xc3\xa9/\xe6\x97\xa5/k",
                               "/opt/%%$$\\\\\"\"``/k"};
  for (const auto& p : paths) {
    auto text = autostart::render_entry(p);
    ASSERT_TRUE(text) << p;
    auto facts = autostart::read_entry(*text);
    EXPECT_EQ(facts.program, p);
    EXPECT_TRUE(facts.names_bundle);
  }
}

TEST(Autostart, InvalidUtf8ReadsBackAsReplacement) {
  // The byte FF can't occur in UTF-8, so it comes back as EF BF BD, the encoding of U+FFFD. Such a
  // path does not survive the round trip byte for byte.
  auto text = autostart::render_entry("/opt/k\xff/x");
  ASSERT_TRUE(text);
  EXPECT_EQ(autostart::read_entry(*text).program, "/opt/k\xef\xbf\xbd/x");
}

TEST(Autostart, ControlCharactersAreRefused) {
  // The last path holds C2 85, the two-byte encoding of U+0085, so a check of single bytes below
  // 0x20 would miss it.
  for (std::string p : {"/opt/a\tb", "/opt/a\nb", "/opt/a\rb", "/opt/a\x7f", "/opt/\xc2\x85"}) {
    auto text = autostart::render_entry(p);
    ASSERT_FALSE(text) << p;
    EXPECT_EQ(text.error(), "program path holds a control character");
  }
}

TEST(Autostart, ReaderToleratesOtherEntries) {
  // An unquoted Exec value ends at the first space, so the flag is not part of the program.
  auto facts = autostart::read_entry("[Desktop Entry]\nExec=/usr/bin/kestarad --flag\n");
  EXPECT_EQ(facts.program, "/usr/bin/kestarad");
  EXPECT_FALSE(facts.names_bundle);
  EXPECT_EQ(autostart::read_entry("[Desktop Entry]\n").program, std::nullopt);
}

TEST(Autostart, PathFollowsXdgConfigHomeThenHome) {
  {
    EnvVar home("HOME", "/h"), config("XDG_CONFIG_HOME", std::nullopt);
    EXPECT_EQ(autostart::entry_path(), "/h/.config/autostart/dev.kestara.kestarad.desktop");
  }
  {
    EnvVar home("HOME", "/h"), config("XDG_CONFIG_HOME", "/c");
    EXPECT_EQ(autostart::entry_path(), "/c/autostart/dev.kestara.kestarad.desktop");
  }
  {
    // A relative XDG_CONFIG_HOME counts as unset, and the path falls back to HOME.
    EnvVar home("HOME", "/h"), config("XDG_CONFIG_HOME", "relative");
    EXPECT_EQ(autostart::entry_path(), "/h/.config/autostart/dev.kestara.kestarad.desktop");
  }
  {
    EnvVar home("HOME", std::nullopt), config("XDG_CONFIG_HOME", "/c");
    EXPECT_EQ(autostart::entry_path(), std::nullopt) << "without HOME nothing is done";
  }
}

TEST(Autostart, WriteCreatesFolderAndReplacesAtomically) {
  TempDir dir;
  const std::string path = dir / "config/autostart/e.desktop";
  ASSERT_TRUE(autostart::write_entry(path, "one\n"));
  EXPECT_EQ(read_file(path), "one\n");
  ASSERT_TRUE(autostart::write_entry(path, "two\n"));
  EXPECT_EQ(read_file(path), "two\n");
  EXPECT_TRUE(autostart::is_on(path));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The umask can be read just by setting it, so the lambda sets 0 and puts the old value back at
  // once. With a umask of 022 the expected mode is 0644.
  EXPECT_EQ(
      st.st_mode & 0777, 0666 & ~[] {
        auto m = ::umask(0);
        ::umask(m);
        return m;
      }());
}

TEST(Autostart, FailureBeforeRenameKeepsOldEntryAndLeavesNoTemporary) {
  TempDir dir;
  const std::string path = dir / "e.desktop";
  write_file(path, "old entry\n");
  std::string seen;
  // The hook runs between the write and the rename, the last moment at which the old entry must
  // still be intact.
  auto r = autostart::enable(path, "/opt/k", [&](const std::string& temp) -> Result<void> {
    seen = read_file(temp);
    return Err("injected");
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "injected");
  EXPECT_NE(seen.find("Exec=\"/opt/k\""), std::string::npos) << "the temporary was written first";
  EXPECT_EQ(read_file(path), "old entry\n");
  EXPECT_EQ(dir.names(), std::set<std::string>{"e.desktop"});
}

TEST(Autostart, DirectoryAtThePathFailsAndStaysOff) {
  TempDir dir;
  const std::string path = dir / "e.desktop";
  // A regular file can't be renamed over a directory, so enabling must fail and also clean up its
  // temporary file.
  ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
  EXPECT_FALSE(autostart::is_on(path));
  EXPECT_FALSE(autostart::enable(path, "/opt/k"));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(dir.names(), std::set<std::string>{"e.desktop"});
}

TEST(Autostart, DisableRemovesAndToleratesMissing) {
  TempDir dir;
  const std::string path = dir / "e.desktop";
  ASSERT_TRUE(autostart::enable(path, "/opt/k"));
  ASSERT_TRUE(autostart::disable(path));
  EXPECT_FALSE(autostart::is_on(path));
  EXPECT_TRUE(autostart::disable(path));
}

}  // namespace
