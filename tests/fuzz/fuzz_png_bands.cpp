// libFuzzer target: the parallel reader of PNG files in bands against libpng. Whenever the band
// reader takes an input, libpng alone must give the very same image, in both layouts. Before
// decoding, every chunk checksum of the input is made right, so that mutations reach the band
// index and the compressed data instead of stopping at a checksum.
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "itimage.h"
#include "pngbands.h"
#include "pngcodec.h"

namespace {

const uint64_t MAX_PIXELS = 1 << 16;

uint32_t bigEndian(const unsigned char* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// Rewrites the checksum of every chunk that lies wholly inside the block.
void repairChecksums(std::vector<unsigned char>* file) {
  unsigned char* data = file->data();
  for (size_t at = 8; file->size() >= 12 && at <= file->size() - 12;) {
    const uint32_t length = bigEndian(data + at);
    if (length > file->size() - 12 - at) return;
    const uLong crc = crc32_z(0, data + at + 4, size_t{length} + 4);
    unsigned char* sum = data + at + 8 + length;
    for (int i = 0; i < 4; ++i) sum[i] = static_cast<unsigned char>(crc >> (24 - 8 * i));
    at += 12 + size_t{length};
  }
}

bool same(const ITImage& a, const ITImage& b) {
  if (a.getWidth() != b.getWidth() || a.getHeight() != b.getHeight() ||
      a.getNumChannels() != b.getNumChannels() || a.getDepth() != b.getDepth())
    return false;
  // The whole span, padding included: both readers fill it the same way.
  for (int y = 0; y < a.getHeight(); ++y)
    if (std::memcmp(a.getRow(y), b.getRow(y), static_cast<size_t>(a.getSpan())) != 0) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A few threads keep the parallel paths busy without starting a dozen threads per input.
  setenv("VORNIK_THREADS", "3", 0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Pictures of many pixels only slow the search down: the size checks come before any pixel.
  if (size >= 24 && uint64_t{bigEndian(data + 16)} * bigEndian(data + 20) > MAX_PIXELS) return 0;
  std::vector<unsigned char> file(data, data + size);
  repairChecksums(&file);
  for (pngcodec::Layout layout : {pngcodec::Layout::NATIVE, pngcodec::Layout::RGB8}) {
    std::unique_ptr<ITImage> banded(pngbands::decode(file.data(), file.size(), layout));
    if (banded == nullptr) continue;
    std::string error;
    std::unique_ptr<ITImage> serial(
        pngcodec::decodeWithoutBands(file.data(), file.size(), layout, &error));
    if (serial == nullptr || !same(*banded, *serial)) std::abort();
  }
  return 0;
}
