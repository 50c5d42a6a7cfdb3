/*
 * Reads audio by pulling. FfmpegMedia opens the file and picks the stream, the track keeps the
 * opened input until a reader is asked for, and the reader then owns it together with the decoder.
 * Each next_block takes a decoded frame, feeding packets while the decoder asks for more, and
 * converts it to one block.
 */
#include "os/linux/ffmpeg_media.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include "os/linux/ffmpeg_input.h"

namespace os::ffmpeg {
namespace {

struct FreeResampler {
  void operator()(SwrContext* resampler) const { swr_free(&resampler); }
};
using Resampler = std::unique_ptr<SwrContext, FreeResampler>;

class FfmpegPcmReader final : public PcmReader {
 public:
  FfmpegPcmReader(Input input, int stream, Decoder decoder)
      : input_(std::move(input)),
        stream_(stream),
        decoder_(std::move(decoder)),
        packet_(av_packet_alloc()),
        frame_(av_frame_alloc()) {}
  ~FfmpegPcmReader() override { av_channel_layout_uninit(&layout_); }

  // True means a frame was consumed, even if the block is empty; only false ends the reading. Once
  // ended_ is set, later calls return false without touching the decoder.
  bool next_block(std::vector<std::uint8_t>& block) override {
    while (!ended_) {
      // Asked before feeding, since one packet may hold several frames.
      const int received = avcodec_receive_frame(decoder_.get(), frame_.get());
      if (received == 0) return convert(block);
      if (received != AVERROR(EAGAIN)) break;  // drained, or a decoding error
      feed();
    }
    ended_ = true;
    return false;
  }

 private:
  // Hands the decoder the stream's next packet, or the end of the stream.
  void feed() {
    for (;;) {
      if (av_read_frame(input_.get(), packet_.get()) < 0) {
        // A failed read counts as the end of the stream. The null packet makes the decoder give
        // out the frames it still holds, after which it reports the end to next_block.
        avcodec_send_packet(decoder_.get(), nullptr);
        return;
      }
      const bool ours = packet_->stream_index == stream_;
      const int sent = ours ? avcodec_send_packet(decoder_.get(), packet_.get()) : 0;
      // The decoder keeps its own reference to the data, so the packet can be reused at once, also
      // for the packets of other streams that are skipped here.
      av_packet_unref(packet_.get());
      if (sent < 0 && sent != AVERROR(EAGAIN)) ended_ = true;
      if (ours) return;
    }
  }

  // The frame as interleaved s16 at its own rate and layout.
  bool convert(std::vector<std::uint8_t>& block) {
    const int channels = frame_->ch_layout.nb_channels;
    if (channels <= 0 || frame_->nb_samples <= 0) {
      block.clear();
      return true;
    }
    // Format, rate or layout can change in mid-stream, and a converter set up for the earlier
    // frames would misread the new ones.
    if (!resampler_ || frame_->format != format_ || frame_->sample_rate != rate_ ||
        av_channel_layout_compare(&frame_->ch_layout, &layout_) != 0) {
      if (!make_resampler()) {
        ended_ = true;
        return false;
      }
    }
    // Two bytes a sample: 1024 samples in stereo take 1024 × 2 × 2 = 4096 bytes.
    block.resize(static_cast<std::size_t>(frame_->nb_samples) * channels * 2);
    std::uint8_t* out[] = {block.data()};
    const int converted =
        swr_convert(resampler_.get(), out, frame_->nb_samples,
                    const_cast<const std::uint8_t**>(frame_->extended_data), frame_->nb_samples);
    // Cut to what was really converted; a negative error code leaves an empty block.
    block.resize(converted > 0 ? static_cast<std::size_t>(converted) * channels * 2 : 0);
    return true;
  }

  // A converter for the frame's format, rate and layout, kept while they stay the same.
  bool make_resampler() {
    // Dropped first, so that a failure below leaves no converter for the old format behind.
    resampler_.reset();
    SwrContext* made = nullptr;
    if (swr_alloc_set_opts2(&made, &frame_->ch_layout, AV_SAMPLE_FMT_S16, frame_->sample_rate,
                            &frame_->ch_layout, static_cast<AVSampleFormat>(frame_->format),
                            frame_->sample_rate, 0, nullptr) < 0 ||
        swr_init(made) < 0) {
      swr_free(&made);
      return false;
    }
    resampler_.reset(made);
    format_ = frame_->format;
    rate_ = frame_->sample_rate;
    av_channel_layout_uninit(&layout_);
    av_channel_layout_copy(&layout_, &frame_->ch_layout);
    return true;
  }

  Input input_;
  int stream_;
  Decoder decoder_;
  Packet packet_;
  Frame frame_;
  Resampler resampler_;
  // The format, rate and layout that resampler_ was built for; convert compares each frame with
  // them.
  int format_ = -1;
  int rate_ = 0;
  AVChannelLayout layout_{};
  bool ended_ = false;
};

class FfmpegAudioTrack final : public AudioTrack {
 public:
  FfmpegAudioTrack(Input input, int stream) : input_(std::move(input)), stream_(stream) {}

  Result<std::unique_ptr<PcmReader>> open_reader() override {
    if (!input_) return Err("the audio track can be read once");
    // The decoder is opened before the input is moved away, so after a failure the track still has
    // its input.
    auto decoder = open_decoder(*input_->streams[stream_]);
    if (!decoder) return Err(kNoPcmDecoder);
    return std::unique_ptr<PcmReader>(
        new FfmpegPcmReader(std::move(input_), stream_, std::move(*decoder)));
  }

 private:
  Input input_;
  int stream_;
};

}  // namespace

Result<std::unique_ptr<AudioTrack>> FfmpegMedia::first_audio_track(const std::string& path) {
  auto input = open_input(path);
  if (!input) return Err(input.error());
  const int stream = first_stream(**input, AVMEDIA_TYPE_AUDIO);
  // A file without sound is no error: the result holds a null track.
  if (stream < 0) return std::unique_ptr<AudioTrack>();
  return std::unique_ptr<AudioTrack>(new FfmpegAudioTrack(std::move(*input), stream));
}

}  // namespace os::ffmpeg
