// Header checks of PNG, JPEG and BMP files made before DevIL decodes them: DevIL hangs, reads
// outside its buffers or allocates gigabytes on some broken files of these formats.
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

const char* knownFault(const ReadAt& readAt, uint64_t size) {
  const char* fault = bmpFault(readAt, size);
  if (fault == nullptr) fault = pngFault(readAt, size);
  if (fault == nullptr) fault = jpegFault(readAt, size);
  return fault;
}

}  // namespace

const char* imageFileFault(const char* name) {
  std::ifstream in(name, std::ios::in | std::ios::binary | std::ios::ate);
  if (!in.is_open()) return nullptr;
  std::streamoff size = in.tellg();
  if (size <= 0) return nullptr;
  return knownFault(
      [&in](uint64_t offset, unsigned char* out, size_t count) {
        in.clear();
        in.seekg(static_cast<std::streamoff>(offset));
        in.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(count));
        return in.gcount() == static_cast<std::streamsize>(count);
      },
      static_cast<uint64_t>(size));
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
