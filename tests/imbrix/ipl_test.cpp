// Tests of our IPL layer against hand-computed results: allocation, ROI records, conversions,
// the 3 x 3 blur and the two-kernel gradient, borders included.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "iplfilters.h"
#include "itimage.h"
#include "threadcount.h"

namespace {

// A one-channel 8-bit image of 3 x 3 from values given row by row.
ITImage grey3x3(const std::vector<int>& values) {
  ITImage image(3, 3, 1, IPL_DEPTH_8U, true);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x)
      *static_cast<unsigned char*>(image(x, y, 0)) = static_cast<unsigned char>(values[y * 3 + x]);
  return image;
}

std::vector<int> bytesOf(const ITImage& image) {
  std::vector<int> out;
  for (int y = 0; y < image.getHeight(); ++y)
    for (int x = 0; x < image.getWidth(); ++x) out.push_back(image.getByte(x, y, 0));
  return out;
}

TEST(IplAllocate, SetsStrideAndFills) {
  IplImage header = IplImage();
  header.nSize = sizeof(IplImage);
  header.width = 5;
  header.height = 3;
  header.nChannels = 3;
  header.depth = IPL_DEPTH_8U;
  header.align = 8;
  iplAllocateImage(&header, 1, 7);
  ASSERT_NE(header.imageDataOrigin, nullptr);
  EXPECT_EQ(header.widthStep, 16);
  EXPECT_EQ(header.imageSize, 48);
  EXPECT_EQ(static_cast<unsigned char>(header.imageData[47]), 7);
  iplDeallocateImage(&header);
  EXPECT_EQ(header.imageData, nullptr);
  EXPECT_EQ(header.imageDataOrigin, nullptr);

  header.depth = IPL_DEPTH_32F;
  header.nChannels = 1;
  iplAllocateImageFP(&header, 1, 0.0f);
  EXPECT_EQ(header.widthStep, 24);
  EXPECT_EQ(reinterpret_cast<float*>(header.imageData)[4], 0.0f);
  iplDeallocateImage(&header);

  header.width = -1;
  iplAllocateImage(&header, 1, 0);
  EXPECT_EQ(header.imageDataOrigin, nullptr);
  header.width = 5;
  header.depth = 12;
  iplAllocateImage(&header, 1, 0);
  EXPECT_EQ(header.imageDataOrigin, nullptr);
}

TEST(IplRoi, CreateSetDelete) {
  IplROI* roi = iplCreateROI(0, 1, 2, 3, 4);
  EXPECT_EQ(roi->xOffset, 1);
  EXPECT_EQ(roi->height, 4);
  iplSetROI(roi, 0, 5, 6, 7, 8);
  EXPECT_EQ(roi->coi, 0);
  EXPECT_EQ(roi->xOffset, 5);
  EXPECT_EQ(roi->height, 8);
  iplDeleteROI(roi);
}

TEST(IplBlur, MeanOfReplicatedNeighbourhood) {
  ITImage image = grey3x3({0, 0, 0, 0, 90, 0, 0, 0, 0});
  iplBlur(&image, &image, 3, 3, 1, 1);
  // Each output sees the 90 once (10 after rounding); the borders replicate zeros.
  EXPECT_EQ(bytesOf(image), std::vector<int>({10, 10, 10, 10, 10, 10, 10, 10, 10}));

  ITImage corner = grey3x3({90, 0, 0, 0, 0, 0, 0, 0, 0});
  iplBlur(&corner, &corner, 3, 3, 1, 1);
  // The corner pixel is replicated into four cells of its own window: 360 / 9 = 40.
  EXPECT_EQ(bytesOf(corner), std::vector<int>({40, 20, 0, 20, 10, 0, 0, 0, 0}));
}

TEST(IplBlur, RoundsHalvesUpPerChannel) {
  ITImage image(1, 1, 3, IPL_DEPTH_8U, true);
  unsigned char* p = static_cast<unsigned char*>(image(0, 0, 0));
  p[0] = 1, p[1] = 2, p[2] = 3;
  iplBlur(&image, &image, 3, 3, 1, 1);
  EXPECT_EQ(image.getByte(0, 0, 0), 1);
  EXPECT_EQ(image.getByte(0, 0, 1), 2);
  EXPECT_EQ(image.getByte(0, 0, 2), 3);
}

struct SobelCase {
  std::vector<int> input;
  std::vector<int> expected;
};

class IplConvolve : public testing::TestWithParam<SobelCase> {};

TEST_P(IplConvolve, SobelMagnitudeHeldToByteRange) {
  int xValues[] = {-1, 0, 1, -2, 0, 2, -1, 0, 1};
  int yValues[] = {1, 2, 1, 0, 0, 0, -1, -2, -1};
  IplConvKernel* kernels[2] = {iplCreateConvKernel(3, 3, 1, 1, xValues, 0),
                               iplCreateConvKernel(3, 3, 1, 1, yValues, 0)};
  ITImage image = grey3x3(GetParam().input);
  iplConvolve2D(&image, &image, kernels, 2, IPL_SUMSQROOT);
  EXPECT_EQ(bytesOf(image), GetParam().expected);
  iplDeleteConvKernel(kernels[0]);
  iplDeleteConvKernel(kernels[1]);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IplConvolve,
    testing::Values(
        // Flat: no gradient anywhere, borders included.
        SobelCase{{50, 50, 50, 50, 50, 50, 50, 50, 50}, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
        // A vertical step of 10 between columns 0 and 1: gx = 4 x 10 where the window spans
        // the step; the last column's replicated right neighbour equals its left one.
        SobelCase{{0, 10, 10, 0, 10, 10, 0, 10, 10}, {40, 40, 0, 40, 40, 0, 40, 40, 0}},
        // A large step saturates at 255.
        SobelCase{{0, 0, 0, 0, 0, 0, 255, 255, 255}, {0, 0, 0, 255, 255, 255, 255, 255, 255}},
        // A single bright centre: gx, gy = +-10 at the corners -> sqrt(200) = 14.1; +-20 at the
        // sides.
        SobelCase{{0, 0, 0, 0, 10, 0, 0, 0, 0}, {14, 20, 14, 20, 0, 20, 14, 20, 14}}));

// Sample c of (x, y) with the border replicated.
int clampedAt(const ITImage& image, int x, int y, int c) {
  x = std::min(image.getWidth() - 1, std::max(0, x));
  y = std::min(image.getHeight() - 1, std::max(0, y));
  return image.getByte(x, y, c);
}

ITImage randomImage(int width, int height, int channels, unsigned seed) {
  ITImage image(width, height, channels, IPL_DEPTH_8U, true);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < channels; ++c) {
        seed = seed * 1103515245u + 12345u;
        *static_cast<unsigned char*>(image(x, y, c)) = static_cast<unsigned char>(seed >> 16);
      }
  return image;
}

TEST(IplBlur, InPlaceMatchesDirectMeanOnEveryPixel) {
  const ITImage original = randomImage(7, 6, 3, 1);
  ITImage image(original);
  iplBlur(&image, &image, 3, 3, 1, 1);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 7; ++x)
      for (int c = 0; c < 3; ++c) {
        int sum = 0;
        for (int i = -1; i <= 1; ++i)
          for (int j = -1; j <= 1; ++j) sum += clampedAt(original, x + j, y + i, c);
        EXPECT_EQ(image.getByte(x, y, c), (sum + 4) / 9) << x << "," << y << "," << c;
      }
}

TEST(IplConvolve, InPlaceMatchesDirectGradientOnEveryPixel) {
  int xValues[] = {-1, 0, 1, -2, 0, 2, -1, 0, 1};
  int yValues[] = {1, 2, 1, 0, 0, 0, -1, -2, -1};
  IplConvKernel* kernels[2] = {iplCreateConvKernel(3, 3, 1, 1, xValues, 0),
                               iplCreateConvKernel(3, 3, 1, 1, yValues, 0)};
  const ITImage original = randomImage(6, 5, 3, 7);
  ITImage image(original);
  iplConvolve2D(&image, &image, kernels, 2, IPL_SUMSQROOT);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 6; ++x)
      for (int c = 0; c < 3; ++c) {
        double gx = 0, gy = 0;
        for (int i = 0; i < 3; ++i)
          for (int j = 0; j < 3; ++j) {
            gx += xValues[i * 3 + j] * clampedAt(original, x + j - 1, y + i - 1, c);
            gy += yValues[i * 3 + j] * clampedAt(original, x + j - 1, y + i - 1, c);
          }
        const int expected = static_cast<int>(std::min(255.0, std::sqrt(gx * gx + gy * gy) + 0.5));
        EXPECT_EQ(image.getByte(x, y, c), expected) << x << "," << y << "," << c;
      }
  iplDeleteConvKernel(kernels[0]);
  iplDeleteConvKernel(kernels[1]);
}

// Images tall enough to be split over threads: in place and into another image, on one and on
// several threads, the blur and the gradient give every pixel its direct value.
TEST(IplFilters, AnyThreadCountGivesTheDirectResult) {
  int xValues[] = {-1, 0, 1, -2, 0, 2, -1, 0, 1};
  int yValues[] = {1, 2, 1, 0, 0, 0, -1, -2, -1};
  IplConvKernel* kernels[2] = {iplCreateConvKernel(3, 3, 1, 1, xValues, 0),
                               iplCreateConvKernel(3, 3, 1, 1, yValues, 0)};
  const int w = 37, h = 203;
  const ITImage original = randomImage(w, h, 3, 11);
  for (const char* threads : {"1", "3", "8"}) {
    for (bool inPlace : {true, false}) {
      SCOPED_TRACE(std::string("threads ") + threads + (inPlace ? ", in place" : ""));
      ThreadCount count(threads);
      ITImage blurred(original), gradient(original);
      ITImage blurOut(w, h, 3, IPL_DEPTH_8U, true), gradientOut(w, h, 3, IPL_DEPTH_8U, true);
      ITImage* blurTarget = inPlace ? &blurred : &blurOut;
      ITImage* gradientTarget = inPlace ? &gradient : &gradientOut;
      iplBlur(&blurred, blurTarget, 3, 3, 1, 1);
      iplConvolve2D(&gradient, gradientTarget, kernels, 2, IPL_SUMSQROOT);
      int wrong = 0;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          for (int c = 0; c < 3; ++c) {
            int sum = 0;
            double gx = 0, gy = 0;
            for (int i = 0; i < 3; ++i)
              for (int j = 0; j < 3; ++j) {
                const int v = clampedAt(original, x + j - 1, y + i - 1, c);
                sum += v;
                gx += xValues[i * 3 + j] * v;
                gy += yValues[i * 3 + j] * v;
              }
            const int magnitude =
                static_cast<int>(std::min(255.0, std::sqrt(gx * gx + gy * gy) + 0.5));
            wrong += blurTarget->getByte(x, y, c) != (sum + 4) / 9;
            wrong += gradientTarget->getByte(x, y, c) != magnitude;
          }
      EXPECT_EQ(wrong, 0);
    }
  }
  iplDeleteConvKernel(kernels[0]);
  iplDeleteConvKernel(kernels[1]);
}

TEST(IplConvert, ScaleFloatIsExactBothWays) {
  ITImage bytes(3, 1, 1, IPL_DEPTH_8U, true);
  unsigned char* p = static_cast<unsigned char*>(bytes.getRow(0));
  p[0] = 0, p[1] = 128, p[2] = 255;
  ITImage floats(3, 1, 1, IPL_DEPTH_32F, false);
  iplScaleFP(&bytes, &floats, 0.0f, 1.0f);
  const float* f = static_cast<const float*>(floats.getRow(0));
  EXPECT_EQ(f[0], 0.0f);
  EXPECT_EQ(f[1], 128.0f / 255.0f);
  EXPECT_EQ(f[2], 1.0f);
  float* g = static_cast<float*>(floats.getRow(0));
  g[1] = 1.5f;   // above the range saturates
  g[0] = -0.2f;  // below the range saturates
  ITImage back(3, 1, 1, IPL_DEPTH_8U, false);
  iplScaleFP(&floats, &back, 0.0f, 1.0f);
  EXPECT_EQ(back.getByte(0, 0, 0), 0);
  EXPECT_EQ(back.getByte(1, 0, 0), 255);
  EXPECT_EQ(back.getByte(2, 0, 0), 255);
}

// Conversions of an image tall enough to be split over threads: every sample converts as on
// its own, to float and back, grey and colour, on one and on several threads.
TEST(IplConvert, AnyThreadCountConvertsEverySample) {
  const int w = 29, h = 257;
  const ITImage original = randomImage(w, h, 3, 5);
  for (const char* threads : {"1", "4", "9"}) {
    SCOPED_TRACE(std::string("threads ") + threads);
    ThreadCount count(threads);
    ITImage image(original);
    ASSERT_EQ(image.convert(3, IPL_DEPTH_32F), 1);
    int wrong = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int c = 0; c < 3; ++c)
          wrong += *static_cast<float*>(image(x, y, c)) != original.getByte(x, y, c) / 255.0f;
    ASSERT_EQ(image.convert(3, IPL_DEPTH_8U), 1);
    ITImage grey(image);
    ASSERT_EQ(grey.convert(1, IPL_DEPTH_8U), 1);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        for (int c = 0; c < 3; ++c) wrong += image.getByte(x, y, c) != original.getByte(x, y, c);
        const double luma = 0.299 * original.getByte(x, y, 0) + 0.587 * original.getByte(x, y, 1) +
                            0.114 * original.getByte(x, y, 2);
        wrong += grey.getByte(x, y, 0) != static_cast<int>(std::floor(luma + 0.5));
      }
    EXPECT_EQ(wrong, 0);
  }
}

TEST(IplConvert, IntegerDepthsSaturate) {
  ITImage wide(2, 1, 1, IPL_DEPTH_16U, true);
  unsigned short* p = static_cast<unsigned short*>(wide.getRow(0));
  p[0] = 300, p[1] = 200;
  ITImage narrow(2, 1, 1, IPL_DEPTH_8U, false);
  iplConvert(&wide, &narrow);
  EXPECT_EQ(narrow.getByte(0, 0, 0), 255);
  EXPECT_EQ(narrow.getByte(1, 0, 0), 200);
}

TEST(IplGetPixel, CopiesAllBytesOfThePixel) {
  ITImage image(2, 2, 3, IPL_DEPTH_8U, true);
  unsigned char* p = static_cast<unsigned char*>(image(1, 1, 0));
  p[0] = 4, p[1] = 5, p[2] = 6;
  unsigned char pixel[3] = {0, 0, 0};
  iplGetPixel(&image, 1, 1, pixel);
  EXPECT_EQ(pixel[0], 4);
  EXPECT_EQ(pixel[2], 6);
}

}  // namespace

// ---- the fast 3 x 3 paths against the general filters ----

struct FilterRun {
  std::vector<unsigned char> blurred, gradient;
};

// Packed samples of an image, row by row.
std::vector<unsigned char> packed(const ITImage& image) {
  std::vector<unsigned char> out;
  for (int y = 0; y < image.getHeight(); ++y) {
    const unsigned char* row = static_cast<const unsigned char*>(image.getRow(y));
    out.insert(out.end(), row, row + image.getWidth() * image.getNumChannels());
  }
  return out;
}

// The blur and the two-kernel magnitude of original, in place or into another image.
FilterRun filterBoth(const ITImage& original, IplConvKernel** kernels, bool inPlace) {
  const int w = original.getWidth(), h = original.getHeight(), ch = original.getNumChannels();
  ITImage blurred(original), gradient(original);
  ITImage blurOut(w, h, ch, IPL_DEPTH_8U, true), gradientOut(w, h, ch, IPL_DEPTH_8U, true);
  ITImage* blurTarget = inPlace ? &blurred : &blurOut;
  ITImage* gradientTarget = inPlace ? &gradient : &gradientOut;
  iplBlur(&blurred, blurTarget, 3, 3, 1, 1);
  iplConvolve2D(&gradient, gradientTarget, kernels, 2, IPL_SUMSQROOT);
  return {packed(*blurTarget), packed(*gradientTarget)};
}

// Turns the general filters on while it lives.
struct GenericFilters {
  GenericFilters() { imbrix::setGenericFilters(true); }
  ~GenericFilters() { imbrix::setGenericFilters(false); }
};

// Every width, height and channel count that meets a border case of the row window or of the
// split into bands: the fast paths give the bytes of the general ones, for the Sobel pair and
// for a pair of other small weights (both at the limit of the fast path's 16-bit sums and
// beyond it, where the general path runs).
TEST(IplFilters, FastPathsGiveTheBytesOfTheGeneralFilters) {
  struct Pair {
    const char* name;
    int a[9], b[9];
  };
  const Pair pairs[] = {
      {"sobel", {-1, 0, 1, -2, 0, 2, -1, 0, 1}, {1, 2, 1, 0, 0, 0, -1, -2, -1}},
      {"asymmetric", {3, -7, 0, 5, 11, -2, -9, 1, 4}, {-40, 0, 20, 0, 1, 0, 30, -10, 27}},
      {"beyond16bits", {100, -100, 50, 0, 0, 0, -50, 0, 1}, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
  };
  unsigned seed = 3;
  for (const Pair& pair : pairs) {
    int a[9], b[9];
    std::copy(pair.a, pair.a + 9, a);
    std::copy(pair.b, pair.b + 9, b);
    IplConvKernel* kernels[2] = {iplCreateConvKernel(3, 3, 1, 1, a, 0),
                                 iplCreateConvKernel(3, 3, 1, 1, b, 0)};
    for (int w : {1, 2, 3, 17, 640})
      for (int h : {1, 2, 3, 65})
        for (int ch : {1, 3, 4}) {
          const ITImage original = randomImage(w, h, ch, ++seed);
          FilterRun general;
          {
            GenericFilters on;
            ThreadCount one("1");
            general = filterBoth(original, kernels, false);
          }
          for (const char* threads : {"1", "4"})
            for (bool inPlace : {true, false}) {
              SCOPED_TRACE(std::string(pair.name) + " " + std::to_string(w) + "x" +
                           std::to_string(h) + "x" + std::to_string(ch) + ", threads " + threads +
                           (inPlace ? ", in place" : ""));
              ThreadCount count(threads);
              const FilterRun fast = filterBoth(original, kernels, inPlace);
              ASSERT_EQ(fast.blurred, general.blurred);
              ASSERT_EQ(fast.gradient, general.gradient);
            }
        }
    iplDeleteConvKernel(kernels[0]);
    iplDeleteConvKernel(kernels[1]);
  }
}
