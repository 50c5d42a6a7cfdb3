/*
 * Checks the still layout against a fixed 320x180 target, crossing the four fits with four picture
 * shapes.
 */
#include "os/api/picture.h"

#include <gtest/gtest.h>

namespace {

using os::Fit;
using os::Placement;

TEST(StillLayout, EachFitOnWiderTallerEqualAndLargerPictures) {
  const os::PixelSize target{320, 180};
  struct Case {
    Fit fit;
    os::PixelSize picture;
    Placement placed;
  };
  // In the first row the ratios are 320/400 = 0.8 and 180/100 = 1.8; Fill takes 1.8, giving
  // 720x180 and x = (320 - 720) / 2 = -200.
  const Case table[] = {
      // wider than the target
      {Fit::Fill, {400, 100}, {-200, 0, 720, 180}},
      {Fit::Fit, {400, 100}, {0, 50, 320, 80}},
      {Fit::Stretch, {400, 100}, {0, 0, 320, 180}},
      {Fit::Center, {400, 100}, {-40, 40, 400, 100}},
      // taller
      {Fit::Fill, {100, 200}, {0, -230, 320, 640}},
      {Fit::Fit, {100, 200}, {115, 0, 90, 180}},
      {Fit::Stretch, {100, 200}, {0, 0, 320, 180}},
      {Fit::Center, {100, 200}, {110, -10, 100, 200}},
      // the target's shape, smaller
      {Fit::Fill, {160, 90}, {0, 0, 320, 180}},
      {Fit::Fit, {160, 90}, {0, 0, 320, 180}},
      {Fit::Stretch, {160, 90}, {0, 0, 320, 180}},
      {Fit::Center, {160, 90}, {80, 45, 160, 90}},
      // larger than the target both ways
      {Fit::Fill, {640, 480}, {0, -30, 320, 240}},
      {Fit::Fit, {640, 480}, {40, 0, 240, 180}},
      {Fit::Stretch, {640, 480}, {0, 0, 320, 180}},
      {Fit::Center, {640, 480}, {-160, -150, 640, 480}},
  };
  for (const Case& c : table) {
    // Names the row in a failure message, the fit by its enum number (0 is Fill).
    SCOPED_TRACE(testing::Message()
                 << static_cast<int>(c.fit) << " " << c.picture.width << "x" << c.picture.height);
    // The doubles are compared with no tolerance, so a new row needs sizes whose scaled results
    // come out exact.
    EXPECT_EQ(os::still_layout(c.fit, c.picture, target), c.placed);
  }
}

}  // namespace
