// Decoding still pictures made at test time by Debian's ffmpeg and heif-enc from one small
// two-colour picture.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "engine/core/tests/temp_dir.h"
#include "os/api/picture.h"

// Writes one red and blue PPM into a temporary directory, has ffmpeg and heif-enc turn it into
// encoded files, and passes each to os::decode_picture to check size and pixels. Damaged and
// oversized files are written as bytes by the test itself, and there the error text is checked.
// Pixels are sampled once in each half, so swapped channels or a mirrored picture would show. Both
// programs must be on the PATH, since a failed run ends the test.
extern char** environ;

namespace {

// Runs a program quietly; whether it exited with 0.
bool run_quietly(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Only outputs 1 and 2 go to /dev/null. The child still inherits stdin, so the ffmpeg calls
  // below need -nostdin to leave it alone.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t child = 0;
  const int spawned = ::posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  int status = 0;
  ::waitpid(child, &status, 0);
  // A child killed by a signal has no exit status, so WIFEXITED is tested first and such a death
  // counts as failure.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// A 48x32 picture: the left half red, the right half blue.
std::string source_ppm(const std::string& dir) {
  std::string ppm = "P6\n48 32\n255\n";
  // The length 3 keeps the zero bytes: without it the blue pixel, which starts with one, would be
  // taken as an empty string. The pixels come to 48 * 32 * 3 = 4608 bytes.
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 48; ++x)
      ppm += x < 24 ? std::string("\xff\x00\x00", 3) : std::string("\x00\x00\xff", 3);
  write_file(dir + "/source.ppm", ppm);
  return dir + "/source.ppm";
}

// A PNG whose header claims `width` x `height`, with one meaningless data chunk. The decoder
// does not check CRCs, so they are left zero.
std::string png_claiming(std::uint32_t width, std::uint32_t height) {
  auto be32 = [](std::uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 8), static_cast<char>(v)};
  };
  std::string png = "\x89PNG\r\n\x1a\n";
  // The 13 bytes of IHDR are 4 for the width, 4 for the height and 5 for depth 8, colour type 6
  // (RGBA) and three zeros. A width of 10001 is written as 00 00 27 11.
  png += be32(13) + "IHDR" + be32(width) + be32(height) + std::string("\x08\x06\x00\x00\x00", 5) +
         be32(0);
  png += be32(4) + "IDAT" + "\x78\x9c\x03\x00" + be32(0);
  png += be32(0) + "IEND" + be32(0);
  return png;
}

// Shift 24 gives alpha, 16 red and 0 blue, so 0x80800000 is red with alpha 128 and red 128.
int channel(std::uint32_t pixel, int shift) { return static_cast<int>((pixel >> shift) & 0xff); }

struct Made {
  const char* name;
  std::vector<std::string> ffmpeg;  // ffmpeg's options between the input and the output
  int alpha;                        // expected alpha of every pixel
  int tolerance;                    // per channel, for lossy formats
};

TEST(DecodePicture, EveryFormatGivesItsSizeAndPremultipliedPixels) {
  TempDir dir;
  const std::string source = source_ppm(dir.path());
  const std::vector<Made> table = {
      {"p.png", {}, 255, 0},
      {"a.png", {"-vf", "format=rgba,colorchannelmixer=aa=0.5"}, 128, 1},
      {"p.jpg", {"-q:v", "2"}, 255, 40},
      {"p.webp", {"-lossless", "1"}, 255, 0},
      {"p.bmp", {}, 255, 0},
      {"p.tiff", {}, 255, 0},
      {"p.gif", {}, 255, 4},  // a palette of 256 colours
      // The name says JPEG, the content is PNG: the content decides.
      {"named.jpg", {"-f", "image2", "-c:v", "png"}, 255, 0},
  };
  for (const Made& made : table) {
    SCOPED_TRACE(made.name);
    const std::string path = dir.path() + "/" + made.name;
    std::vector<std::string> args = {"ffmpeg", "-nostdin", "-y", "-i", source};
    args.insert(args.end(), made.ffmpeg.begin(), made.ffmpeg.end());
    args.push_back(path);
    ASSERT_TRUE(run_quietly(args));
    auto picture = os::decode_picture(path);
    ASSERT_TRUE(picture) << picture.error();
    EXPECT_EQ(picture->width, 48);
    EXPECT_EQ(picture->height, 32);
    EXPECT_GE(picture->stride, 4 * 48);
    // Both points lie 20 pixels from the edge at x = 24, where lossy formats mix the colours.
    const std::uint32_t red = picture->at(4, 16), blue = picture->at(44, 16);
    // Half alpha is 0.5 * 255 = 127.5, hence 128 with a tolerance of 1. Full red multiplied by it
    // is also about 128, so `alpha` serves for the colour too; unmultiplied pixels would give 255
    // and fail.
    EXPECT_NEAR(channel(red, 24), made.alpha, made.tolerance);
    EXPECT_NEAR(channel(red, 16), made.alpha, made.tolerance);  // premultiplied: red ≤ alpha
    EXPECT_NEAR(channel(red, 0), 0, made.tolerance);
    EXPECT_NEAR(channel(blue, 0), made.alpha, made.tolerance);
    EXPECT_NEAR(channel(blue, 16), 0, made.tolerance);
  }
}

TEST(DecodePicture, HeicGoesThroughLibheif) {
  TempDir dir;
  const std::string png = dir.path() + "/source.png";
  const std::string heic = dir.path() + "/p.heic";
  ASSERT_TRUE(run_quietly({"ffmpeg", "-nostdin", "-y", "-i", source_ppm(dir.path()), png}));
  ASSERT_TRUE(run_quietly({"heif-enc", "-q", "90", "-o", heic, png}));
  auto picture = os::decode_picture(heic);
  ASSERT_TRUE(picture) << picture.error();
  EXPECT_EQ(picture->width, 48);
  EXPECT_EQ(picture->height, 32);
  EXPECT_NEAR(channel(picture->at(4, 16), 16), 255, 40);
  EXPECT_NEAR(channel(picture->at(44, 16), 0), 255, 40);
  // The source has no transparency, so alpha must be exact while the colours may be off by 40.
  EXPECT_EQ(channel(picture->at(44, 16), 24), 255);
}

TEST(DecodePicture, BadFilesAreRefusedWithTheirTexts) {
  TempDir dir;
  const std::string base = dir.path();
  std::string good_png;
  ASSERT_TRUE(
      run_quietly({"ffmpeg", "-nostdin", "-y", "-i", source_ppm(base), base + "/good.png"}));
  {
    std::ifstream in(base + "/good.png", std::ios::binary);
    good_png.assign(std::istreambuf_iterator<char>(in), {});
  }
  // An empty `error` expects the text for an undecodable file; any other value both selects the
  // "too large" text and is its ending.
  struct Bad {
    const char* name;
    std::string bytes;
    std::string error;  // after the path
  };
  // 10001 * 10000 is 100,010,000 pixels; the file holds no such data, so the size in the message
  // has to come from the header.
  const std::vector<Bad> table = {
      {"truncated.png", good_png.substr(0, good_png.size() / 2), ""},
      {"garbage.png", std::string(300, 'x'), ""},
      {"empty.png", "", ""},
      {"huge.png", png_claiming(10001, 10000), " (10001x10000)"},
  };
  for (const Bad& bad : table) {
    SCOPED_TRACE(bad.name);
    const std::string path = base + "/" + bad.name;
    write_file(path, bad.bytes);
    auto picture = os::decode_picture(path);
    ASSERT_FALSE(picture);
    EXPECT_EQ(picture.error(),
              (bad.error.empty() ? "could not decode image: " : "image is too large: ") + path +
                  bad.error);
  }
  auto missing = os::decode_picture(base + "/missing.png");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "could not decode image: " + base + "/missing.png");
}

}  // namespace
