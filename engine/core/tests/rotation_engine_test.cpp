#include "engine/core/rotation_engine.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <set>

namespace fs = std::filesystem;

namespace {

using Positions = std::vector<std::size_t>;
constexpr std::uint64_t kSeed = 0x0DDBA11;

// Real media files in a temporary directory: the engine checks that each file exists.
class Rotation : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "rotation-engine-XXXXXX").string();
    dir_ = mkdtemp(tmpl.data());
  }
  void TearDown() override { fs::remove_all(dir_); }

  // n existing pictures "<dir>/0.png" ...
  std::vector<std::string> pictures(std::size_t n) const {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(touch(std::to_string(i) + ".png"));
    return out;
  }
  std::string touch(const std::string& name) const {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path) << "x";
    return path;
  }

  RotationEngine engine(std::vector<std::string> items, std::uint64_t seed = kSeed) const {
    return RotationEngine(std::move(items), RotationInterval{60, 0}, seed);
  }
  RotationEngine shuffled(std::vector<std::string> items, std::uint64_t seed = kSeed) const {
    RotationEngine e = engine(std::move(items), seed);
    e.set_shuffle(true);
    return e;
  }

  // The positions of `calls` advances; an advance that gives nothing is recorded as `none`.
  static Positions run(RotationEngine& e, int calls, std::size_t none = 99) {
    Positions out;
    for (int i = 0; i < calls; ++i) out.push_back(e.advance() ? e.position() : none);
    return out;
  }

  std::string dir_;
};

TEST(RotationSeed, ClockAndProcessIdMixAsSpecified) {
  using rotation::WallTime;
  EXPECT_EQ(rotation::seed(WallTime{1, 5}, 7), ((1'000'000'005ull) ^ (7ull << 32)) | 1);
  EXPECT_EQ(rotation::seed(WallTime{1'700'000'000, 123'456'789}, 0), 1'700'000'000'123'456'789ull);
  // Seconds times 10^9 wrap around in 64 bits; the pid's high bits shift out.
  EXPECT_EQ(rotation::seed(WallTime{std::numeric_limits<std::uint64_t>::max(), 0}, 1ull << 33),
            (std::uint64_t{0} - 1'000'000'000u) | 1);
  EXPECT_NE(rotation::seed(WallTime{10, 0}, 42), rotation::seed(WallTime{10, 2}, 42));
  // Before 1970 only the process id varies the seed.
  EXPECT_EQ(rotation::seed(std::nullopt, 0), 0x9E3779B97F4A7C15u);
  EXPECT_EQ(rotation::seed(std::nullopt, 3), 0x9E3779BA7F4A7C15u);
  EXPECT_EQ(rotation::system_seed() % 2, 1u);
}

TEST(RotationIntervalTest, MillisecondsSplitIntoSecondsAndNanoseconds) {
  EXPECT_EQ(RotationInterval::from_ms(61'500), (RotationInterval{61, 500'000'000}));
  EXPECT_EQ(RotationInterval::from_ms(0), (RotationInterval{0, 0}));
  EXPECT_EQ(RotationInterval::from_ms(std::numeric_limits<std::uint64_t>::max()),
            (RotationInterval{18'446'744'073'709'551, 615'000'000}));
}

TEST_F(Rotation, NewEngineShowsNothing) {
  RotationEngine e(pictures(3), RotationInterval{5, 250}, kSeed);
  EXPECT_EQ(e.position(), 3u);
  EXPECT_EQ(e.interval(), (RotationInterval{5, 250}));
  EXPECT_FALSE(e.shuffle());
  EXPECT_TRUE(e.history().empty());
  EXPECT_TRUE(e.bag().empty());
}

// Expected positions worked out by hand-simulating the generator and the bag in Python:
//   M = 2**64 - 1
//   def step(x):
//       x ^= x >> 12; x ^= (x << 25) & M; x ^= x >> 27
//       return (x * 0x2545F4914F6CDD1D) & M
//   state = 0x0DDBA11 | 1; each call: state = step(state), then pop bag[state % len(bag)]
//   until a present file (refill with range(n) minus the current position when the bag is empty).
TEST_F(Rotation, ShuffledSequenceForAFixedSeedIsPinned) {
  auto e = shuffled(pictures(5));
  EXPECT_EQ(run(e, 12), (Positions{0, 4, 2, 1, 3, 0, 1, 2, 4, 3, 1, 2}));

  // Item 1's file missing: it leaves each cycle it is drawn in, the call draws again from the
  // shorter bag with the same random value, and a cycle left with only it gives nothing.
  auto files = pictures(5);
  fs::remove(files[1]);
  auto gaps = shuffled(files);
  EXPECT_EQ(run(gaps, 12), (Positions{0, 4, 2, 3, 0, 2, 4, 0, 2, 3, 99, 2}));
}

TEST_F(Rotation, EveryAdvanceStepsTheGeneratorEvenWithoutItems) {
  auto e = engine({});
  EXPECT_FALSE(e.advance());
  EXPECT_FALSE(e.step_back());
  // The second generator value of the seed picks position 4 from a full bag of five.
  e.retheme(pictures(5));
  e.set_shuffle(true);
  EXPECT_EQ(run(e, 1), Positions{4});
}

TEST_F(Rotation, InOrderWrapsAndSkipsMissingFiles) {
  auto files = pictures(3);
  auto e = engine(files);
  EXPECT_EQ(run(e, 4), (Positions{0, 1, 2, 0}));
  EXPECT_EQ(e.history(), (Positions{0, 1, 2}));

  auto skipping = engine(files);
  EXPECT_EQ(run(skipping, 1), Positions{0});
  fs::remove(files[1]);
  EXPECT_EQ(run(skipping, 3), (Positions{2, 0, 2}));
  EXPECT_EQ(skipping.history(), (Positions{0, 2, 0}));
}

TEST_F(Rotation, InOrderRepeatsTheOnlyShowableItemWithoutHistory) {
  auto single = engine(pictures(1));
  EXPECT_EQ(run(single, 3), (Positions{0, 0, 0}));
  EXPECT_TRUE(single.history().empty());

  auto files = pictures(3);
  auto e = engine(files);
  EXPECT_EQ(run(e, 2), (Positions{0, 1}));
  fs::remove(files[0]);
  fs::remove(files[2]);
  EXPECT_EQ(run(e, 2), (Positions{1, 1}));
  EXPECT_EQ(e.history(), Positions{0});

  fs::remove(files[1]);
  EXPECT_EQ(run(e, 1), Positions{99});
  EXPECT_EQ(e.position(), 1u);
}

TEST_F(Rotation, HistoryKeepsTheTwentyMostRecent) {
  auto e = engine(pictures(3));
  run(e, 25);  // shows 0, 1, 2, 0, ... ; call k shows k % 3
  Positions expected;
  for (std::size_t k = 4; k < 24; ++k) expected.push_back(k % 3);
  EXPECT_EQ(e.history(), expected);
  EXPECT_EQ(e.position(), 0u);
}

TEST_F(Rotation, ShuffleCyclesNeverRepeatAcrossTheSeam) {
  constexpr std::size_t n = 4;
  for (const std::uint64_t seed : {1ull, 2ull, 0xDEADBEEFull, 0x123456789ABCDEFull}) {
    auto e = shuffled(pictures(n), seed);
    const Positions shown = run(e, 1 + 12 * (n - 1));
    // The first cycle holds all n positions, every later one the n - 1 others than the current.
    const std::set<std::size_t> first(shown.begin(), shown.begin() + n);
    EXPECT_EQ(first.size(), n) << seed;
    for (std::size_t start = n; start < shown.size(); start += n - 1) {
      const std::set<std::size_t> cycle(shown.begin() + static_cast<std::ptrdiff_t>(start),
                                        shown.begin() + static_cast<std::ptrdiff_t>(start + n - 1));
      EXPECT_EQ(cycle.size(), n - 1) << seed;
      EXPECT_FALSE(cycle.contains(shown[start - 1])) << seed << " at " << start;
    }
  }
}

TEST_F(Rotation, ShuffledTwoItemsAlternate) {
  auto e = shuffled(pictures(2));
  const Positions shown = run(e, 6);
  for (std::size_t i = 1; i < shown.size(); ++i) EXPECT_NE(shown[i], shown[i - 1]);
}

TEST_F(Rotation, ShuffledBagOfUnshowableItemsGivesNothingThenStartsAfresh) {
  auto files = pictures(3);
  auto e = shuffled(files);
  ASSERT_TRUE(e.advance());
  const std::size_t current = e.position();
  for (std::size_t i = 0; i < files.size(); ++i)
    if (i != current) fs::remove(files[i]);

  EXPECT_FALSE(e.advance());
  EXPECT_TRUE(e.bag().empty());
  EXPECT_EQ(e.position(), current);
  EXPECT_TRUE(e.history().empty());

  pictures(3);
  ASSERT_TRUE(e.advance());
  EXPECT_NE(e.position(), current);
  EXPECT_EQ(e.history(), Positions{current});
  EXPECT_EQ(e.bag().size(), 1u);  // the new cycle never held the current position
  EXPECT_NE(e.bag()[0], current);
}

TEST_F(Rotation, StepBackWalksTheHistoryAndDropsMissingEntries) {
  auto files = pictures(3);
  auto e = engine(files);
  run(e, 3);
  EXPECT_EQ(e.step_back().value().path, files[1]);
  EXPECT_EQ(e.step_back().value().path, files[0]);
  EXPECT_FALSE(e.step_back());
  EXPECT_EQ(e.position(), 0u);
  // In order goes on after the position stepped back to.
  EXPECT_EQ(run(e, 1), Positions{1});

  auto lossy = engine(files);
  run(lossy, 3);
  fs::remove(files[1]);
  EXPECT_EQ(lossy.step_back().value().path, files[0]);
  EXPECT_TRUE(lossy.history().empty());
}

TEST_F(Rotation, SetShuffleRefillsOnlyWhenSwitchedOn) {
  auto e = shuffled(pictures(4));
  run(e, 2);
  const Positions bag = e.bag();
  ASSERT_EQ(bag.size(), 2u);
  e.set_shuffle(true);
  EXPECT_EQ(e.bag(), bag);
  e.set_shuffle(false);
  EXPECT_EQ(e.bag(), bag);
  e.set_shuffle(true);
  Positions fresh;
  for (std::size_t i = 0; i < 4; ++i)
    if (i != e.position()) fresh.push_back(i);
  EXPECT_EQ(e.bag(), fresh);
}

TEST_F(Rotation, RefillKeepsASingleItem) {
  auto e = shuffled(pictures(1));
  EXPECT_EQ(run(e, 3), (Positions{0, 0, 0}));
  EXPECT_EQ(e.history(), (Positions{0, 0}));  // shuffled, a repeat is remembered too
  e.refill_bag();
  EXPECT_EQ(e.bag(), Positions{0});
}

TEST_F(Rotation, RethemeKeepsThePlaceForTheSameLength) {
  auto e = shuffled(pictures(5));
  run(e, 3);
  const std::size_t position = e.position();
  const Positions history = e.history();
  const Positions bag = e.bag();
  std::vector<std::string> dark;
  for (int i = 0; i < 5; ++i) dark.push_back(touch("dark" + std::to_string(i) + ".mp4"));
  e.retheme(dark);
  EXPECT_EQ(e.position(), position);
  EXPECT_EQ(e.history(), history);
  EXPECT_EQ(e.bag(), bag);
  EXPECT_EQ(*e.renderable_item(position), (WallpaperItem{dark[position], MediaKind::Video}));
}

TEST_F(Rotation, RethemeToAShorterListDropsPositionsBeyondIt) {
  auto files = pictures(5);
  auto e = engine(files);
  run(e, 5);  // history 0..3, showing 4
  e.retheme({files[0], files[1]});
  EXPECT_EQ(e.position(), 2u);
  EXPECT_EQ(e.history(), (Positions{0, 1}));
  EXPECT_EQ(run(e, 1), Positions{0});

  auto bagged = shuffled(files);
  bagged.retheme({files[0], files[1], files[2]});
  EXPECT_EQ(bagged.bag(), (Positions{0, 1, 2}));
  EXPECT_EQ(bagged.position(), 3u);
}

TEST_F(Rotation, RethemeToALongerListStillShowsNothingWhenNothingWasShown) {
  auto files = pictures(3);
  auto e = engine({files[0], files[1]});
  e.retheme(files);
  EXPECT_EQ(e.position(), 3u);
  EXPECT_EQ(run(e, 1), Positions{0});
}

TEST_F(Rotation, RenderableItemNeedsAnExistingFileWithAMediaKind) {
  const std::string clip = touch("clip.mp4");
  const std::string still = touch("still.HEIC");
  const std::string notes = touch("notes.txt");
  const std::string dangling = dir_ + "/gone.png";
  fs::create_symlink(dir_ + "/missing.png", dangling);
  const std::string linked = dir_ + "/linked.webp";
  fs::create_symlink(still, linked);
  // With the NUL cut off, the path would name an existing file.
  const std::string with_nul = clip + std::string(1, '\0') + ".png";

  const auto e = engine({clip, still, notes, dangling, linked, with_nul, dir_ + "/absent.png"});
  EXPECT_EQ(e.renderable_item(0), (WallpaperItem{clip, MediaKind::Video}));
  EXPECT_EQ(e.renderable_item(1), (WallpaperItem{still, MediaKind::Image}));
  for (std::size_t i : {2, 3, 5, 6, 7}) EXPECT_FALSE(e.renderable_item(i)) << i;
  EXPECT_EQ(e.renderable_item(4), (WallpaperItem{linked, MediaKind::Image}));
}

}  // namespace
