// Tests of OpenILImage: an ITImage through a DevIL image and back, files loaded and saved,
// copies that own their own DevIL image, and the messages of refused images.
#include "openilimage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "imagefiles.h"
#include "itimageio.h"

// Passes known samples through DevIL and checks what comes out, either by converting back to
// ITImage or by letting ImageMagick's convert read or produce the file. The file tests use
// relative names, so they need a writable working directory and that program on the path. Error
// tests compare the whole stderr text, so capture starts just before the call under test.
// LeakSanitizer finds the function below by its C name, hence its place outside the unnamed
// namespace; it silences only leaks whose stack passes through libIL.so.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libIL.so\n";
}

namespace {

// A row of 5 RGB bytes-per-channel pixels is 15 bytes, a multiple of neither 4 nor 8, so row
// padding mistakes show. Unequal sides expose a swapped width and height.
const int W = 5;
const int H = 3;

struct Layout {
  int channels;
  int depth;
};

class OpenILRoundTrip : public testing::TestWithParam<Layout> {};

TEST_P(OpenILRoundTrip, ITImageComesBackUnchanged) {
  const Layout& c = GetParam();
  // The low byte of a depth code is its bit count, so the mask strips the sign flag before
  // dividing. One float channel needs 5 x 3 x 1 x 4 = 60 bytes.
  Bytes samples = patternBytes(size_t(W) * H * c.channels * ((c.depth & 0xFF) / 8), 19, 4);
  ITImage image = imageFromSamples(W, H, c.channels, c.depth, samples);
  testing::internal::CaptureStderr();
  OpenILImage devil(image);
  ITImage back = devil;
  // Silence covers both directions, since the capture spans the constructor and the conversion
  // back.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(back.getNumChannels(), c.channels);
  EXPECT_EQ(back.getDepth(), c.depth);
  EXPECT_EQ(packedSamples(back), samples);
}

INSTANTIATE_TEST_SUITE_P(Layouts, OpenILRoundTrip,
                         testing::Values(Layout{1, IPL_DEPTH_8U}, Layout{2, IPL_DEPTH_8U},
                                         Layout{3, IPL_DEPTH_8U}, Layout{4, IPL_DEPTH_8U},
                                         Layout{3, IPL_DEPTH_16U}, Layout{1, IPL_DEPTH_32F}));

// An outside reader catches flipped rows or swapped channels that a round trip through the same
// class could cancel out.
TEST(OpenILImage, SavedFileIsReadByImageMagickUpright) {
  Bytes samples = patternBytes(W * H * 3);
  OpenILImage devil(imageFromSamples(W, H, 3, IPL_DEPTH_8U, samples));
  EXPECT_TRUE(devil.write("saved.png"));
  EXPECT_EQ(commandOutput("convert saved.png -depth 8 rgb:-"), samples);
}

TEST(OpenILImage, LoadsBottomUpFileLikeImageioReadsIt) {
  Bytes samples = patternBytes(W * H * 3, 7, 1);
  writeBytes("load.rgb", samples);
  // BMP normally stores its bottom row first and blue before red, so loading has to undo both.
  // TrueColor keeps ImageMagick from writing a palette.
  ASSERT_TRUE(runCommand("convert -size 5x3 -depth 8 rgb:load.rgb -type TrueColor BMP3:load.bmp"));
  OpenILImage devil(std::string("load.bmp"));
  ITImage image = devil;
  EXPECT_EQ(image.getChannelSeq(), "RGB");
  EXPECT_EQ(packedSamples(image), samples);
}

// The copy b is made before a is reassigned; if they shared one DevIL image, b would change or
// lose its picture.
TEST(OpenILImage, CopiesOwnTheirImage) {
  Bytes first = patternBytes(W * H * 3, 3, 0);
  Bytes second = patternBytes(W * H * 3, 5, 9);
  OpenILImage a(imageFromSamples(W, H, 3, IPL_DEPTH_8U, first));
  OpenILImage b(a);
  OpenILImage c(imageFromSamples(W, H, 3, IPL_DEPTH_8U, second));
  a = c;  // a now holds the second picture; b keeps the first
  EXPECT_EQ(packedSamples(ITImage(b)), first);
  EXPECT_EQ(packedSamples(ITImage(a)), second);
  a = a;
  EXPECT_EQ(packedSamples(ITImage(a)), second);
}

// A failed load throws nothing: the constructor reports and the object still exists. A failed save
// returns false and names the path.
TEST(OpenILImage, ReportsLoadAndSaveErrors) {
  testing::internal::CaptureStderr();
  OpenILImage missing(std::string("missing.png"));
  std::string loadErr = testing::internal::GetCapturedStderr();
  EXPECT_EQ(loadErr, "OpenILImage::OpenILImage: could not open file\n");
  OpenILImage devil(ITImage(2, 2, 3, IPL_DEPTH_8U, true));
  testing::internal::CaptureStderr();
  EXPECT_FALSE(devil.write("no_such_folder/x.png"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "OpenILImage::write: error writing no_such_folder/x.png: no such file or directory\n");
}

// The message differs from that of a missing file, which shows that the file was opened and then
// refused for its length.
TEST(OpenILImage, FileCutShortIsRefusedBeforeDevILLoadsIt) {
  const std::string path = std::string(VORNIK_SOURCE_DIR) +
                           "/tests/fuzz/corpus/fuzz_imageio_memory/regress_chunk_past_end.png";
  testing::internal::CaptureStderr();
  OpenILImage devil(path);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "OpenILImage::OpenILImage: truncated file\n");
}

TEST(OpenILImage, UnknownSequenceIsReportedAndLeavesTheImageEmpty) {
  ITImage image(2, 2, 3, IPL_DEPTH_8U, true);
  // Three letters match the three channels, so the unknown sequence is the only cause for refusal.
  forceColorModel(&image, "XYZ");
  testing::internal::CaptureStderr();
  OpenILImage devil(image);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "OpenILImage::OpenILImage: Color sequence XYZ is unsupported\n");
  ITImage back = devil;  // DevIL's fresh 1 x 1 image
  EXPECT_EQ(back.getWidth(), 1);
}

TEST(OpenILImage, ChannelCountNotMatchingTheSequenceIsReported) {
  ITImage image(2, 2, 4, IPL_DEPTH_8U, true);
  // The text is written directly because forceColorModel would append an A for four channels. The
  // fourth byte copied is the terminator.
  std::memcpy(image.channelSeq, "RGB", 4);  // three-channel text on a four-channel image
  testing::internal::CaptureStderr();
  OpenILImage devil(image);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "OpenILImage::OpenILImage: 3 is incorrect of format RGB\n");
}

}  // namespace
