// imageio's DevIL side: reading any DevIL format into an ITImage (from a file or from memory),
// the 8-bit RGB reader, and writing an ITImage in the format of the file name's extension.
#include "itimageio.h"

#include <IL/il.h>
#include <IL/ilu.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <vector>

#include "devil.h"
#include "itimageio_checks.h"
#include "pngcodec.h"

namespace {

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
  int depth = devil::ilTypeToDepth(info.Type);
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

// Loads a file into the bound image; false after the read failure message.
bool loadFile(const char* name, int type) {
  if (const char* fault = imageFileFault(name)) {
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

// PNG files are read and written by our libpng codec (pngcodec.h) rather than DevIL: DevIL
// writes them at zlib's slowest useful level and cannot be told otherwise.
bool isPngRequest(const char* name, int type) {
  if (type == IL_PNG) return true;
  if (type != IL_TYPE_UNKNOWN) return false;
  size_t length = std::strlen(name);
  if (length < 4) return false;
  const char* ext = name + length - 4;
  return ext[0] == '.' && std::tolower(ext[1]) == 'p' && std::tolower(ext[2]) == 'n' &&
         std::tolower(ext[3]) == 'g';
}

// Reads a PNG file through the codec. False, with nothing printed, when the file cannot be
// opened or is no PNG: DevIL then reports it as for any other file. Otherwise true, with the
// image or, after the read failure line, nullptr in *result.
bool readPngFile(const char* name, pngcodec::Layout layout, ITImage** result) {
  std::vector<unsigned char> bytes;
  if (FILE* file = std::fopen(name, "rb")) {
    // One read of the whole file when its size is known, then whatever more there is.
    if (std::fseek(file, 0, SEEK_END) == 0) {
      long size = std::ftell(file);
      if (size > 0) bytes.resize(static_cast<size_t>(size));
      std::rewind(file);
    }
    size_t count = std::fread(bytes.data(), 1, bytes.size(), file);
    bytes.resize(count);
    unsigned char block[1 << 16];
    while ((count = std::fread(block, 1, sizeof block, file)) > 0)
      bytes.insert(bytes.end(), block, block + count);
    std::fclose(file);
  }
  if (!pngcodec::isPng(bytes.data(), bytes.size())) return false;
  const char* fault = bytes.size() > 0xFFFFFFFFu ? "image size out of range" : nullptr;
  if (fault == nullptr) fault = imageMemoryFault(bytes.data(), static_cast<unsigned>(bytes.size()));
  std::string reason = fault != nullptr ? fault : "";
  *result =
      fault != nullptr ? nullptr : pngcodec::decode(bytes.data(), bytes.size(), layout, &reason);
  if (*result == nullptr)
    std::cerr << "imageio::read: Failed to load " << name << ": " << reason << std::endl;
  return true;
}

// Writes the encoded file; false after the write failure line.
bool writePngFile(const char* path, const std::vector<unsigned char>& bytes) {
  FILE* file = std::fopen(path, "wb");
  if (file == nullptr) {
    std::cerr << "imageio::write: error writing " << path << ": could not open file" << std::endl;
    return false;
  }
  bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  written = std::fclose(file) == 0 && written;
  if (!written)
    std::cerr << "imageio::write: error writing " << path << ": write failed" << std::endl;
  return written;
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
  ITImage* png = nullptr;
  if (isPngRequest(name, type) && readPngFile(name, pngcodec::Layout::NATIVE, &png)) return png;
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
  if (const char* fault = imageMemoryFault(data, size)) {
    std::cerr << failure << fault << std::endl;
    return nullptr;
  }
  // DevIL knows the format from the content. Only the formats this system exchanges are
  // decoded from memory: several of DevIL's rarer decoders never return on some broken blocks.
  ILenum type = ilDetermineTypeL(data, size);
  // Telling the type of a short block leaves read errors on DevIL's stack.
  emptyErrorStack();
  if (type != IL_PNG && type != IL_JPG && type != IL_BMP) {
    std::cerr << failure << "not a PNG, JPEG or BMP file" << std::endl;
    return nullptr;
  }
  if (type == IL_PNG && pngcodec::isPng(data, size)) {
    std::string reason;
    ITImage* image = pngcodec::decode(data, size, pngcodec::Layout::NATIVE, &reason);
    if (image == nullptr) std::cerr << failure << reason << std::endl;
    return image;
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
  ITImage* png = nullptr;
  if (isPngRequest(name, IL_TYPE_UNKNOWN) && readPngFile(name, pngcodec::Layout::RGB8, &png))
    return png;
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
  ILenum ilType = devil::depthToIlType(image.getDepth());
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
  if (isPngRequest(name, type) && pngcodec::encodable(image)) {
    std::vector<unsigned char> bytes;
    std::string reason;
    if (!pngcodec::encode(image, format == IL_BGR || format == IL_BGRA, &bytes, &reason)) {
      std::cerr << failure << reason << std::endl;
      return false;
    }
    return writePngFile(name, bytes);
  }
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
