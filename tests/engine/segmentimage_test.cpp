// Tests of SegmentImage: grey and colour images through the mean shift segmenter, the state
// moved into the caller's processor, the segmented image, and failures that change nothing.
#include "segmentimage.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "itimage.h"
#include "msimageprocessor.h"

namespace {

// An image of vertical stripes, one flat colour (or grey) per stripe of `stripe` columns.
ITImage stripes(int w, int h, int channels, int stripe) {
  ITImage image(w, h, channels, IPL_DEPTH_8U, false);
  // Each value is 40 plus 70 per stripe plus 25 per channel, so with stripes of 4 columns x = 8,
  // channel 2 holds 40 + 140 + 50 = 230. A fourth stripe can pass 255 and wraps in the cast: 40 +
  // 210 + 50 = 300 is stored as 44.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < channels; ++c)
        *static_cast<unsigned char*>(image(x, y, c)) =
            static_cast<unsigned char>(40 + 70 * (x / stripe) + 25 * c);
  return image;
}

// Compares only the w by h area and the channels of a, so b needs at least as many channels; stops
// at the first difference.
bool samePixels(const ITImage& a, const ITImage& b, int w, int h) {
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < a.getNumChannels(); ++c)
        if (a.getByte(x, y, c) != b.getByte(x, y, c)) return false;
  return true;
}

class Channels : public ::testing::TestWithParam<int> {};

TEST_P(Channels, FlatStripesComeBackAsRegionsInTheirOwnColours) {
  const int channels = GetParam();
  // Twelve columns in stripes of 4 make three flat areas, with 40, 110 and 180 in channel 0, which
  // must stay three separate regions.
  ITImage image = stripes(12, 5, channels, 4);
  ITImage segImage(12, 5, channels, IPL_DEPTH_8U, true);
  msImageProcessor processor;
  ::testing::internal::CaptureStdout();
  SegmentImage(&image, &segImage, 1, 0.8f, 5, &processor);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "fitering image......\nfusing regions......\n");
  ASSERT_EQ(processor.regionCount, 3);
  ASSERT_NE(processor.labels, nullptr);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 12; ++x) EXPECT_EQ(processor.labels[y * 12 + x], x / 4);
  EXPECT_TRUE(samePixels(segImage, image, 12, 5));
}

INSTANTIATE_TEST_SUITE_P(GreyAndColour, Channels, ::testing::Values(1, 3));

TEST(SegmentImage, SegmentedColoursFollowTheLabelsAndOnlyTheImageAreaIsWritten) {
  const int w = 40, h = 30;
  ITImage image(w, h, 3, IPL_DEPTH_8U, false);
  std::mt19937 random(3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c)
        *static_cast<unsigned char*>(image(x, y, c)) =
            static_cast<unsigned char>((x / 7) * 50 + (y / 9) * 20 + random() % 3);
  // Three columns and two rows larger than the image and filled with 255, so that a write outside
  // the image's area shows.
  ITImage segImage(w + 3, h + 2, 3, IPL_DEPTH_8U, true);
  msImageProcessor processor;
  ::testing::internal::CaptureStdout();
  SegmentImage(&image, &segImage, 1, 0.8f, 5, &processor);
  ::testing::internal::GetCapturedStdout();
  ASSERT_GT(processor.regionCount, 1);
  // Holds for each region the index of the first pixel met with that label, -1 until then; later
  // pixels of the region are compared with that pixel.
  std::vector<int> first(processor.regionCount, -1);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int r = processor.labels[y * w + x];
      // The range checks must come before the label is used as an index into first.
      ASSERT_GE(r, 0);
      ASSERT_LT(r, processor.regionCount);
      if (first[r] < 0) first[r] = y * w + x;
      for (int c = 0; c < 3; ++c)
        ASSERT_EQ(segImage.getByte(x, y, c), segImage.getByte(first[r] % w, first[r] / w, c));
    }
  for (int y = 0; y < h + 2; ++y)
    for (int x = 0; x < w + 3; ++x)
      if (x >= w || y >= h) {
        for (int c = 0; c < 3; ++c) ASSERT_EQ(segImage.getByte(x, y, c), 255);
      }
}

struct FailureCase {
  const char* name;
  int channels;  // of the image
  int sigmaS;
  int segChannels;
  const char* stderrStart;
};

// Makes GoogleTest print the case's name instead of the raw bytes of the struct.
void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.name;
}

class Failure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(Failure, LeavesProcessorAndSegmentedImageUnchanged) {
  const FailureCase& c = GetParam();
  // A processor holding an earlier segmentation.
  ITImage earlier = stripes(8, 4, 3, 4);
  ITImage earlierSeg(8, 4, 3, IPL_DEPTH_8U, true);
  msImageProcessor processor;
  ::testing::internal::CaptureStdout();
  SegmentImage(&earlier, &earlierSeg, 1, 0.8f, 5, &processor);
  ::testing::internal::GetCapturedStdout();
  ASSERT_EQ(processor.regionCount, 2);
  // Keeps the address alone: finding the same pointer after the failed call shows that the
  // processor's label array was not replaced.
  int* labels = processor.labels;

  // Stripes of 2 columns give four areas where the earlier image had two, so the new segmentation
  // can be told from the earlier one.
  ITImage image = stripes(8, 4, c.channels, 2);
  ITImage segImage(8, 4, c.segChannels, IPL_DEPTH_8U, true);
  const ITImage before = segImage;
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  SegmentImage(&image, &segImage, c.sigmaS, 0.8f, 5, &processor);
  std::string err = ::testing::internal::GetCapturedStderr();
  ::testing::internal::GetCapturedStdout();
  // A search with rfind from position 0 can match only at the very start, which makes this a
  // prefix test.
  EXPECT_EQ(err.rfind(c.stderrStart, 0), 0u) << err;
  EXPECT_EQ(processor.labels, labels);
  EXPECT_EQ(processor.regionCount, 2);
  // Pixel 7 of the first row lies in the earlier image's second stripe, 7 / 4 = 1.
  EXPECT_EQ(processor.labels[7], 1);
  EXPECT_TRUE(samePixels(segImage, before, 8, 4));
}

// Each case spoils one input: a fourth channel in the image, a sigmaS of 0, or a one-channel
// segmented image for a three-channel image.
INSTANTIATE_TEST_SUITE_P(
    Cases, Failure,
    ::testing::Values(
        FailureCase{"FourChannels", 4, 1, 4,
                    "SegmentImage: mean shift segmentation failed; processor and segmented image "
                    "left unchanged"},
        FailureCase{"FilterRefused", 3, 0, 3, "SegmentImage: mean shift segmentation failed"},
        FailureCase{"SegmentedImageOfOtherChannels", 3, 1, 1, "SegmentImage: the segmented image"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST(SegmentImage, NullProcessorIsRefused) {
  ITImage image = stripes(8, 4, 3, 4);
  ITImage segImage(8, 4, 3, IPL_DEPTH_8U, true);
  ::testing::internal::CaptureStderr();
  SegmentImage(&image, &segImage, 1, 0.8f, 5, nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStderr().rfind("SegmentImage: ", 0), 0u);
  EXPECT_EQ(segImage.getByte(0, 0, 0), 255);
}

}  // namespace
