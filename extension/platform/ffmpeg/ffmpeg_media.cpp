#include "extension/platform/ffmpeg/ffmpeg_media.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "os/linux/ffmpeg_input.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

namespace ext::ffmpeg {

// Frame buffers by their size in bytes, each pool shared by every decoder that asks for that size
// while one of them lives: the next pass's decoder takes the buffers that the last pass's frames
// give back. Fresh memory would fault in page by page through the new decoder's first dozen
// frames, longer than the display holds frames for.
class FramePools {
 public:
  using Pool = std::shared_ptr<AVBufferPool>;
  Pool get(std::size_t size) {
    std::lock_guard lock(mutex_);
    std::erase_if(pools_, [](const auto& entry) { return entry.second.expired(); });
    auto& shared = pools_[size];
    if (auto pool = shared.lock()) return pool;
    // The pool itself ends once the last buffer taken from it comes back.
    Pool pool(av_buffer_pool_init(size, nullptr),
              [](AVBufferPool* p) { av_buffer_pool_uninit(&p); });
    shared = pool;
    return pool;
  }

 private:
  std::mutex mutex_;
  std::map<std::size_t, std::weak_ptr<AVBufferPool>> pools_;
};

namespace of = os::ffmpeg;

namespace {

// A decoded picture as the decoder made it: a new reference to its planes, not a copy.
class FfmpegFrame final : public VideoFrame {
 public:
  explicit FfmpegFrame(const AVFrame& frame) : frame_(av_frame_clone(&frame)) {}
  int width() const override { return frame_->width; }
  int height() const override { return frame_->height; }
  bool to_bgra(unsigned char* bgra, int stride) const override {
    of::Scaler scaler;
    return scaler.scale(*frame_, frame_->width, frame_->height, AV_PIX_FMT_BGRA, SWS_BILINEAR, bgra,
                        stride);
  }
  const AVFrame& picture() const { return *frame_; }

 private:
  of::Frame frame_;
};

// A picture already in BGRA at the size the window draws it: drawing it is a copy of rows.
class BgraFrame final : public VideoFrame {
 public:
  BgraFrame(int width, int height)
      : width_(width), height_(height), pixels_(static_cast<std::size_t>(width) * height * 4) {}
  int width() const override { return width_; }
  int height() const override { return height_; }
  bool to_bgra(unsigned char* bgra, int stride) const override {
    for (int y = 0; y < height_; ++y)
      std::copy_n(&pixels_[static_cast<std::size_t>(y) * width_ * 4], width_ * 4,
                  bgra + static_cast<std::ptrdiff_t>(y) * stride);
    return true;
  }
  unsigned char* data() { return pixels_.data(); }

 private:
  int width_, height_;
  std::vector<unsigned char> pixels_;
};

MediaTime stream_time(std::int64_t ticks, AVRational base) {
  if (ticks == AV_NOPTS_VALUE || base.den <= 0) return MediaTime::invalid();
  return MediaTime::make(ticks * base.num, base.den);
}

// The stream's own duration, or else the file's (a Matroska stream has none of its own).
MediaTime track_duration(const AVFormatContext& input, int stream) {
  const AVStream& s = *input.streams[stream];
  if (s.duration != AV_NOPTS_VALUE) return stream_time(s.duration, s.time_base);
  if (input.duration != AV_NOPTS_VALUE) return stream_time(input.duration, AV_TIME_BASE_Q);
  return MediaTime::invalid();
}

// The file opened once per asset by its track load, on a thread of its own: opening can block
// for ever (a FIFO without a writer blocks in open(2)), and the waiting caller gives up after its
// own time limit while the opening thread goes on alone.
class FfmpegAsset final : public Asset {
 public:
  explicit FfmpegAsset(std::string path) : path_(std::move(path)) {}
  const std::string& path() const override { return path_; }
  void load_video_tracks(std::function<void(std::vector<Track>)> completion) override {
    std::thread([path = path_, opened = opened_, completion = std::move(completion)] {
      std::vector<Track> tracks;
      if (auto input = of::open_input(path)) {
        if (const int index = of::first_video_stream(**input); index >= 0)
          tracks.push_back(Track{index, track_duration(**input, index)});
        std::lock_guard lock(opened->mutex);
        opened->input = std::move(*input);
      }
      completion(std::move(tracks));
    }).detach();
  }
  // The input that the track load opened, handed over once; none before the load has opened it.
  of::Input take_input() {
    std::lock_guard lock(opened_->mutex);
    return std::move(opened_->input);
  }

 private:
  struct Opened {
    std::mutex mutex;
    of::Input input;
  };
  std::string path_;
  std::shared_ptr<Opened> opened_ = std::make_shared<Opened>();
};

// A decoder's frame buffers out of the shared pools, laid out as FFmpeg's own pools lay them out;
// those its own pools serve (palettes, hardware frames) stay with them. Any decoder thread.
class PooledBuffers {
 public:
  explicit PooledBuffers(std::shared_ptr<FramePools> pools) : pools_(std::move(pools)) {}

  void serve(AVCodecContext& decoder) {
    decoder.opaque = this;
    decoder.get_buffer2 = [](AVCodecContext* s, AVFrame* frame, int flags) {
      return static_cast<PooledBuffers*>(s->opaque)->get(*s, *frame, flags);
    };
  }

 private:
  int get(AVCodecContext& s, AVFrame& frame, int flags) {
    const auto format = static_cast<AVPixelFormat>(frame.format);
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
    if (desc == nullptr || (desc->flags & (AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_HWACCEL)) != 0)
      return avcodec_default_get_buffer2(&s, &frame, flags);
    int width = frame.width, height = frame.height;
    int align[AV_NUM_DATA_POINTERS];
    avcodec_align_dimensions2(&s, &width, &height, align);
    int linesize[4];
    for (bool aligned = false; !aligned; width += width & ~(width - 1)) {
      if (av_image_fill_linesizes(linesize, format, width) < 0)
        return avcodec_default_get_buffer2(&s, &frame, flags);
      aligned = true;
      for (int i = 0; i < 4; ++i) aligned = aligned && linesize[i] % align[i] == 0;
    }
    const std::ptrdiff_t strides[4] = {linesize[0], linesize[1], linesize[2], linesize[3]};
    std::size_t planes[4];
    if (const int code = av_image_fill_plane_sizes(planes, format, height, strides); code < 0)
      return code;
    // The padding FFmpeg's own pools give, for readers that run past a plane's end.
    const auto pool = pool_of(planes[0] + planes[1] + planes[2] + planes[3] + 16 + align[0] - 1);
    if (!pool) return AVERROR(ENOMEM);
    frame.buf[0] = av_buffer_pool_get(pool.get());
    if (frame.buf[0] == nullptr) return AVERROR(ENOMEM);
    av_image_fill_pointers(frame.data, format, height, frame.buf[0]->data, linesize);
    std::copy_n(linesize, 4, frame.linesize);
    frame.extended_data = frame.data;
    return 0;
  }
  FramePools::Pool pool_of(std::size_t size) {
    std::lock_guard lock(mutex_);
    if (!pool_ || size != size_) pool_ = pools_->get(size), size_ = size;
    return pool_;
  }

  std::shared_ptr<FramePools> pools_;
  std::mutex mutex_;
  FramePools::Pool pool_;  // held while the decoder lives, so the next pass finds it
  std::size_t size_ = 0;
};

class FfmpegReader final : public AssetReader {
 public:
  FfmpegReader(of::Input input, std::unique_ptr<PooledBuffers> buffers, of::Decoder decoder,
               int stream)
      : input_(std::move(input)),
        buffers_(std::move(buffers)),
        decoder_(std::move(decoder)),
        stream_(stream) {
    const AVStream& s = *input_->streams[stream_];
    base_ = s.time_base;
    // The file's timeline starts at 0 whatever its first stamp, so passes join without a gap.
    start_ = s.start_time == AV_NOPTS_VALUE ? 0 : s.start_time;
  }
  bool can_add_output() const override { return decoder_ != nullptr; }
  bool start_reading() override { return packet_ && frame_; }
  Sample copy_next_sample() override {
    for (;;) {
      const int got = avcodec_receive_frame(decoder_.get(), frame_.get());
      if (got == 0) return sample();
      if (got != AVERROR(EAGAIN)) return nullptr;  // drained, or a decoding error: the end
      if (draining_) return nullptr;
      const int read = av_read_frame(input_.get(), packet_.get());
      if (read < 0) {  // the end of the file, or a read error counted as one
        draining_ = true;
        avcodec_send_packet(decoder_.get(), nullptr);
        continue;
      }
      if (packet_->stream_index == stream_) avcodec_send_packet(decoder_.get(), packet_.get());
      av_packet_unref(packet_.get());
    }
  }
  void cancel_reading() override { draining_ = true; }

 private:
  Sample sample() {
    auto s = std::make_shared<SampleBuffer>();
    s->frame = std::make_shared<FfmpegFrame>(*frame_);
    const std::int64_t pts = frame_->best_effort_timestamp;
    SampleTiming timing;
    timing.pts = stream_time(pts == AV_NOPTS_VALUE ? pts : pts - start_, base_);
    // A frame without a duration keeps an invalid one: the feeding loop decides what it counts as.
    timing.duration =
        frame_->pkt_duration > 0 ? stream_time(frame_->pkt_duration, base_) : MediaTime::invalid();
    s->timing.push_back(timing);
    av_frame_unref(frame_.get());
    return s;
  }

  of::Input input_;
  std::unique_ptr<PooledBuffers> buffers_;  // outlives the decoder, which draws on it
  of::Decoder decoder_;
  int stream_;
  AVRational base_{};
  std::int64_t start_ = 0;
  of::Packet packet_{av_packet_alloc()};
  of::Frame frame_{av_frame_alloc()};
  bool draining_ = false;
};

// Turns a BGRA picture clockwise by 90, 180 or 270 degrees.
Image turn(const Image& in, int degrees) {
  if (degrees == 0) return in;
  Image out;
  const bool swap = degrees != 180;
  out.width = swap ? in.height : in.width;
  out.height = swap ? in.width : in.height;
  out.stride = out.width * 4;
  out.bgra.resize(static_cast<std::size_t>(out.stride) * out.height);
  for (int y = 0; y < out.height; ++y)
    for (int x = 0; x < out.width; ++x) {
      int sx = 0, sy = 0;
      if (degrees == 90) sx = y, sy = in.height - 1 - x;
      if (degrees == 180) sx = in.width - 1 - x, sy = in.height - 1 - y;
      if (degrees == 270) sx = in.width - 1 - y, sy = x;
      std::copy_n(&in.bgra[static_cast<std::size_t>(sy) * in.stride + sx * 4], 4,
                  &out.bgra[static_cast<std::size_t>(y) * out.stride + x * 4]);
    }
  return out;
}

class FfmpegImageGenerator final : public ImageGenerator {
 public:
  explicit FfmpegImageGenerator(std::string path) : path_(std::move(path)) {}

  std::optional<Image> image_at(double seconds, int max_width, int max_height,
                                double deadline_seconds) override {
    // An abandoned request ends at its deadline instead of decoding on.
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(deadline_seconds));
    AVIOInterruptCB interrupt{
        [](void* at) {
          return std::chrono::steady_clock::now() >
                         *static_cast<std::chrono::steady_clock::time_point*>(at)
                     ? 1
                     : 0;
        },
        const_cast<std::chrono::steady_clock::time_point*>(&deadline)};
    auto input = of::open_input(path_, &interrupt);
    if (!input) return std::nullopt;
    const int index = of::first_video_stream(**input);
    if (index < 0) return std::nullopt;
    const AVStream& stream = *(*input)->streams[index];
    auto decoder = of::open_decoder(stream);
    if (!decoder) return std::nullopt;
    const std::int64_t start = stream.start_time == AV_NOPTS_VALUE ? 0 : stream.start_time;
    const auto target = start + av_rescale_q(static_cast<std::int64_t>(seconds * AV_TIME_BASE),
                                             AV_TIME_BASE_Q, stream.time_base);
    if (target > start) av_seek_frame(input->get(), index, target, AVSEEK_FLAG_BACKWARD);
    of::Packet packet(av_packet_alloc());
    of::Frame frame(av_frame_alloc());
    of::Frame shown;
    bool draining = false;
    while (std::chrono::steady_clock::now() <= deadline) {
      const int got = avcodec_receive_frame(decoder->get(), frame.get());
      if (got == 0) {
        const std::int64_t pts = frame->best_effort_timestamp;
        if (shown && pts != AV_NOPTS_VALUE && pts > target) break;  // nothing past the wanted time
        shown.reset(av_frame_clone(frame.get()));
        av_frame_unref(frame.get());
        continue;
      }
      if (got != AVERROR(EAGAIN) || draining) break;
      if (av_read_frame(input->get(), packet.get()) < 0) {
        draining = true;
        avcodec_send_packet(decoder->get(), nullptr);
        continue;
      }
      if (packet->stream_index == index) avcodec_send_packet(decoder->get(), packet.get());
      av_packet_unref(packet.get());
    }
    if (!shown || std::chrono::steady_clock::now() > deadline) return std::nullopt;

    const int turn_degrees = of::upright_turn(stream);
    const bool swap = turn_degrees == 90 || turn_degrees == 270;
    const double upright_w = swap ? shown->height : shown->width;
    const double upright_h = swap ? shown->width : shown->height;
    double scale = 1;
    if (max_width > 0) scale = std::min(scale, max_width / upright_w);
    if (max_height > 0) scale = std::min(scale, max_height / upright_h);
    Image image;
    image.width = std::max(1, static_cast<int>(std::lround(shown->width * scale)));
    image.height = std::max(1, static_cast<int>(std::lround(shown->height * scale)));
    image.stride = image.width * 4;
    image.bgra.resize(static_cast<std::size_t>(image.stride) * image.height);
    of::Scaler scaler;
    if (!scaler.scale(*shown, image.width, image.height, AV_PIX_FMT_BGRA, SWS_BILINEAR,
                      image.bgra.data(), image.stride))
      return std::nullopt;
    return turn(image, turn_degrees);
  }

 private:
  std::string path_;
};

class HostTimebase final : public Timebase {
 public:
  explicit HostTimebase(std::shared_ptr<const Clock> clock)
      : clock_(std::move(clock)), anchor_host_(clock_->host_nanos()) {}
  void set_time(const MediaTime& time) override {
    std::lock_guard lock(mutex_);
    anchor_ = time.valid() ? time.seconds() : 0;
    anchor_host_ = clock_->host_nanos();
  }
  void set_rate(double rate) override {
    std::lock_guard lock(mutex_);
    anchor_ = now_locked();
    anchor_host_ = clock_->host_nanos();
    rate_ = rate;
  }
  double rate() const override {
    std::lock_guard lock(mutex_);
    return rate_;
  }
  double seconds() const override {
    std::lock_guard lock(mutex_);
    return now_locked();
  }

 private:
  double now_locked() const {
    return anchor_ + rate_ * static_cast<double>(clock_->host_nanos() - anchor_host_) / 1e9;
  }

  std::shared_ptr<const Clock> clock_;
  mutable std::mutex mutex_;
  double anchor_ = 0;
  std::int64_t anchor_host_;
  double rate_ = 0;
};

// The renderer's state, shared with its display thread.
struct RendererCore : std::enable_shared_from_this<RendererCore> {
  std::mutex mutex;
  std::condition_variable wake;
  bool quit = false;
  std::deque<Sample> queued;
  SampleBufferRenderer::Displayed displayed;
  std::shared_ptr<Timebase> timebase;
  int status = SampleBufferRenderer::Unknown;
  bool requesting = false;
  bool callback_pending = false;
  std::shared_ptr<SerialQueue> queue;
  std::shared_ptr<Task> callback;
  std::function<void()> on_displayed;
  int display_width = 0, display_height = 0;  // 0: the frame's own size
  std::uint64_t flushes = 0;
  of::Scaler scaler;  // the display thread's alone; its context is kept while the size stays

  // `frame` in BGRA at the size last asked for, so that the window only copies it.
  std::shared_ptr<const VideoFrame> ready(std::shared_ptr<const VideoFrame> frame, int width,
                                          int height) {
    const auto* decoded = dynamic_cast<const FfmpegFrame*>(frame.get());
    if (decoded == nullptr) return frame;
    if (width <= 0 || height <= 0) width = frame->width(), height = frame->height();
    auto out = std::make_shared<BgraFrame>(width, height);
    if (!scaler.scale(decoded->picture(), width, height, AV_PIX_FMT_BGRA, SWS_BILINEAR, out->data(),
                      width * 4))
      return frame;
    return out;
  }

  bool ready_locked() const { return queued.size() < kRendererCapacity; }

  // Posts the feeding callback once while there is room.
  void maybe_post_locked() {
    if (!requesting || callback_pending || !ready_locked() || !queue) return;
    callback_pending = true;
    queue->post([weak = weak_from_this(), callback = callback] {
      const auto self = weak.lock();
      if (!self) return;
      {
        std::lock_guard lock(self->mutex);
        self->callback_pending = false;
        if (!self->requesting || self->callback != callback) return;
      }
      (*callback)();
      std::lock_guard lock(self->mutex);
      self->maybe_post_locked();
    });
  }

  // Shows the last queued sample whose time has come, converted for the window here, off main.
  void tick() {
    Sample due;
    int width = 0, height = 0;
    std::uint64_t flushed = 0, passed = 0;
    {
      std::lock_guard lock(mutex);
      const double now = timebase ? timebase->seconds() : 0;
      while (!queued.empty()) {
        const MediaTime pts = queued.front()->pts();
        if (pts.valid() && timebase && pts.seconds() > now) break;
        due = queued.front();
        queued.pop_front();
        ++passed;
      }
      if (!due) return;
      width = display_width, height = display_height, flushed = flushes;
      maybe_post_locked();
    }
    auto frame = ready(due->frame, width, height);
    std::function<void()> notify;
    {
      std::lock_guard lock(mutex);
      if (flushed != flushes) return;  // a flush came while converting: it is not shown
      displayed.frame = std::move(frame);
      const MediaTime pts = due->pts();
      displayed.pts_seconds = pts.valid() ? pts.seconds() : 0;
      displayed.count += passed;  // samples passed over count as shown
      notify = on_displayed;
    }
    if (notify) notify();
  }
};

class DisplayRenderer final : public SampleBufferRenderer {
 public:
  DisplayRenderer() : core_(std::make_shared<RendererCore>()) {
    thread_ = std::thread([core = core_] {
      pthread_setname_np(pthread_self(), "corvane-display");
      std::unique_lock lock(core->mutex);
      while (!core->quit) {
        core->wake.wait_for(lock, std::chrono::microseconds(16667));
        if (core->quit) break;
        lock.unlock();
        core->tick();
        lock.lock();
      }
    });
  }
  ~DisplayRenderer() override {
    {
      std::lock_guard lock(core_->mutex);
      core_->quit = true;
    }
    core_->wake.notify_all();
    thread_.join();
  }

  int status() const override {
    std::lock_guard lock(core_->mutex);
    return core_->status;
  }
  bool is_ready_for_more_media_data() const override {
    std::lock_guard lock(core_->mutex);
    return core_->ready_locked();
  }
  void enqueue(Sample sample) override {
    std::lock_guard lock(core_->mutex);
    core_->queued.push_back(std::move(sample));
    core_->status = Rendering;
  }
  void flush() override {
    std::lock_guard lock(core_->mutex);
    ++core_->flushes;
    core_->queued.clear();
    core_->displayed.frame.reset();
    core_->status = Unknown;
    core_->maybe_post_locked();
  }
  void flush_keep_image() override {
    std::lock_guard lock(core_->mutex);
    ++core_->flushes;
    core_->queued.clear();
    core_->maybe_post_locked();
  }
  void request_media_data_when_ready(std::shared_ptr<SerialQueue> queue, Task callback) override {
    std::lock_guard lock(core_->mutex);
    core_->queue = std::move(queue);
    core_->callback = std::make_shared<Task>(std::move(callback));
    core_->requesting = true;
    core_->callback_pending = false;
    core_->maybe_post_locked();
  }
  void stop_requesting() override {
    std::lock_guard lock(core_->mutex);
    core_->requesting = false;
    core_->callback.reset();
  }
  void set_timebase(std::shared_ptr<Timebase> timebase) override {
    std::lock_guard lock(core_->mutex);
    core_->timebase = std::move(timebase);
  }
  Displayed displayed() const override {
    std::lock_guard lock(core_->mutex);
    return core_->displayed;
  }
  void set_display_size(int width, int height) override {
    std::lock_guard lock(core_->mutex);
    core_->display_width = width;
    core_->display_height = height;
  }
  void set_on_displayed(std::function<void()> on_displayed) override {
    std::lock_guard lock(core_->mutex);
    core_->on_displayed = std::move(on_displayed);
  }

 private:
  std::shared_ptr<RendererCore> core_;
  std::thread thread_;
};

}  // namespace

FfmpegMedia::FfmpegMedia(std::shared_ptr<const Clock> clock)
    : clock_(std::move(clock)), pools_(std::make_shared<FramePools>()) {}

std::shared_ptr<Asset> FfmpegMedia::open_asset(const std::string& path) {
  return std::make_shared<FfmpegAsset>(path);
}

std::unique_ptr<AssetReader> FfmpegMedia::make_reader(const std::shared_ptr<Asset>& asset,
                                                      Track track) {
  auto* own = dynamic_cast<FfmpegAsset*>(asset.get());
  if (own == nullptr) return nullptr;
  auto input = own->take_input();
  if (!input || track.index < 0 || static_cast<unsigned>(track.index) >= input->nb_streams)
    return nullptr;
  // Threads on every core: a 4K clip does not decode in time on one.
  auto decoder = of::open_decoder(*input->streams[track.index], 0);
  if (!decoder) return nullptr;
  // Frame threads take the callback with each packet, so it serves from the first frame on.
  auto buffers = std::make_unique<PooledBuffers>(pools_);
  buffers->serve(**decoder);
  return std::make_unique<FfmpegReader>(std::move(input), std::move(buffers), std::move(*decoder),
                                        track.index);
}

std::unique_ptr<ImageGenerator> FfmpegMedia::make_image_generator(
    const std::shared_ptr<Asset>& asset) {
  if (!asset) return nullptr;
  return std::make_unique<FfmpegImageGenerator>(asset->path());
}

std::shared_ptr<Timebase> FfmpegMedia::make_timebase() {
  return std::make_shared<HostTimebase>(clock_);
}

std::shared_ptr<SampleBufferRenderer> FfmpegMedia::make_renderer() {
  return std::make_shared<DisplayRenderer>();
}

}  // namespace ext::ffmpeg
