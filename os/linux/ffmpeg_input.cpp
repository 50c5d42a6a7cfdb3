#include "os/linux/ffmpeg_input.h"

extern "C" {
#include <libavutil/display.h>
#include <libswscale/swscale.h>
}

#include <cmath>

namespace os::ffmpeg {

std::string error_text(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

Result<Input> open_input(const std::string& path) {
  AVFormatContext* opened = nullptr;
  if (const int code = avformat_open_input(&opened, path.c_str(), nullptr, nullptr); code < 0)
    return Err(error_text(code));
  Input input(opened);
  if (const int code = avformat_find_stream_info(input.get(), nullptr); code < 0)
    return Err(error_text(code));
  return input;
}

int first_stream(const AVFormatContext& input, AVMediaType type) {
  for (unsigned i = 0; i < input.nb_streams; ++i)
    if (input.streams[i]->codecpar->codec_type == type) return static_cast<int>(i);
  return -1;
}

std::optional<Decoder> open_decoder(const AVStream& stream) {
  const AVCodec* codec = avcodec_find_decoder(stream.codecpar->codec_id);
  if (codec == nullptr) return std::nullopt;
  Decoder decoder(avcodec_alloc_context3(codec));
  if (!decoder || avcodec_parameters_to_context(decoder.get(), stream.codecpar) < 0 ||
      avcodec_open2(decoder.get(), codec, nullptr) < 0)
    return std::nullopt;
  return decoder;
}

int display_rotation(const AVStream& stream) {
  const AVPacketSideData* side = nullptr;
  for (int i = 0; i < stream.nb_side_data; ++i)
    if (stream.side_data[i].type == AV_PKT_DATA_DISPLAYMATRIX) side = &stream.side_data[i];
  if (side == nullptr || side->size < 9 * sizeof(std::int32_t)) return 0;
  // The matrix gives the angle counter-clockwise; pictures are turned back the other way.
  const double angle = -av_display_rotation_get(reinterpret_cast<const std::int32_t*>(side->data));
  if (std::isnan(angle)) return 0;
  const int quarter = static_cast<int>(std::lround(angle / 90.0));
  return ((quarter % 4) + 4) % 4 * 90;
}

std::vector<std::uint8_t> to_bgra(const AVFrame& frame, int width, int height) {
  SwsContext* scaler =
      sws_getContext(frame.width, frame.height, static_cast<AVPixelFormat>(frame.format), width,
                     height, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (scaler == nullptr) return {};
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
  std::uint8_t* planes[4] = {pixels.data(), nullptr, nullptr, nullptr};
  int strides[4] = {width * 4, 0, 0, 0};
  const int rows = sws_scale(scaler, frame.data, frame.linesize, 0, frame.height, planes, strides);
  sws_freeContext(scaler);
  if (rows <= 0) return {};
  return pixels;
}

}  // namespace os::ffmpeg
