// Tests of the PNG codec behind imageio's .png files, against ImageMagick: the rarer kinds of
// file (low bit depths, interlacing, palettes, transparency chunks, 16 bits), 16-bit and
// blue-first writes, files of many compressed chunks, and damaged files.
#include "pngcodec.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>

#include "imagefiles.h"
#include "itimageio.h"

namespace {

const int W = 37;  // odd, so that rows carry padding bytes
const int H = 23;

// Gives the start of a shell command, ending in a blank, so that a caller only appends options and
// the output file name.
std::string picture() {
  return "convert -size " + std::to_string(W) + "x" + std::to_string(H) +
         " gradient:red-blue -swirl 90 ";
}

// Samples as ImageMagick's stream gives them (16-bit ones in the machine's order).
Bytes streamed(const std::string& file, const std::string& map, bool wide) {
  // stream leaves grey of 1, 2 or 4 bits unscaled; convert scales it to 8 bits.
  if (map == "i" && !wide) return commandOutput("convert " + file + " -depth 8 gray:-");
  // With "short" each sample takes two bytes, the layout packedSamples gives for 16-bit images, so
  // the two byte vectors can be compared directly.
  return commandOutput("stream -map " + map + " -storage-type " + (wide ? "short" : "char") + " " +
                       file + " -");
}

// PNG stores its integers with the most significant byte first: a width of 37 becomes 0, 0, 0, 37.
void appendBigEndian(Bytes* out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out->push_back(static_cast<unsigned char>(value >> shift));
}

void appendChunk(Bytes* out, const char* type, const Bytes& data) {
  // The length field counts the data alone, without the four type bytes or the checksum.
  appendBigEndian(out, static_cast<uint32_t>(data.size()));
  // The checksum covers the type as well as the data, so both are joined in one buffer before
  // crc32 runs over them.
  Bytes body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  out->insert(out->end(), body.begin(), body.end());
  appendBigEndian(out,
                  static_cast<uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
}

// An 8-bit grey file whose transparency chunk marks grey level 60 as see-through.
Bytes greyWithTransparentLevel() {
  Bytes raw;
  for (int y = 0; y < H; ++y) {
    // Each row of PNG pixel data starts with a byte naming its filter, which makes a raw row W + 1
    // = 38 bytes long.
    raw.push_back(0);  // no filter
    // The levels cycle through 0, 60, 120 and 180, so one level matches the transparency chunk
    // while the other three stay opaque.
    for (int x = 0; x < W; ++x) raw.push_back(static_cast<unsigned char>((x + y) % 4 * 60));
  }
  // compressBound gives the worst-case size. compress then overwrites packedSize with the real
  // one, and the buffer is cut to it so that no stray bytes end up in the IDAT chunk.
  Bytes packed(compressBound(static_cast<uLong>(raw.size())));
  uLongf packedSize = static_cast<uLongf>(packed.size());
  compress(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()));
  packed.resize(packedSize);
  Bytes file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes header;
  appendBigEndian(&header, W);
  appendBigEndian(&header, H);
  // Bit depth 8 and colour type 0 (grey), then the standard compression and filter methods and no
  // interlacing.
  header.insert(header.end(), {8, 0, 0, 0, 0});
  appendChunk(&file, "IHDR", header);
  // For a grey file the chunk holds one two-byte sample, high byte first, so {0, 60} means level
  // 60. It has to stand before IDAT.
  appendChunk(&file, "tRNS", {0, 60});
  appendChunk(&file, "IDAT", packed);
  appendChunk(&file, "IEND", {});
  return file;
}

// One kind of PNG file to be made by ImageMagick and read back. The part of the file name before
// the dot also names the test, so it must be unique and hold only letters, digits and underscores.
struct ReadCase {
  const char* file;
  const char* options;  // ImageMagick's options for writing the file
  int channels;
  // The depth expected in memory, not in the file: greys of 1, 2 and 4 bits are expected as 8-bit
  // samples.
  int depth;
  const char* map;  // what ImageMagick's stream must give for the same samples
};

class ReadsRareKind : public testing::TestWithParam<ReadCase> {};

TEST_P(ReadsRareKind, WithImageMagicksSamples) {
  const ReadCase& c = GetParam();
  ASSERT_TRUE(runCommand(picture() + c.options + " " + c.file));
  // The unique_ptr owns the image, so it is freed even when a failed ASSERT leaves the test early.
  std::unique_ptr<ITImage> image(imageio::read(c.file));
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->getNumChannels(), c.channels);
  EXPECT_EQ(image->getDepth(), c.depth);
  EXPECT_EQ(packedSamples(*image), streamed(c.file, c.map, c.depth == IPL_DEPTH_16U));
}

// The three low-depth greys use map "i" at 8 bits, which sends streamed through convert, so their
// expected samples are scaled to the full range.
INSTANTIATE_TEST_SUITE_P(
    Files, ReadsRareKind,
    testing::Values(ReadCase{"grey1.png",
                             "-colorspace gray -threshold 50% -define png:bit-depth=1 "
                             "-define png:color-type=0",
                             1, IPL_DEPTH_8U, "i"},
                    ReadCase{"grey2.png",
                             "-colorspace gray -define png:bit-depth=2 -define png:color-type=0", 1,
                             IPL_DEPTH_8U, "i"},
                    ReadCase{"grey4.png",
                             "-colorspace gray -define png:bit-depth=4 -define png:color-type=0", 1,
                             IPL_DEPTH_8U, "i"},
                    ReadCase{"interlaced.png", "-depth 8 -interlace PNG -define png:color-type=2",
                             3, IPL_DEPTH_8U, "rgb"},
                    ReadCase{"interlaced16.png",
                             "-alpha set -channel A -fx 'i/w' +channel -depth 16 -interlace PNG "
                             "-define png:color-type=6 -define png:bit-depth=16",
                             4, IPL_DEPTH_16U, "rgba"},
                    ReadCase{"grey_alpha16.png",
                             "-alpha set -channel A -fx 'j/h' +channel -colorspace gray -depth 16 "
                             "-define png:color-type=4 -define png:bit-depth=16",
                             2, IPL_DEPTH_16U, "ia"}),
    [](const testing::TestParamInfo<ReadCase>& info) {
      // Test names may not contain a dot, so "grey1.png" becomes "grey1".
      std::string name = info.param.file;
      return name.substr(0, name.find('.'));
    });

// read keeps a palette file as indices, while readRGB8 looks the colours up. The test ties the two
// results together pixel by pixel.
TEST(PngRead, LowDepthPaletteGivesOneIndexPerPixel) {
  ASSERT_TRUE(runCommand(picture() + "-colors 12 -define png:bit-depth=4 "
                                     "-define png:color-type=3 palette4.png"));
  std::unique_ptr<ITImage> indices(imageio::read("palette4.png"));
  std::unique_ptr<ITImage> colours(imageio::readRGB8("palette4.png"));
  ASSERT_NE(indices, nullptr);
  ASSERT_NE(colours, nullptr);
  // This must stop the test on failure: the loop below takes one index per pixel, and a second
  // channel would carry it past the end of rgb.
  ASSERT_EQ(indices->getNumChannels(), 1);
  EXPECT_EQ(packedSamples(*colours), streamed("palette4.png", "rgb", false));
  // Every index stands for one colour of ImageMagick's picture.
  Bytes index = packedSamples(*indices), rgb = streamed("palette4.png", "rgb", false);
  std::map<unsigned char, std::string> colourOf;
  for (size_t i = 0; i < index.size(); ++i) {
    std::string colour(rgb.begin() + 3 * i, rgb.begin() + 3 * i + 3);
    EXPECT_LT(index[i], 16);
    // emplace leaves an existing entry alone, so known points to the colour first seen with this
    // index, and a later pixel with the same index but another colour fails. Two indices may still
    // share one colour.
    auto known = colourOf.emplace(index[i], colour);
    EXPECT_EQ(known.first->second, colour) << "pixel " << i;
  }
}

TEST(PngRead, TransparencyChunkOfGreyFileBecomesAlpha) {
  writeBytes("grey_trns.png", greyWithTransparentLevel());
  std::unique_ptr<ITImage> image(imageio::read("grey_trns.png"));
  ASSERT_NE(image, nullptr);
  // One grey channel plus the alpha made from the transparency chunk.
  ASSERT_EQ(image->getNumChannels(), 2);
  // ImageMagick's stream misreads this kind; its RGBA conversion gets grey and alpha right.
  Bytes rgba = commandOutput("convert grey_trns.png -depth 8 rgba:-");
  Bytes greyAlpha;
  // Takes the red and alpha bytes of each pixel, as red, green and blue are equal in a grey
  // picture: (60, 60, 60, 0) gives (60, 0).
  for (size_t i = 0; i + 3 < rgba.size(); i += 4)
    greyAlpha.insert(greyAlpha.end(), {rgba[i], rgba[i + 3]});
  EXPECT_EQ(packedSamples(*image), greyAlpha);
  std::unique_ptr<ITImage> rgb(imageio::readRGB8("grey_trns.png"));
  ASSERT_NE(rgb, nullptr);
  EXPECT_EQ(packedSamples(*rgb), streamed("grey_trns.png", "rgb", false));
}

TEST(PngRead, Rgb8OfSixteenBitFileKeepsTheHighBytes) {
  // PNG48 forces three channels of 16 bits. Keeping the high byte is not the same as rescaling:
  // 0x12F0 gives 0x12, whereas division by 257 with rounding would give 0x13.
  ASSERT_TRUE(runCommand(picture() + "-depth 16 -evaluate add 97 PNG48:wide.png"));
  Bytes wide = streamed("wide.png", "rgb", true);
  Bytes high;
  // The low byte comes first in memory, so the high bytes sit at the odd positions: F0 12
  // contributes 12.
  for (size_t i = 1; i < wide.size(); i += 2) high.push_back(wide[i]);  // little-endian machine
  std::unique_ptr<ITImage> image(imageio::readRGB8("wide.png"));
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(packedSamples(*image), high);
}

// One image layout to write. Depth and channel count set the size of the sample buffer, and map
// tells ImageMagick to return the samples in the order the image held them.
struct WriteCase {
  int channels;
  int depth;
  const char* sequence;  // forced channel sequence, or null
  const char* map;       // ImageMagick's view of the file, same sample order as the image
};

class WritesPng : public testing::TestWithParam<WriteCase> {};

TEST_P(WritesPng, ThatImageMagickReadsBack) {
  const WriteCase& c = GetParam();
  const bool wide = c.depth == IPL_DEPTH_16U;
  // Large enough for the compressed data to span several chunks.
  const int width = 301, height = 203;
  // Starting the product with a size_t keeps it from being computed in int. Four channels of 16
  // bits give 301 * 203 * 4 * 2 = 488824 bytes.
  Bytes samples = patternBytes(size_t{width} * height * c.channels * (wide ? 2 : 1), 71, 5);
  // The quadratic term makes the step from byte to byte change along the buffer, which leaves the
  // compressor less repetition to use.
  for (size_t i = 0; i < samples.size(); ++i) samples[i] ^= static_cast<unsigned char>(i * i >> 7);
  ITImage image = imageFromSamples(width, height, c.channels, c.depth, samples);
  if (c.sequence != nullptr) forceColorModel(&image, c.sequence);
  // The sequence is part of the name because two of the four-channel 16-bit cases differ only in
  // it and would otherwise share a file.
  const std::string name = "w" + std::to_string(c.channels) + "_" + std::to_string(c.depth) +
                           (c.sequence ? c.sequence : "") + ".png";
  testing::internal::CaptureStderr();
  ASSERT_TRUE(imageio::write(image, name.c_str()));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(streamed(name, c.map, wide), samples);
  std::unique_ptr<ITImage> back(imageio::read(name.c_str()));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->getNumChannels(), c.channels);
  // Reading gives red first whatever order was written, so a blue-first image comes back with red
  // and blue exchanged and is compared with ImageMagick's red-first view instead of the original
  // samples.
  EXPECT_EQ(packedSamples(*back),
            c.sequence ? streamed(name, c.channels == 4 ? "rgba" : "rgb", wide) : samples);
}

INSTANTIATE_TEST_SUITE_P(Layouts, WritesPng,
                         testing::Values(WriteCase{2, IPL_DEPTH_16U, nullptr, "ia"},
                                         WriteCase{4, IPL_DEPTH_16U, nullptr, "rgba"},
                                         WriteCase{3, IPL_DEPTH_8U, nullptr, "rgb"},
                                         WriteCase{3, IPL_DEPTH_16U, "BGR", "bgr"},
                                         WriteCase{4, IPL_DEPTH_16U, "BGR", "bgra"}));

TEST(PngCodec, EncodesOnlyUnsignedEightAndSixteenBitImages) {
  EXPECT_TRUE(pngcodec::encodable(ITImage(2, 2, 4, IPL_DEPTH_16U, true)));
  EXPECT_FALSE(pngcodec::encodable(ITImage(2, 2, 3, IPL_DEPTH_32F, true)));
  // IPL_DEPTH_16S has its top bit set as a sign flag and does not fit an int as a positive number,
  // hence the cast.
  EXPECT_FALSE(pngcodec::encodable(ITImage(2, 2, 1, static_cast<int>(IPL_DEPTH_16S), true)));
  // Filled beforehand so that the check below shows a failed encode clearing the output rather
  // than leaving old bytes in it.
  std::vector<unsigned char> out = {1, 2, 3};
  std::string error;
  EXPECT_FALSE(pngcodec::encode(ITImage(2, 2, 3, IPL_DEPTH_32F, true), false, &out, &error));
  EXPECT_TRUE(out.empty());
  EXPECT_FALSE(error.empty());
}

// A damaged file gives the failure line and no image, from a file and from memory.
TEST(PngRead, DamagedDataIsRefused) {
  ASSERT_TRUE(runCommand(picture() + "PNG24:good.png"));
  Bytes file = readBytes("good.png");
  // With more than 100 bytes the middle is at least at byte 50, beyond the 33 bytes of signature
  // and IHDR chunk.
  ASSERT_GT(file.size(), 100u);
  file[file.size() / 2] ^= 0x5A;  // inside the compressed pixels
  writeBytes("damaged.png", file);
  testing::internal::CaptureStderr();
  EXPECT_EQ(imageio::read("damaged.png"), nullptr);
  EXPECT_EQ(imageio::read(file.data(), static_cast<unsigned>(file.size())), nullptr);
  const std::string err = testing::internal::GetCapturedStderr();
  // rfind with position 0 can only match at the very start, so this is a test for a prefix.
  EXPECT_EQ(err.rfind("imageio::read: Failed to load damaged.png: ", 0), 0u) << err;
  // The leading line feed in the pattern demands that the second message starts a line of its own.
  EXPECT_NE(err.find("\nimageio::read: Failed to load image from memory: "), std::string::npos)
      << err;
  // Exactly two line ends: the decoder may add no message of its own to the two failure lines.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << err;
}

}  // namespace
