// PNG files written in bands of rows and read back on all cores: every kind of image the toolkit
// writes reads with the same samples in ImageMagick, Pillow and libpng; the bytes do not depend
// on the thread count; files that other encoders cut into bands read in parallel too; and
// damaged or hostile band indexes fall back to libpng, which then reads or refuses the file.
#include "pngbands.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "imagefiles.h"
#include "itimageio.h"
#include "pngcodec.h"
#include "threadcount.h"

namespace {

// ---- Files taken apart and put together again ----

uint32_t bigEndian(const unsigned char* p) {
  // Widening each byte to uint32_t before its shift keeps the top byte out of the sign bit of an
  // int. The caller must have four readable bytes at p.
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// The inverse of bigEndian: the shifts run 24, 16, 8, 0 and the cast keeps the low byte of each,
// so 997 (0x3E5) is appended as 00 00 03 E5.
void appendBigEndian(Bytes* out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out->push_back(static_cast<unsigned char>(value >> shift));
}

// One PNG chunk without its length and checksum. fileOf works both out again from type and data,
// so a test can edit a chunk freely and still get a well-formed file.
struct Chunk {
  std::string type;
  Bytes data;
};

const Bytes SIGNATURE = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// Expects a whole, well-formed file, as the length fields are used as they stand. The 12 bytes
// beside the data are length, type and checksum, four each; the loop ends when fewer than that
// remain.
std::vector<Chunk> chunksOf(const Bytes& file) {
  std::vector<Chunk> chunks;
  for (size_t at = SIGNATURE.size(); at + 12 <= file.size();) {
    const uint32_t length = bigEndian(&file[at]);
    chunks.push_back(Chunk{std::string(file.begin() + at + 4, file.begin() + at + 8),
                           Bytes(file.begin() + at + 8, file.begin() + at + 8 + length)});
    at += 12 + length;
  }
  return chunks;
}

// The file with correct checksums for every chunk.
Bytes fileOf(const std::vector<Chunk>& chunks) {
  Bytes file = SIGNATURE;
  for (const Chunk& chunk : chunks) {
    appendBigEndian(&file, static_cast<uint32_t>(chunk.data.size()));
    // PNG's checksum covers the type and the data but not the length, so these two are joined
    // before crc32 runs over them.
    Bytes body(chunk.type.begin(), chunk.type.end());
    body.insert(body.end(), chunk.data.begin(), chunk.data.end());
    file.insert(file.end(), body.begin(), body.end());
    appendBigEndian(&file,
                    static_cast<uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
  }
  return file;
}

// Gives the first chunk of the type, or -1 if there is none. The tests use the sign as "is it
// there" and the value as the chunk's place in the file.
int chunkIndex(const std::vector<Chunk>& chunks, const std::string& type) {
  for (size_t i = 0; i < chunks.size(); ++i)
    if (chunks[i].type == type) return static_cast<int>(i);
  return -1;
}

// One entry of the band index. The offset counts bytes in the joined data of the IDAT chunks, zlib
// header included, not bytes in the file.
struct BandEntry {
  uint32_t firstRow;
  uint32_t offset;
};

// Reads a four-byte count and then eight bytes an entry, row before offset. The index must hold at
// least the count.
std::vector<BandEntry> bandsOf(const Bytes& index) {
  std::vector<BandEntry> bands(bigEndian(index.data()));
  // Entry b ends at byte 4 + 8 * b + 8, which is the 12 + 8 * b tested here. Entries that the
  // count promises but the data lacks stay zero instead of being read past the end.
  for (size_t b = 0; b < bands.size() && 12 + 8 * b <= index.size(); ++b)
    bands[b] = BandEntry{bigEndian(&index[4 + 8 * b]), bigEndian(&index[8 + 8 * b])};
  return bands;
}

// The inverse of bandsOf. The count comes from the vector, so it agrees with the entries; a test
// that wants a wrong count has to edit the chunk's bytes itself.
Bytes indexOf(const std::vector<BandEntry>& bands) {
  Bytes index;
  appendBigEndian(&index, static_cast<uint32_t>(bands.size()));
  for (const BandEntry& band : bands) {
    appendBigEndian(&index, band.firstRow);
    appendBigEndian(&index, band.offset);
  }
  return index;
}

// The zlib stream that the image data chunks hold together.
Bytes streamOf(const std::vector<Chunk>& chunks) {
  // Chunk borders carry no meaning for the stream, and the index offsets count across them, so the
  // parts are joined before anything is inflated.
  Bytes stream;
  for (const Chunk& chunk : chunks)
    if (chunk.type == "IDAT") stream.insert(stream.end(), chunk.data.begin(), chunk.data.end());
  return stream;
}

// The inflated stream: each row's filter type byte and its filtered samples.
Bytes inflated(const Bytes& stream, size_t expected) {
  // The spare byte lets a stream that is one byte too long show up as a size other than the
  // expected one, which the caller then compares.
  Bytes out(expected + 1);
  uLongf size = static_cast<uLongf>(out.size());
  EXPECT_EQ(uncompress(out.data(), &size, stream.data(), static_cast<uLong>(stream.size())), Z_OK);
  out.resize(size);
  return out;
}

// ---- Images and what other programs read from their files ----

// Samples that differ from pixel to pixel and row to row without being noise.
ITImage testImage(int width, int height, int channels, int depth) {
  const size_t count =
      size_t{static_cast<size_t>(width)} * height * channels * (depth == IPL_DEPTH_16U ? 2 : 1);
  Bytes samples = patternBytes(count, 71, 5);
  // The square makes the change between neighbours depend on the position, and i / 4099 steps up
  // slowly along the image. At i = 100 the pattern byte is XORed with 10000 >> 11 = 4 and with 0.
  // The cast keeps the low eight bits.
  for (size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<unsigned char>(samples[i] ^ (i * i >> 11) ^ (i / 4099));
  return imageFromSamples(width, height, channels, depth, samples);
}

// ImageMagick's samples (16-bit ones in the machine's order).
Bytes magickSamples(const std::string& file, int channels, bool wide) {
  // Indexed by channels - 1, so one channel takes "i" and four take "rgba"; channels must be 1 to
  // 4.
  static const char* MAPS[] = {"i", "ia", "rgb", "rgba"};
  return commandOutput(std::string("stream -map ") + MAPS[channels - 1] + " -storage-type " +
                       (wide ? "short" : "char") + " " + file + " -");
}

// Pillow's samples: 16-bit grey as 16-bit numbers in the machine's order, the other 16-bit
// kinds cut to 8 bits by Pillow itself.
Bytes pillowSamples(const std::string& file) {
  // The script gets the file name as its first argument and writes raw array bytes to standard
  // output. An array type other than uint8 is brought to uint16, so such samples take two bytes
  // each whatever type Pillow chose.
  return commandOutput(
      "/usr/bin/python3 -c \"import sys, numpy; from PIL import Image; "
      "a = numpy.asarray(Image.open(sys.argv[1])); "
      "a = a.astype(numpy.uint16) if a.dtype != numpy.uint8 else a; "
      "sys.stdout.buffer.write(a.tobytes())\" " +
      file);
}

// What Pillow gives for a file of these samples: 16-bit colour kinds cut to their high bytes,
// 16-bit grey with alpha as 8-bit RGBA.
Bytes pillowView(const Bytes& samples, int channels, bool wide) {
  if (!wide || channels == 1) return samples;
  Bytes high;
  // The high byte of each little-endian pair is the second one: the sample 0x1234 lies as 34 12,
  // and the step from index 1 keeps 12.
  for (size_t i = 1; i < samples.size(); i += 2) high.push_back(samples[i]);  // little-endian
  if (channels != 2) return high;
  Bytes rgba;
  // Grey is repeated for red, green and blue, and the alpha byte follows, so the two bytes G A
  // become G G G A.
  for (size_t i = 0; i + 1 < high.size(); i += 2)
    rgba.insert(rgba.end(), {high[i], high[i], high[i], high[i + 1]});
  return rgba;
}

// The reference reader, which takes no notice of bands. The result is null when the file is
// refused; the error text is dropped because the tests compare pictures only.
std::unique_ptr<ITImage> viaLibpng(const Bytes& file, pngcodec::Layout layout) {
  std::string error;
  return std::unique_ptr<ITImage>(
      pngcodec::decodeWithoutBands(file.data(), file.size(), layout, &error));
}

// Calls the band reader directly, with no fallback. Null means that it did not take the file,
// which is how the tests tell a parallel read from one through libpng.
std::unique_ptr<ITImage> viaBands(const Bytes& file, pngcodec::Layout layout) {
  return std::unique_ptr<ITImage>(pngbands::decode(file.data(), file.size(), layout));
}

bool sameImage(const ITImage* a, const ITImage* b) {
  // Two nulls count as alike, so a file that both readers refuse passes, while a picture from just
  // one of them does not.
  if (a == nullptr || b == nullptr) return a == b;
  return a->getWidth() == b->getWidth() && a->getHeight() == b->getHeight() &&
         a->getNumChannels() == b->getNumChannels() && a->getDepth() == b->getDepth() &&
         packedSamples(*a) == packedSamples(*b);
}

// ---- Every kind of image the toolkit writes ----

struct Kind {
  // Serves as the file name and as the end of the test name, so it must be unique and made of
  // letters and digits.
  const char* name;
  int width;
  int height;
  int channels;
  int depth;
  const char* sequence;  // forced channel sequence, or null
};

// GoogleTest finds this overload through the type's namespace and prints the name in failure
// messages instead of the raw bytes of the struct.
void PrintTo(const Kind& kind, std::ostream* out) {
  *out << kind.name;
}

class WritesBandedPng : public testing::TestWithParam<Kind> {};

// Writes one kind of image to disk, then reads that file with ImageMagick, Pillow, libpng and the
// toolkit and holds them all against samples taken from the image in memory, so a mistake shared
// by writer and reader would still show.
TEST_P(WritesBandedPng, ThatEveryReaderReadsAlike) {
  const Kind& k = GetParam();
  const bool wide = k.depth == IPL_DEPTH_16U;
  ITImage image = testImage(k.width, k.height, k.channels, k.depth);
  if (k.sequence != nullptr) forceColorModel(&image, k.sequence);
  const std::string file = std::string(k.name) + ".png";
  ASSERT_TRUE(imageio::write(image, file.c_str()));
  const Bytes bytes = readBytes(file);

  // The file in red-first order, as every reader must give it.
  Bytes expected = packedSamples(image);
  // A forced sequence has blue first, so the first and third samples of each pixel change places
  // and green and alpha stay. For bgr16 a sample is 2 bytes and a pixel 6: bytes 0-1 are swapped
  // with bytes 4-5.
  if (k.sequence != nullptr) {
    const size_t sample = wide ? 2 : 1;
    const size_t pixel = sample * k.channels;
    for (size_t p = 0; p + pixel <= expected.size(); p += pixel)
      std::swap_ranges(expected.begin() + p, expected.begin() + p + sample,
                       expected.begin() + p + 2 * sample);
  }
  const int bands = pngbands::bandCount(k.width, k.height, k.channels, wide ? 2 : 1);
  const std::vector<Chunk> chunks = chunksOf(bytes);
  // An image of a single band gets no index at all, so the presence of the chunk must match the
  // band count exactly.
  EXPECT_EQ(chunkIndex(chunks, pngbands::INDEX_CHUNK) >= 0, bands > 1);
  if (bands > 1) {
    EXPECT_EQ(chunkIndex(chunks, pngbands::INDEX_CHUNK), 1) << "the index follows the header";
    EXPECT_EQ(bandsOf(chunks[1].data).size(), static_cast<size_t>(bands));
  }

  // ImageMagick's policy here refuses sides above 16000 pixels.
  if (k.width <= 16000 && k.height <= 16000) {
    // The column and line kinds are left out here by their long side; flat and narrow, with a side
    // of exactly 16000, are still checked.
    EXPECT_EQ(commandText("identify -format '%w %h %z' " + file),
              std::to_string(k.width) + " " + std::to_string(k.height) + (wide ? " 16" : " 8"));
    EXPECT_EQ(magickSamples(file, k.channels, wide), expected) << "ImageMagick";
  }
  EXPECT_EQ(pillowSamples(file), pillowView(expected, k.channels, wide)) << "Pillow";
  std::unique_ptr<ITImage> libpng = viaLibpng(bytes, pngcodec::Layout::NATIVE);
  ASSERT_NE(libpng, nullptr);
  EXPECT_EQ(packedSamples(*libpng), expected) << "libpng";

  // Our reader: in parallel when the file has bands, with the same samples as libpng in both
  // layouts.
  std::unique_ptr<ITImage> banded = viaBands(bytes, pngcodec::Layout::NATIVE);
  // Small images must come back null here: without an index the band reader has nothing to split.
  // The reads below go through imageio, which must give a picture in both cases.
  EXPECT_EQ(banded != nullptr, bands > 1);
  std::unique_ptr<ITImage> back(imageio::read(file.c_str()));
  ASSERT_NE(back, nullptr);
  EXPECT_TRUE(sameImage(back.get(), libpng.get()));
  std::unique_ptr<ITImage> rgb(imageio::readRGB8(file.c_str()));
  EXPECT_TRUE(sameImage(rgb.get(), viaLibpng(bytes, pngcodec::Layout::RGB8).get()));
}

// The kinds span one to four channels at 8 and 16 bits. The extremes test the split into rows:
// column has 300007 rows of one sample, while line has 250007 pixels in one row, which cannot be
// cut and stays one band.
INSTANTIATE_TEST_SUITE_P(Kinds, WritesBandedPng,
                         testing::Values(Kind{"grey8", 1023, 601, 1, IPL_DEPTH_8U, nullptr},
                                         Kind{"greyalpha8", 731, 509, 2, IPL_DEPTH_8U, nullptr},
                                         Kind{"rgb8", 1001, 333, 3, IPL_DEPTH_8U, nullptr},
                                         Kind{"bgr8", 1001, 333, 3, IPL_DEPTH_8U, "BGR"},
                                         Kind{"rgba8", 517, 391, 4, IPL_DEPTH_8U, nullptr},
                                         Kind{"grey16", 613, 487, 1, IPL_DEPTH_16U, nullptr},
                                         Kind{"greyalpha16", 401, 353, 2, IPL_DEPTH_16U, nullptr},
                                         Kind{"bgr16", 389, 263, 3, IPL_DEPTH_16U, "BGR"},
                                         Kind{"rgba16", 333, 301, 4, IPL_DEPTH_16U, nullptr},
                                         Kind{"bgra16", 333, 301, 4, IPL_DEPTH_16U, "BGRA"},
                                         Kind{"column", 1, 300007, 1, IPL_DEPTH_8U, nullptr},
                                         Kind{"narrow", 1, 16000, 4, IPL_DEPTH_16U, nullptr},
                                         Kind{"flat", 16000, 2, 3, IPL_DEPTH_8U, nullptr},
                                         Kind{"line", 250007, 1, 3, IPL_DEPTH_8U, nullptr},
                                         Kind{"small", 37, 23, 3, IPL_DEPTH_8U, nullptr},
                                         Kind{"dot", 1, 1, 1, IPL_DEPTH_16U, nullptr}),
                         [](const testing::TestParamInfo<Kind>& info) {
                           // GoogleTest needs these names to be unique and free of spaces and
                           // punctuation.
                           return std::string(info.param.name);
                         });

// Every band starts afresh: its first row is filtered on its own (Sub), the others against the
// row above (Up), and its data starts where the index says, a stream of its own.
TEST(PngBands, EveryBandStandsOnItsOwn) {
  ITImage image = testImage(997, 811, 3, IPL_DEPTH_8U);
  std::vector<unsigned char> bytes;
  ASSERT_TRUE(imageio::encode(image, "bands.png", 0, &bytes));
  const std::vector<Chunk> chunks = chunksOf(bytes);
  ASSERT_EQ(chunks[1].type, pngbands::INDEX_CHUNK);
  const std::vector<BandEntry> bands = bandsOf(chunks[1].data);
  ASSERT_EQ(bands.size(), static_cast<size_t>(pngbands::bandCount(997, 811, 3, 1)));
  const Bytes stream = streamOf(chunks);
  // Each inflated row is its filter type byte followed by the samples: 997 * 3 + 1 = 2992 bytes.
  const size_t line = 997 * 3 + 1;
  const Bytes lines = inflated(stream, 811 * line);
  ASSERT_EQ(lines.size(), 811 * line);
  for (size_t b = 0; b < bands.size(); ++b) {
    const uint32_t first = bands[b].firstRow;
    // The index stores only where bands start, so a band ends where the next one begins and the
    // last ends at the image height.
    const uint32_t end = b + 1 < bands.size() ? bands[b + 1].firstRow : 811;
    // The product is formed before the division, which spreads the remainder over the bands. With
    // 9 bands, band 1 would start at row 811 / 9 = 90 and band 2 at 1622 / 9 = 180.
    EXPECT_EQ(first, 811 * b / bands.size()) << "rows evenly split";
    for (uint32_t y = first; y < end; ++y)
      ASSERT_EQ(lines[y * line], y == first ? 1 : 2) << "band " << b << " row " << y;
    // A raw inflate from the band's offset gives exactly its rows and stops at the next band.
    const size_t stop = b + 1 < bands.size() ? bands[b + 1].offset : stream.size() - 4;
    z_stream z{};
    // Negative window bits select raw deflate data with no zlib header or trailer. The fresh state
    // has no history, so a reference back into an earlier band would be an error here.
    ASSERT_EQ(inflateInit2(&z, -15), Z_OK);
    // With one byte more than the rows need, inflate is not stopped by a full buffer, and surplus
    // output would show in total_out.
    Bytes out((end - first) * line + 1);
    z.next_in = const_cast<Bytef*>(stream.data() + bands[b].offset);
    z.avail_in = static_cast<uInt>(stop - bands[b].offset);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int result = inflate(&z, Z_SYNC_FLUSH);
    // Inner bands end at a flush, not at a final block, so inflate reports Z_OK for them; only the
    // last band holds the block that ends the stream.
    EXPECT_EQ(result, b + 1 < bands.size() ? Z_OK : Z_STREAM_END);
    // Nothing may be left over, or the next offset would not be the place where this band's data
    // ends.
    EXPECT_EQ(z.avail_in, 0u);
    EXPECT_EQ(z.total_out, (end - first) * line);
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + static_cast<long>(z.total_out),
                           lines.begin() + static_cast<long>(first * line)));
    // The inflate state is allocated anew for each band and must be released each time.
    inflateEnd(&z);
  }
}

// Pins the split to fixed numbers. The files can only have the same bytes on any number of threads
// if the count depends on nothing but the image.
TEST(PngBands, BandsFollowTheImageSizeOnly) {
  struct Case {
    int width, height, channels, bytesPerSample, bands;
  };
  // At 1000 by 1000 the count grows with the bytes in a row: 3 bands for one 8-bit channel, 11 for
  // three, 30 for four 16-bit ones. A single row of 250007 pixels stays one band, since bands hold
  // whole rows.
  for (const Case& c : {Case{37, 23, 3, 1, 1}, Case{1000, 1000, 3, 1, 11},
                        Case{1000, 1000, 1, 1, 3}, Case{1000, 1000, 4, 2, 30},
                        Case{250007, 1, 3, 1, 1}, Case{1, 300007, 1, 1, 2}, Case{3, 5, 4, 2, 1}})
    EXPECT_EQ(pngbands::bandCount(c.width, c.height, c.channels, c.bytesPerSample), c.bands)
        << c.width << "x" << c.height << "x" << c.channels;
}

TEST(PngBands, BytesAndSamplesAreTheSameOnAnyThreadCount) {
  ITImage image = testImage(1201, 907, 4, IPL_DEPTH_8U);
  ITImage wide = testImage(509, 611, 3, IPL_DEPTH_16U);
  std::vector<unsigned char> reference, referenceWide;
  {
    // The references are made inside a block of their own, so this setting's object is gone before
    // the loop below makes the next one.
    ThreadCount one("1");
    ASSERT_TRUE(imageio::encode(image, "t.png", 0, &reference));
    ASSERT_TRUE(imageio::encode(wide, "t.png", 0, &referenceWide));
  }
  // "1" is repeated on purpose: it shows that two runs with the same setting agree, before other
  // counts are compared.
  for (const char* threads : {"1", "2", "8"}) {
    ThreadCount setting(threads);
    std::vector<unsigned char> bytes, bytesWide;
    ASSERT_TRUE(imageio::encode(image, "t.png", 0, &bytes));
    ASSERT_TRUE(imageio::encode(wide, "t.png", 0, &bytesWide));
    EXPECT_EQ(bytes, reference) << threads << " threads";
    EXPECT_EQ(bytesWide, referenceWide) << threads << " threads";
    std::unique_ptr<ITImage> back(imageio::read(bytes.data(), static_cast<unsigned>(bytes.size())));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(packedSamples(*back), packedSamples(image)) << threads << " threads";
    // The wide file goes straight to the band reader, so the non-null check proves that the
    // parallel path ran; the 8-bit file above takes the general reader.
    std::unique_ptr<ITImage> backWide = viaBands(bytesWide, pngcodec::Layout::NATIVE);
    ASSERT_NE(backWide, nullptr);
    EXPECT_EQ(packedSamples(*backWide), packedSamples(wide)) << threads << " threads";
  }
}

// ---- Files that another encoder cut into bands ----

// A reference filter of one row (the file's order; above is zeros for the first row).
Bytes filtered(const unsigned char* row, const unsigned char* above, size_t n, size_t left,
               int type) {
  Bytes out(n + 1);
  out[0] = static_cast<unsigned char>(type);
  for (size_t i = 0; i < n; ++i) {
    // The parameter left is the size of a pixel in bytes, so each byte is predicted from the same
    // channel of its neighbour. Left of the first pixel PNG takes zeros, for a as well as for c.
    const int a = i >= left ? row[i - left] : 0;
    const int b = above[i];
    const int c = i >= left ? above[i - left] : 0;
    // Type 0 (None) matches none of the cases below and keeps the predictor 0, so the row is
    // stored as it is.
    int predictor = 0;
    if (type == 1) predictor = a;
    if (type == 2) predictor = b;
    // The sum is formed in int and cannot wrap at 256: 200 and 100 give 150.
    if (type == 3) predictor = (a + b) / 2;
    if (type == 4) {
      // Paeth takes whichever neighbour is nearest to a + b - c; ties go to a, then to b, an order
      // that decoders rely on. With a = 10, b = 20, c = 15, p is 15 and the distances are 5, 5 and
      // 0, so c is taken.
      const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
      predictor = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
    }
    // The difference is kept modulo 256, which the reader's addition undoes: 5 - 10 is stored as
    // 251.
    out[i + 1] = static_cast<unsigned char>(row[i] - predictor);
  }
  return out;
}

// What craftedFile is to vary. The defaults give bands that stand alone: first rows use Sub, which
// looks only at its own row, and the full flush clears the compressor's history.
struct Crafted {
  int bands = 4;
  // Filter of each band's first row and of the others (5: row number mod 5, every filter).
  int firstFilter = 1;
  int otherFilter = 5;
  int flush = Z_FULL_FLUSH;  // at every band's end
  int chunkBytes = 1000;     // image data chunk size
};

// An RGB 8-bit file with a band index, written by zlib's default compressor in one stream that
// is flushed at every band's end, with the filters asked for.
Bytes craftedFile(const ITImage& image, const Crafted& c) {
  const size_t n = static_cast<size_t>(image.getWidth()) * 3;
  const int height = image.getHeight();
  z_stream z{};
  EXPECT_EQ(deflateInit(&z, Z_DEFAULT_COMPRESSION), Z_OK);
  // compressBound covers a stream without flushes; the 64 bytes a band leave room for what each
  // flush adds. The buffer must hold everything, as the loop below never enlarges it.
  Bytes stream(compressBound(static_cast<uLong>((n + 1) * height)) + 64 * c.bands);
  z.next_out = stream.data();
  z.avail_out = static_cast<uInt>(stream.size());
  std::vector<BandEntry> bands;
  const Bytes zeros(n, 0);
  for (int b = 0; b < c.bands; ++b) {
    // Rounding down gives borders that meet without gap or overlap: 157 rows in 4 bands start at
    // 0, 39, 78 and 117, and the last band ends at 157.
    const int first = height * b / c.bands, end = height * (b + 1) / c.bands;
    Bytes lines;
    for (int y = first; y < end; ++y) {
      const auto* row = static_cast<const unsigned char*>(image.getRow(y));
      // The row above is the image's real one even at the start of a band. That is what ties a
      // band to the one before when its first row is filtered with Up.
      const auto* above =
          y > 0 ? static_cast<const unsigned char*>(image.getRow(y - 1)) : zeros.data();
      const int type = y == first ? c.firstFilter : c.otherFilter == 5 ? y % 5 : c.otherFilter;
      const Bytes line = filtered(row, above, n, 3, type);
      lines.insert(lines.end(), line.begin(), line.end());
    }
    // A call without input lets deflate put out its two-byte zlib header before the offset of the
    // first band is taken.
    if (b == 0) {
      z.next_in = nullptr;
      z.avail_in = 0;
      deflate(&z, Z_NO_FLUSH);
    }
    // The offset must be taken before this band is compressed. The flush at the end of the band
    // before has pushed its bytes out, so total_out is where the new data starts; the lower limit
    // of 2 keeps the first band behind the zlib header.
    bands.push_back(BandEntry{static_cast<uint32_t>(first),
                              static_cast<uint32_t>(std::max<uLong>(2, z.total_out))});
    z.next_in = lines.data();
    z.avail_in = static_cast<uInt>(lines.size());
    // Finishing on the last band writes the final block and the stream checksum; the other bands
    // end with the flush under test.
    EXPECT_NE(deflate(&z, b + 1 == c.bands ? Z_FINISH : c.flush), Z_STREAM_ERROR);
  }
  stream.resize(z.total_out);
  deflateEnd(&z);
  Bytes ihdr;
  appendBigEndian(&ihdr, static_cast<uint32_t>(image.getWidth()));
  appendBigEndian(&ihdr, static_cast<uint32_t>(height));
  // Eight bits a sample, colour type 2 (RGB), then the standard compression and filter methods and
  // no interlacing.
  ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
  std::vector<Chunk> chunks = {{"IHDR", ihdr}, {pngbands::INDEX_CHUNK, indexOf(bands)}};
  // The stream is cut by size alone, without regard to bands, so a band may begin in the middle of
  // a chunk and run over several.
  for (size_t at = 0; at < stream.size(); at += static_cast<size_t>(c.chunkBytes)) {
    const size_t end = std::min(stream.size(), at + static_cast<size_t>(c.chunkBytes));
    chunks.push_back({"IDAT", Bytes(stream.begin() + static_cast<long>(at),
                                    stream.begin() + static_cast<long>(end))});
  }
  chunks.push_back({"IEND", {}});
  return fileOf(chunks);
}

TEST(PngBands, FilesOfAnotherEncoderReadInParallelWhenTheirBandsStandAlone) {
  ITImage image = testImage(211, 157, 3, IPL_DEPTH_8U);
  const Bytes samples = packedSamples(image);
  struct Case {
    const char* what;
    Crafted crafted;
    bool parallel;  // whether the band reader takes the file
  };
  // Up on a band's first row needs the last row of the band before, so the bands cannot be decoded
  // apart.
  Crafted upFirst;
  upFirst.firstFilter = 2;
  Crafted sync;
  sync.flush = Z_SYNC_FLUSH;  // bands may refer back to the band before
  Crafted noneFirst;
  noneFirst.firstFilter = 0;
  noneFirst.chunkBytes = 7;
  Crafted paeth;
  paeth.otherFilter = 4;
  // A mebibyte is more than the whole stream, whose rows come to 157 * 634 = 99538 bytes before
  // compression, so a single chunk holds it all.
  paeth.chunkBytes = 1 << 20;
  for (const Case& c :
       {Case{"every filter", Crafted{}, true}, Case{"None first, tiny chunks", noneFirst, true},
        Case{"Paeth, one chunk", paeth, true},
        Case{"first rows against the band above", upFirst, false},
        Case{"bands referring back", sync, false}}) {
    const Bytes file = craftedFile(image, c.crafted);
    std::unique_ptr<ITImage> banded = viaBands(file, pngcodec::Layout::NATIVE);
    // A null from the band reader is no failure of the file: the general read below must give the
    // right samples either way.
    EXPECT_EQ(banded != nullptr, c.parallel) << c.what;
    if (banded != nullptr) {
      EXPECT_EQ(packedSamples(*banded), samples) << c.what;
    }
    std::unique_ptr<ITImage> read(imageio::read(file.data(), static_cast<unsigned>(file.size())));
    ASSERT_NE(read, nullptr) << c.what;
    EXPECT_EQ(packedSamples(*read), samples) << c.what;
    EXPECT_EQ(packedSamples(*viaLibpng(file, pngcodec::Layout::NATIVE)), samples) << c.what;
  }
}

// ---- Damaged and hostile band indexes ----

enum class Outcome { PICTURE, REFUSED, AS_LIBPNG };

// One way to spoil a good file. The damage function gets the good file and returns a changed copy.
// AS_LIBPNG fixes no result of its own: it only asks for whatever libpng makes of the same bytes.
struct Hostile {
  const char* what;
  std::function<Bytes(const Bytes&)> damage;
  Outcome outcome;  // PICTURE: the picture as written; REFUSED: the usual read failure
  // Whether the band reader still takes the file: leaving out a band merges it with the one
  // before, which is still a valid split of the stream.
  bool parallel = false;
};

void PrintTo(const Hostile& h, std::ostream* out) {
  *out << h.what;
}

// Changes the band index of a valid file (the checksums made right again).
Bytes withBands(const Bytes& file, const std::function<void(std::vector<BandEntry>*)>& change) {
  // Relies on the index being the chunk right after the header, as the encoder writes it. With the
  // checksums correct, only a look at the entries themselves can tell that they are wrong.
  std::vector<Chunk> chunks = chunksOf(file);
  std::vector<BandEntry> bands = bandsOf(chunks[1].data);
  change(&bands);
  chunks[1].data = indexOf(bands);
  return fileOf(chunks);
}

// The same for changes to whole chunks. fileOf renews lengths and checksums, so cases that need a
// wrong checksum edit the file's bytes instead.
Bytes withChunks(const Bytes& file, const std::function<void(std::vector<Chunk>*)>& change) {
  std::vector<Chunk> chunks = chunksOf(file);
  change(&chunks);
  return fileOf(chunks);
}

// The first image data chunk that holds stream offset at, and where in it.
std::pair<int, size_t> chunkAt(const std::vector<Chunk>& chunks, size_t at) {
  // Each data chunk passed over takes its size off the offset. With chunks of 1000 bytes, offset
  // 2300 falls in the third at position 300; an offset past the stream gives -1.
  for (size_t i = 0; i < chunks.size(); ++i) {
    if (chunks[i].type != "IDAT") continue;
    if (at < chunks[i].data.size()) return {static_cast<int>(i), at};
    at -= chunks[i].data.size();
  }
  return {-1, 0};
}

// The cases run from wrong index entries through a misplaced index to damage in the header, the
// image data and the file's end. Those that spoil only the index leave the image data whole, so
// the picture is still expected.
const Hostile HOSTILE[] = {
    {"offset past the stream",
     [](const Bytes& f) { return withBands(f, [](auto* b) { b->back().offset = 0x7FFFFFF0; }); },
     Outcome::PICTURE},
    {"offset inside a band",
     [](const Bytes& f) { return withBands(f, [](auto* b) { (*b)[1].offset += 3; }); },
     Outcome::PICTURE},
    {"overlapping bands",
     [](const Bytes& f) {
       // The third band now starts one byte after the second, inside its data.
       return withBands(f, [](auto* b) { (*b)[2].offset = (*b)[1].offset + 1; });
     },
     Outcome::PICTURE},
    {"unsorted offsets",
     [](const Bytes& f) {
       // Only the offsets change places and the rows stay in order, so each of the two entries
       // names the other's data.
       return withBands(f, [](auto* b) { std::swap((*b)[1].offset, (*b)[2].offset); });
     },
     Outcome::PICTURE},
    {"unsorted rows",
     [](const Bytes& f) {
       return withBands(f, [](auto* b) { std::swap((*b)[1].firstRow, (*b)[2].firstRow); });
     },
     Outcome::PICTURE},
    {"rows shifted",
     [](const Bytes& f) { return withBands(f, [](auto* b) { (*b)[1].firstRow += 1; }); },
     Outcome::PICTURE},
    {"row beyond the image",
     [](const Bytes& f) { return withBands(f, [](auto* b) { b->back().firstRow = 100000; }); },
     Outcome::PICTURE},
    {"first band not at the stream's start",
     [](const Bytes& f) { return withBands(f, [](auto* b) { (*b)[0].offset = 0; }); },
     Outcome::PICTURE},
    {"a band left out",
     [](const Bytes& f) { return withBands(f, [](auto* b) { b->erase(b->begin() + 1); }); },
     Outcome::PICTURE, true},
    {"more bands than rows",
     [](const Bytes& f) {
       // The added rows start at 1000, beyond an image of 601 rows, and a thousand more entries
       // also exceed the number of rows.
       return withBands(f, [](auto* b) {
         for (uint32_t i = 0; i < 1000; ++i) b->push_back(BandEntry{1000 + i, 0x100000 + i});
       });
     },
     Outcome::PICTURE},
    {"band count larger than its entries",
     [](const Bytes& f) {
       // Byte 3 is the lowest byte of the big-endian count. Raising it promises one entry more
       // than the chunk holds.
       return withChunks(
           f, [](auto* c) { (*c)[1].data[3] = static_cast<unsigned char>((*c)[1].data[3] + 1); });
     },
     Outcome::PICTURE},
    {"empty index",
     [](const Bytes& f) { return withChunks(f, [](auto* c) { (*c)[1].data.clear(); }); },
     Outcome::PICTURE},
    {"index checksum wrong",
     [](const Bytes& f) {
       Bytes damaged = f;
       // The signature takes 8 bytes and the header chunk 25 (12 plus 13 of data). Then come the
       // index's length and type, 8 bytes, and its data, whose length is read at 33.
       const size_t at = 8 + 25 + 8 + bigEndian(&f[8 + 25]);  // the index's checksum
       damaged[at] ^= 0x40;
       return damaged;
     },
     Outcome::PICTURE},
    {"index after the image data",
     [](const Bytes& f) {
       return withChunks(f, [](auto* c) {
         // The index is copied out first, since erase removes the original. Inserting before the
         // last element puts it between the image data and the end chunk.
         Chunk index = (*c)[1];
         c->erase(c->begin() + 1);
         c->insert(c->end() - 1, index);
       });
     },
     Outcome::PICTURE},
    {"index twice",
     [](const Bytes& f) {
       // The two copies are identical and both stand before the image data, so nothing but the
       // repetition is unusual.
       return withChunks(f, [](auto* c) { c->insert(c->begin() + 1, (*c)[1]); });
     },
     Outcome::PICTURE},
    {"text chunk between the data",
     [](const Bytes& f) {
       // The last two chunks are the final data chunk and the end chunk, so the text parts that
       // data chunk from the ones before it.
       return withChunks(f, [](auto* c) { c->insert(c->end() - 2, Chunk{"tEXt", {'a', 0, 'b'}}); });
     },
     Outcome::REFUSED},  // image data chunks must follow each other
    {"text chunk before the data",
     [](const Bytes& f) {
       return withChunks(f, [](auto* c) {
         c->insert(c->begin() + 2, Chunk{"tEXt", {'a', 0, 'b'}});
       });
     },
     Outcome::PICTURE},
    {"interlaced header",
     [](const Bytes& f) { return withChunks(f, [](auto* c) { (*c)[0].data[12] = 1; }); },
     Outcome::AS_LIBPNG},
    {"width changed",
     [](const Bytes& f) { return withChunks(f, [](auto* c) { (*c)[0].data[3] ^= 1; }); },
     Outcome::AS_LIBPNG},
    {"transparency chunk",
     [](const Bytes& f) {
       // For RGB a transparency chunk is one colour of three 16-bit values, here 1, 2, 3.
       return withChunks(f, [](auto* c) {
         c->insert(c->begin() + 2, Chunk{"tRNS", {0, 1, 0, 2, 0, 3}});
       });
     },
     Outcome::AS_LIBPNG},
    {"image data checksum wrong in the last band",
     [](const Bytes& f) {
       Bytes damaged = f;
       // The end chunk is the last 12 bytes, as it has no data; the byte before it is the last one
       // of the preceding chunk's checksum.
       damaged[damaged.size() - 12 - 1] ^= 0x01;  // the last data chunk's checksum
       return damaged;
     },
     Outcome::REFUSED},
    {"compressed byte changed, checksums right",
     [](const Bytes& f) {
       // The offset is in the joined stream, so chunkAt finds the chunk and the place for byte 40
       // of the third band. The chunk checksum is made right again, which leaves the change to be
       // noticed in the compressed data itself.
       return withChunks(f, [](auto* c) {
         const std::vector<BandEntry> bands = bandsOf((*c)[1].data);
         auto at = chunkAt(*c, bands[2].offset + 40);
         (*c)[static_cast<size_t>(at.first)].data[at.second] ^= 0x10;
       });
     },
     Outcome::AS_LIBPNG},
    {"stream checksum wrong",
     [](const Bytes& f) {
       // The last byte of the last data chunk belongs to the stream's Adler-32, so the compressed
       // rows are untouched.
       return withChunks(f, [](auto* c) { (*c)[c->size() - 2].data.back() ^= 0x01; });
     },
     Outcome::AS_LIBPNG},
    {"extra bytes after the stream",
     [](const Bytes& f) {
       // The bytes go inside the last data chunk, after the stream's own end, so the chunks stay
       // well-formed.
       return withChunks(f, [](auto* c) {
         auto& last = (*c)[c->size() - 2].data;
         last.insert(last.end(), {1, 2, 3, 4});
       });
     },
     Outcome::AS_LIBPNG},
    {"truncated in the data",
     [](const Bytes& f) {
       return Bytes(f.begin(), f.begin() + static_cast<long>(f.size() * 2 / 3));
     },
     Outcome::REFUSED},
    {"end chunk missing", [](const Bytes& f) { return Bytes(f.begin(), f.end() - 12); },
     Outcome::REFUSED},
    {"chunk length past the end",
     [](const Bytes& f) {
       Bytes damaged = f;
       // This is the first chunk after the index: signature 8, header 25, then the index with its
       // 12 extra bytes. Setting the top byte of the length to 0x7F claims at least 0x7F000000
       // bytes, far past the file's end.
       const size_t at = 8 + 25 + 12 + bigEndian(&f[8 + 25]);  // the first data chunk
       damaged[at] = 0x7F;
       return damaged;
     },
     Outcome::REFUSED},
};

class HostileBands : public testing::TestWithParam<Hostile> {};

// A file whose band index does not agree is read through libpng, as files of other writers:
// never a different picture, a crash or a read outside the file.
TEST_P(HostileBands, FallBackToLibpng) {
  const Hostile& h = GetParam();
  ITImage image = testImage(701, 601, 3, IPL_DEPTH_8U);
  std::vector<unsigned char> good;
  ASSERT_TRUE(imageio::encode(image, "good.png", 0, &good));
  // Several damages change entries 1 and 2 and need them to exist.
  ASSERT_GE(bandsOf(chunksOf(good)[1].data).size(), 3u);
  const Bytes damaged = h.damage(good);
  writeBytes("hostile.png", damaged);
  // Only one capture of stderr can be open at a time, so the first is closed before the second
  // read starts. Both reads must print the same text.
  testing::internal::CaptureStderr();
  std::unique_ptr<ITImage> read(imageio::read("hostile.png"));
  const std::string err = testing::internal::GetCapturedStderr();
  testing::internal::CaptureStderr();
  std::unique_ptr<ITImage> rgb(imageio::readRGB8("hostile.png"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), err);
  // libpng's answer for the damaged bytes is the standard in both layouts, and a refusal has to
  // match as well.
  EXPECT_TRUE(sameImage(read.get(), viaLibpng(damaged, pngcodec::Layout::NATIVE).get()));
  EXPECT_TRUE(sameImage(rgb.get(), viaLibpng(damaged, pngcodec::Layout::RGB8).get()));
  EXPECT_EQ(viaBands(damaged, pngcodec::Layout::NATIVE) != nullptr, h.parallel);
  if (h.outcome == Outcome::PICTURE) {
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(packedSamples(*read), packedSamples(image));
    // The fallback is silent: a bad index alone must not print a message when the picture could be
    // read.
    EXPECT_EQ(err, "");
  }
  if (h.outcome == Outcome::REFUSED) {
    EXPECT_EQ(read, nullptr);
    // rfind with position 0 can match only at the start, so this checks the prefix and leaves the
    // reason after it open.
    EXPECT_EQ(err.rfind("imageio::read: Failed to load hostile.png: ", 0), 0u) << err;
  }
}

INSTANTIATE_TEST_SUITE_P(Damage, HostileBands, testing::ValuesIn(HOSTILE),
                         [](const testing::TestParamInfo<Hostile>& info) {
                           std::string name;
                           // Characters that a test name may not hold become underscores: "a band
                           // left out" gives a_band_left_out. The descriptions must stay distinct
                           // after that. The cast is needed because isalnum is undefined for
                           // negative char values.
                           for (const char* p = info.param.what; *p; ++p)
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name;
                         });

}  // namespace
