// The picture source of each kind of item, and the thumbnail loader on files made by ffmpeg and
// heif-enc: a wide PNG scaled for the hero box, a small JPEG kept as it is, a HEIC picture, and a
// picture declared too large.

#include "engine/panel/native/picture_loader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "engine/stills/lock_screen_still.h"

namespace panel::native {
namespace {

namespace fs = std::filesystem;

class PictureLoaderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = fs::temp_directory_path() / ("panel-pictures-" + std::to_string(::getpid()));
    fs::create_directories(dir);
  }
  static void TearDownTestSuite() { fs::remove_all(dir); }

  static void make(const std::string& args) {
    const std::string command = "ffmpeg -v error -y " + args.substr(0, args.rfind(' ')) + " '" +
                                (dir / args.substr(args.rfind(' ') + 1)).string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
  static std::string path(const char* name) { return (dir / name).string(); }

  static inline fs::path dir;
};

// A video shows its lock-screen still, and nothing before the still exists: the clip itself is
// never the source, so the panel never decodes it.
TEST_F(PictureLoaderTest, AVideoShowsItsStillOnlyOnceItExists) {
  make("-f lavfi -i testsrc=size=640x360:rate=25 -t 2 -pix_fmt yuv420p clip.mp4");
  make("-f lavfi -i testsrc=size=320x200 -frames:v 1 small.jpg");
  const char* saved = std::getenv("XDG_DATA_HOME");
  const std::string old = saved ? saved : "";
  ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
  const WallpaperItem clip{path("clip.mp4"), MediaKind::Video};
  EXPECT_EQ(picture_source(clip), std::nullopt);

  const auto folder = lock_screen::lock_dir();
  ASSERT_TRUE(folder);
  fs::create_directories(*folder);
  const fs::path still = fs::path(*folder) / lock_screen::still_name(clip.path, MediaKind::Video);
  fs::copy_file(path("small.jpg"), still);
  EXPECT_EQ(picture_source(clip), still.string());

  EXPECT_EQ(picture_source({path("small.jpg"), MediaKind::Image}), path("small.jpg"));
  EXPECT_EQ(picture_source({path("missing.jpg"), MediaKind::Image}), std::nullopt);
  EXPECT_EQ(picture_source({dir.string(), MediaKind::Image}), std::nullopt);  // not a file
  if (saved)
    ::setenv("XDG_DATA_HOME", old.c_str(), 1);
  else
    ::unsetenv("XDG_DATA_HOME");
}

TEST_F(PictureLoaderTest, PicturesScaledForTheirBox) {
  make("-f lavfi -i testsrc=size=4000x1000 -frames:v 1 wide.png");
  make("-f lavfi -i testsrc=size=320x200 -frames:v 1 small.jpg");
  const auto wide = load_thumbnail(path("wide.png"), 680, 320);
  ASSERT_TRUE(wide);
  EXPECT_EQ(wide->image->width, 1280);
  EXPECT_EQ(wide->image->height, 320);
  EXPECT_EQ(wide->tallest, 1000);
  EXPECT_EQ(wide->image->pixels.size(), 1280u * 320 * 4);
  const auto& p = wide->image->pixels;
  EXPECT_NE(std::vector<std::uint8_t>(p.begin(), p.begin() + 4),
            std::vector<std::uint8_t>(p.end() - 4, p.end()));  // varied pixels

  const auto small = load_thumbnail(path("small.jpg"), 680, 320);  // not enlarged
  ASSERT_TRUE(small);
  EXPECT_EQ(small->image->width, 320);
  EXPECT_EQ(small->image->height, 200);

  EXPECT_FALSE(load_thumbnail(path("missing.png"), 80, 64));
}

// FFmpeg cannot open HEIC; the desktop's decoder can, and so can the panel through it.
TEST_F(PictureLoaderTest, AHeicPictureIsScaledAndGivesItsHeight) {
  make("-f lavfi -i testsrc=size=1920x1080 -frames:v 1 source.png");
  const std::string command =
      "heif-enc -q 60 -o '" + path("shot.heic") + "' '" + path("source.png") + "' > /dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  struct Case {
    int box_w, box_h, width, height;
  };
  for (const auto& c : {Case{680, 320, 680, 383}, Case{80, 64, 114, 64}}) {
    const auto heic = load_thumbnail(path("shot.heic"), c.box_w, c.box_h);
    ASSERT_TRUE(heic) << c.box_w;
    EXPECT_EQ(heic->image->width, c.width);
    EXPECT_EQ(heic->image->height, c.height);
    EXPECT_EQ(heic->tallest, 1080);
    const auto& p = heic->image->pixels;
    ASSERT_EQ(p.size(), static_cast<std::size_t>(c.width) * c.height * 4);
    EXPECT_EQ(p[3], 255);  // opaque
    EXPECT_NE(std::vector<std::uint8_t>(p.begin(), p.begin() + 4),
              std::vector<std::uint8_t>(p.end() - 4, p.end()));  // varied pixels
  }
}

TEST_F(PictureLoaderTest, ATooLargePictureIsSkippedAndReportedOnce) {
  make("-f lavfi -i color=c=red:size=20000x4000 -frames:v 1 huge.png");
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(load_thumbnail(path("huge.png"), 680, 320));
  EXPECT_FALSE(load_thumbnail(path("huge.png"), 80, 64));
  const std::string err = ::testing::internal::GetCapturedStderr();
  const std::string line =
      "kestarad: thumbnail skipped: image is too large: " + path("huge.png") + " (20000x4000)\n";
  // FFmpeg may add lines of its own; ours comes once.
  const auto first = err.find(line);
  ASSERT_NE(first, std::string::npos) << err;
  EXPECT_EQ(err.find(line, first + 1), std::string::npos) << err;

  // The cache adds no entry for it: each request goes to the loader again.
  int loads = 0;
  ThumbnailCache cache(
      [&](const std::string& p, int w, int h) {
        ++loads;
        return load_thumbnail(p, w, h);
      },
      file_modified_time);
  EXPECT_FALSE(cache.get(path("huge.png"), 80, 64));
  EXPECT_FALSE(cache.get(path("huge.png"), 80, 64));
  EXPECT_EQ(loads, 2);
}

}  // namespace
}  // namespace panel::native
