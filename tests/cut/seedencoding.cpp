// Tests of the seed images made from stroke images and label arrays.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cutoutputs.h"
#include "itimage.h"

namespace {

using Pixel = std::array<unsigned char, 4>;
// The bytes are spelled out here instead of taken from the constants in seeds.h, so a change of
// the encoding makes these tests fail.
const Pixel FG = {255, 0, 0, 255}, BG = {0, 0, 255, 255}, NONE = {255, 255, 255, 0};

// Reads row 0 only and copies four neighbouring bytes, so it fits images with four interleaved
// 8-bit channels; the tests that use it work on images one row high.
Pixel seedAt(const ITImage& seeds, int x) {
  Pixel p;
  std::memcpy(p.data(), seeds(x, 0, 0), 4);
  return p;
}

// One row of stroke pixels (samples at full scale 255 or 65535) and the seed each gives.
struct StrokeCase {
  const char* name;
  int channels;
  int depth;
  std::vector<std::vector<int>> pixels;  // samples in thousandths of the full scale
  std::vector<Pixel> expected;
};

TEST(EncodeSeeds, OnlyOpaquePureRedAndBlueAreSeeds) {
  const std::vector<StrokeCase> cases = {
      {"8-bit RGBA",
       4,
       IPL_DEPTH_8U,
       {{1000, 0, 0, 1000}, {0, 0, 1000, 1000}, {1000, 0, 0, 996}, {996, 0, 0, 1000}, {0, 0, 0, 0}},
       {FG, BG, NONE, NONE, NONE}},
      {"8-bit RGB",
       3,
       IPL_DEPTH_8U,
       {{1000, 0, 0}, {0, 0, 1000}, {1000, 1000, 1000}},
       {FG, BG, NONE}},
      {"16-bit RGBA",
       4,
       IPL_DEPTH_16U,
       {{1000, 0, 0, 1000}, {0, 0, 1000, 1000}, {1000, 0, 0, 999}},
       {FG, BG, NONE}},
  };
  for (const StrokeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const int w = static_cast<int>(c.pixels.size());
    ITImage strokes(w, 1, c.channels, c.depth, false);
    const int full = c.depth == IPL_DEPTH_16U ? 65535 : 255;
    for (int x = 0; x < w; ++x)
      for (int k = 0; k < c.channels; ++k) {
        // The division rounds down, so 1000 gives exactly full scale and anything less falls below
        // it: 996 * 255 / 1000 is 253, and 999 * 65535 / 1000 is 65469. The largest product,
        // 65535000, still fits an int.
        const int v = c.pixels[x][k] * full / 1000;
        if (c.depth == IPL_DEPTH_16U) {
          *static_cast<unsigned short*>(strokes(x, 0, k)) = static_cast<unsigned short>(v);
        } else {
          *static_cast<unsigned char*>(strokes(x, 0, k)) = static_cast<unsigned char>(v);
        }
      }
    long foreground = 0, background = 0;
    std::unique_ptr<ITImage> seeds = encodeSeeds(strokes, &foreground, &background);
    ASSERT_TRUE(seeds);
    ASSERT_EQ(seeds->getNumChannels(), 4);
    for (int x = 0; x < w; ++x) EXPECT_EQ(seedAt(*seeds, x), c.expected[x]) << "pixel " << x;
    // Each case above holds exactly one red and one blue seed; a new case must do the same or
    // these counts fail.
    EXPECT_EQ(foreground, 1);
    EXPECT_EQ(background, 1);
  }
}

TEST(EncodeSeeds, RefusesOtherLayouts) {
  for (auto [channels, depth] : {std::pair{1, IPL_DEPTH_8U}, {4, IPL_DEPTH_32F}}) {
    ITImage strokes(2, 2, channels, depth, true);
    long foreground = 0, background = 0;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(encodeSeeds(strokes, &foreground, &background));
    // Searching backwards from position 0 can match only at the start, so the message must begin
    // with this prefix.
    EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("encodeSeeds: ", 0), 0u);
  }
}

TEST(SeedsFromLabels, GivesTheEncodingAndRefusesOtherValues) {
  // Label 1 stands for foreground, 0 for background and -1 for unmarked. The two 1s and the single
  // 0 give the counts checked below; the three -1s are not counted.
  const signed char labels[] = {1, 0, -1, 1, -1, -1};
  long foreground = 0, background = 0;
  std::unique_ptr<ITImage> seeds = seedsFromLabels(labels, 6, 1, &foreground, &background);
  ASSERT_TRUE(seeds);
  const std::vector<Pixel> expected = {FG, BG, NONE, FG, NONE, NONE};
  for (int x = 0; x < 6; ++x) EXPECT_EQ(seedAt(*seeds, x), expected[x]);
  EXPECT_EQ(foreground, 2);
  EXPECT_EQ(background, 1);

  // 2 and -2 lie just outside the accepted labels, and 127 is the largest signed char. The bad
  // label sits at column 2 of the only row, hence "(2, 0)" in the message.
  for (signed char bad : {2, -2, 127}) {
    const signed char wrong[] = {1, 0, bad};
    testing::internal::CaptureStderr();
    EXPECT_FALSE(seedsFromLabels(wrong, 3, 1, &foreground, &background));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("(2, 0)"), std::string::npos);
  }
  // An empty width and a null array must both give no image. The captured text is dropped, but it
  // has to be fetched, because gtest allows one stderr capture at a time.
  testing::internal::CaptureStderr();
  EXPECT_FALSE(seedsFromLabels(labels, 0, 1, &foreground, &background));
  EXPECT_FALSE(seedsFromLabels(nullptr, 2, 1, &foreground, &background));
  testing::internal::GetCapturedStderr();
}

}  // namespace
