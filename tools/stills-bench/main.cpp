// stills-bench: the still and overlay costs the engine pays on the main path.
//   decode_and_layout  a 4000x3000 JPEG decoded and laid out (fill) on a 1920x1080 picture
//   studio_repaint     one repaint of the studio overlay over a 1920x1080 screen
// The JPEG is made once by Debian's ffmpeg in a temporary folder.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/stills/native/overlay_layer.h"
#include "os/api/picture.h"
#include "os/linux/cairo_painter.h"

namespace {

const std::string& large_jpeg() {
  static const std::string path = [] {
    const std::string made = (std::filesystem::temp_directory_path() /
                              ("stills-bench-" + std::to_string(::getpid()) + ".jpg"))
                                 .string();
    const std::string command =
        "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=4000x3000 -frames:v 1 "
        "-q:v 3 " +
        made;
    if (std::system(command.c_str()) != 0) std::abort();
    return made;
  }();
  return path;
}

void decode_and_layout(benchmark::State& state) {
  const std::string& path = large_jpeg();
  os::Picture screen{1920, 1080, 4 * 1920, std::vector<std::uint8_t>(4 * 1920 * 1080)};
  for (auto _ : state) {
    auto picture = os::decode_picture(path);
    if (!picture) {
      state.SkipWithError(picture.error().c_str());
      break;
    }
    cairo_surface_t* surface = os::cairo::surface_of(screen);
    cairo_t* cr = cairo_create(surface);
    os::cairo::paint_picture(cr, *picture, os::Fit::Fill, 0, 0, 1920, 1080);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    benchmark::DoNotOptimize(screen.pixels.data());
  }
}
BENCHMARK(decode_and_layout)->Unit(benchmark::kMillisecond);

void studio_repaint(benchmark::State& state) {
  OverlayFrame frame;
  frame.overlay.variant = Overlay::BigTimer{BigTimerStyle::Studio, 0.0};
  frame.all_screens = true;
  frame.phase_total_secs = 1500;
  frame.remaining_secs = 900;
  frame.long_every = 4;
  frame.focus_completed = 2;
  overlay_layer::OverlayAttachment attachment;
  const auto now = overlay_layer::Clock::now();
  attachment.apply({0, 0, 1920, 1080}, {}, frame, "1", "1", now);
  for (auto _ : state) {
    auto image = overlay_layer::paint(attachment, 1, now);
    benchmark::DoNotOptimize(image.picture.pixels.data());
  }
}
BENCHMARK(studio_repaint)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  std::filesystem::remove(large_jpeg());
  return 0;
}
