#pragma once
// Decoded video as the renderer sees it: rational times, samples with their timing entries, a
// timebase on the host clock, the display renderer that samples are enqueued into, and the media
// factory that opens files, reads their first video track and makes still images.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "extension/platform/threads.h"

namespace ext {

// A rational time: value / timescale seconds.
struct MediaTime {
  static constexpr std::uint32_t kValid = 1;
  static constexpr std::uint32_t kHasBeenRounded = 2;

  std::int64_t value = 0;
  std::int32_t timescale = 0;
  std::uint32_t flags = 0;
  std::int64_t epoch = 0;

  static MediaTime make(std::int64_t value, std::int32_t timescale);
  static MediaTime zero() { return make(0, 1); }
  static MediaTime invalid() { return {}; }

  bool valid() const { return (flags & kValid) != 0 && timescale > 0; }
  double seconds() const;
  // The sum in the LCM of both timescales when that and the values fit; otherwise in the larger
  // timescale, rounded. Invalid when either is invalid or the epochs differ.
  static MediaTime add(const MediaTime& a, const MediaTime& b);

  friend bool operator==(const MediaTime&, const MediaTime&) = default;
};

// One decoded picture, shared by every sample that shows it.
class VideoFrame {
 public:
  virtual ~VideoFrame() = default;
  virtual int width() const = 0;
  virtual int height() const = 0;
  // Draws the picture as premultiplied BGRA at its own size into `bgra`.
  virtual bool to_bgra(unsigned char* bgra, int stride) const = 0;
};

struct SampleTiming {
  MediaTime duration;
  MediaTime pts;
  MediaTime dts;
};

struct SampleBuffer {
  std::shared_ptr<const VideoFrame> frame;
  std::vector<SampleTiming> timing;
  // A retimed copy cannot be made (a test's stand-in for the platform refusing it).
  bool refuses_copies = false;

  // The duration of the first timing entry; invalid without one.
  MediaTime duration() const;
  // The presentation stamp of the first timing entry; invalid without one.
  MediaTime pts() const;
  // A copy with other timing entries, sharing the frame; none when it cannot be made.
  static std::shared_ptr<SampleBuffer> copy_with_new_timing(const SampleBuffer& sample,
                                                            std::vector<SampleTiming> timing);
};

using Sample = std::shared_ptr<SampleBuffer>;

// time = anchor + rate x host time elapsed since the anchor.
class Timebase {
 public:
  virtual ~Timebase() = default;
  virtual void set_time(const MediaTime& time) = 0;
  virtual void set_rate(double rate) = 0;
  virtual double rate() const = 0;
  virtual double seconds() const = 0;
};

// The queue of samples behind one display layer.
class SampleBufferRenderer {
 public:
  enum RenderStatus { Unknown = 0, Rendering = 1, Failed = 2 };

  virtual ~SampleBufferRenderer() = default;
  virtual int status() const = 0;
  virtual bool is_ready_for_more_media_data() const = 0;
  virtual void enqueue(Sample sample) = 0;
  // Drops the queued samples and the displayed image.
  virtual void flush() = 0;
  // Drops the queued samples; the displayed image stays until a new one replaces it.
  virtual void flush_keep_image() = 0;
  // `callback` runs on `queue` whenever there is room, until `stop_requesting`.
  virtual void request_media_data_when_ready(std::shared_ptr<SerialQueue> queue, Task callback) = 0;
  virtual void stop_requesting() = 0;
  // Samples are shown by this timebase's time.
  virtual void set_timebase(std::shared_ptr<Timebase> timebase) = 0;
  // What is on screen, with its presentation time in seconds and the count shown so far.
  struct Displayed {
    std::shared_ptr<const VideoFrame> frame;
    double pts_seconds = 0;
    std::uint64_t count = 0;
  };
  virtual Displayed displayed() const = 0;
  // The size in pixels that the window draws frames at: frames are made ready at that size off
  // the main thread, so that drawing one is a copy.
  virtual void set_display_size(int width, int height) = 0;
  // Called on a platform thread after each newly displayed sample.
  virtual void set_on_displayed(std::function<void()> on_displayed) = 0;
};

struct Track {
  int index = -1;
  // How long the track plays; invalid when the file does not tell.
  MediaTime duration;
};

class Asset {
 public:
  virtual ~Asset() = default;
  virtual const std::string& path() const = 0;
  // Completes with the video tracks (possibly none), on any thread, possibly late.
  virtual void load_video_tracks(std::function<void(std::vector<Track>)> completion) = 0;
};

// Reads the decoded samples of one track in presentation order.
class AssetReader {
 public:
  virtual ~AssetReader() = default;
  virtual bool can_add_output() const = 0;
  virtual bool start_reading() = 0;
  // The next sample; none at the end of the file (a read error counts as the end).
  virtual Sample copy_next_sample() = 0;
  virtual void cancel_reading() = 0;
};

// A still picture: premultiplied BGRA rows.
struct Image {
  int width = 0;
  int height = 0;
  int stride = 0;
  std::vector<unsigned char> bgra;
};

class ImageGenerator {
 public:
  virtual ~ImageGenerator() = default;
  // The last frame shown at or before `seconds`, upright, fitted inside max_width x max_height
  // without enlarging; none on failure or when `deadline_seconds` (from now) passes first.
  virtual std::optional<Image> image_at(double seconds, int max_width, int max_height,
                                        double deadline_seconds) = 0;
};

class MediaFactory {
 public:
  virtual ~MediaFactory() = default;
  virtual std::shared_ptr<Asset> open_asset(const std::string& path) = 0;
  virtual std::unique_ptr<AssetReader> make_reader(const std::shared_ptr<Asset>& asset,
                                                   Track track) = 0;
  virtual std::unique_ptr<ImageGenerator> make_image_generator(
      const std::shared_ptr<Asset>& asset) = 0;
  // May answer none.
  virtual std::shared_ptr<Timebase> make_timebase() = 0;
  virtual std::shared_ptr<SampleBufferRenderer> make_renderer() = 0;
};

}  // namespace ext
