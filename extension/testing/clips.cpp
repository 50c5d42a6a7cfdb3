/*
 * Writes small media files for tests: an MP4 of generated gray frames, a silent WAV, and a cut
 * that removes most of a file's samples. The MP4 follows FFmpeg's fixed order: encoder opened,
 * stream described, header, packets, trailer. Frames go in one at a time and packets come out when
 * the encoder has them, so the last may appear only after a final flush.
 */
#include "extension/testing/clips.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
}

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

namespace ext::testing {

namespace {

void check(int code, const char* what) {
  if (code < 0) throw std::runtime_error(std::string("clip: ") + what + " failed");
}

// Sends one frame, or null to flush, and writes whatever packets are ready. That can be none, as
// an encoder with B-frames holds frames back until it has later ones.
void drain(AVCodecContext* encoder, AVFormatContext* out, AVStream* stream, AVFrame* frame) {
  check(avcodec_send_frame(encoder, frame), "send_frame");
  AVPacket* packet = av_packet_alloc();
  while (avcodec_receive_packet(encoder, packet) == 0) {
    // Writing the header may have replaced the stream's time base: with 1/15360, frame 3 at 1/30
    // becomes 1536.
    av_packet_rescale_ts(packet, encoder->time_base, stream->time_base);
    packet->stream_index = stream->index;
    check(av_interleaved_write_frame(out, packet), "write_frame");
  }
  av_packet_free(&packet);
}

}  // namespace

void write_clip(const std::string& path, const ClipSpec& spec) {
  AVFormatContext* out = nullptr;
  check(avformat_alloc_output_context2(&out, nullptr, "mp4", path.c_str()), "output");
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
  AVStream* stream = avformat_new_stream(out, nullptr);
  AVCodecContext* encoder = avcodec_alloc_context3(codec);
  encoder->width = spec.width;
  encoder->height = spec.height;
  encoder->pix_fmt = AV_PIX_FMT_YUV420P;
  encoder->time_base = {1, 30};
  encoder->framerate = {30, 1};
  encoder->gop_size = 12;
  encoder->max_b_frames = spec.b_frames ? 2 : 0;
  encoder->bit_rate = 400000;
  if (out->oformat->flags & AVFMT_GLOBALHEADER) encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  check(avcodec_open2(encoder, codec, nullptr), "open encoder");
  check(avcodec_parameters_from_context(stream->codecpar, encoder), "parameters");
  stream->time_base = encoder->time_base;
  if (spec.rotation != 0) {
    auto* matrix = reinterpret_cast<std::int32_t*>(
        av_stream_new_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, sizeof(std::int32_t) * 9));
    av_display_rotation_set(matrix, spec.rotation);
  }
  check(avio_open(&out->pb, path.c_str(), AVIO_FLAG_WRITE), "open file");
  AVDictionary* options = nullptr;
  if (spec.index_first) av_dict_set(&options, "movflags", "faststart", 0);
  check(avformat_write_header(out, &options), "header");
  av_dict_free(&options);

  AVFrame* frame = av_frame_alloc();
  frame->format = AV_PIX_FMT_YUV420P;
  frame->width = spec.width;
  frame->height = spec.height;
  check(av_frame_get_buffer(frame, 0), "frame buffer");
  for (int i = 0; i < spec.frames; ++i) {
    // The encoder may still refer to the last frame's buffer; if so this copies it before the
    // pixels are overwritten.
    check(av_frame_make_writable(frame), "writable");
    for (int y = 0; y < spec.height; ++y) {
      std::uint8_t* row = frame->data[0] + static_cast<std::ptrdiff_t>(y) * frame->linesize[0];
      std::memset(row, y < spec.height / 2 ? 220 : 30, static_cast<std::size_t>(spec.width));
      // At a width of 320 the mark steps 4 pixels a frame and wraps at 304: frame 75 is at 300,
      // frame 76 back at 0.
      if (y >= spec.height / 2 - 8 && y < spec.height / 2 + 8)  // a mark that moves each frame
        std::memset(row + (i * 4) % std::max(1, spec.width - 16), 128, 16);
    }
    // The chroma planes are half size in 4:2:0, and 128 is neutral, so the picture is gray.
    for (int p = 1; p < 3; ++p)
      for (int y = 0; y < spec.height / 2; ++y)
        std::memset(frame->data[p] + static_cast<std::ptrdiff_t>(y) * frame->linesize[p], 128,
                    static_cast<std::size_t>(spec.width / 2));
    frame->pts = i;
    drain(encoder, out, stream, frame);
  }
  drain(encoder, out, stream, nullptr);
  check(av_write_trailer(out), "trailer");
  av_frame_free(&frame);
  avcodec_free_context(&encoder);
  avio_closep(&out->pb);
  avformat_free_context(out);
}

void write_wav(const std::string& path) {
  const std::uint32_t rate = 8000, bytes = rate * 2;
  std::ofstream f(path, std::ios::binary);
  const auto u32 = [&](std::uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
  const auto u16 = [&](std::uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
  f.write("RIFF", 4);
  // The RIFF size leaves out the first 8 bytes: 36 of headers plus 16000 of samples give 16036, in
  // a file of 16044.
  u32(36 + bytes);
  f.write("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(1);
  u32(rate);
  u32(rate * 2);
  u16(2);
  u16(16);
  f.write("data", 4);
  u32(bytes);
  const std::vector<char> silence(bytes, 0);
  f.write(silence.data(), static_cast<std::streamsize>(silence.size()));
}

// Keeps the file up to 8 bytes past the first "mdat" tag: with the tag at offset 1000 the file
// ends at 1012. The index tables survive if they were written ahead of the samples.
void truncate_samples(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto mdat = data.find("mdat");
  if (mdat == std::string::npos) throw std::runtime_error("clip: no sample data to cut");
  if (truncate(path.c_str(), static_cast<off_t>(mdat + 12)) != 0)
    throw std::runtime_error("clip: cannot cut");
}

}  // namespace ext::testing
