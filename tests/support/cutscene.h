// Photo-like test scenes for the cut-out: a shaded, speckled fruit-like disc on a wood-grain
// background, with foreground and background strokes in the editor's seed encoding.
#ifndef TESTS_CUT_CUTSCENE_H
#define TESTS_CUT_CUTSCENE_H

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

#include "itimage.h"
#include "seeds.h"

namespace cutscene {

// A repeatable pseudo-random value in 0..1 for an integer position and a channel.
inline double noise(int x, int y, int c) {
  uint32_t h = static_cast<uint32_t>(x) * 374761393u + static_cast<uint32_t>(y) * 668265263u +
               static_cast<uint32_t>(c) * 2246822519u;
  h = (h ^ (h >> 13)) * 1274126177u;
  h ^= h >> 16;
  return (h & 0xffffff) / static_cast<double>(0xffffff);
}

// Value noise smoothed over cells of the given size, 0..1.
inline double smoothNoise(double x, double y, int c, double cell) {
  const double fx = x / cell, fy = y / cell;
  const int ix = static_cast<int>(std::floor(fx)), iy = static_cast<int>(std::floor(fy));
  const double tx = fx - ix, ty = fy - iy;
  const double sx = tx * tx * (3 - 2 * tx), sy = ty * ty * (3 - 2 * ty);
  const double a = noise(ix, iy, c), b = noise(ix + 1, iy, c);
  const double d = noise(ix, iy + 1, c), e = noise(ix + 1, iy + 1, c);
  return (a + (b - a) * sx) * (1 - sy) + (d + (e - d) * sx) * sy;
}

inline unsigned char clampByte(double v) {
  return static_cast<unsigned char>(v < 0 ? 0 : v > 255 ? 255 : std::lround(v));
}

struct Scene {
  int width;
  int height;
  double cx, cy, radius;
  // True inside the disc.
  bool inside(int x, int y) const {
    const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
    return dx * dx + dy * dy <= radius * radius;
  }
};

// A scene of the given size with the disc at the centre, radius 0.3 of the smaller side.
inline Scene makeScene(int width, int height) {
  const int side = width < height ? width : height;
  return Scene{width, height, width / 2.0, height / 2.0, side * 0.3};
}

// The colour image (3 channels, 8 bit): an orange disc lit from the upper left with fine
// speckle, on a brown wood grain of wavy stripes with fine noise. The caller owns it.
inline std::unique_ptr<ITImage> makeImage(const Scene& s) {
  auto image = std::make_unique<ITImage>(s.width, s.height, 3, IPL_DEPTH_8U, false);
  const double scale = (s.width < s.height ? s.width : s.height) / 200.0;
  for (int y = 0; y < s.height; ++y) {
    unsigned char* row = static_cast<unsigned char*>(image->getRow(y));
    for (int x = 0; x < s.width; ++x) {
      double r, g, b;
      if (s.inside(x, y)) {
        const double dx = (x - s.cx) / s.radius, dy = (y - s.cy) / s.radius;
        const double light = 0.8 + 0.25 * (-dx * 0.6 - dy * 0.6) / 1.2;
        const double speckle =
            30 * (noise(x, y, 0) - 0.5) + 20 * (smoothNoise(x, y, 1, 4 * scale) - 0.5);
        r = 235 * light + speckle;
        g = 125 * light + 0.6 * speckle;
        b = 35 * light + 0.3 * speckle;
      } else {
        const double wave = std::sin((y + 6 * std::sin(x / (23.0 * scale))) / (3.5 * scale));
        const double grain = 0.5 + 0.5 * wave + 0.3 * (smoothNoise(x, y, 2, 9 * scale) - 0.5);
        const double fine = 18 * (noise(x, y, 3) - 0.5);
        r = 95 + 45 * grain + fine;
        g = 62 + 28 * grain + 0.8 * fine;
        b = 40 + 14 * grain + 0.5 * fine;
      }
      row[3 * x] = clampByte(r);
      row[3 * x + 1] = clampByte(g);
      row[3 * x + 2] = clampByte(b);
    }
  }
  return image;
}

enum Mark { UNMARKED = 0, FOREGROUND = 1, BACKGROUND = 2 };

// The strokes a user would paint: a cross inside the disc (foreground) and a band along the
// image's edge plus two diagonal strokes in the corners (background). 3 pixels thick.
inline Mark strokeAt(const Scene& s, int x, int y) {
  const double dx = x + 0.5 - s.cx, dy = y + 0.5 - s.cy;
  const double reach = 0.7 * s.radius;
  if ((std::fabs(dx) <= 1.5 && std::fabs(dy) <= reach) ||
      (std::fabs(dy) <= 1.5 && std::fabs(dx) <= reach)) {
    return FOREGROUND;
  }
  const int margin = 4;
  if (x < margin || y < margin || x >= s.width - margin || y >= s.height - margin) {
    return BACKGROUND;
  }
  if (std::fabs(std::fabs(dx) - std::fabs(dy)) <= 1.5 && std::hypot(dx, dy) > s.radius * 1.25) {
    return BACKGROUND;
  }
  return UNMARKED;
}

// The editor's seed image (4 channels, 8 bit): foreground (255, 0, 0, 255), background
// (0, 0, 255, 255), unmarked (255, 255, 255, 0).
inline std::unique_ptr<ITImage> makeSeedImage(const Scene& s) {
  auto seeds = std::make_unique<ITImage>(s.width, s.height, 4, IPL_DEPTH_8U, false);
  for (int y = 0; y < s.height; ++y) {
    unsigned char* row = static_cast<unsigned char*>(seeds->getRow(y));
    for (int x = 0; x < s.width; ++x) {
      unsigned char* p = row + 4 * x;
      switch (strokeAt(s, x, y)) {
        case FOREGROUND:
          std::memcpy(p, seeds::FOREGROUND, 4);
          break;
        case BACKGROUND:
          std::memcpy(p, seeds::BACKGROUND, 4);
          break;
        default:
          std::memcpy(p, seeds::UNMARKED, 4);
      }
    }
  }
  return seeds;
}

}  // namespace cutscene

#endif
