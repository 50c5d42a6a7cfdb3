/*
 * Drives the fakes directly, with no session on top, and checks that they log and answer as tests
 * built on them expect. Most cases build a `FakeSystem`, script its state with setters that leave
 * no log entry, make the calls, then compare the shared log, so a change in argument shape or call
 * order shows up here. A case that cares about the later part of the log clears it first or skips
 * the leading entries. Watchers and windows log their end as they are destroyed, which makes scope
 * and declaration order part of what is tested.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/core/tests/temp_dir.h"
#include "engine/fakes/fake_system.h"

namespace {

using namespace std::chrono_literals;
using fakes::FakeSystem;

const ScreenInfo kLaptop{"1", "Built-in", 3024, 1964, 2.0, 120};
const ScreenInfo kMonitor{"2", "Studio", 5120, 2880, 2.0, 60};

// Splits the JSON text at its line feeds, leaving them out. After the last one `start` must equal
// the size: for "a\nb\n" it goes 0, 2, 4 and the size is 4, while an unfinished last line would
// leave it short. An empty text gives no lines and passes.
std::vector<std::string> lines_of(const fakes::CallLog& log) {
  auto text = log.to_json_lines();
  EXPECT_TRUE(text) << text.error();
  std::vector<std::string> out;
  std::string::size_type start = 0;
  for (auto end = text->find('\n'); end != std::string::npos; end = text->find('\n', start)) {
    out.push_back(text->substr(start, end - start));
    start = end + 1;
  }
  EXPECT_EQ(start, text->size()) << "every line ends in a line feed";
  return out;
}

TEST(FakePlatform, RecordsEveryCallInOrderAndAnswersFromTheScript) {
  FakeSystem sys;
  auto& p = *sys.platform;
  p.set_screens({kLaptop, kMonitor});
  p.set_utc_offset_minutes(-210);
  p.set_idle(1799900ms);
  p.set_appearance_dark(true);
  p.set_cpu_sample(12.25);
  p.set_proc_stats({std::nullopt, 48.5});
  p.set_engine_name("mpv");
  // The clock moves by `advance`, not with real time, which is why the exact comparison below
  // holds: 1'700'000'000 s plus 1500 ms is 1'700'000'001.5 s.
  p.advance(1500ms);

  const WallClockTime now = p.now();
  EXPECT_EQ(now.time_since_epoch(), std::chrono::seconds(1'700'000'001) + 500ms);
  EXPECT_EQ(p.utc_offset_minutes_at(now), -210);
  p.set_display_awake(true);
  EXPECT_EQ(p.screen_settle_delay(), 500ms);
  EXPECT_EQ(p.idle_seconds(), std::optional(std::chrono::nanoseconds(1799900ms)));
  EXPECT_TRUE(p.appearance_dark());
  EXPECT_EQ(p.system_cpu_sample(), 12.25);
  EXPECT_EQ(p.proc_stats(), (ProcStats{std::nullopt, 48.5}));
  EXPECT_EQ(p.screen_infos(), (std::vector<ScreenInfo>{kLaptop, kMonitor}));
  EXPECT_EQ(p.engine_name(), "mpv");
  p.show_lock_screen({"/m/a.mp4", MediaKind::Video}, {"1", "2"});
  p.show_lock_screen_still({"/m/b.png", MediaKind::Image}, {});
  p.cancel_lock_screen_still();
  p.restore_lock_screen_originals();
  OverlayFrame frame;
  frame.remaining_secs = 90;
  // The clock's whole second, 1'700'000'001, plus the 90 seconds left.
  frame.ends_at_unix = 1'700'000'091;
  p.set_lock_screen_overlay(frame);
  p.set_lock_screen_overlay(std::nullopt);
  // The state is unknown until a set succeeds, which is different from a known false.
  EXPECT_EQ(p.autostart_state(), std::nullopt);
  EXPECT_TRUE(p.set_autostart(true));
  EXPECT_EQ(p.autostart_state(), true);

  // The list starts at `now`: the scripting setters and `advance` above add no entries. The
  // overlay entry is one line, written as adjacent literals, and shows the defaults of the fields
  // that the frame left alone.
  EXPECT_EQ(
      lines_of(*sys.log),
      (std::vector<std::string>{
          R"({"call":"now","args":[]})",
          R"({"call":"utc_offset_minutes_at","args":[{"secs":1700000001,"nanos":500000000}]})",
          R"({"call":"set_display_awake","args":[true]})",
          R"({"call":"screen_settle_delay","args":[]})",
          R"({"call":"idle_seconds","args":[]})",
          R"({"call":"appearance_dark","args":[]})",
          R"({"call":"system_cpu_sample","args":[]})",
          R"({"call":"proc_stats","args":[]})",
          R"({"call":"screen_infos","args":[]})",
          R"({"call":"engine_name","args":[]})",
          R"({"call":"show_lock_screen","args":[{"path":"/m/a.mp4","kind":"Video"},["1","2"]]})",
          R"({"call":"show_lock_screen_still","args":[{"path":"/m/b.png","kind":"Image"},[]]})",
          R"({"call":"cancel_lock_screen_still","args":[]})",
          R"({"call":"restore_lock_screen_originals","args":[]})",
          R"({"call":"set_lock_screen_overlay","args":[{"ends_at_unix":1700000091,)"
          R"("target_screen":null,"all_screens":null,"ui_language":null,"ring_color":"teal",)"
          R"("kind":"Ring","style":"Top","dim":null,"phase_total_secs":0,"remaining_secs":90,)"
          R"("focus_completed":0,"long_every":0,"paused":false,"phase":"focus","is_study":null}]})",
          R"({"call":"set_lock_screen_overlay","args":[null]})",
          R"({"call":"autostart_state","args":[]})",
          R"({"call":"set_autostart","args":[true]})",
          R"({"call":"autostart_state","args":[]})",
      }));

  sys.log->clear();
  EXPECT_TRUE(sys.log->entries().empty());
  EXPECT_THROW(p.advance(-1ns), std::invalid_argument);
}

TEST(FakePlatform, InjectedFailuresAreReturnedUntilHealed) {
  FakeSystem sys;
  auto& p = *sys.platform;
  for (const char* op : {"spawn_power_watcher", "spawn_screen_watcher", "spawn_app_watcher",
                         "spawn_meeting_watcher", "set_autostart"})
    ASSERT_TRUE(p.set_failure(op, std::string("no ") + op));

  auto power = p.spawn_power_watcher([](PowerEvent) {});
  ASSERT_FALSE(power);
  EXPECT_EQ(power.error(), "no spawn_power_watcher");
  EXPECT_EQ(p.spawn_screen_watcher([](ScreenSignal) {}).error(), "no spawn_screen_watcher");
  EXPECT_EQ(p.spawn_app_watcher({"com.x"}, [](std::string) {}).error(), "no spawn_app_watcher");
  EXPECT_EQ(p.spawn_meeting_watcher([](MeetingSignal) {}).error(), "no spawn_meeting_watcher");
  EXPECT_EQ(p.set_autostart(true).error(), "no set_autostart");
  EXPECT_EQ(p.autostart_state(), std::nullopt) << "a failed set changes nothing";
  EXPECT_FALSE(p.send_power_event(PowerEvent::signal(PowerEvent::Kind::ScreenLocked, true)))
      << "a watcher that failed to start does not run";
  // A call that fails is logged like one that works, while `set_failure` and the refused
  // `send_power_event` leave nothing: five failures and one query make six entries.
  EXPECT_EQ(
      sys.log->calls(),
      (std::vector<std::string>{"spawn_power_watcher", "spawn_screen_watcher", "spawn_app_watcher",
                                "spawn_meeting_watcher", "set_autostart", "autostart_state"}));

  // Passing no text heals the operation. The set that follows stores false, so the state is no
  // longer nullopt.
  ASSERT_TRUE(p.set_failure("set_autostart", std::nullopt));
  EXPECT_TRUE(p.set_autostart(false));
  EXPECT_EQ(p.autostart_state(), false);

  // `now` is a logged platform call but has no way to report an error, so a rule for it is refused
  // instead of being silently ignored.
  const auto unknown = p.set_failure("now", "x");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "not a fallible platform operation: now");
}

TEST(FakePlatform, WatchersCarrySignalsWhileTheirGuardLives) {
  FakeSystem sys;
  auto& p = *sys.platform;
  std::vector<PowerEvent> power;
  std::vector<std::string> apps;
  std::vector<MeetingSignal> meetings;
  int screen_signals = 0;
  // The sender owns a token, as a channel sender owns its channel: it must be released on stop.
  auto token = std::make_shared<int>(0);

  EXPECT_FALSE(p.send_power_event(PowerEvent::battery_level(15)));
  {
    // The callback copies `token` while it captures the rest by reference, so a count of 2 means
    // the test's copy and the one inside the running watcher.
    auto guard = p.spawn_power_watcher([&, token](PowerEvent e) { power.push_back(e); });
    ASSERT_TRUE(guard);
    EXPECT_EQ(token.use_count(), 2);
    EXPECT_TRUE(p.send_power_event(PowerEvent::battery_level(15)));
    EXPECT_TRUE(p.send_power_event(PowerEvent::signal(PowerEvent::Kind::PowerSource, true)));

    auto app_guard = p.spawn_app_watcher({"com.a", "com.b"},
                                         [&](std::string id) { apps.push_back(std::move(id)); });
    auto meeting_guard = p.spawn_meeting_watcher([&](MeetingSignal s) { meetings.push_back(s); });
    auto screen_guard = p.spawn_screen_watcher([&](ScreenSignal) { ++screen_signals; });
    ASSERT_TRUE(app_guard && meeting_guard && screen_guard);
    // All three calls return true because the watcher runs. The callback gets the id only when it
    // is among the watched ones; "com.other" and no app at all both arrive as an empty string.
    EXPECT_TRUE(p.bring_app_to_front("com.b"));
    EXPECT_TRUE(p.bring_app_to_front("com.other"));
    EXPECT_TRUE(p.bring_app_to_front(std::nullopt));
    EXPECT_TRUE(p.send_meeting_signal({MeetingSignal::Kind::ShareIndicator, true}));

    // The first call differs from the starting screens and the third adds the monitor, so two of
    // the three calls signal.
    p.set_screens({kLaptop});
    p.set_screens({kLaptop});  // unchanged: the system reports nothing
    p.set_screens({kLaptop, kMonitor});
    EXPECT_EQ(screen_signals, 2);

    // Moving a guard moves the duty to stop; only the last owner stops the watcher.
    WatcherGuard moved = std::move(*guard);
  }
  EXPECT_EQ(token.use_count(), 1) << "stopping the watcher releases its sender";
  EXPECT_FALSE(p.send_power_event(PowerEvent::battery_level(90)));
  EXPECT_FALSE(p.bring_app_to_front("com.a"));

  // The first three events are sent by the watcher at its start, before any that the test sends.
  // Level 90 is absent, as it came after the stop.
  EXPECT_EQ(power, (std::vector<PowerEvent>{{PowerEvent::Kind::PowerSource, 0},
                                            PowerEvent::battery_level(100),
                                            {PowerEvent::Kind::AppearanceChanged, 0},
                                            PowerEvent::battery_level(15),
                                            {PowerEvent::Kind::PowerSource, 1}}));
  EXPECT_EQ(apps, (std::vector<std::string>{"com.b", "", ""}));
  EXPECT_EQ(meetings, (std::vector<MeetingSignal>{{MeetingSignal::Kind::ShareIndicator, true}}));
  const auto calls = sys.log->calls();
  // Skips the four spawn entries; sending signals and changing screens add none. Exactly four
  // stops follow, so the moved-from `guard`, destroyed last, logs no second stop.
  EXPECT_EQ(std::vector<std::string>(calls.begin() + 4, calls.end()),
            (std::vector<std::string>{"power_watcher.stop", "screen_watcher.stop",
                                      "meeting_watcher.stop", "app_watcher.stop"}))
      << "the moved guard went first, then the others in reverse order of making";
  EXPECT_EQ(lines_of(*sys.log)[1], R"({"call":"spawn_app_watcher","args":[["com.a","com.b"]]})");
}

// Starting a second watcher makes it the receiver; the first one's guard, dropped later, must then
// leave the second running.
TEST(FakePlatform, AnEarlierGuardDoesNotStopALaterWatcher) {
  FakeSystem sys;
  auto& p = *sys.platform;
  int first = 0;
  int second = 0;
  auto old_guard = p.spawn_power_watcher([&](PowerEvent) { ++first; });
  auto new_guard = p.spawn_power_watcher([&](PowerEvent) { ++second; });
  ASSERT_TRUE(old_guard && new_guard);
  { WatcherGuard dropped = std::move(*old_guard); }
  EXPECT_TRUE(p.send_power_event(PowerEvent::battery_level(50)));
  EXPECT_EQ(first, 3);  // what each watcher sends at its start
  // Its own three starting events plus the level of 50, which the first watcher did not get.
  EXPECT_EQ(second, 4);
}

// The guard's stop has to log with the platform already destroyed, so it cannot depend on the
// platform object. The test holds the log itself in order to read it afterwards.
TEST(FakePlatform, AGuardMayOutliveThePlatform) {
  auto log = std::make_shared<fakes::CallLog>();
  auto platform = std::make_unique<fakes::FakePlatform>(log);
  auto guard = platform->spawn_meeting_watcher([](MeetingSignal) {});
  ASSERT_TRUE(guard);
  platform.reset();
  { WatcherGuard dropped = std::move(*guard); }
  EXPECT_EQ(log->calls().back(), "meeting_watcher.stop");
}

TEST(FakeVideoHost, NamesWindowsLogsTheirCallsAndTheirClosing) {
  FakeSystem sys;
  sys.platform->set_screens({kLaptop, kMonitor});
  auto& host = *sys.avplayer;

  auto first = host.create("1", "/m/a.mp4", 30);
  ASSERT_TRUE(first);
  auto window = std::move(*first);
  EXPECT_EQ(fakes::FakeVideoHost::window_name(*window), "avplayer-1");
  host.set_speed(*window, 1.5);
  host.set_gravity(*window, FitMode::Fit);
  host.set_overlay(*window, std::nullopt);
  host.set_paused(*window, true);
  host.set_audio(*window, false);
  host.set_fps_cap(*window, 24);
  host.show(*window);
  EXPECT_EQ(host.screens(), (std::vector<ScreenId>{"1", "2"}));
  auto second = host.create("2", "/m/a.mp4", 30);
  ASSERT_TRUE(second);
  EXPECT_EQ(fakes::FakeVideoHost::window_name(**second), "avplayer-2");
  window.reset();

  // `window_name` logs nothing. Window avplayer-2 is still held by `second`, so there is a close
  // entry for avplayer-1 alone.
  EXPECT_EQ(lines_of(*sys.log),
            (std::vector<std::string>{
                R"({"call":"avplayer.create","args":["1","/m/a.mp4",30]})",
                R"({"call":"avplayer.set_speed","args":["avplayer-1",1.5]})",
                R"({"call":"avplayer.set_gravity","args":["avplayer-1","fit"]})",
                R"({"call":"avplayer.set_overlay","args":["avplayer-1",null]})",
                R"({"call":"avplayer.set_paused","args":["avplayer-1",true]})",
                R"({"call":"avplayer.set_audio","args":["avplayer-1",false]})",
                R"({"call":"avplayer.set_fps_cap","args":["avplayer-1",24]})",
                R"({"call":"avplayer.show","args":["avplayer-1"]})",
                R"({"call":"avplayer.screens","args":[]})",
                R"({"call":"avplayer.create","args":["2","/m/a.mp4",30]})",
                R"({"call":"avplayer.close","args":["avplayer-1"]})",
            }));

  EXPECT_THROW(sys.mpv->show(**second), std::invalid_argument)
      << "a window goes back to the host that made it";
}

TEST(FakeVideoHost, CreateFailsWhereARuleMatches) {
  FakeSystem sys;
  auto& host = *sys.mpv;
  // Both rules match screen "2" with "/m/bad.mov"; the earlier one decides, so that case expects
  // "no GL context".
  host.add_create_failure({"2", std::nullopt, "no GL context"});
  host.add_create_failure({std::nullopt, "/m/bad.mov", "cannot open"});

  struct Case {
    ScreenId screen;
    std::string path;
    std::optional<std::string> error;
  };
  for (const auto& c : std::vector<Case>{{"1", "/m/a.mp4", std::nullopt},
                                         {"2", "/m/a.mp4", "no GL context"},
                                         {"2", "/m/bad.mov", "no GL context"},
                                         {"1", "/m/bad.mov", "cannot open"}}) {
    auto made = host.create(c.screen, c.path, 60);
    if (c.error) {
      ASSERT_FALSE(made) << c.screen << " " << c.path;
      EXPECT_EQ(made.error(), RenderError::decode(*c.error));
    } else {
      EXPECT_TRUE(made) << c.screen << " " << c.path;
    }
  }

  host.clear_create_failures();
  auto made = host.create("2", "/m/bad.mov", 60);
  ASSERT_TRUE(made);
  // The first case took mpv-1 and the three failures took no number, so the next window is mpv-2.
  // Clearing the rules does not restart the count.
  EXPECT_EQ(fakes::FakeVideoHost::window_name(**made), "mpv-2") << "failures make no window";
}

TEST(FakeStills, RecordCallsAndAnswerFromTheScript) {
  FakeSystem sys;
  sys.platform->set_screens({kLaptop, kMonitor});

  TempDir dir;
  // The renderer checks the real file system, so the file must exist; one letter as content is
  // enough, since the picture is not decoded.
  write_file(dir / "b.png", "p");
  const ApplyRequest request{{dir / "b.png", MediaKind::Image}, {"2"}};
  EXPECT_TRUE(sys.stills->apply(request));
  EXPECT_EQ(sys.stills->apply({{dir / "c.png", MediaKind::Image}, {}}).error(),
            RenderError::decode("wallpaper file not found: " + (dir / "c.png")));
  // "b.mp4" does not exist either, yet the error is the unsupported one: the type is checked
  // before the file is looked for.
  EXPECT_EQ(sys.stills->apply({{dir / "b.mp4", MediaKind::Image}, {}}).error(),
            RenderError::unsupported());
  EXPECT_EQ(sys.stills->apply({request.item, {"9"}}).error().message,
            "screen(s) not found: 9 (available: 1, 2); the display may have been unplugged");
  sys.stills->set_apply_failure(RenderError::unsupported());
  // The scripted failure overrides a request that succeeded above. The still from that first apply
  // stays on screen "2", as the checks below show.
  EXPECT_EQ(sys.stills->apply(request).error(), RenderError::unsupported());
  sys.stills->set_gravity("2", FitMode::Center);
  EXPECT_EQ(sys.still_screens->shown().at("2").path, dir / "b.png");
  EXPECT_EQ(sys.still_screens->shown().at("2").fit, FitMode::Center);
  // Screen "1" has no still, so stopping it removes nothing and the one on "2" remains.
  sys.still_windows->stop_screens({"1"});
  EXPECT_EQ(sys.still_screens->shown().size(), 1u);
  sys.still_windows->stop_all();
  EXPECT_TRUE(sys.still_screens->shown().empty());
  sys.log->clear();
  OverlayFrame frame;
  frame.overlay = Overlay{Overlay::BigTimer{}};
  frame.phase = TimerPhase::ShortBreak;
  frame.paused = true;
  frame.target_screen = "2";
  sys.overlay_pool->sync(frame, {"1"});

  EXPECT_EQ(*sys.workspace->screen_ids(), (std::vector<ScreenId>{"1", "2"}));
  EXPECT_EQ(*sys.workspace->screen_layout(),
            (ScreenLayout{{"1", "3024x1964 @2"}, {"2", "5120x2880 @2"}}));
  sys.workspace->set_failure("main thread unreachable");
  EXPECT_EQ(sys.workspace->screen_ids().error(), "main thread unreachable");
  EXPECT_EQ(sys.workspace->screen_layout().error(), "main thread unreachable");

  // Each workspace query appears twice: the failed ones are logged too.
  EXPECT_EQ(
      lines_of(*sys.log),
      (std::vector<std::string>{
          R"({"call":"overlay_pool.sync","args":[{"ends_at_unix":null,"target_screen":"2",)"
          R"("all_screens":null,"ui_language":null,"ring_color":"teal","kind":"BigTimer",)"
          R"("style":"Digits","dim":0.0,"phase_total_secs":0,"remaining_secs":0,)"
          R"("focus_completed":0,"long_every":0,"paused":true,"phase":"short_break",)"
          R"("is_study":null},["1"]]})",
          R"({"call":"workspace.screen_ids","args":[]})",
          R"({"call":"workspace.screen_layout","args":[]})",
          R"({"call":"workspace.screen_ids","args":[]})",
          R"({"call":"workspace.screen_layout","args":[]})",
      }));
}

TEST(CallLog, ALogThatCannotBeWrittenSaysWhichEntry) {
  FakeSystem sys;
  sys.platform->set_display_awake(false);
  // The byte 0xff is not valid UTF-8, so JSON cannot carry it. Recording the call works; the
  // failure appears when the log is turned into text.
  sys.platform->show_lock_screen({"/m/\xff.mp4", MediaKind::Video}, {});
  const auto text = sys.log->to_json_lines();
  ASSERT_FALSE(text);
  // Entries are counted from 0: `set_display_awake` is entry 0 and the lock screen call is entry
  // 1. Only the prefix is compared, as the reason follows it.
  EXPECT_TRUE(text.error().starts_with("call log entry 1: ")) << text.error();
}

}  // namespace
