// The libmpv host on the model world with the fake libmpv: creation, controls, the render loop
// and the teardown, read from the fake's call log and the world's log.

#include "engine/video/native/mpv_host.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <mpv/render.h>

#include <algorithm>
#include <regex>
#include <thread>

#include "engine/mpv_loader/fake/fake_mpv_control.h"
#include "engine/process/native/testing/pump_main.h"
#include "engine/video/native/mpv_args.h"
#include "os/model/world.h"

// Only the world is set up here. The fake libmpv gets its script anew for each creation through
// load_script.
void install_test_backend() { os::model::test_world(); }

namespace {

using namespace std::chrono_literals;
using os::model::test_world;
using testing::Contains;
using testing::HasSubstr;
using testing::Not;
using video_window::AppKitHost;
using video_window::MpvWindow;

constexpr const char* kPath = "/media/clip.webm";
constexpr const char* kRenderThread = "kestara-video-r";  // the 15 bytes the system keeps

os::model::World& world() { return test_world().world; }

// Calls other than the render thread's idle polling.
std::vector<std::string> calls_without_polling() {
  // How often the render thread polls depends on timing, so those two calls would make whole-list
  // comparisons unstable. The wait of the loading step is logged as `mpv_wait_event` without the 0
  // and stays in.
  std::vector<std::string> out;
  for (const auto& call : fake_mpv::call_names())
    if (call != "mpv_render_context_update" && call != "mpv_wait_event 0") out.push_back(call);
  return out;
}

int count(const std::vector<std::string>& calls, const std::string& call) {
  return static_cast<int>(std::count(calls.begin(), calls.end(), call));
}

// Waits (at most 5 s) until the fake has logged `call`.
bool logged_soon(const std::string& call) {
  // Needs the exact text of the call, and one logged before this function was entered counts too.
  // To wait for a repeated call, count the entries instead, as AResumeIsTimedOnceAtItsFirstFrame
  // does.
  for (int i = 0; i < 500; ++i) {
    if (count(fake_mpv::call_names(), call) > 0) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// Each test gets a world with one screen and a host over the fake libmpv. The fake is scripted in
// create() and create_fails(), so a test that calls a host directly has to load a script itself
// first.
class MpvHostTest : public testing::Test {
 protected:
  void SetUp() override {
    // The world outlives the single test, and CreationErrorsLeaveNothingBehind switches GL
    // failures on, so they are switched off here.
    world().set_gl_failure(os::model::GlFailure::None);
    // 160x120 points at scale 2 give the 320x240 pixels that the render and overlay expectations
    // use.
    world().set_screens({os::Screen{4242, {0, 0, 160, 120}, 2, "Built-in", 60}});
  }

  std::unique_ptr<VideoWindow> create(const FakeMpvScript& script = {}) {
    // Loading a script also empties the fake's call log, so the calls a test reads begin with this
    // creation.
    fake_mpv::load_script(script);
    auto made = host.create("4242", kPath, 30);
    EXPECT_TRUE(made) << (made ? "" : to_string(made.error()));
    return made ? std::move(*made) : nullptr;
  }

  // On an unexpected success the test is marked failed and an empty error is returned, so the
  // caller's comparison can still run.
  RenderError create_fails(const FakeMpvScript& script) {
    fake_mpv::load_script(script);
    auto made = host.create("4242", kPath, 30);
    EXPECT_FALSE(made);
    return made ? RenderError{} : made.error();
  }

  // The windows the world has, every one of them closed and released.
  static void expect_no_window_left() {
    // Ids without a window are skipped. The others must be both closed and released, because a
    // window left behind with its thread is closed but not released.
    for (os::WindowId id = 1; id < 1000; ++id) {
      auto state = world().window(id);
      if (!state) continue;
      EXPECT_TRUE(state->closed && state->released) << "window " << id;
    }
  }

  // Declared before `host`, which is initialized from it. The load wait is one second, which the
  // time-out case lets run out and finds again in its message as "1s".
  video_window::MpvWaits waits{5000ms, 1000ms, 1000ms};
  AppKitHost host{video_renderer::libmpv_check(), waits};
};

TEST_F(MpvHostTest, CreatesInOrderAndDrawsOnTheRenderThread) {
  auto window = create();
  ASSERT_TRUE(window);
  std::vector<std::string> expected = {"mpv_client_api_version", "mpv_create"};
  // The options must reach the player in the builder's order and before mpv_initialize, so the
  // expected list is made from the builder itself.
  for (const auto& [name, value] : MpvArgsBuilder::build(30).pairs())
    expected.push_back("mpv_set_option " + name + "=" + value);
  expected.insert(expected.end(), {"mpv_initialize", "mpv_render_context_create opengl",
                                   "mpv_render_context_set_update_callback",
                                   std::string("mpv_command loadfile ") + kPath, "mpv_wait_event",
                                   "mpv_wait_event"});  // START_FILE, then FILE_LOADED
  EXPECT_EQ(calls_without_polling(), expected);
  // Events are drained by the render thread only once the load has seen FILE_LOADED.
  int load_waits = 0;
  // calls() also tells which thread made a call, which call_names() leaves out. The render context
  // has to be created, polled and freed on the one thread that holds the GL context.
  for (const auto& call : fake_mpv::calls()) {
    if (call.call.starts_with("mpv_render_context")) {
      EXPECT_EQ(call.thread, kRenderThread);
    }
    if (call.call == "mpv_wait_event") ++load_waits;
    if (call.call == "mpv_wait_event 0") {
      // Two waits belong to loading, START_FILE and FILE_LOADED. If the render thread drained
      // events earlier, it could swallow the one that the creation is waiting for.
      EXPECT_EQ(load_waits, 2) << "drained before loaded";
    }
  }
}

TEST_F(MpvHostTest, ARefusedProfileIsNotedOnceAndCreationGoesOn) {
  FakeMpvScript script;
  // A refused `profile` can be done without, whereas a refused `vo` ends the creation, as a case
  // of CreationErrorsLeaveNothingBehind shows.
  script.refused_options = {{"profile", MPV_ERROR_OPTION_ERROR}};
  testing::internal::CaptureStderr();
  auto first = create(script);
  auto second = create(script);
  EXPECT_TRUE(first && second);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "kestarad: mpv option profile=fast refused (error setting option (Raw(-7))); going on "
            "without it\n");
}

TEST_F(MpvHostTest, WithoutLibmpvEveryCreationFailsAndTheNoticeComesOnce) {
  // The function given to the check returns the reason why the library cannot be used. That reason
  // appears in the notice on standard error, while the returned error keeps to a general text.
  video_renderer::LibmpvCheck missing([] { return std::optional<std::string>("gone"); });
  AppKitHost without{missing, waits};
  fake_mpv::load_script({});
  testing::internal::CaptureStderr();
  for (int i = 0; i < 2; ++i) {
    auto made = without.create("4242", kPath, 30);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error(),
              RenderError::decode("libmpv is not available on this computer (fallback engine off)"));
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "kestarad: libmpv is not available (gone); fallback engine (WebM, MKV…) is off, "
            "AVPlayer still plays MP4/MOV\n");
  // The check comes before any use of the library, so not a single libmpv call is logged for the
  // two attempts.
  EXPECT_TRUE(fake_mpv::call_names().empty());
}

TEST_F(MpvHostTest, CreationErrorsLeaveNothingBehind) {
  // One way for a creation to fail, set up through the fake's script, the GL failure or both, with
  // the exact error expected.
  struct Case {
    std::string name;
    FakeMpvScript script;
    os::model::GlFailure gl = os::model::GlFailure::None;
    std::string error;
    // Null where the failure comes before a player exists, as with a version mismatch or a missing
    // pixel format. A refused option ends the player with mpv_terminate_destroy, the later
    // failures with mpv_destroy.
    const char* destroy;  // how the player ends, if one was made
  };
  FakeMpvScript old_api;
  // libmpv packs its version as major * 65536 + minor, so 65536 is 1.0, while the linked 131074 is
  // 2 * 65536 + 2, or 2.2. The major numbers differ and the library is refused.
  old_api.client_api_version = 65536;
  FakeMpvScript refused_vo;
  refused_vo.refused_options = {{"vo", MPV_ERROR_OPTION_ERROR}};
  FakeMpvScript no_render_context;
  no_render_context.render_context_result = MPV_ERROR_LOADING_FAILED;
  FakeMpvScript unknown_format;
  unknown_format.after_load = FakeMpvScript::AfterLoad::EndFile;
  unknown_format.end_file_error = MPV_ERROR_UNKNOWN_FORMAT;
  FakeMpvScript ends_at_once;
  ends_at_once.after_load = FakeMpvScript::AfterLoad::EndFile;
  // A regular end of file carries no error code, yet the creation fails all the same because
  // nothing was ever shown. The 0 in its message is the value of this reason.
  ends_at_once.end_file_reason = MPV_END_FILE_REASON_EOF;
  FakeMpvScript never_loads;
  // No event follows the load command, so the load wait runs out.
  never_loads.after_load = FakeMpvScript::AfterLoad::Nothing;
  FakeMpvScript loadfile_refused;
  loadfile_refused.loadfile_result = MPV_ERROR_LOADING_FAILED;
  const std::string p = kPath;
  const Case cases[] = {
      {"version",
       old_api,
       {},
       "mpv initialization failed: VersionMismatch { linked: 131074, loaded: 65536 }",
       nullptr},
      {"option",
       refused_vo,
       {},
       "mpv initialization failed: error setting option (Raw(-7))",
       "mpv_terminate_destroy"},
      {"pixel format",
       {},
       os::model::GlFailure::NoPixelFormat,
       "could not create an OpenGL pixel format for video",
       nullptr},
      {"context",
       {},
       os::model::GlFailure::NoContext,
       "could not create an OpenGL context for video",
       "mpv_destroy"},
      {"render context",
       no_render_context,
       {},
       "mpv render context creation failed: loading failed (Raw(-13))",
       "mpv_destroy"},
      {"unknown format",
       unknown_format,
       {},
       "mpv failed to play " + p + ": unrecognized file format (Raw(-17))",
       "mpv_destroy"},
      {"ends at once",
       ends_at_once,
       {},
       "playback of " + p + " ended before its first frame (0)",
       "mpv_destroy"},
      {"time-out",
       never_loads,
       {},
       "timed out after 1s waiting for mpv to load " + p,
       "mpv_destroy"},
      {"loadfile",
       loadfile_refused,
       {},
       "mpv loadfile refused " + p + ": loading failed (Raw(-13))",
       "mpv_destroy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    world().set_gl_failure(c.gl);
    EXPECT_EQ(create_fails(c.script), RenderError::decode(c.error));
    const auto calls = fake_mpv::call_names();
    // Adding up both ways of ending shows that a player is ended exactly once and that none is
    // ended where none was made.
    EXPECT_EQ(count(calls, "mpv_destroy") + count(calls, "mpv_terminate_destroy"),
              c.destroy ? 1 : 0);
    if (c.destroy) {
      EXPECT_EQ(count(calls, c.destroy), 1);
    }
    // The render thread, when it made a render context, freed it before the player ended.
    const auto freed = std::find(calls.begin(), calls.end(), "mpv_render_context_free");
    const auto destroyed = std::find(calls.begin(), calls.end(), "mpv_destroy");
    // Cases that fail before the render context exists have nothing to free, so the order is
    // checked only when a free was logged.
    if (freed != calls.end()) {
      EXPECT_LT(freed, destroyed);
    }
    expect_no_window_left();
  }
}

TEST_F(MpvHostTest, AStalledGlInitLeavesTheThreadBehind) {
  // The stalled call will not return by itself, so short waits keep the test quick: one runs out
  // on GL init and another on asking the thread to stop.
  waits = {200ms, 1000ms, 200ms};
  AppKitHost impatient{video_renderer::libmpv_check(), waits};
  FakeMpvScript stalls;
  stalls.render_context_stalls = true;
  fake_mpv::load_script(stalls);
  testing::internal::CaptureStderr();
  auto made = impatient.create("4242", kPath, 30);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "kestarad: video render thread for screen 4242 did not stop within 200ms; leaving it "
            "behind\n");
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), RenderError::decode("render thread did not finish GL init in time (dead "
                                              "or stalled); stopped"));
  // The thread is still inside libmpv and may use the player when it wakes, so the player is left
  // alone.
  EXPECT_THAT(fake_mpv::call_names(), Not(Contains("mpv_destroy")));
  const auto log = world().log();
  // Searches from the end because the world's log may hold windows from earlier, and the latest
  // one belongs to this creation.
  const auto window = std::find_if(log.rbegin(), log.rend(), [](const std::string& line) {
    return line.starts_with("create_window");
  });
  // "create_window" and the space after it take 14 characters, so the id starts there. stoull
  // stops at the first character that is not a digit.
  const os::WindowId id = std::stoull(window->substr(14));
  EXPECT_TRUE(world().window(id)->closed);
  // The window is taken off the screen but not released, since the thread left behind still holds
  // on to what it draws into.
  EXPECT_FALSE(world().window(id)->released);

  fake_mpv::release_stall();  // the thread comes back, sees stop and ends by itself
  EXPECT_TRUE(logged_soon("mpv_render_context_free"));
}

TEST_F(MpvHostTest, ControlsSetTheirPropertiesAndPrintFailures) {
  FakeMpvScript script;
  // A refused property is still logged as a call, so the expected list is complete and the
  // refusals show only on standard error.
  script.refused_properties = {{"keepaspect", MPV_ERROR_OPTION_ERROR},
                               {"aid", MPV_ERROR_OPTION_ERROR},
                               {"speed", MPV_ERROR_OPTION_ERROR}};
  auto window = create(script);
  ASSERT_TRUE(window);
  // Marks the end of the creation's calls, so that only what the controls do is compared below.
  const auto before = calls_without_polling().size();
  testing::internal::CaptureStderr();
  host.set_gravity(*window, FitMode::Center);
  host.set_gravity(*window, FitMode::Stretch);
  host.set_audio(*window, false);
  host.set_audio(*window, true);
  host.set_fps_cap(*window, 24);
  host.set_speed(*window, 2.5);
  host.set_speed(*window, 1.0);
  host.set_paused(*window, true);
  const auto calls = calls_without_polling();
  // The order of the sound calls is mirrored: off mutes first, then drops the track and the
  // output, and on restores the output, then the track, and unmutes last. Each fit sets all three
  // of its properties, even when the middle one is refused.
  EXPECT_EQ(std::vector<std::string>(calls.begin() + static_cast<long>(before), calls.end()),
            (std::vector<std::string>{
                "mpv_set_property panscan=0.0", "mpv_set_property keepaspect=yes",
                "mpv_set_property video-unscaled=yes", "mpv_set_property panscan=0.0",
                "mpv_set_property keepaspect=no", "mpv_set_property video-unscaled=no",
                "mpv_set_property mute=yes", "mpv_set_property aid=no", "mpv_set_property ao=null",
                "mpv_set_property ao=", "mpv_set_property aid=auto", "mpv_set_property mute=no",
                "mpv_set_property vf=fps=24", "mpv_set_property speed=2.5",
                "mpv_set_property speed=1", "mpv_set_property pause=1"}));
  const std::string e = "error setting option (Raw(-7))";
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "kestarad: setting video wallpaper fit keepaspect=yes failed: " + e +
                "\nkestarad: setting video wallpaper fit keepaspect=no failed: " + e +
                "\nkestarad: setting video wallpaper audio aid=no failed: " + e +
                "\nkestarad: setting video wallpaper audio aid=auto failed: " + e +
                "\nkestarad: setting video wallpaper speed to 2.5x failed: " + e +
                "\nkestarad: setting video wallpaper speed to 1x failed: " + e + "\n");
}

TEST_F(MpvHostTest, TheOverlayGoesToMpvsDisplayAndLeavesWithoutATrace) {
  auto window = create();
  ASSERT_TRUE(window);
  OverlayFrame frame;
  frame.overlay.variant = Overlay::BigTimer{BigTimerStyle::Digits, 0.5};
  frame.all_screens = true;
  frame.phase_total_secs = 60;
  frame.remaining_secs = 30;
  // Collects from the whole call log each time, so the sizes checked below are totals since the
  // creation.
  auto overlay_calls = [] {
    std::vector<std::string> found;
    for (const auto& call : fake_mpv::calls())
      if (call.call.starts_with("mpv_command overlay")) found.push_back(call.call);
    return found;
  };
  host.set_overlay(*window, frame);
  // The dim layer covers the 160x120-point host at scale 2: one premultiplied image of 320x240.
  const auto added = overlay_calls();
  ASSERT_EQ(added.size(), 1u);
  // The address after `&` changes from run to run and is left open. The final 1280 is the length
  // of a row in bytes, 320 pixels of 4 bytes each.
  EXPECT_THAT(added[0],
              testing::MatchesRegex("mpv_command overlay-add 0 0 0 &[0-9]+ 0 bgra 320 240 1280"));
  frame.overlay.variant = Overlay::Clock{};
  host.set_overlay(*window, frame);  // a clock draws nothing
  EXPECT_EQ(overlay_calls().back(), "mpv_command overlay-remove 0");
  host.set_overlay(*window, std::nullopt);
  // One add and one remove. The clock has already taken the image away, so clearing the overlay
  // once more sends no command.
  EXPECT_EQ(overlay_calls().size(), 2u);  // nothing left to remove
}

TEST_F(MpvHostTest, FramesRenderPresentAndReportTheSwap) {
  auto window = create();
  ASSERT_TRUE(window);
  fake_mpv::push_update(MPV_RENDER_UPDATE_FRAME);
  // Reporting the swap is the last step of a frame, so once it is logged the render call and the
  // buffer flush can be checked without waiting.
  ASSERT_TRUE(logged_soon("mpv_render_context_report_swap"));
  EXPECT_THAT(fake_mpv::call_names(),
              Contains("mpv_render_context_render fbo=0 size=320x240 format=0 flip_y=1"));
  EXPECT_THAT(world().log(), Contains(testing::StartsWith("flush_buffer ")));
  // Once loaded, the render thread drains mpv's events.
  EXPECT_THAT(fake_mpv::call_names(), Contains("mpv_wait_event 0"));
}

TEST_F(MpvHostTest, AFailedRenderIsNotPresented) {
  FakeMpvScript script;
  // A negative result stands for a failed render. The buffer then holds no proper frame, so it is
  // neither flushed nor reported as swapped.
  script.render_result = -1;
  auto window = create(script);
  ASSERT_TRUE(window);
  // The world's log goes on from earlier tests, so only lines added after this point may be
  // searched for a flush.
  const auto before = world().log().size();
  fake_mpv::push_update(MPV_RENDER_UPDATE_FRAME);
  fake_mpv::push_update(0);  // the pass after the failed frame
  ASSERT_TRUE(logged_soon("mpv_render_context_render fbo=0 size=320x240 format=0 flip_y=1"));
  // There is no event to wait for when showing that something does not happen, so the render
  // thread simply gets time to make the mistake.
  std::this_thread::sleep_for(100ms);
  EXPECT_THAT(fake_mpv::call_names(), Not(Contains("mpv_render_context_report_swap")));
  const auto log = world().log();
  EXPECT_THAT(std::vector<std::string>(log.begin() + static_cast<long>(before), log.end()),
              Not(Contains(testing::StartsWith("flush_buffer "))));
}

TEST_F(MpvHostTest, AFlagAboveBit31EndsTheLoop) {
  auto window = create();
  ASSERT_TRUE(window);
  // The update flags are 64 bits wide, and this is the lowest bit that does not fit in 32.
  fake_mpv::push_update(std::uint64_t{1} << 32);
  EXPECT_TRUE(logged_soon("mpv_render_context_free"));
  // The thread frees its own render context as it leaves the loop. The player stays until the
  // window is torn down, so it must still be there now.
  EXPECT_THAT(fake_mpv::call_names(), Not(Contains("mpv_destroy")));
}

TEST_F(MpvHostTest, AResumeIsTimedOnceAtItsFirstFrame) {
  auto window = create();
  ASSERT_TRUE(window);
  testing::internal::CaptureStderr();
  host.set_paused(*window, true);
  // A frame shown while paused must not be taken for the resume's first frame, so one is presented
  // before the resume.
  fake_mpv::push_update(MPV_RENDER_UPDATE_FRAME);
  ASSERT_TRUE(logged_soon("mpv_render_context_report_swap"));
  host.set_paused(*window, false);
  fake_mpv::push_update(MPV_RENDER_UPDATE_FRAME);
  fake_mpv::push_update(MPV_RENDER_UPDATE_FRAME);
  // Three swaps are expected, one while paused and two after the resume. Waiting for the third
  // makes sure that a second timing line would already have been written.
  for (int i = 0; i < 500 && count(fake_mpv::call_names(), "mpv_render_context_report_swap") < 3;
       ++i)
    std::this_thread::sleep_for(10ms);
  const std::string err = testing::internal::GetCapturedStderr();
  // The expression has to match everything that was captured, so a second line or any other
  // message fails the test.
  EXPECT_TRUE(std::regex_match(err, std::regex("KESTARA_SLO resume_presented_ms \\d+\\.\\d{3}\n")))
      << err;
}

TEST_F(MpvHostTest, TeardownEndsTheThreadThenThePlayerThenTheWindow) {
  auto window = create();
  ASSERT_TRUE(window);
  // The ids have to be read before the reset, because the window object is gone afterwards while
  // the world still remembers the id.
  const auto gl_view = static_cast<MpvWindow&>(*window).window.get();
  ASSERT_TRUE(gl_view);
  const os::WindowId id = *gl_view;
  window.reset();
  const auto calls = fake_mpv::calls();
  ASSERT_GE(calls.size(), 2u);
  // The render thread frees its context as its last libmpv call, and only then is the player
  // destroyed. libmpv requires the render context to be freed before its player.
  EXPECT_EQ(calls[calls.size() - 2], (FakeMpvCall{kRenderThread, "mpv_render_context_free"}));
  EXPECT_EQ(calls.back().call, "mpv_destroy");
  const auto log = world().log();
  const auto released = std::find(log.begin(), log.end(), fmt::format("release {}", id));
  const auto context_gone = std::find_if(log.begin(), log.end(), [](const std::string& line) {
    return line.starts_with("release_context ");
  });
  ASSERT_NE(released, log.end());
  // The GL context goes before the window that it drew into.
  EXPECT_LT(context_gone, released);
  EXPECT_TRUE(world().window(id)->released);
}

TEST_F(MpvHostTest, ARenderThreadStuckInMpvIsLeftBehindOnTeardown) {
  // Dropping the window waits this long for the render thread, so a short limit keeps the test
  // quick. The fixture's host is already built, hence the second one.
  waits.stop = 200ms;
  AppKitHost impatient{video_renderer::libmpv_check(), waits};
  FakeMpvScript script;
  script.render_stalls = true;
  fake_mpv::load_script(script);
  auto made = impatient.create("4242", kPath, 30);
  ASSERT_TRUE(made);
  auto window = std::move(*made);
  const os::WindowId id = *static_cast<MpvWindow&>(*window).window.get();
  fake_mpv::push_update(MPV_RENDER_UPDATE_FRAME);
  // The thread has to be inside the stalled render call before the window is dropped; otherwise it
  // could see the stop in time and end normally.
  ASSERT_TRUE(logged_soon("mpv_render_context_render fbo=0 size=320x240 format=0 flip_y=1"));
  testing::internal::CaptureStderr();
  window.reset();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "kestarad: video render thread for screen 4242 did not stop within 200ms; leaving it "
            "behind\n");
  EXPECT_THAT(fake_mpv::call_names(), Not(Contains("mpv_destroy")));
  EXPECT_TRUE(world().window(id)->closed);
  EXPECT_FALSE(world().window(id)->released);
  // Lets the thread finish while the test is still running, and the next line waits until it has
  // freed its render context.
  fake_mpv::release_stall();
  EXPECT_TRUE(logged_soon("mpv_render_context_free"));
}

TEST(MpvHost, PixelSizesTruncateAndSaturate) {
  // 160.7 * 2 is 321.4, and the fraction is cut off.
  EXPECT_EQ(video_window::to_pixels(160.7, 2), 321);
  // Values beyond the 32-bit range stop at its ends. A plain conversion of such a double to an
  // integer is undefined in C++.
  EXPECT_EQ(video_window::to_pixels(1e12, 2), INT32_MAX);
  EXPECT_EQ(video_window::to_pixels(-1e12, 2), INT32_MIN);
  // NaN compares false with both limits, so clamping alone would let it through. It has to come
  // out as 0.
  EXPECT_EQ(video_window::to_pixels(std::nan(""), 2), 0);
  // Whole seconds are written in seconds and shorter times in milliseconds, which gives the "1s"
  // and "200ms" in the messages above.
  EXPECT_EQ(video_window::duration_text(10000ms), "10s");
  EXPECT_EQ(video_window::duration_text(200ms), "200ms");
}

}  // namespace
