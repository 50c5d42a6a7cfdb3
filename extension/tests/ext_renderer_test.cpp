/*
 * Runs a looping sample renderer against fake media, queues and contexts and checks what reaches
 * its sink. The fixture gives its tests a temporary directory and a set of fakes; work posted to
 * the fake queues waits for a drain, so a test alternates display ticks with drains and then reads
 * the enqueued samples, timebase rate, request flag and log. Sinks and timebases are numbered in
 * the order the test made its renderers. Two tests bring their own queue factory: one holds file
 * opens back, the other uses real threads to drop the last reference on the renderer's own queue.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "extension/platform/posix/main_loop.h"
#include "extension/render/looping_renderer.h"
#include "extension/testing/fixtures.h"

namespace ext {
namespace {

using testing::FakeRenderer;
using testing::ScriptedFile;

class Renderer : public ::testing::Test {
 protected:
  Renderer() { *fakes.documents = dir.path(); }

  // The file on disk holds just one byte; its samples come from the script registered under the
  // same path. A path that did not come from here has no script behind it.
  std::string file(const std::string& name, ScriptedFile script) {
    const std::string path = dir.write(name, "x");
    fakes.media->files[path] = std::make_shared<ScriptedFile>(std::move(script));
    return path;
  }
  // The flags are taken in the order play, preview, lock, but the initialiser below wants preview,
  // lock, play. All three are bool, so a mix-up would compile.
  std::shared_ptr<LoopingSampleRenderer> make(std::optional<std::string> path, bool play = true,
                                              bool preview = false, bool lock = false) {
    auto r = LoopingSampleRenderer::create(fakes.env(), {"k",
                                                         3,
                                                         fakes.contexts->make(),
                                                         std::move(path),
                                                         FitMode::Fill,
                                                         {640, 360},
                                                         preview,
                                                         lock,
                                                         play});
    // Runs what creation has posted, so the first feed is over before the test looks at the sink
    // or changes its settings.
    fakes.drain();
    return r;
  }
  // at() throws on an index whose renderer does not exist yet, which fails the test instead of
  // reading past the end.
  FakeRenderer& sink(std::size_t i = 0) { return *fakes.media->renderers.at(i); }
  // Stamps in the order of enqueueing. The list keeps samples that were already shown, so index 10
  // is the eleventh sample the sink was ever given.
  std::vector<double> presented(std::size_t i = 0) {
    std::vector<double> out;
    for (const auto& s : sink(i).enqueued) out.push_back(s->pts().seconds());
    return out;
  }
  // Shows everything queued and feeds again, `rounds` times.
  void play(int rounds, std::size_t i = 0) {
    for (int n = 0; n < rounds; ++n) {
      // The tick goes first because it makes room; the drain then runs the feeding, so the new
      // samples are in the list when the method returns.
      sink(i).display_tick(true);
      fakes.drain();
    }
  }

  // Declared before the fakes, so it is destroyed after them and the directory outlives whatever
  // they still hold.
  testing::TempDir dir;
  testing::FakeEnv fakes;
};

TEST_F(Renderer, LoopsPassesOnOneTimeline) {
  const auto r = make(file("ten.mp4", ScriptedFile::evenly(10, 1.0)));
  // The context handed in at creation must have the renderer's root layer as its root, looked up
  // by the context's id.
  EXPECT_EQ(fakes.contexts->root(r->context()->id()), r->root_layer());
  play(4);
  const auto pts = presented();
  // 25 samples of a ten-sample file reach into the third pass, so two joins are covered.
  ASSERT_GE(pts.size(), 25u);
  EXPECT_EQ(pts[0], 0);
  EXPECT_EQ(pts[10], 10);
  EXPECT_EQ(pts[20], 20);
  // The joins must show neither gap nor overlap: pass one ends with the sample at 9, lasting 1, so
  // pass two starts at 10. Whole seconds are exact in a double, so plain equality will do.
  for (std::size_t i = 1; i < pts.size(); ++i) EXPECT_EQ(pts[i], pts[i - 1] + 1);
}

TEST_F(Renderer, TimingRows) {
  // One frame serves all the samples, since this test looks at their timing alone.
  const auto frame = std::make_shared<testing::FakeFrame>(4, 4);
  const auto sample = [&](MediaTime duration, MediaTime pts) {
    SampleBuffer s;
    s.frame = frame;
    s.timing.push_back({duration, pts, MediaTime::invalid()});
    return s;
  };
  ScriptedFile f;
  f.samples = {
      sample(MediaTime::invalid(), MediaTime::make(0, 30)),
      sample(MediaTime::make(0, 30), MediaTime::make(1, 30)),  // zero: 1/30 for lastPTS only
      sample(MediaTime::make(1, 30), MediaTime::invalid())};   // invalid stamp: counts as 0
  SampleBuffer bare;
  bare.frame = frame;  // no timing entries: enqueued as it is
  ScriptedFile g;
  g.samples = {sample(MediaTime::make(-1, 30), MediaTime::make(2, 30)), bare};
  const auto r1 = make(file("rows.mp4", f));
  play(1);
  auto& e = sink().enqueued;
  ASSERT_GE(e.size(), 6u);
  // Pass two starts at lastPTS of the last sample: 0 + 1/30.
  EXPECT_FALSE(e[2]->pts().valid());
  // The fallback of 1/30 goes into the sum for the next pass, while the sample itself keeps its
  // zero duration.
  EXPECT_EQ(e[1]->duration(), MediaTime::make(0, 30));
  // Index 3 is the first sample of pass two: its own stamp 0 plus the offset 1/30. Index 4 is the
  // second: 1/30 + 1/30 = 2/30.
  EXPECT_DOUBLE_EQ(e[3]->pts().seconds(), 1.0 / 30);
  EXPECT_DOUBLE_EQ(e[4]->pts().seconds(), 2.0 / 30);

  const auto r2 = make(file("bare.mp4", g));
  play(1, 1);
  auto& h = sink(1).enqueued;
  ASSERT_GE(h.size(), 4u);
  EXPECT_TRUE(h[1]->timing.empty());
  // The bare sample counts as stamp 0 with the fallback duration, so the offset is 1/30 and the
  // first sample, stamped 2/30, comes out at 3/30.
  EXPECT_DOUBLE_EQ(h[2]->pts().seconds(),
                   2.0 / 30 + 1.0 / 30);                 // lastPTS of the bare sample: 0 + 1/30
  EXPECT_EQ(h[2]->duration(), MediaTime::make(-1, 30));  // keeps its own duration
}

TEST_F(Renderer, PausedBeforeTheFirstFrameShowsOne) {
  const auto r = make(file("ten.mp4", ScriptedFile::evenly(10, 1.0)), false);
  play(3);
  // Even a paused renderer needs a picture, so one sample goes through. Three rounds of ticks must
  // not draw a second one.
  EXPECT_EQ(sink().enqueued.size(), 1u);
  EXPECT_EQ(fakes.media->timebases[0]->rate(), 0);
  EXPECT_FALSE(sink().requesting);
}

TEST_F(Renderer, PlayStateFollowsTheRule) {
  const auto path = file("ten.mp4", ScriptedFile::evenly(10, 1.0));
  const auto r =
      make(path, false, false, true);  // lock presentation plays whatever the caller says
  // Must have no effect here: the lock flag wins over both the play argument and this call.
  r->set_play_state(false);
  play(2);
  EXPECT_GT(sink().enqueued.size(), 8u);
  EXPECT_EQ(fakes.media->timebases[0]->rate(), 1);

  const auto q = make(path, true);
  q->set_play_state(false);
  // Two rounds let the pause settle before the count is taken; the next two must then leave it
  // unchanged.
  play(2, 1);
  const auto paused_at = sink(1).enqueued.size();
  play(2, 1);
  EXPECT_EQ(sink(1).enqueued.size(), paused_at);
  EXPECT_EQ(fakes.media->timebases[1]->rate(), 0);
  q->set_play_state(true);
  play(2, 1);
  EXPECT_GT(sink(1).enqueued.size(), paused_at);
  // The rate is 1 from the resume above. If a pause still took hold after the stop, it would set
  // the rate to 0.
  q->stop();
  q->set_play_state(false);
  fakes.drain();
  EXPECT_FALSE(sink(1).requesting);
  EXPECT_EQ(fakes.media->timebases[1]->rate(), 1);  // stop leaves the timebase alone
}

TEST_F(Renderer, FailedRendererStartsAgainFromZero) {
  const auto r = make(file("ten.mp4", ScriptedFile::evenly(10, 1.0)));
  play(2);
  sink().status_value = SampleBufferRenderer::Failed;
  // Taken before the failure is noticed. The flush does not shorten the list, so this is the index
  // of the first sample enqueued after the restart.
  const auto before = sink().enqueued.size();
  play(1);
  EXPECT_EQ(sink().flushes, 1);
  EXPECT_EQ(sink().enqueued[before]->pts().seconds(), 0);
}

TEST_F(Renderer, MissingAndTracklessFiles) {
  const auto missing = make(dir.path() + "/none.mp4");
  EXPECT_TRUE(sink().enqueued.empty());
  EXPECT_FALSE(sink().requesting);
  // A file that does not exist is passed over silently, unlike one that exists but has no track,
  // which logs an error.
  EXPECT_TRUE(fakes.log->lines().empty());

  ScriptedFile trackless;
  trackless.has_track = false;
  const auto r = make(file("audio.m4a", trackless));
  EXPECT_EQ(fakes.log->count("error: Failed to create AVAssetReader for audio.m4a"), 1);
  r->set_play_state(true);  // already playing: no new attempt
  // Another path does cause a new attempt, and its error carries the new file's name.
  r->update_media(file("audio2.m4a", trackless), FitMode::Fill, true);
  fakes.drain();
  EXPECT_EQ(fakes.log->count("error: Failed to create AVAssetReader for audio2.m4a"), 1);

  // A track list that comes after the wait gives up lands in live memory and changes nothing.
  ScriptedFile late = ScriptedFile::evenly(2, 1.0);
  late.deliver_tracks = false;
  const auto waiting = make(file("late.mp4", late));
  EXPECT_EQ(fakes.log->count("error: Failed to create AVAssetReader for late.mp4"), 1);
  for (const auto& complete : fakes.media->held_completions) complete();
}

TEST_F(Renderer, FileWithoutSamplesStopsFeeding) {
  const auto empty = make(file("empty.mp4", ScriptedFile{}));
  // make() has drained already, so little may be left to run. A renderer that kept reopening the
  // empty file would push this count up.
  EXPECT_LT(fakes.drain(), 10);
  EXPECT_FALSE(sink().requesting);
  EXPECT_EQ(fakes.log->count("error: No samples in empty.mp4; feeding stopped"), 1);

  ScriptedFile refusing = ScriptedFile::evenly(3, 1.0);
  // The samples are there but none can be copied, so the pass yields nothing to enqueue and
  // feeding has to stop, just as for the empty file.
  for (auto& s : refusing.samples) s.refuses_copies = true;
  const auto r = make(file("refusing.mp4", refusing));
  EXPECT_FALSE(sink(1).requesting);
  EXPECT_EQ(sink(1).enqueued.size(), 0u);
  // A reload to a good file plays.
  r->update_media(file("good.mp4", ScriptedFile::evenly(3, 1.0)), FitMode::Fit, true);
  fakes.drain();
  // More than three samples from a three-sample file means that the loop goes round again, so the
  // earlier stop was not final.
  EXPECT_GT(sink(1).enqueued.size(), 3u);
  EXPECT_EQ(r->display_layer()->gravity, VideoGravity::ResizeAspect);
}

TEST_F(Renderer, MediaAndPresentationChanges) {
  const auto a = file("a.mp4", ScriptedFile::evenly(10, 1.0));
  const auto r = make(a);
  play(2);
  // The same file with another fit: gravity changes, no flush.
  r->update_media(a, FitMode::Stretch, true);
  fakes.drain();
  EXPECT_EQ(r->display_layer()->gravity, VideoGravity::Resize);
  EXPECT_EQ(sink().flushes_keeping_image, 0);
  // A new file: the timeline starts at zero and the picture stays.
  const auto shown = sink().shown.frame;
  const auto before = sink().enqueued.size();
  r->update_media(file("b.mp4", ScriptedFile::evenly(5, 2.0)), FitMode::Center, true);
  // No display tick in between: the old frame can still be shown only because the flush kept the
  // image.
  fakes.drain();
  EXPECT_EQ(sink().flushes_keeping_image, 1);
  EXPECT_EQ(sink().shown.frame, shown);
  EXPECT_EQ(sink().enqueued[before]->pts().seconds(), 0);
  EXPECT_EQ(r->display_layer()->gravity, VideoGravity::ResizeAspectFill);
  // No file: requests stop.
  r->update_media(std::nullopt, FitMode::Center, true);
  fakes.drain();
  EXPECT_FALSE(sink().requesting);

  // Relayout: a zero width moves root and video only; the stored size changes nothing more.
  auto c = ExtensionOverlayConfig{};
  c.style = "ring";
  // The overlay is synced first, since the lines below reach through it to its host layer.
  r->sync_overlay(c, true);
  // Copied so that later comparisons tell whether the overlay was rebuilt: equal sublayers mean it
  // was left alone.
  const auto layers = r->overlay()->host_layer->sublayers();
  r->update_presentation(false, false, Size{0, 100}, true);
  fakes.drain();
  EXPECT_EQ(r->root_layer()->frame, (Rect{0, 0, 0, 100}));
  EXPECT_EQ(r->overlay()->current_size, (Size{640, 360}));
  // The overlay still has 640 by 360 stored because the zero width was not taken over, so coming
  // back to that size must not rebuild it.
  r->update_presentation(false, false, Size{640, 360}, true);
  fakes.drain();
  EXPECT_EQ(r->overlay()->host_layer->sublayers(), layers);
  r->update_presentation(false, false, Size{800, 600}, true);
  fakes.drain();
  EXPECT_EQ(r->overlay()->host_layer->frame, (Rect{0, 0, 800, 600}));
  EXPECT_NE(r->overlay()->host_layer->sublayers(), layers);
}

TEST_F(Renderer, NextPassIsOpenBeforeTheCurrentRunsOut) {
  const auto path = file("ten.mp4", ScriptedFile::evenly(10, 1.0));
  // The reference stays valid because the map keeps this script for the whole test; its counter
  // shows how many passes were started.
  const auto& script = *fakes.media->files.at(path);
  const auto r = make(path);
  sink().capacity = 1;  // one sample a feed, so that the open runs between feeds as time passes
  while (sink().enqueued.size() < 10) play(1);
  // Pass one has given its last sample: pass two is open and started already.
  EXPECT_EQ(script.readers_started, 2);
  play(1);
  ASSERT_EQ(sink().enqueued.size(), 11u);
  EXPECT_EQ(sink().enqueued[10]->pts().seconds(), 10);
  // Taking the first sample of pass two must not open pass three yet.
  EXPECT_EQ(script.readers_started, 2);
}

// The renderer's queues, with the one that opens files held back until the test runs `opens`.
class HeldOpens final : public QueueFactory {
 public:
  explicit HeldOpens(std::shared_ptr<QueueFactory> queues) : queues_(std::move(queues)) {}
  std::shared_ptr<SerialQueue> make_serial_queue(const std::string& label) override {
    // The queue is picked by the end of its label. Renderers made with this factory share the one
    // held queue, so the test should know whose open is waiting before it drains it.
    return label.ends_with(".open") ? opens : queues_->make_serial_queue(label);
  }
  std::shared_ptr<Semaphore> make_semaphore() override { return queues_->make_semaphore(); }
  const std::shared_ptr<testing::ManualSerialQueue> opens =
      std::make_shared<testing::ManualSerialQueue>();

 private:
  std::shared_ptr<QueueFactory> queues_;
};

TEST_F(Renderer, StalledNextOpenBlocksNeitherFeedingNorStop) {
  const auto path = file("ten.mp4", ScriptedFile::evenly(10, 1.0));
  auto& script = *fakes.media->files.at(path);
  auto env = fakes.env();
  const auto held = std::make_shared<HeldOpens>(fakes.queues);
  env.queues = held;
  // The three drains follow the path of the first open: the renderer posts it, the held queue runs
  // it, and the result goes back to start feeding. Track delivery is switched off only afterwards,
  // so pass one opens and pass two stalls. It has to be switched on again before another start.
  const auto start = [&] {
    const auto r = LoopingSampleRenderer::create(
        env, {"k", 3, fakes.contexts->make(), path, FitMode::Fill, {640, 360}, false, false, true});
    fakes.drain();
    held->opens->drain();
    fakes.drain();
    script.deliver_tracks = false;  // the next open waits for a track list that never comes
    return r;
  };
  const std::string line = "error: Failed to create AVAssetReader for ten.mp4";

  // Pass one feeds to its end while the open of pass two waits; the open gives up and says so.
  const auto r = start();
  play(1);
  EXPECT_EQ(sink().enqueued.size(), 10u);
  // Exactly one task was held back: the open of pass two.
  EXPECT_EQ(held->opens->drain(), 1);
  fakes.drain();
  EXPECT_EQ(fakes.log->count(line), 1);
  EXPECT_FALSE(sink().requesting);
  // After the failed open a further round brings neither samples nor another attempt.
  play(1);
  EXPECT_EQ(sink().enqueued.size(), 10u);

  // Stopped while the open waits: the stop does not wait for it.
  script.deliver_tracks = true;
  const auto q = start();
  play(1, 1);
  q->stop();
  fakes.drain();
  EXPECT_FALSE(sink(1).requesting);
  // The open held across the stop still runs to its end and logs its line, the second in all, but
  // no sample may follow from it.
  EXPECT_EQ(held->opens->drain(), 1);
  fakes.drain();
  EXPECT_EQ(fakes.log->count(line), 2);
  EXPECT_EQ(sink(1).enqueued.size(), 10u);
}

TEST_F(Renderer, OverlayTargets) {
  ExtensionOverlayConfig c;
  c.style = "ring";
  const auto r = make(std::nullopt);  // display 3
  struct Case {
    std::optional<std::vector<std::string>> targets;
    bool lock_session;
    bool shown;
  };
  // Outside a lock session the overlay is hidden. Within one, a missing or empty target list means
  // every display, and otherwise the list must name the display id as text, here "3".
  const Case cases[] = {
      {std::vector<std::string>{"1", "2"}, true, false},
      {std::vector<std::string>{"3"}, true, true},
      {std::vector<std::string>{}, true, true},
      {std::nullopt, true, true},
      {std::nullopt, false, false},
  };
  // The rows go through one overlay in turn, so the last one also checks that a visible overlay is
  // hidden again.
  for (const auto& k : cases) {
    c.target_screens = k.targets;
    r->sync_overlay(c, k.lock_session);
    EXPECT_EQ(r->overlay()->visible, k.shown);
  }
  // Without a display id the main display decides.
  auto other = LoopingSampleRenderer::create(fakes.env(), {"m",
                                                           std::nullopt,
                                                           fakes.contexts->make(),
                                                           std::nullopt,
                                                           FitMode::Fill,
                                                           {640, 360},
                                                           false,
                                                           false,
                                                           true});
  c.target_screens = std::vector<std::string>{"1"};
  other->sync_overlay(c, true);
  EXPECT_TRUE(other->overlay()->visible);
}

// Real queues, the feeding one remembered so the test can post onto it.
class RecordingQueues final : public QueueFactory {
 public:
  std::shared_ptr<SerialQueue> make_serial_queue(const std::string& label) override {
    auto queue = real.make_serial_queue(label);
    if (label.ends_with(".decode")) last = queue;
    return queue;
  }
  std::shared_ptr<Semaphore> make_semaphore() override { return real.make_semaphore(); }
  posix::ThreadQueues real;
  // The test moves this out instead of copying it, so that the factory does not keep the queue
  // alive.
  std::shared_ptr<SerialQueue> last;
};

TEST(RendererThreads, LastReferenceDroppedOnItsOwnQueue) {
  testing::FakeEnv fakes;
  auto env = fakes.env();
  const auto queues = std::make_shared<RecordingQueues>();
  env.queues = queues;
  auto r = LoopingSampleRenderer::create(
      env,
      {"k", 1, fakes.contexts->make(), std::nullopt, FitMode::Fill, {10, 10}, false, false, true});
  const std::weak_ptr<LoopingSampleRenderer> weak = r;
  std::promise<void> dropped;
  auto done = dropped.get_future();
  // The queue's own task holds the last reference: the renderer, and its queue, end on that thread.
  std::shared_ptr<SerialQueue> queue = std::move(queues->last);
  // The renderer is moved into the task, so no reference stays with the test. The reset comes
  // before the promise is set; otherwise the weak pointer might not have expired yet when the test
  // wakes up.
  queue->post([r = std::move(r), &dropped]() mutable {
    r.reset();
    dropped.set_value();
  });
  queue.reset();
  // The time limit turns a thread stuck waiting for itself into a reported failure.
  ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(weak.expired());
}

}  // namespace
}  // namespace ext
