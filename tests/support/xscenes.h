// Synthetic scenes for the editor tests: images whose every pixel is told apart, a textured disc
// on another textured background, two textured halves, and overlap measures of cut-outs.
#ifndef TESTS_SUPPORT_XSCENES_H
#define TESTS_SUPPORT_XSCENES_H

#include <memory>
#include <vector>

#include "itimage.h"
#include "itimageio.h"

namespace xtest {

// The bytes of a 4-channel 8-bit image (a seed image), row after row without padding.
inline std::vector<unsigned char> seedBytes(const ITImage& seeds) {
  std::vector<unsigned char> bytes;
  for (int y = 0; y < seeds.getHeight(); ++y) {
    const unsigned char* row = static_cast<const unsigned char*>(seeds.getRow(y));
    bytes.insert(bytes.end(), row, row + 4 * static_cast<size_t>(seeds.getWidth()));
  }
  return bytes;
}

// 3-channel 8-bit image whose pixel (x, y) holds (4x, 5y, 2(x + y)) modulo 256.
inline ITImage* gradientImage(int width, int height) {
  ITImage* image = new ITImage(width, height, 3, IPL_DEPTH_8U, true);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      unsigned char* p = static_cast<unsigned char*>((*image)(x, y, 0));
      p[0] = static_cast<unsigned char>(4 * x);
      p[1] = static_cast<unsigned char>(5 * y);
      p[2] = static_cast<unsigned char>(2 * (x + y));
    }
  }
  return image;
}

// Small deterministic noise in -amplitude..amplitude.
inline int noise(int x, int y, int salt, int amplitude) {
  unsigned h = static_cast<unsigned>(x) * 73856093u ^ static_cast<unsigned>(y) * 19349663u ^
               static_cast<unsigned>(salt) * 83492791u;
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  h ^= h >> 15;
  return static_cast<int>(h % (2 * amplitude + 1)) - amplitude;
}

inline unsigned char clampByte(int v) {
  return static_cast<unsigned char>(v < 0 ? 0 : v > 250 ? 250 : v);
}

// Orange striped texture (foreground) and green checkered texture (background); never white.
inline void foregroundTexture(int x, int y, unsigned char* p) {
  const int stripe = ((x + y) / 3) % 2 ? 15 : -15;
  p[0] = clampByte(210 + stripe + noise(x, y, 1, 5));
  p[1] = clampByte(120 - stripe + noise(x, y, 2, 5));
  p[2] = clampByte(50 + noise(x, y, 3, 5));
}

inline void backgroundTexture(int x, int y, unsigned char* p) {
  const int check = ((x / 4) + (y / 4)) % 2 ? 15 : -15;
  p[0] = clampByte(50 + noise(x, y, 4, 5));
  p[1] = clampByte(110 + check + noise(x, y, 5, 5));
  p[2] = clampByte(90 - check + noise(x, y, 6, 5));
}

// An image with a function deciding which pixels are foreground; *inside gets that mask.
template <typename IsForeground>
ITImage* sceneImage(int width, int height, IsForeground isForeground,
                    std::vector<unsigned char>* inside) {
  ITImage* image = new ITImage(width, height, 3, IPL_DEPTH_8U, true);
  if (inside) inside->assign(static_cast<size_t>(width) * height, 0);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      unsigned char* p = static_cast<unsigned char*>((*image)(x, y, 0));
      const bool fg = isForeground(x, y);
      if (fg)
        foregroundTexture(x, y, p);
      else
        backgroundTexture(x, y, p);
      if (inside) (*inside)[static_cast<size_t>(y) * width + x] = fg;
    }
  }
  return image;
}

inline ITImage* discImage(int width, int height, int cx, int cy, int radius,
                          std::vector<unsigned char>* inside) {
  return sceneImage(
      width, height,
      [=](int x, int y) { return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius; },
      inside);
}

// Intersection over union of two masks of the same size.
inline double iou(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b) {
  size_t both = 0, either = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    both += a[i] && b[i];
    either += a[i] || b[i];
  }
  return either ? static_cast<double>(both) / either : 1.0;
}

// The non-white pixels of an 8-bit colour image file; empty when unreadable.
inline std::vector<unsigned char> nonWhite(const char* name, int* width = nullptr,
                                           int* height = nullptr) {
  std::unique_ptr<ITImage> image(imageio::read(name));
  std::vector<unsigned char> mask;
  if (!image) return mask;
  if (width) *width = image->getWidth();
  if (height) *height = image->getHeight();
  mask.assign(static_cast<size_t>(image->getWidth()) * image->getHeight(), 0);
  for (int y = 0; y < image->getHeight(); ++y)
    for (int x = 0; x < image->getWidth(); ++x)
      for (int c = 0; c < 3 && c < image->getNumChannels(); ++c)
        if (image->getByte(x, y, c) != 255)
          mask[static_cast<size_t>(y) * image->getWidth() + x] = 1;
  return mask;
}

}  // namespace xtest

#endif
