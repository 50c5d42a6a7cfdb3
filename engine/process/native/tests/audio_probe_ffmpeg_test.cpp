// The audio probe through FFmpeg on media that Debian's ffmpeg makes at test time.

#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "engine/process/native/audio_probe.h"
#include "os/api/backend.h"
#include "os/linux/ffmpeg_media.h"

// Passed to posix_spawnp so that ffmpeg inherits the test's environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using audio_probe::AudioPresence;

// Makes its inputs by running ffmpeg into a scratch directory that the whole suite shares, and
// installs a backend on which only the media part is set.
class AudioProbeMedia : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Static because the backend holds a plain pointer to it, which must stay valid after this
    // function returns.
    static os::ffmpeg::FfmpegMedia media;
    os::Backend backend;
    backend.media = &media;
    os::install(backend);
    // A writable array, since mkdtemp replaces the X characters in place.
    char path[] = "/tmp/kestara-probe-XXXXXX";
    dir = ::mkdtemp(path);
  }
  static void TearDownTestSuite() { fs::remove_all(dir); }

  // Runs ffmpeg quietly with `args` and the output file last; the file's path.
  static std::string make(const std::string& name, std::vector<std::string> args) {
    const std::string out = dir / name;
    std::vector<std::string> all = {"ffmpeg", "-nostdin", "-loglevel", "error", "-y"};
    all.insert(all.end(), args.begin(), args.end());
    all.push_back(out);
    // These pointers borrow the strings' own buffers, so the list must be complete before this
    // point and must outlive the spawn.
    std::vector<char*> argv;
    for (auto& arg : all) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    EXPECT_EQ(::posix_spawnp(&child, "ffmpeg", nullptr, nullptr, argv.data(), environ), 0);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Death by a signal fails the check as well as a non-zero exit code.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << name;
    return out;
  }

  static inline fs::path dir;
};

std::vector<std::string> lavfi(const std::string& source) { return {"-f", "lavfi", "-i", source}; }

std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_F(AudioProbeMedia, Table) {
  const auto sine = lavfi("sine=frequency=440:sample_rate=48000:duration=1");
  const auto silence = lavfi("anullsrc=r=48000:cl=stereo:d=1");
  // Uncompressed samples keep their exact values; a lossy codec could push 31 or -32 across the
  // threshold.
  const auto pcm = std::vector<std::string>{"-c:a", "pcm_s16le"};
  // A constant signal: an expression source of one value, in 16-bit steps (1/32768).
  const auto constant = [](int value) {
    return lavfi("aevalsrc=" + std::to_string(value) + "/32768:s=48000:d=1");
  };
  struct Case {
    std::string name;
    std::vector<std::string> args;
    AudioPresence expected;
  };
  // The constant signals sit on either side of the threshold: magnitude 31 is silent, 32 is
  // audible. In late.mov, 12.5 s of silence at 48,000 frames of 4 bytes a second is 2,400,000
  // bytes, more than the 2,304,000 after which the scan ends, so the tone behind it goes unheard.
  const std::vector<Case> cases = {
      {"sine.mp4", with(sine, {"-c:a", "aac"}), AudioPresence::Audible},
      {"silence.mp4", with(silence, {"-c:a", "aac"}), AudioPresence::Silent},
      {"quiet31.mov", with(constant(31), pcm), AudioPresence::Silent},
      {"minus32.mov", with(constant(-32), pcm), AudioPresence::Audible},
      {"late.mov",
       with(
           lavfi("anullsrc=r=48000:cl=stereo:d=12.5"),
           with(lavfi("sine=frequency=440:sample_rate=48000:duration=1"),
                {"-filter_complex", "[1]aformat=channel_layouts=stereo[s];[0][s]concat=n=2:v=0:a=1",
                 "-c:a", "pcm_s16le"})),
       AudioPresence::Silent},
      {"opus.webm", with(sine, {"-c:a", "libopus"}), AudioPresence::Audible},
      {"video.mp4", with(lavfi("color=c=blue:s=64x48:d=1"), {"-an", "-pix_fmt", "yuv420p"}),
       AudioPresence::None},
  };
  for (const auto& c : cases) {
    const std::string path = make(c.name, c.args);
    auto probed = audio_probe::probe(path);
    // Ends the test here because a failed result has no presence to compare.
    ASSERT_TRUE(probed) << c.name << ": " << probed.error();
    EXPECT_EQ(*probed, c.expected) << c.name;
  }
}

TEST_F(AudioProbeMedia, Failures) {
  const std::string junk = dir / "x.mp4";
  // The fixed seed writes the same junk on every run, so the expected message cannot vary with the
  // bytes.
  std::mt19937 random(7);
  std::ofstream out(junk, std::ios::binary);
  for (int i = 0; i < 4096; ++i) out.put(static_cast<char>(random()));
  // Closing flushes the buffered bytes before the probe opens the file.
  out.close();
  EXPECT_EQ(audio_probe::probe(junk).error(), "Invalid data found when processing input");
  EXPECT_EQ(audio_probe::probe(dir / "missing.mp4").error(), "No such file or directory");
  // The byte 0xff cannot occur in UTF-8. This file does not exist either, so the message shows
  // that the path's form is checked before the file is opened.
  EXPECT_EQ(audio_probe::probe(dir / "bad\xff.mp4").error(), "path is not valid UTF-8");
}

}  // namespace
