// The overlay's shapes, its update rules and its painting, from frames made here.

#include "engine/stills/native/overlay_layer.h"

#include <gtest/gtest.h>


namespace {

using namespace overlay_layer;
using os::Shape;

// The clock's epoch serves as a fixed "now", so sweep results do not depend on when the test runs.
const Clock::time_point kNow{};

// With 600 of 1500 seconds left, this frame reads "10:00" and its sweep starts at 1 - 600/1500 =
// 0.6. Other tests rely on these numbers.
OverlayFrame ring_frame(RingEdge edge) {
  OverlayFrame frame;
  frame.overlay.variant = Overlay::Ring{edge};
  frame.phase_total_secs = 1500;
  frame.remaining_secs = 600;
  frame.long_every = 4;
  return frame;
}

// Starts from the ring frame to keep its times and rhythm, then swaps the variant.
OverlayFrame big_frame(BigTimerStyle style, double dim = 0) {
  OverlayFrame frame = ring_frame(RingEdge::Top);
  frame.overlay.variant = Overlay::BigTimer{style, dim};
  frame.all_screens = true;
  return frame;
}

// Screen and default target are both "1", so the frame is aimed at this window. The tree is
// returned by value because the attachment ends with the call.
Tree built(const OverlayFrame& frame, os::Rect host, ScreenInsets insets = {}) {
  OverlayAttachment attachment;
  attachment.apply(host, insets, frame, "1", "1", kNow);
  EXPECT_TRUE(attachment.tree());
  return *attachment.tree();
}

TEST(OverlayShapes, EdgeLinesRunAlongTheirEdgeInsideTheInsets) {
  const os::Rect host{0, 0, 400, 300};
  const ScreenInsets insets{20, 10, 5, 0};  // R = (5, 10, 395, 270)
  struct Case {
    RingEdge edge;
    double x0, y0, x1, y1;
  };
  // Each line lies half its width of 5 inside R: the left edge is 5 + 2.5 = 7.5, the right 400 -
  // 2.5 = 397.5, the bottom 10 + 2.5 = 12.5 and the top 280 - 2.5 = 277.5.
  const Case table[] = {{RingEdge::Top, 7.5, 277.5, 397.5, 277.5},
                        {RingEdge::Bottom, 7.5, 12.5, 397.5, 12.5},
                        {RingEdge::Left, 7.5, 12.5, 7.5, 277.5},
                        {RingEdge::Right, 397.5, 12.5, 397.5, 277.5}};
  for (const Case& c : table) {
    const auto shapes = shapes_of(built(ring_frame(c.edge), host, insets), kNow);
    ASSERT_EQ(shapes.size(), 2u);
    for (const Shape& s : shapes) {
      EXPECT_EQ(s.kind, Shape::Kind::Line);
      EXPECT_DOUBLE_EQ(s.x0, c.x0);
      EXPECT_DOUBLE_EQ(s.y0, c.y0);
      EXPECT_DOUBLE_EQ(s.x1, c.x1);
      EXPECT_DOUBLE_EQ(s.y1, c.y1);
      EXPECT_EQ(s.line_width, 5);
    }
    EXPECT_DOUBLE_EQ(shapes[0].color.a, 0.28);  // teal track
    EXPECT_DOUBLE_EQ(shapes[1].color.a, 0.95);
    EXPECT_DOUBLE_EQ(shapes[1].stroke_end, 0.6);  // 900 of 1500 seconds gone
  }
  // Insets that leave a point or less use the whole host.
  const auto whole = shapes_of(built(ring_frame(RingEdge::Bottom), host, {0, 299, 0, 0}), kNow);
  // A bottom inset of 299 leaves 1 point of the 300, so the line sits at 0 + 2.5 rather than 299 +
  // 2.5.
  EXPECT_DOUBLE_EQ(whole[0].y0, 2.5);
}

TEST(OverlayShapes, CounterTextsAndBarSitWhereTheLookPutsThem) {
  const auto shapes =
      shapes_of(built(big_frame(BigTimerStyle::WithPhase, 0.4), {0, 0, 720, 720}), kNow);
  ASSERT_EQ(shapes.size(), 5u);  // dim, countdown, phase, track bar, progress bar
  EXPECT_EQ(shapes[0].kind, Shape::Kind::Rect);
  EXPECT_DOUBLE_EQ(shapes[0].color.a, 0.4);
  EXPECT_EQ(shapes[1].text, "10:00");
  EXPECT_DOUBLE_EQ(shapes[1].rect.y, 250);  // f = 220
  EXPECT_DOUBLE_EQ(shapes[1].rect.width, 720);
  // The text box is 1.3 times the font size: 1.3 * 220 = 286.
  EXPECT_DOUBLE_EQ(shapes[1].rect.height, 286);
  EXPECT_TRUE(shapes[1].tabular_digits);
  EXPECT_EQ(shapes[2].text, "Focus 1 of 4");
  // The offsets below 303.9 scale with the font size too: 132 is 0.6 * 220 and 103.4 is 0.47 *
  // 220.
  EXPECT_NEAR(shapes[2].rect.y, 303.9 - 132, 1e-9);
  EXPECT_NEAR(shapes[3].y0, 303.9 - 103.4, 1e-9);
  // The bar spans 0.3 to 0.7 of the host's width of 720, which centres it on 360.
  EXPECT_DOUBLE_EQ(shapes[3].x0, 216);
  EXPECT_DOUBLE_EQ(shapes[3].x1, 504);
  // Digits alone: no phase, no bars, no dim.
  EXPECT_EQ(shapes_of(built(big_frame(BigTimerStyle::Digits), {0, 0, 720, 720}), kNow).size(), 1u);
}

TEST(OverlayShapes, StudioDotsFollowTheRhythmAndTheCompletedCount) {
  auto dots = [](std::uint32_t long_every, std::uint32_t done, bool study) {
    OverlayFrame frame = big_frame(BigTimerStyle::Studio);
    frame.long_every = long_every;
    frame.focus_completed = done;
    frame.is_study = study;
    std::vector<Shape> found;
    for (const Shape& s : shapes_of(built(frame, {0, 0, 1000, 1000}), kNow))
      if (s.kind == Shape::Kind::Dot) found.push_back(s);
    return found;
  };
  // Dots need both a rhythm and a mode other than study; either condition alone removes the whole
  // row.
  EXPECT_TRUE(dots(0, 0, false).empty());
  EXPECT_TRUE(dots(4, 0, true).empty());
  // A rhythm of 20 is capped at 12 dots, and a completed count of 30, beyond the row's length,
  // simply fills them all.
  const auto twelve = dots(20, 30, false);
  ASSERT_EQ(twelve.size(), 12u);
  // m = 380, d = 11: the row is centred on x = 500.
  EXPECT_NEAR(twelve.front().rect.x, 500 - (11 * 0.85 * 11 + 12 * 11) * 0.5, 1e-9);
  // The row is 11 gaps of 9.35 plus 12 dots of 11, or 234.85 wide, so it runs from 382.575 to
  // 617.425 and both margins are equal.
  EXPECT_NEAR(twelve.back().rect.x + 11, 1000 - twelve.front().rect.x, 1e-9);
  for (const Shape& dot : twelve) EXPECT_DOUBLE_EQ(dot.color.a, 0.96);  // all done
  const auto some = dots(4, 1, false);
  EXPECT_DOUBLE_EQ(some[0].color.a, 0.96);
  EXPECT_DOUBLE_EQ(some[1].color.a, 0.22);
}

TEST(OverlayTexts, TimeHairSpacesAndSweeps) {
  // 6000 seconds are 100 minutes, which shows that minutes neither wrap into hours nor stop at 99.
  EXPECT_EQ(time_text(6000), "100:00");
  EXPECT_EQ(time_text(65), "01:05");
  EXPECT_EQ(spaced("A"), "A");
  EXPECT_EQ(spaced("FOCUS"), "F\u200AO\u200AC\u200AU\u200AS");
  // É takes two bytes in UTF-8, so this fails if spaces are put between bytes instead of
  // characters.
  EXPECT_EQ(spaced("ÉTÉ"), "É\u200AT\u200AÉ");
  struct Case {
    std::uint64_t total, left;
    bool paused;
    double from, duration;
  };
  // In order: no phase length and no time left both give a full, static stroke; 40 of 100 left
  // starts at 0.6 and runs for 40 seconds; 150 left is cut to the total of 100 and starts at 0; a
  // pause keeps the 0.6 but stops the motion.
  const Case table[] = {{0, 0, false, 1, 0},
                        {100, 0, false, 1, 0},
                        {100, 40, false, 0.6, 40},
                        {100, 150, false, 0, 100},
                        {100, 40, true, 0.6, 0}};
  for (const Case& c : table) {
    OverlayFrame frame = ring_frame(RingEdge::Top);
    frame.phase_total_secs = c.total;
    frame.remaining_secs = c.left;
    frame.paused = c.paused;
    const Sweep s = sweep(frame, kNow);
    EXPECT_DOUBLE_EQ(s.from, c.from);
    EXPECT_DOUBLE_EQ(s.duration_secs, c.duration);
  }
  const Sweep running{0.6, kNow, 40};
  // Halfway through the 40 seconds the stroke has covered half of the missing 0.4, so it stands at
  // 0.8; past the end it is held at 1.
  EXPECT_DOUBLE_EQ(running.at(kNow + std::chrono::seconds(20)), 0.8);
  EXPECT_DOUBLE_EQ(running.at(kNow + std::chrono::seconds(90)), 1.0);
}

TEST(OverlayAttachment, TargetsUpdatesInPlaceAndRebuildsOnANewLook) {
  OverlayFrame ring = ring_frame(RingEdge::Top);
  // A target screen of "2" does not keep the ring off screen "1" while `all_screens` is unset.
  ring.target_screen = "2";
  EXPECT_TRUE(targets(ring, "1", std::nullopt));  // Auto with a ring: every screen
  OverlayFrame big = big_frame(BigTimerStyle::Digits);
  // With `all_screens` unset, the big timer goes to the default target alone, and nowhere when
  // there is none.
  big.all_screens.reset();
  EXPECT_FALSE(targets(big, "1", std::nullopt));
  EXPECT_TRUE(targets(big, "1", "1"));
  OverlayFrame clock = big;
  clock.overlay.variant = Overlay::Clock{};
  EXPECT_FALSE(targets(clock, "1", "1"));

  OverlayAttachment a;
  const os::Rect host{0, 0, 800, 600};
  OverlayFrame frame = big_frame(BigTimerStyle::Studio);
  a.apply(host, {}, frame, "1", "1", kNow);
  // The generation changes with every build, so comparing it tells an update in place from a
  // rebuild.
  const auto first = a.tree()->generation;
  EXPECT_EQ(a.tree()->mode_text, "P\u200AO\u200AM\u200AO\u200AD\u200AO\u200AR\u200AO");
  // Time, completed count and pause change together here, and none of them may cause a build.
  frame.remaining_secs = 599;
  frame.focus_completed = 2;
  frame.paused = true;
  a.apply(host, {}, frame, "1", "1", kNow);
  EXPECT_EQ(a.tree()->generation, first);
  EXPECT_EQ(a.tree()->time_text, "09:59");
  EXPECT_EQ(a.tree()->focus_completed, 2u);
  EXPECT_FALSE(a.tree()->progress.running());  // paused: a static stroke
  // Applies one change to the base frame, notes whether that caused a build, then applies the base
  // frame again so that each case starts from the same look. The result is taken before the
  // restoring call, which may itself build.
  auto rebuilds = [&](auto change, ScreenInsets insets = {}) {
    OverlayFrame next = frame;
    change(next);
    const auto before = a.tree()->generation;
    a.apply(host, insets, next, "1", "1", kNow);
    const bool rebuilt = a.tree()->generation != before;
    a.apply(host, {}, frame, "1", "1", kNow);
    return rebuilt;
  };
  EXPECT_TRUE(
      rebuilds([](OverlayFrame& f) { std::get<Overlay::BigTimer>(f.overlay.variant).dim = 0.2; }));
  EXPECT_TRUE(rebuilds([](OverlayFrame& f) { f.ring_color.kind = RingColor::Kind::White; }));
  EXPECT_TRUE(rebuilds([](OverlayFrame& f) { f.long_every = 6; }));
  EXPECT_TRUE(rebuilds([](OverlayFrame&) {}, ScreenInsets{25, 0, 0, 0}));
  // A new phase changes only texts, so the tree is kept.
  EXPECT_FALSE(rebuilds([](OverlayFrame& f) { f.phase = TimerPhase::ShortBreak; }));
  a.apply(host, {}, std::nullopt, "1", "1", kNow);
  EXPECT_FALSE(a.tree());
}

TEST(OverlayPaint, TheImageCoversTheShapesWithPremultipliedAlpha) {
  OverlayAttachment a;
  a.apply({0, 0, 200, 100}, {}, big_frame(BigTimerStyle::Digits, 0.5), "1", "1", kNow);
  const os::OverlayImage image = paint(a, 2, kNow);
  // The dim layer covers the whole host: 400x200 device pixels at (0, 0).
  EXPECT_EQ(image.x, 0);
  EXPECT_EQ(image.y, 0);
  EXPECT_EQ(image.picture.width, 400);
  EXPECT_EQ(image.picture.height, 200);
  // Alpha is the top byte of a pixel: 0.5 * 255 is 127.5, hence 128 give or take one. The pixel at
  // (2, 2) lies in the corner, where only the dim layer paints.
  EXPECT_NEAR(static_cast<int>(image.picture.at(2, 2) >> 24), 128, 1);
  EXPECT_EQ(image.picture.at(2, 2) & 0xffffff, 0u);  // black, premultiplied
  bool white = false;
  for (int x = 0; x < 400; ++x) white = white || image.picture.at(x, 100) == 0xffffffff;
  EXPECT_TRUE(white);  // the digits cross the middle row

  OverlayAttachment edge;
  edge.apply({0, 0, 200, 100}, {}, ring_frame(RingEdge::Bottom), "1", "1", kNow);
  const os::OverlayImage line = paint(edge, 1, kNow);
  // Image rows count downwards while shapes have y up, so a line at the host's bottom, 5 points
  // thick, lands in the last rows and the image ends at 100.
  EXPECT_GT(line.y, 80);  // only the bottom strip is painted
  EXPECT_EQ(line.y + line.picture.height, 100);
}

}  // namespace
