// Benchmarks of the tray panel: the change test a refresh makes (three recents, nothing changed),
// a full rebuild and paint of the content with real fonts, the hero thumbnail (680 × 320) of a
// 3840 × 2160 PNG and of a 3840 × 2160 JPEG (a lock-screen still), and the hero of a 4K H.264
// clip whose still is not written yet, which must decode nothing. The media are made by ffmpeg at
// start; XDG_DATA_HOME points into their folder, so no still of the clip exists.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/panel/native/panel_painter.h"
#include "engine/panel/native/picture_loader.h"
#include "engine/panel/panel_layout.h"
#include "engine/panel/panel_model.h"

namespace {

namespace fs = std::filesystem;

fs::path media_dir() {
  static const fs::path dir =
      fs::temp_directory_path() / ("panel-bench-" + std::to_string(getpid()));
  return dir;
}

panel::PanelModel model() {
  panel::PanelModel m;
  m.current = WallpaperItem{"/home/me/Videos/harbour_dusk.mp4", MediaKind::Video};
  m.recents = {
      {"/home/me/Videos/harbour_dusk.mp4", MediaKind::Video},
      {"/home/me/Pictures/dunes.png", MediaKind::Image},
      {"/home/me/.cache/kestara/media/0123456789abcdef0123456789abcdef.mp4", MediaKind::Video}};
  m.favorites = {"/home/me/Pictures/dunes.png"};
  m.pause_reasons = {PauseReason::Idle};
  m.paused = true;
  m.speed = 1.25;
  return m;
}

void BM_ChangeTest(benchmark::State& state) {
  const panel::ShownContent shown{model(), true, 880};
  const panel::PanelModel fresh = model();
  for (auto _ : state) benchmark::DoNotOptimize(panel::content_current(shown, fresh, true, 880.2));
}
BENCHMARK(BM_ChangeTest);

void BM_RebuildAndPaint(benchmark::State& state) {
  panel::native::PangoMeasurer measurer;
  const panel::LayoutSources sources{
      measurer,
      [](const WallpaperItem&) -> std::optional<std::string> { return std::nullopt; },
      [](const std::string&, int, int) -> std::optional<panel::Thumbnail> { return std::nullopt; },
      [](const std::string&) { return panel::AudioVerdict::Audible; },
      [](const char*) -> std::optional<std::string> { return std::nullopt; },
      [] { return std::uint64_t{1'700'000'000}; },
  };
  const panel::PanelModel m = model();
  for (auto _ : state) {
    const auto tree = panel::build_panel(m, true, sources);
    benchmark::DoNotOptimize(panel::native::render_tree(tree));
  }
}
BENCHMARK(BM_RebuildAndPaint)->Unit(benchmark::kMillisecond);

void BM_Thumbnail(benchmark::State& state, const char* name) {
  const std::string path = (media_dir() / name).string();
  for (auto _ : state) {
    auto thumbnail = panel::native::load_thumbnail(path, 680, 320);
    if (!thumbnail) state.SkipWithError("no thumbnail");
    benchmark::DoNotOptimize(thumbnail);
  }
}
BENCHMARK_CAPTURE(BM_Thumbnail, png_3840x2160, "still.png")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Thumbnail, jpeg_3840x2160, "still.jpg")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// What the hero costs for a video without a still: the source lookup, and a decode only if a
// source were found (counted; it must stay 0).
void BM_HeroOfVideoWithoutStill(benchmark::State& state) {
  const WallpaperItem clip{(media_dir() / "clip.mp4").string(), MediaKind::Video};
  std::int64_t decodes = 0;
  for (auto _ : state) {
    const auto source = panel::native::picture_source(clip);
    if (source) {
      ++decodes;
      benchmark::DoNotOptimize(panel::native::load_thumbnail(*source, 680, 320));
    }
    benchmark::DoNotOptimize(source);
  }
  state.counters["decodes"] = static_cast<double>(decodes);
}
BENCHMARK(BM_HeroOfVideoWithoutStill)->Unit(benchmark::kMicrosecond);

bool make(const std::string& args, const char* name) {
  const std::string command =
      "ffmpeg -nostdin -v error -y " + args + " '" + (media_dir() / name).string() + "'";
  return std::system(command.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  fs::create_directories(media_dir());
  ::setenv("XDG_DATA_HOME", (media_dir() / "data").c_str(), 1);
  const bool made =
      make("-f lavfi -i testsrc2=size=3840x2160 -frames:v 1", "still.png") &&
      make("-f lavfi -i testsrc2=size=3840x2160 -frames:v 1 -q:v 3", "still.jpg") &&
      make(
          "-f lavfi -i testsrc2=size=3840x2160:rate=30 -t 2 -c:v libx264 -preset ultrafast "
          "-pix_fmt yuv420p",
          "clip.mp4");
  int status = 1;
  if (made) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    status = 0;
  }
  fs::remove_all(media_dir());
  return status;
}
