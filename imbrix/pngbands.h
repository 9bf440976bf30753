// PNG files whose rows are cut into bands that are filtered, compressed and read back on all
// cores. The bands' data form one ordinary zlib stream, so every PNG reader reads the files.
#ifndef IMBRIX_PNGBANDS_H
#define IMBRIX_PNGBANDS_H

#include <cstddef>
#include <string>
#include <vector>

#include "itimage.h"
#include "pngcodec.h"

namespace pngbands {

// The band index chunk's name: ancillary, private, and not safe to copy, since a program that
// rewrites the image data without knowing the chunk makes its offsets wrong.
extern const char INDEX_CHUNK[5];

// How many bands encode() cuts an image of these rows into: one for small images, else as many
// as give every band about 256 KB of filtered data. Depends on nothing but the sizes.
int bandCount(int width, int height, int channels, int bytesPerSample);

// Encodes an 8- or 16-bit image of 1 to 4 channels as a non-interlaced PNG file into out, as
// pngcodec::encode describes. Each band's rows are filtered (its first row on its own, the
// others against the row above) and compressed on a thread of its own; the bands follow each
// other in one zlib stream. With more than one band, a chunk INDEX_CHUNK before the image data
// gives each band's first row and the offset of its data in the stream. The bytes depend on
// nothing but the image. False with the reason in *error when the image cannot be written.
bool encode(const ITImage& image, bool swapRedBlue, std::vector<unsigned char>* out,
            std::string* error);

// Decodes a complete PNG file held in memory whose band index agrees with its header and data,
// the bands inflated and unfiltered in parallel; a new image (the caller owns it) with exactly
// the samples that libpng gives for the layout. nullptr when the file has no band index, when
// anything about it does not agree (sizes, offsets, checksums, chunks this reader does not
// handle), or when memory runs out: the caller then reads the file the ordinary way, which also
// reports what is wrong with it. Never reads outside the block.
ITImage* decode(const void* data, size_t size, pngcodec::Layout layout);

}  // namespace pngbands

#endif
