// imageio's DevIL side: reading any DevIL format into an ITImage (from a file or from memory),
// the 8-bit RGB reader, and writing an ITImage in the format of the file name's extension.
#include "itimageio.h"

#include <IL/il.h>
#include <IL/ilu.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <vector>

namespace {

// DevIL is started once when the library is loaded; saving replaces existing files.
struct DevILStartup {
  DevILStartup() {
    ilInit();
    iluInit();
    ilEnable(IL_FILE_OVERWRITE);
  }
};
const DevILStartup devILStartup;

// DevIL sample types and the IPL depths that hold them, searched from the top.
struct TypeRow {
  ILenum ilType;
  int depth;
};
const TypeRow TYPE_TABLE[] = {
    {IL_UNSIGNED_BYTE, IPL_DEPTH_8U},          {IL_BYTE, static_cast<int>(IPL_DEPTH_8S)},
    {IL_UNSIGNED_SHORT, IPL_DEPTH_16U},        {IL_SHORT, static_cast<int>(IPL_DEPTH_16S)},
    {IL_INT, static_cast<int>(IPL_DEPTH_32S)}, {IL_FLOAT, IPL_DEPTH_32F},
};

// 0 when the type has no row.
int ilTypeToDepth(ILenum type) {
  for (const TypeRow& row : TYPE_TABLE)
    if (row.ilType == type) return row.depth;
  return 0;
}

// 0 when the depth has no row.
ILenum depthToIlType(int depth) {
  for (const TypeRow& row : TYPE_TABLE)
    if (row.depth == depth) return row.ilType;
  return 0;
}

// Channel sequences and the DevIL formats that write them, compared in this order.
struct FormatRow {
  const char* sequence;
  int minChannels;
  int maxChannels;
  ILenum format;
};
const FormatRow FORMAT_TABLE[] = {
    {"RGBA", 4, 4, IL_RGBA}, {"BGRA", 4, 4, IL_BGRA},      {"RGB", 3, 3, IL_RGB},
    {"BGR", 3, 3, IL_BGR},   {"GRAY", 1, 2, IL_LUMINANCE},
};

// Images whose pixel block would reach 2 GiB are refused before anything is allocated.
const int64_t MAX_IMAGE_BYTES = (int64_t{1} << 31) - 1;

void emptyErrorStack() {
  while (ilGetError() != IL_NO_ERROR) {
  }
}

// One DevIL image, generated and bound for the lifetime of the object.
class ScopedILImage {
 public:
  ScopedILImage() {
    ilGenImages(1, &name_);
    ilBindImage(name_);
  }
  ~ScopedILImage() { ilDeleteImages(1, &name_); }
  ScopedILImage(const ScopedILImage&) = delete;
  ScopedILImage& operator=(const ScopedILImage&) = delete;

 private:
  ILuint name_ = 0;
};

// The text of the first error on DevIL's stack, or fallback when the stack is empty.
std::string ilErrorText(const char* fallback) {
  ILenum err = ilGetError();
  return err != IL_NO_ERROR ? std::string(iluErrorString(err)) : std::string(fallback);
}

// Builds an ITImage from the bound DevIL image: RGB(A) order, top row first. failure is the
// start of the message printed (followed by the reason) when the image cannot be taken over.
ITImage* takeBoundImage(const std::string& failure) {
  ILinfo info;
  iluGetImageInfo(&info);
  int depth = ilTypeToDepth(info.Type);
  int bytesPerSample = getDepthInfo(depth).bits / 8;
  if (depth == 0 || bytesPerSample == 0) {
    std::cerr << failure << "unsupported sample type" << std::endl;
    return nullptr;
  }
  // The record's Bpp counts channels, not bytes: take the pixel's byte count from DevIL.
  int bytesPerPixel = ilGetInteger(IL_IMAGE_BYTES_PER_PIXEL);
  int channels = bytesPerPixel / bytesPerSample;
  if (channels < 1 || channels > 4 || channels * bytesPerSample != bytesPerPixel) {
    std::cerr << failure << "unsupported pixel layout of " << bytesPerPixel << " bytes"
              << std::endl;
    return nullptr;
  }
  int64_t rowBytes = int64_t{bytesPerPixel} * info.Width;
  int64_t stride = (rowBytes + 7) / 8 * 8;
  if (info.Width == 0 || info.Height == 0 || stride * info.Height > MAX_IMAGE_BYTES) {
    std::cerr << failure << "image size " << info.Width << "x" << info.Height << " is out of range"
              << std::endl;
    return nullptr;
  }
  if (channels == 4) ilConvertImage(IL_RGBA, info.Type);
  if (channels == 3) ilConvertImage(IL_RGB, info.Type);
  const ILubyte* data = ilGetData();
  // The conversion may replace the buffer; the size must still cover every row.
  if (data == nullptr || ilGetInteger(IL_IMAGE_SIZE_OF_DATA) < rowBytes * info.Height) {
    std::cerr << failure << "pixel data missing" << std::endl;
    return nullptr;
  }
  int width = static_cast<int>(info.Width);
  int height = static_cast<int>(info.Height);
  ITImage* image = new ITImage(width, height, channels, depth, true);
  bool upperLeft = info.Origin == IL_ORIGIN_UPPER_LEFT;
  for (int y = 0; y < height; ++y) {
    int source = upperLeft ? y : height - 1 - y;
    std::memcpy(image->getRow(y), data + source * rowBytes, static_cast<size_t>(rowBytes));
  }
  return image;
}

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

// What a file's own header tells before DevIL allocates anything: refusal reasons for a
// decoded size of 2 GiB or more (DevIL counts buffer bytes in 32 bits, so such sizes wrap) and
// for files cut short in ways DevIL does not notice. Files of other formats pass unchecked.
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

// JPEG: segments must end inside the file; the frame header's size must be sane.
const char* jpegFault(const ReadAt& readAt, uint64_t fileSize) {
  unsigned char head[10];
  if (!readAt(0, head, 2) || head[0] != 0xFF || head[1] != 0xD8) return nullptr;
  uint64_t offset = 2;
  while (offset + 4 <= fileSize && readAt(offset, head, 4)) {
    int marker = head[1];
    // Stray bytes are skipped up to the next marker, as the decoder does; one that finds none
    // before the end waits for ever in DevIL's JPEG source.
    if (head[0] != 0xFF || marker == 0x00 || marker == 0xFF) {
      offset += 1;
      continue;
    }
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
      offset += 2;
      continue;
    }
    if (marker == 0xD9) return nullptr;  // an end before any scan: the decoder refuses it
    uint32_t length = uint32_t{head[2]} << 8 | head[3];
    // A segment running past the end makes DevIL's JPEG source wait for ever.
    if (offset + 2 + length > fileSize) return FAULT_TRUNCATED;
    // The entropy-coded data after the scan header is the decoder's business.
    if (marker == 0xDA) return nullptr;
    bool frame =
        marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame && length >= 8) {
      if (!readAt(offset, head, 10)) return FAULT_TRUNCATED;
      uint64_t height = uint32_t{head[5]} << 8 | head[6];
      uint64_t width = uint32_t{head[7]} << 8 | head[8];
      // A height of 0 is given later in the data; the decoder refuses that itself.
      if (height != 0 && tooLarge(width, height, head[9] > 3 ? 4 : 3, fileSize, 4096))
        return FAULT_SIZE;
    }
    offset += 2 + length;
  }
  return FAULT_TRUNCATED;
}

const char* knownFault(const ReadAt& readAt, uint64_t size) {
  const char* fault = bmpFault(readAt, size);
  if (fault == nullptr) fault = pngFault(readAt, size);
  if (fault == nullptr) fault = jpegFault(readAt, size);
  return fault;
}

// The same checks on a file; null when it cannot be read (DevIL then reports that itself).
const char* fileFault(const char* name) {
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

const char* memoryFault(const void* data, unsigned int size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  return knownFault(
      [bytes, size](uint64_t offset, unsigned char* out, size_t count) {
        if (offset > size || count > size - offset) return false;
        std::memcpy(out, bytes + offset, count);
        return true;
      },
      size);
}

// Loads a file into the bound image; false after the read failure message.
bool loadFile(const char* name, int type) {
  if (const char* fault = fileFault(name)) {
    std::cerr << "imageio::read: Failed to load " << name << ": " << fault << std::endl;
    return false;
  }
  ilLoad(static_cast<ILenum>(type), name);
  ILenum err = ilGetError();
  if (err != IL_NO_ERROR) {
    std::cerr << "imageio::read: Failed to load " << name << ": " << iluErrorString(err)
              << std::endl;
    return false;
  }
  return true;
}

// Writes the block to a new file in the temporary folder; its name, or empty on failure.
std::string stageInTemporaryFile(const void* data, unsigned int size) {
  const char* folder = std::getenv("TMPDIR");
  std::string name =
      std::string(folder != nullptr && *folder != 0 ? folder : "/tmp") + "/imageio-XXXXXX";
  std::vector<char> path(name.begin(), name.end());
  path.push_back(0);
  int fd = mkstemp(path.data());
  if (fd < 0) return std::string();
  const char* bytes = static_cast<const char*>(data);
  unsigned int written = 0;
  while (written < size) {
    ssize_t n = ::write(fd, bytes + written, size - written);
    if (n <= 0) break;
    written += static_cast<unsigned int>(n);
  }
  bool ok = ::close(fd) == 0 && written == size;
  if (!ok) {
    std::remove(path.data());
    return std::string();
  }
  return std::string(path.data());
}

std::string readFailure(const char* name) {
  return std::string("imageio::read: Failed to load ") + name + ": ";
}

}  // namespace

ITImage* imageio::read(const char* name) {
  return read(name, IL_TYPE_UNKNOWN);
}

ITImage* imageio::read(const std::string& name) {
  return read(name.c_str(), IL_TYPE_UNKNOWN);
}

ITImage* imageio::read(const char* name, int type) {
  if (name == nullptr) return nullptr;
  emptyErrorStack();
  ScopedILImage devilImage;
  if (!loadFile(name, type)) return nullptr;
  return takeBoundImage(readFailure(name));
}

ITImage* imageio::read(const void* data, unsigned int size) {
  const std::string failure = "imageio::read: Failed to load image from memory: ";
  if (data == nullptr || size == 0) {
    std::cerr << failure << "no data" << std::endl;
    return nullptr;
  }
  if (const char* fault = memoryFault(data, size)) {
    std::cerr << failure << fault << std::endl;
    return nullptr;
  }
  emptyErrorStack();
  // DevIL knows the format from the content. Only the formats this system exchanges are
  // decoded from memory: several of DevIL's rarer decoders never return on some broken blocks.
  ILenum type = ilDetermineTypeL(data, size);
  if (type != IL_PNG && type != IL_JPG && type != IL_BMP) {
    std::cerr << failure << "not a PNG, JPEG or BMP file" << std::endl;
    return nullptr;
  }
  // DevIL's memory reader follows offsets found in the data without checking them against the
  // block's end, so the block is decoded from a private temporary file instead, where reads
  // past the end simply come up short.
  std::string staged = stageInTemporaryFile(data, size);
  if (staged.empty()) {
    std::cerr << failure << "cannot write a temporary file" << std::endl;
    return nullptr;
  }
  ScopedILImage devilImage;
  ilLoad(type, staged.c_str());
  std::remove(staged.c_str());
  ILenum err = ilGetError();
  if (err != IL_NO_ERROR) {
    std::cerr << failure << iluErrorString(err) << std::endl;
    return nullptr;
  }
  return takeBoundImage(failure);
}

ITImage* imageio::readRGB8(const char* name) {
  if (name == nullptr) return nullptr;
  emptyErrorStack();
  ScopedILImage devilImage;
  if (!loadFile(name, IL_TYPE_UNKNOWN)) return nullptr;
  // DevIL's own conversion expands palettes, replicates grey, drops alpha and scales samples.
  if (!ilConvertImage(IL_RGB, IL_UNSIGNED_BYTE)) {
    std::cerr << readFailure(name) << ilErrorText("conversion to 8-bit RGB failed") << std::endl;
    return nullptr;
  }
  return takeBoundImage(readFailure(name));
}

bool imageio::write(const ITImage* image, const char* name) {
  if (image == nullptr) {
    std::cerr << "imageio::write: error writing " << (name ? name : "") << ": no image"
              << std::endl;
    return false;
  }
  return write(*image, name, IL_TYPE_UNKNOWN);
}

bool imageio::write(const ITImage& image, const char* name) {
  return write(image, name, IL_TYPE_UNKNOWN);
}

bool imageio::write(const ITImage& image, const char* name, int type) {
  if (name == nullptr) return false;
  const std::string failure = std::string("imageio::write: error writing ") + name + ": ";
  emptyErrorStack();
  ILenum ilType = depthToIlType(image.getDepth());
  if (ilType == 0) {
    std::cerr << failure << "unsupported sample depth " << image.getDepth() << std::endl;
    return false;
  }
  int channels = image.getNumChannels();
  std::string colorSeq = image.getChannelSeq();
  ILenum format = 0;
  for (const FormatRow& row : FORMAT_TABLE) {
    if (colorSeq == row.sequence && channels >= row.minChannels && channels <= row.maxChannels) {
      format = row.format;
      break;
    }
  }
  if (format == 0) {
    std::cerr << "imageio::write: Warning: Writing color sequence " << colorSeq
              << " is unsupported, defaulting to RGB - hope that is okay!" << std::endl;
    if (channels != 3) {
      std::cerr << failure << channels << " channels cannot be written as RGB" << std::endl;
      return false;
    }
    format = IL_RGB;
  }
  // A two-channel grey image carries its second sample as alpha; plain luminance of two
  // samples per pixel would come out as a garbled picture twice as wide.
  if (format == IL_LUMINANCE && channels == 2) format = IL_LUMINANCE_ALPHA;
  int width = image.getWidth();
  int height = image.getHeight();
  int64_t rowBytes = int64_t{width} * channels * image.getBPC();
  bool saved = false;
  {
    ScopedILImage devilImage;
    // DevIL's fourth argument is the channel count; the sample type gives the bytes.
    ilTexImage(width, height, 1, static_cast<ILubyte>(channels), format, ilType, nullptr);
    ILubyte* data = ilGetData();
    if (data != nullptr && ilGetInteger(IL_IMAGE_SIZE_OF_DATA) >= rowBytes * height) {
      // DevIL takes the first row of a new image as the bottom row.
      for (int i = 0; i < height; ++i)
        std::memcpy(data + i * rowBytes, image.getRow(height - 1 - i),
                    static_cast<size_t>(rowBytes));
      saved = ilSave(static_cast<ILenum>(type), name);
    }
  }
  ILenum err = ilGetError();
  if (err != IL_NO_ERROR || !saved) {
    std::cerr << failure << (err != IL_NO_ERROR ? iluErrorString(err) : "no pixel buffer")
              << std::endl;
    return false;
  }
  return true;
}
