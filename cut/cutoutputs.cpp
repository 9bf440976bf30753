// The mask and transparent cut-out builders and the seed images of files, strokes and labels.
#include "cutoutputs.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "itimage.h"
#include "itimageio.h"
#include "seeds.h"

namespace {

// Images of 2 GiB or more are not held (the toolkit's limit for any image).
const int64_t MAX_SEED_BYTES = (int64_t{1} << 31) - 1;

// One seed pixel in the seed image encoding.
void putSeed(unsigned char* out, bool opaque, bool red, bool blue, long* foreground,
             long* background) {
  // Red is tested before blue, and a pixel that is not opaque fails both tests whatever its
  // colour. Each pixel adds to at most one counter, so the unmarked ones are the total less both
  // counts.
  if (opaque && red) {
    std::memcpy(out, seeds::FOREGROUND, 4);
    ++*foreground;
  } else if (opaque && blue) {
    std::memcpy(out, seeds::BACKGROUND, 4);
    ++*background;
  } else {
    std::memcpy(out, seeds::UNMARKED, 4);
  }
}

// Fills seeds from a colour file of 3 or 4 channels whose samples are of type Sample, with
// full the largest sample value (pure red is (full, 0, 0), opaque alpha is full).
template <typename Sample>
void encodeRows(const ITImage& file, Sample full, ITImage* seeds, long* foreground,
                long* background) {
  const int channels = file.getNumChannels();
  for (int y = 0; y < file.getHeight(); ++y) {
    const Sample* in = static_cast<const Sample*>(file.getRow(y));
    unsigned char* out = static_cast<unsigned char*>(seeds->getRow(y));
    for (int x = 0; x < file.getWidth(); ++x, in += channels, out += 4) {
      // With 3 channels the test stops before in[3], which would already belong to the next pixel
      // or lie past the row's end. With 4 channels only full alpha counts: an 8-bit (255, 0, 0,
      // 254) stays unmarked.
      const bool opaque = channels < 4 || in[3] == full;
      // The match is exact, so a softened stroke edge such as (254, 0, 0) or (255, 1, 1) gives no
      // seed.
      putSeed(out, opaque, in[0] == full && in[1] == 0 && in[2] == 0,
              in[0] == 0 && in[1] == 0 && in[2] == full, foreground, background);
    }
  }
}

}  // namespace

// The size comes from the result itself, so no image is needed. Any label other than 0 becomes
// 255; a result without labels or with an empty size gives nullptr.
std::unique_ptr<ITImage> maskImage(const vornik::CutResult& result) {
  const int width = result.width;
  const int height = result.height;
  if (result.empty() || width <= 0 || height <= 0) {
    std::fprintf(stderr, "maskImage: no labels or an empty size, no mask\n");
    return nullptr;
  }
  // Borrowed from result, which keeps ownership of the labels.
  const uint8_t* results = result.labels.get();
  auto mask = std::make_unique<ITImage>(width, height, 1, IPL_DEPTH_8U, false);
  for (int y = 0; y < height; ++y) {
    unsigned char* row = static_cast<unsigned char*>(mask->getRow(y));
    for (int x = 0; x < width; ++x) row[x] = results[static_cast<long>(y) * width + x] ? 255 : 0;
  }
  return mask;
}

// Keeps the colours of labelled pixels and paints the rest white, so a white foreground pixel
// can't be told from background in the output. A fourth channel of the image is dropped.
std::unique_ptr<ITImage> whiteCutout(const vornik::CutResult& result, const ITImage& image) {
  // The labels are indexed with the image's width and height below, so another size would read the
  // wrong labels or run past their end. The depth matters because samples are copied as single
  // bytes.
  if (!result.hasSize(image.getWidth(), image.getHeight()) || image.getDepth() != IPL_DEPTH_8U ||
      image.getNumChannels() < 3) {
    std::fprintf(stderr,
                 "whiteCutout: needs labels of the image's size and an 8-bit image of 3 or more "
                 "channels, no cut-out\n");
    return nullptr;
  }
  const uint8_t* results = result.labels.get();
  const int width = image.getWidth();
  const int height = image.getHeight();
  const int channels = image.getNumChannels();
  auto cutout = std::make_unique<ITImage>(width, height, 3, IPL_DEPTH_8U, false);
  for (int y = 0; y < height; ++y) {
    const unsigned char* in = static_cast<const unsigned char*>(image.getRow(y));
    unsigned char* out = static_cast<unsigned char*>(cutout->getRow(y));
    const uint8_t* labels = results + static_cast<long>(y) * width;
    // The two pointers advance by different steps: in by the image's own channel count, out by the
    // 3 of the cut-out.
    for (int x = 0; x < width; ++x, in += channels, out += 3) {
      if (labels[x] != 0) {
        std::memcpy(out, in, 3);
      } else {
        out[0] = out[1] = out[2] = 255;
      }
    }
  }
  return cutout;
}

// Unlike whiteCutout, this keeps the colours of background pixels too and hides them by alpha
// alone.
std::unique_ptr<ITImage> alphaCutout(const vornik::CutResult& result, const ITImage& image) {
  if (!result.hasSize(image.getWidth(), image.getHeight()) || image.getDepth() != IPL_DEPTH_8U ||
      image.getNumChannels() < 3) {
    std::fprintf(stderr,
                 "alphaCutout: needs labels of the image's size and an 8-bit image of 3 or more "
                 "channels, no cut-out\n");
    return nullptr;
  }
  const uint8_t* results = result.labels.get();
  const int width = image.getWidth();
  const int height = image.getHeight();
  const int channels = image.getNumChannels();
  auto alpha = std::make_unique<ITImage>(width, height, 4, IPL_DEPTH_8U, false);
  for (int y = 0; y < height; ++y) {
    const unsigned char* in = static_cast<const unsigned char*>(image.getRow(y));
    unsigned char* out = static_cast<unsigned char*>(alpha->getRow(y));
    for (int x = 0; x < width; ++x, in += channels, out += 4) {
      out[0] = in[0];
      out[1] = in[1];
      out[2] = in[2];
      // Alpha comes from the label only; an alpha channel in the image itself is not carried over.
      out[3] = results[static_cast<long>(y) * width + x] ? 255 : 0;
    }
  }
  return alpha;
}

// The counts are set only once the format is accepted; after a refusal they keep the caller's
// values. Strokes without any pure red or blue are no error: they give an unmarked image and two
// zero counts.
std::unique_ptr<ITImage> encodeSeeds(const ITImage& strokes, long* foreground, long* background) {
  const int channels = strokes.getNumChannels();
  const int depth = strokes.getDepth();
  if ((channels != 3 && channels != 4) || (depth != IPL_DEPTH_8U && depth != IPL_DEPTH_16U)) {
    std::fprintf(stderr,
                 "encodeSeeds: strokes need 3 or 4 channels of 8 or 16 bits, not %d channels of "
                 "depth %d; no seeds\n",
                 channels, depth);
    return nullptr;
  }
  auto seeds =
      std::make_unique<ITImage>(strokes.getWidth(), strokes.getHeight(), 4, IPL_DEPTH_8U, false);
  *foreground = 0;
  *background = 0;
  // The depth picks both the sample type and the value that counts as full, so pure red is (65535,
  // 0, 0) in a 16-bit file and (255, 0, 0) in an 8-bit one.
  if (depth == IPL_DEPTH_16U) {
    encodeRows<unsigned short>(strokes, 65535, seeds.get(), foreground, background);
  } else {
    encodeRows<unsigned char>(strokes, 255, seeds.get(), foreground, background);
  }
  return seeds;
}

// Goes through putSeed like the colour files, so both sources give the same encoding. The counts
// mean something only when an image is returned: a bad label stops the scan with the counts of the
// pixels before it.
std::unique_ptr<ITImage> seedsFromLabels(const signed char* labels, int width, int height,
                                         long* foreground, long* background) {
  if (labels == nullptr || width <= 0 || height <= 0) {
    std::fprintf(stderr, "seedsFromLabels: no labels or an empty size; no seeds\n");
    return nullptr;
  }
  auto seeds = std::make_unique<ITImage>(width, height, 4, IPL_DEPTH_8U, false);
  *foreground = 0;
  *background = 0;
  for (int y = 0; y < height; ++y) {
    const signed char* in = labels + static_cast<long>(y) * width;
    unsigned char* out = static_cast<unsigned char*>(seeds->getRow(y));
    for (int x = 0; x < width; ++x, out += 4) {
      if (in[x] < -1 || in[x] > 1) {
        std::fprintf(stderr,
                     "seedsFromLabels: label %d at (%d, %d); labels are 1 (foreground), 0 "
                     "(background) or -1 (unmarked); no seeds\n",
                     in[x], x, y);
        return nullptr;
      }
      // Label 1 passes as opaque red, 0 as opaque blue, and -1 as not opaque, which leaves the
      // pixel unmarked.
      putSeed(out, in[x] >= 0, in[x] == 1, in[x] == 0, foreground, background);
    }
  }
  return seeds;
}

// Colour files of 8 or 16 bits are read with their alpha. One-channel files may hold palette
// indices, so they are read again as RGB (without alpha); grey with alpha holds no seed colour.
std::unique_ptr<ITImage> readSeedFile(const std::string& name, long* foreground, long* background) {
  // The seed image takes 4 bytes a pixel: a file whose header promises more than an image can
  // hold is refused before it is decoded.
  int width = 0, height = 0;
  // The width is widened before multiplying, so the product can't wrap in int. 23170 x 23170 needs
  // 2147395600 bytes and passes; 23171 x 23171 needs 2147580964 and is refused. When the header
  // can't be read, the decision falls to the full read below.
  if (imageio::readSize(name.c_str(), &width, &height) &&
      int64_t{width} * height * 4 > MAX_SEED_BYTES) {
    // On the toolkit's error stream, where the Python module collects the readers' messages.
    std::cerr << "readSeedFile: the seeds '" << name << "' are " << width << " x " << height
              << " pixels, too many to hold" << std::endl;
    return nullptr;
  }
  std::unique_ptr<ITImage> file(imageio::read(name.c_str()));
  if (!file) return nullptr;
  const int channels = file->getNumChannels();
  const int depth = file->getDepth();
  const bool colour = channels == 3 || channels == 4;
  // Besides one-channel files, this sends files of more than 4 channels and colour files of other
  // depths to the second read. Two-channel files skip it and are handled below.
  if (!(colour && (depth == IPL_DEPTH_8U || depth == IPL_DEPTH_16U)) && channels != 2) {
    // The second read finishes before reset frees the first image, so both are held for a moment.
    file.reset(imageio::readRGB8(name.c_str()));
    if (!file) return nullptr;
  }
  // encodeSeeds would refuse 2 channels, so such a file gets its wholly unmarked image here, with
  // both counts 0.
  if (file->getNumChannels() == 2) {
    auto seeds =
        std::make_unique<ITImage>(file->getWidth(), file->getHeight(), 4, IPL_DEPTH_8U, false);
    *foreground = 0;
    *background = 0;
    for (int y = 0; y < file->getHeight(); ++y) {
      unsigned char* out = static_cast<unsigned char*>(seeds->getRow(y));
      for (int x = 0; x < file->getWidth(); ++x, out += 4) {
        putSeed(out, false, false, false, foreground, background);
      }
    }
    return seeds;
  }
  return encodeSeeds(*file, foreground, background);
}
