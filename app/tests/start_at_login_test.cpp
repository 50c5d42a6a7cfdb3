#include "app/core/start_at_login.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "common/autostart/autostart.h"
#include "engine/core/tests/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// A home with an installed bundle holding both programs, and the context one start would see.
struct Home {
  TempDir dir;
  std::string apps = dir / "apps";
  std::string exe = apps + "/Corvane.app/Contents/MacOS/kestara-ui";
  std::string engine = apps + "/Corvane.app/Contents/MacOS/kestarad";
  std::string entry = dir / "config/autostart/dev.kestara.kestarad.desktop";
  std::string data = dir / "data";

  Home() {
    fs::create_directories(fs::path(exe).parent_path());
    write_file(exe, "");
    write_file(engine, "");
  }
  app::StartAtLoginContext context() const {
    app::StartAtLoginContext ctx;
    ctx.entry_path = entry;
    ctx.exe = exe;
    ctx.places = {apps, dir / "user-apps"};
    if (fs::exists(engine)) ctx.engine = engine;
    ctx.data_dir = data;
    return ctx;
  }
  bool marked() const { return fs::exists(data + "/first_run_done"); }
};

std::string run(const app::StartAtLoginContext& ctx) {
  testing::internal::CaptureStderr();
  app::start_at_login(ctx);
  return testing::internal::GetCapturedStderr();
}

TEST(StartAtLogin, FirstRunWritesEntryThenMarkerAndSecondRunIsQuiet) {
  Home h;
  EXPECT_EQ(run(h.context()),
            "kestara-ui: start-at-login enabled by default on first run (turn it off from the "
            "kestarad tray)\n");
  EXPECT_EQ(autostart::read_entry(read_file(h.entry)).program, h.engine);
  EXPECT_TRUE(h.marked());
  EXPECT_EQ(run(h.context()), "");
}

TEST(StartAtLogin, UserWhoTurnedItOffIsLeftAlone) {
  Home h;
  run(h.context());
  ASSERT_TRUE(autostart::disable(h.entry));
  EXPECT_EQ(run(h.context()), "");
  EXPECT_FALSE(fs::exists(h.entry));
}

TEST(StartAtLogin, WhereItRunsFromDecides) {
  Home h;
  auto outside = h.context();
  outside.exe = h.dir / "kestara-ui";
  EXPECT_EQ(run(outside),
            "kestara-ui: not running from an app bundle — start-at-login left as-is\n");
  auto elsewhere = h.context();
  elsewhere.places = {h.dir / "APPS", h.dir / "other"};  // letter case counts here
  EXPECT_EQ(run(elsewhere),
            "kestara-ui: app not installed in /Applications — start-at-login left as-is until it "
            "runs from there\n");
  auto no_exe = h.context();
  no_exe.exe = Err(std::string("No such file or directory"));
  EXPECT_EQ(run(no_exe),
            "kestara-ui: cannot resolve own executable for start-at-login: No such file or "
            "directory\n");
  auto no_home = h.context();
  no_home.entry_path.reset();
  EXPECT_EQ(run(no_home), "");
  EXPECT_FALSE(fs::exists(h.entry));
  EXPECT_FALSE(h.marked());
}

TEST(StartAtLogin, FirstRunWithoutEngineDefers) {
  Home h;
  fs::remove(h.engine);
  EXPECT_EQ(run(h.context()),
            "kestara-ui: first run without a daemon binary — start-at-login deferred\n");
  EXPECT_FALSE(h.marked());
}

TEST(StartAtLogin, FailedWriteLeavesMarkerAbsent) {
  Home h;
  fs::create_directories(h.entry);  // a directory where the entry goes
  const std::string out = run(h.context());
  EXPECT_EQ(out.rfind("kestara-ui: could not enable start-at-login: ", 0), 0u) << out;
  EXPECT_FALSE(h.marked());
}

TEST(StartAtLogin, StaleEntriesAreRepaired) {
  Home h;
  run(h.context());
  // Moved app: the recorded engine is gone.
  ASSERT_TRUE(autostart::enable(h.entry, h.dir / "gone/kestarad"));
  EXPECT_EQ(run(h.context()),
            "kestara-ui: repaired stale start-at-login plist to " + h.engine + "\n");
  EXPECT_EQ(autostart::read_entry(read_file(h.entry)).program, h.engine);
  // Another engine that still exists is kept.
  const std::string other = h.dir / "other-kestarad";
  write_file(other, "");
  ASSERT_TRUE(autostart::enable(h.entry, other));
  EXPECT_EQ(run(h.context()), "");
  // An entry of an older form (no bundle line) is always rewritten.
  write_file(h.entry, "[Desktop Entry]\nExec=\"" + h.engine + "\"\n");
  EXPECT_NE(run(h.context()).find("repaired"), std::string::npos);
  EXPECT_FALSE(app::entry_is_stale(h.entry, h.engine));
}

TEST(StartAtLogin, EnginePathWithSpecialCharactersReadsBackEqual) {
  Home h;
  const std::string engine = h.dir / "a & b/100% $x/kestarad";
  fs::create_directories(fs::path(engine).parent_path());
  write_file(engine, "");
  ASSERT_TRUE(app::write_entry_and_marker(h.entry, engine, h.data));
  EXPECT_FALSE(app::entry_is_stale(h.entry, engine));
  EXPECT_EQ(autostart::read_entry(read_file(h.entry)).program, engine);
}

}  // namespace
