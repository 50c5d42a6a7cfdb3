/*
 * Imitates the media platform with scripted files and a renderer that does not draw. A path found
 * in `files` gives an asset, then a reader that replays the script; samples enqueued in the
 * renderer wait until display_tick() finds them due on a timebase driven by the given clock. The
 * renderer asks for more through a callback posted on the caller's queue, so tests control
 * progress by running queues and ticking.
 */
#include "extension/testing/fake_media.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

namespace ext::testing {

bool FakeFrame::to_bgra(unsigned char* bgra, int stride) const {
  for (int y = 0; y < height_; ++y) {
    unsigned char* row = bgra + static_cast<std::ptrdiff_t>(y) * stride;
    std::memset(row, gray_, static_cast<std::size_t>(width_) * 4);
    for (int x = 0; x < width_; ++x) row[x * 4 + 3] = 255;
  }
  return true;
}

// Times are in 1/600 s: 60 frames of 1/30 s are 20 ticks apart, and the track lasts 1200 ticks, or
// 2 s. The samples share one frame.
ScriptedFile ScriptedFile::evenly(int count, double seconds) {
  ScriptedFile file;
  const auto frame = std::make_shared<FakeFrame>(16, 9);
  const auto ticks = static_cast<std::int64_t>(std::llround(seconds * 600));
  for (int i = 0; i < count; ++i) {
    SampleBuffer s;
    s.frame = frame;
    s.timing.push_back(
        {MediaTime::make(ticks, 600), MediaTime::make(i * ticks, 600), MediaTime::invalid()});
    file.samples.push_back(s);
  }
  file.duration = MediaTime::make(count * ticks, 600);
  return file;
}

// `queued` holds what still waits for display and is emptied by a flush, while `enqueued` keeps
// the history. Enqueuing does not bring a failed renderer back; flush() does.
void FakeRenderer::enqueue(Sample sample) {
  queued.push_back(sample);
  enqueued.push_back(std::move(sample));
  if (status_value == Unknown) status_value = Rendering;
}

void FakeRenderer::flush() {
  ++flushes;
  queued.clear();
  shown.frame.reset();
  if (status_value == Failed) status_value = Unknown;
  post_callback();
}

// Unlike flush(), this keeps the shown frame and does not clear a failure.
void FakeRenderer::flush_keep_image() {
  ++flushes_keeping_image;
  queued.clear();
  post_callback();
}

void FakeRenderer::request_media_data_when_ready(std::shared_ptr<SerialQueue> queue,
                                                 Task callback) {
  queue_ = std::move(queue);
  // A fresh pointer for each request, so that a task posted for an earlier one can be told apart
  // and does nothing.
  callback_ = std::make_shared<Task>(std::move(callback));
  requesting = true;
  pending_ = false;
  post_callback();
}

void FakeRenderer::stop_requesting() {
  requesting = false;
  callback_.reset();
}

// Holds back while a callback is pending and posts again after it has run, as long as the renderer
// has room and is still requesting. The task holds a plain `this`, so the renderer must outlive
// the queue's pending tasks.
void FakeRenderer::post_callback() {
  if (!requesting || pending_ || !is_ready_for_more_media_data() || !queue_) return;
  pending_ = true;
  queue_->post([this, callback = callback_] {
    pending_ = false;
    if (!requesting || callback != callback_) return;
    (*callback)();
    post_callback();
  });
}

// Shows queued samples up to the timebase's time; with `all`, no timebase or an invalid pts, a
// sample counts as due. At 0.05 s, frames at 0 and 1/30 s are shown and the one at 2/30 s waits.
// The last one stays in `shown`, and the listener is told once per tick.
void FakeRenderer::display_tick(bool all) {
  const double now = timebase ? timebase->seconds() : 0;
  bool moved = false;
  while (!queued.empty()) {
    const MediaTime pts = queued.front()->pts();
    if (!all && pts.valid() && timebase && pts.seconds() > now) break;
    shown.frame = queued.front()->frame;
    shown.pts_seconds = pts.valid() ? pts.seconds() : 0;
    ++shown.count;
    queued.pop_front();
    moved = true;
  }
  if (moved && on_displayed_) on_displayed_();
  post_callback();
}

void FakeTimebase::set_time(const MediaTime& time) {
  anchor_ = time.valid() ? time.seconds() : 0;
  anchor_host_ = clock_->host_nanos();
}

// The time reached at the old rate is fixed first, so the clock does not jump: 2 s at rate 1, then
// rate 0, stays at 2 s.
void FakeTimebase::set_rate(double rate) {
  anchor_ = seconds();
  anchor_host_ = clock_->host_nanos();
  rate_ = rate;
}

double FakeTimebase::seconds() const {
  return anchor_ + rate_ * static_cast<double>(clock_->host_nanos() - anchor_host_) / 1e9;
}

namespace {

class FakeAsset final : public Asset {
 public:
  FakeAsset(std::string path, std::shared_ptr<ScriptedFile> file, FakeMedia& media)
      : path_(std::move(path)), file_(std::move(file)), media_(media) {}
  const std::string& path() const override { return path_; }
  void load_video_tracks(std::function<void(std::vector<Track>)> completion) override {
    std::vector<Track> tracks;
    if (file_ && file_->has_track) tracks.push_back(Track{0, file_->duration});
    // Holds the answer back for the test to deliver, which lets the opener's wait run out.
    if (file_ && !file_->deliver_tracks) {
      media_.held_completions.push_back([completion, tracks] { completion(tracks); });
      return;
    }
    completion(tracks);
  }
  const std::shared_ptr<ScriptedFile>& file() const { return file_; }

 private:
  std::string path_;
  std::shared_ptr<ScriptedFile> file_;
  FakeMedia& media_;
};

class FakeReader final : public AssetReader {
 public:
  explicit FakeReader(std::shared_ptr<ScriptedFile> file) : file_(std::move(file)) {}
  bool can_add_output() const override { return !file_->cannot_add_output; }
  bool start_reading() override {
    if (file_->start_fails) return false;
    ++file_->readers_started;
    return true;
  }
  Sample copy_next_sample() override {
    if (cancelled_ || next_ >= file_->samples.size()) return nullptr;
    // A copy, so the script's own sample entry stays unchanged for the next reader.
    return std::make_shared<SampleBuffer>(file_->samples[next_++]);
  }
  void cancel_reading() override { cancelled_ = true; }

 private:
  std::shared_ptr<ScriptedFile> file_;
  std::size_t next_ = 0;
  bool cancelled_ = false;
};

}  // namespace

// An unknown path still gives an asset, but one without tracks.
std::shared_ptr<Asset> FakeMedia::open_asset(const std::string& path) {
  const auto it = files.find(path);
  return std::make_shared<FakeAsset>(path, it == files.end() ? nullptr : it->second, *this);
}

std::unique_ptr<AssetReader> FakeMedia::make_reader(const std::shared_ptr<Asset>& asset, Track) {
  const auto* fake = dynamic_cast<const FakeAsset*>(asset.get());
  if (fake == nullptr || !fake->file() || fake->file()->reader_fails) return nullptr;
  return std::make_unique<FakeReader>(fake->file());
}

namespace {

// Answers `still` at once, or, without one, nothing once its deadline has passed.
class FakeGenerator final : public ImageGenerator {
 public:
  explicit FakeGenerator(std::optional<Image> still) : still_(std::move(still)) {}
  std::optional<Image> image_at(double, int, int, double deadline_seconds) override {
    if (!still_)
      std::this_thread::sleep_for(std::chrono::duration<double>(std::max(deadline_seconds, 0.0)));
    return still_;
  }

 private:
  std::optional<Image> still_;
};

}  // namespace

std::unique_ptr<ImageGenerator> FakeMedia::make_image_generator(const std::shared_ptr<Asset>&) {
  return std::make_unique<FakeGenerator>(still);
}

std::shared_ptr<Timebase> FakeMedia::make_timebase() {
  if (without_timebase) return nullptr;
  auto tb = std::make_shared<FakeTimebase>(clock_);
  timebases.push_back(tb);
  return tb;
}

std::shared_ptr<SampleBufferRenderer> FakeMedia::make_renderer() {
  auto r = std::make_shared<FakeRenderer>();
  renderers.push_back(r);
  return r;
}

}  // namespace ext::testing
