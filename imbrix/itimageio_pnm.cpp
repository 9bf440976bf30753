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

#include "itimageio.h"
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

}  // namespace

ITImage* imageio::readpgm(const char* name) {
  if (name == nullptr) return nullptr;
  PnmRep rep;
  rep.in.open(name, std::ios::in | std::ios::binary);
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
