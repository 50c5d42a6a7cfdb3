// The audio probe's scan and cache on scripted PCM.

#include "engine/process/native/audio_probe.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "os/model/world.h"

namespace {

using namespace std::chrono_literals;
using audio_probe::AudioPresence;
using os::model::MediaFile;
using os::model::test_world;
using Block = std::vector<std::uint8_t>;

os::model::SystemModel& model() { return test_world().system; }

using Lookup = std::optional<std::optional<AudioPresence>>;
// The outer optional tells whether the path has a cache entry, the inner one whether that entry
// holds a presence.
Lookup known(AudioPresence presence) { return Lookup(std::in_place, presence); }
// Built in place so that the outer optional is engaged around an empty inner one; nullopt would
// mean no entry at all. Both a pending and a failed probe look like this.
const Lookup kWithoutPresence(std::in_place);

// Little-endian 16-bit samples.
Block pcm(std::vector<std::int16_t> samples) {
  Block block;
  for (const std::int16_t s : samples) {
    // Low byte first: -32768 is 0x8000 and becomes 00 80.
    block.push_back(static_cast<std::uint8_t>(s & 0xff));
    block.push_back(static_cast<std::uint8_t>((s >> 8) & 0xff));
  }
  return block;
}

Result<AudioPresence> probe_blocks(std::vector<Block> blocks) {
  // The cases reuse one path, so they rely on probe reading the media anew on each call.
  model().set_media("/m.mp4", MediaFile{{}, true, {}, std::move(blocks)});
  return audio_probe::probe("/m.mp4");
}

TEST(AudioProbe, ScanTable) {
  // 576 samples are 1,152 bytes, so exactly 2,000 such blocks reach the limit of 2,304,000.
  const Block quiet = pcm(std::vector<std::int16_t>(576, 31));
  struct Case {
    const char* name;
    std::vector<Block> blocks;
    AudioPresence expected;
  };
  // The lone -32768 checks the one value whose magnitude does not fit in 16 bits. The trailing
  // 0x7f would be loud even as a low byte, 127, so Silent shows that an incomplete sample is
  // ignored.
  std::vector<Case> cases = {
      {"a lone -32768", {pcm({0, -32768, 0})}, AudioPresence::Audible},
      {"31 and -31", {pcm({31, -31, 31})}, AudioPresence::Silent},
      {"32", {pcm({0, 32})}, AudioPresence::Audible},
      {"-32", {pcm({-32})}, AudioPresence::Audible},
      {"a trailing odd byte", {Block{0, 0, 0x7f}}, AudioPresence::Silent},
      {"no blocks", {}, AudioPresence::Silent},
  };
  // 2,304,000 quiet bytes end the scan before a loud block; an empty block does not count.
  std::vector<Block> long_quiet(2'304'000 / quiet.size(), quiet);
  long_quiet.insert(long_quiet.begin(), Block{});
  long_quiet.push_back(pcm({1000}));
  cases.push_back({"loud after the limit", long_quiet, AudioPresence::Silent});
  // 1,999 whole blocks and one without its last byte make 2,303,999 bytes, one short of the limit,
  // so the loud block is still read.
  std::vector<Block> just_under(2'304'000 / quiet.size() - 1, quiet);
  just_under.push_back(quiet);
  just_under.back().pop_back();
  just_under.push_back(pcm({1000}));
  cases.push_back({"loud just before the limit", just_under, AudioPresence::Audible});
  for (auto& c : cases) {
    auto got = probe_blocks(std::move(c.blocks));
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(*got, c.expected) << c.name;
  }
}

TEST(AudioProbe, FailuresAndNoTrack) {
  model().set_media("/video-only.mp4", MediaFile{{}, false, {}, {}});
  EXPECT_EQ(*audio_probe::probe("/video-only.mp4"), AudioPresence::None);
  EXPECT_TRUE(model().calls().empty());  // no reader for a file without audio
  model().set_media("/bad.mp4",
                    MediaFile{"Invalid data found when processing input", true, {}, {}});
  EXPECT_EQ(audio_probe::probe("/bad.mp4").error(), "Invalid data found when processing input");
  // The failure now sits in the third field instead of the first, and its message must reach the
  // caller unchanged too.
  model().set_media("/odd.mp4", MediaFile{{}, true, os::kNoPcmDecoder, {}});
  EXPECT_EQ(audio_probe::probe("/odd.mp4").error(), os::kNoPcmDecoder);
  EXPECT_EQ(audio_probe::probe("/x\xff.mp4").error(), "path is not valid UTF-8");
}

// Waits (bounded) until the path's probe stored its answer.
Lookup settled(const std::string& path) {
  // 500 rounds of 10 ms bound the wait to about 5 s.
  for (int i = 0; i < 500; ++i) {
    auto entry = audio_probe::cached(path);
    // No entry or a known presence ends the wait at once. A failed probe keeps an entry without a
    // presence, so it would use up the whole time.
    if (!entry || *entry) return entry;
    std::this_thread::sleep_for(10ms);
  }
  return audio_probe::cached(path);
}

TEST(AudioProbe, CacheProbesEachPathOnceByComponents) {
  model().set_media("/v/a.mp4", MediaFile{{}, true, {}, {pcm({500})}});
  model().set_media("/v/b.mp4", MediaFile{"No such file or directory", true, {}, {}});
  EXPECT_EQ(audio_probe::cached("/v/a.mp4"), std::nullopt);
  audio_probe::ensure_probed("/v/a.mp4");
  audio_probe::ensure_probed("//v//a.mp4/");  // the same path
  EXPECT_EQ(settled("/v/a.mp4"), known(AudioPresence::Audible));
  audio_probe::ensure_probed("/v/a.mp4");
  audio_probe::ensure_probed("/v/b.mp4");
  // A fixed pause, because a failed probe cannot be told from a pending one. It also gives a
  // wrongly repeated probe time to show up in the call log.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(audio_probe::cached("/v/b.mp4"), kWithoutPresence);
  // One reader for /v/a.mp4 however often it was asked for; none for the failed open.
  EXPECT_EQ(model().calls(), std::vector<std::string>{"open_reader /v/a.mp4"});
}

TEST(AudioProbe, CacheStaysBounded) {
  const auto path = [](const std::string& name) { return "/n/" + name; };
  for (int i = 0; i <= 256; ++i)
    model().set_media(path(std::to_string(i)), MediaFile{{}, false, {}, {}});
  model().set_media(path("new"), MediaFile{{}, false, {}, {}});
  // Paths 0 to 254 make 255 entries. Each is settled before the next starts, so none of these
  // probes is still pending when the cache is emptied below.
  for (int i = 0; i < 255; ++i) {
    audio_probe::ensure_probed(path(std::to_string(i)));
    ASSERT_EQ(settled(path(std::to_string(i))), known(AudioPresence::None));
  }
  // The 256th entry fits, and its answer finds its own pending entry: nothing is emptied.
  audio_probe::ensure_probed(path("255"));
  EXPECT_TRUE(settled(path("255")));
  EXPECT_TRUE(audio_probe::cached(path("0")));
  // A new path finds the cache full: it is emptied first.
  audio_probe::ensure_probed(path("new"));
  EXPECT_FALSE(audio_probe::cached(path("0")));
  // The new path's entry is made after the emptying, so its answer still finds a place.
  EXPECT_EQ(settled(path("new")), known(AudioPresence::None));
}

}  // namespace
