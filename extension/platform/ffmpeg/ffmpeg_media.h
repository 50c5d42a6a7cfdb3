#pragma once
// The media factory on FFmpeg: assets and readers of the first video track, still images, a
// timebase on the host clock and a display renderer with its own 60 Hz display thread.

#include <memory>

#include "extension/platform/clock.h"
#include "extension/platform/media.h"

namespace ext::ffmpeg {

class FramePools;

class FfmpegMedia final : public MediaFactory {
 public:
  explicit FfmpegMedia(std::shared_ptr<const Clock> clock);

  std::shared_ptr<Asset> open_asset(const std::string& path) override;
  std::unique_ptr<AssetReader> make_reader(const std::shared_ptr<Asset>& asset,
                                           Track track) override;
  std::unique_ptr<ImageGenerator> make_image_generator(
      const std::shared_ptr<Asset>& asset) override;
  std::shared_ptr<Timebase> make_timebase() override;
  std::shared_ptr<SampleBufferRenderer> make_renderer() override;

 private:
  std::shared_ptr<const Clock> clock_;
  std::shared_ptr<FramePools> pools_;
};

// How many samples a display renderer holds before it stops asking for more.
inline constexpr std::size_t kRendererCapacity = 8;

}  // namespace ext::ffmpeg
