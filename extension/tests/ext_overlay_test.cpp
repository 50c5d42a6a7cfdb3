/*
 * Checks the lock overlay from its text and progress helpers up to the layer tree it builds.
 * Settings go in through rebuild, which lays out layers for a given host size, or through sync,
 * which decides between showing, updating and hiding. Later ticks update the existing layers from
 * the clock. The tests read the resulting frames, paths and texts directly from the layers. A fake
 * clock shared with the renderer makes the countdown repeatable, and a global commit counter shows
 * how many transactions each step costs.
 */
#include <gtest/gtest.h>

#include "extension/render/lock_overlay.h"
#include "extension/testing/fixtures.h"

namespace ext {
namespace {

// Paused with 900 of 1500 seconds left, so progress is 0.4 whatever the clock says. Fields not set
// here keep their defaults, and tests change single fields on the returned copy.
ExtensionOverlayConfig overlay(std::string style) {
  ExtensionOverlayConfig c;
  c.style = std::move(style);
  c.ring_color_hex = "#ff8000";
  c.mode_label = "Focus";
  c.phase_label = "Focus 2 of 4";
  c.phase_total_secs = 1500;
  c.remaining_secs = 900;
  c.paused = true;
  c.long_every = 4;
  return c;
}

// Compares with a tolerance because the expected numbers are products of decimal factors, which
// floating point does not hit exactly.
void expect_rect(const Rect& got, const Rect& want) {
  EXPECT_NEAR(got.x, want.x, 1e-6);
  EXPECT_NEAR(got.y, want.y, 1e-6);
  EXPECT_NEAR(got.width, want.width, 1e-6);
  EXPECT_NEAR(got.height, want.height, 1e-6);
}

// Every renderer made here shares the fixture's clock, so advancing it moves their time too. It
// starts at 1000 seconds, and end times in the tests are chosen relative to that.
struct Overlay : ::testing::Test {
  std::shared_ptr<testing::FakeClock> clock = std::make_shared<testing::FakeClock>(1000.0);
  LockOverlayRenderer make(Size size) {
    return LockOverlayRenderer(size, std::make_shared<PangoFontProvider>(), clock);
  }
};

TEST(OverlayText, HexDigitsAndLabels) {
  const Color orange{1.0, 128 / 255.0, 0.0, 0.5};
  const Color fallback{0.16, 0.71, 0.66, 0.5};
  for (const char* t : {"#FF8000", "ff8000"}) EXPECT_EQ(parse_hex_color(t, 0.5), orange) << t;
  // Apart from one optional leading #, exactly six hex digits count. The last three are six
  // characters long and would get through a lenient parser such as strtol, which accepts leading
  // blanks, a sign or 0x. The fallback colour still carries the alpha passed in.
  for (const char* t : {"#F80", "FF8000AA", "#GG0000", "##FF800", "", " FF800", "+FF800", "0xFF80"})
    EXPECT_EQ(parse_hex_color(t, 0.5), fallback) << t;

  // Minutes are not carried into hours: 3725 seconds is 62 minutes and 5 seconds, and 6000 gives
  // three minute digits.
  const std::pair<std::uint64_t, const char*> digits[] = {
      {0, "00:00"}, {59, "00:59"}, {3725, "62:05"}, {6000, "100:00"}};
  for (const auto& [secs, text] : digits) EXPECT_EQ(digits_text(secs), text);

  const std::string hair = "\xE2\x80\x8A";
  EXPECT_EQ(spaced_mode_label("Focus"), "F" + hair + "O" + hair + "C" + hair + "U" + hair + "S");
  // A carriage return and line feed count as one character, so no space is put between them. The
  // label with an accented letter in the next check comes back unchanged, neither upper-cased nor
  // spaced.
  EXPECT_EQ(spaced_mode_label("a\r\nb"), "A" + hair + "\r\n" + hair + "B");
  EXPECT_EQ(spaced_mode_label("Pausé"), "Pausé");
  EXPECT_EQ(spaced_mode_label(""), "");

  // Digits of equal width keep the countdown from shifting sideways as its numbers change.
  EXPECT_TRUE(monospaced_system_font(PangoFontProvider(), 12).tabular_digits);
}

TEST(OverlayText, Progress) {
  auto c = overlay("ring");
  struct Case {
    bool paused;
    std::optional<std::uint64_t> ends;
    std::uint64_t total, remaining;
    double now;
    std::uint64_t want_remaining;
    double want_progress;
  };
  // Progress is 1 minus remaining over total, held between 0 and 1. For the third row the clock
  // floors to 1000, leaving 1090 - 1000 = 90 seconds, and 1 - 90/1500 = 0.94.
  const Case cases[] = {
      {true, 2000, 1500, 900, 1000, 900, 0.4},   // paused uses remainingSecs
      {false, {}, 1500, 900, 1000, 900, 0.4},    // no end uses remainingSecs
      {false, 1090, 1500, 0, 1000.9, 90, 0.94},  // the clock is floored
      {false, 500, 1500, 0, 1000, 0, 1.0},       // past the end
      {true, {}, 0, 0, 0, 0, 1.0},               // a zero total counts as 1
      {true, {}, 0, 5, 0, 5, 0.0},
      {true, {}, 1500, 1800, 0, 1800, 0.0},  // longer than the phase
      {false, 10, 100, 0, -50, 10, 0.9},     // a clock before 1970 counts as 0
  };
  for (const auto& k : cases) {
    c.paused = k.paused;
    c.ends_at_unix = k.ends;
    c.phase_total_secs = k.total;
    c.remaining_secs = k.remaining;
    const auto p = LockOverlayRenderer::compute_progress(c, k.now);
    EXPECT_EQ(p.remaining, k.want_remaining);
    EXPECT_NEAR(p.progress, k.want_progress, 1e-9);
  }
}

TEST_F(Overlay, WorkedNumbersAt1920x1080) {
  auto o = make({1920, 1080});
  o.rebuild(overlay("studio"), {1920, 1080});
  const auto& l = o.host_layer->sublayers();
  // Five fixed layers come first, then one dot for each of the 4 sessions in long_every. The
  // indexes below rely on that order.
  ASSERT_EQ(l.size(), 5u + 4u);
  EXPECT_NEAR(static_cast<ShapeLayer&>(*l[0]).line_width, 11, 1e-6);
  EXPECT_NEAR(o.fill_layer->line_width, 11.88, 1e-6);
  EXPECT_NEAR(o.fill_layer->shadow.radius, 16, 1e-6);
  EXPECT_NEAR(std::get<MoveTo>(o.fill_layer->path.elements()[0]).to.y, 540 + 176.472, 1e-6);
  // The studio sizes scale with S = 0.38 * 1080 = 410.4. The digits are 0.8 * S = 328.32 wide and
  // centred on x = 960, with a font size of 0.22 * S = 90.288.
  expect_rect(o.digits_layer->frame, {795.84, 484.47288, 328.32, 117.3744});
  EXPECT_NEAR(o.digits_layer->font_size, 90.288, 1e-6);
  expect_rect(l[3]->frame, {812.256, 590.97168, 295.488, 27.37368});
  expect_rect(l[4]->frame, {804.048, 461.12112, 311.904, 32.0112});
  // Dots are 0.055 * S = 22.572 apart. The row runs from 921.4224 to 989.1384 + 9.4392 = 998.5776,
  // so its middle is at 960.
  const double lefts[] = {921.4224, 943.9944, 966.5664, 989.1384};
  for (int i = 0; i < 4; ++i) expect_rect(l[5 + i]->frame, {lefts[i], 433.21392, 9.4392, 9.4392});

  o.rebuild(overlay("ring"), {1920, 1080});
  ASSERT_EQ(o.host_layer->sublayers().size(), 2u);
  EXPECT_FALSE(o.digits_layer);
  const auto& ring = o.fill_layer->path.elements();
  // The ring lies 4 inside the host, hence 1076 and 1916. Its path starts in the middle of an
  // edge, and the straight part stops 14 before the corner to leave room for the arc.
  EXPECT_EQ(std::get<MoveTo>(ring[0]).to, (Point{960, 1076}));
  EXPECT_EQ(std::get<LineTo>(ring[1]).to, (Point{1916 - 14, 1076}));
  EXPECT_EQ(std::get<ArcTo>(ring[2]).radius, 14);

  o.rebuild(overlay("Ring"), {1920, 1080});  // not "ring": the bar layout
  const auto& bar = o.host_layer->sublayers();
  ASSERT_EQ(bar.size(), 4u);
  expect_rect(o.digits_layer->frame, {0, 455.85, 1920, 412.5});
  EXPECT_NEAR(static_cast<TextLayer&>(*bar[1]).font_size, 99, 1e-6);
  expect_rect(bar[1]->frame, {0, 361.8, 1920, 138.6});
  expect_rect(bar[2]->frame, {576, 315.6, 768, 6});
  // The fill has the same full-width frame as the track although progress is 0.4, so the frame
  // does not show how far the phase has got.
  expect_rect(o.bar_fill_layer->frame, {576, 315.6, 768, 6});
}

TEST_F(Overlay, ClampsDimDotsAndTinyHosts) {
  auto o = make({960, 540});
  auto c = overlay("studio");
  o.rebuild(c, {960, 540});
  // 0.38 * 540 would give 205.2, but S has a lower limit of 240, which makes the font size 52.8.
  EXPECT_NEAR(o.digits_layer->font_size, 0.22 * 240, 1e-9);  // S = 240, not 205.2

  struct Case {
    double dim;
    std::uint32_t long_every, completed;
    bool study;
    std::size_t layers;
  };
  // A dim of 0.001 adds no background layer. The dot count is held between 1 and 12, so 0 gives
  // one dot and 20 gives twelve, and study mode has none.
  const Case cases[] = {
      {0.001, 0, 0, false, 5 + 1}, {0.5, 20, 0, false, 1 + 5 + 12}, {2.0, 4, 5, true, 1 + 5}};
  for (const auto& k : cases) {
    c.dim = k.dim, c.long_every = k.long_every, c.focus_completed = k.completed,
    c.is_study = k.study;
    o.rebuild(c, {960, 540});
    const auto& l = o.host_layer->sublayers();
    EXPECT_EQ(l.size(), k.layers) << k.dim;
    // The first layer is the dim background in just these cases; otherwise index 0 belongs to the
    // studio layout. The alpha is capped, so a dim of 2.0 ends at 0.85.
    if (k.dim > 0.001) {
      EXPECT_NEAR(l[0]->background->alpha, std::min(k.dim, 0.85), 1e-9);
    }
  }
  c = overlay("studio");
  // Completed sessions wrap around the cycle: 5 of 4 leaves 1. So the first dot is done at 0.65,
  // the second is the current one at 0.95 and the third is still to come at 0.22.
  c.long_every = 4, c.focus_completed = 5;
  o.rebuild(c, {960, 540});
  const auto& dots = o.host_layer->sublayers();
  EXPECT_NEAR(dots[5]->background->alpha, 0.65, 1e-9);
  EXPECT_NEAR(dots[6]->background->alpha, 0.95, 1e-9);
  EXPECT_NEAR(dots[7]->background->alpha, 0.22, 1e-9);

  // A host too small for the ring's inset edge gets no ring at all.
  o.rebuild(overlay("ring"), {6, 600});
  EXPECT_TRUE(o.host_layer->sublayers().empty());
  EXPECT_FALSE(o.fill_layer);
  o.rebuild(overlay("studio"), {0, 600});
  EXPECT_TRUE(o.host_layer->sublayers().empty());
  EXPECT_FALSE(o.digits_layer);
}

TEST_F(Overlay, StateTable) {
  auto o = make({800, 600});
  const auto a = overlay("studio");
  // The variants differ from the first settings in one field each, to show that either difference
  // alone forces a rebuild.
  auto b = a;
  b.remaining_secs = 899;
  auto c = a;
  c.target_screens = std::vector<std::string>{"1"};
  struct Step {
    const char* name;
    std::function<void()> act;
    int commits;
    bool visible;
    bool same_layers;
  };
  std::vector<std::shared_ptr<Layer>> before;
  // The steps run in order on one renderer, and each starts from the state the previous one left,
  // so moving or removing a row changes what later rows mean.
  const Step steps[] = {
      {"hide while hidden and empty", [&] { o.sync(a, false); }, 0, false, true},
      {"tick while hidden", [&] { o.tick(); }, 0, false, true},
      {"show", [&] { o.sync(a, true); }, 1, true, false},
      {"same settings: a tick", [&] { o.sync(a, true); }, 1, true, true},
      {"remaining differs: rebuild", [&] { o.sync(b, true); }, 1, true, false},
      {"targets differ: rebuild", [&] { o.sync(c, true); }, 1, true, false},
      {"tick while shown", [&] { o.tick(); }, 1, true, true},
      {"show without settings hides", [&] { o.sync(std::nullopt, true); }, 1, false, false},
      {"hide again", [&] { o.sync(a, false); }, 0, false, true},
  };
  for (const auto& s : steps) {
    // The copy keeps the old layers alive. A rebuilt layer therefore cannot land at the address of
    // a freed one and pass for the same layer in the comparison below.
    before = o.host_layer->sublayers();
    // The counter is shared by all transactions, so each step is measured by the difference.
    const auto commits = Transaction::commits();
    s.act();
    EXPECT_EQ(Transaction::commits() - commits, static_cast<std::uint64_t>(s.commits)) << s.name;
    EXPECT_EQ(o.visible, s.visible) << s.name;
    EXPECT_EQ(o.current_config.has_value(), s.visible) << s.name;
    EXPECT_EQ(o.host_layer->sublayers() == before, s.same_layers) << s.name;
  }
  // Destroyed while shown: the layers stay attached.
  auto parent = std::make_shared<Layer>();
  // Holds the host layer beyond the inner scope, so its sublayers can be examined after the
  // renderer is destroyed.
  std::shared_ptr<Layer> host;
  {
    auto shown = make({800, 600});
    parent->add_sublayer(shown.host_layer);
    shown.sync(a, true);
    host = shown.host_layer;
  }
  EXPECT_EQ(parent->sublayers().size(), 1u);
  EXPECT_FALSE(host->sublayers().empty());
}

TEST_F(Overlay, CountsDownOnTheClock) {
  auto o = make({800, 600});
  auto c = overlay("studio");
  c.paused = false;
  c.ends_at_unix = 1090;
  // With a total of 100, one second is exactly 0.01 of progress. The end at 1090 is 90 seconds
  // ahead of the clock, hence 01:30.
  c.phase_total_secs = 100;
  o.sync(c, true);
  EXPECT_EQ(o.digits_layer->text, "01:30");
  const double first = o.fill_layer->stroke_end;
  clock->advance(1);
  o.tick();
  EXPECT_EQ(o.digits_layer->text, "01:29");
  EXPECT_NEAR(o.fill_layer->stroke_end - first, 0.01, 1e-9);
  // Moves the clock to 1201, past the end at 1090. Remaining time stops at zero instead of
  // wrapping around, and the ring is full.
  clock->advance(200);
  o.tick();
  EXPECT_EQ(o.digits_layer->text, "00:00");
  EXPECT_EQ(o.fill_layer->stroke_end, 1);
}

}  // namespace
}  // namespace ext
