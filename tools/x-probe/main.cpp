// x-probe: reads the X server named by DISPLAY, for end-to-end tests.
//   x-probe pixel X Y   prints "R G B" of the root window's pixel at (X, Y)
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <charconv>
#include <cstdio>
#include <string_view>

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

}  // namespace

int main(int argc, char** argv) {
  int x = 0;
  int y = 0;
  if (argc != 4 || std::string_view(argv[1]) != "pixel" || !parse_coordinate(argv[2], x) ||
      !parse_coordinate(argv[3], y)) {
    std::fprintf(stderr, "usage: x-probe pixel X Y\n");
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "x-probe: cannot open display %s\n", XDisplayName(nullptr));
    return 1;
  }
  Window root = DefaultRootWindow(display);
  XWindowAttributes attributes;
  XGetWindowAttributes(display, root, &attributes);
  if (x >= attributes.width || y >= attributes.height) {
    std::fprintf(stderr, "x-probe: (%d, %d) is outside the %dx%d screen\n", x, y, attributes.width,
                 attributes.height);
    XCloseDisplay(display);
    return 1;
  }
  XImage* image = XGetImage(display, root, x, y, 1, 1, AllPlanes, ZPixmap);
  if (image == nullptr) {
    std::fprintf(stderr, "x-probe: could not read the root window\n");
    XCloseDisplay(display);
    return 1;
  }
  unsigned long pixel = XGetPixel(image, 0, 0);
  std::printf("%u %u %u\n", channel(pixel, image->red_mask), channel(pixel, image->green_mask),
              channel(pixel, image->blue_mask));
  XDestroyImage(image);
  XCloseDisplay(display);
  return 0;
}
