// Tests of Analyze 7.5 volumes: the 348 header bytes field by field, the data file layout,
// round trips of 8-bit, RGB and float stacks, a standard reader (nibabel), and bad volumes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "imagefiles.h"
#include "itimageio.h"

namespace {

// Owns the images of a stack.
struct Stack {
  // Raw owning pointers, because readAnalyze and writeAnalyze work on a plain vector of ITImage
  // pointers; whatever the reader appends here is deleted with the stack.
  std::vector<ITImage*> images;
  Stack() = default;
  // A copied stack would delete the same images twice. Declaring this constructor also removes the
  // implicit default one, hence the line above.
  Stack(const Stack&) = delete;
  ~Stack() {
    // A null entry, as one refusal test puts in, is harmless here: delete ignores it.
    for (ITImage* image : images) delete image;
  }
  void add(ITImage image) { images.push_back(new ITImage(image)); }
};

// Bytes per sample. The IPL depth constants keep the bit count in the low byte and mark signed
// types with the top bit, so the mask turns IPL_DEPTH_16S into 16 and the result into 2.
int sampleBytes(int depth) {
  return (depth & 0xFF) / 8;
}

// count images of the given layout, each with its own samples.
void fill(Stack& stack, int count, int width, int height, int channels, int depth) {
  // Appends rather than replaces, so several calls build a stack of mixed layouts. The last two
  // arguments change with i (31 and 0, then 33 and 5), so that swapped or repeated slices do not
  // compare equal.
  for (int i = 0; i < count; ++i)
    stack.add(imageFromSamples(
        width, height, channels, depth,
        patternBytes(size_t(width) * height * channels * sampleBytes(depth), 31 + 2 * i, 5 * i)));
}

// Reads low byte first, whatever the byte order of the host. The cast restores the sign: bytes FE
// FF give 0xFFFE, which becomes -2.
int int16At(const Bytes& b, int offset) {
  return static_cast<int16_t>(b[offset] | b[offset + 1] << 8);
}
// Each byte is widened to unsigned before its shift; as a plain int, a top byte of 128 or more
// shifted by 24 would run into the sign bit.
int32_t int32At(const Bytes& b, int offset) {
  return static_cast<int32_t>(uint32_t{b[offset]} | uint32_t{b[offset + 1]} << 8 |
                              uint32_t{b[offset + 2]} << 16 | uint32_t{b[offset + 3]} << 24);
}
// Copies the bit pattern instead of converting the number: 0x3F800000 gives 1.0. Going through
// memcpy avoids reading an integer through a float pointer.
float floatAt(const Bytes& b, int offset) {
  int32_t bits = int32At(b, offset);
  float value;
  std::memcpy(&value, &bits, 4);
  return value;
}

// Reads the volume; err receives the error stream.
void readVolume(Stack& stack, const std::string& name, std::string* err) {
  // Google Test allows one stderr capture at a time, so a caller must have closed its own before
  // calling this. Slices are appended to whatever the stack already holds.
  testing::internal::CaptureStderr();
  imageio::readAnalyze(stack.images, name);
  *err = testing::internal::GetCapturedStderr();
}

// The 348 bytes are checked in two passes: the listed fields by value, then every byte outside
// them for zero. A field written at a wrong offset therefore fails even if its right place happens
// to match.
TEST(AnalyzeHeader, HoldsEveryFieldAtItsOffset) {
  Stack stack;
  fill(stack, 3, 64, 48, 1, IPL_DEPTH_8U);
  testing::internal::CaptureStderr();
  ASSERT_TRUE(imageio::writeAnalyze(stack.images, "volume.hdr"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  Bytes h = readBytes("volume.hdr");
  ASSERT_EQ(h.size(), 348u);

  struct Field {
    int offset;
    int size;  // 1 char, 2 int16, 4 int32, -4 float32
    // A double holds every int32 and float32 exactly, so one column serves all four kinds and can
    // be compared with EXPECT_EQ.
    double value;
  };
  // Values for three 64 x 48 slices of one 8-bit channel. The dimensions from offset 40 on read 4,
  // 64, 48, 3, 1; offsets 70 and 72 hold the sample type 2 and its 8 bits.
  const Field fields[] = {
      {0, 4, 348},   {32, 4, 16384}, {38, 1, 'r'},  {40, 2, 4},    {42, 2, 64}, {44, 2, 48},
      {46, 2, 3},    {48, 2, 1},     {56, 1, ' '},  {60, 1, ' '},  {70, 2, 2},  {72, 2, 8},
      {80, -4, 1.0}, {84, -4, 1.0},  {88, -4, 1.0}, {140, 4, 255}, {144, 4, 0},
  };
  std::vector<bool> covered(348, false);
  for (const Field& f : fields) {
    double got = f.size == 1   ? h[f.offset]
                 : f.size == 2 ? int16At(h, f.offset)
                 : f.size == 4 ? int32At(h, f.offset)
                               : floatAt(h, f.offset);
    EXPECT_EQ(got, f.value) << "field at offset " << f.offset;
    // The negative size marks a float only for the choice of decoder; it still covers four bytes.
    for (int i = 0; i < (f.size < 0 ? -f.size : f.size); ++i) covered[f.offset + i] = true;
  }
  for (int i = 0; i < 348; ++i) {
    if (!covered[i]) {
      EXPECT_EQ(h[i], 0) << "byte " << i;
    }
  }
}

// Looks at the raw file without the reader, since a writer and a reader that both got the row
// order wrong would still agree in a round trip.
TEST(AnalyzeData, SlicesFollowEachOtherBottomRowFirst) {
  Stack stack;
  fill(stack, 3, 64, 48, 1, IPL_DEPTH_8U);
  ASSERT_TRUE(imageio::writeAnalyze(stack.images, "layout.hdr"));
  Bytes data = readBytes("layout.img");
  ASSERT_EQ(data.size(), 3u * 48 * 64);
  for (int i = 0; i < 3; ++i) {
    for (int row = 0; row < 48; ++row) {
      const auto* source = static_cast<const unsigned char*>(stack.images[i]->getRow(47 - row));
      // Rows are packed with nothing between them or between slices. Slice 1, stored row 0, starts
      // at (48 + 0) * 64 = 3072 and must equal row 47 of the second image.
      ASSERT_EQ(std::memcmp(data.data() + (i * 48 + row) * 64, source, 64), 0)
          << "slice " << i << " stored row " << row;
    }
  }
}

// The label serves twice, as the name of the test case and as the stem of its files, so it must be
// unique and made of letters, digits and underscores.
struct RoundTrip {
  const char* label;
  int channels;
  int depth;
  int datatype;
  int bitpix;
  const char* message;  // what reading prints
};

class AnalyzeRoundTrip : public testing::TestWithParam<RoundTrip> {};

// Type and bit count are checked in the header itself, because the samples alone could survive a
// wrong code that both directions share. The width of 5 gives rows of 5 bytes for uchar and 15 for
// rgb, so any padding to four bytes that slipped into the file would shift the later rows.
TEST_P(AnalyzeRoundTrip, ReadsBackTheWrittenSlices) {
  const RoundTrip& c = GetParam();
  Stack written;
  fill(written, 2, 5, 3, c.channels, c.depth);
  const std::string name = std::string(c.label) + ".hdr";
  ASSERT_TRUE(imageio::writeAnalyze(written.images, name));
  Bytes h = readBytes(name);
  EXPECT_EQ(int16At(h, 70), c.datatype);
  EXPECT_EQ(int16At(h, 72), c.bitpix);

  Stack back;
  std::string err;
  readVolume(back, name, &err);
  // The whole output is compared, so a type read without complaint must print nothing.
  EXPECT_EQ(err, c.message);
  ASSERT_EQ(back.images.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(back.images[i]->getNumChannels(), c.channels);
    EXPECT_EQ(back.images[i]->getDepth(), c.depth);
    EXPECT_EQ(packedSamples(*back.images[i]), packedSamples(*written.images[i])) << "slice " << i;
  }
}

// A notice, not a refusal: the types that print it still come back with all their slices and
// samples.
const char* NOT_UCHAR =
    "imageio::readAnalyze: Support only written for uchar, 1 or 3 channel images\n";

// The signed depth constants have the top bit set and are unsigned, which brace initialisation
// will not narrow to int without a cast.
INSTANTIATE_TEST_SUITE_P(
    Types, AnalyzeRoundTrip,
    testing::Values(RoundTrip{"uchar", 1, IPL_DEPTH_8U, 2, 8, ""},
                    RoundTrip{"rgb", 3, IPL_DEPTH_8U, 128, 24, ""},
                    RoundTrip{"float", 1, IPL_DEPTH_32F, 16, 32, NOT_UCHAR},
                    RoundTrip{"short", 1, static_cast<int>(IPL_DEPTH_16S), 4, 16, NOT_UCHAR},
                    RoundTrip{"int", 1, static_cast<int>(IPL_DEPTH_32S), 8, 32, NOT_UCHAR},
                    RoundTrip{"double", 1, IPL_DEPTH_64F, 64, 64, NOT_UCHAR}),
    [](const testing::TestParamInfo<RoundTrip>& info) { return std::string(info.param.label); });

// nibabel, a standard reader of these volumes, sees our samples with the bottom row of each
// slice first along its second axis.
TEST(AnalyzeVolume, StandardReaderSeesTheSameVolume) {
  // The import is tried first so that a machine without the module skips the test instead of
  // failing it.
  if (!runCommand("/usr/bin/python3 -c 'import nibabel' 2>/dev/null"))
    GTEST_SKIP() << "python3-nibabel is not installed";
  Stack stack;
  for (int i = 0; i < 2; ++i) {
    ITImage slice(6, 4, 1, IPL_DEPTH_32F, false);
    // Each sample is its running index over 64, from 0 to 47/64. Such fractions are exact in a
    // 32-bit float, so the final comparison can be byte for byte.
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 6; ++x)
        *static_cast<float*>(slice(x, y, 0)) = (i * 24 + y * 6 + x) / 64.0f;
    stack.add(slice);
  }
  ASSERT_TRUE(imageio::writeAnalyze(stack.images, "nib.hdr"));
  // The script turns nibabel's x, y, slice order into slice, y, x and flips y, which puts the top
  // row first as in our images. The reshape drops the fourth axis of length 1.
  writeText("nib.py",
            "import sys, numpy as np, nibabel as nib\n"
            "img = nib.AnalyzeImage.from_filename('nib.hdr')\n"
            "h = img.header\n"
            "print(list(h['dim'][:5]), int(h['datatype']), int(h['bitpix']), "
            "[float(z) for z in h.get_zooms()[:3]], int(h['glmax']))\n"
            "a = np.asanyarray(img.dataobj)\n"
            "a = a.reshape(a.shape[:3], order='F')\n"
            "a = a.transpose(2, 1, 0)[:, ::-1, :]\n"
            "open('nib.raw', 'wb').write(np.ascontiguousarray(a, dtype='<f4').tobytes())\n");
  // Standard error is merged in, so a Python failure shows up as text in the mismatch.
  EXPECT_EQ(commandText("/usr/bin/python3 nib.py 2>&1"),
            "[4, 6, 4, 2, 1] 16 32 [1.0, 1.0, 1.0] 255\n");
  Bytes expected = packedSamples(*stack.images[0]);
  Bytes second = packedSamples(*stack.images[1]);
  expected.insert(expected.end(), second.begin(), second.end());
  EXPECT_EQ(readBytes("nib.raw"), expected);
}

// The name has two dots on purpose: cutting at the first one would give scan.img.
TEST(AnalyzeNames, DataFileReplacesOnlyTheLastFourCharacters) {
  Stack stack;
  fill(stack, 1, 2, 2, 1, IPL_DEPTH_8U);
  ASSERT_TRUE(imageio::writeAnalyze(stack.images, "scan.v2.hdr"));
  EXPECT_TRUE(fileExists("scan.v2.img"));
  Stack back;
  std::string err;
  readVolume(back, "scan.v2.hdr", &err);
  EXPECT_EQ(back.images.size(), 1u);
}

// An unexpected ending only causes a message; the last four characters are replaced all the same,
// so odd.hdx pairs with odd.img in both directions.
TEST(AnalyzeNames, OtherEndingsAreReportedAndStillUsed) {
  Stack stack;
  fill(stack, 1, 2, 2, 1, IPL_DEPTH_8U);
  testing::internal::CaptureStderr();
  EXPECT_TRUE(imageio::writeAnalyze(stack.images, "odd.hdx"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "imageio::writeAnalyze: Not a .hdr file: odd.hdx\n");
  EXPECT_TRUE(fileExists("odd.img"));
  Stack back;
  std::string err;
  readVolume(back, "odd.hdx", &err);
  EXPECT_EQ(err, "imageio::readAnalyze: Not a .hdr file\n");
  EXPECT_EQ(back.images.size(), 1u);
}

// Replacing the last four characters of self.img gives self.img again, so header and data would
// overwrite each other. This is the one odd ending that is refused, after the usual message about
// it.
TEST(AnalyzeNames, HeaderNamedLikeItsDataFileIsRefused) {
  Stack stack;
  fill(stack, 1, 2, 2, 1, IPL_DEPTH_8U);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(imageio::writeAnalyze(stack.images, "self.img"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "imageio::writeAnalyze: Not a .hdr file: self.img\n"
            "imageio::writeAnalyze: Nothing written, the header would be its own data file: "
            "self.img\n");
  EXPECT_FALSE(fileExists("self.img"));
}

TEST(AnalyzeNames, NameShorterThanFourCharactersIsRefused) {
  Stack stack;
  fill(stack, 1, 2, 2, 1, IPL_DEPTH_8U);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(imageio::writeAnalyze(stack.images, "ab"));
  // Reads into a stack that already holds an image: the count of 1 below shows that a refused read
  // neither appends to the list nor clears it.
  imageio::readAnalyze(stack.images, "abc");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "imageio::writeAnalyze: Name too short for a .hdr file: ab\n"
            "imageio::readAnalyze: Name too short for a .hdr file: abc\n");
  EXPECT_EQ(stack.images.size(), 1u);
}

// Widths run 4, 5, 5, 4 and the last image has three channels. Three differences are printed
// before the refusal, so the check goes through the whole stack instead of stopping at the first
// mismatch, and it leaves neither file behind.
TEST(AnalyzeWrite, ImagesThatDifferAreReportedOncePerImageAndNothingIsWritten) {
  Stack stack;
  fill(stack, 1, 4, 3, 1, IPL_DEPTH_8U);
  fill(stack, 2, 5, 3, 1, IPL_DEPTH_8U);
  fill(stack, 1, 4, 3, 3, IPL_DEPTH_8U);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(imageio::writeAnalyze(stack.images, "mixed.hdr"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "imageio::writeAnalyze: Images don't all have same width\n"
            "imageio::writeAnalyze: Images don't all have same width\n"
            "imageio::writeAnalyze: Images don't all have same number of channels\n"
            "imageio::writeAnalyze: Nothing written, the slices of a volume must agree\n");
  EXPECT_FALSE(fileExists("mixed.hdr"));
  EXPECT_FALSE(fileExists("mixed.img"));
}

// 40000 exceeds 32767, the largest signed 16-bit dimension. An empty list and a null entry get
// messages of their own.
TEST(AnalyzeWrite, RefusesWhatTheHeaderCannotHold) {
  Stack empty;
  Stack wide;
  wide.add(ITImage(40000, 1, 1, IPL_DEPTH_8U, false));
  Stack nulls;
  nulls.images.push_back(nullptr);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(imageio::writeAnalyze(empty.images, "empty.hdr"));
  EXPECT_FALSE(imageio::writeAnalyze(wide.images, "wide.hdr"));
  EXPECT_FALSE(imageio::writeAnalyze(nulls.images, "null.hdr"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "imageio::writeAnalyze: No images to write\n"
            "imageio::writeAnalyze: Nothing written, 40000x1x1 does not fit the header's 16-bit "
            "dimensions\n"
            "imageio::writeAnalyze: The list holds a null image\n");
}

TEST(AnalyzeWrite, FileThatCannotBeCreatedGivesFalse) {
  Stack stack;
  fill(stack, 1, 2, 2, 1, IPL_DEPTH_8U);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(imageio::writeAnalyze(stack.images, "no_such_folder/x.hdr"));
  EXPECT_EQ(
      testing::internal::GetCapturedStderr(),
      "imageio::writeAnalyze: Cannot write no_such_folder/x.hdr: no such file or directory\n");
}

// Four channels count as a success with a warning: type and bit count stay 0, yet all 2 * 2 * 4 =
// 16 sample bytes are written.
TEST(AnalyzeWrite, FourChannelsAreWrittenWithoutSampleType) {
  Stack stack;
  fill(stack, 1, 2, 2, 4, IPL_DEPTH_8U);
  testing::internal::CaptureStderr();
  EXPECT_TRUE(imageio::writeAnalyze(stack.images, "four.hdr"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "imageio::writeAnalyze: Only unsigned byte supported for 3 channel\n");
  Bytes h = readBytes("four.hdr");
  EXPECT_EQ(int16At(h, 70), 0);
  EXPECT_EQ(int16At(h, 72), 0);
  EXPECT_EQ(readBytes("four.img").size(), 16u);
}

// Bad volumes: a uchar volume of 4 x 3 x 2 with one header change or another data size.
struct BadVolume {
  const char* label;
  // May be null, for cases that differ only in the data file. A plain function pointer suffices
  // because the lambdas capture nothing.
  void (*change)(Bytes& header);
  long dataBytes;  // -1: no data file
  size_t slices;   // appended
  // Only a part of what is printed; the test searches for it, so a case may name just the telling
  // words.
  const char* message;
};

// The inverse of int16At, low byte first: -2 is stored as FE FF.
void setInt16(Bytes& h, int offset, int value) {
  h[offset] = static_cast<unsigned char>(value & 0xFF);
  h[offset + 1] = static_cast<unsigned char>((value >> 8) & 0xFF);
}

class BadAnalyzeVolume : public testing::TestWithParam<BadVolume> {};

// Starts from a valid volume and then damages it, so each case fails for its own reason and not
// for some other flaw in the header.
TEST_P(BadAnalyzeVolume, ReportsAndKeepsOnlyWholeSlices) {
  const BadVolume& c = GetParam();
  Stack stack;
  fill(stack, 2, 4, 3, 1, IPL_DEPTH_8U);
  const std::string name = std::string(c.label) + ".hdr";
  const std::string data = std::string(c.label) + ".img";
  ASSERT_TRUE(imageio::writeAnalyze(stack.images, name));
  Bytes header = readBytes(name);
  if (c.change) c.change(header);
  writeBytes(name, header);
  // The valid data file must go first, or the case with -1 would find it and read two good slices.
  // A size of 0 is different: it leaves an empty file.
  std::remove(data.c_str());
  if (c.dataBytes >= 0) writeBytes(data, patternBytes(static_cast<size_t>(c.dataBytes)));

  Stack back;
  std::string err;
  readVolume(back, name, &err);
  EXPECT_EQ(back.images.size(), c.slices);
  EXPECT_NE(err.find(c.message), std::string::npos) << err;
  // Slice i holds bytes 12 i .. 12 i + 11 of the data file, its bottom row first.
  Bytes file = patternBytes(static_cast<size_t>(c.dataBytes > 0 ? c.dataBytes : 0));
  // The expected rows are taken from the file in reverse: for slice 0 bytes 8 to 11, then 4 to 7,
  // then 0 to 3, giving the image from its top row down.
  for (size_t i = 0; i < back.images.size(); ++i) {
    ASSERT_EQ(back.images[i]->getWidth(), 4);
    ASSERT_EQ(back.images[i]->getHeight(), 3);
    Bytes expected;
    for (int row = 2; row >= 0; --row)
      expected.insert(expected.end(), file.begin() + 12 * i + 4 * row,
                      file.begin() + 12 * i + 4 * row + 4);
    EXPECT_EQ(packedSamples(*back.images[i]), expected) << "slice " << i;
  }
}

// A slice takes 4 * 3 = 12 bytes, so 23 bytes hold one whole slice and 24 hold two. With 32767
// slices the header describes 393204 bytes, but only the two present are read. Reversing the first
// four bytes turns 348, or 0x0000015C, into 0x5C010000, which is 1543569408. The four_d and orient
// cases only print a message and still give both slices.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadAnalyzeVolume,
    testing::Values(
        BadVolume{"short_data", nullptr, 23, 1,
                  "imageio::readAnalyze: short_data.img holds 23 bytes, the header describes 24; "
                  "reading 1 whole slices\n"},
        BadVolume{"no_data", nullptr, 0, 0, "holds 0 bytes"},
        BadVolume{"longer_data", nullptr, 30, 2, "holds 30 bytes, the header describes 24"},
        BadVolume{"missing_data", nullptr, -1, 0,
                  "imageio::readAnalyze: Cannot open missing_data.img, no slices read\n"},
        BadVolume{"unknown_datatype", [](Bytes& h) { setInt16(h, 70, 7); }, 24, 0,
                  "imageio::readAnalyze: Unknown datatype 7 with bitpix 8, no slices read\n"},
        BadVolume{"rgb_of_other_bitpix",
                  [](Bytes& h) {
                    // Type 128 goes with 24 bits in a volume we write; paired with 8 bits it
                    // yields no slices.
                    setInt16(h, 70, 128);
                    setInt16(h, 72, 8);
                  },
                  24, 0, "Only unsigned byte supported for 3 channel\n"},
        BadVolume{"zero_width", [](Bytes& h) { setInt16(h, 42, 0); }, 24, 0,
                  "imageio::readAnalyze: Bad dimensions 0x3x2 in zero_width.hdr, no slices read\n"},
        BadVolume{"negative_slices", [](Bytes& h) { setInt16(h, 46, -2); }, 24, 0,
                  "Bad dimensions 4x3x-2"},
        BadVolume{"huge_slices", [](Bytes& h) { setInt16(h, 46, 32767); }, 24, 2,
                  "describes 393204; reading 2 whole slices"},
        BadVolume{"big_endian", [](Bytes& h) { std::reverse(h.begin(), h.begin() + 4); }, 24, 0,
                  "is not an Analyze header (sizeof_hdr 1543569408), no slices read\n"},
        BadVolume{"short_header", [](Bytes& h) { h.resize(100); }, 24, 0,
                  "imageio::readAnalyze: Cannot read a 348-byte header from short_header.hdr, "
                  "no slices read\n"},
        BadVolume{"four_d", [](Bytes& h) { setInt16(h, 48, 2); }, 24, 2,
                  "imageio::readAnalyze: Support only written for 3d images, not 4d\n"},
        BadVolume{"orient", [](Bytes& h) { h[252] = 1; }, 24, 2,
                  "imageio::readAnalyze: Support only written for orient 0\n"}),
    [](const testing::TestParamInfo<BadVolume>& info) { return std::string(info.param.label); });

// A file that is not there gets the same message as one shorter than 348 bytes.
TEST(AnalyzeRead, MissingHeaderAppendsNothing) {
  Stack stack;
  std::string err;
  readVolume(stack, "nothing_here.hdr", &err);
  EXPECT_TRUE(stack.images.empty());
  EXPECT_EQ(err,
            "imageio::readAnalyze: Cannot read a 348-byte header from nothing_here.hdr, no "
            "slices read\n");
}

}  // namespace
