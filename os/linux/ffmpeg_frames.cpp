/*
 * Extracts one still picture from a video at a given time. frame_at wraps read_frame, which opens
 * the file, seeks to a point before the wanted time, lets decode_until run forward to the frame
 * shown then, and scales and turns the result. Cancellation is checked between decoding steps and,
 * through FFmpeg's interrupt callback, inside blocking reads.
 */
#include "os/linux/ffmpeg_frames.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>

extern "C" {
#include <libswscale/swscale.h>
}

#include "os/linux/ffmpeg_input.h"

namespace os::ffmpeg {
namespace {

const std::string kFrameCancelled = "cancelled";

// FFmpeg's interrupt callback over a `Cancelled`: ends a blocking read or probe early.
int frame_read_interrupted(void* cancelled) {
  const auto& asked = *static_cast<const FrameSource::Cancelled*>(cancelled);
  return asked && asked() ? 1 : 0;
}

// Decodes from the current read position until the frame shown at `target` (in the stream's
// time base): the last frame starting at or before it.
Result<Frame> decode_until(AVFormatContext& input, AVCodecContext& decoder, int stream,
                           std::int64_t target, const FrameSource::Cancelled& cancelled) {
  // Holds the newest frame that may still be the answer; it stays null until something is decoded.
  Frame kept;
  Frame frame(av_frame_alloc());
  Packet packet(av_packet_alloc());
  bool draining = false;
  for (;;) {
    if (cancelled && cancelled()) return Err(kFrameCancelled);
    int code = avcodec_receive_frame(&decoder, frame.get());
    if (code == 0) {
      const std::int64_t pts = frame->best_effort_timestamp;
      // With frames at 0, 40 and 80 and a target of 50, 40 replaces 0, and 80 ends the search with
      // 40. A frame without a timestamp simply becomes the newest candidate.
      if (pts != AV_NOPTS_VALUE && pts > target && kept) return kept;
      kept.reset(av_frame_clone(frame.get()));
      av_frame_unref(frame.get());
      if (pts != AV_NOPTS_VALUE && pts > target) return kept;  // the seek landed past it
      continue;
    }
    // The target may lie within the last frame, so the end returns the candidate; a null one
    // becomes an error in read_frame.
    if (code == AVERROR_EOF) return kept;
    if (code != AVERROR(EAGAIN)) return Err(error_text(code));
    if (draining) return kept;
    code = av_read_frame(&input, packet.get());
    if (code == AVERROR_EOF) {
      draining = true;
      // A null packet tells the decoder to give out the frames it still holds back.
      avcodec_send_packet(&decoder, nullptr);
      continue;
    }
    if (code < 0) return Err(error_text(code));
    if (packet->stream_index == stream) code = avcodec_send_packet(&decoder, packet.get());
    // Each packet read owns a reference, including those of other streams, which are dropped
    // undecoded.
    av_packet_unref(packet.get());
    if (code < 0 && code != AVERROR(EAGAIN)) return Err(error_text(code));
  }
}

}  // namespace

std::pair<int, int> fit_within(int width, int height, int max_width, int max_height) {
  // Starts at 1, so a picture is never enlarged; a limit of zero or less does not apply. 1920 by
  // 1080 within 960 by 960 gives 960 by 540, and a side that would round to 0 becomes 1.
  double scale = 1;
  if (max_width > 0 && width > max_width) scale = std::min(scale, double(max_width) / width);
  if (max_height > 0 && height > max_height) scale = std::min(scale, double(max_height) / height);
  return {std::max(1, static_cast<int>(std::lround(width * scale))),
          std::max(1, static_cast<int>(std::lround(height * scale)))};
}

// Turns clockwise. Rows must be packed without padding, since pixels are addressed by width and
// not by stride.
Picture rotated(const Picture& frame, int degrees) {
  if (degrees == 0) return frame;
  const bool quarter = degrees == 90 || degrees == 270;
  const int out_width = quarter ? frame.height : frame.width;
  Picture out{out_width, quarter ? frame.width : frame.height, out_width * 4, {}};
  out.pixels.resize(frame.pixels.size());
  for (int y = 0; y < frame.height; ++y) {
    for (int x = 0; x < frame.width; ++x) {
      int tx = x, ty = y;
      // In a frame 3 wide and 2 high, the top left pixel goes to x 1, y 0 of the 2 by 3 result,
      // its top right corner.
      if (degrees == 90) tx = frame.height - 1 - y, ty = x;
      if (degrees == 180) tx = frame.width - 1 - x, ty = frame.height - 1 - y;
      if (degrees == 270) tx = y, ty = frame.width - 1 - x;
      std::memcpy(&out.pixels[(static_cast<std::size_t>(ty) * out.width + tx) * 4],
                  &frame.pixels[(static_cast<std::size_t>(y) * frame.width + x) * 4], 4);
    }
  }
  return out;
}

namespace {

// `FfmpegFrames::frame_at`, with whatever error a cancelled read ends in.
Result<Picture> read_frame(const std::string& path, double seconds, int max_width, int max_height,
                           const FrameSource::Cancelled& cancelled) {
  // Holds a pointer to the caller's callback, which outlives the input opened here; the cast only
  // fits the C signature.
  const AVIOInterruptCB interrupt{frame_read_interrupted,
                                  const_cast<FrameSource::Cancelled*>(&cancelled)};
  auto input = open_input(path, &interrupt);
  if (!input) return Err(input.error());
  const int index = first_stream(**input, AVMEDIA_TYPE_VIDEO);
  if (index < 0) return Err(std::string("no video track"));
  const AVStream& stream = *(*input)->streams[index];
  auto decoder = open_decoder(stream);
  if (!decoder) return Err(std::string("the video track cannot be decoded"));

  // The track's own length comes first, then the container's. If both are unknown it stays 0, and
  // the end is not checked.
  double duration = 0;
  if (stream.duration != AV_NOPTS_VALUE && stream.duration > 0)
    duration = stream.duration * av_q2d(stream.time_base);
  else if ((*input)->duration > 0)
    duration = static_cast<double>((*input)->duration) / AV_TIME_BASE;
  // Written as a negation so that NaN is refused along with negative times.
  if (!(seconds >= 0) || (duration > 0 && seconds >= duration))
    return Err(fmt::format("no frame at {} s (the video ends at {} s)", seconds, duration));

  const std::int64_t start = stream.start_time != AV_NOPTS_VALUE ? stream.start_time : 0;
  // In the stream's own units, counted from its first timestamp: 2 s at a time base of 1/90000
  // with a start of 9000 gives 189000.
  const std::int64_t target = start + std::llround(seconds / av_q2d(stream.time_base));
  // Seeks backward because decoding has to begin at a key frame, usually earlier than the target.
  if (const int code = av_seek_frame(input->get(), index, target, AVSEEK_FLAG_BACKWARD); code < 0)
    return Err(error_text(code));
  avcodec_flush_buffers(decoder->get());
  auto decoded = decode_until(**input, **decoder, index, target, cancelled);
  if (!decoded) return Err(decoded.error());
  if (!*decoded) return Err(std::string("frame extraction gave no image"));
  const AVFrame& frame = **decoded;

  const int rotation = upright_turn(stream);
  const bool quarter = rotation == 90 || rotation == 270;
  // Fitted as shown, then converted at the size before the turn.
  auto [shown_w, shown_h] = fit_within(quarter ? frame.height : frame.width,
                                       quarter ? frame.width : frame.height, max_width, max_height);
  // A 1920 by 1080 frame with a quarter turn and a width limit of 540 is shown at 540 by 960, so
  // it is converted at 960 by 540 and then turned.
  const int width = quarter ? shown_h : shown_w;
  const int height = quarter ? shown_w : shown_h;
  Picture image{width, height, width * 4,
                std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4)};
  if (!Scaler().scale(frame, width, height, AV_PIX_FMT_BGRA, SWS_BILINEAR, image.pixels.data(),
                      image.stride))
    return Err(std::string("frame extraction gave no image"));
  return rotated(image, rotation);
}

}  // namespace

Result<Picture> FfmpegFrames::frame_at(const std::string& path, double seconds, int max_width,
                                       int max_height, const Cancelled& cancelled) {
  auto frame = read_frame(path, seconds, max_width, max_height, cancelled);
  // An interrupted read can end in any FFmpeg error, so asking again replaces it with the one
  // cancelled message. A frame already finished is still returned.
  if (!frame && cancelled && cancelled()) return Err(kFrameCancelled);
  return frame;
}

}  // namespace os::ffmpeg
