// Which format a file is read as, and the readers of the formats the toolkit decodes itself:
// PNM and TGA through our own codecs, TIFF through libtiff with every error caught.
#include "itimageio_formats.h"

#include <IL/il.h>
#include <tiffio.h>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "tga.h"

namespace {

const int64_t MAX_IMAGE_BYTES = (int64_t{1} << 31) - 1;

struct ExtensionRow {
  const char* extension;
  FileFormat format;
};
// Every extension that is read, in the order imageio::readableExtensions lists them (the
// editor's file chooser shows them in this order).
const ExtensionRow EXTENSIONS[] = {
    {"png", FileFormat::PNG},  {"jpg", FileFormat::JPEG},  {"jpeg", FileFormat::JPEG},
    {"jpe", FileFormat::JPEG}, {"jif", FileFormat::JPEG},  {"jfif", FileFormat::JPEG},
    {"bmp", FileFormat::BMP},  {"dib", FileFormat::BMP},   {"gif", FileFormat::GIF},
    {"pcx", FileFormat::PCX},  {"pgm", FileFormat::PNM},   {"ppm", FileFormat::PNM},
    {"pbm", FileFormat::PNM},  {"pnm", FileFormat::PNM},   {"tga", FileFormat::TGA},
    {"vda", FileFormat::TGA},  {"icb", FileFormat::TGA},   {"vst", FileFormat::TGA},
    {"tif", FileFormat::TIFF}, {"tiff", FileFormat::TIFF},
};

struct TypeRow {
  ILenum ilType;
  FileFormat format;
};
const TypeRow TYPES[] = {
    {IL_PNG, FileFormat::PNG}, {IL_JPG, FileFormat::JPEG}, {IL_BMP, FileFormat::BMP},
    {IL_GIF, FileFormat::GIF}, {IL_PCX, FileFormat::PCX},  {IL_PNM, FileFormat::PNM},
    {IL_TGA, FileFormat::TGA}, {IL_TIF, FileFormat::TIFF},
};

// What the writer of each format can put in a file that reads back: the longest side its
// header holds, whether 16-bit and floating-point samples are written (JPEG, BMP, TGA and PCX
// files scale them to 8 bits), and the channel counts (bit c set for c channels). DevIL writes
// grey TIFF and PCX files that no reader takes, and cannot write 2-channel TGA files.
struct WriteRow {
  FileFormat format;
  const char* name;
  int64_t maxSide;
  bool sixteenBit;
  bool floating;
  unsigned channels;
};
const unsigned ANY_CHANNELS = 0x1E, COLOUR_CHANNELS = 0x18;
const WriteRow WRITE_ROWS[] = {
    {FileFormat::PNG, "PNG", 0x7FFFFFFF, true, false, ANY_CHANNELS},
    // libjpeg's largest side; beyond it, it ends the process.
    {FileFormat::JPEG, "JPEG", 65500, true, true, ANY_CHANNELS},
    {FileFormat::BMP, "BMP", 0x7FFFFFFF, true, true, ANY_CHANNELS},
    {FileFormat::TGA, "TGA", 65535, true, true, 0x1A},
    // A PCX row's byte count is even and has 16 bits.
    {FileFormat::PCX, "PCX", 65534, true, true, COLOUR_CHANNELS},
    {FileFormat::TIFF, "TIFF", 0x7FFFFFFF, true, false, COLOUR_CHANNELS},
    {FileFormat::PNM, "PNM", 0x7FFFFFFF, false, false, ANY_CHANNELS},
};

// "1, 3 or 4" for the channel counts of a row.
std::string channelList(unsigned channels) {
  std::string list;
  for (int c = 1; c <= 4; ++c) {
    if ((channels >> c & 1) == 0) continue;
    const bool last = (channels >> (c + 1)) == 0;
    list += (list.empty() ? "" : last ? " or " : ", ") + std::to_string(c);
  }
  return list;
}

// The extension of the name's last component, in lower case; empty when there is none.
std::string extensionOf(const char* name) {
  const char* base = std::strrchr(name, '/');
  base = base != nullptr ? base + 1 : name;
  const char* dot = std::strrchr(base, '.');
  if (dot == nullptr || dot == base || dot[1] == 0) return std::string();
  std::string extension(dot + 1);
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension;
}

ITImage* readPnm(const InputFile& file, std::string* reason) {
  std::vector<unsigned char> bytes;
  if (!file.readAll(&bytes, reason)) return nullptr;
  return decodePnm(bytes.data(), bytes.size(), reason);
}

// TGA files keep their own channel count and sample width.
ITImage* readTga(const InputFile& file, std::string* reason) {
  std::vector<unsigned char> bytes;
  if (!file.readAll(&bytes, reason)) return nullptr;
  int channels = 0, sampleBits = 0;
  const char* fault = nullptr;
  TgaImage record;
  if (!tgaFileLayout(bytes.data(), bytes.size(), &channels, &sampleBits, &fault) ||
      !tgaLoadMemoryChecked(bytes.data(), bytes.size(), channels, sampleBits == 16, TGA_TOP_FIRST,
                            1, &record, &fault)) {
    *reason = fault != nullptr ? fault : "unreadable TGA file";
    return nullptr;
  }
  auto image =
      std::make_unique<ITImage>(record.width, record.height, record.channels,
                                record.sampleBits == 16 ? IPL_DEPTH_16U : IPL_DEPTH_8U, true);
  const size_t rowBytes =
      static_cast<size_t>(record.width) * record.channels * record.sampleBits / 8;
  for (int y = 0; y < record.height; ++y) std::memcpy(image->getRow(y), record.row(y), rowBytes);
  return image.release();
}

// libtiff reports through process-wide handlers: the first error of a read is kept as its
// reason, warnings are dropped.
std::string tiffError;

void keepTiffError(const char*, const char* format, va_list arguments) {
  if (!tiffError.empty()) return;
  char text[256];
  std::vsnprintf(text, sizeof text, format, arguments);
  tiffError = text;
}

void dropTiffWarning(const char*, const char*, va_list) {}

// Puts the previous handlers back when the read ends.
class TiffHandlers {
 public:
  TiffHandlers()
      : error_(TIFFSetErrorHandler(keepTiffError)),
        warning_(TIFFSetWarningHandler(dropTiffWarning)) {
    tiffError.clear();
  }
  ~TiffHandlers() {
    TIFFSetErrorHandler(error_);
    TIFFSetWarningHandler(warning_);
  }
  TiffHandlers(const TiffHandlers&) = delete;
  TiffHandlers& operator=(const TiffHandlers&) = delete;

 private:
  TIFFErrorHandler error_;
  TIFFErrorHandler warning_;
};

// The first picture of a TIFF file as 8-bit RGB, or RGBA when the file holds alpha. Any error
// of libtiff, also in the middle of the pixel data, refuses the file.
ITImage* readTiff(const InputFile& file, std::string* reason) {
  const int64_t fileSize = file.size();
  TiffHandlers handlers;
  // "m": no memory mapping, so that a file cut short while being read gives an error.
  std::unique_ptr<TIFF, void (*)(TIFF*)> tiff(TIFFOpen(file.path().c_str(), "rm"), TIFFClose);
  if (!tiff) {
    *reason = tiffError.empty() ? "not a TIFF file" : "not a TIFF file: " + tiffError;
    return nullptr;
  }
  uint32_t width = 0, height = 0;
  uint16_t samples = 1, extraCount = 0;
  uint16_t* extra = nullptr;
  TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height);
  TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_EXTRASAMPLES, &extraCount, &extra);
  const uint64_t pixels = uint64_t{width} * height;
  // No coding packs more than 4096 pixels into one byte of the file.
  if (width == 0 || height == 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF ||
      pixels * 4 > static_cast<uint64_t>(MAX_IMAGE_BYTES) ||
      pixels / 4096 > static_cast<uint64_t>(fileSize)) {
    *reason = "image size out of range";
    return nullptr;
  }
  char message[1024] = {0};
  if (!TIFFRGBAImageOK(tiff.get(), message)) {
    *reason = std::string("unsupported variant of the format: ") + message;
    return nullptr;
  }
  // The raster starts zeroed; any strip or tile that cannot be read stops the read with 0.
  std::vector<uint32_t> raster(pixels);
  if (!TIFFReadRGBAImageOriented(tiff.get(), width, height, raster.data(), ORIENTATION_TOPLEFT,
                                 1)) {
    *reason = tiffError.empty() ? "corrupt image data" : "corrupt image data: " + tiffError;
    return nullptr;
  }
  const bool alpha = extraCount > 0 || samples == 2 || samples == 4;
  // libtiff multiplies the colours of unassociated alpha by the alpha; they are divided back,
  // as near as 8 bits allow.
  const bool unassociated =
      extraCount > 0 && extra != nullptr && extra[0] == EXTRASAMPLE_UNASSALPHA;
  const int channels = alpha ? 4 : 3;
  auto image = std::make_unique<ITImage>(static_cast<int>(width), static_cast<int>(height),
                                         channels, IPL_DEPTH_8U, true);
  for (uint32_t y = 0; y < height; ++y) {
    auto* row = static_cast<unsigned char*>(image->getRow(static_cast<int>(y)));
    const uint32_t* in = raster.data() + static_cast<size_t>(y) * width;
    for (uint32_t x = 0; x < width; ++x, row += channels) {
      const uint32_t a = TIFFGetA(in[x]);
      const uint32_t colour[3] = {TIFFGetR(in[x]), TIFFGetG(in[x]), TIFFGetB(in[x])};
      for (int c = 0; c < 3; ++c) {
        const uint32_t v = unassociated && a > 0
                               ? std::min<uint32_t>(255, (colour[c] * 255 + a / 2) / a)
                               : colour[c];
        row[c] = static_cast<unsigned char>(v);
      }
      if (alpha) row[3] = static_cast<unsigned char>(a);
    }
  }
  return image.release();
}

}  // namespace

FileFormat chooseFileFormat(const char* name, int ilType, std::string* reason) {
  if (ilType != IL_TYPE_UNKNOWN) {
    for (const TypeRow& row : TYPES)
      if (static_cast<int>(row.ilType) == ilType) return row.format;
    char text[64];
    std::snprintf(text, sizeof text, "the format of type code 0x%04X is not read", ilType);
    *reason = text;
    return FileFormat::NONE;
  }
  const std::string extension = extensionOf(name);
  if (extension.empty()) {
    *reason = "unknown file type (the name has no extension)";
    return FileFormat::NONE;
  }
  for (const ExtensionRow& row : EXTENSIONS)
    if (extension == row.extension) return row.format;
  std::string upper = extension;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  *reason = "the " + upper + " format is not read";
  return FileFormat::NONE;
}

std::string writeFault(const char* name, int ilType, int width, int height, int channels,
                       int depth) {
  std::string unused;
  const FileFormat format = chooseFileFormat(name, ilType, &unused);
  const WriteRow* row = nullptr;
  for (const WriteRow& candidate : WRITE_ROWS)
    if (candidate.format == format) row = &candidate;
  if (row == nullptr) return std::string();
  const std::string prefix = std::string("the ") + row->name + " format ";
  if (width > row->maxSide || height > row->maxSide)
    return prefix + "holds at most " + std::to_string(row->maxSide) + " pixels a side, not " +
           std::to_string(width) + " x " + std::to_string(height);
  const bool floating = depth == IPL_DEPTH_32F;
  if ((depth == IPL_DEPTH_16U && !row->sixteenBit) || (floating && !row->floating))
    return prefix + "is written with " + (row->sixteenBit ? "8 or 16-bit" : "8-bit") +
           " samples, not " + (floating ? "32-bit floating point" : "16-bit") + " ones";
  if (channels < 1 || channels > 4 || (row->channels >> channels & 1) == 0)
    return prefix + "is written with " + channelList(row->channels) + " channels, not " +
           std::to_string(channels);
  return std::string();
}

std::vector<std::string> readExtensions() {
  std::vector<std::string> extensions;
  for (const ExtensionRow& row : EXTENSIONS) extensions.emplace_back(row.extension);
  return extensions;
}

unsigned ilTypeOfFormat(FileFormat format) {
  for (const TypeRow& row : TYPES)
    if (row.format == format && !decodedByToolkit(format)) return row.ilType;
  return 0;
}

bool decodedByToolkit(FileFormat format) {
  return format == FileFormat::PNM || format == FileFormat::TGA || format == FileFormat::TIFF;
}

ITImage* readToolkitFormat(const InputFile& file, FileFormat format, std::string* reason) {
  switch (format) {
    case FileFormat::PNM:
      return readPnm(file, reason);
    case FileFormat::TGA:
      return readTga(file, reason);
    case FileFormat::TIFF:
      return readTiff(file, reason);
    default:
      *reason = "not a format of the toolkit's own readers";
      return nullptr;
  }
}
