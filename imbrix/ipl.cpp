// Our IPL layer: allocation, ROI records, depth and colour conversions, pixel reads, and the
// 8-bit blur and multi-kernel convolution that the watershed's gradient is made of.
#include "ipl.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

namespace {

// Blocks start on a 32-byte boundary so that rows aligned to 8 bytes stay aligned.
const size_t BLOCK_ALIGNMENT = 32;

int bitsOf(int depth) { return depth & 0xFF; }

// Bytes per sample; 0 for IPL_DEPTH_1U.
int sampleBytes(int depth) { return bitsOf(depth) / 8; }

long rowBytes(const IplImage* image) {
  long bits = static_cast<long>(image->width) * image->nChannels * bitsOf(image->depth);
  long bytes = (bits + 7) / 8;
  long a = image->align > 0 ? image->align : 4;
  return (bytes + a - 1) / a * a;
}

unsigned char* rowOf(const IplImage* image, int y) {
  return reinterpret_cast<unsigned char*>(image->imageData) + static_cast<long>(y) * image->widthStep;
}

template <typename F>
bool allocateBlock(IplImage* image, F fill) {
  image->imageData = nullptr;
  image->imageDataOrigin = nullptr;
  if (image->width < 0 || image->height < 0 || image->nChannels < 1 || bitsOf(image->depth) == 0)
    return false;
  long step = rowBytes(image);
  long size = step * image->height;
  if (step > std::numeric_limits<int>::max() || size > std::numeric_limits<int>::max())
    return false;
  size_t blockSize = std::max<size_t>(BLOCK_ALIGNMENT, (size + BLOCK_ALIGNMENT - 1) /
                                                          BLOCK_ALIGNMENT * BLOCK_ALIGNMENT);
  void* block = std::aligned_alloc(BLOCK_ALIGNMENT, blockSize);
  if (!block) return false;
  image->imageDataOrigin = static_cast<char*>(block);
  image->imageData = image->imageDataOrigin;
  image->widthStep = static_cast<int>(step);
  image->imageSize = static_cast<int>(size);
  fill(image);
  return true;
}

template <typename T>
void fillSamples(IplImage* image, T value) {
  long count = static_cast<long>(image->imageSize) / static_cast<long>(sizeof(T));
  T* data = reinterpret_cast<T*>(image->imageData);
  std::fill(data, data + count, value);
}

// Calls f with a typed null pointer that names the sample type of the depth.
template <typename F>
bool withSampleType(int depth, F f) {
  switch (depth) {
    case IPL_DEPTH_8U: f(static_cast<uint8_t*>(nullptr)); return true;
    case IPL_DEPTH_8S_INT: f(static_cast<int8_t*>(nullptr)); return true;
    case IPL_DEPTH_16U: f(static_cast<uint16_t*>(nullptr)); return true;
    case IPL_DEPTH_16S_INT: f(static_cast<int16_t*>(nullptr)); return true;
    case IPL_DEPTH_32S_INT: f(static_cast<int32_t*>(nullptr)); return true;
    case IPL_DEPTH_32F: f(static_cast<float*>(nullptr)); return true;
    default: return false;
  }
}

// Stores a double into a sample: integers round to nearest and saturate, floats are kept.
template <typename T>
T toSample(double v) {
  if constexpr (std::is_floating_point_v<T>) {
    return static_cast<T>(v);
  } else {
    double lo = std::numeric_limits<T>::min(), hi = std::numeric_limits<T>::max();
    double r = std::floor(v + 0.5);
    return static_cast<T>(std::min(hi, std::max(lo, r)));
  }
}

bool sameSize(const IplImage* a, const IplImage* b) {
  return a && b && a->imageData && b->imageData && a->width == b->width && a->height == b->height;
}

// Runs f(sourceRow, destinationRow) over all rows with typed pointers.
template <typename S, typename D, typename F>
void forRows(IplImage* source, IplImage* destination, F f) {
  for (int y = 0; y < source->height; ++y)
    f(reinterpret_cast<const S*>(rowOf(source, y)), reinterpret_cast<D*>(rowOf(destination, y)));
}

// Samples of a channel-interleaved 8-bit image with the border replicated, as a padded plane
// per call: pad[(y + top) * paddedWidth + x + left] = channel c of pixel (x, y).
struct PaddedPlane {
  int left, top, paddedWidth;
  std::vector<int> values;
  PaddedPlane(const IplImage* image, int c, int left, int right, int top, int bottom)
      : left(left), top(top), paddedWidth(image->width + left + right) {
    int w = image->width, h = image->height, ch = image->nChannels;
    values.resize(static_cast<size_t>(paddedWidth) * (h + top + bottom));
    for (int py = 0; py < h + top + bottom; ++py) {
      int y = std::min(h - 1, std::max(0, py - top));
      const unsigned char* row = rowOf(image, y);
      int* out = &values[static_cast<size_t>(py) * paddedWidth];
      for (int px = 0; px < paddedWidth; ++px) {
        int x = std::min(w - 1, std::max(0, px - left));
        out[px] = row[x * ch + c];
      }
    }
  }
  const int* at(int x, int y) const {
    return &values[static_cast<size_t>(y + top) * paddedWidth + x + left];
  }
};

}  // namespace

void iplAllocateImage(IplImage* image, int doFill, int fill) {
  if (!image) return;
  allocateBlock(image, [&](IplImage* im) {
    if (!doFill) {
      std::memset(im->imageData, 0, im->imageSize);
      return;
    }
    withSampleType(im->depth, [&](auto* type) {
      using T = std::remove_pointer_t<decltype(type)>;
      fillSamples<T>(im, static_cast<T>(fill));
    });
  });
}

void iplAllocateImageFP(IplImage* image, int doFill, float fill) {
  if (!image) return;
  allocateBlock(image, [&](IplImage* im) {
    if (doFill && im->depth == IPL_DEPTH_32F)
      fillSamples<float>(im, fill);
    else
      std::memset(im->imageData, 0, im->imageSize);
  });
}

void iplDeallocateImage(IplImage* image) {
  if (!image) return;
  std::free(image->imageDataOrigin);
  image->imageDataOrigin = nullptr;
  image->imageData = nullptr;
}

IplROI* iplCreateROI(int coi, int xOffset, int yOffset, int width, int height) {
  return new IplROI{coi, xOffset, yOffset, width, height};
}

void iplSetROI(IplROI* roi, int coi, int xOffset, int yOffset, int width, int height) {
  if (roi) *roi = IplROI{coi, xOffset, yOffset, width, height};
}

void iplDeleteROI(IplROI* roi) { delete roi; }

void iplColorToGray(IplImage* source, IplImage* destination) {
  if (!sameSize(source, destination) || destination->nChannels != 1 ||
      source->depth != destination->depth)
    return;
  const int ch = source->nChannels, w = source->width;
  withSampleType(source->depth, [&](auto* type) {
    using T = std::remove_pointer_t<decltype(type)>;
    forRows<T, T>(source, destination, [&](const T* in, T* out) {
      for (int x = 0; x < w; ++x, in += ch) {
        if (ch >= 3)
          out[x] = toSample<T>(0.299 * in[0] + 0.587 * in[1] + 0.114 * in[2]);
        else
          out[x] = in[0];
      }
    });
  });
}

void iplGrayToColor(IplImage* source, IplImage* destination, float, float, float) {
  if (!sameSize(source, destination) || destination->nChannels < 3 ||
      source->depth != destination->depth)
    return;
  const int sch = source->nChannels, dch = destination->nChannels, w = source->width;
  withSampleType(source->depth, [&](auto* type) {
    using T = std::remove_pointer_t<decltype(type)>;
    forRows<T, T>(source, destination, [&](const T* in, T* out) {
      for (int x = 0; x < w; ++x, in += sch, out += dch) {
        if (sch >= 3) {
          out[0] = in[0], out[1] = in[1], out[2] = in[2];
        } else {
          out[0] = out[1] = out[2] = in[0];
        }
      }
    });
  });
}

void iplScaleFP(IplImage* source, IplImage* destination, float minVal, float maxVal) {
  if (!sameSize(source, destination) || source->nChannels != destination->nChannels) return;
  const bool toFloat = destination->depth == IPL_DEPTH_32F;
  if (toFloat == (source->depth == IPL_DEPTH_32F)) return;
  IplImage* integer = toFloat ? source : destination;
  const long n = static_cast<long>(source->width) * source->nChannels;
  const double span = static_cast<double>(maxVal) - minVal;
  if (span == 0.0) return;
  withSampleType(integer->depth, [&](auto* type) {
    using T = std::remove_pointer_t<decltype(type)>;
    if constexpr (!std::is_floating_point_v<T>) {
      const double lo = std::numeric_limits<T>::min(), hi = std::numeric_limits<T>::max();
      const double range = hi - lo;
      if (toFloat) {
        forRows<T, float>(source, destination, [&](const T* in, float* out) {
          // In single precision, so that 8-bit v becomes exactly v / 255.0f for [0, 1].
          const float frange = static_cast<float>(range), fspan = static_cast<float>(span);
          for (long i = 0; i < n; ++i)
            out[i] = static_cast<float>(in[i] - lo) / frange * fspan + minVal;
        });
      } else {
        forRows<float, T>(source, destination, [&](const float* in, T* out) {
          for (long i = 0; i < n; ++i) {
            double v = std::isnan(in[i]) ? minVal : in[i];
            out[i] = toSample<T>((v - minVal) / span * range + lo);
          }
        });
      }
    }
  });
}

void iplConvert(IplImage* source, IplImage* destination) {
  if (!sameSize(source, destination) || source->nChannels != destination->nChannels) return;
  const long n = static_cast<long>(source->width) * source->nChannels;
  withSampleType(source->depth, [&](auto* stype) {
    using S = std::remove_pointer_t<decltype(stype)>;
    withSampleType(destination->depth, [&](auto* dtype) {
      using D = std::remove_pointer_t<decltype(dtype)>;
      forRows<S, D>(source, destination, [&](const S* in, D* out) {
        for (long i = 0; i < n; ++i) out[i] = toSample<D>(static_cast<double>(in[i]));
      });
    });
  });
}

void iplGetPixel(IplImage* image, int x, int y, void* pixel) {
  if (!image || !pixel || x < 0 || y < 0 || x >= image->width || y >= image->height) return;
  const int bytes = image->nChannels * std::max(1, sampleBytes(image->depth));
  std::memcpy(pixel, rowOf(image, y) + static_cast<long>(x) * bytes, bytes);
}

IplConvKernel* iplCreateConvKernel(int nCols, int nRows, int anchorX, int anchorY, int* values,
                                   int nShiftR) {
  if (nCols < 1 || nRows < 1 || !values) return nullptr;
  IplConvKernel* kernel = new IplConvKernel;
  kernel->nCols = nCols;
  kernel->nRows = nRows;
  kernel->anchorX = anchorX;
  kernel->anchorY = anchorY;
  kernel->nShiftR = nShiftR;
  kernel->values = new int[static_cast<size_t>(nCols) * nRows];
  std::copy(values, values + static_cast<size_t>(nCols) * nRows, kernel->values);
  return kernel;
}

void iplDeleteConvKernel(IplConvKernel* kernel) {
  if (!kernel) return;
  delete[] kernel->values;
  delete kernel;
}

void iplBlur(IplImage* source, IplImage* destination, int nCols, int nRows, int anchorX,
             int anchorY) {
  if (!sameSize(source, destination) || source->depth != IPL_DEPTH_8U ||
      destination->depth != IPL_DEPTH_8U || source->nChannels != destination->nChannels ||
      nCols < 1 || nRows < 1 || source->width == 0 || source->height == 0)
    return;
  const int w = source->width, h = source->height, ch = source->nChannels;
  const int left = std::max(0, anchorX), right = std::max(0, nCols - 1 - anchorX);
  const int top = std::max(0, anchorY), bottom = std::max(0, nRows - 1 - anchorY);
  const int area = nCols * nRows;
  // The planes are taken before anything is written, so source and destination may coincide.
  std::vector<PaddedPlane> planes;
  for (int c = 0; c < ch; ++c) planes.emplace_back(source, c, left, right, top, bottom);
  std::vector<int> columnSums(static_cast<size_t>(w) + left + right);
  for (int c = 0; c < ch; ++c) {
    const PaddedPlane& p = planes[c];
    for (int y = 0; y < h; ++y) {
      // Vertical sums per padded column, then a sliding horizontal window over them.
      for (int px = 0; px < p.paddedWidth; ++px) {
        int s = 0;
        for (int i = 0; i < nRows; ++i) s += p.at(px - left, y - anchorY + i)[0];
        columnSums[px] = s;
      }
      unsigned char* out = rowOf(destination, y);
      for (int x = 0; x < w; ++x) {
        int s = 0;
        for (int j = 0; j < nCols; ++j) s += columnSums[x + left - anchorX + j];
        out[x * ch + c] = static_cast<unsigned char>((s + area / 2) / area);
      }
    }
  }
}

void iplConvolve2D(IplImage* source, IplImage* destination, IplConvKernel** kernels, int nKernels,
                   int combineMethod) {
  if (!sameSize(source, destination) || source->depth != IPL_DEPTH_8U ||
      destination->depth != IPL_DEPTH_8U || source->nChannels != destination->nChannels ||
      !kernels || nKernels < 1 || source->width == 0 || source->height == 0)
    return;
  int left = 0, right = 0, top = 0, bottom = 0;
  for (int k = 0; k < nKernels; ++k) {
    if (!kernels[k]) return;
    left = std::max(left, kernels[k]->anchorX);
    right = std::max(right, kernels[k]->nCols - 1 - kernels[k]->anchorX);
    top = std::max(top, kernels[k]->anchorY);
    bottom = std::max(bottom, kernels[k]->nRows - 1 - kernels[k]->anchorY);
  }
  const int w = source->width, h = source->height, ch = source->nChannels;
  std::vector<PaddedPlane> planes;
  for (int c = 0; c < ch; ++c) planes.emplace_back(source, c, left, right, top, bottom);
  std::vector<double> responses(nKernels);
  for (int c = 0; c < ch; ++c) {
    const PaddedPlane& p = planes[c];
    for (int y = 0; y < h; ++y) {
      unsigned char* out = rowOf(destination, y);
      for (int x = 0; x < w; ++x) {
        for (int k = 0; k < nKernels; ++k) {
          const IplConvKernel* kern = kernels[k];
          long s = 0;
          for (int i = 0; i < kern->nRows; ++i) {
            const int* in = p.at(x - kern->anchorX, y - kern->anchorY + i);
            const int* kv = kern->values + i * kern->nCols;
            for (int j = 0; j < kern->nCols; ++j) s += static_cast<long>(kv[j]) * in[j];
          }
          responses[k] = static_cast<double>(s >> kern->nShiftR);
        }
        double v = 0.0;
        switch (combineMethod) {
          case IPL_SUMSQ:
          case IPL_SUMSQROOT:
            for (double r : responses) v += r * r;
            if (combineMethod == IPL_SUMSQROOT) v = std::sqrt(v);
            break;
          case IPL_MAX: v = *std::max_element(responses.begin(), responses.end()); break;
          case IPL_MIN: v = *std::min_element(responses.begin(), responses.end()); break;
          default:
            for (double r : responses) v += r;
            break;
        }
        out[x * ch + c] = toSample<uint8_t>(v);
      }
    }
  }
}
