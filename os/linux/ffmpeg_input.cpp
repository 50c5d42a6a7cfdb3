#include "os/linux/ffmpeg_input.h"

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

}  // namespace os::ffmpeg
