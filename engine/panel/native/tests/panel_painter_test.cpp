// The real painter on the five layout states: each is saved as a PNG in
// build/<preset>/panel-artifacts/ and a few pixels are checked.

#include "engine/panel/native/panel_painter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "engine/panel/panel_layout.h"
#include "engine/panel/tests/fake_measurer.h"

// Fontconfig keeps its caches for the life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace panel::native {
namespace {

namespace fs = std::filesystem;

struct Pixel {
  int r, g, b;
  bool operator==(const Pixel&) const = default;
};

// Reads the pixel as one native-endian 32-bit word, as Cairo stores its RGB24 and ARGB32 formats,
// so the shifts hold on either byte order. Rows are found by the stride, which may exceed width ×
// 4. The top byte is dropped, and (x, y) must lie inside the image.
Pixel at(cairo_surface_t* s, int x, int y) {
  const unsigned char* data = cairo_image_surface_get_data(s);
  const auto v = *reinterpret_cast<const std::uint32_t*>(
      data + static_cast<std::ptrdiff_t>(y) * cairo_image_surface_get_stride(s) + x * 4);
  return {static_cast<int>((v >> 16) & 0xFF), static_cast<int>((v >> 8) & 0xFF),
          static_cast<int>(v & 0xFF)};
}

Pixel of(Rgb c) { return {c.r, c.g, c.b}; }

// With KESTARA_BIN_DIR at build/<preset>/bin the folder becomes its sibling
// build/<preset>/panel-artifacts; without the variable it is made in the working directory.
fs::path artifacts() {
  const char* bin = std::getenv("KESTARA_BIN_DIR");
  fs::path dir =
      bin ? fs::path(bin).parent_path() / "panel-artifacts" : fs::path("panel-artifacts");
  fs::create_directories(dir);
  return dir;
}

PanelModel video(bool paused) {
  PanelModel m;
  m.current = WallpaperItem{"/media/ocean.mp4", MediaKind::Video};
  m.speed = 1.0;
  m.paused = paused;
  if (paused) m.pause_reasons = {PauseReason::LowBattery, PauseReason::User};
  return m;
}

TEST(PanelPainter, FiveStatesDrawnAndSaved) {
  PangoMeasurer measurer;
  auto sources = testing::plain_sources(measurer);
  // A striped picture for the live state's hero card.
  auto picture = std::make_shared<RgbaImage>();
  picture->width = 680;
  picture->height = 320;
  picture->pixels.resize(680 * 320 * 4);
  for (int i = 0; i < 680 * 320; ++i) {
    // Red rises with the column, from 0 at the left through 127 at column 340 to 254 at the right
    // edge, while green and blue stay fixed. Two points far apart in a row therefore differ, which
    // the live state's check relies on.
    picture->pixels[i * 4] = static_cast<std::uint8_t>((i % 680) * 255 / 680);
    picture->pixels[i * 4 + 1] = 80;
    picture->pixels[i * 4 + 2] = 200;
    picture->pixels[i * 4 + 3] = 255;
  }
  PanelModel timer = video(false);
  timer.timer = TimerSnapshot{};
  timer.timer->ends_at_unix = 1000 + 600;
  PanelModel recents = video(false);
  recents.recents = {{"/media/a.png", MediaKind::Image},
                     {"/media/ocean.mp4", MediaKind::Video},
                     {"/media/b.mp4", MediaKind::Video},
                     {"/media/c.mp4", MediaKind::Video}};
  struct Case {
    const char* name;
    PanelModel model;
    bool picture;
    Rgb pill_dot;
  };
  const Case cases[] = {
      {"no-wallpaper", PanelModel{}, false, colors::kMuted},
      {"live-video", video(false), true, colors::kAccent},
      {"paused", video(true), false, colors::kAmber},
      {"timer", timer, false, colors::kAccent},
      {"recents", recents, false, colors::kAccent},
  };
  for (const auto& c : cases) {
    // A copy for each case, so the picture functions set for the live state do not carry over to
    // the later ones.
    auto s = sources;
    if (c.picture) {
      s.picture_source = [](const WallpaperItem& item) {
        return std::optional<std::string>(item.path);
      };
      // Hands out the picture made above whatever path and box are asked for, so /media/ocean.mp4
      // need not exist.
      s.thumbnail = [&](const std::string&, int, int) {
        return std::optional<Thumbnail>(Thumbnail{picture, 2160});
      };
    }
    const PanelTree tree = build_panel(c.model, false, s);
    const Surface image = render_tree(tree);
    // Saved before any pixel is checked, so a state whose colours are wrong still leaves its image
    // to look at. A failed write ends the whole test, while the checks below let the other states
    // run.
    ASSERT_EQ(cairo_surface_write_to_png(image.get(),
                                         (artifacts() / (std::string(c.name) + ".png")).c_str()),
              CAIRO_STATUS_SUCCESS);
    EXPECT_EQ(cairo_image_surface_get_height(image.get()), static_cast<int>(tree.height)) << c.name;
    EXPECT_EQ(at(image.get(), 4, 4), of(colors::kBackground)) << c.name;
    EXPECT_EQ(at(image.get(), 200, 300), of(colors::kAccent)) << c.name;  // the open-app bar
    // The dot's colour tells the states apart: muted without a wallpaper, amber when paused, the
    // accent colour otherwise.
    EXPECT_EQ(at(image.get(), 36, 35), of(c.pill_dot)) << c.name;
    if (c.picture) {
      // The picture covers the card: its stripes vary across it.
      EXPECT_NE(at(image.get(), 60, 120), at(image.get(), 340, 120));
    } else {
      // The same point as in the picture case: without a picture the bare card shows there.
      EXPECT_EQ(at(image.get(), 60, 120), of(colors::kCard)) << c.name;
    }
  }
}

}  // namespace
}  // namespace panel::native
