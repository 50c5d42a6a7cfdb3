#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>

#include "extension/platform/ffmpeg/ffmpeg_media.h"
#include "extension/platform/posix/main_loop.h"
#include "extension/platform/posix/system_clock.h"
#include "extension/render/looping_renderer.h"
#include "extension/testing/clips.h"
#include "extension/testing/fixtures.h"

namespace ext {
namespace {

using testing::ClipSpec;

// FFmpeg reads the files; the display renderer and timebase stay the test's fakes.
class FileMedia final : public MediaFactory {
 public:
  explicit FileMedia(std::shared_ptr<testing::FakeMedia> fakes) : fakes_(std::move(fakes)) {}
  std::shared_ptr<Asset> open_asset(const std::string& path) override {
    return real_.open_asset(path);
  }
  std::unique_ptr<AssetReader> make_reader(const std::shared_ptr<Asset>& asset,
                                           Track track) override {
    return real_.make_reader(asset, track);
  }
  std::unique_ptr<ImageGenerator> make_image_generator(
      const std::shared_ptr<Asset>& asset) override {
    return real_.make_image_generator(asset);
  }
  std::shared_ptr<Timebase> make_timebase() override { return fakes_->make_timebase(); }
  std::shared_ptr<SampleBufferRenderer> make_renderer() override { return fakes_->make_renderer(); }

 private:
  ffmpeg::FfmpegMedia real_{std::make_shared<posix::SystemClock>()};
  std::shared_ptr<testing::FakeMedia> fakes_;
};

// The test's manual queues, with semaphores that really wait: the track load answers from a
// thread of its own.
class WaitingQueues final : public QueueFactory {
 public:
  explicit WaitingQueues(std::shared_ptr<QueueFactory> queues) : queues_(std::move(queues)) {}
  std::shared_ptr<SerialQueue> make_serial_queue(const std::string& label) override {
    return queues_->make_serial_queue(label);
  }
  std::shared_ptr<Semaphore> make_semaphore() override { return real_.make_semaphore(); }

 private:
  std::shared_ptr<QueueFactory> queues_;
  posix::ThreadQueues real_;
};

class Ffmpeg : public ::testing::Test {
 protected:
  std::string clip(const std::string& name, const ClipSpec& spec) {
    const std::string path = dir.path() + "/" + name;
    testing::write_clip(path, spec);
    return path;
  }
  std::shared_ptr<LoopingSampleRenderer> play(const std::string& path) {
    auto env = fakes.env();
    env.media = std::make_shared<FileMedia>(fakes.media);
    env.queues = std::make_shared<WaitingQueues>(fakes.queues);
    return LoopingSampleRenderer::create(
        env, {"k", 1, fakes.contexts->make(), path, FitMode::Fill, {320, 240}, false, false, true});
  }
  std::shared_ptr<LoopingSampleRenderer> play_drained(const std::string& path) {
    auto r = play(path);
    fakes.drain();
    return r;
  }
  static std::vector<Track> tracks(const std::string& path) {
    ffmpeg::FfmpegMedia media(std::make_shared<posix::SystemClock>());
    std::promise<std::vector<Track>> loaded;
    media.open_asset(path)->load_video_tracks(
        [&](std::vector<Track> t) { loaded.set_value(std::move(t)); });
    return loaded.get_future().get();
  }
  std::optional<Image> image(const std::string& path, double at, int max_w, int max_h,
                             double deadline = 10) {
    ffmpeg::FfmpegMedia media(std::make_shared<posix::SystemClock>());
    return media.make_image_generator(media.open_asset(path))->image_at(at, max_w, max_h, deadline);
  }

  testing::TempDir dir;
  testing::FakeEnv fakes;
};

TEST_F(Ffmpeg, LoopsWithoutGapsWithAndWithoutBFrames) {
  for (const bool b_frames : {false, true}) {
    const auto path = clip(b_frames ? "b.mp4" : "plain.mp4", {320, 240, 60, b_frames, 0, false});
    const auto r = play_drained(path);
    auto& sink = *fakes.media->renderers.back();
    while (sink.enqueued.size() < 180) {
      sink.display_tick(true);
      fakes.drain();
    }
    for (std::size_t i = 0; i < 180; ++i) {
      const MediaTime pts = sink.enqueued[i]->pts();
      ASSERT_TRUE(pts.valid());
      // Frame i of the timeline, whatever pass it belongs to: rising, and no gap at the seams.
      EXPECT_NEAR(pts.seconds(), static_cast<double>(i) / 30, 1e-9)
          << "b_frames=" << b_frames << " i=" << i;
    }
    EXPECT_EQ(sink.enqueued[0]->frame->width(), 320);
    r->stop();
    fakes.drain();
  }
}

TEST_F(Ffmpeg, TruncatedSamplesStopTheFeeding) {
  const auto path = clip("cut.mp4", {320, 240, 30, false, 0, true});
  testing::truncate_samples(path);
  const auto r = play_drained(path);
  EXPECT_LT(fakes.drain(), 10);
  EXPECT_FALSE(fakes.media->renderers.back()->requesting);
  EXPECT_EQ(fakes.log->count("error: No samples in cut.mp4; feeding stopped"), 1);
}

TEST_F(Ffmpeg, AudioOnlyHasNoTrack) {
  const std::string wav = dir.path() + "/tone.wav";
  testing::write_wav(wav);
  EXPECT_TRUE(tracks(wav).empty());
  const auto r = play_drained(wav);
  EXPECT_EQ(fakes.log->count("error: Failed to create AVAssetReader for tone.wav"), 1);
}

TEST_F(Ffmpeg, TrackTellsItsDuration) {
  // Within a frame: the renderer opens the next pass by it, well before the current one ends.
  const auto t = tracks(clip("two.mp4", {320, 240, 60, false, 0, false}));
  ASSERT_EQ(t.size(), 1u);
  EXPECT_NEAR(t[0].duration.seconds(), 2.0, 1.0 / 30 + 1e-9);
}

TEST_F(Ffmpeg, StalledOpenGivesUpWithoutBlockingTheQueue) {
  // A FIFO that nobody writes to: opening it blocks in open(2) until a writer comes.
  const std::string fifo = dir.path() + "/stalled.mp4";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const auto r = play(fifo);
  auto fed = std::async(std::launch::async, [&] { fakes.drain(); });
  const bool gave_up = fed.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  // A writer that closes at once ends the blocked open, whichever thread it blocks.
  close(open(fifo.c_str(), O_WRONLY));
  fed.get();
  ASSERT_TRUE(gave_up) << "the open blocked the renderer's queue";
  EXPECT_EQ(fakes.log->count("error: Failed to create AVAssetReader for stalled.mp4"), 1);
  EXPECT_FALSE(fakes.media->renderers.back()->requesting);
}

TEST_F(Ffmpeg, FramesComeReadyAtTheDisplaySize) {
  const auto path = clip("plain.mp4", {320, 240, 3, false, 0, false});
  ffmpeg::FfmpegMedia media(std::make_shared<posix::SystemClock>());
  const auto asset = media.open_asset(path);
  std::promise<std::vector<Track>> tracks;
  asset->load_video_tracks([&](std::vector<Track> t) { tracks.set_value(std::move(t)); });
  const auto found = tracks.get_future().get();
  ASSERT_EQ(found.size(), 1u);
  const auto reader = media.make_reader(asset, found[0]);
  ASSERT_TRUE(reader && reader->start_reading());
  const auto renderer = media.make_renderer();
  std::promise<void> shown;
  renderer->set_on_displayed([&, once = std::make_shared<std::once_flag>()] {
    std::call_once(*once, [&] { shown.set_value(); });
  });
  renderer->set_display_size(160, 120);
  renderer->enqueue(reader->copy_next_sample());
  ASSERT_EQ(shown.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  const auto frame = renderer->displayed().frame;
  ASSERT_TRUE(frame);
  EXPECT_EQ(std::pair(frame->width(), frame->height()), std::pair(160, 120));
  std::vector<unsigned char> bgra(160 * 120 * 4);
  ASSERT_TRUE(frame->to_bgra(bgra.data(), 160 * 4));
  // Opaque video: every pixel's alpha is full.
  for (std::size_t i = 3; i < bgra.size(); i += 4) ASSERT_EQ(bgra[i], 255);
}

TEST_F(Ffmpeg, GeneratorFitsAndTurnsUpright) {
  const auto big = clip("big.mp4", {3840, 2160, 3, false, 0, false});
  const auto small = clip("small.mp4", {640, 480, 3, false, 0, false});
  const auto turned = clip("turned.mp4", {320, 240, 3, false, 90, false});
  const auto a = image(big, 0, 1920, 1080);
  ASSERT_TRUE(a);
  EXPECT_EQ(std::pair(a->width, a->height), std::pair(1920, 1080));
  const auto b = image(small, 0, 1920, 1080);
  ASSERT_TRUE(b);
  EXPECT_EQ(std::pair(b->width, b->height), std::pair(640, 480));
  // Past the end: the last frame, never nothing.
  EXPECT_TRUE(image(small, 100, 1920, 1080));

  // The MP4 track matrix reads back as a clockwise quarter turn (the demuxer reports -90 degrees,
  // as ffprobe does): the light top of the frame ends up on the right, as ffmpeg itself shows it.
  const auto c = image(turned, 0, 1920, 1080);
  ASSERT_TRUE(c);
  EXPECT_EQ(std::pair(c->width, c->height), std::pair(240, 320));
  const auto green = [&](int x, int y) {
    return c->bgra[static_cast<std::size_t>(y) * c->stride + x * 4 + 1];
  };
  EXPECT_LT(green(10, 160), 70);
  EXPECT_GT(green(230, 160), 180);

  // A request whose deadline has passed ends with nothing.
  EXPECT_FALSE(image(big, 0, 1920, 1080, -1));
}

}  // namespace
}  // namespace ext
