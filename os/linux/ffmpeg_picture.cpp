/*
 * Decodes one picture under a size limit that is checked twice: against the stream parameters
 * before the decoder is set up, and in the buffer callback before a frame is allocated.
 * decode_picture_rgba opens the file, decides whether to seek, and passes the decoder to
 * decode_frame_at and the resulting frame to to_rgba. Guard carries a refusal from the decoder's
 * threads back to the caller, which reports it with the size. The frame is not turned by its
 * display matrix here.
 */
#include "os/linux/ffmpeg_picture.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <memory>
#include <mutex>

namespace os::ffmpeg {
namespace {

// Reached by the buffer callback through the decoder's opaque pointer. The limits are only read
// while decoding, so the mutex is needed for `refused` alone.
struct Guard {
  PictureLimits limits;
  std::mutex mutex;  // decoder threads ask for buffers
  std::optional<std::pair<int, int>> refused;
};

// Frame buffers come through here before the decoder fills them: the last moment to refuse a
// picture whose header declared a size the stream parameters did not show.
int guarded_buffer(AVCodecContext* decoder, AVFrame* frame, int flags) {
  auto* guard = static_cast<Guard*>(decoder->opaque);
  if (!guard->limits.allows(frame->width, frame->height)) {
    std::lock_guard lock(guard->mutex);
    guard->refused = std::pair(frame->width, frame->height);
    // The decoder only passes on a general error; `refused` tells the caller that the size was the
    // reason.
    return AVERROR(EINVAL);
  }
  return avcodec_default_get_buffer2(decoder, frame, flags);
}

}  // namespace

Result<Frame> decode_frame_at(AVFormatContext& input, int stream, AVCodecContext& decoder,
                              std::optional<double> at_seconds) {
  const AVStream& s = *input.streams[stream];
  std::int64_t target = AV_NOPTS_VALUE;
  if (at_seconds) {
    // Seconds become microseconds, then the stream's own units: 2.5 s is 2,500,000, and with a
    // time base of 1/90000 that is 225,000.
    target = av_rescale_q(static_cast<std::int64_t>(*at_seconds * AV_TIME_BASE), AV_TIME_BASE_Q,
                          s.time_base);
    // When the seek is refused, go back to the start instead; the loop below decodes forward to
    // the target from there, only more slowly.
    if (av_seek_frame(&input, stream, target, AVSEEK_FLAG_BACKWARD) < 0)
      av_seek_frame(&input, stream, 0, AVSEEK_FLAG_BACKWARD);
    // Whatever the decoder still holds belongs to the position before the seek.
    avcodec_flush_buffers(&decoder);
  }
  Packet packet(av_packet_alloc());
  Frame frame(av_frame_alloc());
  Frame last;
  bool draining = false;
  for (;;) {
    int code = avcodec_receive_frame(&decoder, frame.get());
    if (code == 0) {
      const std::int64_t pts = frame->best_effort_timestamp;
      // Without a target the first frame is the answer. A frame without a timestamp cannot be
      // compared, so it is taken as well.
      if (target == AV_NOPTS_VALUE || pts == AV_NOPTS_VALUE || pts >= target) return frame;
      // Too early, but kept by reference in case the stream ends before the target; `frame` itself
      // is emptied for the next round.
      last = Frame(av_frame_clone(frame.get()));
      av_frame_unref(frame.get());
      continue;
    }
    if (code == AVERROR_EOF) break;
    if (code != AVERROR(EAGAIN)) return Err(error_text(code));
    // After the end was sent no more input can follow, so waiting for some would loop for ever.
    if (draining) break;
    code = av_read_frame(&input, packet.get());
    if (code < 0) {
      // A failed read is taken as the end of the stream; the null packet brings out the frames the
      // decoder held back.
      draining = true;
      avcodec_send_packet(&decoder, nullptr);
      continue;
    }
    if (packet->stream_index == stream) {
      code = avcodec_send_packet(&decoder, packet.get());
      if (code < 0 && code != AVERROR(EAGAIN)) {
        av_packet_unref(packet.get());
        return Err(error_text(code));
      }
    }
    av_packet_unref(packet.get());
  }
  if (last) return last;
  return Err(std::string("no frame in the stream"));
}

Result<std::vector<std::uint8_t>> to_rgba(const AVFrame& frame, int width, int height) {
  // Widened before multiplying, so the byte count is not computed in int: 640 × 360 needs 921,600
  // bytes.
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
  Scaler scaler;
  if (!scaler.scale(frame, width, height, AV_PIX_FMT_RGBA, SWS_AREA, pixels.data(), width * 4))
    return Err(std::string("cannot convert this pixel format"));
  return pixels;
}

Result<RgbaPicture, PictureError> decode_picture_rgba(const std::string& path, double at_seconds,
                                                      const TargetSize& target,
                                                      const PictureLimits& limits) {
  const auto fail = [](std::string text) { return Err(PictureError{std::move(text), {}}); };
  AVFormatContext* opened = nullptr;
  // Not through open_input, which always probes the streams and does so without a pixel limit.
  if (const int code = avformat_open_input(&opened, path.c_str(), nullptr, nullptr); code < 0)
    return fail(error_text(code));
  Input input(opened);
  int stream = first_stream(*input, AVMEDIA_TYPE_VIDEO);
  // Probing is the fallback for a header that shows no video stream or does not name its codec.
  if (stream < 0 || input->streams[stream]->codecpar->codec_id == AV_CODEC_ID_NONE) {
    // Probing decodes; it may not allocate more than the limits allow either.
    AVDictionary** options = static_cast<AVDictionary**>(
        av_calloc(std::max(1u, input->nb_streams), sizeof(AVDictionary*)));
    for (unsigned i = 0; i < input->nb_streams; ++i)
      av_dict_set_int(&options[i], "max_pixels", limits.max_pixels, 0);
    const int code = avformat_find_stream_info(input.get(), options);
    for (unsigned i = 0; i < input->nb_streams; ++i) av_dict_free(&options[i]);
    av_free(options);
    if (code < 0) return fail(error_text(code));
    // Probing may have found the stream that was missing before, so the index is looked up again.
    stream = first_stream(*input, AVMEDIA_TYPE_VIDEO);
  }
  if (stream < 0) return fail("no picture in the file");
  const AVCodecParameters& parameters = *input->streams[stream]->codecpar;
  // A size of zero means not known yet; such a picture passes here and is left to guarded_buffer.
  if (parameters.width > 0 && parameters.height > 0 &&
      !limits.allows(parameters.width, parameters.height))
    return Err(PictureError{"too large", std::pair(parameters.width, parameters.height)});

  // The duration is in microseconds. For a picture at 1 s, a file of 10,000,000 is sought, while
  // one of 500,000 or of unknown length gives its first frame.
  const bool seek = input->duration != AV_NOPTS_VALUE &&
                    input->duration > static_cast<std::int64_t>(at_seconds * AV_TIME_BASE);
  const AVCodec* codec = avcodec_find_decoder(parameters.codec_id);
  if (codec == nullptr) return fail("no decoder for the picture");
  Decoder decoder(avcodec_alloc_context3(codec));
  Guard guard{limits, {}, {}};
  if (!decoder || avcodec_parameters_to_context(decoder.get(), &parameters) < 0)
    return fail("cannot set up the decoder");
  // Set before avcodec_open2, so that the guard sees the first buffer the decoder asks for.
  decoder->opaque = &guard;
  decoder->get_buffer2 = guarded_buffer;
  // A frame at 1 s of a 4K video comes after some 30 others: decode those on every core. One
  // picture gains nothing from threads.
  decoder->thread_count = seek ? 0 : 1;
#if FF_API_THREAD_SAFE_CALLBACKS
  // This FFmpeg still asks custom buffer callbacks to say they are thread-safe (ours is).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  decoder->thread_safe_callbacks = 1;
#pragma GCC diagnostic pop
#endif
  if (const int code = avcodec_open2(decoder.get(), codec, nullptr); code < 0)
    return fail(error_text(code));

  auto frame = decode_frame_at(*input, stream, *decoder,
                               seek && at_seconds > 0 ? std::optional(at_seconds) : std::nullopt);
  {
    std::lock_guard lock(guard.mutex);
    // Checked before the frame's own error, which would hide the refusal behind FFmpeg's general
    // text. The lock is taken because decoder threads write this field.
    if (guard.refused) return Err(PictureError{"too large", guard.refused});
  }
  if (!frame) return fail(frame.error());
  const AVFrame& f = **frame;
  // The target is worked out from the decoded frame, whose size may differ from the declared one.
  const auto size = target(f.width, f.height).value_or(std::pair(f.width, f.height));
  auto pixels = to_rgba(f, size.first, size.second);
  if (!pixels) return fail(pixels.error());
  return RgbaPicture{size.first, size.second, std::move(*pixels), f.width, f.height};
}

}  // namespace os::ffmpeg
