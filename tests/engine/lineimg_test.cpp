// Tests of LineImg: region borders between row neighbours, the mask edge, the untouched frame,
// tiny and fully white cases, and refused image layouts.
#include "lineimg.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "itimage.h"

namespace {

const unsigned char UNTOUCHED = 200;

void setPixel(ITImage& image, int x, int y, std::vector<int> value) {
  for (int c = 0; c < image.getNumChannels(); ++c)
    *static_cast<unsigned char*>(image(x, y, c)) = static_cast<unsigned char>(value[c]);
}

void fill(ITImage& image, std::vector<int> value) {
  for (int y = 0; y < image.getHeight(); ++y)
    for (int x = 0; x < image.getWidth(); ++x) setPixel(image, x, y, value);
}

// A segmented image, an opaque (black) mask and a line image preset to UNTOUCHED.
struct Scene {
  ITImage seg, mask, line;
  Scene(int w, int h, int channels = 3)
      : seg(w, h, channels, IPL_DEPTH_8U, true),
        mask(w, h, channels, IPL_DEPTH_8U, false),
        line(w, h, 1, IPL_DEPTH_8U, false) {
    fill(mask, {0, 0, 0, 0});
    fill(line, {UNTOUCHED});
  }
  // The line image as text rows: '.' untouched, '#' 127, '0' 0, '?' anything else.
  std::vector<std::string> picture() {
    LineImg(&seg, &mask, &line);
    std::vector<std::string> rows;
    for (int y = 0; y < line.getHeight(); ++y) {
      std::string row;
      for (int x = 0; x < line.getWidth(); ++x) {
        unsigned char v = line.getByte(x, y, 0);
        row += v == UNTOUCHED ? '.' : v == 127 ? '#' : v == 0 ? '0' : '?';
      }
      rows.push_back(row);
    }
    return rows;
  }
};

TEST(LineImg, MarksOnlyLeftRightBordersInsideTheFrame) {
  // Left part red, right part blue from column 4; rows 4.. are green on the left: the
  // horizontal border between red and green is not marked.
  Scene s(8, 7);
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 8; ++x)
      setPixel(s.seg, x, y,
               x < 4 ? (y < 4 ? std::vector<int>{255, 0, 0} : std::vector<int>{0, 255, 0})
                     : std::vector<int>{0, 0, 255});
  const std::vector<std::string> expected = {"........", "...##...", "...##...", "...##...",
                                             "...##...", "...##...", "........"};
  EXPECT_EQ(s.picture(), expected);
}

TEST(LineImg, MaskEdgeIsZeroAndWhitePixelsKeepTheirValue) {
  // White mask block at columns 4..5, rows 2..3; borders of the segmented image everywhere.
  Scene s(9, 7);
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 9; ++x) setPixel(s.seg, x, y, {x * 20, 0, 0});
  for (int y = 2; y <= 3; ++y)
    for (int x = 4; x <= 5; ++x) setPixel(s.mask, x, y, {255, 255, 255});
  const std::vector<std::string> expected = {".........", ".##0000#.", ".##0..0#.", ".##0..0#.",
                                             ".##0000#.", ".#######.", "........."};
  EXPECT_EQ(s.picture(), expected);
}

TEST(LineImg, ComparesAndTestsOnlyTheFirstThreeBytes) {
  // Four channels: the fourth byte differs between columns and is not 255 in the white mask.
  Scene s(5, 4, 4);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 5; ++x) setPixel(s.seg, x, y, {10, 20, 30, x});
  setPixel(s.mask, 0, 0, {255, 255, 255, 7});
  const std::vector<std::string> expected = {".....", ".0...", ".....", "....."};
  EXPECT_EQ(s.picture(), expected);
}

struct NothingCase {
  const char* name;
  int width, height;
  bool whiteMask;
};

void PrintTo(const NothingCase& c, std::ostream* os) {
  *os << c.name;
}

class WritesNothing : public ::testing::TestWithParam<NothingCase> {};

TEST_P(WritesNothing, LeavesEveryPixel) {
  const NothingCase& c = GetParam();
  Scene s(c.width, c.height);
  for (int y = 0; y < c.height; ++y)
    for (int x = 0; x < c.width; ++x) setPixel(s.seg, x, y, {(x * 37 + y * 11) % 256, 0, 0});
  if (c.whiteMask) fill(s.mask, {255, 255, 255});
  for (const std::string& row : s.picture()) EXPECT_EQ(row, std::string(c.width, '.'));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WritesNothing,
    ::testing::Values(NothingCase{"TwoColumns", 2, 6, false}, NothingCase{"TwoRows", 6, 2, false},
                      NothingCase{"OnePixel", 1, 1, false}, NothingCase{"WhiteMask", 7, 6, true}),
    [](const ::testing::TestParamInfo<NothingCase>& info) { return std::string(info.param.name); });

TEST(LineImg, RefusesAMaskOfOtherChannelsOrSize) {
  Scene s(6, 6);
  for (int x = 0; x < 6; ++x) setPixel(s.seg, x, 2, {x * 40, 0, 0});
  ITImage greyMask(6, 6, 1, IPL_DEPTH_8U, false);
  ITImage smallMask(5, 6, 3, IPL_DEPTH_8U, false);
  fill(greyMask, {0});
  fill(smallMask, {0, 0, 0});
  for (ITImage* mask : {&greyMask, &smallMask}) {
    ::testing::internal::CaptureStderr();
    LineImg(&s.seg, mask, &s.line);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("LineImg: "), std::string::npos);
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 6; ++x) EXPECT_EQ(s.line.getByte(x, y, 0), UNTOUCHED);
  }
}

}  // namespace
