// The size of an image file read from its header alone, for callers that must compare it with
// another size before they decode the file (a seed file far larger than its image).
#include <IL/il.h>
#include <tiffio.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "inputfile.h"
#include "itimageio.h"
#include "itimageio_formats.h"

namespace {

uint32_t bigEndian(const unsigned char* bytes, int count) {
  uint32_t value = 0;
  for (int i = 0; i < count; ++i) value = value << 8 | bytes[i];
  return value;
}

uint32_t littleEndian(const unsigned char* bytes, int count) {
  uint32_t value = 0;
  for (int i = count - 1; i >= 0; --i) value = value << 8 | bytes[i];
  return value;
}

bool pngSize(const InputFile& file, int64_t* width, int64_t* height) {
  unsigned char head[24];
  if (!file.readAt(0, head, sizeof head) || bigEndian(head + 12, 4) != 0x49484452) return false;
  *width = bigEndian(head + 16, 4);
  *height = bigEndian(head + 20, 4);
  return true;
}

// The first frame header (SOF0 to SOF15, less the DHT, JPG and DAC markers that share the range).
bool jpegSize(const InputFile& file, int64_t* width, int64_t* height) {
  int64_t offset = 2;
  unsigned char marker[9];
  while (offset + 4 <= file.size() && file.readAt(offset, marker, 4)) {
    if (marker[0] != 0xFF) return false;
    if (marker[1] == 0xFF) {  // fill byte
      ++offset;
      continue;
    }
    const int code = marker[1];
    if (code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC) {
      if (!file.readAt(offset, marker, sizeof marker)) return false;
      *height = bigEndian(marker + 5, 2);
      *width = bigEndian(marker + 7, 2);
      return true;
    }
    const bool standalone = code == 0x01 || (code >= 0xD0 && code <= 0xD9);
    offset += standalone ? 2 : 2 + bigEndian(marker + 2, 2);
  }
  return false;
}

bool bmpSize(const InputFile& file, int64_t* width, int64_t* height) {
  unsigned char head[26];
  if (!file.readAt(0, head, sizeof head)) return false;
  if (littleEndian(head + 14, 4) == 12) {  // the old header with 16-bit sizes
    *width = littleEndian(head + 18, 2);
    *height = littleEndian(head + 20, 2);
  } else {
    *width = static_cast<int32_t>(littleEndian(head + 18, 4));
    *height = std::llabs(static_cast<int32_t>(littleEndian(head + 22, 4)));
  }
  return true;
}

// Two little-endian 16-bit sides at offset: width, then height.
bool sidesAt(const InputFile& file, int64_t offset, int64_t* width, int64_t* height) {
  unsigned char sides[4];
  if (!file.readAt(offset, sides, sizeof sides)) return false;
  *width = littleEndian(sides, 2);
  *height = littleEndian(sides + 2, 2);
  return true;
}

// GIF pictures are read at the size of the logical screen.
bool gifSize(const InputFile& file, int64_t* width, int64_t* height) {
  return sidesAt(file, 6, width, height);
}

bool tgaSize(const InputFile& file, int64_t* width, int64_t* height) {
  return sidesAt(file, 12, width, height);
}

// The window's corners, both included.
bool pcxSize(const InputFile& file, int64_t* width, int64_t* height) {
  int64_t left = 0, top = 0, right = 0, bottom = 0;
  if (!sidesAt(file, 4, &left, &top) || !sidesAt(file, 8, &right, &bottom)) return false;
  *width = right - left + 1;
  *height = bottom - top + 1;
  return true;
}

// "P1" to "P6", then the width and the height, with comments from '#' to the line's end.
bool pnmSize(const InputFile& file, int64_t* width, int64_t* height) {
  unsigned char head[1024];
  const size_t count = static_cast<size_t>(std::min<int64_t>(file.size(), sizeof head));
  if (count < 3 || !file.readAt(0, head, count) || head[0] != 'P' || head[1] < '1' || head[1] > '6')
    return false;
  int64_t* sides[] = {width, height};
  size_t at = 2;
  for (int64_t* side : sides) {
    while (at < count && (std::isspace(head[at]) || head[at] == '#')) {
      if (head[at] == '#')
        while (at < count && head[at] != '\n') ++at;
      else
        ++at;
    }
    if (at >= count || !std::isdigit(head[at])) return false;
    *side = 0;
    while (at < count && std::isdigit(head[at]) && *side < (int64_t{1} << 32))
      *side = *side * 10 + (head[at++] - '0');
  }
  return true;
}

// libtiff reads the first directory only; its messages are silenced for the look.
bool tiffSize(const InputFile& file, int64_t* width, int64_t* height) {
  const TIFFErrorHandler error = TIFFSetErrorHandler(nullptr);
  const TIFFErrorHandler warning = TIFFSetWarningHandler(nullptr);
  std::unique_ptr<TIFF, void (*)(TIFF*)> tiff(TIFFOpen(file.path().c_str(), "rm"), TIFFClose);
  uint32_t w = 0, h = 0;
  const bool known = tiff && TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &w) == 1 &&
                     TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &h) == 1;
  tiff.reset();
  TIFFSetErrorHandler(error);
  TIFFSetWarningHandler(warning);
  *width = w;
  *height = h;
  return known;
}

// The header reader of each format.
struct SizeRow {
  FileFormat format;
  bool (*read)(const InputFile& file, int64_t* width, int64_t* height);
};
const SizeRow SIZE_ROWS[] = {
    {FileFormat::PNG, pngSize}, {FileFormat::JPEG, jpegSize}, {FileFormat::BMP, bmpSize},
    {FileFormat::GIF, gifSize}, {FileFormat::PCX, pcxSize},   {FileFormat::PNM, pnmSize},
    {FileFormat::TGA, tgaSize}, {FileFormat::TIFF, tiffSize},
};

}  // namespace

bool imageio::readSize(const char* name, int* width, int* height) {
  if (name == nullptr || width == nullptr || height == nullptr) return false;
  const InputFile file(name);
  std::string reason;
  const FileFormat format =
      file.failed() ? FileFormat::NONE : chooseFileFormat(name, IL_TYPE_UNKNOWN, &reason);
  int64_t w = 0, h = 0;
  bool known = false;
  for (const SizeRow& row : SIZE_ROWS)
    if (row.format == format) known = row.read(file, &w, &h);
  if (!known || w < 1 || h < 1 || w > INT32_MAX || h > INT32_MAX) return false;
  *width = static_cast<int>(w);
  *height = static_cast<int>(h);
  return true;
}
