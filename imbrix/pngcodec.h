// PNG encoding and decoding in memory, used by imageio for ".png" files. Writes favour speed
// (fast zlib settings, all cores, lossless); reads give the samples imageio promises.
#ifndef IMBRIX_PNGCODEC_H
#define IMBRIX_PNGCODEC_H

#include <cstddef>
#include <string>
#include <vector>

#include "itimage.h"

namespace pngcodec {

// True when encode() takes the image: unsigned 8- or 16-bit samples, 1 to 4 channels.
bool encodable(const ITImage& image);

// Encodes the image as a PNG file into out (replacing its content): 1 channel grey, 2 grey and
// alpha, 3 RGB, 4 RGBA, at the image's sample depth (16-bit samples in the machine's order);
// swapRedBlue stores a blue-first image ("BGR", "BGRA") in red-first order. Large images are
// compressed in bands of rows on all cores (see pngbands.h); the bytes depend only on the image.
// Returns false with the reason in *error when the image is not encodable (also wider or higher
// than libpng reads by default, 1000000 pixels) or memory runs out.
bool encode(const ITImage& image, bool swapRedBlue, std::vector<unsigned char>* out,
            std::string* error);

// How decode() lays out the samples.
enum class Layout {
  // The file's own layout: grey, grey and alpha, RGB or RGBA at 8 or 16 bits (16-bit samples in
  // the machine's order, grey of 1, 2 or 4 bits scaled to 8); a palette file gives one channel of
  // its colour indices. The transparency chunk of a grey or colour file adds an alpha channel
  // (that of a palette file is ignored); gamma is not applied.
  NATIVE,
  // Three 8-bit channels, RGB: palettes expanded, grey replicated, alpha dropped, 16-bit samples
  // reduced to their high byte.
  RGB8,
};

// True when the block starts with the PNG signature.
bool isPng(const void* data, size_t size);

// Decodes a complete PNG file held in memory into a new image (top row first; the caller owns
// it). nullptr with the reason in *error for a broken, truncated or oversized file. Files that
// encode() wrote in several bands are decoded on all cores; every file gives the same samples
// as decodeWithoutBands.
ITImage* decode(const void* data, size_t size, Layout layout, std::string* error);

// The same through libpng alone, whatever the file holds.
ITImage* decodeWithoutBands(const void* data, size_t size, Layout layout, std::string* error);

}  // namespace pngcodec

#endif
