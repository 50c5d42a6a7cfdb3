// The GStreamer playback and the FFmpeg frames on a private Xvfb, with clips that ffmpeg makes at
// the start: loading and the container rule, two windows on one pipeline, branches joining and
// leaving while it plays, the loop's wrap, pause, rate, the decoder release with its freeze
// picture and the rebuild, a window joining a paused pipeline, a picture drawn before its window
// is shown, the overlay over the bars, turned clips, and the frame at a time. This thread plays
// the main thread: it pumps the pipelines' reports and the X events.

#include "os/linux/gst_playback.h"

#include <gst/gst.h>
#include <gtest/gtest.h>
// After gtest: Xlib's macros (None) would break it.
#include <X11/Xutil.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <thread>

#include "os/linux/ffmpeg_frames.h"
#include "os/linux/tests/xvfb_fixture.h"
#include "os/linux/x11_backend.h"

extern char** environ;

// GLib's and the X image sink's own allocations that live until the process ends.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libglib-2.0.so\nleak:libXext.so\nleak:libgstreamer-1.0.so\n";
}

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

void run_checked(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << args.back();
}

// A copy of the quarter-turned `from` whose track matrix also scales by 2: FFmpeg reads the same
// turn from it, GStreamer's demuxer tags no orientation.
void scale_turn(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  const std::size_t box = bytes.find("tkhd", bytes.rfind("moov"));
  ASSERT_NE(box, std::string::npos);
  ASSERT_EQ(bytes[box + 4], 0) << "a version 0 track header";
  // The matrix's a, b, c and d (16.16 fixed point, big-endian) follow 40 bytes of fields.
  for (const std::size_t at : {box + 44, box + 48, box + 56, box + 60}) {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value = value << 8 | static_cast<std::uint8_t>(bytes[at + i]);
    value = static_cast<std::uint32_t>(static_cast<std::int32_t>(value) * 2);
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (24 - 8 * i));
  }
  std::ofstream(to, std::ios::binary) << bytes;
}

// One server, connection, playback and set of clips for the whole binary.
struct World {
  World() {
    XInitThreads();
    server = std::make_unique<xvfb::Server>();
    ::setenv("DISPLAY", server->display().c_str(), 1);  // the sinks connect by themselves
    backend = std::make_unique<os::linux_x11::X11Backend>(XOpenDisplay(server->display().c_str()));
    display = backend->display();
    playback = std::make_unique<os::linux_gst::GstPlayback>(*backend);
    dir = fs::temp_directory_path() / ("gst-playback-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string source = "testsrc2=size=320x180:rate=30:duration=5";
    run_checked({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i", source,
                 "-c:v", "libx264", "-g", "60", "-pix_fmt", "yuv420p", clip("h264.mp4")});
    run_checked({"ffmpeg",
                 "-nostdin",
                 "-loglevel",
                 "error",
                 "-y",
                 "-f",
                 "lavfi",
                 "-i",
                 source,
                 "-f",
                 "lavfi",
                 "-i",
                 "sine=frequency=440:duration=5",
                 "-c:v",
                 "libx264",
                 "-g",
                 "60",
                 "-pix_fmt",
                 "yuv420p",
                 "-c:a",
                 "aac",
                 "-shortest",
                 clip("aac.mp4")});
    run_checked({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                 "testsrc2=size=160x90:rate=30:duration=1", "-c:v", "libvpx-vp9", "-deadline",
                 "realtime", clip("vp9.webm")});
    run_checked({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                 "color=red:size=160x120:rate=30:duration=1", "-c:v", "libx264", "-pix_fmt",
                 "yuv420p", clip("red43.mp4")});
    // Stored 160x90, blue left and red right, shown a quarter turn counterclockwise (this
    // FFmpeg's reading of "rotate", which it keeps only when it copies the stream): red above
    // blue.
    run_checked({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                 "color=red:size=160x90:rate=30:duration=2", "-vf",
                 "drawbox=x=0:y=0:w=80:h=90:color=blue:t=fill", "-c:v", "libx264", "-pix_fmt",
                 "yuv420p", clip("stored.mp4")});
    run_checked({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", clip("stored.mp4"), "-c",
                 "copy", "-metadata:s:v:0", "rotate=90", clip("turned.mp4")});
    scale_turn(clip("turned.mp4"), clip("scaled-turn.mp4"));
    std::ofstream random(clip("random.mp4"), std::ios::binary);
    std::mt19937 bytes(7);
    for (int i = 0; i < 64 * 1024; ++i) random.put(static_cast<char>(bytes()));
  }
  // At exit: every test has closed its pipelines, so nothing draws on the server any more.
  ~World() {
    playback.reset();
    backend.reset();
    server.reset();
    fs::remove_all(dir);
  }

  std::string clip(const std::string& name) const { return (dir / name).string(); }

  std::unique_ptr<xvfb::Server> server;
  std::unique_ptr<os::linux_x11::X11Backend> backend;
  Display* display = nullptr;  // the backend's
  std::unique_ptr<os::linux_gst::GstPlayback> playback;
  fs::path dir;
};

World& world() {
  static World made;
  return made;
}

os::linux_gst::GstPlayback& playback() { return *world().playback; }

// Polls `done` (pumping) for at most `limit`.
bool soon(const std::function<bool()>& done, std::chrono::milliseconds limit = 5000ms) {
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    playback().pump();
    while (world().backend->wait_and_dispatch(0ms) == os::WaitResult::Event) {
    }
    if (done()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

os::StageStatus settled_item(os::PipelineId id) {
  os::StageStatus status;
  soon([&] {
    return (status = playback().item_status(id)).state != os::StageStatus::State::Undecided;
  });
  return status;
}

// A top-level window to attach to, not shown yet.
::Window hidden_at(int x, int y, int width, int height) {
  Display* d = world().display;
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  attributes.background_pixel = 0xff00ff;
  return XCreateWindow(d, DefaultRootWindow(d), x, y, static_cast<unsigned>(width),
                       static_cast<unsigned>(height), 0, CopyFromParent, InputOutput,
                       CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
}

void show(::Window window) {
  XMapWindow(world().display, window);
  XSync(world().display, False);
}

// A shown top-level window to attach to.
os::ViewId view_at(int x, int y, int width, int height) {
  const ::Window w = hidden_at(x, y, width, height);
  show(w);
  return w;
}

// The screen's pixels in a rectangle, as 0xRRGGBB values.
std::vector<unsigned long> grab(int x, int y, int width, int height) {
  Display* d = world().display;
  XImage* image = XGetImage(d, DefaultRootWindow(d), x, y, static_cast<unsigned>(width),
                            static_cast<unsigned>(height), AllPlanes, ZPixmap);
  std::vector<unsigned long> pixels;
  for (int j = 0; j < height; ++j)
    for (int i = 0; i < width; ++i) pixels.push_back(XGetPixel(image, i, j) & 0xffffff);
  XDestroyImage(image);
  return pixels;
}

// A pipeline of `name`, loaded and started.
os::PipelineId started(const std::string& name) {
  auto id = playback().open(world().clip(name));
  EXPECT_TRUE(id);
  EXPECT_EQ(settled_item(*id).state, os::StageStatus::State::Ready);
  playback().start(*id);
  return *id;
}

// The longest time between two new pictures of `sink` while `during` runs, sampled every 2 ms.
std::chrono::milliseconds longest_gap(os::SinkId sink, std::chrono::milliseconds during) {
  auto last_change = Clock::now();
  std::uint64_t last = playback().frames_shown(sink);
  std::chrono::milliseconds longest{0};
  const auto end = Clock::now() + during;
  while (Clock::now() < end) {
    playback().pump();
    const std::uint64_t now = playback().frames_shown(sink);
    if (now != last) {
      longest = std::max(longest, std::chrono::duration_cast<std::chrono::milliseconds>(
                                      Clock::now() - last_change));
      last_change = Clock::now();
      last = now;
    }
    std::this_thread::sleep_for(2ms);
  }
  return std::max(
      longest, std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - last_change));
}

bool moves(os::SinkId sink) {
  const std::uint64_t before = playback().frames_shown(sink);
  return soon([&] { return playback().frames_shown(sink) > before + 3; }, 3000ms);
}

// Whether some installed video decoder is a hardware one.
bool hardware_decoder_installed() {
  GList* factories =
      gst_element_factory_list_get_elements(GST_ELEMENT_FACTORY_TYPE_DECODER, GST_RANK_NONE);
  bool found = false;
  for (GList* f = factories; f != nullptr && !found; f = f->next) {
    auto* factory = GST_ELEMENT_FACTORY(f->data);
    const char* klass = gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS);
    found = klass && std::string_view(klass).find("Video") != std::string_view::npos &&
            os::linux_gst::is_hardware_decoder(GST_OBJECT_NAME(factory), klass);
  }
  gst_plugin_feature_list_free(factories);
  return found;
}

TEST(GstPlayback, HardwareDecodersAreKnownByClassOrName) {
  const struct {
    const char* factory;
    const char* klass;
    bool hardware;
  } cases[] = {
      {"avdec_h264", "Codec/Decoder/Video", false},
      {"avdec_h265", "Codec/Decoder/Video", false},
      {"vah264dec", "Codec/Decoder/Video/Hardware", true},
      {"nvh265dec", "Codec/Decoder/Video/Hardware", true},
      {"vaapih264dec", "Codec/Decoder/Video", true},
      {"v4l2h264dec", "Codec/Decoder/Video", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(os::linux_gst::is_hardware_decoder(c.factory, c.klass), c.hardware) << c.factory;
}

TEST(GstPlayback, LoadsQuickTimeAndRefusesOtherContainers) {
  auto id = playback().open(world().clip("h264.mp4"));
  ASSERT_TRUE(id);
  EXPECT_EQ(settled_item(*id).state, os::StageStatus::State::Ready);
  const auto size = playback().presentation_size(*id);
  ASSERT_TRUE(size);
  EXPECT_EQ(size->width, 320);
  EXPECT_EQ(size->height, 180);
  // Decoded in software where no hardware decoder is installed, and never claimed otherwise.
  if (!hardware_decoder_installed()) {
    EXPECT_FALSE(os::linux_gst::hardware_decoding());
  }
  playback().close(*id);

  auto webm = playback().open(world().clip("vp9.webm"));
  ASSERT_TRUE(webm);
  const auto refused = settled_item(*webm);
  EXPECT_EQ(refused.state, os::StageStatus::State::Failed);
  EXPECT_EQ(refused.error, "unsupported container video/webm");
  playback().close(*webm);

  for (const char* name : {"random.mp4", "missing.mp4"}) {
    auto bad = playback().open(world().clip(name));
    ASSERT_TRUE(bad);
    const auto failed = settled_item(*bad);
    EXPECT_EQ(failed.state, os::StageStatus::State::Failed) << name;
    EXPECT_FALSE(failed.error.empty()) << name;
    playback().close(*bad);
  }
}

TEST(GstPlayback, OnePipelineShowsInTwoWindowsAndBranchesComeAndGoWithoutAStall) {
  const os::PipelineId id = started("aac.mp4");
  const auto left = playback().attach(id, view_at(0, 0, 160, 90));
  const auto right = playback().attach(id, view_at(160, 0, 160, 90));
  playback().set_layout(left, {0, 0, 160, 90}, os::Fit::Fill);
  playback().set_layout(right, {0, 0, 160, 90}, os::Fit::Fill);
  ASSERT_TRUE(
      soon([&] { return playback().looper_status(id).state == os::StageStatus::State::Ready; }));
  ASSERT_TRUE(moves(left));
  ASSERT_TRUE(moves(right));
  // Both windows show pictures that change.
  const auto first_left = grab(0, 0, 160, 90), first_right = grab(160, 0, 160, 90);
  std::this_thread::sleep_for(300ms);
  EXPECT_NE(grab(0, 0, 160, 90), first_left);
  EXPECT_NE(grab(160, 0, 160, 90), first_right);
  EXPECT_NE(std::count(first_left.begin(), first_left.end(), 0xff00ffUL), 160 * 90);

  // A third window joins and leaves while the others play on.
  const auto joining = playback().attach(id, view_at(0, 100, 160, 90));
  playback().set_layout(joining, {0, 0, 160, 90}, os::Fit::Fit);
  EXPECT_TRUE(moves(joining));
  EXPECT_LT(longest_gap(left, 300ms), 200ms);
  playback().detach(joining);
  EXPECT_LT(longest_gap(left, 300ms), 200ms);

  // The loop's wrap adds no gap: against the same stretch in the middle of the clip. A wrap that
  // stalls does so every time, where a starved machine's pause lands in one stretch only: the
  // best of up to three wraps is compared.
  playback().seek(id, 1.5, true);
  const auto steady = longest_gap(right, 1500ms);
  auto wrap = std::chrono::milliseconds::max();
  for (int i = 0; i < 3 && wrap >= steady + 100ms; ++i) {
    playback().seek(id, 4.5, true);
    wrap = std::min(wrap, longest_gap(right, 1500ms));
  }
  EXPECT_LT(wrap, steady + 100ms);
  EXPECT_LT(playback().current_time(id), 2.0);

  playback().detach(left);
  playback().detach(right);
  playback().close(id);
}

TEST(GstPlayback, PauseRateReleaseAndRebuild) {
  const os::PipelineId id = started("h264.mp4");
  const auto sink = playback().attach(id, view_at(0, 120, 160, 90));
  playback().set_layout(sink, {0, 0, 160, 90}, os::Fit::Fit);
  ASSERT_TRUE(moves(sink));
  EXPECT_EQ(playback().time_control(id), 2);

  playback().pause(id);
  std::this_thread::sleep_for(200ms);
  const std::uint64_t paused_at = playback().frames_shown(sink);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(playback().frames_shown(sink), paused_at);
  EXPECT_EQ(playback().time_control(id), 0);
  playback().play(id, 1);
  EXPECT_TRUE(moves(sink));

  // Twice the rate, about twice the media time in the same wall time. A rate that is not applied
  // is off every time, where a starved machine holds back one stretch only: the best of up to
  // three pairs of stretches is judged.
  const auto media_in_a_second = [&] {
    const double t0 = playback().current_time(id);
    std::this_thread::sleep_for(1000ms);
    return playback().current_time(id) - t0;
  };
  double ratio = 0;
  for (int i = 0; i < 3 && (ratio < 1.6 || ratio > 2.4); ++i) {
    playback().seek(id, 0, true);
    std::this_thread::sleep_for(300ms);
    const double normal = media_in_a_second();
    EXPECT_EQ(playback().set_rate(id, 2), 2);
    std::this_thread::sleep_for(100ms);
    ratio = media_in_a_second() / normal;
    playback().set_rate(id, 1);
  }
  EXPECT_GT(ratio, 1.6);
  EXPECT_LT(ratio, 2.4);

  // Released: the freeze picture shows; rebuilt and seeked, pictures come again.
  playback().pause(id);
  os::Picture red{2, 2, 8, std::vector<std::uint8_t>(16)};
  for (int i = 0; i < 4; ++i) red.pixels[i * 4 + 2] = 0xff;
  playback().set_freeze(sink, std::make_shared<os::Picture>(red), os::Fit::Fill);
  playback().release_decoder(id);
  EXPECT_FALSE(playback().presentation_size(id));
  const auto shown = grab(0, 120, 160, 90);
  EXPECT_EQ(std::count(shown.begin(), shown.end(), 0xff0000UL), 160 * 90);
  const auto rebuilt = playback().rebuild(id);
  EXPECT_TRUE(rebuilt.item_reused);
  ASSERT_TRUE(soon([&] {
    return playback().item_status(id).state == os::StageStatus::State::Ready &&
           playback().looper_status(id).state == os::StageStatus::State::Ready;
  }));
  playback().seek(id, 2.5, false);
  playback().play(id, 1);
  EXPECT_TRUE(moves(sink));
  playback().set_freeze(sink, nullptr, os::Fit::Fill);
  std::this_thread::sleep_for(200ms);
  const auto after = grab(0, 120, 160, 90);
  EXPECT_LT(std::count(after.begin(), after.end(), 0xff0000UL), 160 * 90 / 2);

  // Once it played again, a seek while paused shows its picture, as before the release.
  playback().pause(id);
  ASSERT_TRUE(soon([&] { return playback().time_control(id) == 0; }));
  const auto before_seek = grab(0, 120, 160, 90);
  playback().seek(id, playback().current_time(id) > 2.5 ? 0.5 : 4, true);
  EXPECT_TRUE(soon([&] { return grab(0, 120, 160, 90) != before_seek; }, 3000ms));
  playback().detach(sink);
  playback().close(id);
}

TEST(GstPlayback, AWindowJoiningAPausedPipelineShowsItsPictureAtOnce) {
  const os::PipelineId id = started("h264.mp4");
  const auto playing = playback().attach(id, view_at(0, 120, 160, 120));
  playback().set_layout(playing, {0, 0, 160, 120}, os::Fit::Fill);
  ASSERT_TRUE(moves(playing));
  playback().pause(id);
  ASSERT_TRUE(soon([&] { return playback().time_control(id) == 0; }));

  // The same picture in both, though nothing plays; also after a change of layout (a 16:9
  // clip cropped, then stretched).
  const auto joining = playback().attach(id, view_at(160, 120, 160, 120));
  playback().set_layout(joining, {0, 0, 160, 120}, os::Fit::Fill);
  EXPECT_TRUE(soon([&] { return grab(160, 120, 160, 120) == grab(0, 120, 160, 120); }, 3000ms));
  const auto shown = grab(0, 120, 160, 120);
  EXPECT_LT(std::count(shown.begin(), shown.end(), 0UL), 160 * 120 / 2);  // not black
  playback().set_layout(joining, {0, 0, 160, 120}, os::Fit::Stretch);
  playback().set_layout(playing, {0, 0, 160, 120}, os::Fit::Stretch);
  EXPECT_TRUE(soon(
      [&] {
        const auto now = grab(0, 120, 160, 120);
        return now != shown && grab(160, 120, 160, 120) == now;
      },
      3000ms));

  playback().play(id, 1);
  EXPECT_TRUE(moves(joining));
  playback().detach(joining);
  playback().detach(playing);
  playback().close(id);
}

TEST(GstPlayback, APictureDrawnBeforeItsWindowIsShownAppearsWithIt) {
  const os::PipelineId id = started("h264.mp4");
  const ::Window window = hidden_at(0, 0, 160, 90);
  const auto sink = playback().attach(id, window);
  playback().set_layout(sink, {0, 0, 160, 90}, os::Fit::Fill);
  ASSERT_TRUE(moves(sink));
  playback().pause(id);
  ASSERT_TRUE(soon([&] { return playback().time_control(id) == 0; }));
  std::this_thread::sleep_for(300ms);  // the paused sink draws its picture, still off screen
  const std::uint64_t drawn = playback().frames_shown(sink);

  // Nothing plays: only the picture drawn off screen can fill the window.
  show(window);
  EXPECT_TRUE(soon(
      [&] {
        const auto shown = grab(0, 0, 160, 90);
        return std::count(shown.begin(), shown.end(), 0UL) < 160 * 90 / 2;  // not black
      },
      2000ms));
  EXPECT_EQ(playback().frames_shown(sink), drawn);
  playback().detach(sink);
  playback().close(id);
}

TEST(GstPlayback, GravityCropsOrBarsThePictureAndTheOverlayGoesOverIt) {
  const os::PipelineId id = started("red43.mp4");
  const auto sink = playback().attach(id, view_at(0, 240 - 90, 160, 90));
  playback().set_layout(sink, {0, 0, 160, 90}, os::Fit::Fill);
  ASSERT_TRUE(moves(sink));
  std::this_thread::sleep_for(100ms);
  auto shown = grab(0, 150, 160, 90);
  EXPECT_EQ(std::count_if(shown.begin(), shown.end(),
                          [](unsigned long p) { return (p >> 16) > 200 && (p & 0xffff) < 0x3030; }),
            160 * 90);
  playback().set_layout(sink, {0, 0, 160, 90}, os::Fit::Fit);  // 120 wide: bars of 20
  std::this_thread::sleep_for(300ms);
  shown = grab(0, 150, 160, 90);
  EXPECT_EQ(shown[45 * 160 + 5], 0u);
  EXPECT_GT(shown[45 * 160 + 80] >> 16, 200u);

  // An opaque green overlay bar from (10, 30) to (40, 40) of the view: over the left bar and the
  // video, then over the freeze picture.
  auto overlay = std::make_shared<os::OverlayImage>();
  overlay->x = 10;
  overlay->y = 30;
  overlay->picture = os::Picture{30, 10, 120, std::vector<std::uint8_t>(1200)};
  for (int i = 0; i < 300; ++i)
    overlay->picture.pixels[i * 4 + 1] = overlay->picture.pixels[i * 4 + 3] = 0xff;
  playback().set_overlay(sink, overlay);
  EXPECT_TRUE(soon([&] { return grab(35, 185, 1, 1)[0] == 0x00ff00UL; }, 2000ms));
  EXPECT_EQ(grab(12, 185, 1, 1)[0], 0x00ff00UL);  // in the bar
  EXPECT_EQ(grab(12, 175, 1, 1)[0], 0u);          // the bar above it
  EXPECT_GT(grab(60, 185, 1, 1)[0] >> 16, 200u);  // red beside it
  os::Picture blue{1, 1, 4, {0xff, 0, 0, 0xff}};
  playback().set_freeze(sink, std::make_shared<os::Picture>(blue), os::Fit::Fill);
  EXPECT_EQ(grab(35, 185, 1, 1)[0], 0x00ff00UL);
  EXPECT_EQ(grab(60, 185, 1, 1)[0], 0x0000ffUL);
  playback().set_overlay(sink, nullptr);
  EXPECT_EQ(grab(35, 185, 1, 1)[0], 0x0000ffUL);
  playback().set_freeze(sink, nullptr, os::Fit::Fill);
  EXPECT_EQ(grab(12, 185, 1, 1)[0], 0u);  // the bar is black again
  playback().detach(sink);
  playback().close(id);
}

bool red(unsigned long p) { return (p >> 16) > 200 && (p & 0xffff) < 0x3030; }
bool blue(unsigned long p) { return (p & 0xff) > 200 && (p >> 8) < 0x3030; }

TEST(GstPlayback, ATurnedClipStandsUprightAndIsLaidOutByItsTurnedSize) {
  // Turned by the stream's orientation tag, and by its display matrix where it has no tag.
  for (const char* name : {"turned.mp4", "scaled-turn.mp4"}) {
    SCOPED_TRACE(name);
    const os::PipelineId id = started(name);
    const auto size = playback().presentation_size(id);
    ASSERT_TRUE(size);
    EXPECT_EQ(size->width, 90);
    EXPECT_EQ(size->height, 160);
    // Fitted into 160 x 90: about 51 x 90 in the middle, bars on both sides.
    const auto sink = playback().attach(id, view_at(160, 150, 160, 90));
    playback().set_layout(sink, {0, 0, 160, 90}, os::Fit::Fit);
    EXPECT_TRUE(soon(
        [&] {
          const auto shown = grab(160, 150, 160, 90);
          return red(shown[10 * 160 + 80]) && blue(shown[80 * 160 + 80]) &&
                 shown[45 * 160 + 10] == 0 && shown[45 * 160 + 150] == 0;
        },
        10000ms));  // a second pipeline's first frame can take seconds on a loaded machine
    playback().detach(sink);
    playback().close(id);

    // The kept frame of a pause stands the same way.
    auto frame = os::ffmpeg::FfmpegFrames().frame_at(world().clip(name), 0.5, 0, 0, {});
    ASSERT_TRUE(frame) << frame.error();
    EXPECT_EQ(frame->width, 90);
    EXPECT_EQ(frame->height, 160);
    EXPECT_TRUE(red(frame->at(45, 20) & 0xffffff));
    EXPECT_TRUE(blue(frame->at(45, 140) & 0xffffff));
  }
}

TEST(FfmpegFrames, TheFrameAtATimeMatchesTheSourceAndKeepsItsAspect) {
  os::ffmpeg::FfmpegFrames frames;
  auto frame = frames.frame_at(world().clip("h264.mp4"), 2.5, 0, 0, {});
  ASSERT_TRUE(frame) << frame.error();
  ASSERT_EQ(frame->width, 320);
  ASSERT_EQ(frame->height, 180);
  const std::string reference = world().clip("at-2.5.bgr0");
  run_checked({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-ss", "2.5", "-i",
               world().clip("h264.mp4"), "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "bgr0",
               reference});
  std::ifstream in(reference, std::ios::binary);
  std::vector<std::uint8_t> expected((std::istreambuf_iterator<char>(in)), {});
  ASSERT_EQ(expected.size(), frame->pixels.size());
  long difference = 0;
  for (std::size_t i = 0; i < expected.size(); i += 4)
    for (std::size_t c = 0; c < 3; ++c)
      difference += std::abs(int(expected[i + c]) - int(frame->pixels[i + c]));
  EXPECT_LT(difference / double(expected.size() / 4 * 3), 3.0);

  auto small = frames.frame_at(world().clip("h264.mp4"), 1, 100, 100, {});
  ASSERT_TRUE(small);
  EXPECT_EQ(small->width, 100);
  EXPECT_EQ(small->height, 56);

  auto late = frames.frame_at(world().clip("h264.mp4"), 5, 0, 0, {});
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), "no frame at 5 s (the video ends at 5 s)");

  // Given up before it starts or in the middle of the read, it ends the same way.
  for (const int answered : {0, 3}) {
    int asked = 0;
    auto given_up =
        frames.frame_at(world().clip("h264.mp4"), 2.5, 0, 0, [&] { return ++asked > answered; });
    ASSERT_FALSE(given_up);
    EXPECT_EQ(given_up.error(), "cancelled");
  }
}

TEST(FfmpegFrames, ATurnedPictureIsTurnedBack) {
  os::Picture wide{2, 1, 8, {1, 1, 1, 0, 2, 2, 2, 0}};
  const auto turned = os::ffmpeg::rotated(wide, 90);
  EXPECT_EQ(turned.width, 1);
  EXPECT_EQ(turned.height, 2);
  EXPECT_EQ(turned.pixels, (std::vector<std::uint8_t>{1, 1, 1, 0, 2, 2, 2, 0}));
  EXPECT_EQ(os::ffmpeg::rotated(wide, 180).pixels,
            (std::vector<std::uint8_t>{2, 2, 2, 0, 1, 1, 1, 0}));
  EXPECT_EQ(os::ffmpeg::fit_within(1920, 1080, 640, 640), (std::pair{640, 360}));
  EXPECT_EQ(os::ffmpeg::fit_within(320, 180, 0, 0), (std::pair{320, 180}));
}

}  // namespace
