/*
 * Encodes one picture in a single pass: set up the encoder, convert the BGRA pixels into a YUV
 * frame of the same size, send that frame, then collect one packet. Owning pointers hold each
 * FFmpeg object, so a failing step can simply return.
 */
#include "os/linux/ffmpeg_jpeg.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <cstdint>

#include "os/linux/ffmpeg_input.h"

namespace os::ffmpeg {
namespace {

struct FreeScaler {
  void operator()(SwsContext* s) const { sws_freeContext(s); }
};

}  // namespace

Result<std::string> encode_jpeg(const Picture& picture, int quality) {
  const auto failed = [] { return Err(std::string("JPEG encoding failed")); };
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
  if (codec == nullptr || picture.width <= 0 || picture.height <= 0) return failed();
  // Decoder is only an owner of a codec context, so it frees an encoder just as well.
  Decoder encoder(avcodec_alloc_context3(codec));
  if (!encoder) return failed();
  encoder->width = picture.width;
  encoder->height = picture.height;
  encoder->pix_fmt = AV_PIX_FMT_YUVJ420P;
  encoder->time_base = AVRational{1, 25};
  encoder->flags |= AV_CODEC_FLAG_QSCALE;
  // FFmpeg counts quality in lambda units, 118 to a quantiser step: quality 2 becomes 236.
  encoder->global_quality = FF_QP2LAMBDA * quality;
  if (avcodec_open2(encoder.get(), codec, nullptr) < 0) return failed();

  Frame yuv(av_frame_alloc());
  if (!yuv) return failed();
  yuv->format = AV_PIX_FMT_YUVJ420P;
  yuv->width = picture.width;
  yuv->height = picture.height;
  if (av_frame_get_buffer(yuv.get(), 0) < 0) return failed();
  // Opaque premultiplied ARGB32 is plain BGRA in memory.
  std::unique_ptr<SwsContext, FreeScaler> scaler(
      sws_getContext(picture.width, picture.height, AV_PIX_FMT_BGRA, picture.width, picture.height,
                     AV_PIX_FMT_YUVJ420P, SWS_BICUBIC, nullptr, nullptr, nullptr));
  if (!scaler) return failed();
  const std::uint8_t* planes[4] = {picture.pixels.data(), nullptr, nullptr, nullptr};
  const int strides[4] = {picture.stride, 0, 0, 0};
  sws_scale(scaler.get(), planes, strides, 0, picture.height, yuv->data, yuv->linesize);
  // The frame carries the same fixed quantiser as the encoder context.
  yuv->quality = encoder->global_quality;
  yuv->pts = 0;

  if (avcodec_send_frame(encoder.get(), yuv.get()) < 0) return failed();
  // The empty frame ends the stream, so an encoder that held the picture back delivers it now.
  avcodec_send_frame(encoder.get(), nullptr);
  Packet packet(av_packet_alloc());
  if (!packet || avcodec_receive_packet(encoder.get(), packet.get()) < 0) return failed();
  return std::string(reinterpret_cast<const char*>(packet->data),
                     static_cast<std::size_t>(packet->size));
}

}  // namespace os::ffmpeg
