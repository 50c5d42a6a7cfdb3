/*
 * Checks how a timer frame turns into the overlay part of the extension's config and how
 * background writers bring it into the file. The mapping tests compare plain results; the writer
 * tests set an overlay, wait for the workers and read the file back. The generation works as a
 * counter of writes: it goes up by one with each change written, so an unchanged number shows that
 * nothing was. Holding lock_screen_lock() keeps the writers waiting, which lets a test fix the
 * order of events.
 */
#include "engine/stills/native/lock_screen/lock_overlay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include "engine/stills/native/lock_screen/lock_screen.h"
#include "engine/stills/native/lock_screen/tests/lock_fixture.h"

namespace {

using lock_test::LockTest;

TEST(LockOverlayMapping, RingColours) {
  struct Case {
    RingColor color;
    const char* hex;
  };
  // A custom colour is put in lower case, "#AB12Ef" giving "#ab12ef", and text that is no colour
  // falls back to the teal value.
  const Case cases[] = {
      {{RingColor::Kind::Teal, ""}, "#29b5a8"},
      {{RingColor::Kind::White, ""}, "#ffffff"},
      {{RingColor::Kind::Graphite, ""}, "#17171c"},
      {{RingColor::Kind::Custom, "#AB12Ef"}, "#ab12ef"},
      {{RingColor::Kind::Custom, "not a colour"}, "#29b5a8"},
  };
  for (const Case& c : cases) EXPECT_EQ(lock_screen::ring_color_hex(c.color), c.hex) << c.hex;
}

TEST(LockOverlayMapping, StylesAndTargetScreens) {
  const lock_screen::OverlayLabels labels{"POMODORO", "Focus 1 of 4"};
  OverlayFrame ring;
  ring.ends_at_unix = 1700000000;
  ring.phase_total_secs = 1500;
  ring.remaining_secs = 1400;
  ring.long_every = 4;
  auto c = lock_screen::overlay_config(ring, labels, "1");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->style, "ring");
  EXPECT_EQ(c->dim, 0.0);
  EXPECT_EQ(c->ends_at_unix, 1700000000u);
  // The frame gives no mode and the dim is 0, so the result is not a study one; the big timer
  // below differs in its dim of 0.3.
  EXPECT_FALSE(c->is_study);
  EXPECT_EQ(c->target_screens, std::nullopt);  // Auto ring: every screen

  OverlayFrame big = ring;
  big.overlay.variant = Overlay::BigTimer{BigTimerStyle::Studio, 0.3};
  c = lock_screen::overlay_config(big, labels, "1");
  EXPECT_EQ(c->style, "studio");
  EXPECT_EQ(c->dim, 0.3);
  EXPECT_TRUE(c->is_study);                                  // no mode given, dim above 0
  EXPECT_EQ(c->target_screens, std::vector<ScreenId>{"1"});  // Auto big timer: the main display
  big.overlay.variant = Overlay::BigTimer{BigTimerStyle::WithPhase, 0.0};
  // With a dim of 0.0 the guess from the dim would be false, so the true below can only come from
  // the given mode.
  big.is_study = true;
  c = lock_screen::overlay_config(big, labels, "0");
  EXPECT_EQ(c->style, "counter");
  EXPECT_TRUE(c->is_study);
  EXPECT_EQ(c->target_screens, std::nullopt);  // main display 0 names none

  struct Case {
    std::optional<bool> all_screens;
    std::optional<ScreenId> target;
    std::optional<std::vector<ScreenId>> want;
  };
  // all_screens true wins over a named screen. When it is false the named screen counts, or the
  // main display "1" if none is named. Unset with a name behaves like false; unset without one, as
  // in the first check above, leaves a ring on every screen.
  const Case cases[] = {
      {true, "2", std::nullopt},
      {false, "2", std::vector<ScreenId>{"2"}},
      {false, std::nullopt, std::vector<ScreenId>{"1"}},
      {std::nullopt, "2", std::vector<ScreenId>{"2"}},
  };
  for (const Case& k : cases) {
    OverlayFrame f = ring;
    f.all_screens = k.all_screens;
    f.target_screen = k.target;
    EXPECT_EQ(lock_screen::overlay_config(f, labels, "1")->target_screens, k.want);
  }

  OverlayFrame clock = ring;
  clock.overlay.variant = Overlay::Clock{};
  // A clock has no form in the config. The writer takes this empty result as an order to remove
  // the overlay.
  EXPECT_EQ(lock_screen::overlay_config(clock, labels, "1"), std::nullopt);
}

using LockOverlayWriter = LockTest;

TEST_F(LockOverlayWriter, OnlyAnExistingConfigGetsTheNewestChange) {
  OverlayFrame ring;
  ring.long_every = 4;
  // No config yet: only remembered.
  lock_screen::set_overlay(ring);
  // Without the wait the next check could pass merely because the writer had not run yet.
  ASSERT_TRUE(lock_screen::wait_for_workers(std::chrono::seconds(10)));
  EXPECT_FALSE(std::filesystem::exists(documents() / "config.json"));
  EXPECT_TRUE(lock_screen::last_lock_overlay());

  lock_screen::ExtensionConfig config;
  std::filesystem::create_directories(documents());
  ASSERT_TRUE(lock_screen::write_extension_config(documents(), config));
  // set_overlay has already moved the sequence past 0, so this call is out of date and must leave
  // the file at generation 0.
  lock_screen::write_overlay(lock_screen::last_lock_overlay(), 0);  // an old sequence number
  EXPECT_EQ(lock_screen::read_extension_config(documents()).generation, 0u);

  OverlayFrame later = ring;
  later.remaining_secs = 10;
  {
    // Both changes come before either writer runs, as when the timer ticks while a write waits.
    std::lock_guard hold(lock_screen::lock_screen_lock());
    // Both changes are pending before the lock is free, yet only one write may follow: the
    // generation goes from 0 to 1, not 2, and the file holds the later frame with 10 seconds left.
    lock_screen::set_overlay(ring);
    lock_screen::set_overlay(later);
  }
  // Has to come after the lock is released; the writers need that lock, and waiting while holding
  // it would run into the timeout.
  ASSERT_TRUE(lock_screen::wait_for_workers(std::chrono::seconds(10)));
  auto written = lock_screen::read_extension_config(documents());
  ASSERT_TRUE(written.overlay);
  EXPECT_EQ(written.overlay->remaining_secs, 10u);
  EXPECT_EQ(written.generation, 1u);

  // The same frame again writes nothing; a clock frame removes the overlay.
  lock_screen::set_overlay(later);
  // Waiting first makes the unchanged 1 mean that the writer skipped the frame, not that it was
  // late.
  ASSERT_TRUE(lock_screen::wait_for_workers(std::chrono::seconds(10)));
  EXPECT_EQ(lock_screen::read_extension_config(documents()).generation, 1u);
  OverlayFrame clock = later;
  clock.overlay.variant = Overlay::Clock{};
  lock_screen::set_overlay(clock);
  ASSERT_TRUE(lock_screen::wait_for_workers(std::chrono::seconds(10)));
  written = lock_screen::read_extension_config(documents());
  EXPECT_FALSE(written.overlay);
  // Removing the overlay is a change like any other and raises the generation from 1 to 2.
  EXPECT_EQ(written.generation, 2u);
}

// The names of this process's threads, as the system shows them.
std::vector<std::string> thread_names() {
  std::vector<std::string> names;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::string name;
    // Linux keeps at most 15 characters of a thread's name, and "lock-overlay" has 12. A thread
    // that ends between the listing and this read adds an empty name, which does no harm to the
    // search.
    std::getline(std::ifstream(task.path() / "comm"), name);
    names.push_back(name);
  }
  return names;
}

TEST_F(LockOverlayWriter, TheWriterThreadIsNamed) {
  std::filesystem::create_directories(documents());
  // The config must exist beforehand, or the overlay would only be remembered and the last check
  // would find none.
  ASSERT_TRUE(lock_screen::write_extension_config(documents(), lock_screen::ExtensionConfig{}));
  OverlayFrame ring;
  ring.long_every = 4;
  {
    // The writer waits for the lock while the test looks at it.
    std::lock_guard held(lock_screen::lock_screen_lock());
    lock_screen::set_overlay(ring);
    // The name may appear a little after set_overlay returns, so the test polls every 5 ms and
    // gives up after 10 s. The lock is held throughout, so the writer cannot finish and vanish
    // before it is seen.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool seen = false;
    while (!seen && std::chrono::steady_clock::now() < deadline) {
      const auto names = thread_names();
      seen = std::find(names.begin(), names.end(), "lock-overlay") != names.end();
      if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(seen);
  }
  ASSERT_TRUE(lock_screen::wait_for_workers(std::chrono::seconds(10)));
  // Once the lock is free, the writer that was held up must still do its work.
  EXPECT_TRUE(lock_screen::read_extension_config(documents()).overlay);
}

}  // namespace
