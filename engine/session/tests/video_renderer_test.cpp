/*
 * Exercises VideoRenderer against fakes that write to one shared call log, and checks the order of
 * calls as well as which screens are left with a window. Windows are numbered in order of
 * creation, so avplayer-2 is the second one made in a test, whichever screen it is on. The log and
 * the captured text lines run on between steps, so tests empty them before the step they examine.
 * The last test checks the validation and screen-selection functions without a renderer.
 */
#include "engine/session/video_renderer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/render_rules.h"
#include "engine/session/tests/session_fixture.h"

namespace session::test {
namespace {

// Each call of the log as "name arg arg ...", arguments in their JSON form.
std::vector<std::string> call_lines(fakes::CallLog& log) {
  std::vector<std::string> out;
  for (const auto& e : log.entries()) {
    std::string line = e["call"].get<std::string>();
    // Strings go in bare because dump would put quotes around them; other values keep their JSON
    // form, as in "overlay_pool.sync null" followed by a list.
    for (const auto& a : e["args"]) line += " " + (a.is_string() ? a.get<std::string>() : a.dump());
    out.push_back(line);
  }
  // Emptying the log here makes the next reading start with the calls made after this one.
  log.clear();
  return out;
}

class VideoRendererTest : public SessionTest {
 protected:
  // The third screen is "10" so that byte order (1, 10, 2) differs from the order in which the
  // screens are listed (1, 2, 10). The log is cleared last to keep set-up calls out of the
  // expectations.
  VideoRendererTest() {
    system.platform->set_screens({kLaptop, kMonitor, {"10", "Side", 1920, 1080, 1.0, 60}});
    write_file(data / "a.mp4", "v");
    write_file(data / "b.mp4", "v");
    write_file(data / "c.png", "p");
    system.log->clear();
  }

  // An empty screen list means every connected screen. A name whose kind cannot be inferred is
  // passed on as Video, which leaves the refusal to the renderer under test.
  Result<void, RenderError> apply(const std::string& name, std::vector<ScreenId> screens = {},
                                  bool paused = false) {
    const auto kind = rotation::infer_kind(name).value_or(MediaKind::Video);
    return video.apply({{data / name, kind}, std::move(screens)}, *system.workspace, paused);
  }

  VideoRenderer video = video_renderer(24);
};

TEST_F(VideoRendererTest, AVideoOnEveryScreenThenTheStillsStopAndTheOverlaysSync) {
  ASSERT_TRUE(apply("a.mp4"));
  const std::string a = data / "a.mp4";
  // Each window is created, configured and shown before the next is begun, in the order the
  // screens are listed. The stills stop only once all windows are up, and the overlay pool gets
  // the ids in byte order.
  EXPECT_EQ(call_lines(*system.log),
            (std::vector<std::string>{
                "workspace.screen_ids", "avplayer.create 1 " + a + " 24",
                "avplayer.set_speed avplayer-1 1.0", "avplayer.set_gravity avplayer-1 fill",
                "avplayer.show avplayer-1", "avplayer.create 2 " + a + " 24",
                "avplayer.set_speed avplayer-2 1.0", "avplayer.set_gravity avplayer-2 fill",
                "avplayer.show avplayer-2", "avplayer.create 10 " + a + " 24",
                "avplayer.set_speed avplayer-3 1.0", "avplayer.set_gravity avplayer-3 fill",
                "avplayer.show avplayer-3", "still_windows.stop_all",
                R"(overlay_pool.sync null ["1","10","2"])"}));
  // One line per window, not per request, so three screens give three equal lines.
  EXPECT_EQ(lines.take(), (std::vector<std::string>{"kestarad: video engine avplayer for " + a,
                                                    "kestarad: video engine avplayer for " + a,
                                                    "kestarad: video engine avplayer for " + a}));
}

TEST_F(VideoRendererTest, ANewWindowReplacesTheOldOneAfterItIsShownAndPausedDuringAPause) {
  ASSERT_TRUE(apply("a.mp4", {"2"}));
  system.log->clear();
  ASSERT_TRUE(apply("b.mp4", {"2"}, true));
  const auto calls = call_lines(*system.log);
  // A line that is not in the log gets calls.size(), which is never less than another position, so
  // a missing left-hand line fails its check.
  const auto at = [&](const std::string& line) {
    return std::find(calls.begin(), calls.end(), line) - calls.begin();
  };
  // The old window, avplayer-1, closes only after the new one is shown and paused, so the screen
  // is never without a window in between.
  EXPECT_LT(at("avplayer.show avplayer-2"), at("avplayer.set_paused avplayer-2 true"));
  EXPECT_LT(at("avplayer.set_paused avplayer-2 true"), at("avplayer.close avplayer-1"));
  EXPECT_LT(at("avplayer.close avplayer-1"), at(R"(still_windows.stop_screens ["2"])"));
}

TEST_F(VideoRendererTest, FailuresTextsAndWhatStaysInPlace) {
  struct Case {
    std::string name;
    std::vector<ScreenId> screens;
    std::string text;
  };
  // The unknown screen is named once although it was asked for twice, and the available ones keep
  // their listed order.
  const std::vector<Case> cases{
      {"c.mp3", {}, "unsupported wallpaper format"},
      {"gone.mp4", {}, "decode error: wallpaper file not found: " + (data / "gone.mp4")},
      {"a.mp4",
       {"1", "9", "9"},
       "decode error: screen(s) not found: 9 (available: 1, 2, 10); the display may have "
       "been unplugged"},
  };
  for (const auto& c : cases) {
    const auto applied = apply(c.name, c.screens);
    ASSERT_FALSE(applied) << c.name;
    EXPECT_EQ(to_string(applied.error()), c.text);
  }
  // The request for "1" and "9" put nothing on screen 1 either: an unknown id refuses the whole
  // request before a window is made.
  EXPECT_TRUE(video.video_screens().empty());
  // Both engines failing on the second screen under Auto: the first screen's window stays and the
  // stills are not stopped.
  system.avplayer->add_create_failure({"2", std::nullopt, "boom"});
  system.mpv->add_create_failure({"2", std::nullopt, "bust"});
  // Drops the earlier lines, so that the last one read below comes from the next apply.
  lines.take();
  system.log->clear();
  const auto applied = apply("a.mp4", {"1", "2"});
  ASSERT_FALSE(applied);
  EXPECT_EQ(to_string(applied.error()),
            "decode error: avplayer: decode error: boom; mpv: decode error: bust");
  EXPECT_EQ(video.video_screens(), (std::vector<ScreenId>{"1"}));
  for (const auto& call : call_lines(*system.log)) EXPECT_FALSE(call.starts_with("still_windows"));
  EXPECT_EQ(lines.take().back(), "kestarad: avplayer could not load " + (data / "a.mp4") +
                                     " (decode error: boom); falling back to mpv");
}

TEST_F(VideoRendererTest, AStillClosesTheVideoWindowsOfItsScreensFirst) {
  ASSERT_TRUE(apply("a.mp4"));
  system.log->clear();
  // The still is refused after the video window on screen 2 has been closed, so that window is
  // gone although apply failed; screens 1 and 10 were not asked for and keep theirs.
  system.stills->set_apply_failure(RenderError::unsupported());
  ASSERT_FALSE(apply("c.png", {"2"}));
  EXPECT_EQ(video.video_screens(), (std::vector<ScreenId>{"1", "10"}));
  system.stills->set_apply_failure(std::nullopt);
  ASSERT_TRUE(apply("c.png"));
  EXPECT_TRUE(video.video_screens().empty());
}

// Windows by number: avplayer-1 is on screen 2, avplayer-2 on 10, avplayer-3 on 1, and avplayer-4
// on 1 after the close. Sound goes only to a window playing the file applied last.
TEST_F(VideoRendererTest, SoundGoesToTheSmallestScreenInByteOrderOnlyWhenItChanges) {
  ASSERT_TRUE(apply("a.mp4", {"2", "10"}));
  ASSERT_TRUE(apply("b.mp4", {"1"}));
  system.log->clear();
  video.audio_on = true;
  video.route_audio();  // b.mp4 was applied last: only screen 1 plays it
  // The second call finds the sound already in place and logs nothing.
  video.route_audio();
  EXPECT_EQ(call_lines(*system.log),
            (std::vector<std::string>{"avplayer.set_audio avplayer-3 true"}));
  // No window plays b.mp4 after this, so the close is the only call and the sound does not move to
  // a.mp4.
  video.close_screens({"1"});
  EXPECT_EQ(call_lines(*system.log), (std::vector<std::string>{"avplayer.close avplayer-3"}));
  ASSERT_TRUE(apply("a.mp4", {"1"}));
  system.log->clear();
  video.route_audio();
  EXPECT_EQ(call_lines(*system.log),
            (std::vector<std::string>{"avplayer.set_audio avplayer-4 true"}));
  ASSERT_TRUE(apply("a.mp4", {"2"}));  // a new window starts muted
  video.close_screens({"1"});
  // Closing screen 1 routes the sound again by itself. Screens 10 and 2 both play a.mp4, and "10"
  // sorts before "2" in byte order, so avplayer-2 gets it.
  EXPECT_EQ(call_lines(*system.log).back(), "avplayer.set_audio avplayer-2 true");
}

TEST_F(VideoRendererTest, EngineChoiceAndTheFrameRateCap) {
  engine = EngineChoice::FallbackOnly;
  video = video_renderer(30);
  ASSERT_TRUE(apply("a.mp4", {"1"}));
  // Index 1, because the first call of an apply asks the workspace for the screen ids. The 30
  // comes from the renderer built above in place of the fixture's 24.
  EXPECT_EQ(call_lines(*system.log)[1], "mpv.create 1 " + (data / "a.mp4") + " 30");
  EXPECT_TRUE(lines.take().empty());  // the engine line belongs to Auto
}

TEST_F(VideoRendererTest, TheLayoutFallsBackToTheIdsThenToNothing) {
  EXPECT_EQ(current_screen_layout(*system.workspace).size(), 3u);
  // A failing workspace gives empty lists rather than an error, for the layout and for the
  // connected screens alike.
  system.workspace->set_failure("no screens");
  EXPECT_TRUE(current_screen_layout(*system.workspace).empty());
  EXPECT_TRUE(connected_screens(*system.workspace).empty());
}

TEST(RenderRules, ValidateAndSelectScreens) {
  TempDir dir;
  write_file(dir / "a.mp4", "v");
  std::filesystem::create_directory(dir / "d.mp4");
  EXPECT_EQ(video_renderer::validate({dir / "a.mp4", MediaKind::Video}).value(), dir / "a.mp4");
  // This file was never created, yet the error is about the format: the extension is checked
  // before the file is looked for.
  EXPECT_EQ(video_renderer::validate({dir / "a.png", MediaKind::Video}).error(),
            RenderError::unsupported());
  // The path exists but is a directory, which counts as not found.
  EXPECT_EQ(video_renderer::validate({dir / "d.mp4", MediaKind::Video}).error(),
            RenderError::decode("wallpaper file not found: " + (dir / "d.mp4")));
  // The byte 0xff cannot occur in UTF-8, so the message shows the replacement character U+FFFD,
  // written here as its three bytes.
  EXPECT_EQ(video_renderer::validate({"/m/\xff.mp4", MediaKind::Video}).error(),
            RenderError::decode("wallpaper path is not valid UTF-8: /m/\xef\xbf\xbd.mp4"));
  EXPECT_EQ(static_renderer::validate({dir / "a.mp4", MediaKind::Image}).error(),
            RenderError::unsupported());
  const std::vector<ScreenId> connected{"1", "2"};
  EXPECT_EQ(static_renderer::select_screens({}, connected).value(), connected);
  // Repeats are dropped and the first occurrence sets the place, so 2, 1, 2 becomes 2, 1. Below,
  // one unknown id is enough to refuse the request, and unknown ids are listed in the order asked.
  EXPECT_EQ(static_renderer::select_screens({"2", "1", "2"}, connected).value(),
            (std::vector<ScreenId>{"2", "1"}));
  EXPECT_EQ(static_renderer::select_screens({"9", "1", "8"}, connected).error().message,
            "screen(s) not found: 9, 8 (available: 1, 2); the display may have been unplugged");
}

}  // namespace
}  // namespace session::test
