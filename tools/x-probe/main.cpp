// x-probe: reads the X server named by DISPLAY, for end-to-end tests.
//   x-probe pixel X Y               prints "R G B" of the root window's pixel at (X, Y)
//   x-probe watch MS X Y [X Y ...]  samples those pixels every 10 ms for MS milliseconds, a line
//                                   a round ("R G B" a point): a test that watches a video sees
//                                   every change even where starting a process is slow
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace {

bool parse_coordinate(std::string_view text, int& out) {
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return error == std::errc() && end == text.data() + text.size() && out >= 0;
}

// The colour channel under `mask` scaled to 0..255.
unsigned channel(unsigned long pixel, unsigned long mask) {
  if (mask == 0) return 0;
  int shift = __builtin_ctzl(mask);
  unsigned long max = mask >> shift;
  return static_cast<unsigned>(((pixel & mask) >> shift) * 255 / max);
}

// Prints "R G B" of the root window's pixel at (x, y), without a line end.
bool print_pixel(Display* display, Window root, int x, int y) {
  XImage* image = XGetImage(display, root, x, y, 1, 1, AllPlanes, ZPixmap);
  if (image == nullptr) {
    std::fprintf(stderr, "x-probe: could not read the root window\n");
    return false;
  }
  unsigned long pixel = XGetPixel(image, 0, 0);
  std::printf("%u %u %u", channel(pixel, image->red_mask), channel(pixel, image->green_mask),
              channel(pixel, image->blue_mask));
  XDestroyImage(image);
  return true;
}

int usage() {
  std::fprintf(stderr, "usage: x-probe pixel X Y | x-probe watch MS X Y [X Y ...]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string_view command = argv[1];
  const bool watch = command == "watch";
  if (!watch && command != "pixel") return usage();
  int milliseconds = 0;
  const int first = watch ? 3 : 2;
  if (watch && (argc < 3 || !parse_coordinate(argv[2], milliseconds))) return usage();
  if (argc < first + 2 || (argc - first) % 2 != 0 || (!watch && argc != 4)) return usage();
  std::vector<std::pair<int, int>> points;
  for (int i = first; i < argc; i += 2) {
    int x = 0;
    int y = 0;
    if (!parse_coordinate(argv[i], x) || !parse_coordinate(argv[i + 1], y)) return usage();
    points.emplace_back(x, y);
  }
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "x-probe: cannot open display %s\n", XDisplayName(nullptr));
    return 1;
  }
  Window root = DefaultRootWindow(display);
  XWindowAttributes attributes;
  XGetWindowAttributes(display, root, &attributes);
  for (const auto& [x, y] : points) {
    if (x >= attributes.width || y >= attributes.height) {
      std::fprintf(stderr, "x-probe: (%d, %d) is outside the %dx%d screen\n", x, y, attributes.width,
                   attributes.height);
      XCloseDisplay(display);
      return 1;
    }
  }
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  do {
    for (std::size_t i = 0; i < points.size(); ++i) {
      if (i > 0) std::printf(" ");
      if (!print_pixel(display, root, points[i].first, points[i].second)) {
        XCloseDisplay(display);
        return 1;
      }
    }
    std::printf("\n");
    if (watch) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  } while (watch && std::chrono::steady_clock::now() < end);
  XCloseDisplay(display);
  return 0;
}
