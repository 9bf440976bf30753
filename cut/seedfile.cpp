// Seed images from stroke files, stroke arrays and label arrays.
#include "seedfile.h"

#include <cstdio>
#include <cstring>

#include "itimageio.h"
#include "seeds.h"

namespace {

// One seed pixel in the editor's encoding.
void putSeed(unsigned char* out, bool opaque, bool red, bool blue, SeedCounts* counts) {
  // The opacity flag gates both colours, so a red or blue pixel that is not opaque ends up
  // unmarked and uncounted. Red is tested first and would win if both flags were set.
  if (opaque && red) {
    std::memcpy(out, seeds::FOREGROUND, 4);
    ++counts->foreground;
  } else if (opaque && blue) {
    std::memcpy(out, seeds::BACKGROUND, 4);
    ++counts->background;
  } else {
    std::memcpy(out, seeds::UNMARKED, 4);
  }
}

// Fills seeds from strokes of 3 or 4 channels whose samples are of type Sample, with full the
// largest sample value (pure red is (full, 0, 0), opaque alpha is full).
template <typename Sample>
void encodeRows(const ITImage& strokes, Sample full, ITImage* seeds, SeedCounts* counts) {
  const int channels = strokes.getNumChannels();
  for (int y = 0; y < strokes.getHeight(); ++y) {
    const Sample* in = static_cast<const Sample*>(strokes.getRow(y));
    unsigned char* out = static_cast<unsigned char*>(seeds->getRow(y));
    for (int x = 0; x < strokes.getWidth(); ++x, in += channels, out += 4) {
      // Strokes without a fourth channel count as opaque throughout. With one, alpha must equal
      // full exactly: at 8 bits, 254 already makes the pixel unmarked.
      const bool opaque = channels < 4 || in[3] == full;
      // The match is exact, so blended stroke edges give no seeds: at 8 bits (255, 0, 0) is
      // foreground and (0, 0, 255) background, but (254, 0, 0) is unmarked.
      putSeed(out, opaque, in[0] == full && in[1] == 0 && in[2] == 0,
              in[0] == 0 && in[1] == 0 && in[2] == full, counts);
    }
  }
}

// No white fill is requested here, so a caller has to write every pixel before handing the image
// out.
std::unique_ptr<ITImage> newSeedImage(int width, int height) {
  return std::make_unique<ITImage>(width, height, 4, IPL_DEPTH_8U, false);
}

}  // namespace

// A refusal leaves counts as it was; otherwise counts restarts from a fresh SeedCounts, so totals
// do not add up across calls. counts must not be null.
std::unique_ptr<ITImage> encodeSeeds(const ITImage& strokes, SeedCounts* counts) {
  const int channels = strokes.getNumChannels();
  const int depth = strokes.getDepth();
  if ((channels != 3 && channels != 4) || (depth != IPL_DEPTH_8U && depth != IPL_DEPTH_16U)) {
    std::fprintf(stderr,
                 "encodeSeeds: strokes need 3 or 4 channels of 8 or 16 bits, not %d channels of "
                 "depth %d; no seeds\n",
                 channels, depth);
    return nullptr;
  }
  auto seeds = newSeedImage(strokes.getWidth(), strokes.getHeight());
  *counts = SeedCounts();
  if (depth == IPL_DEPTH_16U) {
    encodeRows<unsigned short>(strokes, 65535, seeds.get(), counts);
  } else {
    encodeRows<unsigned char>(strokes, 255, seeds.get(), counts);
  }
  return seeds;
}

std::unique_ptr<ITImage> seedsFromLabels(const signed char* labels, int width, int height,
                                         SeedCounts* counts) {
  if (labels == nullptr || width <= 0 || height <= 0) {
    std::fprintf(stderr, "seedsFromLabels: no labels or an empty size; no seeds\n");
    return nullptr;
  }
  auto seeds = newSeedImage(width, height);
  *counts = SeedCounts();
  for (int y = 0; y < height; ++y) {
    const signed char* in = labels + static_cast<long>(y) * width;
    unsigned char* out = static_cast<unsigned char*>(seeds->getRow(y));
    for (int x = 0; x < width; ++x, out += 4) {
      // A bad label drops the half-filled image, but counts then still holds the tally of the
      // pixels before it, so use counts only when an image is returned.
      if (in[x] < -1 || in[x] > 1) {
        std::fprintf(stderr,
                     "seedsFromLabels: label %d at (%d, %d); labels are 1 (foreground), 0 "
                     "(background) or -1 (unmarked); no seeds\n",
                     in[x], x, y);
        return nullptr;
      }
      // Label 1 gives opaque and red, 0 gives opaque and blue, and -1 fails the opacity test and
      // stays unmarked.
      putSeed(out, in[x] >= 0, in[x] == 1, in[x] == 0, counts);
    }
  }
  return seeds;
}

std::unique_ptr<ITImage> readSeedFile(const char* name, SeedCounts* counts) {
  std::unique_ptr<ITImage> file(imageio::read(name));
  if (!file) return nullptr;
  const int channels = file->getNumChannels();
  const int depth = file->getDepth();
  const bool colour = channels == 3 || channels == 4;
  // Layouts encodeSeeds would refuse, such as one channel or float colour, are read again through
  // readRGB8. Two-channel files skip this at any depth.
  if (!(colour && (depth == IPL_DEPTH_8U || depth == IPL_DEPTH_16U)) && channels != 2) {
    file.reset(imageio::readRGB8(name));
    if (!file) return nullptr;
  }
  // Two channels cannot hold a red or blue triple, so the result is a fully unmarked image of the
  // file's size, not a failure.
  if (file->getNumChannels() == 2) {
    auto seeds = newSeedImage(file->getWidth(), file->getHeight());
    *counts = SeedCounts();
    for (int y = 0; y < file->getHeight(); ++y) {
      unsigned char* out = static_cast<unsigned char*>(seeds->getRow(y));
      for (int x = 0; x < file->getWidth(); ++x, out += 4) {
        putSeed(out, false, false, false, counts);
      }
    }
    return seeds;
  }
  return encodeSeeds(*file, counts);
}
