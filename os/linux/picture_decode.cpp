// Still pictures to premultiplied native ARGB32: HEIF through libheif, the rest through FFmpeg's
// image demuxers, found by content, and libswscale.

#include <libheif/heif.h>

extern "C" {
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>

#include "os/api/picture.h"
#include "os/linux/ffmpeg_input.h"

namespace os {
namespace {

std::string decode_failed(const std::string& path) { return "could not decode image: " + path; }

// The checks every decoder runs on the size before it allocates pixels.
Result<void> check_size(const std::string& path, std::int64_t width, std::int64_t height,
                        const PictureLimits& limits) {
  // Zero and negative sides end here, so the casts to unsigned below cannot turn a negative side
  // into a huge one. The area is taken in 64 bits: 70000 x 70000 is 4,900,000,000, which would
  // wrap in 32.
  if (width <= 0 || height <= 0) return Err("image has empty dimensions: " + path);
  if (width > limits.max_side || height > limits.max_side ||
      static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) > limits.max_pixels)
    return Err("image is too large: " + path + " (" + std::to_string(width) + "x" +
               std::to_string(height) + ")");
  return {};
}

// Rows are packed without padding: 100 x 50 gives a stride of 400 and 20,000 bytes. The size must
// have passed `check_size` first, since nothing is checked here.
Picture blank(int width, int height) {
  Picture picture;
  picture.width = width;
  picture.height = height;
  picture.stride = 4 * width;
  picture.pixels.resize(static_cast<std::size_t>(picture.stride) * height);
  return picture;
}

// Works in place on straight alpha and must run once per picture, as a second run would darken
// translucent pixels again. The pixel is handled as a native 32-bit number with alpha on top, so
// byte order doesn't matter.
void premultiply(Picture& picture) {
  for (int y = 0; y < picture.height; ++y) {
    std::uint8_t* row = picture.pixels.data() + static_cast<std::size_t>(y) * picture.stride;
    for (int x = 0; x < picture.width; ++x) {
      std::uint32_t p = 0;
      std::memcpy(&p, row + 4 * x, 4);
      const std::uint32_t a = p >> 24;
      if (a == 255) continue;
      // Adding 127 rounds to the nearest value: colour 200 at alpha 128 gives (25600 + 127) / 255
      // = 100. Alpha 0 turns every colour to 0.
      auto scale = [a](std::uint32_t c) { return (c * a + 127) / 255; };
      p = (a << 24) | (scale((p >> 16) & 0xff) << 16) | (scale((p >> 8) & 0xff) << 8) |
          scale(p & 0xff);
      std::memcpy(row + 4 * x, &p, 4);
    }
  }
}

// Whether the file starts with an ISO box `ftyp` naming a HEIF still brand.
bool is_heif(const std::string& path) {
  std::array<char, 256> head{};
  std::ifstream file(path, std::ios::binary);
  file.read(head.data(), head.size());
  // A file shorter than the buffer is fine: the count says how much of the head is real. Sixteen
  // bytes cover the box size, the type, the major brand and the minor version.
  const auto got = static_cast<std::size_t>(file.gcount());
  if (got < 16 || std::memcmp(head.data() + 4, "ftyp", 4) != 0) return false;
  const auto box = static_cast<std::size_t>(
      static_cast<unsigned char>(head[0]) << 24 | static_cast<unsigned char>(head[1]) << 16 |
      static_cast<unsigned char>(head[2]) << 8 | static_cast<unsigned char>(head[3]));
  // The brand list ends with its box or with the bytes read, whichever comes first, so a large box
  // size cannot lead past the buffer.
  const std::size_t end = std::min(box, got);
  auto still_brand = [&](std::size_t at) {
    for (const char* brand : {"heic", "heix", "mif1", "msf1"})
      if (std::memcmp(head.data() + at, brand, 4) == 0) return true;
    return false;
  };
  if (still_brand(8)) return true;
  // The major brand is at 8 and the version at 12, which is skipped; compatible brands follow in
  // fours. A box of 24 bytes has them at 16 and 20.
  for (std::size_t at = 16; at + 4 <= end; at += 4)
    if (still_brand(at)) return true;
  return false;
}

Result<Picture> decode_heif(const std::string& path, const PictureLimits& limits) {
  // The owners are declared in the order context, handle, image, so they are released in reverse
  // and each goes before what it came from.
  std::unique_ptr<heif_context, decltype(&heif_context_free)> context(heif_context_alloc(),
                                                                      heif_context_free);
  if (!context ||
      heif_context_read_from_file(context.get(), path.c_str(), nullptr).code != heif_error_Ok)
    return Err(decode_failed(path));
  heif_image_handle* raw_handle = nullptr;
  if (heif_context_get_primary_image_handle(context.get(), &raw_handle).code != heif_error_Ok)
    return Err(decode_failed(path));
  std::unique_ptr<heif_image_handle, decltype(&heif_image_handle_release)> handle(
      raw_handle, heif_image_handle_release);
  // The size the handle reports is checked before decoding, so an oversized image costs no pixel
  // memory.
  if (auto size = check_size(path, heif_image_handle_get_width(handle.get()),
                             heif_image_handle_get_height(handle.get()), limits);
      !size)
    return Err(size.error());
  heif_image* raw_image = nullptr;
  if (heif_decode_image(handle.get(), &raw_image, heif_colorspace_RGB, heif_chroma_interleaved_RGBA,
                        nullptr)
          .code != heif_error_Ok)
    return Err(decode_failed(path));
  std::unique_ptr<heif_image, decltype(&heif_image_release)> image(raw_image, heif_image_release);
  const int width = heif_image_get_width(image.get(), heif_channel_interleaved);
  const int height = heif_image_get_height(image.get(), heif_channel_interleaved);
  // The decoded image is measured anew, because this size, not the handle's, sets the allocation
  // and the loops below.
  if (auto size = check_size(path, width, height, limits); !size) return Err(size.error());
  int in_stride = 0;
  const std::uint8_t* in =
      heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &in_stride);
  if (in == nullptr) return Err(decode_failed(path));
  Picture picture = blank(width, height);
  for (int y = 0; y < height; ++y) {
    // Input rows advance by the library's stride, which may be wider than 4 * width.
    const std::uint8_t* row = in + static_cast<std::size_t>(y) * in_stride;
    std::uint8_t* out = picture.pixels.data() + static_cast<std::size_t>(y) * picture.stride;
    for (int x = 0; x < width; ++x) {
      const std::uint8_t* rgba = row + 4 * x;
      // Reorders R, G, B, A bytes into one ARGB number: 11 22 33 ff in hex becomes 0xff112233.
      const std::uint32_t p = std::uint32_t{rgba[3]} << 24 | std::uint32_t{rgba[0]} << 16 |
                              std::uint32_t{rgba[1]} << 8 | rgba[2];
      std::memcpy(out + 4 * x, &p, 4);
    }
  }
  premultiply(picture);
  return picture;
}

// What the decoder's buffer callback saw of a frame it refused for its size.
struct SizeGate {
  std::string path;
  PictureLimits limits;
  // Set only on refusal. It carries the size message out of the callback, which can return no more
  // than an error code.
  std::optional<std::string> refusal;
};

// Refuses frames over the limit before FFmpeg allocates them.
int gated_buffer(AVCodecContext* decoder, AVFrame* frame, int flags) {
  // `opaque` must point to a live `SizeGate` whenever the decoder asks for a buffer;
  // `decode_ffmpeg` sets it before opening the codec.
  auto* gate = static_cast<SizeGate*>(decoder->opaque);
  if (auto size = check_size(gate->path, frame->width, frame->height, gate->limits); !size) {
    gate->refusal = size.error();
    return AVERROR(EINVAL);
  }
  return avcodec_default_get_buffer2(decoder, frame, flags);
}

// The format the content names, never the file name: the probe sees no name.
const AVInputFormat* probe_format(const std::string& path) {
  // Only 4096 bytes are read; the zeroed rest is the padding FFmpeg requires behind a probe
  // buffer.
  std::array<unsigned char, 4096 + AVPROBE_PADDING_SIZE> head{};
  std::ifstream file(path, std::ios::binary);
  file.read(reinterpret_cast<char*>(head.data()), 4096);
  AVProbeData probe{};
  probe.filename = "";
  probe.buf = head.data();
  probe.buf_size = static_cast<int>(file.gcount());
  // A missing, unreadable or empty file gives no bytes, hence no format.
  if (probe.buf_size <= 0) return nullptr;
  int score = 0;
  // The score goes in as the threshold to beat, so with 0 a format must score at least 1 to be
  // returned.
  return av_probe_input_format2(&probe, 1, &score);
}

Result<Picture> decode_ffmpeg(const std::string& path, const PictureLimits& limits) {
  const AVInputFormat* format = probe_format(path);
  if (format == nullptr) return Err(decode_failed(path));
  AVFormatContext* opened = nullptr;
  // On failure FFmpeg frees the context itself, so ownership is taken only after success.
  if (avformat_open_input(&opened, path.c_str(), format, nullptr) < 0)
    return Err(decode_failed(path));
  ffmpeg::Input input(opened);
  const int stream = ffmpeg::first_stream(*input, AVMEDIA_TYPE_VIDEO);
  if (stream < 0) return Err(decode_failed(path));
  const AVCodec* codec = avcodec_find_decoder(input->streams[stream]->codecpar->codec_id);
  if (codec == nullptr) return Err(decode_failed(path));
  ffmpeg::Decoder decoder(avcodec_alloc_context3(codec));
  SizeGate gate{path, limits, std::nullopt};
  if (!decoder ||
      avcodec_parameters_to_context(decoder.get(), input->streams[stream]->codecpar) < 0)
    return Err(decode_failed(path));
  // The gate has to be in place before `avcodec_open2`, so that no frame is allocated without
  // passing it.
  decoder->opaque = &gate;
  decoder->get_buffer2 = gated_buffer;
  decoder->thread_count = 1;  // the gate's failure must reach this thread
#if LIBAVCODEC_VERSION_MAJOR < 60
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  decoder->thread_safe_callbacks = 1;  // older FFmpeg asks custom buffers to say so
#pragma GCC diagnostic pop
#endif
  if (avcodec_open2(decoder.get(), codec, nullptr) < 0) return Err(decode_failed(path));

  ffmpeg::Frame frame(av_frame_alloc());
  ffmpeg::Packet packet(av_packet_alloc());
  bool got = false;
  bool flushed = false;
  // Takes the first frame the decoder yields. The decoder is asked before it is fed, and gets
  // another packet only when it answers EAGAIN; any other error ends the loop.
  while (!got) {
    const int received = avcodec_receive_frame(decoder.get(), frame.get());
    if (received == 0) {
      got = true;
      break;
    }
    if (received != AVERROR(EAGAIN) || flushed) break;
    if (av_read_frame(input.get(), packet.get()) < 0) {
      // At the end of the file an empty packet starts draining, which brings out a frame the
      // decoder still holds. `flushed` makes a further EAGAIN final, so the loop cannot spin.
      avcodec_send_packet(decoder.get(), nullptr);
      flushed = true;
      continue;
    }
    if (packet->stream_index == stream) avcodec_send_packet(decoder.get(), packet.get());
    // Packets of other streams are dropped here too; each read needs its own unref.
    av_packet_unref(packet.get());
    if (gate.refusal) break;
  }
  // Tested before `got`, so the caller hears that the image is too large and not just that
  // decoding failed.
  if (gate.refusal) return Err(*gate.refusal);
  if (!got) return Err(decode_failed(path));
  if (auto size = check_size(path, frame->width, frame->height, limits); !size)
    return Err(size.error());

  // Source and target sizes are equal, so this only converts the pixel format, and point sampling
  // suffices. RGB32 is the native-endian ARGB number that `premultiply` expects.
  std::unique_ptr<SwsContext, decltype(&sws_freeContext)> scaler(
      sws_getContext(frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                     frame->width, frame->height, AV_PIX_FMT_RGB32, SWS_POINT, nullptr, nullptr,
                     nullptr),
      sws_freeContext);
  if (!scaler) return Err(decode_failed(path));
  Picture picture = blank(frame->width, frame->height);
  // The target is a packed format, so only the first plane and stride are used.
  std::uint8_t* planes[4] = {picture.pixels.data(), nullptr, nullptr, nullptr};
  int strides[4] = {picture.stride, 0, 0, 0};
  sws_scale(scaler.get(), frame->data, frame->linesize, 0, frame->height, planes, strides);
  premultiply(picture);
  return picture;
}

}  // namespace

// HEIF is sorted out first by its brands. A file that cannot be read is no HEIF either, so it
// falls through to the FFmpeg path, which returns the error.
Result<Picture> decode_picture(const std::string& path, const PictureLimits& limits) {
  if (is_heif(path)) return decode_heif(path, limits);
  return decode_ffmpeg(path, limits);
}

}  // namespace os
