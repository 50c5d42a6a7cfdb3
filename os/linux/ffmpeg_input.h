#pragma once
// Opening media files with FFmpeg, shared by everything that reads them (the audio probe's PCM
// reader, the frame grabber): the demuxer with its stream information, and a decoder for one
// stream. Failures carry FFmpeg's own error text ("No such file or directory", "Invalid data
// found when processing input").

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

namespace os::ffmpeg {

std::string error_text(int code);

struct CloseInput {
  void operator()(AVFormatContext* input) const { avformat_close_input(&input); }
};
using Input = std::unique_ptr<AVFormatContext, CloseInput>;

struct FreeDecoder {
  void operator()(AVCodecContext* decoder) const { avcodec_free_context(&decoder); }
};
using Decoder = std::unique_ptr<AVCodecContext, FreeDecoder>;

struct FreeFrame {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using Frame = std::unique_ptr<AVFrame, FreeFrame>;

struct FreePacket {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
using Packet = std::unique_ptr<AVPacket, FreePacket>;

// The file opened with its streams probed. `interrupt`, when given, can end blocking reads early.
Result<Input> open_input(const std::string& path, const AVIOInterruptCB* interrupt = nullptr);

// The first stream of `type` in stream order; -1 when there is none.
int first_stream(const AVFormatContext& input, AVMediaType type);

// The first video stream in stream order that is not attached cover art; -1 when there is none.
int first_video_stream(const AVFormatContext& input);

// The clockwise turn in degrees (0, 90, 180 or 270) that shows the stream's frames upright, from
// its display matrix; 0 without one.
int upright_turn(const AVStream& stream);

// `upright_turn` of the file's first video stream, read from its header alone (no stream
// probing, so it is cheap enough to ask before a first picture); 0 when the file cannot be read.
int header_upright_turn(const std::string& path);

// Scales frames with swscale into packed pixels (opaque video in BGRA or RGBA has alpha 255, so
// it is premultiplied as it stands), keeping its context while sizes and formats stay the same.
// One thread at a time.
class Scaler {
 public:
  // `frame` at width x height in `format`, into rows of `stride` bytes, with swscale's `flags`
  // (SWS_BILINEAR, SWS_AREA); false when swscale refuses.
  bool scale(const AVFrame& frame, int width, int height, AVPixelFormat format, int flags,
             std::uint8_t* out, int stride);

 private:
  struct FreeContext {
    void operator()(SwsContext* c) const;
  };
  std::unique_ptr<SwsContext, FreeContext> context_;
};

// An opened decoder for the stream; none when FFmpeg has no decoder for it or cannot open it.
// `threads` 0 lets FFmpeg pick one per core and decode with frame and slice threads; 1 decodes on
// the caller's thread alone.
std::optional<Decoder> open_decoder(const AVStream& stream, int threads = 1);

}  // namespace os::ffmpeg
