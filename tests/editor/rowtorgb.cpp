// The result window's row conversion: RGB triples from images of every channel count and depth,
// float samples clamped and truncated, starting column and row honoured.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "itimage.h"
#include "secondwindow.h"

namespace {

// Writes sample value v(c) into channel c of pixel (x, y) at the image's depth.
void put(ITImage& image, int x, int y, int c, double v) {
  void* p = image(x, y, c);
  switch (image.getDepth()) {
    case IPL_DEPTH_8U:
      *static_cast<std::uint8_t*>(p) = static_cast<std::uint8_t>(v);
      break;
    case IPL_DEPTH_16U:
      *static_cast<std::uint16_t*>(p) = static_cast<std::uint16_t>(v);
      break;
    default:
      *static_cast<float*>(p) = static_cast<float>(v);
  }
}

struct RowCase {
  int channels;
  int depth;
  std::vector<double> pixel;     // the samples of pixel (2, 1)
  std::vector<int> expectedRGB;  // what the row shows for it
};

TEST(RowToRGB, EveryChannelCountAndDepth) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const RowCase cases[] = {
      {3, IPL_DEPTH_8U, {10, 20, 30}, {10, 20, 30}},
      {4, IPL_DEPTH_8U, {10, 20, 30, 40}, {10, 20, 30}},
      {1, IPL_DEPTH_8U, {77}, {77, 77, 77}},
      {2, IPL_DEPTH_8U, {77, 5}, {77, 77, 77}},
      {3, IPL_DEPTH_16U, {0x1234, 0xff00, 0x00ff}, {0x12, 0xff, 0x00}},
      {4, IPL_DEPTH_16U, {0x8000, 0x0100, 0xffff, 0x1111}, {0x80, 0x01, 0xff}},
      {1, IPL_DEPTH_16U, {0xabcd}, {0xab, 0xab, 0xab}},
      {2, IPL_DEPTH_16U, {0x4242, 0x9999}, {0x42, 0x42, 0x42}},
      {3, IPL_DEPTH_32F, {0.5, 1.0, 0.0}, {127, 255, 0}},
      {4, IPL_DEPTH_32F, {1.5, -0.2, 0.999, 0.3}, {255, 0, 254}},
      {1, IPL_DEPTH_32F, {0.25}, {63, 63, 63}},
      {2, IPL_DEPTH_32F, {nan, 0.7}, {0, 0, 0}},
  };
  for (const RowCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.channels) + " channels, depth " + std::to_string(c.depth));
    ITImage image(4, 2, c.channels, c.depth, true);
    for (int k = 0; k < c.channels; ++k) put(image, 2, 1, k, c.pixel[k]);
    unsigned char buffer[3 * 3];
    std::memset(buffer, 0xee, sizeof buffer);
    // Columns 1..3 of row 1: a white pixel, the pixel of the case, a white pixel. (White is
    // 255 at 16 bits too, which shows as 0.)
    SecondWindow::rowToRGB(&image, 1, 1, 3, buffer);
    const int white = c.depth == IPL_DEPTH_16U ? 0 : 255;
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(buffer[k], white) << k;
      EXPECT_EQ(buffer[3 + k], c.expectedRGB[k]) << k;
      EXPECT_EQ(buffer[6 + k], white) << k;
    }
  }
}

TEST(RowToRGB, OtherDepthsWriteNothing) {
  ITImage image(2, 1, 3, IPL_DEPTH_32S, true);
  unsigned char buffer[6];
  std::memset(buffer, 0xee, sizeof buffer);
  SecondWindow::rowToRGB(&image, 0, 0, 2, buffer);
  for (unsigned char b : buffer) EXPECT_EQ(b, 0xee);
}

}  // namespace
