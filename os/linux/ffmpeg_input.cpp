/*
 * Opens media inputs and decoders and hands them back in owning pointers, so an early return frees
 * what was already made. A caller opens an input, picks a stream by index and builds a decoder
 * from that stream's parameters. The free functions keep no state between calls, while Scaler
 * holds on to its swscale context.
 */
#include "os/linux/ffmpeg_input.h"

extern "C" {
#include <libavutil/display.h>
#include <libswscale/swscale.h>
}

#include <cmath>
#include <cstdint>
#include <memory>

namespace os::ffmpeg {

std::string error_text(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

Result<Input> open_input(const std::string& path, const AVIOInterruptCB* interrupt) {
  // Allocated by hand because the interrupt callback must be in place before avformat_open_input
  // starts to read.
  AVFormatContext* opened = avformat_alloc_context();
  if (opened == nullptr) return Err(error_text(AVERROR(ENOMEM)));
  if (interrupt != nullptr) opened->interrupt_callback = *interrupt;
  // On failure avformat_open_input frees the context itself.
  if (const int code = avformat_open_input(&opened, path.c_str(), nullptr, nullptr); code < 0)
    return Err(error_text(code));
  Input input(opened);
  if (const int code = avformat_find_stream_info(input.get(), nullptr); code < 0)
    return Err(error_text(code));
  return input;
}

// Attached cover art counts as video here, unlike in first_video_stream.
int first_stream(const AVFormatContext& input, AVMediaType type) {
  for (unsigned i = 0; i < input.nb_streams; ++i)
    if (input.streams[i]->codecpar->codec_type == type) return static_cast<int>(i);
  return -1;
}

int first_video_stream(const AVFormatContext& input) {
  for (unsigned i = 0; i < input.nb_streams; ++i) {
    const AVStream& stream = *input.streams[i];
    if (stream.codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
        (stream.disposition & AV_DISPOSITION_ATTACHED_PIC) == 0)
      return static_cast<int>(i);
  }
  return -1;
}

int upright_turn(const AVStream& stream) {
  const auto* matrix = reinterpret_cast<const std::int32_t*>(
      av_stream_get_side_data(&stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr));
  if (matrix == nullptr) return 0;
  const double counterclockwise = av_display_rotation_get(matrix);
  // A matrix that cannot be inverted has no angle, and rounding NaN would give an unspecified
  // number.
  if (std::isnan(counterclockwise)) return 0;
  // Showing the frame means turning it the matrix's way: counterclockwise, so clockwise by minus
  // that.
  const long turn = std::lround(-counterclockwise / 90.0) * 90;
  // The remainder keeps its sign in C++, so a negative turn is lifted into range: 90
  // counterclockwise gives -90, then 270.
  return static_cast<int>(((turn % 360) + 360) % 360);
}

int header_upright_turn(const std::string& path) {
  AVFormatContext* opened = nullptr;
  if (avformat_open_input(&opened, path.c_str(), nullptr, nullptr) < 0) return 0;
  const Input input(opened);
  const int stream = first_video_stream(*input);
  return stream < 0 ? 0 : upright_turn(*input->streams[stream]);
}

void Scaler::FreeContext::operator()(SwsContext* c) const { sws_freeContext(c); }

bool Scaler::scale(const AVFrame& frame, int width, int height, AVPixelFormat format, int flags,
                   std::uint8_t* out, int stride) {
  // swscale either returns the old context or frees it and makes another, so ownership is released
  // first; otherwise the smart pointer would free it a second time.
  SwsContext* context = sws_getCachedContext(context_.release(), frame.width, frame.height,
                                             static_cast<AVPixelFormat>(frame.format), width,
                                             height, format, flags, nullptr, nullptr, nullptr);
  context_.reset(context);
  if (context == nullptr) return false;
  std::uint8_t* planes[4] = {out, nullptr, nullptr, nullptr};
  const int strides[4] = {stride, 0, 0, 0};
  // swscale answers the number of rows written; anything but the full height counts as failure.
  return sws_scale(context, frame.data, frame.linesize, 0, frame.height, planes, strides) == height;
}

std::optional<Decoder> open_decoder(const AVStream& stream, int threads) {
  const AVCodec* codec = avcodec_find_decoder(stream.codecpar->codec_id);
  if (codec == nullptr) return std::nullopt;
  Decoder decoder(avcodec_alloc_context3(codec));
  if (!decoder || avcodec_parameters_to_context(decoder.get(), stream.codecpar) < 0)
    return std::nullopt;
  // Threading has to be settled before avcodec_open2, which starts the threads.
  decoder->thread_count = threads;
  if (threads != 1) decoder->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
  if (avcodec_open2(decoder.get(), codec, nullptr) < 0) return std::nullopt;
  return decoder;
}

}  // namespace os::ffmpeg
