// The benchmarks' synthetic scenes (benchscenes.h) as the images a cut reads: the photo-like
// scene as an 8-bit RGB image and its large strokes as a seed image.
#ifndef VORNIK_BENCH_BENCHIMAGES_H
#define VORNIK_BENCH_BENCHIMAGES_H

#include <cstring>
#include <memory>
#include <vector>

#include "benchscenes.h"
#include "itimage.h"
#include "seeds.h"

namespace benchscenes {

// The photo-like scene of w x h pixels as a new 3-channel 8-bit image.
inline std::unique_ptr<ITImage> photoImage(int w, int h, unsigned seed) {
  const std::vector<unsigned char> rgb = photo(w, h, seed);
  auto image = std::make_unique<ITImage>(w, h, 3, IPL_DEPTH_8U, false);
  for (int y = 0; y < h; ++y)
    std::memcpy(image->getRow(y), &rgb[static_cast<size_t>(y) * w * 3], static_cast<size_t>(w) * 3);
  return image;
}

// Its large strokes (a wide frame of background, a wide cross of foreground on the object, 1 %
// of the side thick) as a new seed image.
inline std::unique_ptr<ITImage> strokeImage(int w, int h) {
  const std::vector<unsigned char> kinds = strokes(w, h);
  auto image = std::make_unique<ITImage>(w, h, 4, IPL_DEPTH_8U, false);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const unsigned char kind = kinds[static_cast<size_t>(y) * w + x];
      std::memcpy((*image)(x, y, 0),
                  kind == 1   ? seeds::FOREGROUND
                  : kind == 2 ? seeds::BACKGROUND
                              : seeds::UNMARKED,
                  4);
    }
  }
  return image;
}

}  // namespace benchscenes

#endif
