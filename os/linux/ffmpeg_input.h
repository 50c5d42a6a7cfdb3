#pragma once
// Opening media files with FFmpeg, shared by everything that reads them (the audio probe's PCM
// reader, the frame grabber): the demuxer with its stream information, and a decoder for one
// stream. Failures carry FFmpeg's own error text ("No such file or directory", "Invalid data
// found when processing input").

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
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

// The file opened with its streams probed.
Result<Input> open_input(const std::string& path);

// The first stream of `type` in stream order; -1 when there is none.
int first_stream(const AVFormatContext& input, AVMediaType type);

// An opened decoder for the stream; none when FFmpeg has no decoder for it or cannot open it.
std::optional<Decoder> open_decoder(const AVStream& stream);

// How far the stream's display matrix turns its pictures clockwise to show them upright: 0, 90,
// 180 or 270 degrees (0 without a matrix).
int display_rotation(const AVStream& stream);

// `frame` scaled to `width` × `height` as opaque 32-bit B, G, R, A pixels (an os::Picture's
// layout), rows `width * 4` bytes apart; empty when the conversion is refused.
std::vector<std::uint8_t> to_bgra(const AVFrame& frame, int width, int height);

}  // namespace os::ffmpeg
