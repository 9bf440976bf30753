// Our Truevision TGA codec: a reader for the variants in use (true colour, grey, colour-mapped,
// raw or run-length, either origin) into a wanted layout, and the writer of the toolkit's files.
#ifndef IMBRIX_TGA_H
#define IMBRIX_TGA_H

#include <cstddef>
#include <vector>

// Row orders of an image record in memory.
enum { TGA_BOTTOM_FIRST = 0, TGA_TOP_FIRST = 2 };

// An image record: width x height pixels of 1 to 4 interleaved channels (grey, grey + alpha,
// RGB, RGBA) of 8- or 16-bit samples in machine byte order; row 0 of memory is the top row for
// TGA_TOP_FIRST and the bottom row for TGA_BOTTOM_FIRST. A loaded record owns its pixels in
// block (rows points into it; the record can be moved, not copied); a record handed to the
// writer points rows at the caller's pixels.
struct TgaImage {
  int width = 0, height = 0, channels = 0;
  int sampleBits = 8;
  int rowOrder = TGA_TOP_FIRST;
  int alignment = 1;
  int bytesPerRow = 0;
  std::vector<unsigned char> block;
  const unsigned char* rows = nullptr;

  TgaImage() = default;
  TgaImage(TgaImage&&) = default;
  TgaImage& operator=(TgaImage&&) = default;
  TgaImage(const TgaImage&) = delete;
  TgaImage& operator=(const TgaImage&) = delete;
  const unsigned char* row(int y) const { return rows + static_cast<size_t>(y) * bytesPerRow; }
};

// Reads a TGA file into *image with the wanted channel count (1 to 4; grey = (3 R + 11 G + 2 B)
// / 16 truncated, alpha added as the maximum or dropped, grey repeated into colour), 16-bit
// samples when sixteenBit (8-bit file samples times 257, 16-bit ones divided by 257 for 8 bits),
// the wanted row order and rows padded to a multiple of alignment bytes (values below 1 count
// as 1). Returns false, with a line on standard error, and leaves *image untouched when the
// file cannot be read or is malformed (unknown type or depth, sizes that do not fit the file,
// colour-map indices out of range, run-length packets running past the image or the data, a
// decoded size of 2 GiB or more, refused before anything is allocated for it).
bool tgaLoad(const char* name, int channels, bool sixteenBit, int rowOrder, int alignment,
             TgaImage* image);
// The same for a file already in memory; nothing is written to standard error.
bool tgaLoadMemory(const unsigned char* data, size_t size, int channels, bool sixteenBit,
                   int rowOrder, int alignment, TgaImage* image);

// The channel count (1 to 4) and sample width (8 or 16) that the file itself holds, read from
// its header: what tgaLoadMemory should be asked for to keep every sample. False, with the
// reason in *reason when reason is not null, for a file this reader does not take.
bool tgaFileLayout(const unsigned char* data, size_t size, int* channels, int* sampleBits,
                   const char** reason);
// tgaLoadMemory that also tells why it failed (in *reason, when not null).
bool tgaLoadMemoryChecked(const unsigned char* data, size_t size, int channels, bool sixteenBit,
                          int rowOrder, int alignment, TgaImage* image, const char** reason);

// Writes the record (its rows, bytesPerRow, size, channels, sampleBits 8 or 16, rowOrder) as a
// TGA file: 18-byte header with ID length 21, no colour map, type 3 (grey) for 1 or 2 channels
// and 2 (true colour) for 3 or 4 (10 and 11 when runLength is non-zero), pixel depth channels x
// sample bits, descriptor row order x 16 plus attribute bits 8 for the alpha of 8-bit samples;
// then "written with libtarga"; then the rows in memory order, first and third sample of every
// pixel exchanged for 3 and 4 channels, 16-bit samples little-endian. Returns false with a line
// on standard error when the record cannot be written (sizes outside 1..65535, channels outside
// 1..4, other sample widths, the file cannot be written).
bool tgaWrite(const char* name, const TgaImage& image, int runLength);

#endif
