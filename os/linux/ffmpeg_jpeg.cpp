#include "os/linux/ffmpeg_jpeg.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace os::ffmpeg {
namespace {

struct FreeScaler {
  void operator()(SwsContext* s) const { sws_freeContext(s); }
};

}  // namespace

Result<std::string> encode_jpeg(const AVFrame& frame, int quality) {
  const auto failed = [] { return Err(std::string("JPEG encoding failed")); };
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
  if (codec == nullptr || frame.width <= 0 || frame.height <= 0) return failed();
  Decoder encoder(avcodec_alloc_context3(codec));
  if (!encoder) return failed();
  encoder->width = frame.width;
  encoder->height = frame.height;
  encoder->pix_fmt = AV_PIX_FMT_YUVJ420P;
  encoder->time_base = AVRational{1, 25};
  encoder->flags |= AV_CODEC_FLAG_QSCALE;
  encoder->global_quality = FF_QP2LAMBDA * quality;
  if (avcodec_open2(encoder.get(), codec, nullptr) < 0) return failed();

  Frame yuv(av_frame_alloc());
  if (!yuv) return failed();
  yuv->format = AV_PIX_FMT_YUVJ420P;
  yuv->width = frame.width;
  yuv->height = frame.height;
  if (av_frame_get_buffer(yuv.get(), 0) < 0) return failed();
  std::unique_ptr<SwsContext, FreeScaler> scaler(sws_getContext(
      frame.width, frame.height, static_cast<AVPixelFormat>(frame.format), frame.width,
      frame.height, AV_PIX_FMT_YUVJ420P, SWS_BICUBIC, nullptr, nullptr, nullptr));
  if (!scaler) return failed();
  sws_scale(scaler.get(), frame.data, frame.linesize, 0, frame.height, yuv->data, yuv->linesize);
  yuv->quality = encoder->global_quality;
  yuv->pts = 0;

  if (avcodec_send_frame(encoder.get(), yuv.get()) < 0) return failed();
  avcodec_send_frame(encoder.get(), nullptr);
  Packet packet(av_packet_alloc());
  if (!packet || avcodec_receive_packet(encoder.get(), packet.get()) < 0) return failed();
  return std::string(reinterpret_cast<const char*>(packet->data),
                     static_cast<std::size_t>(packet->size));
}

}  // namespace os::ffmpeg
