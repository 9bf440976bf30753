// Header checks of PNG, JPEG, BMP, GIF and PCX files made before DevIL decodes them: DevIL
// hangs, reads outside its buffers, allocates gigabytes or leaves pixels undefined on some
// broken files of these formats.
#include "itimageio_checks.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <vector>

namespace {

// Decoded pictures of 2 GiB or more are refused (DevIL counts buffer bytes in 32 bits).
const int64_t MAX_IMAGE_BYTES = (int64_t{1} << 31) - 1;

uint32_t littleEndian(const unsigned char* bytes, int count) {
  uint32_t value = 0;
  for (int i = count - 1; i >= 0; --i) value = value << 8 | bytes[i];
  return value;
}

uint32_t bigEndian(const unsigned char* bytes) {
  return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
}

// Reads count bytes at offset of a file or memory block; false when they are not all there.
using ReadAt = std::function<bool(uint64_t offset, unsigned char* out, size_t count)>;

// Refusal reasons: a decoded size of 2 GiB or more (DevIL's 32-bit byte counts would wrap) or
// beyond what the file's bytes can code, and files cut short in ways DevIL does not notice.
const char* FAULT_SIZE = "image size out of range";
const char* FAULT_TRUNCATED = "truncated file";
const char* FAULT_CORRUPT = "corrupt image data";
const char* FAULT_COLOUR = "colour index beyond the colour table";
const char* FAULT_FRAME = "frame outside the logical screen";
const char* FAULT_UNSUPPORTED = "unsupported variant of the format";

// A decoded size of 2 GiB or more, or more pixels than the file's bytes can code at the
// format's best compression (pixelsPerByte): DevIL would allocate the picture before it finds
// the data missing.
bool tooLarge(uint64_t width, uint64_t height, uint64_t bytesPerPixel, uint64_t fileSize,
              uint64_t pixelsPerByte) {
  if (width == 0 || height == 0 || width > (uint64_t{1} << 31) || height > (uint64_t{1} << 31))
    return true;
  uint64_t pixels = width * height;
  return pixels > static_cast<uint64_t>(MAX_IMAGE_BYTES) / bytesPerPixel ||
         pixels / pixelsPerByte > fileSize;
}

// BMP: sizes and palette must fit; an uncompressed one cut short loads as undefined pixels.
const char* bmpFault(const ReadAt& readAt, uint64_t fileSize) {
  unsigned char head[54];
  if (!readAt(0, head, 2) || head[0] != 'B' || head[1] != 'M') return nullptr;
  if (!readAt(0, head, sizeof head)) return FAULT_TRUNCATED;
  uint64_t offset = littleEndian(head + 10, 4);
  if (littleEndian(head + 14, 4) == 12) {  // the old header with 16-bit sizes
    uint64_t width = littleEndian(head + 18, 2);
    uint64_t height = littleEndian(head + 20, 2);
    if (tooLarge(width, height, 4, fileSize, 4096)) return FAULT_SIZE;
    return offset > fileSize ? FAULT_TRUNCATED : nullptr;
  }
  // DevIL reads any other header as the classic one.
  int64_t width = static_cast<int32_t>(littleEndian(head + 18, 4));
  int64_t height = static_cast<int32_t>(littleEndian(head + 22, 4));
  uint64_t bits = littleEndian(head + 28, 2);
  uint32_t compression = littleEndian(head + 30, 4);
  if (height < 0) height = -height;
  if (width <= 0 ||
      tooLarge(static_cast<uint64_t>(width), static_cast<uint64_t>(height), 4, fileSize, 4096))
    return FAULT_SIZE;
  // The palette (colours used, four bytes each) must be in the file: DevIL allocates it first.
  uint64_t colours = littleEndian(head + 46, 4);
  if (offset > fileSize || 54 + 4 * colours > fileSize) return FAULT_TRUNCATED;
  if (compression != 0 && compression != 3) return nullptr;
  uint64_t stride = (static_cast<uint64_t>(width) * bits + 31) / 32 * 4;
  if (stride == 0 || static_cast<uint64_t>(height) > (fileSize - offset) / stride)
    return FAULT_TRUNCATED;
  return nullptr;
}

// PNG: chunks running past the end before the end chunk make DevIL's reader loop for ever.
const char* pngFault(const ReadAt& readAt, uint64_t fileSize) {
  static const unsigned char SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  unsigned char head[26];
  if (!readAt(0, head, 8) || std::memcmp(head, SIGNATURE, 8) != 0) return nullptr;
  if (!readAt(0, head, sizeof head) || std::memcmp(head + 12, "IHDR", 4) != 0)
    return FAULT_TRUNCATED;
  static const int CHANNELS[7] = {1, 0, 3, 1, 2, 0, 4};
  int colourType = head[16 + 9];  // IHDR data: width, height, bit depth, colour type
  int channels = colourType <= 6 ? CHANNELS[colourType] : 4;
  int sampleBytes = head[16 + 8] == 16 && colourType != 3 ? 2 : 1;
  if (tooLarge(bigEndian(head + 16), bigEndian(head + 20), (channels ? channels : 4) * sampleBytes,
               fileSize, 16384))
    return FAULT_SIZE;
  uint64_t offset = 8;
  while (readAt(offset, head, 8)) {
    uint32_t length = bigEndian(head);
    if (length > 0x7FFFFFFFu) return FAULT_TRUNCATED;
    offset += 12 + uint64_t{length};
    if (offset > fileSize) return FAULT_TRUNCATED;
    if (std::memcmp(head + 4, "IEND", 4) == 0) return nullptr;
  }
  return FAULT_TRUNCATED;
}

// Bytes of a file or block through a cached window, for scanning it from start to end.
class Window {
 public:
  Window(const ReadAt& readAt, uint64_t size) : readAt_(readAt), size_(size), bytes_(1 << 16) {}
  // The byte at offset, or -1 past the end.
  int at(uint64_t offset) {
    if (offset >= size_) return -1;
    if (offset < start_ || offset >= start_ + length_) {
      start_ = offset;
      length_ = static_cast<size_t>(std::min<uint64_t>(bytes_.size(), size_ - offset));
      if (!readAt_(start_, bytes_.data(), length_)) length_ = 0;
      if (length_ == 0) return -1;
    }
    return bytes_[static_cast<size_t>(offset - start_)];
  }

 private:
  const ReadAt& readAt_;
  uint64_t size_;
  std::vector<unsigned char> bytes_;
  uint64_t start_ = 0;
  size_t length_ = 0;
};

// JPEG: every marker segment, also those between and after the scans, must end inside the
// file, and the file must reach its end marker: DevIL's JPEG source waits for ever for the
// missing bytes otherwise. The frame header's size must be sane.
const char* jpegFault(const ReadAt& readAt, uint64_t fileSize) {
  Window file(readAt, fileSize);
  if (file.at(0) != 0xFF || file.at(1) != 0xD8) return nullptr;
  uint64_t offset = 2;
  for (;;) {
    int byte = file.at(offset);
    if (byte < 0) return FAULT_TRUNCATED;
    if (byte != 0xFF) {  // entropy-coded data or stray bytes, skipped as the decoder does
      ++offset;
      continue;
    }
    int marker = file.at(offset + 1);
    if (marker < 0) return FAULT_TRUNCATED;
    if (marker == 0xFF) {  // fill byte
      ++offset;
      continue;
    }
    // Stuffed zero, restart markers and the like carry no length.
    if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
      offset += 2;
      continue;
    }
    if (marker == 0xD9) return nullptr;
    int high = file.at(offset + 2);
    int low = file.at(offset + 3);
    if (high < 0 || low < 0) return FAULT_TRUNCATED;
    uint64_t length = static_cast<uint64_t>(high << 8 | low);
    if (offset + 2 + length > fileSize) return FAULT_TRUNCATED;
    bool frame =
        marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame && length >= 8) {
      uint64_t height = static_cast<uint64_t>(file.at(offset + 5) << 8 | file.at(offset + 6));
      uint64_t width = static_cast<uint64_t>(file.at(offset + 7) << 8 | file.at(offset + 8));
      int components = file.at(offset + 9);
      // A height of 0 is given later in the data; the decoder refuses that itself.
      if (height != 0 && tooLarge(width, height, components > 3 ? 4 : 3, fileSize, 4096))
        return FAULT_SIZE;
    }
    offset += 2 + length;
  }
}

// Checks one LZW-coded GIF frame of pixels pixels from offset (the minimum code size byte):
// the codes must be valid, name no colour beyond the colours table entries, and yield the
// whole frame before the data or the end code come, since DevIL leaves the rest of the frame
// as it found the memory. The offset after the frame's data goes to *end.
const char* gifFrameFault(Window& file, uint64_t offset, uint64_t pixels, unsigned colours,
                          uint64_t* end) {
  const int minimum = file.at(offset++);
  if (minimum < 0) return FAULT_TRUNCATED;
  if (minimum < 2 || minimum > 8) return FAULT_CORRUPT;
  const unsigned clear = 1u << minimum;
  std::vector<uint32_t> length(4096, 1);
  unsigned next = clear + 2, codeBits = minimum + 1, previous = 4096;
  uint64_t produced = 0;
  uint32_t bits = 0;
  unsigned bitCount = 0;
  bool ended = false;
  for (;;) {
    const int block = file.at(offset++);
    if (block < 0) return FAULT_TRUNCATED;
    if (block == 0) break;
    for (int i = 0; i < block; ++i) {
      const int byte = file.at(offset++);
      if (byte < 0) return FAULT_TRUNCATED;
      if (ended || produced >= pixels) continue;  // the rest of the data is not decoded
      bits |= static_cast<uint32_t>(byte) << bitCount;
      bitCount += 8;
      while (bitCount >= codeBits && !ended && produced < pixels) {
        const unsigned code = bits & ((1u << codeBits) - 1);
        bits >>= codeBits;
        bitCount -= codeBits;
        if (code == clear) {
          next = clear + 2;
          codeBits = minimum + 1;
          previous = 4096;
          continue;
        }
        if (code == clear + 1) {
          ended = true;
          break;
        }
        if (previous == 4096) {  // the first code after a clear is a colour
          if (code >= clear) return FAULT_CORRUPT;
          if (code >= colours) return FAULT_COLOUR;
          produced += 1;
          previous = code;
          continue;
        }
        if (code > next || (code == next && next >= 4096)) return FAULT_CORRUPT;
        if (code < clear && code >= colours) return FAULT_COLOUR;
        produced += code == next ? length[previous] + 1 : length[code];
        if (next < 4096) {
          length[next] = length[previous] + 1;
          ++next;
          if (next == (1u << codeBits) && codeBits < 12) ++codeBits;
        }
        previous = code;
      }
    }
  }
  *end = offset;
  return produced >= pixels ? nullptr : FAULT_TRUNCATED;
}

// GIF: the logical screen and every frame within the caps, every frame inside the screen,
// every frame's data complete and valid; DevIL writes frames outside the screen past its
// buffer and leaves the missing part of a short frame undefined.
const char* gifFault(const ReadAt& readAt, uint64_t fileSize) {
  unsigned char head[13];
  if (!readAt(0, head, 6) ||
      (std::memcmp(head, "GIF87a", 6) != 0 && std::memcmp(head, "GIF89a", 6) != 0))
    return nullptr;
  if (!readAt(0, head, sizeof head)) return FAULT_TRUNCATED;
  const uint64_t screenWidth = littleEndian(head + 6, 2);
  const uint64_t screenHeight = littleEndian(head + 8, 2);
  if (tooLarge(screenWidth, screenHeight, 4, fileSize, 4096)) return FAULT_SIZE;
  const unsigned globalColours = head[10] & 0x80 ? 2u << (head[10] & 7) : 0;
  Window file(readAt, fileSize);
  uint64_t offset = 13 + 3 * uint64_t{globalColours};
  uint64_t frames = 0;
  for (;;) {
    const int introducer = file.at(offset++);
    if (introducer < 0) return frames > 0 ? nullptr : FAULT_TRUNCATED;
    if (introducer == 0x3B) return frames > 0 ? nullptr : FAULT_TRUNCATED;
    if (introducer == 0x21) {  // extension: label, then data blocks up to an empty one
      if (file.at(offset++) < 0) return FAULT_TRUNCATED;
      for (;;) {
        const int block = file.at(offset);
        if (block < 0) return FAULT_TRUNCATED;
        offset += 1 + static_cast<uint64_t>(block);
        if (block == 0) break;
      }
      continue;
    }
    if (introducer != 0x2C) return FAULT_CORRUPT;
    unsigned char frame[9];
    for (int i = 0; i < 9; ++i) {
      const int byte = file.at(offset++);
      if (byte < 0) return FAULT_TRUNCATED;
      frame[i] = static_cast<unsigned char>(byte);
    }
    const uint64_t left = littleEndian(frame, 2), top = littleEndian(frame + 2, 2);
    const uint64_t width = littleEndian(frame + 4, 2), height = littleEndian(frame + 6, 2);
    if (width == 0 || height == 0 || left + width > screenWidth || top + height > screenHeight)
      return FAULT_FRAME;
    // DevIL keeps a whole screen for every frame.
    if (++frames * screenWidth * screenHeight * 4 > static_cast<uint64_t>(MAX_IMAGE_BYTES))
      return FAULT_SIZE;
    const unsigned localColours = frame[8] & 0x80 ? 2u << (frame[8] & 7) : 0;
    offset += 3 * uint64_t{localColours};
    const unsigned colours = localColours ? localColours : globalColours;
    if (colours == 0) return FAULT_CORRUPT;
    if (const char* fault = gifFrameFault(file, offset, width * height, colours, &offset))
      return fault;
  }
}

// PCX: 8-bit samples in 1, 3 or 4 planes, lines long enough for the width, run-length data
// that yields every line before the file (or the palette at its end) ends: DevIL decodes a
// short file without noticing.
const char* pcxFault(const ReadAt& readAt, uint64_t fileSize) {
  unsigned char head[128];
  if (!readAt(0, head, 1) || head[0] != 0x0A) return nullptr;
  if (!readAt(0, head, sizeof head)) return FAULT_TRUNCATED;
  const int64_t width = int64_t{littleEndian(head + 8, 2)} - littleEndian(head + 4, 2) + 1;
  const int64_t height = int64_t{littleEndian(head + 10, 2)} - littleEndian(head + 6, 2) + 1;
  const int bits = head[3], planes = head[65];
  const uint64_t lineBytes = littleEndian(head + 66, 2);
  if (head[2] != 1 || bits != 8 || (planes != 1 && planes != 3 && planes != 4))
    return FAULT_UNSUPPORTED;
  if (width <= 0 || height <= 0 ||
      tooLarge(static_cast<uint64_t>(width), static_cast<uint64_t>(height), 4, fileSize, 32))
    return FAULT_SIZE;
  if (lineBytes < static_cast<uint64_t>(width) || lineBytes > 65535) return FAULT_CORRUPT;
  // One plane of 8 bits ends with a palette: a marker byte and 256 colours.
  uint64_t dataEnd = fileSize;
  if (planes == 1) {
    unsigned char marker;
    if (fileSize < 128 + 769 || !readAt(fileSize - 769, &marker, 1) || marker != 0x0C)
      return FAULT_TRUNCATED;
    dataEnd = fileSize - 769;
  }
  Window file(readAt, dataEnd);
  uint64_t need = lineBytes * planes * static_cast<uint64_t>(height);
  uint64_t offset = 128;
  while (need > 0) {
    const int byte = file.at(offset++);
    if (byte < 0) return FAULT_TRUNCATED;
    uint64_t count = 1;
    if (byte >= 0xC0) {
      count = static_cast<uint64_t>(byte & 0x3F);
      if (file.at(offset++) < 0) return FAULT_TRUNCATED;
    }
    need -= std::min(need, count);
  }
  return nullptr;
}

const char* knownFault(const ReadAt& readAt, uint64_t size) {
  const char* fault = bmpFault(readAt, size);
  if (fault == nullptr) fault = pngFault(readAt, size);
  if (fault == nullptr) fault = jpegFault(readAt, size);
  return fault;
}

// Whether the file starts as files of the format do.
bool hasSignature(const ReadAt& readAt, FileFormat format) {
  unsigned char head[8];
  switch (format) {
    case FileFormat::PNG:
      return readAt(0, head, 8) && std::memcmp(head, "\x89PNG\r\n\x1A\n", 8) == 0;
    case FileFormat::JPEG:
      return readAt(0, head, 2) && head[0] == 0xFF && head[1] == 0xD8;
    case FileFormat::BMP:
      return readAt(0, head, 2) && head[0] == 'B' && head[1] == 'M';
    case FileFormat::GIF:
      return readAt(0, head, 6) &&
             (std::memcmp(head, "GIF87a", 6) == 0 || std::memcmp(head, "GIF89a", 6) == 0);
    case FileFormat::PCX:
      return readAt(0, head, 1) && head[0] == 0x0A;
    default:
      return false;
  }
}

const char* formatName(FileFormat format) {
  switch (format) {
    case FileFormat::PNG:
      return "not a PNG file";
    case FileFormat::JPEG:
      return "not a JPEG file";
    case FileFormat::BMP:
      return "not a BMP file";
    case FileFormat::GIF:
      return "not a GIF file";
    case FileFormat::PCX:
      return "not a PCX file";
    default:
      return "not a file of a format read here";
  }
}

}  // namespace

const char* imageFileFault(const char* name, FileFormat expected) {
  std::ifstream in(name, std::ios::in | std::ios::binary | std::ios::ate);
  if (!in.is_open()) return "could not open file";
  std::streamoff size = in.tellg();
  if (size <= 0) return size < 0 ? "could not open file" : FAULT_TRUNCATED;
  const ReadAt readAt = [&in](uint64_t offset, unsigned char* out, size_t count) {
    in.clear();
    in.seekg(static_cast<std::streamoff>(offset));
    in.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(count));
    return in.gcount() == static_cast<std::streamsize>(count);
  };
  if (!hasSignature(readAt, expected)) return formatName(expected);
  if (expected == FileFormat::GIF) return gifFault(readAt, static_cast<uint64_t>(size));
  if (expected == FileFormat::PCX) return pcxFault(readAt, static_cast<uint64_t>(size));
  return knownFault(readAt, static_cast<uint64_t>(size));
}

const char* imageMemoryFault(const void* data, unsigned int size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  return knownFault(
      [bytes, size](uint64_t offset, unsigned char* out, size_t count) {
        if (offset > size || count > size - offset) return false;
        std::memcpy(out, bytes + offset, count);
        return true;
      },
      size);
}
