// Test helpers for image file formats: running other programs (ImageMagick, netpbm) on files
// in the scratch folder, reading and writing raw bytes, and comparing image samples.
#ifndef TESTS_SUPPORT_IMAGEFILES_H
#define TESTS_SUPPORT_IMAGEFILES_H

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "itimage.h"

using Bytes = std::vector<unsigned char>;

// Runs a shell command; true when it exits with status 0.
inline bool runCommand(const std::string& command) {
  return std::system(command.c_str()) == 0;
}

// What a shell command prints on standard output (binary safe).
inline Bytes commandOutput(const std::string& command) {
  Bytes out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  unsigned char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
    out.insert(out.end(), buffer, buffer + n);
  pclose(pipe);
  return out;
}

inline std::string commandText(const std::string& command) {
  Bytes out = commandOutput(command);
  return std::string(out.begin(), out.end());
}

inline Bytes readBytes(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string readText(const std::string& name) {
  Bytes b = readBytes(name);
  return std::string(b.begin(), b.end());
}

inline void writeBytes(const std::string& name, const Bytes& bytes) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

inline void writeText(const std::string& name, const std::string& text) {
  writeBytes(name, Bytes(text.begin(), text.end()));
}

inline bool fileExists(const std::string& name) {
  return std::ifstream(name).good();
}

// The image's samples, rows packed one after another (bytes past each row's pixels left out).
inline Bytes packedSamples(const ITImage& image) {
  Bytes out;
  size_t rowBytes = static_cast<size_t>(image.getWidth()) * image.getNumChannels() *
                    ((image.getDepth() & 0xFF) / 8);
  for (int y = 0; y < image.getHeight(); ++y) {
    const auto* row = static_cast<const unsigned char*>(image.getRow(y));
    out.insert(out.end(), row, row + rowBytes);
  }
  return out;
}

// An image whose rows are filled from packed samples (as packedSamples gives them).
inline ITImage imageFromSamples(int width, int height, int channels, int depth,
                                const Bytes& samples) {
  ITImage image(width, height, channels, depth, true);
  size_t rowBytes = static_cast<size_t>(width) * channels * ((depth & 0xFF) / 8);
  for (int y = 0; y < height; ++y)
    std::memcpy(image.getRow(y), samples.data() + y * rowBytes, rowBytes);
  return image;
}

// count bytes that differ from row to row and pixel to pixel: (i * step + offset) mod 256.
inline Bytes patternBytes(size_t count, int step = 37, int offset = 11) {
  Bytes out(count);
  for (size_t i = 0; i < count; ++i) out[i] = static_cast<unsigned char>((i * step + offset) % 256);
  return out;
}

#endif
