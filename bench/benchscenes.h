// Synthetic inputs shared by the benchmarks: the photo-like scene and its large strokes.
#ifndef VORNIK_BENCH_BENCHSCENES_H
#define VORNIK_BENCH_BENCHSCENES_H

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

namespace benchscenes {

// A photo-like colour image: a lit gradient background, overlapping soft shapes, a textured
// central object and sensor noise. 3 bytes per pixel, row-major.
inline std::vector<unsigned char> photo(int w, int h, unsigned seed) {
  std::vector<unsigned char> rgb(static_cast<size_t>(w) * h * 3);
  std::mt19937 rng(seed);
  std::normal_distribution<float> noise(0.0f, 4.0f);
  struct Blob {
    float cx, cy, r, c[3];
  };
  std::vector<Blob> blobs;
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  for (int k = 0; k < 40; ++k) {
    blobs.push_back({u(rng) * w,
                     u(rng) * h,
                     (0.03f + 0.12f * u(rng)) * std::min(w, h),
                     {255 * u(rng), 255 * u(rng), 255 * u(rng)}});
  }
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      float c[3] = {90.0f + 80.0f * x / w, 110.0f + 60.0f * y / h, 150.0f - 50.0f * x / w};
      for (const Blob& b : blobs) {
        float d = std::hypot(x - b.cx, y - b.cy) / b.r;
        if (d < 1.0f) {
          float a = d < 0.8f ? 1.0f : (1.0f - d) / 0.2f;
          for (int i = 0; i < 3; ++i) c[i] = c[i] * (1 - a) + b.c[i] * a;
        }
      }
      // The object: an ellipse with a striped texture.
      float ex = (x - 0.5f * w) / (0.28f * w), ey = (y - 0.5f * h) / (0.33f * h);
      if (ex * ex + ey * ey < 1.0f) {
        float stripe = 20.0f * std::sin(0.15f * (x + y));
        c[0] = 200 + stripe;
        c[1] = 70 + stripe / 2;
        c[2] = 40;
      }
      unsigned char* p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
      for (int i = 0; i < 3; ++i) {
        p[i] = static_cast<unsigned char>(std::clamp(c[i] + noise(rng), 0.0f, 255.0f));
      }
    }
  }
  return rgb;
}

// Seed strokes: 1 foreground (a cross inside the object), 2 background (a frame), 0 none.
inline std::vector<unsigned char> strokes(int w, int h) {
  std::vector<unsigned char> s(static_cast<size_t>(w) * h, 0);
  const int t = std::max(2, std::min(w, h) / 100);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      bool frame = x < 4 * t || y < 4 * t || x >= w - 4 * t || y >= h - 4 * t;
      bool cross = (std::abs(x - w / 2) < t && std::abs(y - h / 2) < h / 5) ||
                   (std::abs(y - h / 2) < t && std::abs(x - w / 2) < w / 6);
      s[static_cast<size_t>(y) * w + x] = cross ? 1 : frame ? 2 : 0;
    }
  }
  return s;
}

}  // namespace benchscenes

#endif
