// Tests of the PNM greymap reader and the plain greymap and pixmap writers: exact text of
// written files, files read by netpbm and ImageMagick, header quirks and refused headers.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "imagefiles.h"
#include "itimageio.h"

namespace {

// Wraps 8-bit samples, given row by row without padding, as a one-channel image.
ITImage greyImage(int width, int height, const Bytes& samples) {
  return imageFromSamples(width, height, 1, IPL_DEPTH_8U, samples);
}

// Reads with readpgm; stdout holds what it printed.
std::unique_ptr<ITImage> readPgm(const std::string& name, std::string* stdoutText) {
  // Both streams are captured around the read alone. Standard error must stay empty for every
  // file, refused and missing ones included, so callers need to check only the image and the
  // printed text.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  std::unique_ptr<ITImage> image(imageio::readpgm(name.c_str()));
  *stdoutText = testing::internal::GetCapturedStdout();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  return image;
}

// The numbers of a plain netpbm file after its header, as netpbm itself prints them.
std::vector<int> plainValues(const std::string& text) {
  // Formatted input skips blanks and line ends alike, so the line layout does not matter: "P2 2 1
  // 256 4 9" gives {4, 9}. The list ends at the first token that is not a number, and empty text
  // gives an empty list.
  std::istringstream in(text);
  std::string magic;
  int width, height, maxval;
  in >> magic >> width >> height >> maxval;
  std::vector<int> values;
  int v;
  while (in >> v) values.push_back(v);
  return values;
}

TEST(WritePgm, OneChannelFileText) {
  ITImage image = greyImage(3, 2, {0, 1, 2, 30, 255, 7});
  ASSERT_TRUE(imageio::writepgm(image, "one.pgm"));
  // The whole text is fixed here: a maximum of 256, one line per image row, and a blank after each
  // sample, the last of a row included.
  EXPECT_EQ(readText("one.pgm"), "P2\n3 2\n256\n0 1 2 \n30 255 7 \n");
}

TEST(WritePgm, ThreeChannelsGiveTheIntegerPartOfTheGreyValue) {
  // 0.299 * 100 + 0.587 * 150 + 0.114 * 200 = 140.75; (255, 255, 255) stays 255.
  ITImage image = imageFromSamples(2, 1, 3, IPL_DEPTH_8U, {100, 150, 200, 255, 255, 255});
  ASSERT_TRUE(imageio::writepgm(image, "colour.pgm"));
  // 140.75 is cut to 140, where rounding would give 141. The weights add up to 1, so white also
  // checks that the floating-point sum does not slip below 255 and get cut to 254.
  EXPECT_EQ(readText("colour.pgm"), "P2\n2 1\n256\n140 255 \n");
}

TEST(WritePpm, OneChannelRepeatsEverySampleThreeTimes) {
  ITImage image = greyImage(2, 2, {5, 6, 7, 8});
  ASSERT_TRUE(imageio::writeppm(image, "grey.ppm"));
  // Each grey sample becomes one pixel of three equal values, and the lines still follow the image
  // rows: two pixels, so six numbers, per line.
  EXPECT_EQ(readText("grey.ppm"), "P3\n2 2\n256\n5 5 5 6 6 6 \n7 7 7 8 8 8 \n");
}

TEST(WritePpm, ThreeChannelsInSampleOrder) {
  ITImage image = imageFromSamples(2, 1, 3, IPL_DEPTH_8U, {1, 2, 3, 4, 5, 6});
  ASSERT_TRUE(imageio::writeppm(image, "colour.ppm"));
  // The samples appear in memory order, with no exchange of red and blue.
  EXPECT_EQ(readText("colour.ppm"), "P3\n2 1\n256\n1 2 3 4 5 6 \n");
}

// pamfile checks the header as netpbm understands it, and pnmtopnm the samples. The second goes
// through plainValues, so how netpbm breaks its lines has no effect on the result.
TEST(WrittenPnm, NetpbmReadsOurFilesWithTheSameValues) {
  const int w = 7, h = 5;
  Bytes grey = patternBytes(w * h);
  Bytes rgb = patternBytes(w * h * 3, 41, 2);
  ASSERT_TRUE(imageio::writepgm(greyImage(w, h, grey), "netpbm.pgm"));
  ASSERT_TRUE(imageio::writeppm(imageFromSamples(w, h, 3, IPL_DEPTH_8U, rgb), "netpbm.ppm"));
  EXPECT_EQ(commandText("pamfile netpbm.pgm"), "netpbm.pgm:\tPGM plain, 7 by 5  maxval 256\n");
  EXPECT_EQ(commandText("pamfile netpbm.ppm"), "netpbm.ppm:\tPPM plain, 7 by 5  maxval 256\n");
  std::vector<int> greyValues = plainValues(commandText("pnmtopnm -plain netpbm.pgm"));
  std::vector<int> rgbValues = plainValues(commandText("pnmtopnm -plain netpbm.ppm"));
  // The bytes are widened to int so that they compare as numbers with the parsed values.
  EXPECT_EQ(greyValues, std::vector<int>(grey.begin(), grey.end()));
  EXPECT_EQ(rgbValues, std::vector<int>(rgb.begin(), rgb.end()));
}

TEST(WrittenPnm, ImageMagickReadsOurFiles) {
  // A picture of 3 by 2 pixels with three channels needs 3 * 2 * 3 = 18 samples.
  ASSERT_TRUE(
      imageio::writeppm(imageFromSamples(3, 2, 3, IPL_DEPTH_8U, patternBytes(18)), "magick.ppm"));
  EXPECT_EQ(commandText("identify -format '%m %wx%h' magick.ppm"), "PPM 3x2");
}

TEST(WritePgm, RefusesImagesItCannotWrite) {
  struct Case {
    int channels;
    int depth;
  };
  // The first two cases fail by their channel count at a valid depth, the third by its depth at a
  // valid channel count.
  for (Case c : {Case{2, IPL_DEPTH_8U}, Case{4, IPL_DEPTH_8U}, Case{1, IPL_DEPTH_32F}}) {
    ITImage image(2, 2, c.channels, c.depth, true);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(imageio::writepgm(image, "refused.pgm"));
    EXPECT_FALSE(imageio::writeppm(image, "refused.ppm"));
    std::string err = testing::internal::GetCapturedStderr();
    // Both writers report into one capture, so the greymap message has to open the text and the
    // pixmap message has to follow at the start of a later line.
    EXPECT_EQ(err.rfind("imageio::writepgm: Only 8-bit images of 1 or 3 channels", 0), 0u) << err;
    EXPECT_NE(err.find("\nimageio::writeppm: Only 8-bit images of 1 or 3 channels"),
              std::string::npos);
    // A refused image must not leave even an empty file behind.
    EXPECT_FALSE(fileExists("refused.pgm"));
    EXPECT_FALSE(fileExists("refused.ppm"));
  }
}

TEST(WritePgm, FileThatCannotBeCreatedGivesFalse) {
  ITImage image = greyImage(1, 1, {1});
  EXPECT_FALSE(imageio::writepgm(image, "no_such_folder/x.pgm"));
  EXPECT_FALSE(imageio::writeppm(image, "no_such_folder/x.ppm"));
  // The device /dev/full can be opened but rejects the data with "no space left", so this covers a
  // failure while writing, unlike the two missing-folder cases above.
  EXPECT_FALSE(imageio::writepgm(image, "/dev/full"));
}

TEST(ReadPgm, ReadsBinaryGreymapMadeByImageMagick) {
  // The first value is 10, a whitespace code: it is a pixel, not part of the header.
  Bytes grey = patternBytes(6 * 4, 53, 10);
  writeBytes("source.gray", grey);
  // source.gray is bare samples without a header, so size and depth have to be given on the
  // command line.
  ASSERT_TRUE(runCommand("convert -size 6x4 -depth 8 gray:source.gray pgm:magick.pgm"));
  ASSERT_EQ(readBytes("magick.pgm")[0], 'P');
  std::string out;
  std::unique_ptr<ITImage> image = readPgm("magick.pgm", &out);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->getWidth(), 6);
  EXPECT_EQ(image->getHeight(), 4);
  EXPECT_EQ(image->getChannelSeq(), "GRAY");
  EXPECT_EQ(packedSamples(*image), grey);
  // readpgm prints the first sample as a decimal number, with no line end after it.
  EXPECT_EQ(out, "10");
}

TEST(ReadPgm, PlainGreymapWeWriteRoundTrips) {
  Bytes grey = patternBytes(9 * 3);
  // The file declares a maximum of 256, yet the samples must come back unchanged, so the reader
  // may not rescale them to 255.
  ASSERT_TRUE(imageio::writepgm(greyImage(9, 3, grey), "round.pgm"));
  std::string out;
  std::unique_ptr<ITImage> image = readPgm("round.pgm", &out);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(packedSamples(*image), grey);
  EXPECT_EQ(out, std::to_string(grey[0]));
}

// One greymap file given as literal text. The label names both the test and the file on disk.
// There is no height field because it follows from the number of samples and the width.
struct PgmCase {
  const char* label;
  std::string content;
  int width;  // 0: no image expected
  Bytes samples;
};

// Builds raster bytes from numbers. Each is appended singly, so zero bytes survive, which they
// would not in a string made from a C literal.
std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

class ReadPgmCase : public testing::TestWithParam<PgmCase> {};

TEST_P(ReadPgmCase, GivesTheExpectedImageOrNone) {
  const PgmCase& c = GetParam();
  const std::string name = std::string(c.label) + ".pgm";
  // The content goes to a file first because readpgm takes a name, not a buffer.
  writeText(name, c.content);
  std::string out;
  std::unique_ptr<ITImage> image = readPgm(name, &out);
  // Refused headers print nothing, and returning here also keeps the division by c.width below
  // from seeing zero. Among them, "enormous" asks for 65536 * 65536 = 2^32 pixels, a product that
  // would wrap to 0 in 32 bits, and "width_overflows" has a width beyond the range of a 32-bit
  // int.
  if (c.width == 0) {
    EXPECT_EQ(image, nullptr);
    EXPECT_EQ(out, "");
    return;
  }
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->getWidth(), c.width);
  // Six samples at width 3 mean a height of 2.
  EXPECT_EQ(image->getHeight(), static_cast<int>(c.samples.size()) / c.width);
  EXPECT_EQ(image->getNumChannels(), 1);
  EXPECT_EQ(packedSamples(*image), c.samples);
  EXPECT_EQ(out, std::to_string(c.samples[0]));
}

// In "crlf_header" seven bytes follow the last carriage return but only six pixels are due, so the
// line feed belongs to the header. In "cr_then_line_feed_pixel" three bytes follow and three
// pixels are due, so the 10 is a pixel. Plain values are clamped, not scaled: with a maximum of
// 1000, 256 and 999 both become 255, and -4 becomes 0. Bytes after a complete raster are ignored,
// while a raster that is too short is refused.
INSTANTIATE_TEST_SUITE_P(
    Headers, ReadPgmCase,
    testing::Values(
        PgmCase{"binary", "P5\n3 2\n255\n" + bytes({1, 2, 3, 4, 5, 6}), 3, {1, 2, 3, 4, 5, 6}},
        PgmCase{"crlf_header",
                "P5\r\n3 2\r\n255\r\n" + bytes({7, 8, 9, 10, 11, 12}),
                3,
                {7, 8, 9, 10, 11, 12}},
        // A raster that fills the file exactly after the carriage return starts with a line feed.
        PgmCase{"cr_then_line_feed_pixel", "P5 3 1 255\r" + bytes({10, 5, 6}), 3, {10, 5, 6}},
        PgmCase{"first_pixel_blank", "P5\n2 1\n255\n" + bytes({32, 200}), 2, {32, 200}},
        PgmCase{"comment_after_magic",
                "P5\n# made by hand\n# twice\n2 1\n255\n" + bytes({9, 8}),
                2,
                {9, 8}},
        PgmCase{"comment_with_crlf", "P5\r\n# note\r\n2 1\r\n255\r\n" + bytes({3, 4}), 2, {3, 4}},
        PgmCase{"longer_raster", "P5 2 1 255\n" + bytes({1, 2, 3, 4}), 2, {1, 2}},
        PgmCase{"plain_held_to_8_bits", "P2\n3 1\n1000\n0 256 999\n", 3, {0, 255, 255}},
        PgmCase{"plain_negative", "P2 2 1 255 -4 17", 2, {0, 17}},
        // Refused: no image, nothing printed.
        PgmCase{"comment_after_width", "P5\n2\n# late\n1\n255\n" + bytes({1, 2}), 0, {}},
        PgmCase{"not_p", "Q5\n1 1\n255\n" + bytes({1}), 0, {}},
        PgmCase{"pixmap", "P6\n1 1\n255\n" + bytes({1, 2, 3}), 0, {}},
        PgmCase{"plain_pixmap", "P3\n1 1\n255\n1 2 3\n", 0, {}},
        PgmCase{"bitmap", "P4\n8 1\n" + bytes({0x55}), 0, {}},
        PgmCase{"plain_bitmap", "P1\n2 1\n0 1\n", 0, {}},
        PgmCase{"two_byte_samples", "P5\n1 1\n65535\n" + bytes({1, 2}), 0, {}},
        PgmCase{"zero_width", "P5\n0 1\n255\n" + bytes({1}), 0, {}},
        PgmCase{"negative_height", "P5\n1 -1\n255\n" + bytes({1}), 0, {}},
        PgmCase{"zero_maxval", "P5\n1 1\n0\n" + bytes({0}), 0, {}},
        PgmCase{"width_overflows", "P5\n99999999999 1\n255\n" + bytes({1}), 0, {}},
        PgmCase{"enormous", "P5\n65536 65536\n255\n" + bytes({1, 2, 3}), 0, {}},
        PgmCase{"short_raster", "P5\n4 4\n255\n" + bytes({1, 2, 3, 4, 5}), 0, {}},
        PgmCase{"short_plain", "P2\n3 1\n255\n1 2\n", 0, {}},
        PgmCase{"plain_not_a_number", "P2\n2 1\n255\n1 x\n", 0, {}},
        PgmCase{"no_blank_after_header", "P5\n1 1\n255x", 0, {}},
        PgmCase{"header_only", "P5\n1 1\n255", 0, {}}, PgmCase{"empty", "", 0, {}}),
    [](const testing::TestParamInfo<PgmCase>& info) { return std::string(info.param.label); });

// The empty standard error is checked inside readPgm, so a missing file must be wholly silent.
TEST(ReadPgm, MissingFileGivesNoImageAndPrintsNothing) {
  std::string out;
  EXPECT_EQ(readPgm("missing.pgm", &out), nullptr);
  EXPECT_EQ(out, "");
}

// Every PNM variant that ImageMagick and netpbm write, read by name: the samples equal those
// ImageMagick gives for the file (8 bits for maxima up to 255, 16 bits above). Binary files of
// a maximum other than 65535 above 255 are compared through their plain form, which ImageMagick
// scales (it passes binary samples of such files through unscaled).
struct VariantCase {
  const char* file;
  // Runs in the working directory and must create the file named above; it may create the
  // comparison file too.
  std::string make;  // shell command writing the file
  int channels;
  int depth;
  // The same as file except for ramp1000.pgm, whose command also writes the plain copy compared
  // here.
  const char* compareWith;  // the file ImageMagick reads for the expected samples
};

// GoogleTest finds this overload through the namespace of the type and prints the file name in its
// messages instead of the raw bytes of the struct.
void PrintTo(const VariantCase& c, std::ostream* out) {
  *out << c.file;
}

class PnmVariant : public testing::TestWithParam<VariantCase> {};

TEST_P(PnmVariant, ReadsAsImageMagickReadsIt) {
  const VariantCase& c = GetParam();
  ASSERT_TRUE(runCommand(c.make)) << c.make;
  testing::internal::CaptureStderr();
  // The same file is read twice: once in its own channel count and depth, and once forced to 8-bit
  // RGB.
  std::unique_ptr<ITImage> image(imageio::read(c.file));
  std::unique_ptr<ITImage> rgb(imageio::readRGB8(c.file));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_NE(image, nullptr);
  ASSERT_NE(rgb, nullptr);
  // All the commands make pictures of 7 by 5 pixels, so the size is fixed here rather than stored
  // in each case.
  EXPECT_EQ(image->getWidth(), 7);
  EXPECT_EQ(image->getHeight(), 5);
  EXPECT_EQ(image->getNumChannels(), c.channels);
  // The depth follows the file's maximum: 100 gives 8-bit samples, 1000 gives 16-bit ones.
  EXPECT_EQ(image->getDepth(), c.depth);
  const std::string depth = c.depth == IPL_DEPTH_16U ? "16" : "8";
  const std::string map = c.channels == 3 ? "rgb" : "gray";
  EXPECT_EQ(packedSamples(*image), commandOutput(std::string("convert ") + c.compareWith +
                                                 " -depth " + depth + " " + map + ":-"));
  // The RGB reading has three channels even for greymaps and bitmaps, so ImageMagick is asked for
  // rgb whatever c.channels says.
  EXPECT_EQ(packedSamples(*rgb),
            commandOutput(std::string("convert ") + c.compareWith + " -depth 8 rgb:-"));
}

// Ends in a blank so that options can follow directly. A width of 7 is not a multiple of 8, so
// each row of a binary bitmap ends in a padding bit that must not become a pixel.
const std::string GRADIENT = "convert -size 7x5 gradient:red-blue -swirl 60 ";

// The cases cross binary and plain forms with bitmaps, greymaps and pixmaps, from ImageMagick and
// from netpbm. A new case needs a file name of its own, since that name becomes the test name and
// the tests share one directory.
INSTANTIATE_TEST_SUITE_P(
    Writers, PnmVariant,
    testing::Values(
        VariantCase{"im8.ppm", GRADIENT + "-depth 8 im8.ppm", 3, IPL_DEPTH_8U, "im8.ppm"},
        VariantCase{"im16.ppm", GRADIENT + "-depth 16 im16.ppm", 3, IPL_DEPTH_16U, "im16.ppm"},
        VariantCase{"im16plain.ppm", GRADIENT + "-depth 16 -compress none im16plain.ppm", 3,
                    IPL_DEPTH_16U, "im16plain.ppm"},
        VariantCase{"im16.pgm", GRADIENT + "-colorspace gray -depth 16 im16.pgm", 1, IPL_DEPTH_16U,
                    "im16.pgm"},
        VariantCase{"im16plain.pgm",
                    GRADIENT + "-colorspace gray -depth 16 -compress none im16plain.pgm", 1,
                    IPL_DEPTH_16U, "im16plain.pgm"},
        VariantCase{"im4.pgm", GRADIENT + "-colorspace gray -depth 4 im4.pgm", 1, IPL_DEPTH_8U,
                    "im4.pgm"},
        VariantCase{"im3.ppm", GRADIENT + "-depth 3 -compress none im3.ppm", 3, IPL_DEPTH_8U,
                    "im3.ppm"},
        VariantCase{"im.pbm", GRADIENT + "-monochrome im.pbm", 1, IPL_DEPTH_8U, "im.pbm"},
        VariantCase{"implain.pbm", GRADIENT + "-monochrome -compress none implain.pbm", 1,
                    IPL_DEPTH_8U, "implain.pbm"},
        VariantCase{"ramp.pgm", "pgmramp -lr 7 5 >ramp.pgm", 1, IPL_DEPTH_8U, "ramp.pgm"},
        VariantCase{"ramp1000.pgm",
                    "pgmramp -lr 7 5 | pamdepth 1000 >ramp1000.pgm && "
                    "pnmtoplainpnm ramp1000.pgm >ramp1000plain.pgm",
                    1, IPL_DEPTH_16U, "ramp1000plain.pgm"},
        VariantCase{"ramp100.pgm", "pgmramp -lr 7 5 | pamdepth 100 >ramp100.pgm", 1, IPL_DEPTH_8U,
                    "ramp100.pgm"},
        VariantCase{"pat.ppm", "ppmpat -gingham2 7 5 >pat.ppm", 3, IPL_DEPTH_8U, "pat.ppm"},
        VariantCase{"patplain16.ppm",
                    "ppmpat -gingham3 7 5 | pamdepth 65535 | pnmtoplainpnm >patplain16.ppm", 3,
                    IPL_DEPTH_16U, "patplain16.ppm"},
        VariantCase{"checks.pbm", "pbmmake -g 7 5 >checks.pbm", 1, IPL_DEPTH_8U, "checks.pbm"}),
    [](const testing::TestParamInfo<VariantCase>& info) {
      // The extension is kept in the test name, with the dot replaced, because im16.ppm and
      // im16.pgm differ in nothing else.
      std::string name = info.param.file;
      for (char& ch : name)
        if (ch == '.') ch = '_';
      return name;
    });

}  // namespace
