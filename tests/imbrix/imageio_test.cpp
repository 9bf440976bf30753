// Tests of imageio's DevIL reader and writer against files made and read by ImageMagick:
// origins, channel orders, 16-bit samples, grey+alpha, palettes, overwrite, messages, bad files.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>

#include "imagefiles.h"
#include "itimageio.h"
#include "openilimage.h"

// DevIL's decoders leak a few hundred bytes on some broken files; that is not ours to mend.
extern "C" const char* __lsan_default_suppressions() {
  // LeakSanitizer finds this function by its unmangled name, hence the extern "C". The pattern
  // drops leaks whose allocation stack passes through libIL.so; leaks made elsewhere are still
  // reported.
  return "leak:libIL.so\n";
}

namespace {

// Three 8-bit channels make 15 bytes a row, which a BMP file stores as 16. Code that ignored the
// row stride would therefore shift the second and third rows.
const int W = 5;  // odd, so that rows carry padding bytes
const int H = 3;

// The samples ImageMagick gets for the source pictures.
Bytes rgbPicture() {
  return patternBytes(W * H * 3);
}
Bytes greyPicture() {
  return patternBytes(W * H, 53, 10);
}  // first value 10, a whitespace code
Bytes alphaPicture() {
  return patternBytes(W * H, 71, 255);
}

// Pairs the samples up as grey, alpha, grey, alpha: {10, 63} with {255, 70} gives {10, 255, 63,
// 70}. The loop runs over a and indexes b without a check, so b must be at least as long as a.
Bytes interleave(const Bytes& a, const Bytes& b) {
  Bytes out;
  for (size_t i = 0; i < a.size(); ++i) {
    out.push_back(a[i]);
    out.push_back(b[i]);
  }
  return out;
}

// 16-bit samples in memory order of the machine (little-endian) from 8-bit ones, v * 257.
Bytes widen(const Bytes& bytes) {
  // Since v * 257 equals v << 8 | v, both bytes of the sample are v and pushing it twice is
  // enough: 10 becomes 0x0A0A, which is 2570. Samples made this way look the same in either byte
  // order, so they cannot reveal swapped bytes.
  Bytes out;
  for (unsigned char v : bytes) {
    out.push_back(v);
    out.push_back(v);
  }
  return out;
}

// Expected RGB form of a grey picture: each value fills all three channels, so 10 becomes 10, 10,
// 10.
Bytes replicate(const Bytes& grey) {
  Bytes out;
  for (unsigned char v : grey) out.insert(out.end(), {v, v, v});
  return out;
}

// Gives "-size 5x3 -depth 8 " for ImageMagick. Raw rgb: and gray: input has no header, so these
// settings must stand before the input name; the trailing space lets callers append that name
// directly.
std::string size() {
  return "-size " + std::to_string(W) + "x" + std::to_string(H) + " -depth 8 ";
}

// Source files, made by ImageMagick once for all tests.
class ImageMagickFiles : public testing::Test {
 protected:
  // GoogleTest runs this once for each test suite, and the parameterized fixtures derived from
  // this class inherit it, so each of those suites writes the same files again under the same
  // names. Tests may read these files but should write their own results under other names. A
  // failed ASSERT returns at once, leaving the later files unmade.
  static void SetUpTestSuite() {
    writeBytes("pic.rgb", rgbPicture());
    writeBytes("grey.raw", greyPicture());
    writeBytes("alpha.raw", alphaPicture());
    // Both prefixes end in a space and already name their input, so what each command adds is
    // output options and the output file.
    const std::string rgb = "convert " + size() + "rgb:pic.rgb ";
    const std::string grey = "convert " + size() + "gray:grey.raw ";
    // The PNG24: prefix fixes the stored layout at 8-bit RGB. Without such a prefix ImageMagick
    // may choose a smaller PNG type that holds the same pixels, and the test would no longer cover
    // the layout it means to.
    ASSERT_TRUE(runCommand(rgb + "PNG24:upper_left.png"));
    ASSERT_TRUE(runCommand(rgb + "-type TrueColor BMP3:bottom_up.bmp"));
    // Going from 8 to 16 bits, ImageMagick scales v to v * 257, so that 255 becomes 65535; this is
    // the value widen() computes for the comparison.
    ASSERT_TRUE(runCommand(rgb + "-depth 16 PNG48:deep.png"));
    // The 15 pixels have at most 15 colours, which fit a palette of 256 entries, so nothing is
    // lost and the expanded file can be compared exactly with rgbPicture().
    ASSERT_TRUE(runCommand(rgb + "PNG8:palette.png"));
    ASSERT_TRUE(runCommand(rgb + "-quality 100 upper_left.jpg"));
    ASSERT_TRUE(runCommand(grey + "PNG:grey.png"));
    ASSERT_TRUE(runCommand(grey + "-define png:bit-depth=16 PNG:grey16.png"));
    // The second raw picture, read inside the escaped parentheses, becomes the opacity of the
    // first through CopyOpacity. Colour type 4 is PNG's grey with alpha; asking for it keeps the
    // file at two channels instead of RGBA.
    ASSERT_TRUE(runCommand(grey + "\\( " + size() +
                           "gray:alpha.raw \\) -compose CopyOpacity -composite "
                           "-define png:color-type=4 PNG:grey_alpha.png"));
    // A larger picture for the JPEG comparison and for the files cut in half, where the cut should
    // fall within the pixel data and not in the headers.
    const std::string big = "convert -size 64x48 gradient:red-blue -type TrueColor ";
    ASSERT_TRUE(runCommand(big + "big.png"));
    ASSERT_TRUE(runCommand(big + "big.jpg"));
    ASSERT_TRUE(runCommand(big + "BMP3:big.bmp"));
  }
};

struct ReadCase {
  const char* file;
  int channels;
  int depth;
  // Builds the expected samples when the test runs. A plain function pointer accepts both the
  // picture functions and lambdas without captures, so a case needing widen() or interleave() can
  // write it in place.
  Bytes (*samples)();
};

// ImageMagickFiles already derives from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second Test base.
class ReadsImageMagickFile : public ImageMagickFiles,
                             public testing::WithParamInterface<ReadCase> {};

TEST_P(ReadsImageMagickFile, WithTopRowFirstAndSamplesInRgbOrder) {
  const ReadCase& c = GetParam();
  // The caller owns the image that read() returns, and null means failure, so the ASSERT has to
  // come before the first use of the pointer.
  std::unique_ptr<ITImage> image(imageio::read(c.file));
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->getWidth(), W);
  EXPECT_EQ(image->getHeight(), H);
  EXPECT_EQ(image->getNumChannels(), c.channels);
  EXPECT_EQ(image->getDepth(), c.depth);
  // One and two channels both expect "GRAY": the sequence does not mention alpha for a grey+alpha
  // image, and the channel count tells the two apart.
  EXPECT_EQ(image->getChannelSeq(), c.channels == 3 ? "RGB" : c.channels == 4 ? "RGBA" : "GRAY");
  EXPECT_EQ(packedSamples(*image), c.samples());
}

INSTANTIATE_TEST_SUITE_P(
    Files, ReadsImageMagickFile,
    testing::Values(ReadCase{"upper_left.png", 3, IPL_DEPTH_8U, rgbPicture},
                    // Classic BMP: stored bottom row first, in blue, green, red order.
                    ReadCase{"bottom_up.bmp", 3, IPL_DEPTH_8U, rgbPicture},
                    ReadCase{"deep.png", 3, IPL_DEPTH_16U, [] { return widen(rgbPicture()); }},
                    ReadCase{"grey.png", 1, IPL_DEPTH_8U, greyPicture},
                    ReadCase{"grey16.png", 1, IPL_DEPTH_16U, [] { return widen(greyPicture()); }},
                    ReadCase{"grey_alpha.png", 2, IPL_DEPTH_8U,
                             [] { return interleave(greyPicture(), alphaPicture()); }}),
    [](const testing::TestParamInfo<ReadCase>& info) {
      // GoogleTest does not allow a dot in a parameterized test's name, so "upper_left.png"
      // becomes "upper_left_png". The names must also differ within the suite, which holds as long
      // as no file is listed twice.
      std::string name = info.param.file;
      for (char& ch : name)
        if (ch == '.') ch = '_';
      return name;
    });

TEST_F(ImageMagickFiles, BottomUpBmpIsReallyStoredBottomUp) {
  Bytes bmp = readBytes("bottom_up.bmp");
  ASSERT_GE(bmp.size(), 26u);
  // Bytes 22 to 25 of a BMP hold the height as a signed little-endian 32-bit number, hence the
  // minimum of 26 bytes above. For 3 rows they are 3, 0, 0, 0. A negative height would mean top
  // row first, and the bottom_up.bmp read case would then no longer prove that rows are flipped.
  int height = bmp[22] | bmp[23] << 8 | bmp[24] << 16 | bmp[25] << 24;
  EXPECT_EQ(height, H);  // positive height: the first stored row is the bottom row
}

TEST_F(ImageMagickFiles, PaletteFileReadsAsOneChannelOfIndices) {
  std::unique_ptr<ITImage> image(imageio::read("palette.png"));
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->getNumChannels(), 1);
  EXPECT_EQ(image->getChannelSeq(), "GRAY");
  // 15 different colours give 15 different indices below 15.
  Bytes indices = packedSamples(*image);
  for (unsigned char index : indices) EXPECT_LT(index, W * H);
  // Fifteen distinct values, each below 15, must be exactly 0 to 14, so no two pixels were merged
  // and no index was scaled up to a grey level. The braces around W * H compile because it is a
  // constant that fits size_t.
  EXPECT_EQ(std::set<unsigned char>(indices.begin(), indices.end()).size(), size_t{W * H});
}

TEST_F(ImageMagickFiles, JpegReadsLikeImageMagickDecodesIt) {
  ASSERT_TRUE(runCommand("convert big.png -interlace JPEG progressive.jpg"));
  for (const char* name : {"upper_left.jpg", "big.jpg", "progressive.jpg"}) {
    std::unique_ptr<ITImage> image(imageio::read(name));
    ASSERT_NE(image, nullptr) << name;
    ASSERT_EQ(image->getNumChannels(), 3);
    // rgb:- sends the decoded samples to standard output with no header, row by row from the top,
    // which is the layout they are compared in.
    Bytes expected = commandOutput(std::string("convert ") + name + " -depth 8 rgb:-");
    Bytes got = packedSamples(*image);
    ASSERT_EQ(got.size(), expected.size());
    int far = 0;
    // JPEG decoders may round differently, so a difference of up to 2 is accepted: 100 against 102
    // passes and 100 against 103 counts. The unsigned chars are promoted to int before the
    // subtraction, so a negative difference does not wrap. Counting gives one failure per file
    // instead of one per sample.
    for (size_t i = 0; i < got.size(); ++i) far += std::abs(got[i] - expected[i]) > 2;
    EXPECT_EQ(far, 0) << name;
  }
}

// readRGB8 gives what ImageMagick gives as 8-bit RGB for every kind of file.
class ReadsAsRgb8 : public ImageMagickFiles, public testing::WithParamInterface<const char*> {};

TEST_P(ReadsAsRgb8, SameSamplesAsImageMagick) {
  std::unique_ptr<ITImage> image(imageio::readRGB8(GetParam()));
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->getNumChannels(), 3);
  EXPECT_EQ(image->getDepth(), IPL_DEPTH_8U);
  EXPECT_EQ(image->getChannelSeq(), "RGB");
  // ImageMagick expands palettes, reduces 16-bit samples and leaves out alpha for its rgb: output,
  // so one comparison covers all the layouts listed below.
  EXPECT_EQ(packedSamples(*image),
            commandOutput(std::string("convert ") + GetParam() + " -depth 8 rgb:-"));
}

INSTANTIATE_TEST_SUITE_P(Files, ReadsAsRgb8,
                         testing::Values("upper_left.png", "bottom_up.bmp", "deep.png",
                                         "palette.png", "grey.png", "grey16.png",
                                         "grey_alpha.png"));

TEST_F(ImageMagickFiles, Rgb8OfGreyAlphaReplicatesGreyAndDropsAlpha) {
  std::unique_ptr<ITImage> image(imageio::readRGB8("grey_alpha.png"));
  ASSERT_NE(image, nullptr);
  // Compared with the source bytes and not with ImageMagick's conversion, so the result does not
  // depend on how that program treats alpha. Blending the grey with its alpha would fail here.
  EXPECT_EQ(packedSamples(*image), replicate(greyPicture()));
}

// The counterpart of PaletteFileReadsAsOneChannelOfIndices: for the same file read() returns the
// indices, while readRGB8() looks the colours up.
TEST_F(ImageMagickFiles, Rgb8OfPaletteGivesTheColours) {
  std::unique_ptr<ITImage> image(imageio::readRGB8("palette.png"));
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(packedSamples(*image), rgbPicture());
}

TEST(ImageioRead, MissingFileGivesOneFailureLine) {
  testing::internal::CaptureStderr();
  std::unique_ptr<ITImage> image(imageio::read("missing.png"));
  std::unique_ptr<ITImage> rgb(imageio::readRGB8("missing.png"));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(image, nullptr);
  EXPECT_EQ(rgb, nullptr);
  // Both calls run under one capture and must print this same line, so readRGB8() reports under
  // the name of read() and neither call adds a second message of its own.
  const std::string line = "imageio::read: Failed to load missing.png: could not open file\n";
  EXPECT_EQ(err, line + line);
}

TEST(ImageioRead, ErrorLeftOnDevILStackDoesNotFailTheRead) {
  // Push errors onto DevIL's stack the way an earlier failed call would.
  auto setError = reinterpret_cast<void (*)(unsigned int)>(dlsym(RTLD_DEFAULT, "ilSetError"));
  ASSERT_NE(setError, nullptr);
  // This test does not use the ImageMagickFiles fixture and may run alone, so it makes its own
  // source files.
  writeBytes("stack.rgb", rgbPicture());
  ASSERT_TRUE(runCommand("convert " + size() + "rgb:stack.rgb PNG24:stack.png"));
  // Three errors rather than one, so that code which takes a single old error off the stack before
  // loading would still find another and fail.
  for (int i = 0; i < 3; ++i) setError(0x0501);  // IL_INVALID_ENUM
  testing::internal::CaptureStderr();
  std::unique_ptr<ITImage> image(imageio::read("stack.png"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(packedSamples(*image), rgbPicture());
  // The stack is filled again because the read may have emptied it; write() has to cope with old
  // errors on its own account.
  for (int i = 0; i < 3; ++i) setError(0x0501);
  EXPECT_TRUE(imageio::write(*image, "stack_out.png"));
}

TEST_F(ImageMagickFiles, StringNameTypeCodeAndMemoryReadsMatchTheFileRead) {
  std::unique_ptr<ITImage> fromName(imageio::read(std::string("upper_left.png")));
  ASSERT_NE(fromName, nullptr);
  ASSERT_TRUE(runCommand("cp upper_left.png upper_left.dat"));
  // The extension .dat does not tell the format, so the type code passed here has to. The same
  // bytes under their .png name are read through the std::string overload above.
  std::unique_ptr<ITImage> fromType(imageio::read("upper_left.dat", 0x042A));  // IL_PNG
  ASSERT_NE(fromType, nullptr);
  Bytes file = readBytes("upper_left.png");
  // A memory block has neither name nor type code, so the format must be recognised from the bytes
  // themselves. The BMP below checks that this works for more than PNG and that its rows are
  // flipped here too.
  std::unique_ptr<ITImage> fromMemory(imageio::read(file.data(), file.size()));
  ASSERT_NE(fromMemory, nullptr);
  Bytes bmp = readBytes("bottom_up.bmp");
  std::unique_ptr<ITImage> bmpFromMemory(imageio::read(bmp.data(), bmp.size()));
  ASSERT_NE(bmpFromMemory, nullptr);
  EXPECT_EQ(packedSamples(*bmpFromMemory), rgbPicture());
  EXPECT_EQ(packedSamples(*fromName), rgbPicture());
  EXPECT_EQ(packedSamples(*fromType), rgbPicture());
  EXPECT_EQ(packedSamples(*fromMemory), rgbPicture());
}

// Broken files: each gives the failure line and no image, from a file and from memory.
struct BrokenCase {
  const char* name;
  const char* source;  // good file the broken one is cut from; null for made-up content
  size_t keep;         // bytes kept of the source (0: half of it)
  const char* content;
};

class BrokenFile : public ImageMagickFiles, public testing::WithParamInterface<BrokenCase> {};

TEST_P(BrokenFile, GivesFailureMessageAndNoImage) {
  const BrokenCase& c = GetParam();
  if (c.source != nullptr) {
    Bytes good = readBytes(c.source);
    ASSERT_FALSE(good.empty());
    // A keep of 0 means half the source. Any other value must be smaller than the source file,
    // because resize() would otherwise append zero bytes instead of cutting.
    good.resize(c.keep ? c.keep : good.size() / 2);
    writeBytes(c.name, good);
  } else {
    writeText(c.name, c.content);
  }
  testing::internal::CaptureStderr();
  std::unique_ptr<ITImage> image(imageio::read(c.name));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(image, nullptr);
  const std::string prefix = std::string("imageio::read: Failed to load ") + c.name + ": ";
  // Only the start of the line is fixed, since the reason after it depends on how the file is
  // broken. The count of newlines below then ensures that nothing else was printed, neither by the
  // reader nor by an image library.
  EXPECT_EQ(err.compare(0, prefix.size(), prefix), 0) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;

  Bytes bytes = readBytes(c.name);
  // empty.png leaves nothing to pass as a memory block, so that case ends here;
  // EmptyMemoryBlockIsRefused covers a missing block.
  if (bytes.empty()) return;
  testing::internal::CaptureStderr();
  std::unique_ptr<ITImage> fromMemory(imageio::read(bytes.data(), bytes.size()));
  err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(fromMemory, nullptr);
  // rfind() with position 0 can match only at the start of the string, so a result of 0 means that
  // the text begins with this prefix.
  EXPECT_EQ(err.rfind("imageio::read: Failed to load image from memory: ", 0), 0u) << err;
}

// The byte counts end on format boundaries. A PNG signature is 8 bytes, and the IHDR chunk adds 4
// + 4 + 13 + 4, giving 33. A BMP3 header is 14 + 40 = 54 bytes, and each row of 5 RGB pixels takes
// 15 bytes padded to 16, so 54 + 16 * 2 = 86 keeps two of the three rows. These values depend on W
// and H and must change with them.
INSTANTIATE_TEST_SUITE_P(
    Files, BrokenFile,
    testing::Values(BrokenCase{"half.png", "big.png", 0, nullptr},
                    BrokenCase{"half.jpg", "big.jpg", 0, nullptr},
                    BrokenCase{"half.bmp", "big.bmp", 0, nullptr},
                    BrokenCase{"signature_only.png", "upper_left.png", 8, nullptr},
                    BrokenCase{"header_only.png", "upper_left.png", 33, nullptr},
                    BrokenCase{"header_only.bmp", "bottom_up.bmp", 54, nullptr},
                    BrokenCase{"one_row_short.bmp", "bottom_up.bmp", 54 + 16 * 2, nullptr},
                    BrokenCase{"start_only.jpg", "upper_left.jpg", 20, nullptr},
                    BrokenCase{"junk.png", nullptr, 0, "this is not a picture at all"},
                    BrokenCase{"empty.png", nullptr, 0, ""},
                    BrokenCase{"unknown.xyz", nullptr, 0, "P5 1 1 255 x"}),
    [](const testing::TestParamInfo<BrokenCase>& info) {
      std::string name = info.param.name;
      for (char& ch : name)
        if (ch == '.') ch = '_';
      return name;
    });

// Files on which DevIL itself hangs, reads outside its buffer or allocates gigabytes; they were
// found by fuzzing and are kept in the fuzz corpus. Each is refused before DevIL sees it.
struct HostileCase {
  const char* file;
  const char* reason;
};

// Needs no ImageMagick files, since its input comes from the source tree.
class HostileFile : public testing::TestWithParam<HostileCase> {};

TEST_P(HostileFile, IsRefusedFromFileAndFromMemory) {
  const HostileCase& c = GetParam();
  const std::string path =
      std::string(VORNIK_SOURCE_DIR) + "/tests/fuzz/corpus/fuzz_imageio_memory/regress_" + c.file;
  Bytes bytes = readBytes(path);
  ASSERT_FALSE(bytes.empty()) << path;
  // Copied into the working directory under its short name, so that the expected message holds
  // just c.file and not a path that differs between machines.
  writeBytes(c.file, bytes);
  testing::internal::CaptureStderr();
  std::unique_ptr<ITImage> fromFile(imageio::read(c.file));
  std::unique_ptr<ITImage> fromMemory(imageio::read(bytes.data(), bytes.size()));
  std::unique_ptr<ITImage> rgb(imageio::readRGB8(c.file));
  EXPECT_EQ(fromFile, nullptr);
  EXPECT_EQ(fromMemory, nullptr);
  EXPECT_EQ(rgb, nullptr);
  const std::string fileLine =
      std::string("imageio::read: Failed to load ") + c.file + ": " + c.reason + "\n";
  // The whole output is compared, so the order here must follow the order of the calls above:
  // file, memory, then readRGB8(), which repeats the file line. Any further output would fail the
  // test.
  EXPECT_EQ(
      testing::internal::GetCapturedStderr(),
      fileLine + "imageio::read: Failed to load image from memory: " + c.reason + "\n" + fileLine);
}

INSTANTIATE_TEST_SUITE_P(Corpus, HostileFile,
                         testing::Values(HostileCase{"chunk_past_end.png", "truncated file"},
                                         HostileCase{"segment_past_end.jpg", "truncated file"},
                                         HostileCase{"no_marker.jpg", "truncated file"},
                                         HostileCase{"marker_after_scan.jpg", "truncated file"},
                                         HostileCase{"short_header.bmp", "truncated file"},
                                         HostileCase{"far_offset.bmp", "truncated file"},
                                         HostileCase{"huge_palette.bmp", "truncated file"},
                                         HostileCase{"tall.bmp", "image size out of range"},
                                         HostileCase{"huge_frame.jpg", "image size out of range"}),
                         [](const testing::TestParamInfo<HostileCase>& info) {
                           std::string name = info.param.file;
                           for (char& ch : name)
                             if (ch == '.') ch = '_';
                           return name;
                         });

TEST(ImageioRead, PngClaimingAnEnormousPictureIsRefused) {
  // Signature, an IHDR of 100000 x 100000 RGB pixels, IEND; the checksums do not matter here.
  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0,   0, 0,    13,
               'I',  'H', 'D', 'R', 0,    1,    0x86, 0xA0, 0,   1, 0x86, 0xA0,
               8,    2,   0,   0,   0,    0,    0,    0,    0,   0, 0,    0,
               0,    'I', 'E', 'N', 'D',  0xAE, 0x42, 0x60, 0x82};
  writeBytes("enormous.png", png);
  testing::internal::CaptureStderr();
  // 0x000186A0 is 100000, and that many pixels squared at 3 bytes each would take 30,000,000,000
  // bytes. The file holds no pixel data at all, yet the expected reason is the size and not a
  // truncated file, so the size check has to answer first.
  EXPECT_EQ(imageio::read("enormous.png"), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "imageio::read: Failed to load enormous.png: image size out of range\n");
}

// The limit applies to memory blocks: ReadSize below loads a GIF from a file through the same
// read() name.
TEST(ImageioRead, MemoryReadTakesOnlyPngJpegAndBmp) {
  Bytes gif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0,   0, 0, ',', 0,
               0,   0,   0,   1,   0,   1,   0, 0, 2, 2, 'D', 1, 0, ';'};
  testing::internal::CaptureStderr();
  EXPECT_EQ(imageio::read(gif.data(), gif.size()), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "imageio::read: Failed to load image from memory: not a PNG, JPEG or BMP file\n");
}

TEST(ImageioRead, EmptyMemoryBlockIsRefused) {
  testing::internal::CaptureStderr();
  // The cast selects the overload for memory blocks, since a bare nullptr could also stand for a
  // file name. The size is not zero, so the null pointer alone has to cause the refusal.
  EXPECT_EQ(imageio::read(static_cast<const void*>(nullptr), 10u), nullptr);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("imageio::read: Failed to load image from memory: ", 0), 0u);
}

// Written files, read back by ImageMagick's stream with the given map and storage.
struct WriteCase {
  int channels;
  int depth;
  // Channel letters for ImageMagick's stream: i is intensity and a is alpha. The order of the
  // letters is the order in which samples are put out.
  const char* map;
};

class WrittenPng : public testing::TestWithParam<WriteCase> {};

TEST_P(WrittenPng, ImageMagickAndOurReaderSeeTheSameSamples) {
  const WriteCase& c = GetParam();
  int sampleBytes = c.depth == IPL_DEPTH_16U ? 2 : 1;
  // The pattern fills 16-bit samples byte by byte instead of going through widen(), whose equal
  // byte pairs would hide a swapped byte order.
  Bytes samples = patternBytes(W * H * c.channels * sampleBytes, 29, 3);
  ITImage image = imageFromSamples(W, H, c.channels, c.depth, samples);
  const std::string name =
      "written_" + std::to_string(c.channels) + "_" + std::to_string(c.depth) + ".png";
  testing::internal::CaptureStderr();
  ASSERT_TRUE(imageio::write(image, name.c_str()));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  std::string storage = sampleBytes == 2 ? "short" : "char";
  // ImageMagick checks the file independently. Reading it back with imageio alone would miss a
  // mistake that the writer and the reader share, since the two would cancel out.
  EXPECT_EQ(commandOutput("stream -map " + std::string(c.map) + " -storage-type " + storage + " " +
                          name + " -"),
            samples);
  std::unique_ptr<ITImage> back(imageio::read(name.c_str()));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->getNumChannels(), c.channels);
  EXPECT_EQ(back->getDepth(), c.depth);
  EXPECT_EQ(packedSamples(*back), samples);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, WrittenPng,
    testing::Values(WriteCase{1, IPL_DEPTH_8U, "i"}, WriteCase{2, IPL_DEPTH_8U, "ia"},
                    WriteCase{3, IPL_DEPTH_8U, "rgb"}, WriteCase{4, IPL_DEPTH_8U, "rgba"},
                    WriteCase{1, IPL_DEPTH_16U, "i"}, WriteCase{3, IPL_DEPTH_16U, "rgb"}));

TEST(ImageioWrite, BmpRoundTripKeepsSamplesAndOrientation) {
  ITImage image = imageFromSamples(W, H, 3, IPL_DEPTH_8U, rgbPicture());
  ASSERT_TRUE(imageio::write(&image, "round.bmp"));
  // A writer and a reader that both forgot to flip the rows, or both swapped red and blue, would
  // still agree with each other, so ImageMagick has to see the right picture first.
  EXPECT_EQ(commandOutput("convert round.bmp -depth 8 rgb:-"), rgbPicture());
  std::unique_ptr<ITImage> back(imageio::read("round.bmp"));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(packedSamples(*back), rgbPicture());
}

TEST(ImageioWrite, BgrSequencesAreStoredAsRgb) {
  Bytes samples = patternBytes(W * H * 4, 13, 1);
  ITImage bgra = imageFromSamples(W, H, 4, IPL_DEPTH_8U, samples);
  forceColorModel(&bgra, "BGR");  // four channels: "BGRA"
  ASSERT_EQ(bgra.getChannelSeq(), "BGRA");
  ASSERT_TRUE(imageio::write(bgra, "bgra.png"));
  Bytes file = commandOutput("stream -map rgba -storage-type char bgra.png -");
  ASSERT_EQ(file.size(), samples.size());
  // Each pixel is four bytes, and red and blue change places while green and alpha stay: 1, 2, 3,
  // 4 in memory as BGRA must be 3, 2, 1, 4 in the file. The ASSERT on the size above keeps the
  // index i + 3 within the file's samples.
  for (size_t i = 0; i < samples.size(); i += 4) {
    EXPECT_EQ(file[i], samples[i + 2]);
    EXPECT_EQ(file[i + 1], samples[i + 1]);
    EXPECT_EQ(file[i + 2], samples[i]);
    EXPECT_EQ(file[i + 3], samples[i + 3]);
  }
}

TEST(ImageioWrite, ReplacesAnExistingFile) {
  ITImage first(W, H, 3, IPL_DEPTH_8U, true);
  ITImage second = imageFromSamples(W, H, 3, IPL_DEPTH_8U, rgbPicture());
  ASSERT_TRUE(imageio::write(first, "twice.png"));
  // DevIL by default refuses to save over an existing file, so the writer must provide for this.
  // Reading back proves that the contents were replaced and that the second call did not just
  // report success.
  ASSERT_TRUE(imageio::write(second, "twice.png"));
  std::unique_ptr<ITImage> back(imageio::read("twice.png"));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(packedSamples(*back), rgbPicture());
}

TEST(ImageioWrite, UnknownSequenceWarnsAndWritesRgb) {
  ITImage image = imageFromSamples(W, H, 3, IPL_DEPTH_8U, rgbPicture());
  forceColorModel(&image, "XYZ");
  testing::internal::CaptureStderr();
  EXPECT_TRUE(imageio::write(image, "xyz.png"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "imageio::write: Warning: Writing color sequence XYZ is unsupported, defaulting to "
            "RGB - hope that is okay!\n");
  // The samples go out in the order they have in memory, so an unknown three-channel sequence
  // costs a warning and not the picture.
  EXPECT_EQ(commandOutput("convert xyz.png -depth 8 rgb:-"), rgbPicture());
}

TEST(ImageioWrite, UnknownSequenceOfOtherThanThreeChannelsIsRefused) {
  ITImage image(W, H, 1, IPL_DEPTH_8U, true);
  forceColorModel(&image, "XY");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(imageio::write(image, "xy.png"));
  // Two messages are expected here, the warning about the sequence and then the error that one
  // channel cannot be RGB, so each is searched for separately. The sequence appears as XYAY for
  // the model "XY" set above.
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Warning: Writing color sequence XYAY is unsupported"), std::string::npos);
  EXPECT_NE(err.find("imageio::write: error writing xy.png: 1 channels cannot be written as RGB"),
            std::string::npos);
  EXPECT_FALSE(fileExists("xy.png"));
}

struct WriteFailure {
  const char* name;
  int depth;
  const char* reason;
};

class RefusedWrite : public testing::TestWithParam<WriteFailure> {};

TEST_P(RefusedWrite, ReturnsFalseWithTheErrorLine) {
  const WriteFailure& c = GetParam();
  ITImage image(W, H, 1, c.depth, true);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(imageio::write(image, c.name));
  // An exact match, so a failed write prints this one line and nothing from DevIL beside it.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            std::string("imageio::write: error writing ") + c.name + ": " + c.reason + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedWrite,
    testing::Values(WriteFailure{"no_such_folder/out.png", IPL_DEPTH_8U,
                                 "no such file or directory"},
                    WriteFailure{"out.unknownext", IPL_DEPTH_8U, "invalid extension"},
                    WriteFailure{"one_bit.png", IPL_DEPTH_1U, "unsupported sample depth 1"}));

// The size from the header alone, for files of every format read as ImageMagick writes them
// (38 x 23: DevIL refuses ImageMagick's PCX files of odd width), including variants whose size
// sits elsewhere.
TEST(ReadSize, IsTheSizeReadGivesForEveryFormat) {
  // Each entry is the tail of a convert command: options if needed, then the output name, which
  // may carry a format prefix. The output name must come last and hold no space, because the loop
  // cuts it out of the string.
  const char* const files[] = {"PNG24:size.png",
                               "-quality 90 size.jpg",
                               "-interlace JPEG progressive.jpg",
                               "-define jpeg:extent=0 -set comment hello commented.jpg",
                               "BMP3:size.bmp",
                               "BMP2:os2.bmp",
                               "size.gif",
                               "-type TrueColor size.pcx",
                               "size.ppm",
                               "-colorspace gray size.pgm",
                               "-compress none plain.ppm",
                               "-monochrome size.pbm",
                               "size.tga",
                               "-compress none size.tif",
                               "-compress lzw lzw.tiff"};
  for (const char* file : files) {
    ASSERT_TRUE(runCommand(std::string("convert -size 38x23 gradient:red-blue ") + file)) << file;
    // Keeps what follows the last space, then what follows the first colon, so "-compress lzw
    // lzw.tiff" gives lzw.tiff and "BMP3:size.bmp" gives size.bmp. If the character is missing,
    // the search returns npos, and npos + 1 wraps to 0, which keeps the whole string.
    const std::string name = std::string(file).substr(std::string(file).rfind(' ') + 1);
    const std::string path = name.substr(name.find(':') + 1);
    std::unique_ptr<ITImage> image(imageio::read(path.c_str()));
    ASSERT_NE(image, nullptr) << path;
    int width = 0, height = 0;
    ASSERT_TRUE(imageio::readSize(path.c_str(), &width, &height)) << path;
    EXPECT_EQ(width, 38) << path;
    EXPECT_EQ(height, 23) << path;
  }
  // The comment line contains "9 9", which a parser that does not skip comments would take for the
  // size. The real size, 2 x 1, follows on the next line, and its sides differ so that swapping
  // them would show.
  writeBytes("comment.pgm", Bytes{'P', '5', '\n', '#', ' ', '9', ' ', '9', '\n', '2', ' ', '1',
                                  '\n', '2', '5', '5', '\n', 0, 0});
  int width = 0, height = 0;
  ASSERT_TRUE(imageio::readSize("comment.pgm", &width, &height));
  EXPECT_EQ(width, 2);
  EXPECT_EQ(height, 1);
  for (const char* unknown : {"missing.png", "size.ico", "noextension"}) {
    EXPECT_FALSE(imageio::readSize(unknown, &width, &height)) << unknown;
  }
}

// Images a format cannot hold: refused with the reason before anything is written, where the
// writer used to wrap the size into its 16-bit header (a TGA 70000 wide read back 4464 wide),
// end the process (libjpeg beyond 65500) or write a file that no reader takes back.
struct UnfitImage {
  const char* name;
  int width, height, channels, depth;
  const char* reason;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter. Without it the
// struct would be shown as raw bytes, including pointer values that can change from run to run.
void PrintTo(const UnfitImage& c, std::ostream* out) {
  *out << c.name << " " << c.width << "x" << c.height << "x" << c.channels;
}

class UnfitWrite : public testing::TestWithParam<UnfitImage> {};

TEST_P(UnfitWrite, IsRefusedWithTheFormatsLimit) {
  const UnfitImage& c = GetParam();
  // A file left by an earlier run would make the fileExists() checks below fail although nothing
  // was written this time.
  std::remove(c.name);
  ITImage image(c.width, c.height, c.channels, c.depth, true);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(imageio::write(image, c.name));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            std::string("imageio::write: error writing ") + c.name + ": " + c.reason + "\n");
  EXPECT_FALSE(fileExists(c.name));
  // The same image goes through OpenILImage's own write(), which must apply the same limits. Only
  // the reason is searched for, so the text around it may differ from that of imageio::write().
  OpenILImage devil(image);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(devil.write(c.name));
  EXPECT_NE(testing::internal::GetCapturedStderr().find(c.reason), std::string::npos);
  EXPECT_FALSE(fileExists(c.name));
}

// Most size cases lie one past the limit: 65536 for TGA, 65535 for PCX and 65501 for JPEG. The
// other side stays at 1 or 2 pixels, which keeps the images small in memory. The reasons quote the
// numbers, so a changed limit or size has to be changed in both places.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnfitWrite,
    testing::Values(
        UnfitImage{"wide.tga", 70000, 2, 3, IPL_DEPTH_8U,
                   "the TGA format holds at most 65535 pixels a side, not 70000 x 2"},
        UnfitImage{"tall.tga", 2, 65536, 1, IPL_DEPTH_8U,
                   "the TGA format holds at most 65535 pixels a side, not 2 x 65536"},
        UnfitImage{"wide.pcx", 65535, 1, 3, IPL_DEPTH_8U,
                   "the PCX format holds at most 65534 pixels a side, not 65535 x 1"},
        UnfitImage{"wide.jpg", 65501, 1, 3, IPL_DEPTH_8U,
                   "the JPEG format holds at most 65500 pixels a side, not 65501 x 1"},
        UnfitImage{"float.png", 4, 4, 3, IPL_DEPTH_32F,
                   "the PNG format is written with 8 or 16-bit samples, not 32-bit floating "
                   "point ones"},
        UnfitImage{"float.tif", 4, 4, 3, IPL_DEPTH_32F,
                   "the TIFF format is written with 8 or 16-bit samples, not 32-bit floating "
                   "point ones"},
        UnfitImage{"deep.pgm", 4, 4, 1, IPL_DEPTH_16U,
                   "the PNM format is written with 8-bit samples, not 16-bit ones"},
        UnfitImage{"grey.tif", 4, 4, 1, IPL_DEPTH_8U,
                   "the TIFF format is written with 3 or 4 channels, not 1"},
        UnfitImage{"grey.pcx", 4, 4, 1, IPL_DEPTH_8U,
                   "the PCX format is written with 3 or 4 channels, not 1"},
        UnfitImage{"greyalpha.tga", 4, 4, 2, IPL_DEPTH_8U,
                   "the TGA format is written with 1, 3 or 4 channels, not 2"}));

// The largest side each 16-bit header holds still writes and reads back whole (a PCX row's
// byte count, even, is the field that runs out first).
TEST(UnfitWrite, LargestSideOfTheHeaderReadsBack) {
  // The PCX limit is one lower because its 16-bit count of bytes per row must be even: 65535
  // pixels would need 65536 bytes, which does not fit, while 65534 does. Together with the
  // refusals above this pins both sides of the limit for these two formats.
  const std::pair<const char*, int> widest[] = {{"widest.tga", 65535}, {"widest.pcx", 65534}};
  for (const auto& [name, side] : widest) {
    ITImage image(side, 1, 3, IPL_DEPTH_8U, true);
    ASSERT_TRUE(imageio::write(image, name)) << name;
    std::unique_ptr<ITImage> back(imageio::read(name));
    ASSERT_NE(back, nullptr) << name;
    EXPECT_EQ(back->getWidth(), side) << name;
    EXPECT_EQ(back->getHeight(), 1) << name;
  }
}

}  // namespace
