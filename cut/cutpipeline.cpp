// The window-free steps of one cut-out, shared by the editor's snap and the vornik-cut command
// so that both produce the same segmentations, borders and cut-out files.
#include "cutpipeline.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "itimage.h"
#include "itimageio.h"
#include "msimageprocessor.h"
#include "segmentimage.h"
#include "watershed.h"

namespace {

bool sameLayout(const ITImage& a, const ITImage& b) {
  return a.getWidth() == b.getWidth() && a.getHeight() == b.getHeight() &&
         a.getNumChannels() == b.getNumChannels() && a.getDepth() == b.getDepth();
}

// Copies the pixels of source into destination row by row; both have the same layout.
void copyPixels(const ITImage& source, ITImage* destination) {
  const size_t rowBytes =
      static_cast<size_t>(source.getWidth()) * source.getNumChannels() * source.getBPC();
  for (int y = 0; y < source.getHeight(); ++y) {
    std::memcpy(destination->getRow(y), source.getRow(y), rowBytes);
  }
}

// One row of the cut-out: the first three samples of every foreground pixel (through toFloat
// for bytes, as they are for floats), white (1, 1, 1) elsewhere.
template <typename Sample, typename Label>
void composeRow(const Sample* source, int channels, const Label* labels, int width,
                const float* toFloat, float* out) {
  for (int x = 0; x < width; ++x, source += channels, out += 3) {
    if (labels[x] != 0) {
      for (int k = 0; k < 3; ++k) {
        if constexpr (sizeof(Sample) == 1) {
          out[k] = toFloat[source[k]];
        } else {
          out[k] = source[k];
        }
      }
    } else {
      out[0] = 1.0f;
      out[1] = 1.0f;
      out[2] = 1.0f;
    }
  }
}

// The samples that depth conversions give, looked up for single bytes instead of converting
// whole images: toFloat[v] is byte v as a float, toByte[v] the byte that float turns into again
// and white the byte of 1.0f.
struct SampleTables {
  float toFloat[256];
  unsigned char toByte[256];
  unsigned char white;
  SampleTables() {
    ITImage ramp(257, 1, 1, IPL_DEPTH_8U, false);
    unsigned char* bytes = static_cast<unsigned char*>(ramp.getRow(0));
    for (int v = 0; v < 256; ++v) bytes[v] = static_cast<unsigned char>(v);
    ramp.convert(1, IPL_DEPTH_32F);
    float* floats = static_cast<float*>(ramp.getRow(0));
    std::copy(floats, floats + 256, toFloat);
    floats[256] = 1.0f;
    ramp.convert(1, IPL_DEPTH_8U);
    bytes = static_cast<unsigned char*>(ramp.getRow(0));
    std::copy(bytes, bytes + 256, toByte);
    white = bytes[256];
  }
};

const SampleTables& sampleTables() {
  static const SampleTables tables;
  return tables;
}

// bytesToo: an 8-bit 3-channel result image is accepted as well as a float one.
bool cutoutArguments(const char* operation, const void* results, const ITImage* image,
                     const ITImage* resultImage, bool bytesToo = false) {
  if (results == nullptr || image == nullptr || resultImage == nullptr) {
    std::fprintf(stderr, "%s: no labels or image given, no cut-out\n", operation);
    return false;
  }
  const bool depthFits = resultImage->getDepth() == IPL_DEPTH_32F ||
                         (bytesToo && resultImage->getDepth() == IPL_DEPTH_8U);
  if (image->getNumChannels() < 3 || resultImage->getWidth() != image->getWidth() ||
      resultImage->getHeight() != image->getHeight() || resultImage->getNumChannels() != 3 ||
      !depthFits) {
    std::fprintf(stderr,
                 "%s: needs an image of at least 3 channels and a 3-channel %s result of its "
                 "size, no cut-out\n",
                 operation, bytesToo ? "8-bit or float" : "float");
    return false;
  }
  return true;
}

}  // namespace

Watershed* segmentWatershed(const ITImage* image, ITImage* segImage) {
  return segmentWatershed(image, segImage, Watershed::WORKING_IMAGE);
}

bool sameFile(const std::string& a, const std::string& b) {
  std::error_code error;
  return !a.empty() && !b.empty() && std::filesystem::equivalent(a, b, error) && !error;
}

Watershed* segmentWatershed(const ITImage* image, ITImage* segImage,
                            const std::string& workingImage) {
  if (image == nullptr || segImage == nullptr) {
    std::fprintf(stderr, "segmentWatershed: no image given, nothing segmented\n");
    return nullptr;
  }
  if (image->getDepth() != IPL_DEPTH_8U || image->getNumChannels() < 3 ||
      !sameLayout(*image, *segImage)) {
    std::fprintf(stderr,
                 "segmentWatershed: needs an 8-bit image of at least 3 channels and a "
                 "segmentation image of the same layout, nothing segmented\n");
    return nullptr;
  }
  std::unique_ptr<Watershed> wshed(new Watershed(image, workingImage));
  wshed->flood();
  wshed->fuseRegions();
  // Straight into segImage: a region-mean image of its own would be as large, on fresh pages.
  if (!wshed->meanImageInto(segImage)) {
    std::fprintf(stderr, "segmentWatershed: no region-mean image, nothing segmented\n");
    return nullptr;
  }
  return wshed.release();
}

bool segmentMeanShift(const ITImage* image, ITImage* segImage, int regionSize,
                      msImageProcessor* processor) {
  if (image == nullptr || segImage == nullptr || processor == nullptr) {
    std::fprintf(stderr, "segmentMeanShift: no image or processor given, nothing segmented\n");
    return false;
  }
  const int channels = image->getNumChannels();
  if (image->getDepth() != IPL_DEPTH_8U || (channels != 1 && channels != 3) ||
      !sameLayout(*image, *segImage)) {
    std::fprintf(stderr,
                 "segmentMeanShift: needs an 8-bit image of 1 or 3 channels and a segmentation "
                 "image of the same layout, nothing segmented\n");
    return false;
  }
  // SegmentImage leaves the processor without labels when the segmenter refused the image.
  SegmentImage(const_cast<ITImage*>(image), segImage, 1, 0.8f, regionSize, processor);
  return processor->labels != nullptr && processor->regionCount > 0;
}

int* identityRegionMap(int width, int height) {
  if (width <= 0 || height <= 0 || static_cast<long long>(width) * height > INT_MAX) {
    std::fprintf(stderr, "identityRegionMap: impossible size %d x %d, no map\n", width, height);
    return nullptr;
  }
  const int count = width * height;
  int* map = new int[count];
  for (int i = 0; i < count; ++i) map[i] = i;
  return map;
}

template <typename Label>
std::vector<int> borderPixels(const Label* results, int width, int height) {
  std::vector<int> border;
  if (results == nullptr || width < 3 || height < 3) return border;
  // Raster order, both sides of every change of label within a 3 x 3 neighbourhood.
  for (int y = 1; y < height - 1; ++y) {
    const Label* above = results + static_cast<long>(y - 1) * width;
    const Label* row = above + width;
    const Label* below = row + width;
    for (int x = 1; x < width - 1; ++x) {
      const int v = row[x];
      if (above[x - 1] != v || above[x] != v || above[x + 1] != v || row[x - 1] != v ||
          row[x + 1] != v || below[x - 1] != v || below[x] != v || below[x + 1] != v) {
        border.push_back(x);
        border.push_back(y);
      }
    }
  }
  return border;
}

template <typename Label>
void composeCutout(const Label* results, const ITImage* image, ITImage* resultImage) {
  if (!cutoutArguments("composeCutout", results, image, resultImage)) return;
  const int width = image->getWidth();
  const int height = image->getHeight();
  const int channels = image->getNumChannels();
  if (image->getDepth() == IPL_DEPTH_8U) {
    // Byte values looked up as converting a copy of image would give them, without the copy.
    const float* toFloat = sampleTables().toFloat;
    for (int y = 0; y < height; ++y) {
      composeRow(static_cast<const unsigned char*>(image->getRow(y)), channels,
                 results + static_cast<long>(y) * width, width, toFloat,
                 static_cast<float*>(resultImage->getRow(y)));
    }
    return;
  }
  // Other depths: a float copy with the channel count kept, made row by row so that an ROI on
  // image does not shrink it.
  ITImage copy(width, height, channels, image->getDepth(), false);
  copyPixels(*image, &copy);
  copy.convert(channels, IPL_DEPTH_32F);
  for (int y = 0; y < height; ++y) {
    composeRow(static_cast<const float*>(copy.getRow(y)), channels,
               results + static_cast<long>(y) * width, width, nullptr,
               static_cast<float*>(resultImage->getRow(y)));
  }
}

template <typename Label>
std::unique_ptr<ITImage> composeCutoutBytes(const Label* results, const ITImage* image,
                                            ITImage* resultImage) {
  if (!cutoutArguments("composeCutoutBytes", results, image, resultImage, true)) return nullptr;
  auto bytes =
      std::make_unique<ITImage>(image->getWidth(), image->getHeight(), 3, IPL_DEPTH_8U, false);
  composeCutoutInto(results, image, bytes.get());
  if (resultImage->getDepth() == IPL_DEPTH_8U) {
    copyPixels(*bytes, resultImage);
    return bytes;
  }
  const SampleTables& tables = sampleTables();
  const size_t samples = 3 * static_cast<size_t>(image->getWidth());
  for (int y = 0; y < image->getHeight(); ++y) {
    const unsigned char* in = static_cast<const unsigned char*>(bytes->getRow(y));
    float* shown = static_cast<float*>(resultImage->getRow(y));
    for (size_t i = 0; i < samples; ++i) shown[i] = tables.toFloat[in[i]];
  }
  return bytes;
}

template <typename Label>
bool composeCutoutInto(const Label* results, const ITImage* image, ITImage* bytes) {
  if (!cutoutArguments("composeCutoutInto", results, image, bytes, true)) return false;
  if (bytes->getDepth() != IPL_DEPTH_8U) {
    std::fprintf(stderr, "composeCutoutInto: the result must be 8-bit, no cut-out\n");
    return false;
  }
  const int width = image->getWidth();
  const int height = image->getHeight();
  if (image->getDepth() != IPL_DEPTH_8U) {
    // Other depths through the float cut-out and its conversion, as writeCutout does.
    ITImage floats(width, height, 3, IPL_DEPTH_32F, false);
    composeCutout(results, image, &floats);
    floats.convert(3, IPL_DEPTH_8U);
    copyPixels(floats, bytes);
    return true;
  }
  // The bytes that converting the float cut-out gives, looked up per sample.
  const SampleTables& tables = sampleTables();
  const int channels = image->getNumChannels();
  for (int y = 0; y < height; ++y) {
    const unsigned char* in = static_cast<const unsigned char*>(image->getRow(y));
    const Label* labels = results + static_cast<long>(y) * width;
    unsigned char* out = static_cast<unsigned char*>(bytes->getRow(y));
    for (int x = 0; x < width; ++x, in += channels, out += 3) {
      for (int k = 0; k < 3; ++k) out[k] = labels[x] != 0 ? tables.toByte[in[k]] : tables.white;
    }
  }
  return true;
}

// The label types of the engine's arrays and of CutResult.
#define VORNIK_CUT_LABELS(Label)                                                                \
  template std::vector<int> borderPixels(const Label*, int, int);                               \
  template void composeCutout(const Label*, const ITImage*, ITImage*);                          \
  template std::unique_ptr<ITImage> composeCutoutBytes(const Label*, const ITImage*, ITImage*); \
  template bool composeCutoutInto(const Label*, const ITImage*, ITImage*);
VORNIK_CUT_LABELS(int)
VORNIK_CUT_LABELS(uint8_t)
#undef VORNIK_CUT_LABELS

bool writeCutout(ITImage* resultImage, const char* name) {
  if (resultImage == nullptr || name == nullptr) {
    std::fprintf(stderr, "writeCutout: no image or file name given, nothing written\n");
    return false;
  }
  resultImage->convert(3, IPL_DEPTH_8U);
  const bool written = imageio::write(*resultImage, name);
  resultImage->convert(3, IPL_DEPTH_32F);
  return written;
}
