// The primary host on the model world and the scripted playback: creation and the pool, the
// controls, the resume watchdog and the paused-frame snapshot, and the teardown, read from the
// playback's call log, the registries and the lines on standard error.

#include "engine/video/native/avplayer_host.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "engine/process/native/main_thread.h"
#include "engine/process/native/testing/pump_main.h"
#include "engine/video/native/avplayer_controls.h"
#include "engine/video/native/avplayer_watch.h"
#include "os/model/world.h"

// Building the shared world is all the setup there is. The result is dropped because the accessors
// below reach the same world through test_world().
void install_test_backend() { os::model::test_world(); }

namespace {

using namespace std::chrono_literals;
using avplayer::AvPlayerHost;
using avplayer::AvVideoWindow;
using os::model::PipelineScript;
using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;

// One string serves three purposes: it picks the script in the model, it is the pool's key for the
// pipeline, and it is the path spelled out in the expected log lines. Changing it means changing
// those lines too.
constexpr const char* kPath = "/media/clip.mp4";

os::model::PlaybackModel& model() { return os::model::test_world().playback; }
os::model::World& world() { return os::model::test_world().world; }

// Runs `f` on the main thread and hands its result back to the test, which is how these tests
// reach the pool and the window registry. A callable that returns void takes no return statement
// at all, so the same helper serves both reads and forged changes.
template <class F>
auto on_main(F f) {
  auto result = main_thread::run_on_main(std::move(f));
  EXPECT_TRUE(result);
  if constexpr (!std::is_void_v<std::invoke_result_t<F&>>) return std::move(*result);
}

// Short where a test waits for them to run out, roomy where a loaded machine could run them out
// before the scripted model answers or before the test's next call: the paused-frame snapshot waits
// long enough for two pauses in a row to both land before it.
avplayer::AvWaits short_waits() {
  // One set of waits for the fixture's host and for the watch functions that a test calls
  // directly. Shortening one of them can turn a test about an event into a test about its
  // time-out.
  avplayer::AvWaits waits;
  waits.item = 1s;
  waits.looper = 1s;
  // ALateFirstFrameStillSucceeds lets this one run out and expects the printed stage to be at
  // least 150 ms, so the two figures belong together.
  waits.first_frame = 150ms;
  // AResumeWithinTheDelayKeepsTheDecoder sleeps 1200 ms to get past this, so a longer delay here
  // needs a longer sleep there.
  waits.snapshot_delay = 1s;
  // Has to outlast the scripted motion in the resume tests, yet stay well below the 30 s of
  // line_soon, because one test waits for it to run out.
  waits.watchdog = 5s;
  waits.poll = 2ms;
  waits.probe_poll = 1ms;
  return waits;
}

// A copy of the pool entry of `key`, if any.
std::optional<avplayer::Pipeline> pipeline(const std::string& key = kPath) {
  // The entry is copied on the main thread and does not follow later changes, so tests call this
  // again after each control instead of keeping the result.
  return on_main([key]() -> std::optional<avplayer::Pipeline> {
    auto& pool = avplayer::pipeline_pool();
    const auto found = pool.find(key);
    if (found == pool.end()) return std::nullopt;
    return found->second;
  });
}

// The window's registry entry, copied on the main thread in the same way, or nothing once the
// window has left the registry. Tests mostly want its `sink`, the id under which the model keeps
// layouts, overlays and frozen frames.
std::optional<avplayer::PlayerWindowState> record(std::uint64_t id) {
  return on_main([id]() -> std::optional<avplayer::PlayerWindowState> {
    auto& windows = avplayer::player_windows();
    const auto found = windows.find(id);
    if (found == windows.end()) return std::nullopt;
    return found->second;
  });
}

// Compares whole lines literally, so the brackets and dots in a message need no escaping here,
// unlike in count_matching and line_soon.
int count(const std::vector<std::string>& lines, const std::string& line) {
  return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

// regex_match has to cover the entire line. A pattern for part of a line needs `.*` at its open
// ends, and literal brackets must be escaped.
int count_matching(const std::vector<std::string>& lines, const std::string& pattern) {
  const std::regex re(pattern);
  return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
    return std::regex_match(line, re);
  }));
}

// Gives each test a reset playback model, two screens and a host with short waits. The windows are
// locals of the test body, so they go before the host does, and the host goes before standard
// error is put back.
class AvPlayerHostTest : public testing::Test {
 protected:
  void SetUp() override {
    // The model is shared by the whole process, so scripts and log entries of the previous test
    // would otherwise carry over. The expected ids, such as pipeline 1 and sink 2, count from this
    // reset.
    model().reset();
    // In pixels the screens are 320x240 (160x120 at scale 2) and 400x100 (scale 1). The largest of
    // each side is therefore 400x240, a size that neither screen has by itself, which the snapshot
    // test relies on.
    world().set_screens({os::Screen{4242, {0, 0, 160, 120}, 2, "Built-in", 60},
                         os::Screen{4343, {160, 0, 400, 100}, 1, "Side", 60}});
  }

  // The whole lines written to standard error since the test began.
  std::vector<std::string> stderr_lines() const {
    // Each call opens the file anew and reads from its beginning, so counts are cumulative over
    // the test and a line once seen stays seen.
    std::ifstream in(stderr_.path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
      if (!in.eof()) lines.push_back(line);  // a line still being written has no newline yet
    return lines;
  }

  // Whether a line matching `pattern` is logged within 30 s: the host's own waits run in real
  // time, late on a loaded machine.
  bool line_soon(const std::string& pattern) {
    // Returns at the first match, and a line logged before the call counts as well. It therefore
    // cannot be used to wait for a second copy of the same line.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (count_matching(stderr_lines(), pattern) > 0) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  // The returned pointer owns the window. Resetting it gives the lease back, so a test holds on to
  // it for as long as it needs the pipeline. On failure the test is marked failed and null comes
  // back.
  std::unique_ptr<VideoWindow> create(const ScreenId& screen = "4242",
                                      const std::string& path = kPath) {
    auto made = host.create(screen, path, 30);
    EXPECT_TRUE(made) << (made ? "" : to_string(made.error()));
    return made ? std::move(*made) : nullptr;
  }

  // Takes the path first and the screen second, the reverse of create(), since most failures here
  // concern the path. An unexpected success yields an empty message, so the caller's comparison
  // fails as well.
  std::string create_fails(const std::string& path = kPath, const ScreenId& screen = "4242") {
    auto made = host.create(screen, path, 30);
    EXPECT_FALSE(made);
    return made ? "" : made.error().message;
  }

  // The cast is unchecked: it holds because the windows passed in were made by an AvPlayerHost.
  // The window must not be null.
  static std::uint64_t id_of(const std::unique_ptr<VideoWindow>& window) {
    return static_cast<AvVideoWindow&>(*window).window.id();
  }

  // Every window the world made is closed and released, and the registries are empty.
  static void expect_nothing_left() {
    // Looks at ids 1 to 63, passing over ids without a window and entries with empty settings.
    // Call it only after the test has dropped its windows, because a live one fails all three
    // checks.
    for (std::uint64_t id = 1; id < 64; ++id) {
      if (auto w = world().window(id); w && !w->settings.empty()) {
        EXPECT_TRUE(w->closed && w->released) << "window " << id;
      }
    }
    EXPECT_TRUE(on_main([] { return avplayer::pipeline_pool().empty(); }));
    EXPECT_TRUE(on_main([] { return avplayer::player_windows().empty(); }));
  }

  // Standard error goes to one file for the whole test (the host's threads write to it at any
  // moment, so it is never handed back and forth between reads), and comes back at the end.
  struct StderrFile {
    // The process id keeps test processes that run side by side from writing to one file. Within a
    // process the name repeats from test to test.
    std::string path = (std::filesystem::temp_directory_path() /
                        fmt::format("avplayer-host-test-{}.stderr", ::getpid()))
                           .string();
    // Member initializers run before the constructor's body, so this duplicate still refers to the
    // real standard error when the body redirects the descriptor.
    int saved = ::dup(STDERR_FILENO);
    StderrFile() {
      // O_TRUNC empties a file of the same name from before, and O_APPEND puts each write at the
      // current end, whichever thread makes it.
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
      ::dup2(fd, STDERR_FILENO);
      ::close(fd);
    }
    // The descriptor is put back before the file is removed, so output after the test goes to the
    // real standard error again.
    ~StderrFile() {
      ::dup2(saved, STDERR_FILENO);
      ::close(saved);
      std::filesystem::remove(path);
    }
  };

  StderrFile stderr_;  // before the host, so it outlives the host's threads
  // Built together with the fixture, hence before SetUp runs. A test that needs other waits makes
  // a second host, as ShutdownStopsAWaitingSnapshotQuickly does.
  AvPlayerHost host{short_waits()};
};

// --- creation ---------------------------------------------------------------------------------

TEST_F(AvPlayerHostTest, WindowIdsStartAtOne) {
  // Asking for the next id does not use it up: the window created right after still gets 1.
  EXPECT_EQ(avplayer::next_window_id(), 1u);
  auto window = create();
  EXPECT_EQ(id_of(window), 1u);
}

// Pipelines and sinks draw their ids from one sequence in the model: the pipeline opened first is
// 1, and the sink attached for its window is 2. Later tests build on this numbering.
TEST_F(AvPlayerHostTest, CreationOpensStartsAttachesAndPrintsOneStageLine) {
  model().script(kPath, PipelineScript{.item_after = 2});
  auto window = create();
  const auto log = model().log();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0], "open /media/clip.mp4 -> 1");
  EXPECT_EQ(log[1], "start 1");
  EXPECT_THAT(log[2], testing::MatchesRegex("attach 1 view [0-9]+ -> 2"));
  const auto lines = stderr_lines();
  // The player and looper stages are expected at exact values. The other three vary from run to
  // run, so only their form with three decimals is checked.
  EXPECT_EQ(count_matching(lines, R"(KESTARA_SLO create_stages_ms probe=\d+\.\d{3} )"
                                  R"(item_ready=\d+\.\d{3} player=1\.500 looper=2\.500 )"
                                  R"(first_frame=\d+\.\d{3})"),
            1);
  const auto p = pipeline();
  ASSERT_TRUE(p);
  EXPECT_EQ(p->leases, 1u);
  EXPECT_EQ(p->label, kPath);
  const auto r = record(id_of(window));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->pixel_width, 320);  // 160 points at scale 2
  EXPECT_EQ(r->pixel_height, 240);
  EXPECT_EQ(r->fit, FitMode::Fill);
  window.reset();
  expect_nothing_left();
}

TEST_F(AvPlayerHostTest, TwoScreensOnOneFileShareOnePipelineThroughALink) {
  const auto dir = std::filesystem::temp_directory_path() / ("avhost-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string real = (dir / "clip.mp4").string();
  std::ofstream(real) << "x";
  // The file and the link have to exist on disk for the second path to lead to the first. The pool
  // entry is then looked up under `real` alone, with both windows counted as its leases.
  std::filesystem::create_symlink(real, dir / "link.mp4");

  auto first = create("4242", real);
  auto second = create("4343", (dir / "link.mp4").string());
  const auto log = model().log();
  EXPECT_EQ(std::count_if(log.begin(), log.end(),
                          [](const std::string& l) { return l.rfind("open ", 0) == 0; }),
            1);
  EXPECT_EQ(pipeline(real)->leases, 2u);
  // The window that joined prints no stage line of its own, because it opened and started nothing.
  EXPECT_EQ(count_matching(stderr_lines(), "KESTARA_SLO create_stages_ms .*"), 1);
  first.reset();
  second.reset();
  expect_nothing_left();
  std::filesystem::remove_all(dir);
}

TEST_F(AvPlayerHostTest, FailedCreationsLeaveNothing) {
  // `calls` holds just the first word of each logged call, without the opening one, so it shows
  // how far a creation got and what was undone afterwards.
  struct Case {
    PipelineScript script;
    std::string message;
    std::vector<std::string> calls;
  };
  // The undoing mirrors the progress. A refused open leaves nothing to close, a failed item needs
  // only `close`, and a looper failure comes after `start` and `attach`, so the sink is detached
  // and the player paused before the close.
  const std::vector<Case> cases = {
      {{.open_error = "GStreamer element tee is missing (install gstreamer1.0-plugins-base)"},
       "AVFoundation cannot play /media/clip.mp4: GStreamer element tee is missing (install "
       "gstreamer1.0-plugins-base)",
       {}},
      {{.item_error = "unsupported container video/webm"},
       "AVFoundation cannot play /media/clip.mp4: unsupported container video/webm",
       {"close"}},
      {{.item_after = std::nullopt},
       "AVFoundation did not load /media/clip.mp4 within 10 s",
       {"close"}},
      {{.looper_error = "internal data stream error"},
       "AVPlayerLooper failed to loop the video",
       {"start", "attach", "detach", "pause", "close"}},
      {{.looper_after = std::nullopt},
       "AVPlayerLooper did not become ready",
       {"start", "attach", "detach", "pause", "close"}},
  };
  for (const Case& c : cases) {
    // Resetting in each round gives every case an empty log, so its calls can be compared as a
    // whole list.
    model().reset();
    model().script(kPath, c.script);
    EXPECT_EQ(create_fails(), c.message);
    std::vector<std::string> calls;
    // Cuts a line at its first space, so that "attach 1 view 7 -> 2" becomes "attach" and the ids
    // play no part in the comparison.
    for (const auto& line : model().log())
      if (line.rfind("open ", 0) != 0) calls.push_back(line.substr(0, line.find(' ')));
    EXPECT_EQ(calls, c.calls) << c.message;
    expect_nothing_left();
  }
  // The stage line belongs to successful creations, so five failures leave none behind.
  EXPECT_EQ(count_matching(stderr_lines(), "KESTARA_SLO .*"), 0);
}

TEST_F(AvPlayerHostTest, BadScreensAndPathsFailBeforeAnything) {
  EXPECT_EQ(create_fails(kPath, "999"),
            "screen ScreenId(\"999\") not found; the display may have been unplugged");
  // The byte 0xFF can never occur in UTF-8. The message shows the replacement character in its
  // place, which keeps the line itself valid text.
  EXPECT_EQ(create_fails("/media/\xff.mp4"),
            "wallpaper path is not valid UTF-8: /media/\uFFFD.mp4");
  // An empty log shows that both checks come before the playback is asked to open anything.
  EXPECT_TRUE(model().log().empty());
  expect_nothing_left();
}

TEST_F(AvPlayerHostTest, ALateFirstFrameStillSucceeds) {
  // The script never delivers a frame, so the 150 ms first-frame wait runs out. Creation counts
  // that as slow, not as failed, and the stage line reports the time spent waiting.
  model().script(kPath, PipelineScript{.frames = false});
  auto window = create();
  ASSERT_TRUE(window);
  const auto lines = stderr_lines();
  std::smatch m;
  // The match results point into the strings of `lines`, which therefore has to stay alive and
  // unchanged until m[1] is read. find_if stops at the first hit, so no later attempt overwrites
  // them.
  const std::regex re(R"(.*first_frame=(\d+\.\d{3}))");
  const auto line = std::find_if(lines.begin(), lines.end(),
                                 [&](const std::string& l) { return std::regex_match(l, m, re); });
  ASSERT_NE(line, lines.end());
  EXPECT_GE(std::stod(m[1]), 150.0);
}

TEST_F(AvPlayerHostTest, AFreshProbeFindingThePipelineBuiltMeanwhileJoinsIt) {
  auto first = create();
  // A second fresh probe, as if the first window had not leased yet when it looked.
  on_main([] { avplayer::pipeline_pool().at(kPath).leases = 0; });
  // Seeing no leases, this creation opens a pipeline of its own. It gets id 3, after pipeline 1
  // and sink 2, and is closed again once the pool turns out to hold one for the file.
  auto second = create("4343");
  // Two windows hold the pipeline by now, so the forged count is put right before both give their
  // leases back at the end of the test.
  on_main([] { avplayer::pipeline_pool().at(kPath).leases = 2; });
  EXPECT_THAT(model().log(), Contains("close 3"));  // its own pipeline is thrown away
  EXPECT_EQ(pipeline()->player, 1u);
  // Both creations went through the stages of building a pipeline, so both print the line,
  // although only one pipeline remains.
  EXPECT_EQ(count_matching(stderr_lines(), "KESTARA_SLO create_stages_ms .*"), 2);
}

// --- controls ---------------------------------------------------------------------------------

TEST_F(AvPlayerHostTest, PauseAndResumeCountEpochsAndResumeOnlyOnce) {
  auto window = create();
  host.set_paused(*window, true);
  host.set_paused(*window, true);  // paused again: a new epoch all the same
  // Each accepted change adds one to the epoch: two pauses make 2, the first resume makes 3, and
  // the repeated resume leaves it there. Watch threads compare this number to find out whether
  // they are out of date.
  EXPECT_EQ(pipeline()->epoch, 2u);
  host.set_paused(*window, false);
  host.set_paused(*window, false);  // already resuming: nothing
  EXPECT_EQ(pipeline()->epoch, 3u);
  const auto log = model().log();
  EXPECT_EQ(count(log, "pause 1"), 2);
  EXPECT_EQ(count(log, "play 1 1"), 1);
  EXPECT_TRUE(line_soon(R"(KESTARA_SLO resume_presented_ms \d+\.\d{3} \(live\))"));
  // Seen motion ends the resuming state. Until then a further resume is ignored, as
  // NoMotionWithinTheWatchdogWaitIsReportedAndResumedKept shows.
  EXPECT_FALSE(pipeline()->resumed);
}

TEST_F(AvPlayerHostTest, SpeedIsSetWhilePlayingAndStoredWhilePaused) {
  auto window = create();
  host.set_speed(*window, 2);
  host.set_paused(*window, true);
  // While paused the speed is only noted; setting it on the player here would not fit the message,
  // which says that it applies on the next resume. The `play 1 0.5` entry shows the noted value
  // being used.
  host.set_speed(*window, 0.5);
  host.set_paused(*window, false);
  const auto lines = stderr_lines();
  EXPECT_EQ(count(lines, "kestarad: playback speed 2x (player rate 2)"), 1);
  EXPECT_EQ(count(lines, "kestarad: playback speed 0.5x (applies on next resume)"), 1);
  EXPECT_THAT(model().log(), Contains("play 1 0.5"));
}

TEST_F(AvPlayerHostTest, SoundCountsAudibleWindowsPerPipeline) {
  auto a = create("4242");
  auto b = create("4343");
  host.set_audio(*a, true);
  host.set_audio(*b, true);
  host.set_audio(*b, false);
  host.set_audio(*b, false);  // never audible now: the count stays
  EXPECT_THAT(
      stderr_lines(),
      testing::IsSupersetOf({"kestarad: wallpaper sound on (pipeline /media/clip.mp4, 1 audible "
                             "window)",
                             "kestarad: wallpaper sound on (pipeline /media/clip.mp4, 2 audible "
                             "windows)"}));
  // Three calls end at a count of one: `a` switched on, `b` switched off (2 to 1), and `b`
  // switched off again (1 stays 1). A call that changes nothing still prints its line.
  EXPECT_EQ(count(stderr_lines(),
                  "kestarad: wallpaper sound on (pipeline /media/clip.mp4, 1 audible window)"),
            3);
  // The pipeline is shared, so it stays unmuted as long as one window is audible. Only the last
  // one to fall silent mutes it.
  EXPECT_FALSE(model().muted(1));
  host.set_audio(*a, false);
  EXPECT_EQ(count(stderr_lines(),
                  "kestarad: wallpaper sound off (pipeline /media/clip.mp4, 0 audible windows)"),
            1);
  EXPECT_TRUE(model().muted(1));
}

TEST(AvPlayerGravity, PlayerLayerFrames) {
  using avplayer::player_layer_frame;
  const os::Rect bounds{0, 0, 1920, 1080};
  // For these three modes the layer simply covers the window, and the video's size and the scale
  // make no difference to the frame.
  for (FitMode fit : {FitMode::Fill, FitMode::Fit, FitMode::Stretch})
    EXPECT_EQ(player_layer_frame(fit, bounds, {3840, 2160}, 2), bounds);
  // At scale 2 the 3840x2160 pixels take up 1920x1080 points, which is exactly the window, so
  // nothing sticks out.
  EXPECT_EQ(player_layer_frame(FitMode::Center, bounds, {3840, 2160}, 2),
            (os::Rect{0, 0, 1920, 1080}));
  // At scale 1 the video is twice as wide and high as the window, and centring gives a negative
  // origin: (1920 - 3840) / 2 = -960 and (1080 - 2160) / 2 = -540.
  EXPECT_EQ(player_layer_frame(FitMode::Center, bounds, {3840, 2160}, 1),
            (os::Rect{-960, -540, 3840, 2160}));
  // Without a size, the window is covered; the bounds' origin is never added.
  EXPECT_EQ(player_layer_frame(FitMode::Center, {5, 5, 100, 50}, {0, 0}, 2),
            (os::Rect{0, 0, 100, 50}));
  // A scale that is not positive counts as 1, so the size stays 50x20 and the origin is (100 - 50)
  // / 2 = 25 and (50 - 20) / 2 = 15.
  EXPECT_EQ(player_layer_frame(FitMode::Center, {5, 5, 100, 50}, {50, 20}, -1),
            (os::Rect{25, 15, 50, 20}));
}

TEST_F(AvPlayerHostTest, GravityLaysOutTheSinkInPixels) {
  auto window = create();
  // The sink is laid out in pixels, so x is (320 - 1920) / 2 = -800 and y is (240 - 1080) / 2 =
  // -420. Center reaches the model as Fit inside a rectangle that already has the video's own
  // size.
  host.set_gravity(*window, FitMode::Center);
  const auto sink = record(id_of(window))->sink;
  // 1920 × 1080 pixels centred in a 320 × 240 pixel view.
  EXPECT_EQ(model().layout(sink), (std::pair{os::Rect{-800, -420, 1920, 1080}, os::Fit::Fit}));
  EXPECT_EQ(record(id_of(window))->fit, FitMode::Center);
  host.set_gravity(*window, FitMode::Stretch);
  EXPECT_EQ(model().layout(sink), (std::pair{os::Rect{0, 0, 320, 240}, os::Fit::Stretch}));
}

TEST_F(AvPlayerHostTest, ControlsOnAGonePipelineSayWhatTheSessionKeeps) {
  auto window = create();
  const auto id = id_of(window);
  // Emptying the registries by hand leaves a window object whose pipeline and record are gone.
  // Every control has to look them up again and cope with finding nothing.
  on_main([id] {
    avplayer::pipeline_pool().clear();
    avplayer::player_windows().erase(id);
  });
  // Speed and audio belong to the pipeline, so their messages name the file. Fit and overlay
  // belong to one window, so theirs name the window id.
  host.set_speed(*window, 1.25);
  host.set_audio(*window, true);
  host.set_gravity(*window, FitMode::Fit);
  host.set_overlay(*window, std::nullopt);
  host.set_paused(*window, true);  // silently nothing
  EXPECT_THAT(
      stderr_lines(),
      testing::IsSupersetOf(std::vector<std::string>{
          "kestarad: no live pipeline for /media/clip.mp4 — speed 1.25x stored by the session",
          "kestarad: no live pipeline for /media/clip.mp4 — audio on stored by the session",
          fmt::format("kestarad: no live window {} — fit Fit stored by the session for the next "
                      "apply",
                      id),
          fmt::format("kestarad: no live window {} — overlay frame stored by the session for "
                      "the next apply",
                      id)}));
  model().reset();  // the pipeline left the pool without a teardown
}

TEST_F(AvPlayerHostTest, TheTimerOverlayIsDrawnIntoTheWindowsSinkAndRemoved) {
  auto window = create();
  // The sink's id comes from the registry record because the model keeps overlays by sink, not by
  // window.
  const auto sink = record(id_of(window))->sink;
  OverlayFrame frame;
  frame.overlay.variant = Overlay::BigTimer{BigTimerStyle::Digits, 0};
  frame.all_screens = true;
  frame.phase_total_secs = 1500;
  frame.remaining_secs = 600;
  frame.paused = true;
  host.set_overlay(*window, frame);
  const auto drawn = model().overlay(sink);
  ASSERT_TRUE(drawn);
  EXPECT_FALSE(drawn->picture.pixels.empty());
  host.set_overlay(*window, std::nullopt);
  EXPECT_FALSE(model().overlay(sink));
  EXPECT_THAT(model().log(), Contains(fmt::format("set_overlay {} none", sink)));
}

// --- watchdog and snapshot ----------------------------------------------------------------------

TEST_F(AvPlayerHostTest, ALoopWrapCountsAsMotion) {
  // The clock moves on by 0.3 in a clip of length 10, so 9.9 is followed by 10.2, which wraps to
  // 0.2. If only a larger time counted as motion, this resume would look stuck.
  model().script(kPath, PipelineScript{.duration = 10, .step = 0.3});
  auto window = create();
  host.set_paused(*window, true);
  model().set_time(1, 9.9);
  host.set_paused(*window, false);  // 9.9 is the baseline, then 0.2: wrapped
  EXPECT_TRUE(line_soon(R"(KESTARA_SLO resume_presented_ms \d+\.\d{3} \(live\))"));
}

TEST_F(AvPlayerHostTest, NoMotionWithinTheWatchdogWaitIsReportedAndResumedKept) {
  // With a step of 0 the clock stands still, so the watchdog finds no motion and its wait runs
  // out.
  model().script(kPath, PipelineScript{.step = 0});
  auto window = create();
  host.set_paused(*window, true);
  host.set_paused(*window, false);
  EXPECT_TRUE(line_soon("kestarad: AVPlayer resume did not show motion within 5 s"));
  // The flag stays set because no motion was seen, and that is why the next resume is ignored: the
  // pause made epoch 1, the resume made 2, and it remains 2.
  EXPECT_TRUE(pipeline()->resumed);
  host.set_paused(*window, false);  // still resuming: no new epoch
  EXPECT_EQ(pipeline()->epoch, 2u);
}

TEST_F(AvPlayerHostTest, ALongPauseReleasesTheDecoderOnceForTwoWindowsAndResumeRebuilds) {
  model().script(kPath, PipelineScript{.looper_after = 3});
  // Two pixels in one row of 8 bytes, four bytes to a pixel. The content does not matter, as the
  // test only follows where the picture ends up.
  model().script_frame(os::Picture{2, 1, 8, std::vector<std::uint8_t>(8, 0x40)});
  auto a = create("4242");
  auto b = create("4343");
  // An unmistakable position to follow through the test: the frame is taken at 4.25, the release
  // record keeps it, and the rebuilt player seeks to it.
  model().set_time(1, 4.25);
  host.set_paused(*a, true);
  host.set_paused(*b, true);  // the first pause's snapshot finds a newer epoch
  ASSERT_TRUE(line_soon(
      "kestarad: paused wallpaper released its decoder \\(frame kept on every screen\\)"));
  // Leaves time for a second snapshot thread to release the decoder again, which the count of one
  // would then reveal.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(count(stderr_lines(),
                  "kestarad: paused wallpaper released its decoder (frame kept "
                  "on every screen)"),
            1);
  auto log = model().log();
  EXPECT_EQ(count(log, "frame_at /media/clip.mp4 4.25 400x240"), 1);  // the largest of each side
  EXPECT_EQ(count(log, "release_decoder 1"), 1);
  const auto sink_a = record(id_of(a))->sink, sink_b = record(id_of(b))->sink;
  ASSERT_TRUE(model().freeze(sink_a));
  EXPECT_EQ(model().freeze(sink_a), model().freeze(sink_b));  // one image for both
  EXPECT_EQ(pipeline()->released->frame_time, 4.25);

  // A third window on the released pipeline shows the kept frame at once.
  auto c = create("4242");
  EXPECT_EQ(model().freeze(record(id_of(c))->sink), model().freeze(sink_a));
  c.reset();

  // Both windows share the pipeline, so resuming through one of them brings it back for both, and
  // both lose their kept frame below.
  host.set_paused(*a, false);
  ASSERT_TRUE(line_soon(R"(KESTARA_SLO resume_presented_ms \d+\.\d{3} \(rebuilt\))"));
  ASSERT_TRUE(line_soon(R"(KESTARA_SLO resume_stages_ms item_create=0\.500 looper_create=0\.250 )"
                        R"(ready=\d+\.\d{3} playing=\d+\.\d{3} display=\d+\.\d{3} )"
                        R"(motion=\d+\.\d{3} seek_land_delta=\d+\.\d{3} prebuilt=1\.000)"));
  log = model().log();
  const auto rebuild = std::find(log.begin(), log.end(), "rebuild 1");
  const auto seek = std::find(log.begin(), log.end(), "seek 1 4.25 inexact");
  ASSERT_NE(rebuild, log.end());
  ASSERT_NE(seek, log.end());
  // The order matters: the rebuilt player has to be moved to the kept frame's time before it
  // plays, or the picture would jump when the kept frame is taken away.
  EXPECT_LT(rebuild, seek);
  EXPECT_EQ(*(seek + 1), "play 1 1");
  EXPECT_FALSE(model().freeze(sink_a));  // the kept frame goes at motion
  EXPECT_FALSE(model().freeze(sink_b));
  EXPECT_FALSE(pipeline()->resumed);
  EXPECT_FALSE(pipeline()->last_release);
}

TEST_F(AvPlayerHostTest, AResumeWithinTheDelayKeepsTheDecoder) {
  // The pause starts a snapshot thread that wakes after its delay. By then the resume has raised
  // the epoch, so the thread finds itself out of date and takes no frame.
  auto window = create();
  host.set_paused(*window, true);
  host.set_paused(*window, false);
  ASSERT_TRUE(line_soon(R"(KESTARA_SLO resume_presented_ms .* \(live\))"));
  std::this_thread::sleep_for(1200ms);  // past the snapshot's wait
  EXPECT_THAT(model().log(), Not(Contains(HasSubstr("frame_at"))));
  // The detailed stage line goes with a rebuilt resume. A live one creates no item or looper and
  // prints only its presentation time.
  EXPECT_EQ(count_matching(stderr_lines(), "KESTARA_SLO resume_stages_ms .*"), 0);
}

TEST_F(AvPlayerHostTest, AFailedExtractionKeepsTheDecoder) {
  model().script_frame(Err(std::string("no frame at 12 s (the video ends at 10 s)")));
  auto window = create();
  host.set_paused(*window, true);
  EXPECT_TRUE(line_soon(R"(kestarad: paused-frame snapshot failed \(no frame at 12 s \(the video )"
                        R"(ends at 10 s\)\); keeping decoder)"));
  EXPECT_THAT(model().log(), Not(Contains("release_decoder 1")));
  // Without a release record there is nothing to rebuild, and the player keeps what it needs to go
  // on.
  EXPECT_FALSE(pipeline()->released);
}

TEST_F(AvPlayerHostTest, TheThreadsOfATornDownPipelineLeaveTheFilesNextPipelineAlone) {
  auto first = create();
  const os::PipelineId old = pipeline()->player;
  first.reset();
  auto second = create();
  ASSERT_NE(pipeline()->player, old);
  // The file's new pipeline stands at the epoch that the old one's threads carry.
  on_main([] { avplayer::pipeline_pool().at(kPath).epoch = 1; });
  // Both functions are called directly instead of on threads, so their work is over when they
  // return and the absence of effects can be checked at once. Path and epoch match the new
  // pipeline, so the old player id is all that tells them apart.
  avplayer::paused_frame_snapshot(kPath, old, 1, short_waits());
  avplayer::resume_watchdog({kPath, old, {}, std::chrono::steady_clock::now(), 1, false},
                            short_waits());
  EXPECT_FALSE(pipeline()->released);
  EXPECT_THAT(model().log(), Not(Contains(HasSubstr("frame_at"))));
  EXPECT_EQ(count_matching(stderr_lines(), ".*resume.*"), 0);
}

// --- teardown ---------------------------------------------------------------------------------

TEST_F(AvPlayerHostTest, DroppingWindowsGivesLeasesBackAndTheLastStopsThePipeline) {
  auto a = create("4242");
  auto b = create("4343");
  host.set_audio(*a, true);
  host.set_audio(*b, true);
  a.reset();
  EXPECT_EQ(pipeline()->leases, 1u);
  // The line appears first when `a` is switched on and again when `a` leaves, taking the count
  // from 2 back to 1. A dropped window gives back its share of the sound as well as its lease.
  EXPECT_EQ(count(stderr_lines(),
                  "kestarad: wallpaper sound on (pipeline /media/clip.mp4, 1 audible window)"),
            2);
  EXPECT_THAT(model().log(), Not(Contains("pause 1")));
  b.reset();
  EXPECT_EQ(count(stderr_lines(),
                  "kestarad: wallpaper sound off (pipeline /media/clip.mp4, 0 audible windows)"),
            1);
  const auto log = model().log();
  // Sink 3 is the one of `b`, after pipeline 1 and the sink 2 of `a`. The sink goes first, then
  // the player is paused, and closing comes last.
  EXPECT_THAT(std::vector(log.end() - 3, log.end()), ElementsAre("detach 3", "pause 1", "close 1"));
  expect_nothing_left();
}

TEST_F(AvPlayerHostTest, ASilentWindowLeavesWithoutASoundLine) {
  // Neither window ever had sound, so dropping one changes no audible count and there is nothing
  // to announce.
  auto a = create("4242");
  auto b = create("4343");
  a.reset();
  EXPECT_EQ(count_matching(stderr_lines(), "kestarad: wallpaper sound .*"), 0);
}

TEST_F(AvPlayerHostTest, ShutdownStopsAWaitingSnapshotQuickly) {
  auto slow = short_waits();
  slow.snapshot_delay = 3s;
  // This host pauses a window that the fixture's host made. That works because pool and registry
  // are shared by all hosts, while the snapshot delay comes from the host that is asked to pause.
  AvPlayerHost waiting{slow};
  model().script(kPath, {});
  auto window = create();
  waiting.set_paused(*window, true);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(avplayer::stop_watch_threads(2s));
  // The thread had a 3 s delay ahead of it, so finishing in less than 1 s shows that it was woken
  // and did not sleep to the end.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  std::this_thread::sleep_for(50ms);
  EXPECT_THAT(model().log(), Not(Contains(HasSubstr("frame_at"))));
  // Later pauses start no thread.
  waiting.set_paused(*window, true);
  EXPECT_FALSE(avplayer::spawn_watch_thread([] {}));
}

}  // namespace
