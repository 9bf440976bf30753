// imageio's PNM side: reading binary and plain greymaps, writing plain greymaps and pixmaps.
// Written files always announce a maximum value of 256 and end every sample with a blank; they
// are composed in memory and written all or nothing.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

#include "inputfile.h"
#include "itimageio.h"
#include "itimageio_formats.h"
#include "safefile.h"

namespace {

// What readpgm has learnt of the file so far.
struct PnmRep {
  std::ifstream in;
  int magic = -1;
  int width = -1;
  int height = -1;
  int maxval = 1;
  std::string comment;
};

const int64_t MAX_IMAGE_BYTES = (int64_t{1} << 31) - 1;

bool isBlank(int c) {
  return c == ' ' || (c >= 9 && c <= 13);
}

// Bytes from the stream's position to its end.
int64_t bytesLeft(std::ifstream& in) {
  std::streampos here = in.tellg();
  in.seekg(0, std::ios::end);
  std::streampos end = in.tellg();
  in.seekg(here);
  return here < 0 || end < 0 ? 0 : static_cast<int64_t>(end - here);
}

// Reads the header up to and including the whitespace after it and returns that whitespace
// byte; -1 for anything this reader does not take: magic other than 2 or 5, sizes that are not
// positive or whose image would reach 2 GiB, a maximum outside 1..255 for binary files
// (two-byte samples), a header not followed by whitespace.
int readHeader(PnmRep& rep) {
  std::istream& in = rep.in;
  if (in.get() != 'P') return -1;
  if (!(in >> rep.magic) || (rep.magic != 2 && rep.magic != 5)) return -1;
  in >> std::ws;
  // Comments are taken only between the magic number and the width.
  std::string temp;
  while (in.peek() == '#') {
    std::getline(in, temp);
    if (!temp.empty() && temp.back() == '\r') temp.pop_back();
    rep.comment += temp;
    in >> std::ws;
  }
  if (!(in >> rep.width >> rep.height >> rep.maxval)) return -1;
  if (rep.width <= 0 || rep.height <= 0 || rep.maxval < 1) return -1;
  if (rep.magic == 5 && rep.maxval > 255) return -1;
  if (rep.maxval > 65535) return -1;
  int64_t stride = (int64_t{rep.width} + 7) / 8 * 8;
  if (stride * rep.height > MAX_IMAGE_BYTES) return -1;
  int separator = in.get();
  return isBlank(separator) ? separator : -1;
}

// The binary raster: one byte per pixel after the single whitespace that ends the header. A
// header ended by carriage return and line feed has both skipped. The whole raster must be there.
std::unique_ptr<ITImage> readBinaryRaster(PnmRep& rep, int separator) {
  int64_t pixels = int64_t{rep.width} * rep.height;
  bool crlf = separator == '\r' && rep.in.peek() == '\n';
  int64_t left = bytesLeft(rep.in);
  // The line feed after a carriage return belongs to the header unless it is the first pixel
  // of a raster that fills the file exactly.
  if (crlf && left > pixels) {
    rep.in.get();
    --left;
  }
  if (left < pixels) return nullptr;
  auto image = std::make_unique<ITImage>(rep.width, rep.height, 1, IPL_DEPTH_8U, true);
  for (int y = 0; y < rep.height; ++y)
    if (!rep.in.read(static_cast<char*>(image->getRow(y)), rep.width)) return nullptr;
  return image;
}

// The plain raster: width x height decimal values, kept as written and held to 0..255.
std::unique_ptr<ITImage> readPlainRaster(PnmRep& rep) {
  int64_t pixels = int64_t{rep.width} * rep.height;
  // Every value takes at least one digit and one separator (the last one may end the file).
  if (bytesLeft(rep.in) < 2 * pixels - 1) return nullptr;
  auto image = std::make_unique<ITImage>(rep.width, rep.height, 1, IPL_DEPTH_8U, true);
  for (int y = 0; y < rep.height; ++y) {
    auto* row = static_cast<unsigned char*>(image->getRow(y));
    for (int x = 0; x < rep.width; ++x) {
      long value;
      if (!(rep.in >> value)) return nullptr;
      row[x] = static_cast<unsigned char>(value < 0 ? 0 : value > 255 ? 255 : value);
    }
  }
  return image;
}

// False, with a message naming the operation, when the image is not 8-bit with 1 or 3 channels.
bool writable(const ITImage& image, const char* name, const char* operation) {
  if (image.getDepth() != IPL_DEPTH_8U ||
      (image.getNumChannels() != 1 && image.getNumChannels() != 3)) {
    std::cerr << operation << ": Only 8-bit images of 1 or 3 channels are written, not "
              << image.getNumChannels() << " channels of depth " << image.getDepth() << std::endl;
    return false;
  }
  return name != nullptr;
}

// Appends the text of printf-style arguments to text.
template <typename... Values>
void append(std::string* text, const char* format, Values... values) {
  char buffer[64];
  const int n = std::snprintf(buffer, sizeof buffer, format, values...);
  if (n > 0) text->append(buffer, static_cast<size_t>(std::min<int>(n, sizeof buffer - 1)));
}

// Writes the whole text as the file, all or nothing; false after a message naming the file.
bool writeText(const std::string& text, const char* name, const char* operation) {
  std::string reason;
  if (writeWholeFile(name, text.data(), text.size(), &reason)) return true;
  std::cerr << operation << ": error writing " << name << ": " << reason << std::endl;
  return false;
}

// The reader of every PNM variant for imageio::read: a scanner over the file's bytes.
class PnmScanner {
 public:
  PnmScanner(const unsigned char* data, size_t size) : data_(data), size_(size) {}
  bool atEnd() const { return position_ >= size_; }
  size_t position() const { return position_; }
  size_t left() const { return size_ - position_; }
  int peek() const { return atEnd() ? -1 : data_[position_]; }
  int get() { return atEnd() ? -1 : data_[position_++]; }
  // Skips whitespace and comments ('#' up to the end of the line), as the header allows.
  void skipSpace() {
    while (!atEnd()) {
      if (isBlank(data_[position_])) {
        ++position_;
      } else if (data_[position_] == '#') {
        while (!atEnd() && data_[position_] != '\n' && data_[position_] != '\r') ++position_;
      } else {
        return;
      }
    }
  }
  // A decimal number of at most limit; false when there is none or it is larger.
  bool number(uint32_t limit, uint32_t* value) {
    if (atEnd() || data_[position_] < '0' || data_[position_] > '9') return false;
    uint64_t n = 0;
    while (!atEnd() && data_[position_] >= '0' && data_[position_] <= '9') {
      n = n * 10 + (data_[position_++] - '0');
      if (n > limit) return false;
    }
    *value = static_cast<uint32_t>(n);
    return true;
  }

 private:
  const unsigned char* data_;
  size_t size_;
  size_t position_ = 0;
};

// Sample values v of 0..maxval as the image holds them: unchanged for the maxima 255 and 65535;
// otherwise floor(v * 255 / maxval) into 8 bits (maxval below 255) and round(v * 65535 / maxval)
// into 16 bits (maxval above 255), the values ImageMagick gives for such files.
struct SampleScale {
  uint32_t maxval;
  unsigned operator()(uint32_t v) const {
    if (maxval == 255 || maxval == 65535) return v;
    if (maxval < 255) return v * 255 / maxval;
    return static_cast<unsigned>((uint64_t{v} * 65535 * 2 + maxval) / (2 * uint64_t{maxval}));
  }
};

void putSample(ITImage* image, int x, int y, int c, unsigned value) {
  if (image->getDepth() == IPL_DEPTH_16U)
    static_cast<uint16_t*>(image->getRow(y))[x * image->getNumChannels() + c] =
        static_cast<uint16_t>(value);
  else
    static_cast<unsigned char*>(image->getRow(y))[x * image->getNumChannels() + c] =
        static_cast<unsigned char>(value);
}

// The plain raster (P1, P2, P3): decimal values, or single digits for bitmaps.
const char* readPlainPnm(PnmScanner& in, bool bitmap, SampleScale scale, ITImage* image) {
  const int channels = image->getNumChannels();
  for (int y = 0; y < image->getHeight(); ++y) {
    for (int x = 0; x < image->getWidth(); ++x) {
      for (int c = 0; c < channels; ++c) {
        in.skipSpace();
        if (in.atEnd()) return "truncated file";
        if (bitmap) {
          const int digit = in.get();
          if (digit != '0' && digit != '1') return "bad sample in the raster";
          putSample(image, x, y, c, digit == '1' ? 0 : 255);
          continue;
        }
        uint32_t value;
        if (!in.number(0xFFFFFFFFu, &value)) return "bad sample in the raster";
        if (value > scale.maxval) return "sample above the maximum value";
        putSample(image, x, y, c, scale(value));
      }
    }
  }
  return nullptr;
}

// The binary raster (P4, P5, P6), whose size was checked against the file's.
const char* readBinaryPnm(const unsigned char* raster, bool bitmap, SampleScale scale,
                          ITImage* image) {
  const int channels = image->getNumChannels();
  const int width = image->getWidth();
  for (int y = 0; y < image->getHeight(); ++y) {
    if (bitmap) {
      const unsigned char* row = raster + static_cast<size_t>(y) * ((width + 7) / 8);
      for (int x = 0; x < width; ++x)
        putSample(image, x, y, 0, (row[x / 8] >> (7 - x % 8)) & 1 ? 0 : 255);
      continue;
    }
    const bool wide = scale.maxval > 255;
    const unsigned char* row = raster + static_cast<size_t>(y) * width * channels * (wide ? 2 : 1);
    for (int i = 0; i < width * channels; ++i) {
      const uint32_t value = wide ? uint32_t{row[2 * i]} << 8 | row[2 * i + 1] : row[i];
      if (value > scale.maxval) return "sample above the maximum value";
      putSample(image, i / channels, y, i % channels, scale(value));
    }
  }
  return nullptr;
}

}  // namespace

ITImage* imageio::readpgm(const char* name) {
  if (name == nullptr) return nullptr;
  const InputFile file(name);
  if (file.failed()) return nullptr;
  PnmRep rep;
  rep.in.open(file.path(), std::ios::in | std::ios::binary);
  if (!rep.in.is_open()) return nullptr;
  int separator = readHeader(rep);
  if (separator < 0) return nullptr;
  std::unique_ptr<ITImage> image =
      rep.magic == 5 ? readBinaryRaster(rep, separator) : readPlainRaster(rep);
  if (!image) return nullptr;
  std::cout << static_cast<int>(image->getByte(0, 0, 0));
  return image.release();
}

bool imageio::writepgm(const ITImage& image, const char* name) {
  if (!writable(image, name, "imageio::writepgm")) return false;
  const int width = image.getWidth();
  std::string text;
  append(&text, "P2\n%d %d\n%d\n", width, image.getHeight(), 256);
  for (int y = 0; y < image.getHeight(); ++y) {
    const auto* row = static_cast<const unsigned char*>(image.getRow(y));
    for (int x = 0; x < width; ++x) {
      if (image.getNumChannels() == 1) {
        append(&text, "%d ", row[x]);
      } else {
        const unsigned char* p = row + 3 * x;
        double grey = 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
        append(&text, "%d ", static_cast<int>(grey));
      }
    }
    text += '\n';
  }
  return writeText(text, name, "imageio::writepgm");
}

bool imageio::writeppm(const ITImage& image, const char* name) {
  if (!writable(image, name, "imageio::writeppm")) return false;
  const int width = image.getWidth();
  std::string text;
  append(&text, "P3\n%d %d\n%d\n", width, image.getHeight(), 256);
  for (int y = 0; y < image.getHeight(); ++y) {
    const auto* row = static_cast<const unsigned char*>(image.getRow(y));
    for (int x = 0; x < width; ++x) {
      if (image.getNumChannels() == 1)
        append(&text, "%d %d %d ", row[x], row[x], row[x]);
      else
        append(&text, "%d %d %d ", row[3 * x], row[3 * x + 1], row[3 * x + 2]);
    }
    text += '\n';
  }
  return writeText(text, name, "imageio::writeppm");
}

ITImage* decodePnm(const unsigned char* data, size_t size, std::string* reason) {
  auto refuse = [reason](const char* why) -> ITImage* {
    *reason = why;
    return nullptr;
  };
  if (size < 3) return refuse("truncated file");
  if (data[0] == 'P' && data[1] == '7') return refuse("the PAM format (P7) is not read");
  if (data[0] != 'P' || data[1] < '1' || data[1] > '6') return refuse("not a PNM file");
  const int magic = data[1] - '0';
  const bool bitmap = magic == 1 || magic == 4;
  const bool plain = magic <= 3;
  const int channels = magic == 3 || magic == 6 ? 3 : 1;
  PnmScanner in(data, size);
  in.get();
  in.get();
  uint32_t width = 0, height = 0, maxval = 1;
  for (uint32_t* field : {&width, &height, &maxval}) {
    if (field == &maxval && bitmap) break;
    if (!isBlank(in.peek()) && in.peek() != '#')
      return refuse(in.atEnd() ? "truncated file" : "bad header");
    in.skipSpace();
    if (in.atEnd()) return refuse("truncated file");
    if (!in.number(field == &maxval ? 65535 : 0x7FFFFFFF, field)) return refuse("bad header");
  }
  if (width == 0 || height == 0) return refuse("image size out of range");
  if (maxval == 0) return refuse("bad header");
  // One whitespace byte ends the header of a binary file; the raster follows it directly.
  if (in.atEnd()) return refuse("truncated file");
  if (!isBlank(in.get())) return refuse("bad header");
  const int sampleBytes = maxval > 255 ? 2 : 1;
  const int64_t stride = (int64_t{width} * channels * sampleBytes + 7) / 8 * 8;
  if (stride * height > MAX_IMAGE_BYTES) return refuse("image size out of range");
  const int64_t values = int64_t{width} * height * channels;
  if (plain) {
    // Every value takes at least one byte, and decimal values one separator more.
    if (static_cast<int64_t>(in.left()) < (bitmap ? values : 2 * values - 1))
      return refuse("truncated file");
  } else {
    const int64_t rasterBytes = bitmap ? (int64_t{width} + 7) / 8 * height : values * sampleBytes;
    if (static_cast<int64_t>(in.left()) < rasterBytes) return refuse("truncated file");
  }
  auto image =
      std::make_unique<ITImage>(static_cast<int>(width), static_cast<int>(height), channels,
                                sampleBytes == 2 ? IPL_DEPTH_16U : IPL_DEPTH_8U, true);
  const SampleScale scale{bitmap ? 1 : maxval};
  const char* fault = plain ? readPlainPnm(in, bitmap, scale, image.get())
                            : readBinaryPnm(data + in.position(), bitmap, scale, image.get());
  if (fault != nullptr) return refuse(fault);
  return image.release();
}
