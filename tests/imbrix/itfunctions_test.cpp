// Tests of the plain it* image functions: file types, copies with offsets, conversions and masks,
// fills, flips, swaps, crop, deinterlace, files by type, and the ITImage members built on them.
#include "itfunctions.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "itimage.h"

namespace {

using ImagePtr = std::unique_ptr<IplImage, void (*)(IplImage*)>;

// The deleter is fixed here, so each image is released by itDestroyImage even when an ASSERT
// leaves the test early. A null result is held as null and the deleter is not run for it. The last
// argument aligns rows to 8 bytes.
ImagePtr make(int width, int height, int channels, int depth, int origin = 0) {
  return ImagePtr(itCreateImage(width, height, channels, depth, origin, 8), itDestroyImage);
}

// A double holds 8-bit, 16-bit and float samples exactly, so tests can compare with EXPECT_EQ at
// every depth. Any depth other than 8U and 16U is read as float.
double get(const IplImage* image, int x, int y, int c) {
  // The index counts samples, not bytes; the cast of the row pointer below scales it to the depth.
  const long i = static_cast<long>(x) * image->nChannels + c;
  void* row = itGetImageRow(image, y);
  switch (image->depth) {
    case IPL_DEPTH_8U:
      return static_cast<uint8_t*>(row)[i];
    case IPL_DEPTH_16U:
      return static_cast<uint16_t*>(row)[i];
    default:
      return static_cast<float*>(row)[i];
  }
}

// The value must fit the depth: a fraction is cut off by the cast, and a double outside the
// integer range has no defined conversion.
void put(IplImage* image, int x, int y, int c, double v) {
  const long i = static_cast<long>(x) * image->nChannels + c;
  void* row = itGetImageRow(image, y);
  switch (image->depth) {
    case IPL_DEPTH_8U:
      static_cast<uint8_t*>(row)[i] = static_cast<uint8_t>(v);
      break;
    case IPL_DEPTH_16U:
      static_cast<uint16_t*>(row)[i] = static_cast<uint16_t>(v);
      break;
    default:
      static_cast<float*>(row)[i] = static_cast<float>(v);
      break;
  }
}

// All samples in raster order.
std::vector<double> samples(const IplImage* image) {
  // Channels vary fastest, then columns, then rows, and padding at the row ends is left out, so
  // expected lists do not depend on the alignment.
  std::vector<double> out;
  for (int y = 0; y < image->height; ++y)
    for (int x = 0; x < image->width; ++x)
      for (int c = 0; c < image->nChannels; ++c) out.push_back(get(image, x, y, c));
  return out;
}

// Every sample gets a distinct value: 1 + its raster index.
void number(IplImage* image) {
  // Counting starts at 1 so that a numbered sample can be told from the zero fill of a new image.
  // A 3 x 1 image of two channels gets 1 to 6; an 8-bit image may have at most 255 samples.
  double n = 1;
  for (int y = 0; y < image->height; ++y)
    for (int x = 0; x < image->width; ++x)
      for (int c = 0; c < image->nChannels; ++c) put(image, x, y, c, n++);
}

// Opens the file for reading relative to the working directory, where these tests also write. A
// file that exists but cannot be opened counts as absent.
bool fileExists(const char* name) {
  return std::ifstream(name).good();
}

// --- file types -------------------------------------------------------------------------------

struct NameCase {
  const char* name;
  int type;
};
// GoogleTest finds this operator by argument lookup and prints the name of a failing case instead
// of its raw bytes.
std::ostream& operator<<(std::ostream& out, const NameCase& t) {
  return out << t.name;
}

class FileType : public testing::TestWithParam<NameCase> {};

TEST_P(FileType, ComesFromTheLastExtensionIgnoringCase) {
  EXPECT_EQ(itFileType(GetParam().name), GetParam().type) << GetParam().name;
}

// The extension must match as a whole: "jpgx" and "jp" both fall to the default type 1, as do an
// empty extension and an unknown one. A name without a dot is matched entire, so "jpeg" gives 2
// while "noextension" gives 1.
INSTANTIATE_TEST_SUITE_P(Names, FileType,
                         testing::Values(NameCase{"photo.TGA", 1}, NameCase{"a.b.JPEG", 2},
                                         NameCase{"scan.pic", 3}, NameCase{"x.HDR", 3},
                                         NameCase{"dir/x.jpg", 2}, NameCase{"noextension", 1},
                                         NameCase{"x.png", 1}, NameCase{"x.jpgx", 1},
                                         NameCase{"x.jp", 1}, NameCase{"x.", 1},
                                         NameCase{"jpeg", 2}, NameCase{"x.tga.pic", 3}));

// --- creation and ROI -------------------------------------------------------------------------

TEST(ItCreateImage, ZeroFilledAlignedWithoutRoi) {
  ImagePtr image = make(3, 2, 3, IPL_DEPTH_8U);
  ASSERT_TRUE(image);
  // Three pixels of three bytes take 9 bytes, rounded up to the next multiple of 8.
  EXPECT_EQ(image->widthStep, 16);
  EXPECT_EQ(image->roi, nullptr);
  EXPECT_EQ(itGetChannelMask(image.get()), 0);
  for (double v : samples(image.get())) EXPECT_EQ(v, 0);
  ImagePtr floats = make(5, 1, 1, IPL_DEPTH_32F);
  ASSERT_TRUE(floats);
  // Five floats take 20 bytes, which the alignment raises to 24.
  EXPECT_EQ(floats->widthStep, 24);
  for (double v : samples(floats.get())) EXPECT_EQ(v, 0.0);
}

// A negative width and a channel count of zero are both refused. The raw pointers are compared
// directly, since there is nothing to release when the test passes.
TEST(ItCreateImage, RefusedSizeGivesNull) {
  EXPECT_EQ(itCreateImage(-1, 2, 1, IPL_DEPTH_8U, 0, 8), nullptr);
  EXPECT_EQ(itCreateImage(2, 2, 0, IPL_DEPTH_8U, 0, 8), nullptr);
}

TEST(ItRoi, WholeImageWithoutRoiAndMaskCreatesOne) {
  ImagePtr image = make(6, 4, 3, IPL_DEPTH_8U);
  // The starting values of -1 differ from every expected result, so an output that was left
  // unwritten shows up.
  int x = -1, y = -1, w = -1, h = -1;
  itGetROI(image.get(), &x, &y, &w, &h);
  EXPECT_EQ((std::vector<int>{x, y, w, h}), (std::vector<int>{0, 0, 6, 4}));
  // Mask bits stand for channels: 5 is binary 101, channels 0 and 2. The mask is kept in the ROI
  // record, so one has to be created for an image that has none.
  itSetChannelMask(image.get(), 5);
  ASSERT_NE(image->roi, nullptr);
  EXPECT_EQ(itGetChannelMask(image.get()), 5);
  itSetROI(image.get(), 1, 2, 3, 1);  // mask back to 0
  itGetROI(image.get(), &x, &y, &w, &h);
  EXPECT_EQ((std::vector<int>{x, y, w, h}), (std::vector<int>{1, 2, 3, 1}));
  EXPECT_EQ(itGetChannelMask(image.get()), 0);
  itClearROI(image.get());
  EXPECT_EQ(image->roi, nullptr);
}

// --- copy into: offsets -----------------------------------------------------------------------

struct OffsetCase {
  // Where the source's top left pixel lands in the destination; negative values cut off its left
  // columns or top rows.
  int x, y;
  // Number of destination pixels covered, worked out by hand as a check on the formula in the test
  // body.
  int written;
};
std::ostream& operator<<(std::ostream& out, const OffsetCase& t) {
  return out << "(" << t.x << ", " << t.y << ")";
}

class CopyIntoOffset : public testing::TestWithParam<OffsetCase> {};

TEST_P(CopyIntoOffset, WritesTheOverlapOnly) {
  const OffsetCase& t = GetParam();
  ImagePtr source = make(4, 4, 1, IPL_DEPTH_8U), destination = make(4, 4, 1, IPL_DEPTH_8U);
  // Source values run from 1 to 16, so a zero in the destination can only be a pixel that was not
  // written.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) put(source.get(), x, y, 0, 1 + x + 4 * y);
  itCopyImageInto(source.get(), destination.get(), t.x, t.y);
  int written = 0;
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      // Maps the destination pixel back to the source pixel that should cover it. With offset (2,
      // 1), destination (3, 1) comes from source (1, 0), which holds 2.
      const int sx = x - t.x, sy = y - t.y;
      const bool inside = sx >= 0 && sx < 4 && sy >= 0 && sy < 4;
      EXPECT_EQ(get(destination.get(), x, y, 0), inside ? 1 + sx + 4 * sy : 0) << x << "," << y;
      written += inside;
    }
  EXPECT_EQ(written, t.written);
}

// For two 4 x 4 images the overlap is (4 - |x|) * (4 - |y|), or nothing once either factor reaches
// zero: (2, 1) gives 2 * 3 = 6 and (-3, 2) gives 1 * 2 = 2. The far offset must be clipped before
// any pixel is addressed.
INSTANTIATE_TEST_SUITE_P(Offsets, CopyIntoOffset,
                         testing::Values(OffsetCase{0, 0, 16}, OffsetCase{2, 1, 6},
                                         OffsetCase{-1, -1, 9}, OffsetCase{-3, 2, 2},
                                         OffsetCase{4, 0, 0}, OffsetCase{0, -4, 0},
                                         OffsetCase{-100000, 0, 0}));

TEST(ItCopyImageInto, SourceLargerThanDestinationIsClipped) {
  ImagePtr source = make(5, 3, 1, IPL_DEPTH_8U), destination = make(2, 2, 1, IPL_DEPTH_8U);
  number(source.get());
  // Offset (-1, -1) drops the first row and column. Destination (0, 0) takes source (1, 1), which
  // is 1 + 1 + 5 = 7, and the next row starts five later at 12.
  itCopyImageInto(source.get(), destination.get(), -1, -1);
  EXPECT_EQ(samples(destination.get()), (std::vector<double>{7, 8, 12, 13}));
}

TEST(ItCopyImageInto, ImageIntoItselfAtAnOffsetReadsTheOriginal) {
  ImagePtr image = make(3, 3, 1, IPL_DEPTH_8U);
  number(image.get());
  // Source and destination overlap, so a plain forward copy would read pixels it had already
  // replaced. The last pixel tells: it must get the original centre value 5, not the 1 that the
  // same copy writes there.
  itCopyImageInto(image.get(), image.get(), 1, 1);
  EXPECT_EQ(samples(image.get()), (std::vector<double>{1, 2, 3, 4, 1, 2, 7, 4, 5}));
}

// --- copy into: conversions -------------------------------------------------------------------

struct ConversionCase {
  const char* what;
  int sourceChannels, sourceDepth;
  // One value per source channel; the test body indexes this list up to sourceChannels.
  std::vector<double> source;
  int destinationChannels, destinationDepth;
  std::vector<double> expected;
};
std::ostream& operator<<(std::ostream& out, const ConversionCase& t) {
  return out << t.what;
}

class CopyIntoConversion : public testing::TestWithParam<ConversionCase> {};

TEST_P(CopyIntoConversion, WorkingPixel) {
  const ConversionCase& t = GetParam();
  ImagePtr source = make(1, 1, t.sourceChannels, t.sourceDepth);
  // The destination has no ROI, and a copy then writes all of its channels. Filling behaves
  // differently: without a ROI it writes nothing.
  ImagePtr destination = make(1, 1, t.destinationChannels, t.destinationDepth);
  for (int c = 0; c < t.sourceChannels; ++c) put(source.get(), 0, 0, c, t.source[c]);
  itCopyImageInto(source.get(), destination.get(), 0, 0);
  EXPECT_EQ(samples(destination.get()), t.expected) << t.what;
}

const int U8 = IPL_DEPTH_8U, U16 = IPL_DEPTH_16U, F32 = IPL_DEPTH_32F;

// Grey is 3/16 red + 11/16 green + 2/16 blue. Red 255 gives 47.8, cut to 47, and (10, 20, 30)
// gives 310 / 16 = 19.4, cut to 19. The weights add up to 1, so equal channels keep their value.
// Going from 8 to 16 bits multiplies by 257 (128 becomes 32896), and 65534 / 257 falls just short
// of 255 and is cut to 254. Floats are limited to 0..1 on the way to integers but not on the way
// to floats.
INSTANTIATE_TEST_SUITE_P(
    Pixels, CopyIntoConversion,
    testing::Values(
        ConversionCase{"grey repeated", 1, U8, {100}, 3, U8, {100, 100, 100}},
        ConversionCase{"red to grey truncates", 3, U8, {255, 0, 0}, 1, U8, {47}},
        ConversionCase{"red to float grey", 3, U8, {255, 0, 0}, 1, F32, {0.1875}},
        ConversionCase{"green and blue weights", 3, U8, {0, 255, 255}, 1, F32, {0.8125}},
        ConversionCase{"alpha kept", 4, U8, {10, 20, 30, 77}, 2, U8, {19, 77}},
        ConversionCase{"alpha added", 3, U8, {1, 2, 3}, 4, U8, {1, 2, 3, 255}},
        ConversionCase{"grey alpha to colour", 2, U8, {9, 8}, 4, U8, {9, 9, 9, 8}},
        ConversionCase{"equal channels keep their grey", 3, U8, {215, 215, 215}, 1, U8, {215}},
        ConversionCase{"8 to float", 1, U8, {255}, 1, F32, {1.0}},
        ConversionCase{"16 to 8", 1, U16, {65535}, 1, U8, {255}},
        ConversionCase{"16 to 8 truncates", 1, U16, {65534}, 1, U8, {254}},
        ConversionCase{"8 to 16", 3, U8, {1, 128, 255}, 3, U16, {257, 32896, 65535}},
        ConversionCase{"float limited", 2, F32, {1.5, -0.5}, 2, U8, {255, 0}},
        ConversionCase{"float kept as is", 1, F32, {1.5}, 3, F32, {1.5, 1.5, 1.5}}));

TEST(ItCopyImageInto, DestinationMaskWritesSelectedChannelsOnly) {
  ImagePtr source = make(1, 1, 3, U8), destination = make(1, 1, 3, U8);
  put(source.get(), 0, 0, 0, 1);
  put(source.get(), 0, 0, 1, 2);
  put(source.get(), 0, 0, 2, 3);
  for (int c = 0; c < 3; ++c) put(destination.get(), 0, 0, c, 9);
  // Mask 2 has bit 1 set, so channel 1 alone is written and the 9s around it survive.
  itSetChannelMask(destination.get(), 2);
  itCopyImageInto(source.get(), destination.get(), 0, 0);
  EXPECT_EQ(samples(destination.get()), (std::vector<double>{9, 2, 9}));

  ImagePtr grey = make(1, 1, 1, U8);
  put(grey.get(), 0, 0, 0, 40);
  // Mask 5 selects channels 0 and 2. The grey value is spread to the colour channels first and
  // then masked, so channel 1 still holds the 2 from the copy before.
  itSetChannelMask(destination.get(), 5);
  itCopyImageInto(grey.get(), destination.get(), 0, 0);
  EXPECT_EQ(samples(destination.get()), (std::vector<double>{40, 2, 40}));
}

TEST(ItConvertImage, RelaysPixelsAndKeepsRoi) {
  ImagePtr image = make(2, 1, 3, U8);
  put(image.get(), 0, 0, 0, 255);
  put(image.get(), 1, 0, 1, 255);
  itSetROI(image.get(), 1, 0, 1, 1);
  // The mask has to be set after the rectangle, because itSetROI puts it back to 0.
  itSetChannelMask(image.get(), 1);
  // Kept to show that the same ROI record stays attached, not merely an equal one, although the
  // pixel layout changes.
  IplROI* roi = image->roi;
  itConvertImage(image.get(), 1, F32);
  EXPECT_EQ(image->nChannels, 1);
  EXPECT_EQ(image->depth, F32);
  EXPECT_EQ(image->widthStep, 8);
  EXPECT_EQ(image->roi, roi);
  EXPECT_EQ(itGetChannelMask(image.get()), 1);
  // Full red and full green give their own grey weights, 3/16 and 11/16.
  EXPECT_EQ(samples(image.get()), (std::vector<double>{0.1875, 0.6875}));
  // Five channels are not supported; the image must keep its previous layout rather than be left
  // half converted.
  itConvertImage(image.get(), 5, U8);  // refused
  EXPECT_EQ(image->nChannels, 1);
  EXPECT_EQ(image->depth, F32);
}

// --- whole copy -------------------------------------------------------------------------------

TEST(ItCopyImage, ReallocatesOnOtherLayoutAndMirrorsRoi) {
  // Size, channel count and depth all differ, so the destination's old buffer cannot serve for the
  // copy.
  ImagePtr source = make(3, 2, 3, U16), destination = make(1, 1, 1, U8);
  number(source.get());
  itSetROI(source.get(), 1, 0, 2, 2);
  itSetChannelMask(source.get(), 6);
  itCopyImage(source.get(), destination.get());
  EXPECT_EQ(destination->width, 3);
  EXPECT_EQ(destination->nChannels, 3);
  EXPECT_EQ(destination->depth, U16);
  EXPECT_EQ(destination->widthStep, source->widthStep);
  EXPECT_EQ(samples(destination.get()), samples(source.get()));
  ASSERT_NE(destination->roi, nullptr);
  EXPECT_EQ(destination->roi->xOffset, 1);
  EXPECT_EQ(destination->roi->width, 2);
  // The coi field carries the channel mask, here bits 1 and 2, and not a single channel number.
  EXPECT_EQ(destination->roi->coi, 6);

  // A source without a ROI must also remove the one left on the destination by the first copy.
  itClearROI(source.get());
  itCopyImage(source.get(), destination.get());
  EXPECT_EQ(destination->roi, nullptr);
}

// --- fill, flips, swap ------------------------------------------------------------------------

TEST(ItFillImage, RunningIndexOverAllSamples) {
  // Four values against three channels make the pattern wrap in the middle of a pixel, which shows
  // that the index does not restart at each pixel.
  const uint8_t pattern[] = {1, 2, 3, 4};
  struct Case {
    int mask;
    std::vector<double> expected;
  };
  // The index also advances over masked channels. With mask 5, sample 1 is skipped but sample 2
  // still takes the third value; sample 4 is skipped and sample 5 takes pattern[5 % 4] = 2. With
  // mask 0 nothing is written.
  for (const Case& t :
       {Case{7, {1, 2, 3, 4, 1, 2}}, Case{5, {1, 0, 3, 4, 0, 2}}, Case{0, {0, 0, 0, 0, 0, 0}}}) {
    ImagePtr image = make(2, 1, 3, U8);
    if (t.mask) itSetChannelMask(image.get(), t.mask);
    itFillImage(image.get(), 4, pattern);
    EXPECT_EQ(samples(image.get()), t.expected) << "mask " << t.mask;
  }
}

TEST(ItFillImage, OnePixelPatternAtWideDepths) {
  ImagePtr shorts = make(2, 2, 2, U16), floats = make(3, 1, 3, F32);
  const uint16_t colour16[] = {1000, 65535};
  const float colour32[] = {0.5f, 2.0f, -1.0f};
  // Filling needs a mask: 3 selects both channels here, and 7 below selects all three.
  itSetChannelMask(shorts.get(), 3);
  itSetChannelMask(floats.get(), 7);
  // The length counts samples, not bytes: two 16-bit values make one pixel.
  itFillImage(shorts.get(), 2, colour16);
  itFillImage(floats.get(), 3, colour32);
  EXPECT_EQ(samples(shorts.get()),
            (std::vector<double>{1000, 65535, 1000, 65535, 1000, 65535, 1000, 65535}));
  EXPECT_EQ(samples(floats.get()), (std::vector<double>{0.5, 2, -1, 0.5, 2, -1, 0.5, 2, -1}));
}

TEST(ItFlipImage, HorizontalKeepsPixelsWhole) {
  for (int depth : {U8, U16, F32}) {
    ImagePtr image = make(3, 1, 2, depth);
    number(image.get());
    itFlipImageHorizontal(image.get());
    // The pixels (1, 2), (3, 4), (5, 6) change places while the channels inside each keep their
    // order; reversing single samples would give 6, 5, 4 and so on.
    EXPECT_EQ(samples(image.get()), (std::vector<double>{5, 6, 3, 4, 1, 2})) << depth;
  }
}

TEST(ItFlipImage, VerticalLeavesTheMiddleRow) {
  ImagePtr image = make(2, 3, 1, U8);
  number(image.get());
  itFlipImageVertical(image.get());
  EXPECT_EQ(samples(image.get()), (std::vector<double>{5, 6, 3, 4, 1, 2}));
  // With an even number of rows there is no middle row, so every row must move.
  ImagePtr even = make(1, 4, 1, F32);
  number(even.get());
  itFlipImageVertical(even.get());
  EXPECT_EQ(samples(even.get()), (std::vector<double>{4, 3, 2, 1}));
}

TEST(ItSwapChannels, SwapsOrIgnoresOutsideChannels) {
  struct Case {
    int a, b, depth;
    std::vector<double> expected;
  };
  // A channel index of -1 or 3 is outside a three-channel image and leaves the image as it was, as
  // does swapping a channel with itself.
  for (const Case& t : {Case{0, 2, U8, {3, 2, 1, 6, 5, 4}}, Case{2, 1, U16, {1, 3, 2, 4, 6, 5}},
                        Case{0, 3, U8, {1, 2, 3, 4, 5, 6}}, Case{-1, 0, U8, {1, 2, 3, 4, 5, 6}},
                        Case{1, 1, F32, {1, 2, 3, 4, 5, 6}}}) {
    ImagePtr image = make(2, 1, 3, t.depth);
    number(image.get());
    itSwapChannels(image.get(), t.a, t.b);
    EXPECT_EQ(samples(image.get()), t.expected) << t.a << " " << t.b;
  }
}

// --- crop -------------------------------------------------------------------------------------

TEST(ItCropImage, KeepsTheRoiRectangle) {
  struct Case {
    int x, y, w, h;
    std::vector<double> expected;
  };
  // The 4 x 4 image holds 1 to 16. A rectangle reaching past the edge keeps its full size and the
  // outside part becomes zero: at (3, 3) only the pixel 16 exists, and at x = -1 the first column
  // lies outside.
  for (const Case& t : {Case{1, 1, 2, 2, {6, 7, 10, 11}}, Case{3, 3, 2, 2, {16, 0, 0, 0}},
                        Case{-1, 0, 2, 1, {0, 1}}}) {
    ImagePtr image = make(4, 4, 1, U8);
    number(image.get());
    itSetROI(image.get(), t.x, t.y, t.w, t.h);
    itCropImage(image.get());
    EXPECT_EQ(image->width, t.w);
    EXPECT_EQ(image->height, t.h);
    // The rectangle was given in the old coordinates, so it is dropped once the image has been
    // cropped to it.
    EXPECT_EQ(image->roi, nullptr);
    EXPECT_EQ(samples(image.get()), t.expected) << t.x << "," << t.y;
  }
}

TEST(ItCropImage, WithoutRoiNothingChanges) {
  ImagePtr image = make(3, 2, 1, U8);
  number(image.get());
  // An unchanged pointer shows that the pixel buffer was not replaced.
  char* data = image->imageData;
  itCropImage(image.get());
  EXPECT_EQ(image->imageData, data);
  EXPECT_EQ(image->width, 3);
}

// --- files by type ----------------------------------------------------------------------------

TEST(ItFiles, TgaRoundTripInBothRowOrders) {
  ImagePtr image = make(3, 2, 3, U8);
  number(image.get());
  // Type 0 takes the type from the file name; type 1 asks for TGA outright, as the second read
  // below does.
  itWriteImage("roundtrip.tga", 0, image.get());
  ASSERT_TRUE(fileExists("roundtrip.tga"));
  ImagePtr same(itReadImage("roundtrip.tga", 0, 3, U8, 0, 8), itDestroyImage);
  ASSERT_TRUE(same);
  EXPECT_EQ(same->width, 3);
  EXPECT_EQ(same->height, 2);
  EXPECT_EQ(samples(same.get()), samples(image.get()));
  // Read bottom row first: memory rows change places.
  ImagePtr bottom(itReadImage("roundtrip.tga", 1, 3, U8, 1, 4), itDestroyImage);
  ASSERT_TRUE(bottom);
  EXPECT_EQ(bottom->origin, 1);
  // With origin 1 the bottom row comes first in memory. Flipping restores top-first order, so that
  // the plain raster comparison holds.
  itFlipImageVertical(bottom.get());
  EXPECT_EQ(samples(bottom.get()), samples(image.get()));
}

TEST(ItFiles, SixteenBitRoundTrip) {
  ImagePtr image = make(2, 2, 2, U16);
  number(image.get());
  // The numbered samples all fit in the low byte; this one also exercises the high byte.
  put(image.get(), 1, 1, 1, 65535);
  itWriteImage("sixteen.tga", 1, image.get());
  ImagePtr back(itReadImage("sixteen.tga", 1, 2, U16, 0, 8), itDestroyImage);
  ASSERT_TRUE(back);
  EXPECT_EQ(samples(back.get()), samples(image.get()));
}

TEST(ItFiles, FloatIsNeitherWrittenNorRead) {
  ImagePtr floats = make(2, 2, 1, F32);
  // A file left by an earlier run would make the existence check fail for the wrong reason.
  std::remove("float.tga");
  itWriteImage("float.tga", 0, floats.get());
  EXPECT_FALSE(fileExists("float.tga"));

  ImagePtr bytes = make(2, 2, 1, U8);
  itWriteImage("bytes.tga", 0, bytes.get());
  ImagePtr header = make(1, 1, 1, F32);
  // Leaves a float header without pixels. The refused read must neither allocate a buffer nor take
  // over the file's 2 x 2 size, hence the checks for null and for width 1.
  iplDeallocateImage(header.get());
  itReadImageInto("bytes.tga", 0, header.get());
  EXPECT_EQ(header->imageDataOrigin, nullptr);
  EXPECT_EQ(header->width, 1);
  EXPECT_EQ(itReadImage("bytes.tga", 0, 1, F32, 0, 8), nullptr);
}

TEST(ItFiles, OtherTypesFallBackToTheTgaReader) {
  ImagePtr image = make(2, 1, 1, U8);
  number(image.get());
  itWriteImage("actually.tga", 1, image.get());
  // The contents stay TGA while the name now resolves to type 2, so the read succeeds only through
  // the fallback.
  std::rename("actually.tga", "named.jpg");
  std::remove("named.pic");
  itWriteImage("named.pic", 0, image.get());  // types 2 and 3 write nothing
  EXPECT_FALSE(fileExists("named.pic"));
  ImagePtr back(itReadImage("named.jpg", 0, 3, U8, 0, 8), itDestroyImage);
  ASSERT_TRUE(back);
  // The file has one channel and three were asked for, so each grey value is repeated.
  EXPECT_EQ(samples(back.get()), (std::vector<double>{1, 1, 1, 2, 2, 2}));
}

TEST(ItFiles, RefusedTypesAndMissingFiles) {
  ImagePtr image = make(2, 1, 1, U8);
  std::remove("refused.tga");
  // Types 4 and -1 lie outside the known range and are refused even though the name ends in .tga.
  itWriteImage("refused.tga", 4, image.get());
  itWriteImage("refused.tga", -1, image.get());
  EXPECT_FALSE(fileExists("refused.tga"));
  EXPECT_EQ(itReadImage("missing.tga", 0, 3, U8, 0, 8), nullptr);
  EXPECT_EQ(itReadImage("missing.tga", 7, 3, U8, 0, 8), nullptr);
}

// --- deinterlace ------------------------------------------------------------------------------

TEST(ItDeinterlaceImage, EightBitRebuildsDifferingPixelsOfOddRows) {
  // 2 x 4, one channel. Column 0 differs by 11 on row 1 (rebuilt), column 1 by 10 (kept);
  // row 3 is the last row and is never examined.
  ImagePtr first = make(2, 4, 1, U8), second = make(2, 4, 1, U8);
  // Both lists are in raster order, two values per row: i % 2 is the column and i / 2 the row.
  const double a[] = {11, 20, 100, 100, 31, 41, 7, 7};
  const double b[] = {13, 40, 111, 110, 51, 60, 90, 90};
  for (int i = 0; i < 8; ++i) {
    put(first.get(), i % 2, i / 2, 0, a[i]);
    put(second.get(), i % 2, i / 2, 0, b[i]);
  }
  ImagePtr firstOut = make(2, 4, 1, U8), secondOut = make(2, 4, 1, U8);
  // The output for the second frame comes before the output for the first, the reverse of the
  // input order.
  itDeinterlaceImage(first.get(), second.get(), secondOut.get(), firstOut.get());
  // 11/2 + 31/2 = 5 + 15 = 20; 13/2 + 51/2 = 6 + 25 = 31.
  EXPECT_EQ(samples(firstOut.get()), (std::vector<double>{11, 20, 20, 100, 31, 41, 7, 7}));
  // Row 2 differs by 20 and 19 yet stays as it is, because even rows are the source for
  // rebuilding. Each frame is rebuilt from its own rows, and each half is truncated before adding:
  // 5 + 15 = 20, where (11 + 31) / 2 would be 21.
  EXPECT_EQ(samples(secondOut.get()), (std::vector<double>{13, 40, 31, 110, 51, 60, 90, 90}));
}

TEST(ItDeinterlaceImage, SixteenBitRebuildsRowsThatDifferInSum) {
  ImagePtr first = make(2, 4, 1, U16), second = make(2, 4, 1, U16);
  const double a[] = {100, 200, 0, 0, 300, 400, 1000, 1000};
  const double b[] = {100, 200, 13, 13, 300, 400, 1000, 1000};  // row 1 sums to 26, row 2 to 0
  for (int i = 0; i < 8; ++i) {
    put(first.get(), i % 2, i / 2, 0, a[i]);
    put(second.get(), i % 2, i / 2, 0, b[i]);
  }
  ImagePtr firstOut = make(2, 4, 1, U16), secondOut = make(2, 4, 1, U16);
  itDeinterlaceImage(first.get(), second.get(), secondOut.get(), firstOut.get());
  // At 16 bits the decision is made for the whole row. Row 1 differs by 13 + 13 = 26 in total, so
  // both of its pixels are rebuilt: 50 + 150 = 200 and 100 + 200 = 300.
  EXPECT_EQ(samples(firstOut.get()),
            (std::vector<double>{100, 200, 200, 300, 300, 400, 1000, 1000}));
  EXPECT_EQ(samples(secondOut.get()),
            (std::vector<double>{100, 200, 200, 300, 300, 400, 1000, 1000}));

  put(second.get(), 0, 1, 0, 12);  // sum 25: not above the threshold
  itDeinterlaceImage(first.get(), second.get(), secondOut.get(), firstOut.get());
  // The same outputs are used again, so these checks also show that the rebuilt 200 and 300 were
  // overwritten by the frames' own values.
  EXPECT_EQ(get(firstOut.get(), 0, 1, 0), 0);
  EXPECT_EQ(get(secondOut.get(), 1, 1, 0), 13);
}

TEST(ItDeinterlaceImage, FloatFramesAreCopiedAndReported) {
  ImagePtr first = make(2, 3, 1, F32), second = make(2, 3, 1, F32);
  number(first.get());
  ImagePtr firstOut = make(2, 3, 1, F32), secondOut = make(2, 3, 1, F32);
  // Capturing must start before the call and end before the comparison, since the message goes to
  // standard output.
  testing::internal::CaptureStdout();
  itDeinterlaceImage(first.get(), second.get(), secondOut.get(), firstOut.get());
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Deinterlace does not currently support type float...\n");
  EXPECT_EQ(samples(firstOut.get()), samples(first.get()));
  // A null frame must be tolerated; the test passes this step if the call returns.
  itDeinterlaceImage(nullptr, second.get(), secondOut.get(), firstOut.get());
}

// --- threads ----------------------------------------------------------------------------------

TEST(ItConversions, TwoThreadsGiveTheSingleThreadResult) {
  // Each run creates its own images, so the two threads share no pixels. A difference from the
  // serial result would have to come from state shared inside the conversion functions.
  auto work = [](int seed) {
    ImagePtr source = make(64, 32, 3, U8);
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 64; ++x)
        for (int c = 0; c < 3; ++c) put(source.get(), x, y, c, (x * 7 + y * 13 + c * seed) % 256);
    std::vector<double> result;
    for (int round = 0; round < 20; ++round) {
      ImagePtr grey = make(64, 32, 1, F32);
      // The offsets cycle through 0 to 2 across and 0 or -1 down, so clipping is exercised too;
      // pixels that the source does not cover stay zero.
      itCopyImageInto(source.get(), grey.get(), round % 3, -(round % 2));
      itConvertImage(grey.get(), 4, U16);
      // The last round's samples are the ones returned: round 19, with offset (1, -1).
      result = samples(grey.get());
    }
    return result;
  };
  // The expected results are computed before any thread starts, so they cannot be affected by
  // concurrent calls.
  const std::vector<double> expectedA = work(5), expectedB = work(11);
  std::vector<double> a, b;
  std::thread one([&] { a = work(5); });
  std::thread two([&] { b = work(11); });
  // Both joins must come before the comparison, because the threads write a and b through
  // references.
  one.join();
  two.join();
  EXPECT_EQ(a, expectedA);
  EXPECT_EQ(b, expectedB);
}

// --- ITImage members --------------------------------------------------------------------------

TEST(ITImageMembers, CopyIntoLeavesDestinationRoiAndHonoursMask) {
  ITImage source(2, 2, 3, IPL_DEPTH_8U, false);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x)
      for (int c = 0; c < 3; ++c) *static_cast<uint8_t*>(source(x, y, c)) = 10 * (x + 2 * y) + c;
  ITImage destination(3, 3, 3, IPL_DEPTH_8U, true);
  // Source (0, 0) lands on (1, 1). Sample (1, 1, 2) is therefore 2, and (2, 2, 0) comes from
  // source (1, 1) with 10 * 3 = 30. Pixels not covered keep the initial 255.
  source.copyInto(&destination, 1, 1);
  ASSERT_NE(destination.roi, nullptr);
  EXPECT_EQ(destination.getROI().width, 3);
  EXPECT_EQ(destination.getByte(0, 0, 0), 255);
  EXPECT_EQ(destination.getByte(1, 1, 2), 2);
  EXPECT_EQ(destination.getByte(2, 2, 0), 30);

  ITImage other(3, 3, 3, IPL_DEPTH_8U, true);
  other.setChannelMask(2);  // bit 1: channel 1 only
  source.copyInto(&other, 0, 0);
  EXPECT_EQ(other.getByte(1, 0, 0), 255);
  EXPECT_EQ(other.getByte(1, 0, 1), 11);
  EXPECT_EQ(other.getByte(1, 0, 2), 255);
}

TEST(ITImageMembers, FlipsSwapAndFill) {
  ITImage image(3, 2, 3, IPL_DEPTH_8U, false);
  // 3 x 2 pixels of three channels need exactly 18 bytes, given without row padding.
  const char bytes[18] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};
  image.fillData(bytes);
  image.flipHorizontal();
  // The first row held the pixels 1-3, 4-6 and 7-9, so its last pixel now comes first. The
  // vertical flip then brings up the second row, which starts with 16, and swapping channels 0 and
  // 2 puts 18 in front.
  EXPECT_EQ(image.getByte(0, 0, 0), 7);
  image.flipVertical();
  EXPECT_EQ(image.getByte(0, 0, 0), 16);
  image.swapChannels(0, 2);
  EXPECT_EQ(image.getByte(0, 0, 0), 18);
  // Channel 3 does not exist in this image, so the call changes nothing.
  image.swapChannels(0, 3);
  EXPECT_EQ(image.getByte(0, 0, 0), 18);

  const uint8_t white[] = {200, 100, 50};
  image.patternFill(3, white);  // no ROI: mask 0, nothing written
  EXPECT_EQ(image.getByte(0, 0, 0), 18);
  image.setChannelMask(3);  // channels 0 and 1
  image.patternFill(3, white);
  EXPECT_EQ(image.getByte(2, 1, 0), 200);
  EXPECT_EQ(image.getByte(2, 1, 1), 100);
  // Channel 2 is not in the mask. This pixel was originally (1, 2, 3), moved here by the two flips
  // and turned into (3, 2, 1) by the swap, so the 1 remains.
  EXPECT_EQ(image.getByte(2, 1, 2), 1);
  image.patternFill(-1, white);  // refused
}

}  // namespace
