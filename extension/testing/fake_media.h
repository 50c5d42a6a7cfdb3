#pragma once
// Scripted media for the renderer's tests: files whose samples, tracks and failures a test lists,
// a display renderer that shows samples when the test ticks it, and a timebase on the fake clock.

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "extension/platform/media.h"
#include "extension/testing/fake_clock.h"

namespace ext::testing {

class FakeFrame final : public VideoFrame {
 public:
  FakeFrame(int width, int height, unsigned char gray = 128)
      : width_(width), height_(height), gray_(gray) {}
  int width() const override { return width_; }
  int height() const override { return height_; }
  bool to_bgra(unsigned char* bgra, int stride) const override;

 private:
  int width_, height_;
  unsigned char gray_;
};

struct ScriptedFile {
  bool has_track = true;
  bool deliver_tracks = true;  // false: the track list never comes
  bool reader_fails = false;
  bool cannot_add_output = false;
  bool start_fails = false;
  std::vector<SampleBuffer> samples;
  MediaTime duration;  // the track's, as the file tells it; invalid: it does not
  int readers_started = 0;

  // `count` samples of `seconds` each, stamped from 0, in one timescale, and their duration.
  static ScriptedFile evenly(int count, double seconds);
};

class FakeRenderer final : public SampleBufferRenderer {
 public:
  std::size_t capacity = 8;
  int status_value = Unknown;
  std::deque<Sample> queued;
  std::vector<Sample> enqueued;  // every sample ever enqueued
  int flushes = 0;
  int flushes_keeping_image = 0;
  bool requesting = false;
  std::shared_ptr<Timebase> timebase;
  Displayed shown;

  int status() const override { return status_value; }
  bool is_ready_for_more_media_data() const override { return queued.size() < capacity; }
  void enqueue(Sample sample) override;
  void flush() override;
  void flush_keep_image() override;
  void request_media_data_when_ready(std::shared_ptr<SerialQueue> queue, Task callback) override;
  void stop_requesting() override;
  void set_timebase(std::shared_ptr<Timebase> tb) override { timebase = std::move(tb); }
  Displayed displayed() const override { return shown; }
  void set_display_size(int, int) override {}
  void set_on_displayed(std::function<void()> f) override { on_displayed_ = std::move(f); }

  // Shows every queued sample whose time has come (all of them with `all`), then asks for more.
  void display_tick(bool all = false);

 private:
  void post_callback();
  std::shared_ptr<SerialQueue> queue_;
  std::shared_ptr<Task> callback_;
  bool pending_ = false;
  std::function<void()> on_displayed_;
};

class FakeTimebase final : public Timebase {
 public:
  explicit FakeTimebase(std::shared_ptr<const FakeClock> clock) : clock_(std::move(clock)) {}
  void set_time(const MediaTime& time) override;
  void set_rate(double rate) override;
  double rate() const override { return rate_; }
  double seconds() const override;

 private:
  std::shared_ptr<const FakeClock> clock_;
  double anchor_ = 0;
  std::int64_t anchor_host_ = 0;
  double rate_ = 0;
};

class FakeMedia final : public MediaFactory {
 public:
  explicit FakeMedia(std::shared_ptr<FakeClock> clock) : clock_(std::move(clock)) {}

  std::map<std::string, std::shared_ptr<ScriptedFile>> files;  // by path
  std::vector<std::shared_ptr<FakeRenderer>> renderers;        // in creation order
  std::vector<std::shared_ptr<FakeTimebase>> timebases;
  bool without_timebase = false;
  // Track completions held back by files that do not deliver them.
  std::vector<std::function<void()>> held_completions;
  // Still pictures: none means the generator never answers before its deadline.
  std::optional<Image> still;

  std::shared_ptr<Asset> open_asset(const std::string& path) override;
  std::unique_ptr<AssetReader> make_reader(const std::shared_ptr<Asset>& asset,
                                           Track track) override;
  std::unique_ptr<ImageGenerator> make_image_generator(
      const std::shared_ptr<Asset>& asset) override;
  std::shared_ptr<Timebase> make_timebase() override;
  std::shared_ptr<SampleBufferRenderer> make_renderer() override;

 private:
  std::shared_ptr<FakeClock> clock_;
};

}  // namespace ext::testing
