// Tests of our TGA codec: the written byte layout, files we write read by ImageMagick, files
// ImageMagick writes (raw, run-length, grey, colour-mapped, all four origins) read by us,
// hand-made variants, the wanted layouts, and malformed files refused without harm.
#include "tga.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "itfunctions.h"

namespace {

using Bytes = std::vector<unsigned char>;
using ImagePtr = std::unique_ptr<IplImage, void (*)(IplImage*)>;

// A stream that failed to open yields no characters, so a missing file comes back as an empty
// vector. Callers that index the bytes first assert a size or a successful write.
Bytes readFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The stream's destructor flushes and closes the file, so it can be read back as soon as this
// returns.
void writeFile(const std::string& name, const Bytes& bytes) {
  std::ofstream out(name, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Standard output of a shell command as bytes.
Bytes run(const std::string& command) {
  Bytes out;
  std::FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  unsigned char buffer[4096];
  size_t n;
  // fread keeps zero bytes, which raw pixel output contains; a text read would stop or split at
  // them. The exit status is not kept, so a failed command shows only as missing or short output.
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
    out.insert(out.end(), buffer, buffer + n);
  pclose(pipe);
  return out;
}

// ImageMagick's own decoding, shown upright, as 8-bit RGBA top row first.
Bytes magickRgba(const std::string& name) {
  // rgba:- sends bare samples without a header to standard output, so the result compares byte for
  // byte with ourRgba. Error text goes to /dev/null and cannot mix with the samples.
  return run("convert '" + name + "' -auto-orient -depth 8 rgba:- 2>/dev/null");
}

// Our decoding as 8-bit RGBA top row first, rows packed.
Bytes ourRgba(const std::string& name) {
  TgaImage image;
  // A refused file becomes an empty vector, which cannot equal the non-empty picture a test
  // expects.
  if (!tgaLoad(name.c_str(), 4, false, TGA_TOP_FIRST, 1, &image)) return Bytes();
  return image.block;
}

// 5 x 3 RGBA test picture with distinct colours and varied alpha, as a PAM file.
const int W = 5, H = 3;
// All values stay within a byte: red reaches 167, green 183, alpha 180, and blue falls from 255 to
// 17 (255 - 17 * 14). Blue differs in every pixel, so a swapped row or column cannot go unnoticed.
// Pixel (0, 0) is fully transparent.
Bytes pictureRgba() {
  Bytes pixels;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      pixels.push_back(static_cast<unsigned char>(40 * x + 7));
      pixels.push_back(static_cast<unsigned char>(90 * y + 3));
      pixels.push_back(static_cast<unsigned char>(255 - 17 * (x + W * y)));
      pixels.push_back(static_cast<unsigned char>(x == 0 && y == 0 ? 0 : 60 * y + 10 * x + 20));
    }
  return pixels;
}

void writePam(const std::string& name, bool alpha) {
  std::string header = "P7\nWIDTH " + std::to_string(W) + "\nHEIGHT " + std::to_string(H) +
                       "\nDEPTH " + (alpha ? "4" : "3") + "\nMAXVAL 255\nTUPLTYPE " +
                       (alpha ? "RGB_ALPHA" : "RGB") + "\nENDHDR\n";
  Bytes bytes(header.begin(), header.end());
  Bytes rgba = pictureRgba();
  // Every fourth byte is alpha. Without it the 60 picture bytes shrink to 45, matching DEPTH 3 in
  // the header.
  for (size_t i = 0; i < rgba.size(); ++i)
    if (alpha || i % 4 != 3) bytes.push_back(rgba[i]);
  writeFile(name, bytes);
}

// A TGA file: 18-byte header, then the given colour map and pixel bytes.
struct TgaBytes {
  // The defaults describe one uncompressed 24-bit true-colour pixel. In the descriptor, 0x20 means
  // top row first, 0x10 means right to left, and the low four bits count the alpha bits.
  int type = 2, width = 1, height = 1, pixelBits = 24, descriptor = 0x20;
  // mapLength counts entries, not bytes; mapBits is the size of one entry.
  int mapType = 0, mapFirst = 0, mapLength = 0, mapBits = 0;
  Bytes id, map, pixels;
  // Fields are written as they stand, with no check that they agree with each other or with the
  // data, so the malformed cases can be built with the same type. The ID length is a single byte,
  // so id can hold at most 255 bytes.
  Bytes bytes() const {
    Bytes b = {static_cast<unsigned char>(id.size()), static_cast<unsigned char>(mapType),
               static_cast<unsigned char>(type)};
    // Low byte first, as TGA requires: 258 becomes 2, 1.
    auto put16 = [&](int v) {
      b.push_back(v & 0xff);
      b.push_back((v >> 8) & 0xff);
    };
    put16(mapFirst);
    put16(mapLength);
    b.push_back(static_cast<unsigned char>(mapBits));
    // These two zeros are the image's x and y position, not its size.
    put16(0);
    put16(0);
    put16(width);
    put16(height);
    b.push_back(static_cast<unsigned char>(pixelBits));
    b.push_back(static_cast<unsigned char>(descriptor));
    b.insert(b.end(), id.begin(), id.end());
    b.insert(b.end(), map.begin(), map.end());
    b.insert(b.end(), pixels.begin(), pixels.end());
    return b;
  }
};

// The in-memory counterpart of ourRgba: same layout, no file on disk, and again an empty vector on
// refusal.
Bytes loadRgba(const Bytes& file) {
  TgaImage image;
  if (!tgaLoadMemory(file.data(), file.size(), 4, false, TGA_TOP_FIRST, 1, &image)) return Bytes();
  return image.block;
}

// --- the written file -------------------------------------------------------------------------

TEST(TgaWrite, TwoByTwoColourByteLayout) {
  ImagePtr image(itCreateImage(2, 2, 3, IPL_DEPTH_8U, 0, 8), itDestroyImage);
  for (int y = 0; y < 2; ++y) {
    unsigned char* row = static_cast<unsigned char*>(itGetImageRow(image.get(), y));
    // The top row holds 1 to 6 and the second 7 to 12, so each byte in the file shows which sample
    // it came from. Fetching every row by itself keeps the test independent of row padding in
    // memory.
    for (int i = 0; i < 6; ++i) row[i] = static_cast<unsigned char>(1 + 6 * y + i);
  }
  itWriteImage("layout.tga", 0, image.get());
  const Bytes file = readFile("layout.tga");
  // Header, ID text, then 2 * 2 * 3 pixel bytes: file rows carry no padding. The assertion must
  // come before the iterator arithmetic below, which would run past a shorter file.
  ASSERT_EQ(file.size(), 18u + 21u + 12u);
  const Bytes header(file.begin(), file.begin() + 18);
  // ID length 21, no colour map, type 2; nine zeros for the map description and position; then
  // width 2, height 2, 24 bits and descriptor 32 for top row first.
  EXPECT_EQ(header, (Bytes{21, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2, 0, 24, 32}));
  EXPECT_EQ(std::string(file.begin() + 18, file.begin() + 39), "written with libtarga");
  // Each pixel is stored blue, green, red, so samples 1, 2, 3 appear as 3, 2, 1.
  EXPECT_EQ(Bytes(file.begin() + 39, file.end()), (Bytes{3, 2, 1, 6, 5, 4, 9, 8, 7, 12, 11, 10}));
}

struct HeaderCase {
  int channels, depth, origin;
  // Expected values of header bytes 2, 16 and 17.
  int type, pixelBits, descriptor;
  size_t dataBytes;  // of a 2 x 1 image
};
// GoogleTest prints parameters through this operator, so a failure names the case instead of
// dumping its bytes.
std::ostream& operator<<(std::ostream& out, const HeaderCase& t) {
  return out << t.channels << " channels, depth " << t.depth << ", origin " << t.origin;
}

class TgaWriteHeader : public testing::TestWithParam<HeaderCase> {};

TEST_P(TgaWriteHeader, TypeDepthAndDescriptorFollowTheImage) {
  const HeaderCase& t = GetParam();
  // The samples are left unset because only the file size and three header bytes are checked.
  ImagePtr image(itCreateImage(2, 1, t.channels, t.depth, t.origin, 8), itDestroyImage);
  itWriteImage("header.tga", 1, image.get());
  const Bytes file = readFile("header.tga");
  ASSERT_EQ(file.size(), 18 + 21 + t.dataBytes);
  EXPECT_EQ(file[2], t.type);
  EXPECT_EQ(file[16], t.pixelBits);
  EXPECT_EQ(file[17], t.descriptor);
}

// One or two channels give type 3, three or four give type 2. Pixel bits are channels times sample
// bits. The descriptor is 32 for origin 0 and 0 for origin 1, plus 8 when there is 8-bit alpha:
// two 8-bit channels with origin 0 give 16 bits and 32 + 8 = 40.
INSTANTIATE_TEST_SUITE_P(
    Formats, TgaWriteHeader,
    testing::Values(HeaderCase{1, IPL_DEPTH_8U, 0, 3, 8, 32, 2},
                    HeaderCase{2, IPL_DEPTH_8U, 0, 3, 16, 40, 4},
                    HeaderCase{3, IPL_DEPTH_8U, 1, 2, 24, 0, 6},
                    HeaderCase{4, IPL_DEPTH_8U, 1, 2, 32, 8, 8},
                    HeaderCase{1, IPL_DEPTH_16U, 0, 3, 16, 32, 4},
                    HeaderCase{3, IPL_DEPTH_16U, 1, 2, 48, 0, 12},
                    // 16-bit alpha: the four attribute bits cannot hold 16; none are declared
                    // rather than setting the right-to-left bit.
                    HeaderCase{2, IPL_DEPTH_16U, 0, 3, 32, 32, 8},
                    HeaderCase{4, IPL_DEPTH_16U, 1, 2, 64, 0, 16}));

TEST(TgaWrite, SixteenBitSamplesLittleEndianBlueFirst) {
  ImagePtr image(itCreateImage(1, 1, 4, IPL_DEPTH_16U, 0, 8), itDestroyImage);
  uint16_t* p = static_cast<uint16_t*>(itGetImageRow(image.get(), 0));
  p[0] = 0x0102;
  p[1] = 0x0304;
  p[2] = 0x0506;
  p[3] = 0x0708;
  itWriteImage("wide.tga", 0, image.get());
  const Bytes file = readFile("wide.tga");
  ASSERT_EQ(file.size(), 18u + 21u + 8u);
  // Blue 0x0506 comes first as 6, 5, then green 4, 3 and red 2, 1. Alpha 0x0708 stays last as 8,
  // 7.
  EXPECT_EQ(Bytes(file.begin() + 39, file.end()), (Bytes{6, 5, 4, 3, 2, 1, 8, 7}));
}

TEST(TgaWrite, RefusesWhatTheFormatCannotHold) {
  TgaImage record;
  // Only four bytes back a record that claims 70000 pixels, so tgaWrite has to refuse before it
  // reads any row.
  const unsigned char pixel[4] = {0, 0, 0, 0};
  // The width field has 16 bits, so 65535 is the largest size it can hold.
  record.width = 70000;
  record.height = 1;
  record.channels = 3;
  record.rows = pixel;
  EXPECT_FALSE(tgaWrite("refused.tga", record, 0));
  // Width goes back to a valid value so that the channel count alone causes the next refusal. The
  // later steps likewise repair one field before breaking another.
  record.width = 1;
  record.channels = 5;
  EXPECT_FALSE(tgaWrite("refused.tga", record, 0));
  record.channels = 1;
  record.sampleBits = 12;
  EXPECT_FALSE(tgaWrite("refused.tga", record, 0));
  record.sampleBits = 8;
  // Here the record itself is valid; the refusal comes from a path that cannot be opened.
  EXPECT_FALSE(tgaWrite("no/such/folder/x.tga", record, 0));
}

// --- files we write, read by ImageMagick ------------------------------------------------------

struct OursCase {
  // runLength must be 0 or 1, since the test also multiplies by it to work out the expected type.
  int channels, origin, runLength;
  // ImageMagick 6 takes 16-bit grey pixels for 5-5-5 colour, so grey + alpha is only read back
  // by us.
  bool magickReads = true;
};
std::ostream& operator<<(std::ostream& out, const OursCase& t) {
  return out << t.channels << " channels, origin " << t.origin << ", run-length " << t.runLength;
}

class TgaOursReadByMagick : public testing::TestWithParam<OursCase> {};

TEST_P(TgaOursReadByMagick, SameSamples) {
  const OursCase& t = GetParam();
  // Memory holds the picture top row first, or bottom row first for origin 1.
  const Bytes rgba = pictureRgba();
  TgaImage record;
  record.width = W;
  record.height = H;
  record.channels = t.channels;
  record.rowOrder = t.origin == 1 ? TGA_BOTTOM_FIRST : TGA_TOP_FIRST;
  record.bytesPerRow = W * t.channels + 3;  // padded rows
  // The filler 0xee stays in the three spare bytes of each row. A writer that ignored bytesPerRow
  // would put it into the file, and the comparison would fail.
  Bytes memory(record.bytesPerRow * H, 0xee), expected;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const unsigned char* p = &rgba[(y * W + x) * 4];
      // The weights add up to 16, so white stays 255. The division truncates: the first pixel (7,
      // 3, 255) gives 564 / 16 = 35.
      const unsigned grey = (3 * p[0] + 11 * p[1] + 2 * p[2]) / 16;
      const unsigned char pixel[4][4] = {{static_cast<unsigned char>(grey)},
                                         {static_cast<unsigned char>(grey), p[3]},
                                         {p[0], p[1], p[2]},
                                         {p[0], p[1], p[2], p[3]}};
      // With origin 1 the picture's top row goes into the last memory row: y = 0 gives m = 2.
      const int m = t.origin == 1 ? H - 1 - y : y;
      std::copy(pixel[t.channels - 1], pixel[t.channels - 1] + t.channels,
                &memory[m * record.bytesPerRow + x * t.channels]);
      const bool colour = t.channels >= 3, alpha = t.channels % 2 == 0;
      // Grey is repeated into all three colours, and a picture without alpha must read back as
      // opaque.
      for (int c = 0; c < 3; ++c) expected.push_back(colour ? p[c] : grey);
      expected.push_back(alpha ? p[3] : 255);
    }
  record.rows = memory.data();
  ASSERT_TRUE(tgaWrite("ours.tga", record, t.runLength));
  // Run-length types lie 8 above the plain ones: 2 becomes 10 and 3 becomes 11.
  EXPECT_EQ(readFile("ours.tga")[2], (t.channels <= 2 ? 3 : 2) + 8 * t.runLength);
  if (t.magickReads) {
    EXPECT_EQ(magickRgba("ours.tga"), expected);
  }
  // Our own reader is checked in every case, including those where magickReads is false.
  EXPECT_EQ(ourRgba("ours.tga"), expected);
}

INSTANTIATE_TEST_SUITE_P(Layouts, TgaOursReadByMagick,
                         testing::Values(OursCase{3, 0, 0}, OursCase{3, 1, 0}, OursCase{4, 0, 0},
                                         OursCase{4, 1, 0}, OursCase{1, 0, 0}, OursCase{1, 1, 0},
                                         OursCase{2, 0, 0, false}, OursCase{3, 0, 1},
                                         OursCase{4, 1, 1}, OursCase{1, 0, 1}));

// --- files ImageMagick writes, read by us -----------------------------------------------------

struct MagickCase {
  const char* what;
  bool alpha;
  // Placed between the input and output names on the convert command line.
  const char* options;
  int type;        // the image type ImageMagick should have chosen
  int descriptor;  // its origin bits (0x30 masked)
};
std::ostream& operator<<(std::ostream& out, const MagickCase& t) {
  return out << t.what;
}

class TgaMagickReadByUs : public testing::TestWithParam<MagickCase> {};

TEST_P(TgaMagickReadByUs, SameSamplesAsMagickShowsThem) {
  const MagickCase& t = GetParam();
  writePam("picture.pam", t.alpha);
  // Removes the file of an earlier case. If convert failed, that old file would otherwise be read
  // as if it were the new one.
  std::remove("magick.tga");
  run(std::string("convert picture.pam ") + t.options + " magick.tga 2>/dev/null");
  const Bytes file = readFile("magick.tga");
  ASSERT_GT(file.size(), 18u) << "ImageMagick wrote no file";
  // Confirms that the options really produced the variant the case is named for, before any pixels
  // are compared.
  EXPECT_EQ(file[2], t.type);
  EXPECT_EQ(file[17] & 0x30, t.descriptor);
  // The reference is ImageMagick's reading of its own output, not pictureRgba, because palette,
  // grey and flip options change the samples.
  const Bytes expected = magickRgba("magick.tga");
  // Without this, a failed convert and a refused load would both give empty vectors and compare
  // equal.
  ASSERT_EQ(expected.size(), static_cast<size_t>(W * H * 4));
  EXPECT_EQ(ourRgba("magick.tga"), expected);
}

// Origin bits: 0x00 is bottom left, 0x10 bottom right, 0x20 top left and 0x30 top right.
INSTANTIATE_TEST_SUITE_P(
    Variants, TgaMagickReadByUs,
    testing::Values(MagickCase{"colour", false, "", 2, 0x00},
                    MagickCase{"colour with alpha", true, "", 2, 0x00},
                    MagickCase{"run-length", false, "-compress RLE", 10, 0x00},
                    MagickCase{"run-length with alpha", true, "-compress RLE", 10, 0x00},
                    MagickCase{"grey", false, "-colorspace Gray", 3, 0x00},
                    MagickCase{"grey run-length", false, "-colorspace Gray -compress RLE", 11, 0},
                    MagickCase{"palette", false, "-type Palette", 1, 0x00},
                    MagickCase{"palette run-length", false, "-type Palette -compress RLE", 9, 0},
                    MagickCase{"top left", false, "-orient TopLeft", 2, 0x20},
                    MagickCase{"top right", false, "-orient TopRight", 2, 0x30},
                    MagickCase{"bottom right", true, "-orient BottomRight", 2, 0x10},
                    MagickCase{"flipped top left", false, "-flip -orient TopLeft", 2, 0x20},
                    MagickCase{"palette top right", false, "-type Palette -orient TopRight", 1,
                               0x30}));

// --- hand-made variants -----------------------------------------------------------------------

struct MadeCase {
  const char* what;
  TgaBytes file;
  Bytes rgba;  // 8-bit RGBA, top row first
};
std::ostream& operator<<(std::ostream& out, const MadeCase& t) {
  return out << t.what;
}

class TgaMadeVariants : public testing::TestWithParam<MadeCase> {};

TEST_P(TgaMadeVariants, Decode) {
  EXPECT_EQ(loadRgba(GetParam().file.bytes()), GetParam().rgba);
}

// The pixel bytes are not checked against the size or depth, so the malformed cases can pass too
// few.
TgaBytes made(int type, int width, int height, int bits, int descriptor, Bytes pixels) {
  TgaBytes f;
  f.type = type;
  f.width = width;
  f.height = height;
  f.pixelBits = bits;
  f.descriptor = descriptor;
  f.pixels = std::move(pixels);
  return f;
}

// Always a 2 x 1 picture stored top row first, so pixels should hold two indices. first is the
// index that the map's first entry answers to.
TgaBytes mapped(int type, int first, int mapBits, Bytes map, int indexBits, Bytes pixels) {
  TgaBytes f = made(type, 2, 1, indexBits, 0x20, std::move(pixels));
  f.mapType = 1;
  f.mapFirst = first;
  // Entry sizes are rounded up to whole bytes: 24 bits take 3, so 6 map bytes make 2 entries. This
  // has to be computed before map is moved from below.
  f.mapLength = static_cast<int>(map.size() / ((mapBits + 7) / 8));
  f.mapBits = mapBits;
  f.map = std::move(map);
  return f;
}

// Packet bytes: the high bit marks a run and the low seven bits hold the count minus one. So 0x82,
// 5 is three pixels of 5, the last of them in the second row, and 0x00, 6 is one raw pixel. With
// first index 5, index 6 picks the second entry {4, 5, 6}, shown as 6, 5, 4.
INSTANTIATE_TEST_SUITE_P(
    Files, TgaMadeVariants,
    testing::Values(
        // 5-5-5: red 31 -> 255, green 16 -> 132, blue 1 -> 8.
        MadeCase{"15-bit", made(2, 1, 1, 15, 0x20, {0x01, 0x7e}), {255, 132, 8, 255}},
        MadeCase{"16-bit with alpha bit",
                 made(2, 2, 1, 16, 0x21, {0x00, 0xfc, 0x1f, 0x00}),
                 {255, 0, 0, 255, 0, 0, 255, 0}},
        MadeCase{"16-bit without attribute bits ignores the top bit",
                 made(2, 1, 1, 16, 0x20, {0x1f, 0x00}),
                 {0, 0, 255, 255}},
        MadeCase{"32-bit", made(2, 1, 1, 32, 0x28, {1, 2, 3, 4}), {3, 2, 1, 4}},
        MadeCase{"bottom-first rows",
                 made(3, 1, 2, 8, 0x00, {10, 20}),
                 {20, 20, 20, 255, 10, 10, 10, 255}},
        MadeCase{
            "right-to-left", made(3, 2, 1, 8, 0x30, {10, 20}), {20, 20, 20, 255, 10, 10, 10, 255}},
        MadeCase{"grey with alpha", made(3, 1, 1, 16, 0x28, {50, 60}), {50, 50, 50, 60}},
        MadeCase{"16-bit grey", made(3, 1, 1, 16, 0x20, {0x00, 0x80}), {127, 127, 127, 255}},
        MadeCase{"48-bit", made(2, 1, 1, 48, 0x20, {1, 1, 2, 2, 3, 3}), {3, 2, 1, 255}},
        MadeCase{"run and raw packets crossing a row",
                 made(11, 2, 2, 8, 0x20, {0x82, 5, 0x00, 6}),
                 {5, 5, 5, 255, 5, 5, 5, 255, 5, 5, 5, 255, 6, 6, 6, 255}},
        MadeCase{"id field skipped",
                 [] {
                   TgaBytes f = made(3, 1, 1, 8, 0x20, {77});
                   // A reader that did not skip these three bytes would return 97, the code of
                   // 'a', instead of 77.
                   f.id = {'a', 'b', 'c'};
                   return f;
                 }(),
                 {77, 77, 77, 255}},
        MadeCase{"colour map with a first index",
                 mapped(1, 5, 24, {1, 2, 3, 4, 5, 6}, 8, {6, 5}),
                 {6, 5, 4, 255, 3, 2, 1, 255}},
        MadeCase{"colour map of 32-bit entries, 16-bit indices",
                 mapped(1, 0, 32, {1, 2, 3, 4, 5, 6, 7, 8}, 16, {1, 0, 0, 0}),
                 {7, 6, 5, 8, 3, 2, 1, 4}},
        MadeCase{"colour map, run-length",
                 mapped(9, 0, 24, {1, 2, 3, 4, 5, 6}, 8, {0x81, 1}),
                 {6, 5, 4, 255, 6, 5, 4, 255}},
        MadeCase{"true colour with a colour map to skip",
                 [] {
                   TgaBytes f = made(2, 1, 1, 24, 0x20, {1, 2, 3});
                   f.mapType = 1;
                   // Two 16-bit entries make the four bytes of 9, which must be skipped although
                   // true colour does not use them.
                   f.mapLength = 2;
                   f.mapBits = 16;
                   f.map = {9, 9, 9, 9};
                   return f;
                 }(),
                 {3, 2, 1, 255}}));

// --- wanted layouts ---------------------------------------------------------------------------

TEST(TgaLoad, WantedChannelsSampleWidthRowOrderAndAlignment) {
  // 2 x 2 colour, top row first: (255, 0, 0) (0, 255, 0) / (0, 0, 255) (16, 32, 48).
  const Bytes file = made(2, 2, 2, 24, 0x20, {0, 0, 255, 0, 255, 0, 255, 0, 0, 48, 32, 16}).bytes();
  TgaImage grey;
  ASSERT_TRUE(tgaLoadMemory(file.data(), file.size(), 1, false, TGA_BOTTOM_FIRST, 8, &grey));
  // Two one-byte samples are rounded up to the requested alignment of 8.
  EXPECT_EQ(grey.bytesPerRow, 8);
  EXPECT_EQ(grey.rowOrder, TGA_BOTTOM_FIRST);
  // Bottom row first: blue 2 * 255 / 16 = 31, (3 * 16 + 11 * 32 + 2 * 48) / 16 = 31; then red 47,
  // green 175.
  EXPECT_EQ((Bytes{grey.row(0)[0], grey.row(0)[1], grey.row(1)[0], grey.row(1)[1]}),
            (Bytes{31, 31, 47, 175}));

  TgaImage wide;
  ASSERT_TRUE(tgaLoadMemory(file.data(), file.size(), 2, true, TGA_TOP_FIRST, 1, &wide));
  EXPECT_EQ(wide.sampleBits, 16);
  // Two pixels of two 16-bit channels fill 8 bytes exactly, with nothing added at alignment 1.
  EXPECT_EQ(wide.bytesPerRow, 8);
  const uint16_t* row = reinterpret_cast<const uint16_t*>(wide.row(0));
  // Samples are widened before weighting. Weighting first would give 47 * 257 = 12079.
  EXPECT_EQ(row[0], 12287);  // 3 * 255 * 257 / 16 = 12287.8
  // The file has no alpha, so the wanted channel is filled with the 16-bit maximum.
  EXPECT_EQ(row[1], 65535);
}

TEST(TgaLoad, SixteenBitFileSamplesNarrowedByTruncation) {
  const Bytes file = made(3, 2, 1, 16, 0x20, {0xff, 0xff, 0x00, 0x01}).bytes();
  TgaImage narrow;
  ASSERT_TRUE(tgaLoadMemory(file.data(), file.size(), 1, false, TGA_TOP_FIRST, 1, &narrow));
  // Division by 257 maps 65535 to 255. Taking the high byte instead would turn 256 into 1.
  EXPECT_EQ((Bytes{narrow.row(0)[0], narrow.row(0)[1]}), (Bytes{255, 0}));  // 256 / 257 = 0
}

// --- malformed files --------------------------------------------------------------------------

struct BadCase {
  const char* what;
  Bytes file;
};
std::ostream& operator<<(std::ostream& out, const BadCase& t) {
  return out << t.what;
}

class TgaMalformed : public testing::TestWithParam<BadCase> {};

TEST_P(TgaMalformed, NoImageAndNothingTouched) {
  const Bytes& file = GetParam().file;
  TgaImage image;
  // A marker value: a failed load must leave the caller's record as it was.
  image.width = 123;
  EXPECT_FALSE(tgaLoadMemory(file.data(), file.size(), 3, false, TGA_TOP_FIRST, 4, &image));
  EXPECT_EQ(image.width, 123);
  EXPECT_TRUE(image.block.empty());
  writeFile("bad.tga", file);
  // The same bytes must also be refused when they come from disk through the image reader, which
  // then returns null.
  EXPECT_EQ(itReadImage("bad.tga", 0, 3, IPL_DEPTH_8U, 0, 8), nullptr);
}

// drop must not exceed the size, or the unsigned subtraction wraps round.
Bytes cut(Bytes b, size_t drop) {
  b.resize(b.size() - drop);
  return b;
}

// The huge size claims 65535 * 65535 * 4 bytes, about 17 GB, which does not fit in 32 bits. Its
// run-length twin has one packet, good for at most 128 pixels. Among the short cases, 0x82 asks
// for three pixels in an image of two, and index 3 lies just below a map that starts at 4.
INSTANTIATE_TEST_SUITE_P(
    Files, TgaMalformed,
    testing::Values(
        BadCase{"empty", {}}, BadCase{"short header", Bytes(10, 0)},
        BadCase{"no image", made(0, 1, 1, 24, 0x20, {1, 2, 3}).bytes()},
        BadCase{"unknown type", made(5, 1, 1, 24, 0x20, {1, 2, 3}).bytes()},
        BadCase{"zero width", made(2, 0, 1, 24, 0x20, {}).bytes()},
        BadCase{"unknown depth", made(2, 1, 1, 12, 0x20, {1, 2}).bytes()},
        BadCase{"pixels one byte short", cut(made(2, 2, 2, 24, 0x20, Bytes(12, 1)).bytes(), 1)},
        BadCase{"huge size, tiny file", made(2, 65535, 65535, 32, 0x20, {1, 2, 3, 4}).bytes()},
        BadCase{"huge run-length size, tiny file",
                made(10, 65535, 65535, 32, 0x20, {0xff, 1, 2, 3, 4}).bytes()},
        BadCase{"run-length data ends early", made(11, 4, 1, 8, 0x20, {0x81, 1}).bytes()},
        BadCase{"run-length raw packet short", made(11, 4, 1, 8, 0x20, {0x03, 1, 2}).bytes()},
        BadCase{"run-length packet past the image", made(11, 2, 1, 8, 0x20, {0x82, 1}).bytes()},
        BadCase{"id past the end",
                [] {
                  TgaBytes f = made(3, 1, 1, 8, 0x20, {});
                  Bytes b = f.bytes();
                  // The file ends right after its 18-byte header, yet now claims a 200-byte ID.
                  b[0] = 200;
                  return b;
                }()},
        BadCase{"colour index outside the map",
                mapped(1, 0, 24, {1, 2, 3}, 8, {0, 1}).bytes()},
        BadCase{"colour index below the first entry",
                mapped(1, 4, 24, {1, 2, 3}, 8, {4, 3}).bytes()},
        BadCase{"colour map longer than the file",
                cut(mapped(1, 0, 24, {1, 2, 3, 4, 5, 6}, 8, {}).bytes(), 2)},
        BadCase{"colour-mapped without a map",
                [] {
                  // made leaves mapType at 0, so the index has no map to look into.
                  TgaBytes f = made(1, 1, 1, 8, 0x20, {0});
                  return f.bytes();
                }()},
        BadCase{"unknown colour map entry depth", mapped(1, 0, 12, {1, 2}, 8, {0, 0}).bytes()},
        BadCase{"unknown colour map type",
                [] {
                  TgaBytes f = made(2, 1, 1, 24, 0x20, {1, 2, 3});
                  f.mapType = 7;
                  return f.bytes();
                }()}));

TEST(TgaLoad, MissingFileAndRefusedChannelCount) {
  TgaImage image;
  EXPECT_FALSE(tgaLoad("missing.tga", 3, false, TGA_TOP_FIRST, 1, &image));
  const Bytes file = made(3, 1, 1, 8, 0x20, {1}).bytes();
  EXPECT_FALSE(tgaLoadMemory(file.data(), file.size(), 0, false, TGA_TOP_FIRST, 1, &image));
  EXPECT_FALSE(tgaLoadMemory(file.data(), file.size(), 5, false, TGA_TOP_FIRST, 1, &image));
  // The same bytes load with one channel, so the two refusals above are due to the channel count
  // alone. A row alignment of 0 is accepted.
  EXPECT_TRUE(tgaLoadMemory(file.data(), file.size(), 1, false, TGA_TOP_FIRST, 0, &image));
}

}  // namespace
