/*
 * Tests the wallpaper controller from its calls and notifications to what can be seen outside: log
 * lines, "runtime.json", layers, timers and snapshots. Most tests use the fixture, where a call or
 * a notification only posts work and fakes.drain() then runs it, so renderer state is checked
 * after a drain. Two tests swap in real parts: one decodes real clips, the other runs the real
 * main loop against four threads.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "extension/platform/ffmpeg/ffmpeg_media.h"
#include "extension/platform/files.h"
#include "extension/platform/objc/ca_context.h"
#include "extension/platform/posix/main_loop.h"
#include "extension/platform/posix/system_clock.h"
#include "extension/platform/xpc/wire.h"
#include "extension/testing/clips.h"
#include "extension/testing/fake_wallpaper_agent.h"
#include "extension/wek/wek.h"
#include "extension/xpc/reply_objects.h"

namespace ext {
namespace {

using testing::FakeWallpaperAgent;
using testing::ScriptedFile;

// A ring with 50 of its 100 seconds left. It has no end time, so tests that need a running
// countdown set ends_at_unix themselves.
ExtensionOverlayConfig ring(bool paused) {
  ExtensionOverlayConfig o;
  o.style = "ring";
  o.ring_color_hex = "#ff0000";
  o.phase_total_secs = 100;
  o.remaining_secs = 50;
  o.paused = paused;
  o.long_every = 4;
  return o;
}

// The empty object under "lock" is enough to select that mode: the acquire line then logs
// mode=[lock].
const json::Value kLock{{"presentationMode", {{"lock", json::Value::object()}}}};
const json::Value kPlain = json::Value::object();
const json::Value kPreview{{"isPreview", true}};

class Controller : public ::testing::Test {
 protected:
  // The path goes in through the shared string, so each environment made from the fakes finds this
  // folder as Documents.
  Controller() { *fakes.documents = dir.path(); }

  // The file on disk holds just "x" so that the path exists; the samples come from the script
  // stored under the same path. By default these are ten samples of one second.
  std::string video(const std::string& name, ScriptedFile script = ScriptedFile::evenly(10, 1.0)) {
    const std::string path = dir.write("media/" + name, "x");
    fakes.media->files[path] = std::make_shared<ScriptedFile>(std::move(script));
    return path;
  }
  void config(ExtensionConfig c) { dir.write("config.json", testing::engine_config_text(c)); }
  std::string runtime_file() const {
    return files::read_whole(dir.path() + "/runtime.json").value_or("");
  }
  // The file is compared as exact text. The agent runs in process, so the pid is the test's own.
  std::string runtime_with(int active) const {
    return "{\"pid\":" + std::to_string(getpid()) + ",\"active\":" + std::to_string(active) + "}";
  }
  // A second start destroys the previous agent once the new one is built, so references from
  // earlier starts must not be used afterwards. The folder, the fakes and the log carry over.
  FakeWallpaperAgent& start(FakeWallpaperAgent::Options options = {}) {
    agent = std::make_unique<FakeWallpaperAgent>(fakes, options);
    return *agent;
  }
  std::string last_line() const {
    const auto lines = fakes.log->lines();
    return lines.empty() ? "" : lines.back();
  }

  // Members are destroyed in reverse order: the agent goes first and the folder last, so nothing
  // is removed under a running extension.
  testing::TempDir dir;
  testing::FakeEnv fakes;
  std::unique_ptr<FakeWallpaperAgent> agent;
};

TEST_F(Controller, RulesFollowTheFlagsTheSessionAndTheConfig) {
  struct Case {
    std::optional<bool> pause_when_unlocked;
    bool session;
    std::vector<std::string> posts;
    std::string line;  // the last lock line
  };
  // In the third row the saver's start still counts after the unlock, so play stays true although
  // the config pauses when unlocked. The fourth row gets the same result from the session flag
  // alone, and the second, with neither, stops.
  const Case cases[] = {
      {std::nullopt, false, {kScreenLocked}, "default: Lock state changed locked=true play=true"},
      {std::nullopt,
       false,
       {kScreenLocked, kScreenUnlocked},
       "default: Lock state changed locked=false play=false"},
      {true,
       false,
       {kScreenSaverStarted, kScreenUnlocked},
       "default: Lock state changed locked=false play=true"},
      {true, true, {kScreenUnlocked}, "default: Lock state changed locked=false play=true"},
      {false, false, {kScreenUnlocked}, "default: Lock state changed locked=false play=true"},
  };
  // Config and session state are set before the start, since no reload notification is posted in
  // this loop.
  for (const auto& c : cases) {
    ExtensionConfig cfg;
    cfg.pause_when_unlocked = c.pause_when_unlocked;
    config(cfg);
    *fakes.session_locked = c.session;
    auto& a = start();
    for (const auto& name : c.posts) a.post(name);
    EXPECT_EQ(last_line(), c.line);
  }
  // Repeated notifications apply in full: two lines.
  auto& a = start();
  // The log is shared by all the agents started above, and the first case already wrote this line,
  // so the test compares with a count taken beforehand.
  const auto before = fakes.log->count("default: Lock state changed locked=true play=true");
  a.post(kScreenLocked);
  a.post(kScreenLocked);
  EXPECT_EQ(fakes.log->count("default: Lock state changed locked=true play=true"), before + 2);
}

TEST_F(Controller, AcquireReplaceInvalidateAndCounts) {
  ExtensionConfig cfg;
  cfg.default_video = video("a.mp4");
  config(cfg);
  auto& a = start();
  EXPECT_EQ(runtime_file(), runtime_with(0));
  const auto first = a.acquire("A", kLock);
  ASSERT_TRUE(first.context_id);
  EXPECT_EQ(runtime_file(), runtime_with(1));
  EXPECT_EQ(fakes.contexts->root(*first.context_id), a.controller->renderer("A")->root_layer());
  // play=false although the request asks for lock mode: no lock notification has arrived, and the
  // request's mode does not stand in for one.
  EXPECT_EQ(last_line(), "default: acquire key=A cid=" + std::to_string(*first.context_id) +
                             " did=nil preview=false mode=[lock] act=[nil] play=false video=a.mp4");
  ASSERT_TRUE(a.acquire("B", kPlain).context_id);
  EXPECT_EQ(runtime_file(), runtime_with(2));
  // The same id again: one entry, the new renderer; the old one stopped.
  const auto old = a.controller->renderer("A");
  const auto again = a.acquire("A", kPlain);
  EXPECT_NE(again.context_id, first.context_id);
  EXPECT_NE(a.controller->renderer("A"), old);
  EXPECT_EQ(runtime_file(), runtime_with(2));
  fakes.drain();
  // Renderers are listed in creation order, so index 0 is the one the first acquire of "A" brought
  // in. Its stop shows only after the drain.
  EXPECT_FALSE(fakes.media->renderers[0]->requesting);
  a.invalidate("B");
  EXPECT_EQ(runtime_file(), runtime_with(1));
  a.invalidate("nobody");
  EXPECT_EQ(runtime_file(), runtime_with(1));
  // Size: the request's, else the display's bounds, else 1920 x 1080.
  (*fakes.bounds)[7] = Rect{0, 0, 1024, 768};
  // The bounds are added after the start and still count, because the environment shares the map.
  // Display 8 is not in it, so the lookup gives an empty Rect and the fixed size applies.
  const std::pair<json::Value, Rect> sizes[] = {
      {{{"destination", {{"directDisplayID", 7}, {"size", {800, 600}}}}}, {0, 0, 800, 600}},
      {{{"destination", {{"directDisplayID", 7}}}}, {0, 0, 1024, 768}},
      {{{"destination", {{"directDisplayID", 8}}}}, {0, 0, 1920, 1080}},
  };
  for (const auto& [request, frame] : sizes) {
    a.acquire("S", request);
    EXPECT_EQ(a.controller->renderer("S")->root_layer()->frame, frame);
  }
}

TEST_F(Controller, FailedRepliesChangeNothingOrUndoTheirRenderer) {
  config({});
  {
    // No context class, or a context id that is no number: code 1 and nothing changes.
    auto& a = start({true, false, false});
    // The options here are framework, context class and id as string, in that order; this agent
    // has no context class.
    EXPECT_EQ(a.acquire("A", kPlain).error, 1);
    EXPECT_EQ(a.controller->renderer_count(), 0u);
    auto& b = start({true, true, true});
    EXPECT_EQ(b.acquire("A", kPlain).error, 1);
    EXPECT_EQ(b.controller->renderer_count(), 0u);
    EXPECT_EQ(runtime_file(), runtime_with(0));
    EXPECT_EQ(fakes.log->count("default: acquire key=A"), 0);
  }
  // The reply class missing: found out before anything changes.
  auto& a = start();
  // The class goes away after the start, so the controller has to look it up during the acquire,
  // not keep it from the beginning.
  a.runtime.unregister_class(kRemoteContextClass);
  EXPECT_EQ(a.acquire("A", kPlain).error, 1);
  EXPECT_EQ(a.controller->renderer_count(), 0u);
  EXPECT_EQ(runtime_file(), runtime_with(0));
  // The reply failing at the end: the renderer leaves the map and the count again.
  corvane_wek_register(a.runtime);
  // "B" stays alive through the failure below, so a count of 1 shows that only the failed renderer
  // was taken out.
  ASSERT_TRUE(a.acquire("B", kPlain).context_id);
  class Refusing final : public objc::Object {
   public:
    std::string class_name() const override { return "Refusing"; }
    // Answers "alloc" with itself and everything else with null. The class is therefore found and
    // allocated, and the reply breaks only in a later step, when the renderer already exists.
    objc::Ref perform(std::string_view s, const objc::Ref&) override {
      return s == "alloc" ? shared_from_this() : nullptr;
    }
  };
  a.runtime.register_class(kRemoteContextClass, std::make_shared<Refusing>());
  EXPECT_EQ(a.acquire("A", kPlain).error, 1);
  EXPECT_EQ(a.controller->renderer_count(), 1u);
  EXPECT_FALSE(a.controller->renderer("A"));
  EXPECT_EQ(runtime_file(), runtime_with(1));
}

TEST_F(Controller, ReloadsAndCorruptConfig) {
  ExtensionConfig cfg;
  cfg.generation = 5;
  cfg.default_video = video("a.mp4");
  cfg.overlay = ring(true);
  config(cfg);
  auto& a = start();
  a.acquire("A", kLock);
  fakes.drain();
  EXPECT_TRUE(a.controller->renderer("A")->overlay()->visible);
  cfg.default_video = video("b.mp4");
  config(cfg);
  a.post(kConfigChangedNotification);
  fakes.drain();
  // The generation was not raised, so the line still says 5 and the new video path is what proves
  // the reload.
  EXPECT_EQ(last_line(), "default: Reloaded config.json gen=5 active=1");
  EXPECT_EQ(a.controller->renderer("A")->video_path(), cfg.default_video);

  // A file that does not decode is dropped without a line of its own: the reload's is the only one.
  const auto before = fakes.log->lines().size();
  // Cut off after the comma, so it does not parse. The readable 6 is not used either: the reload
  // line reports gen=0.
  dir.write("config.json", "{\"generation\": 6,");
  a.post(kConfigChangedNotification);
  fakes.drain();
  const auto lines = fakes.log->lines();
  EXPECT_EQ(lines.size(), before + 1);
  EXPECT_EQ(lines.back(), "default: Reloaded config.json gen=0 active=1");
  EXPECT_FALSE(a.controller->config());
  // The last good config is not kept: the overlay hides and the video path is cleared.
  EXPECT_FALSE(a.controller->renderer("A")->overlay()->visible);
  EXPECT_EQ(a.controller->renderer("A")->video_path(), std::nullopt);
  // A missing file is no error: nothing is logged beside the reload line.
  std::filesystem::remove(dir.path() + "/config.json");
  const auto count = fakes.log->lines().size();
  a.post(kConfigChangedNotification);
  EXPECT_EQ(fakes.log->lines().size(), count + 1);
}

TEST_F(Controller, OverlayTimerKeepsItsPhaseAndStops) {
  ExtensionConfig cfg;
  cfg.overlay = ring(false);
  // The end lies 60 seconds ahead on the fake clock, well past the 1.1 seconds this test advances.
  cfg.overlay->ends_at_unix = static_cast<std::uint64_t>(fakes.clock->wall_seconds()) + 60;
  config(cfg);
  auto& a = start();
  a.acquire("P", kPreview);
  fakes.drain();
  EXPECT_TRUE(a.controller->overlay_timer_running());
  const auto fill = a.controller->renderer("P")->overlay()->fill_layer;
  const double start_end = fill->stroke_end;
  // The update falls between two ticks on purpose. The clock reaches 0.6 + 0.5 = 1.1, past the
  // tick at 1.0; a timer restarted at 0.6 would not be due before 1.6, and the ring would not have
  // moved.
  fakes.clock->advance(0.6);
  a.update("P", kPreview);  // the same state: the timer goes on with its phase
  fakes.clock->advance(0.5);
  fakes.drain();
  EXPECT_GT(fill->stroke_end, start_end);  // ticked at 1.0, not restarted at 0.6
  // One live timer also shows that the update did not start a second beside the first.
  EXPECT_EQ(fakes.clock->live_timers(), 1);
  a.post(kScreenUnlocked);  // a preview alone keeps it running
  EXPECT_TRUE(a.controller->overlay_timer_running());
  a.invalidate("P");
  EXPECT_FALSE(a.controller->overlay_timer_running());
  EXPECT_EQ(fakes.clock->live_timers(), 0);
  // Paused, or aimed at another display: no timer.
  cfg.overlay->target_screens = std::vector<std::string>{"9"};
  config(cfg);
  a.acquire("L", {{"destination", {{"directDisplayID", 3}}},
                  {"presentationMode", {{"lock", json::Value::object()}}}});
  EXPECT_FALSE(a.controller->overlay_timer_running());
}

TEST_F(Controller, UpdatePlaysPreviewsAndLogsTheGlobalDecision) {
  config({});
  video("x.mp4");
  auto& a = start();
  a.acquire("A", kPlain);
  // The update turns a plain wallpaper into a preview. The preview plays by its own rule, while
  // play= in the line reports the lock decision, which is still false.
  a.update("A", {{"isPreview", true}, {"destination", {{"size", {1440, 900}}}}});
  EXPECT_EQ(last_line(),
            "default: update key=A did=nil preview=true mode=[nil] act=[nil] play=false");
  fakes.drain();
  EXPECT_TRUE(a.controller->renderer("A")->is_preview());
  EXPECT_EQ(a.controller->renderer("A")->root_layer()->frame, (Rect{0, 0, 1440, 900}));
  // An id without a renderer changes nothing but is logged all the same.
  a.update("nobody", kPlain);
  EXPECT_EQ(last_line(),
            "default: update key=nobody did=nil preview=false mode=[nil] act=[nil] play=false");
}

// The bytes include row padding, so pixel x, y starts at y * bytes_per_row + 4 * x.
struct Picture {
  int width, height, bytes_per_row;
  std::vector<unsigned char> bytes;
};

// Nothing comes back when the call failed or its first value is null. A picture whose wire form or
// base64 cannot be read throws instead, which fails the test.
std::optional<Picture> picture(const std::optional<xpc::CallReply>& reply) {
  if (!reply || !reply->values[0]) return std::nullopt;
  const auto wire = reply->values[0]->wire_form().value();
  const auto& s = wire["surface"];
  const auto raw = xpc::base64_decode(s["base64"].get<std::string>()).value();
  return Picture{s["width"], s["height"], s["bytes_per_row"],
                 std::vector<unsigned char>(raw.begin(), raw.end())};
}

TEST_F(Controller, SnapshotsOfFakesAreBlackWithoutWaiting) {
  config({});
  auto& a = start();
  // No video at all: 64 x 64 opaque black, row padding untouched.
  auto p = picture(a.call("snapshotWithId:reply:", {testing::wallpaper_id("A")}));
  ASSERT_TRUE(p);
  // 64 pixels of 4 bytes fill the 256 bytes of a row exactly.
  EXPECT_EQ(std::tie(p->width, p->height, p->bytes_per_row), std::make_tuple(64, 64, 256));
  // Bytes are in blue, green, red, alpha order, so the 255 is the alpha of an opaque pixel.
  EXPECT_EQ(std::vector<unsigned char>(p->bytes.begin(), p->bytes.begin() + 4),
            (std::vector<unsigned char>{0, 0, 0, 255}));
  // A generator that never answers: black at once, not after two waits.
  dir.write("video.mp4", "x");
  const auto t0 = std::chrono::steady_clock::now();
  p = picture(a.call("snapshotWithId:reply:", {testing::wallpaper_id("A")}));
  // The fake semaphore answers at once when nothing has signalled it, so a real wait anywhere on
  // this path would show up as elapsed time.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->width, 64);
  *fakes.surfaces_fail = true;
  // The flag is read at each surface creation, so setting it after the start works. The error
  // arrives as the second value of the reply.
  EXPECT_TRUE(a.call("snapshotWithId:reply:", {testing::wallpaper_id("A")})->values[1]);
}

TEST_F(Controller, SnapshotsOfRealClips) {
  ExtensionEnv env = fakes.env();
  // Media and queues are both real here: the decoder works with threads and a clock that move on
  // their own, and no drain is needed. Snapshots get by without an agent or a context class.
  env.media = std::make_shared<ffmpeg::FfmpegMedia>(std::make_shared<posix::SystemClock>());
  env.queues = std::make_shared<posix::ThreadQueues>();
  objc::Runtime runtime;
  corvane_wek_register(runtime);
  const auto controller = WallpaperController::create(env, runtime);
  struct Case {
    testing::ClipSpec clip;
    int width, height;
  };
  // The large clip is halved to fit 1920 x 1080, while the smaller ones keep their size and are
  // not scaled up. The quarter turn in the third row swaps width and height.
  const Case cases[] = {
      {{3840, 2160, 40, false, 0, false}, 1920, 1080},
      {{640, 480, 40, false, 0, false}, 640, 480},
      {{320, 240, 10, false, 90, false}, 240, 320},  // upright portrait
      {{320, 240, 10, false, 0, false}, 320, 240},   // shorter than a second: frame 0
  };
  // A frame is copied unscaled; the bytes past each row's pixels stay as the surface had them.
  dir.write("video.mp4", "x");
  // 10 pixels of 4 bytes make a stride of 40, and 4 rows make the 160 bytes.
  fakes.media->still = Image{10, 4, 40, std::vector<unsigned char>(160, 0x7F)};
  auto faked = env;
  faked.media = fakes.media;
  // The snapshot is wrapped as the first value of a reply, the only one picture() reads.
  const auto p = picture(xpc::CallReply{
      {WallpaperController::create(faked, runtime)->snapshot(testing::wallpaper_id("A"))},
      nullptr});
  ASSERT_TRUE(p);
  // The surface's rows are 64 bytes for 40 bytes of pixels, so the last 24 of each row must still
  // be 0.
  EXPECT_EQ(std::tie(p->width, p->height, p->bytes_per_row), std::make_tuple(10, 4, 64));
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 64; ++x)
      EXPECT_EQ(p->bytes[y * 64 + x], x < 40 ? 0x7F : 0) << x << "," << y;

  for (const auto& c : cases) {
    // Each clip replaces the last at the same path under one controller, so a picture kept from an
    // earlier snapshot would fail the size check.
    testing::write_clip(dir.path() + "/video.mp4", c.clip);
    const auto reply = controller->snapshot(testing::wallpaper_id("A"));
    ASSERT_TRUE(reply);
    const auto s = reply->wire_form().value()["surface"];
    EXPECT_EQ(s["width"], c.width);
    EXPECT_EQ(s["height"], c.height);
  }
}

TEST(ControllerThreads, AcquiresOnFourThreadsWhileMainReacts) {
  // The real main loop on this thread; acquires and invalidates from four others.
  testing::TempDir dir;
  testing::FakeEnv fakes;
  *fakes.documents = dir.path();
  ExtensionEnv env = fakes.env();
  const auto loop = posix::MainLoop::instance();
  // Main queue and timers are the same loop, so posted work and timer handlers both run on this
  // thread once run() starts.
  env.main = loop;
  env.timers = loop;
  env.queues = std::make_shared<posix::ThreadQueues>();
  env.clock = std::make_shared<posix::SystemClock>();
  env.media = std::make_shared<ffmpeg::FfmpegMedia>(env.clock);
  ExtensionConfig cfg;
  cfg.overlay = ring(false);
  // An end far in the future keeps the countdown running for the whole test.
  cfg.overlay->ends_at_unix = 4'000'000'000;
  dir.write("config.json", testing::engine_config_text(cfg));
  objc::Runtime runtime;
  objc::register_ca_context(runtime, fakes.contexts);
  corvane_wek_register(runtime);
  const auto controller = WallpaperController::create(env, runtime);
  const auto observers = controller->observers();

  std::atomic<int> finished{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      // 125 rounds visit each of the 5 keys 25 times. As 5 is odd, visits to one key alternate
      // between even and odd i: key 0 is acquired and kept at i = 0, then replaced and invalidated
      // at i = 5.
      for (int i = 0; i < 125; ++i) {
        const auto id =
            testing::wallpaper_id("w" + std::to_string(t) + "-" + std::to_string(i % 5));
        controller->acquire(id, testing::request_object({{"isPreview", true}}));
        if (i % 2 == 1) controller->invalidate(id);
      }
      // The increment is atomic, so exactly one thread sees 4 and ends the loop, after all the
      // others have finished their rounds.
      if (++finished == 4) loop->quit();
    });
  // Main reacts meanwhile: lock changes, reloads and overlay ticks all take the lock.
  const auto busy = loop->make_timer();
  int n = 0;
  busy->set_handler([&] {
    // Odd n locks and even n unlocks, and each fifth run also reloads: n = 10 unlocks, reloads and
    // then ticks.
    observers.at(++n % 2 ? kScreenLocked : kScreenUnlocked)();
    if (n % 5 == 0) observers.at(kConfigChangedNotification)();
    controller->tick_overlays();
  });
  busy->schedule(0.001, 0.002, 0);
  busy->resume();
  std::atomic<bool> done{false};
  std::thread watchdog([&] {
    // 600 naps of 100 ms make the 60 seconds; short naps let the thread notice done soon after a
    // normal finish.
    for (int i = 0; i < 600 && !done; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!done) {
      std::fprintf(stderr, "deadlock: acquires did not finish within 60 s\n");
      // Aborting is the way out, because a deadlocked thread could never be joined.
      std::abort();
    }
  });
  // Blocks here until the last worker quits the loop. The timer is cancelled before the joins,
  // since its handler refers to locals of this test.
  loop->run();
  done = true;
  busy->cancel();
  for (auto& t : threads) t.join();
  watchdog.join();
  // Ids ending in an even acquire are live: each thread keeps its 5 keys, the last acquire of each
  // key (i = 120..124) decides: 120, 122, 124 acquired last.
  EXPECT_EQ(controller->renderer_count(), 4u * 3u);
  // The file must agree with the map after all the concurrent writes: 4 threads with 3 live keys
  // each give 12.
  EXPECT_EQ(files::read_whole(dir.path() + "/runtime.json"),
            "{\"pid\":" + std::to_string(getpid()) + ",\"active\":12}");
  // Twelve renderers are still live, so they are stopped while the runtime and fakes above still
  // exist.
  controller->stop_all();
}

TEST_F(Controller, ScenarioLockPlayUnlockPreviewReloadSnapshotInvalidate) {
  ExtensionConfig cfg;
  cfg.generation = 1;
  cfg.pause_when_unlocked = true;
  cfg.default_video = video("a.mp4");
  cfg.overlay = ring(false);
  cfg.overlay->phase_total_secs = 1500;
  // 90 seconds from now, which the overlay shows as "01:30" and one second later as "01:29".
  cfg.overlay->ends_at_unix = static_cast<std::uint64_t>(fakes.clock->wall_seconds()) + 90;
  cfg.overlay->style = "studio";
  config(cfg);
  auto& a = start();
  EXPECT_EQ(runtime_file(), runtime_with(0));

  // The lock comes before the acquire, so the renderer starts out playing.
  a.post(kScreenLocked);
  ASSERT_TRUE(a.acquire("L", kLock).context_id);
  fakes.drain();
  EXPECT_EQ(runtime_file(), runtime_with(1));
  const auto r = a.controller->renderer("L");
  // The fake media keeps its own shared pointer to each renderer, so this reference holds to the
  // end of the test.
  auto& sink = *fakes.media->renderers.back();
  // 8 is the fake renderer's capacity: with nothing shown yet, it takes samples until its queue is
  // full.
  EXPECT_GE(sink.enqueued.size(), 8u);
  EXPECT_EQ(fakes.media->timebases.back()->rate(), 1);
  EXPECT_EQ(r->overlay()->digits_layer->text, "01:30");
  fakes.clock->advance(1);
  fakes.drain();
  EXPECT_EQ(r->overlay()->digits_layer->text, "01:29");

  a.post(kScreenUnlocked);
  // The unlock alone would pause, since the config says so; becoming a preview is what keeps the
  // rate at 1 below.
  a.update("L", kPreview);  // a preview plays while unlocked
  fakes.drain();
  // Showing every queued sample empties the queue and asks for more. The drain then runs that
  // request, which is why the total rises above 8.
  sink.display_tick(true);
  fakes.drain();
  EXPECT_EQ(fakes.media->timebases.back()->rate(), 1);
  // enqueued is a full history, so its size now is the index of the first sample to arrive after
  // the reload.
  const auto before = sink.enqueued.size();
  EXPECT_GT(before, 8u);

  cfg.generation = 2;
  cfg.default_video = video("b.mp4", ScriptedFile::evenly(4, 0.5));
  config(cfg);
  a.post(kConfigChangedNotification);
  fakes.drain();
  EXPECT_EQ(sink.enqueued[before]->pts().seconds(), 0);  // the new video starts the timeline again

  // No still is scripted, so this is the black picture; what matters is that a snapshot answers
  // while the wallpaper is live.
  EXPECT_TRUE(picture(a.call("snapshotWithId:reply:", {testing::wallpaper_id("L")})));
  a.invalidate("L");
  EXPECT_EQ(runtime_file(), runtime_with(0));
}

}  // namespace
}  // namespace ext
