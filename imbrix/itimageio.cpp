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
#include <memory>
#include <vector>

#include "devil.h"
#include "inputfile.h"
#include "itimageio_checks.h"
#include "itimageio_formats.h"
#include "pngcodec.h"
#include "safefile.h"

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

// How a file was read: into a new ITImage by the toolkit's own readers, or into DevIL's
// bound image.
enum class Loaded { FAILED, OWN, DEVIL };

// Reads the open file as the format its type code or the extension of name names, checked
// before anything decodes it. FAILED with the reason in *reason.
Loaded loadFile(const char* name, const InputFile& file, int type, std::unique_ptr<ITImage>* own,
                std::string* reason) {
  const FileFormat format = chooseFileFormat(name, type, reason);
  if (format == FileFormat::NONE) return Loaded::FAILED;
  if (decodedByToolkit(format)) {
    own->reset(readToolkitFormat(file, format, reason));
    return *own ? Loaded::OWN : Loaded::FAILED;
  }
  if (const char* fault = imageFileFault(file.path().c_str(), format)) {
    *reason = fault;
    return Loaded::FAILED;
  }
  ilLoad(ilTypeOfFormat(format), file.path().c_str());
  ILenum err = ilGetError();
  if (err != IL_NO_ERROR) {
    *reason = iluErrorString(err);
    return Loaded::FAILED;
  }
  return Loaded::DEVIL;
}

// The image as 3 channels of 8-bit RGB, as DevIL's conversion gives it: grey repeated, alpha
// dropped, 16-bit samples v become v / 257 (truncated).
ITImage* toRgb8(const ITImage& image) {
  const int channels = image.getNumChannels();
  const bool wide = image.getDepth() == IPL_DEPTH_16U;
  auto* rgb = new ITImage(image.getWidth(), image.getHeight(), 3, IPL_DEPTH_8U, true);
  for (int y = 0; y < image.getHeight(); ++y) {
    auto* out = static_cast<unsigned char*>(rgb->getRow(y));
    for (int x = 0; x < image.getWidth(); ++x) {
      for (int c = 0; c < 3; ++c) {
        const int source = x * channels + (channels >= 3 ? c : 0);
        out[3 * x + c] = wide ? static_cast<unsigned char>(
                                    static_cast<const uint16_t*>(image.getRow(y))[source] / 257)
                              : static_cast<const unsigned char*>(image.getRow(y))[source];
      }
    }
  }
  return rgb;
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

// DevIL's savers write through these callbacks while saveToMemory runs: into a block in
// memory, so that the file itself can be written all or nothing afterwards.
struct MemoryFile {
  std::vector<unsigned char> bytes;
  size_t position = 0;
  bool failed = false;
};
MemoryFile* savingTo = nullptr;

ILHANDLE ILAPIENTRY memoryOpen(ILconst_string) {
  return savingTo;
}
void ILAPIENTRY memoryClose(ILHANDLE) {}
ILint ILAPIENTRY memoryWrite(const void* data, ILuint size, ILuint count, ILHANDLE handle) {
  auto* file = static_cast<MemoryFile*>(handle);
  const size_t bytes = size_t{size} * count;
  if (file->position + bytes > file->bytes.size()) file->bytes.resize(file->position + bytes);
  if (bytes > 0) std::memcpy(file->bytes.data() + file->position, data, bytes);
  file->position += bytes;
  return static_cast<ILint>(count);
}
ILint ILAPIENTRY memoryPutc(ILubyte byte, ILHANDLE handle) {
  memoryWrite(&byte, 1, 1, handle);
  return byte;
}
ILint ILAPIENTRY memorySeek(ILHANDLE handle, ILint offset, ILint origin) {
  auto* file = static_cast<MemoryFile*>(handle);
  int64_t base = origin == IL_SEEK_CUR   ? static_cast<int64_t>(file->position)
                 : origin == IL_SEEK_END ? static_cast<int64_t>(file->bytes.size())
                                         : 0;
  if (base + offset < 0) {
    file->failed = true;
    return -1;
  }
  file->position = static_cast<size_t>(base + offset);
  return 0;
}
ILint ILAPIENTRY memoryTell(ILHANDLE handle) {
  return static_cast<ILint>(static_cast<MemoryFile*>(handle)->position);
}

// Encodes the bound image as DevIL would save it to name, into file; ilSave's result.
bool saveToMemory(ILenum type, const char* name, MemoryFile* file) {
  savingTo = file;
  ilSetWrite(memoryOpen, memoryClose, memoryPutc, memorySeek, memoryTell, memoryWrite);
  const bool saved = ilSave(type, name) == IL_TRUE;
  ilResetWrite();
  savingTo = nullptr;
  return saved;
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

// Reads an open PNG file through the codec. False, with nothing printed, when the file is no
// PNG: DevIL then reports it as for any other file. Otherwise true, with the image or, after
// the read failure line, nullptr in *result.
bool readPngFile(const char* name, const InputFile& file, pngcodec::Layout layout,
                 ITImage** result) {
  // The signature first: a file of another format is not read whole here.
  unsigned char signature[8];
  if (!file.readAt(0, signature, sizeof signature) || !pngcodec::isPng(signature, sizeof signature))
    return false;
  std::vector<unsigned char> bytes;
  std::string reason;
  if (file.size() > 0xFFFFFFFFLL) {
    reason = "image size out of range";
  } else if (file.readAll(&bytes, &reason)) {
    const char* fault = imageMemoryFault(bytes.data(), static_cast<unsigned>(bytes.size()));
    if (fault != nullptr) reason = fault;
  }
  *result =
      reason.empty() ? pngcodec::decode(bytes.data(), bytes.size(), layout, &reason) : nullptr;
  if (*result == nullptr)
    std::cerr << "imageio::read: Failed to load " << name << ": " << reason << std::endl;
  return true;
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
  const InputFile file(name);
  if (file.failed()) {
    std::cerr << readFailure(name) << file.reason() << std::endl;
    return nullptr;
  }
  ITImage* png = nullptr;
  if (isPngRequest(name, type) && readPngFile(name, file, pngcodec::Layout::NATIVE, &png))
    return png;
  emptyErrorStack();
  ScopedILImage devilImage;
  std::unique_ptr<ITImage> own;
  std::string reason;
  switch (loadFile(name, file, type, &own, &reason)) {
    case Loaded::OWN:
      return own.release();
    case Loaded::DEVIL:
      return takeBoundImage(readFailure(name));
    default:
      std::cerr << readFailure(name) << reason << std::endl;
      return nullptr;
  }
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

std::vector<std::string> imageio::readableExtensions() {
  return readExtensions();
}

ITImage* imageio::readRGB8(const char* name) {
  if (name == nullptr) return nullptr;
  const InputFile file(name);
  if (file.failed()) {
    std::cerr << readFailure(name) << file.reason() << std::endl;
    return nullptr;
  }
  ITImage* png = nullptr;
  if (isPngRequest(name, IL_TYPE_UNKNOWN) && readPngFile(name, file, pngcodec::Layout::RGB8, &png))
    return png;
  emptyErrorStack();
  ScopedILImage devilImage;
  std::unique_ptr<ITImage> own;
  std::string reason;
  const Loaded loaded = loadFile(name, file, IL_TYPE_UNKNOWN, &own, &reason);
  if (loaded == Loaded::FAILED) {
    std::cerr << readFailure(name) << reason << std::endl;
    return nullptr;
  }
  if (loaded == Loaded::OWN) return toRgb8(*own);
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
  std::vector<unsigned char> bytes;
  if (!encode(image, name, type, &bytes)) return false;
  std::string reason;
  if (!writeWholeFile(name, bytes.data(), bytes.size(), &reason)) {
    std::cerr << "imageio::write: error writing " << name << ": " << reason << std::endl;
    return false;
  }
  return true;
}

bool imageio::encode(const ITImage& image, const char* name, int type,
                     std::vector<unsigned char>* bytes) {
  if (name == nullptr || bytes == nullptr) return false;
  const std::string failure = std::string("imageio::write: error writing ") + name + ": ";
  emptyErrorStack();
  ILenum ilType = devil::depthToIlType(image.getDepth());
  if (ilType == 0) {
    std::cerr << failure << "unsupported sample depth " << image.getDepth() << std::endl;
    return false;
  }
  int channels = image.getNumChannels();
  const std::string fault =
      writeFault(name, type, image.getWidth(), image.getHeight(), channels, image.getDepth());
  if (!fault.empty()) {
    std::cerr << failure << fault << std::endl;
    return false;
  }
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
    std::string reason;
    if (!pngcodec::encode(image, format == IL_BGR || format == IL_BGRA, bytes, &reason)) {
      std::cerr << failure << reason << std::endl;
      return false;
    }
    return true;
  }
  int width = image.getWidth();
  int height = image.getHeight();
  int64_t rowBytes = int64_t{width} * channels * image.getBPC();
  bool saved = false;
  bool haveBuffer = false;
  MemoryFile file;
  {
    ScopedILImage devilImage;
    // DevIL's fourth argument is the channel count; the sample type gives the bytes.
    ilTexImage(width, height, 1, static_cast<ILubyte>(channels), format, ilType, nullptr);
    ILubyte* data = ilGetData();
    if (data != nullptr && ilGetInteger(IL_IMAGE_SIZE_OF_DATA) >= rowBytes * height) {
      haveBuffer = true;
      // DevIL takes the first row of a new image as the bottom row.
      for (int i = 0; i < height; ++i)
        std::memcpy(data + i * rowBytes, image.getRow(height - 1 - i),
                    static_cast<size_t>(rowBytes));
      saved = saveToMemory(static_cast<ILenum>(type), name, &file);
    }
  }
  ILenum err = ilGetError();
  if (err != IL_NO_ERROR || !saved || file.failed) {
    std::cerr << failure
              << (err != IL_NO_ERROR ? iluErrorString(err)
                  : !haveBuffer      ? "no pixel buffer"
                  : file.failed      ? "the encoder seeked outside its file"
                                     : "the encoder failed")
              << std::endl;
    return false;
  }
  bytes->swap(file.bytes);
  return true;
}

bool loadImageFileIntoBoundImage(const char* name, std::string* reason) {
  const InputFile file(name);
  if (file.failed()) {
    *reason = file.reason();
    return false;
  }
  std::unique_ptr<ITImage> own;
  const Loaded loaded = loadFile(name, file, IL_TYPE_UNKNOWN, &own, reason);
  if (loaded != Loaded::OWN) return loaded == Loaded::DEVIL;
  static const ILenum FORMATS[] = {IL_LUMINANCE, IL_LUMINANCE_ALPHA, IL_RGB, IL_RGBA};
  const int channels = own->getNumChannels();
  const int height = own->getHeight();
  const ILenum ilType = own->getDepth() == IPL_DEPTH_16U ? IL_UNSIGNED_SHORT : IL_UNSIGNED_BYTE;
  const int64_t rowBytes = int64_t{own->getWidth()} * channels * own->getBPC();
  ilTexImage(own->getWidth(), height, 1, static_cast<ILubyte>(channels), FORMATS[channels - 1],
             ilType, nullptr);
  ILubyte* data = ilGetData();
  if (data == nullptr || ilGetInteger(IL_IMAGE_SIZE_OF_DATA) < rowBytes * height) {
    *reason = "no pixel buffer";
    return false;
  }
  // DevIL takes the first row of a new image as the bottom row.
  for (int i = 0; i < height; ++i)
    std::memcpy(data + i * rowBytes, own->getRow(height - 1 - i), static_cast<size_t>(rowBytes));
  return true;
}

bool saveBoundImageToFile(const char* name, std::string* reason) {
  emptyErrorStack();
  const int bytesPerSample = ilGetInteger(IL_IMAGE_BPC);
  *reason =
      writeFault(name, IL_TYPE_UNKNOWN, ilGetInteger(IL_IMAGE_WIDTH), ilGetInteger(IL_IMAGE_HEIGHT),
                 bytesPerSample > 0 ? ilGetInteger(IL_IMAGE_BYTES_PER_PIXEL) / bytesPerSample : 0,
                 devil::ilTypeToDepth(ilGetInteger(IL_IMAGE_TYPE)));
  if (!reason->empty()) return false;
  MemoryFile file;
  const bool saved = saveToMemory(IL_TYPE_UNKNOWN, name, &file);
  const ILenum err = ilGetError();
  if (err != IL_NO_ERROR || !saved || file.failed) {
    *reason = err != IL_NO_ERROR ? iluErrorString(err) : "the encoder failed";
    return false;
  }
  return writeWholeFile(name, file.bytes.data(), file.bytes.size(), reason);
}
