// Tests of the image buffer: strides, white fill, ROI and crop, conversions, copies, packed
// data, colour texts and text output.
#include "itimage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "itfunctions.h"

namespace {

// Checks the image buffer by building small images, changing them through one call and comparing
// sizes, samples, region record and texts with values worked out by hand. The layout cases are
// rows of parameters, each pairing a format with its expected row stride and channel text. Many
// pixel tests start from an image whose samples count upwards in storage order, so a sample's
// value tells where it came from after a crop, copy or conversion. The tests also read header
// fields such as roi, depth and imageSize directly, because a null roi and a whole-image region
// look the same through getROI.
struct Geometry {
  int width, height, channels, depth, span;
  const char* seq;
};

class ITImageGeometry : public testing::TestWithParam<Geometry> {};

// A row takes width x channels x bytes per sample, rounded up to a multiple of 8. Three RGB pixels
// of 16 bits need 18 bytes and get 24, while 640 RGB byte pixels need 1920 and get no padding.
TEST_P(ITImageGeometry, StrideAndColourTextsFollowTheFormat) {
  const Geometry& g = GetParam();
  ITImage image(g.width, g.height, g.channels, g.depth, true);
  EXPECT_EQ(image.getSpan(), g.span);
  EXPECT_EQ(image.getSpan() % 8, 0);
  EXPECT_EQ(image.getChannelSeq(), g.seq);
  EXPECT_EQ(image.getColorModel(), g.seq);
  EXPECT_EQ(image.getAlignment(), 8);
  EXPECT_EQ(image.getOrigin(), 0);
  EXPECT_EQ(image.getBPC(), getDepthInfo(g.depth).bits / 8);
  // The size counts padded rows, not packed samples: 3 x 2 RGB bytes give 16 x 2 = 32, although
  // only 18 bytes hold samples.
  EXPECT_EQ(image.imageSize, image.getSpan() * g.height);
}

// The two-channel case expects the text GRAY, so that text alone does not prove that an image has
// one channel.
INSTANTIATE_TEST_SUITE_P(Cases, ITImageGeometry,
                         testing::Values(Geometry{1, 1, 1, IPL_DEPTH_8U, 8, "GRAY"},
                                         Geometry{3, 2, 3, IPL_DEPTH_8U, 16, "RGB"},
                                         Geometry{640, 1, 3, IPL_DEPTH_8U, 1920, "RGB"},
                                         Geometry{5, 1, 1, IPL_DEPTH_32F, 24, "GRAY"},
                                         Geometry{2, 2, 2, IPL_DEPTH_8U, 8, "GRAY"},
                                         Geometry{3, 3, 4, IPL_DEPTH_8U, 16, "RGBA"},
                                         Geometry{3, 1, 3, IPL_DEPTH_16U, 24, "RGB"}));

TEST(ITImage, DefaultIsOneWhiteGreyPixel) {
  ITImage image;
  EXPECT_EQ(image.getWidth(), 1);
  EXPECT_EQ(image.getHeight(), 1);
  EXPECT_EQ(image.getNumChannels(), 1);
  EXPECT_EQ(image.getDepth(), IPL_DEPTH_8U);
  EXPECT_EQ(image.getByte(0, 0, 0), 255);
  EXPECT_EQ(image.getColorModel(), "GRAY");
}

// White depends on the depth: 255 for bytes, 1.0 for floats, and 255 rather than 65535 for 16-bit
// samples.
TEST(ITImage, FillIsWhiteAtEveryDepth) {
  ITImage bytes(3, 2, 3, IPL_DEPTH_8U, true);
  ITImage floats(5, 1, 1, IPL_DEPTH_32F, true);
  ITImage shorts(2, 2, 1, IPL_DEPTH_16U, true);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x)
      for (int c = 0; c < 3; ++c) EXPECT_EQ(bytes.getByte(x, y, c), 255);
  for (int x = 0; x < 5; ++x) EXPECT_EQ(*static_cast<float*>(floats(x, 0, 0)), 1.0f);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x) EXPECT_EQ(*static_cast<unsigned short*>(shorts(x, y, 0)), 255);
}

// getROI gives the full rectangle even though no record is stored, so callers need no null check;
// the roi field itself stays null.
TEST(ITImage, RoiDefaultsToWholeImageWithoutMask) {
  ITImage image(7, 4, 3, IPL_DEPTH_8U, true);
  IplROI roi = image.getROI();
  EXPECT_EQ(roi.coi, 0);
  EXPECT_EQ(roi.xOffset, 0);
  EXPECT_EQ(roi.yOffset, 0);
  EXPECT_EQ(roi.width, 7);
  EXPECT_EQ(roi.height, 4);
  EXPECT_EQ(image.getChannelMask(), 0);
  EXPECT_EQ(image.roi, nullptr);
}

// A zero mask on an image without a region stores nothing, while a nonzero one has to create a
// record to live in, and that record spans the whole image.
TEST(ITImage, ChannelMaskCreatesWholeImageRoiOnlyWhenNonZero) {
  ITImage image(4, 4, 3, IPL_DEPTH_8U, true);
  image.setChannelMask(0);
  EXPECT_EQ(image.roi, nullptr);
  image.setChannelMask(2);
  ASSERT_NE(image.roi, nullptr);
  EXPECT_EQ(image.getChannelMask(), 2);
  EXPECT_EQ(image.getROI().width, 4);
  testing::internal::CaptureStderr();
  // Channel 4 does not exist in a three-channel image: the call writes a message to stderr and the
  // earlier mask 2 stays in force.
  image.setChannelMask(4);
  EXPECT_NE(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(image.getChannelMask(), 2);
}

// Numbers the samples row by row, ignoring row padding. In a 3 x 3 RGB image the last sample is (2
// x 3 + 2) x 3 + 2 = 26. Values wrap above 255, so keep width x height x channels within 256 for
// unique samples.
ITImage numbered(int width, int height, int channels) {
  ITImage image(width, height, channels, IPL_DEPTH_8U, true);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < channels; ++c)
        *static_cast<unsigned char*>(image(x, y, c)) =
            static_cast<unsigned char>((y * width + x) * channels + c);
  return image;
}

// The region starts at column 8 of 10 and asks for 5 columns, so only columns 8 and 9 remain. Row
// y then starts with the value y x 10 + 8, and the region is gone after the crop.
TEST(ITImage, CropKeepsClippedRoi) {
  ITImage image = numbered(10, 10, 1);
  image.setROI(8, 0, 5, 5);
  image.crop();
  EXPECT_EQ(image.getWidth(), 2);
  EXPECT_EQ(image.getHeight(), 5);
  EXPECT_EQ(image.roi, nullptr);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 2; ++x) EXPECT_EQ(image.getByte(x, y, 0), y * 10 + 8 + x);
}

TEST(ITImage, CropWithoutRoiKeepsPixels) {
  ITImage image = numbered(3, 3, 3);
  image.crop();
  EXPECT_EQ(image.getWidth(), 3);
  EXPECT_EQ(image.roi, nullptr);
  EXPECT_EQ(image.getByte(2, 2, 2), 26);
}

// A rectangle partly outside the image keeps its overlap with the image alone. itCropImage keeps
// the whole rectangle, zeros outside the image: the kept pixels are the same, but after a
// negative offset they sit that much further on in its result.
TEST(ITImage, CropOfRectanglePartlyOutsideKeepsTheOverlap) {
  struct Case {
    int x, y, w, h;
    int keptX, keptY, keptW, keptH;
  };
  // The first case covers columns -2 to 0 and rows -1 to 1, so column 0 and rows 0 to 1 are kept.
  // The last lies wholly left of the image: its width becomes 0 while its height stays 3, and the
  // pixel loops below do not run.
  for (const Case& c : {Case{-2, -1, 3, 3, 0, 0, 1, 2}, Case{-1, 0, 2, 1, 0, 0, 1, 1},
                        Case{2, -3, 5, 5, 2, 0, 2, 2}, Case{-1, -1, 6, 6, 0, 0, 4, 4},
                        Case{-5, 0, 3, 3, 0, 0, 0, 3}}) {
    ITImage image = numbered(4, 4, 1);
    image.setROI(c.x, c.y, c.w, c.h);
    image.crop();
    EXPECT_EQ(image.getWidth(), c.keptW) << c.x << "," << c.y;
    EXPECT_EQ(image.getHeight(), c.keptH) << c.x << "," << c.y;
    EXPECT_EQ(image.roi, nullptr);
    IplImage* reference = itCreateImage(4, 4, 1, IPL_DEPTH_8U, 0, 8);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x)
        reinterpret_cast<unsigned char*>(itGetImageRow(reference, y))[x] =
            static_cast<unsigned char>(y * 4 + x);
    itSetROI(reference, c.x, c.y, c.w, c.h);
    itCropImage(reference);
    for (int y = 0; y < c.keptH; ++y)
      for (int x = 0; x < c.keptW; ++x) {
        EXPECT_EQ(image.getByte(x, y, 0), (c.keptY + y) * 4 + c.keptX + x);
        const auto* row =
            reinterpret_cast<const unsigned char*>(itGetImageRow(reference, c.keptY - c.y + y));
        // The reference keeps the part before the image too, so positions shift by the negative
        // offset. With offset (-2, -1) the image's pixel (0, 0) is found at column 2 of row 1.
        EXPECT_EQ(image.getByte(x, y, 0), row[c.keptX - c.x + x]);
      }
    itDestroyImage(reference);
  }
}

// A region reaching past the 4 x 4 image is stored as given; clipping is left to crop. Setting the
// rectangle must not lose the mask chosen before it, and clearROI drops both together.
TEST(ITImage, SetRoiStoresValuesUnclippedAndKeepsMask) {
  ITImage image(4, 4, 3, IPL_DEPTH_8U, true);
  image.setChannelMask(1);
  image.setROI(3, 3, 10, 10);
  IplROI roi = image.getROI();
  EXPECT_EQ(roi.width, 10);
  EXPECT_EQ(roi.coi, 1);
  image.clearROI();
  EXPECT_EQ(image.roi, nullptr);
}

// A refused conversion returns 0 and leaves the format, the samples and the absent region
// untouched.
TEST(ITImage, ConvertRefusesTwoChannels) {
  ITImage image = numbered(2, 2, 3);
  testing::internal::CaptureStderr();
  EXPECT_EQ(image.convert(2, IPL_DEPTH_8U), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ITImage::convert: Invalid num channels in dest: 2\n");
  EXPECT_EQ(image.getNumChannels(), 3);
  EXPECT_EQ(image.roi, nullptr);
  EXPECT_EQ(image.getByte(1, 1, 2), 11);
}

// Success leaves a region record behind even when the format already matches, so code that tests
// roi for null sees a difference after convert.
TEST(ITImage, ConvertWithNothingToChangeLeavesWholeImageRoi) {
  ITImage image = numbered(3, 2, 3);
  EXPECT_EQ(image.convert(3, IPL_DEPTH_8U), 1);
  ASSERT_NE(image.roi, nullptr);
  IplROI roi = image.getROI();
  EXPECT_EQ(roi.width, 3);
  EXPECT_EQ(roi.height, 2);
  EXPECT_EQ(roi.coi, 0);
}

// Bytes map to v / 255, so 51 becomes 0.2 and 255 becomes 1.0. Running through the 256 byte values
// shows that the way back loses none of them.
TEST(ITImage, ConvertToFloatAndBackIsExact) {
  ITImage image(256, 1, 1, IPL_DEPTH_8U, true);
  for (int x = 0; x < 256; ++x) *static_cast<unsigned char*>(image(x, 0, 0)) = x;
  ASSERT_EQ(image.convert(1, IPL_DEPTH_32F), 1);
  EXPECT_EQ(image.getDepth(), IPL_DEPTH_32F);
  EXPECT_EQ(image.getBPC(), 4);
  EXPECT_EQ(*static_cast<float*>(image(0, 0, 0)), 0.0f);
  EXPECT_EQ(*static_cast<float*>(image(255, 0, 0)), 1.0f);
  EXPECT_FLOAT_EQ(*static_cast<float*>(image(51, 0, 0)), 0.2f);
  ASSERT_EQ(image.convert(1, IPL_DEPTH_8U), 1);
  for (int x = 0; x < 256; ++x) EXPECT_EQ(image.getByte(x, 0, 0), x);
}

// The fourth sample of each pixel is dropped, not blended in: pixel (1, 0) holds 4, 5, 6, 7 and
// keeps 4, 5, 6.
TEST(ITImage, ConvertFourToThreeChannelsKeepsFirstBytes) {
  ITImage image = numbered(3, 2, 4);
  ASSERT_EQ(image.convert(3, IPL_DEPTH_8U), 1);
  EXPECT_EQ(image.getChannelSeq(), "RGB");
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x)
      for (int c = 0; c < 3; ++c) EXPECT_EQ(image.getByte(x, y, c), (y * 3 + x) * 4 + c);
}

TEST(ITImage, ConvertBetweenGreyAndColour) {
  ITImage grey(1, 1, 1, IPL_DEPTH_8U, true);
  *static_cast<unsigned char*>(grey(0, 0, 0)) = 100;
  ASSERT_EQ(grey.convert(3, IPL_DEPTH_8U), 1);
  EXPECT_EQ(grey.getChannelSeq(), "RGB");
  for (int c = 0; c < 3; ++c) EXPECT_EQ(grey.getByte(0, 0, c), 100);

  ITImage colour(1, 1, 3, IPL_DEPTH_8U, true);
  unsigned char* p = static_cast<unsigned char*>(colour(0, 0, 0));
  p[0] = 100, p[1] = 150, p[2] = 200;
  ASSERT_EQ(colour.convert(1, IPL_DEPTH_8U), 1);
  EXPECT_EQ(colour.getColorModel(), "GRAY");
  EXPECT_EQ(colour.getByte(0, 0, 0), 141);  // 0.299 100 + 0.587 150 + 0.114 200 = 140.75
}

// The rectangle must survive although the samples change from one byte to four; its offsets and
// sizes count pixels, not bytes.
TEST(ITImage, ConvertKeepsSavedRoi) {
  ITImage image(6, 6, 3, IPL_DEPTH_8U, true);
  image.setROI(1, 2, 3, 4);
  ASSERT_EQ(image.convert(3, IPL_DEPTH_32F), 1);
  IplROI roi = image.getROI();
  EXPECT_EQ(roi.xOffset, 1);
  EXPECT_EQ(roi.yOffset, 2);
  EXPECT_EQ(roi.width, 3);
  EXPECT_EQ(roi.height, 4);
}

// The copy takes over the rectangle but resets the mask to 0. Only samples inside the rectangle
// are compared, so the test promises nothing about those outside it.
TEST(ITImage, CopyOfRoiImageHasRectangleWithoutMask) {
  ITImage source = numbered(5, 5, 3);
  source.setROI(1, 1, 2, 3);
  source.setChannelMask(2);
  ITImage copy(source);
  IplROI roi = copy.getROI();
  EXPECT_EQ(roi.xOffset, 1);
  EXPECT_EQ(roi.yOffset, 1);
  EXPECT_EQ(roi.width, 2);
  EXPECT_EQ(roi.height, 3);
  EXPECT_EQ(roi.coi, 0);
  for (int y = 1; y < 4; ++y)
    for (int x = 1; x < 3; ++x)
      for (int c = 0; c < 3; ++c) EXPECT_EQ(copy.getByte(x, y, c), source.getByte(x, y, c));
}

// The forced text BGR is not carried over by copy construction, which goes back to the default for
// three channels.
TEST(ITImage, CopyResetsForcedSequenceAndAssignmentIsDeep) {
  ITImage source = numbered(2, 2, 3);
  forceColorModel(&source, "BGR");
  ITImage copy(source);
  EXPECT_EQ(copy.getChannelSeq(), "RGB");
  ITImage assigned(1, 1, 1, IPL_DEPTH_8U, true);
  assigned = source;
  EXPECT_EQ(assigned.getWidth(), 2);
  EXPECT_EQ(assigned.getNumChannels(), 3);
  *static_cast<unsigned char*>(source(0, 0, 0)) = 99;
  // The source was changed to 99 after the assignment, so still reading 0 here shows that the two
  // images do not share samples.
  EXPECT_EQ(assigned.getByte(0, 0, 0), 0);
  // Self-assignment must not release the samples before reading them; the last one, (1 x 2 + 1) x
  // 3 + 2 = 11, has to survive.
  assigned = assigned;
  EXPECT_EQ(assigned.getByte(1, 1, 2), 11);
}

// Format and size are taken over but not samples: a real copy would hold 23 at the place checked,
// not 255. The caller owns the returned image and deletes it.
TEST(ITImage, EmptyCopyIsWhiteOfSameFormat) {
  ITImage source = numbered(3, 2, 4);
  ITImage* empty = source.emptyCopy();
  EXPECT_EQ(empty->getWidth(), 3);
  EXPECT_EQ(empty->getNumChannels(), 4);
  EXPECT_EQ(empty->getByte(2, 1, 3), 255);
  delete empty;
}

TEST(ITImage, FillDataAndDataString) {
  ITImage image(2, 1, 4, IPL_DEPTH_8U, true);
  // Two four-channel pixels fill exactly one 8-byte row, so there is no padding and the row can be
  // compared in one go.
  const char bytes[] = {1, 2, 3, 4, 5, 6, 7, 8};
  image.fillData(bytes);
  EXPECT_EQ(std::memcmp(image.getRow(0), bytes, 8), 0);

  ITImage grey(2, 2, 1, IPL_DEPTH_8U, true);
  grey.clearDataVariable();
  char** pair = grey.dataString();
  // The second entry is the byte count as text. It counts packed samples, 2 x 2 = 4, although each
  // row of this image takes 8 bytes in memory.
  EXPECT_STREQ(pair[1], "4");
  EXPECT_EQ(static_cast<unsigned char>(pair[0][3]), 255);
  grey.clearDataVariable();
}

TEST(ITImage, ForceColorModel) {
  ITImage rgb(1, 1, 3, IPL_DEPTH_8U, true);
  forceColorModel(&rgb, "BGR");
  EXPECT_EQ(rgb.getChannelSeq(), "BGR");
  EXPECT_EQ(rgb.getColorModel(), "BGR");
  ITImage rgba(1, 1, 4, IPL_DEPTH_8U, true);
  // With four channels the three-letter text gains an A for the last channel; a null text changes
  // nothing.
  forceColorModel(&rgba, "BGR");
  EXPECT_EQ(rgba.getChannelSeq(), "BGRA");
  forceColorModel(&rgba, nullptr);
  EXPECT_EQ(rgba.getChannelSeq(), "BGRA");
}

TEST(ITImage, TextOutput) {
  std::ostringstream a;
  a << ITImage(640, 480, 3, IPL_DEPTH_8U, true);
  EXPECT_EQ(a.str(), "ITImage: 640x480, 3 channels, IPL_DEPTH_8U");
  ITImage odd;
  // The depth is overwritten in the header alone to reach the text for an unknown code, and put
  // back before the image is destroyed.
  odd.depth = 12;
  std::ostringstream b;
  b << odd;
  EXPECT_EQ(b.str(), "ITImage: 1x1, 1 channels, Unknown depth - 12");
  odd.depth = IPL_DEPTH_8U;
  std::ostringstream c;
  // The first value, 3, is the channel mask, which the printed text leaves out.
  c << IplROI{3, 1, 2, 30, 40};
  EXPECT_EQ(c.str(), "IplROI: xOffset=1, yOffset=2, width=30, height=40");
}

TEST(DepthInfo, KnownAndUnknownCodes) {
  EXPECT_STREQ(getDepthInfo(IPL_DEPTH_32F).name, "IPL_DEPTH_32F");
  EXPECT_EQ(getDepthInfo(IPL_DEPTH_32F).isSigned, 1);
  EXPECT_EQ(getDepthInfo(IPL_DEPTH_16S_INT).bits, 16);
  // An unknown code yields a zeroed entry with a printable name instead of a failure, so callers
  // can tell it by iplId or bits being 0.
  depthInfo unknown = getDepthInfo(12);
  EXPECT_EQ(unknown.iplId, 0);
  EXPECT_STREQ(unknown.name, "Unknown Depth");
  EXPECT_EQ(unknown.bits, 0);
}

TEST(ITImage, FromBareHeaderKeepsFirstByteOfEveryPixel) {
  ITImage colour = numbered(3, 2, 3);
  // The cast cuts the image down to its plain header, which selects the constructor from IplImage
  // instead of the copy constructor. The result has one channel and takes every third byte here:
  // 0, 3, 6 and so on.
  ITImage single(static_cast<IplImage>(colour));
  EXPECT_EQ(single.getNumChannels(), 1);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(single.getByte(x, y, 0), colour.getByte(x, y, 0));
}

TEST(UCImage, StartsWhiteAndFills) {
  UCImage image(3, 2);
  EXPECT_EQ(image(2, 1), 255);
  image.fill(7);
  EXPECT_EQ(image(0, 0), 7);
  // The call operator takes x before y and gives a writable reference into the same storage that
  // getRow exposes.
  image(1, 1) = 9;
  EXPECT_EQ(image.getRow(1)[1], 9);
}

}  // namespace
