// A process killed in the middle of saving never leaves a store of what plays broken: a child of
// the test saves the four stores over and over through the session's own handlers, the test kills
// it at a random moment, and the loading of the next start finds every store seen before, whole.
// The end-to-end test does the same through the engine's socket, with far fewer rounds, since
// each of its rounds starts a process. KESTARA_CRASH_SEED repeats a run; the seed is printed.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "common/json/reader.h"
#include "engine/session/lock_screen_settings.h"
#include "engine/session/recording.h"
#include "engine/session/rotation.h"
#include "engine/session/store_loading.h"
#include "engine/session/tests/session_fixture.h"

namespace session::test {
namespace {

constexpr int kRounds = 100;
const std::vector<std::string> kStores{"wallpaper.json", "rotation.json", "lockscreen.json",
                                       "favorites.json"};

class KilledMidSaveTest : public SessionTest {
 protected:
  KilledMidSaveTest() {
    for (const char* name : {"a.mp4", "b.mp4", "c.mp4"}) {
      write_file(media / name, "v");
      items.push_back({media / name, MediaKind::Video});
    }
  }

  // What the requests of a burst do, for ever: every step saves one of the stores, and each
  // step done is told on `progress` with one byte.
  [[noreturn]] void save_for_ever(SessionState& state, int progress) {
    for (std::size_t i = 0;; ++i) {
      const auto& item = items[i % items.size()];
      const std::vector<std::function<void()>> steps{
          [&] { apply_to_all_screens(state, item); },
          [&] { (void)set_speed(state, i % 2 ? 1.5 : 0.75); },
          [&] { set_audio(state, i % 2 == 0); },
          [&] { set_gravity(state, "1", i % 2 ? FitMode::Fit : FitMode::Center); },
          [&] { toggle_favorite(state, item.path); },
          [&] {
            set_lock_screen(state, LockScreenSpec{1, {{"2", item}}});
          },
          [&] {
            set_rotation(state, RotationSpec{1, RotationConfig{items, 60'000 + i, {}}, {}});
          },
          [&] { next(state); },
      };
      for (const auto& step : steps) {
        step();
        if (write(progress, "s", 1) != 1) _exit(1);
      }
    }
  }

  // The lines the start's loading reports over the data directory as the child left it.
  std::vector<std::string> load() {
    SessionState state = make_state();
    const auto wallpaper = read_wallpaper_state(state.data_dir);
    report_wallpaper_state(wallpaper, state.log);
    load_stores(state, wallpaper.record);
    return lines.take();
  }

  TempDir media;
  std::vector<WallpaperItem> items;
};

TEST_F(KilledMidSaveTest, AKillAtAnyMomentOfSavingLeavesEveryStoreWhole) {
  const char* given = std::getenv("KESTARA_CRASH_SEED");
  const auto seed = given ? std::strtoull(given, nullptr, 10)
                          : static_cast<unsigned long long>(
                                std::chrono::steady_clock::now().time_since_epoch().count());
  std::fprintf(stderr, "seed %llu\n", seed);
  std::mt19937_64 random(seed);
  std::set<std::string> seen;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round) + ", seed " + std::to_string(seed));
    // Made here: a forked child touching fresh memory is slow under the sanitizers.
    SessionState state = make_state();
    int progress[2];
    ASSERT_EQ(pipe(progress), 0);
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
      close(progress[0]);
      save_for_ever(state, progress[1]);
    }
    close(progress[1]);
    // The kill lands after a random number of steps (up to a whole burst), a random fraction of a
    // step later: in the middle of the next step's save.
    char done = 0;
    for (auto steps = random() % 8; steps > 0; --steps) ASSERT_EQ(read(progress[0], &done, 1), 1);
    usleep(static_cast<useconds_t>(random() % 3000));
    kill(child, SIGKILL);
    close(progress[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));

    for (const auto& line : load()) EXPECT_EQ(line.find("corrupt"), std::string::npos) << line;
    for (const auto& name : kStores) {
      const auto path = data / name;
      if (!std::filesystem::exists(path)) {
        EXPECT_FALSE(seen.contains(name)) << name << " lost";
        continue;
      }
      seen.insert(name);
      const auto parsed = json::parse(read_file(path), json::Duplicates::Reject);
      EXPECT_TRUE(parsed) << name << ": " << parsed.error().message();
    }
  }
  EXPECT_EQ(seen.size(), kStores.size());
}

}  // namespace
}  // namespace session::test
