// Our IPL layer: allocation, ROI records, depth and colour conversions, pixel reads, and the
// 8-bit blur and multi-kernel convolution that the watershed's gradient is made of.
#include "ipl.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "iplfilters.h"
#include "parallel.h"

namespace {

// Blocks start on a 32-byte boundary so that rows aligned to 8 bytes stay aligned.
const size_t BLOCK_ALIGNMENT = 32;

int bitsOf(int depth) {
  return depth & 0xFF;
}

// Bytes per sample; 0 for IPL_DEPTH_1U.
int sampleBytes(int depth) {
  return bitsOf(depth) / 8;
}

bool knownDepth(int depth) {
  switch (depth) {
    case IPL_DEPTH_1U:
    case IPL_DEPTH_8U:
    case IPL_DEPTH_8S_INT:
    case IPL_DEPTH_16U:
    case IPL_DEPTH_16S_INT:
    case IPL_DEPTH_32S_INT:
    case IPL_DEPTH_32F:
    case IPL_DEPTH_64F:
      return true;
    default:
      return false;
  }
}

long rowBytes(const IplImage* image) {
  long bits = static_cast<long>(image->width) * image->nChannels * bitsOf(image->depth);
  long bytes = (bits + 7) / 8;
  long a = image->align > 0 ? image->align : 4;
  return (bytes + a - 1) / a * a;
}

unsigned char* rowOf(const IplImage* image, int y) {
  return reinterpret_cast<unsigned char*>(image->imageData) +
         static_cast<long>(y) * image->widthStep;
}

template <typename F>
bool allocateBlock(IplImage* image, F fill) {
  image->imageData = nullptr;
  image->imageDataOrigin = nullptr;
  if (image->width < 0 || image->height < 0 || image->nChannels < 1 || !knownDepth(image->depth))
    return false;
  long step = rowBytes(image);
  long size = step * image->height;
  if (step > std::numeric_limits<int>::max() || size > std::numeric_limits<int>::max())
    return false;
  size_t blockSize = std::max<size_t>(
      BLOCK_ALIGNMENT, (size + BLOCK_ALIGNMENT - 1) / BLOCK_ALIGNMENT * BLOCK_ALIGNMENT);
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
    case IPL_DEPTH_8U:
      f(static_cast<uint8_t*>(nullptr));
      return true;
    case IPL_DEPTH_8S_INT:
      f(static_cast<int8_t*>(nullptr));
      return true;
    case IPL_DEPTH_16U:
      f(static_cast<uint16_t*>(nullptr));
      return true;
    case IPL_DEPTH_16S_INT:
      f(static_cast<int16_t*>(nullptr));
      return true;
    case IPL_DEPTH_32S_INT:
      f(static_cast<int32_t*>(nullptr));
      return true;
    case IPL_DEPTH_32F:
      f(static_cast<float*>(nullptr));
      return true;
    default:
      return false;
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

// Runs f(sourceRow, destinationRow) over all rows with typed pointers, rows split over threads:
// f reads only its source row and writes only its destination row, so the result is that of one
// thread.
template <typename S, typename D, typename F>
void forRows(IplImage* source, IplImage* destination, F f) {
  auto rows = [&](int first, int last) {
    for (int y = first; y < last; ++y)
      f(reinterpret_cast<const S*>(rowOf(source, y)), reinterpret_cast<D*>(rowOf(destination, y)));
  };
  // Below about a quarter megabyte, starting threads costs more than it saves.
  const long bytes = static_cast<long>(source->height) * source->widthStep;
  if (bytes < (1L << 18))
    rows(0, source->height);
  else
    imbrix::parallelFor(0, source->height, rows, 16);
}

// A window of consecutive source rows of an 8-bit image, each copied with its border
// replicated: row(i) holds source row clamp(first + i) as (left + width + right) pixels of all
// channels. Rows are copied before the destination row that overwrites them is written, so the
// operations built on it work in place.
class RowWindow {
 public:
  RowWindow(const IplImage* image, int left, int right, int rows)
      : image_(image),
        left_(left),
        stride_((image->width + left + right) * image->nChannels),
        rows_(rows),
        buffer_(static_cast<size_t>(stride_) * rows),
        sourceRow_(rows, INT32_MIN) {}

  // Makes row(i) hold source row clamp(first + i), for i in 0 .. rows - 1.
  void moveTo(int first) {
    for (int i = 0; i < rows_; ++i) {
      const int y = std::min(image_->height - 1, std::max(0, first + i));
      const int slot = ((first + i) % rows_ + rows_) % rows_;
      if (sourceRow_[slot] != first + i) {
        load(slot, y);
        sourceRow_[slot] = first + i;
      }
      order_[i] = slot;
    }
  }
  const unsigned char* row(int i) const {
    return &buffer_[static_cast<size_t>(order_[i]) * stride_];
  }
  int stride() const { return stride_; }

 private:
  void load(int slot, int y) {
    const int w = image_->width, ch = image_->nChannels;
    unsigned char* out = &buffer_[static_cast<size_t>(slot) * stride_];
    std::memcpy(out + left_ * ch, rowOf(image_, y), static_cast<size_t>(w) * ch);
    for (int x = 0; x < left_; ++x) std::memcpy(out + x * ch, out + left_ * ch, ch);
    for (int x = left_ + w; x < stride_ / ch; ++x)
      std::memcpy(out + x * ch, out + (left_ + w - 1) * ch, ch);
  }
  const IplImage* image_;
  int left_, stride_, rows_;
  std::vector<unsigned char> buffer_;
  std::vector<int> sourceRow_;
  int order_[64] = {};
};

// Kernels taller than this are refused by the row window.
const int MAX_KERNEL_ROWS = 64;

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

void iplDeleteROI(IplROI* roi) {
  delete roi;
}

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

namespace {

std::atomic<bool> useGenericFilters{false};

}  // namespace

namespace imbrix {

void setGenericFilters(bool on) {
  useGenericFilters.store(on);
}

bool genericFilters() {
  return useGenericFilters.load(std::memory_order_relaxed);
}

}  // namespace imbrix

namespace {

// Rows per band at least, where a 3 x 3 filter splits an image into bands of rows.
const int BAND_ROWS = 16;
// Below this many samples a 3 x 3 filter runs on the calling thread.
const long PARALLEL_SAMPLES = 1L << 16;
// The 3 x 3 filters work on pieces of rows of this many samples, so that their intermediate
// sums stay in the first-level cache; they take at most this many channels.
const int CHUNK_SAMPLES = 1024;
const int MAX_FAST_CHANNELS = 4;

// Runs a 3 x 3 filter over the rows of an 8-bit image. rowFilter(rows, out) gets the source
// rows y - 1, y, y + 1 (clamped to the image), each padded with its first and last pixel
// replicated once on either side (sample i of the row at rows[r][i + channels]), and writes the
// width x channels samples of destination row y. Source rows are copied into a three-row window
// before the destination row that may overwrite them is written, so source and destination may
// be one image; where bands of rows run on several threads, the two rows just outside each band
// are copied first, before any band writes. Each row depends on source rows only, so the result
// does not depend on the split.
template <typename RowFilter>
void filter3x3(const IplImage* source, IplImage* destination, RowFilter rowFilter) {
  const int w = source->width, h = source->height, ch = source->nChannels;
  const size_t stride = static_cast<size_t>(w + 2) * ch;
  const long samples = static_cast<long>(w) * ch * h;
  const int bands =
      samples < PARALLEL_SAMPLES ? 1 : std::max(1, std::min(imbrix::threadCount(), h / BAND_ROWS));
  auto bandRow = [&](int b) { return static_cast<int>(static_cast<long>(h) * b / bands); };
  auto pad = [&](const unsigned char* row, unsigned char* out) {
    std::memcpy(out + ch, row, static_cast<size_t>(w) * ch);
    std::memcpy(out, out + ch, ch);
    std::memcpy(out + stride - ch, out + stride - 2 * ch, ch);
  };
  // Rows y0 - 1 and y1 of every band but at the image's edges, padded, saved before any band
  // writes.
  std::vector<unsigned char> edges(bands > 1 ? stride * 2 * bands : 0);
  auto edge = [&](int b, int which) {
    return &edges[(static_cast<size_t>(b) * 2 + which) * stride];
  };
  auto bandsDo = [&](auto body) {
    if (bands == 1) {
      body(0);
    } else {
      imbrix::parallelFor(0, bands, [&](int b0, int b1) {
        for (int b = b0; b < b1; ++b) body(b);
      });
    }
  };
  if (bands > 1) {
    bandsDo([&](int b) {
      if (b > 0) pad(rowOf(source, bandRow(b) - 1), edge(b, 0));
      if (b < bands - 1) pad(rowOf(source, bandRow(b + 1)), edge(b, 1));
    });
  }
  bandsDo([&](int b) {
    const int y0 = bandRow(b), y1 = bandRow(b + 1);
    std::vector<unsigned char> window(stride * 3);
    unsigned char* slot[3] = {&window[0], &window[stride], &window[2 * stride]};
    // Loads source row y (clamped) into a slot, from the saved edges outside the band.
    auto load = [&](int y, unsigned char* into) {
      y = std::min(h - 1, std::max(0, y));
      if (y < y0) {
        std::memcpy(into, edge(b, 0), stride);
      } else if (y >= y1) {
        std::memcpy(into, edge(b, 1), stride);
      } else {
        pad(rowOf(source, y), into);
      }
    };
    load(y0 - 1, slot[0]);
    load(y0, slot[1]);
    for (int y = y0; y < y1; ++y) {
      load(y + 1, slot[2]);
      const unsigned char* rows[3] = {slot[0], slot[1], slot[2]};
      rowFilter(rows, rowOf(destination, y));
      std::swap(slot[0], slot[1]);
      std::swap(slot[1], slot[2]);
    }
  });
}

// One row of the 3 x 3 box blur: column sums of the three padded rows, then the sum of three
// neighbouring columns, rounded to nearest with halves up, (s + 4) / 9, as the generic blur.
void blur3x3Row(const unsigned char* const rows[3], unsigned char* out, int n, int ch) {
  const int padded = n + 2 * ch;
  uint16_t columns[CHUNK_SAMPLES + 2 * MAX_FAST_CHANNELS];
  for (int start = 0; start < n; start += CHUNK_SAMPLES) {
    const int count = std::min(CHUNK_SAMPLES, n - start);
    const unsigned char* a = rows[0] + start;
    const unsigned char* b = rows[1] + start;
    const unsigned char* c = rows[2] + start;
    const int span = std::min(count + 2 * ch, padded - start);
    for (int i = 0; i < span; ++i) columns[i] = static_cast<uint16_t>(a[i] + b[i] + c[i]);
    unsigned char* o = out + start;
    for (int i = 0; i < count; ++i) {
      const uint16_t sum =
          static_cast<uint16_t>(columns[i] + columns[i + ch] + columns[i + 2 * ch] + 4);
      o[i] = static_cast<unsigned char>(sum / 9);
    }
  }
}

// One row of two 3 x 3 kernels combined as the square root of the sum of their squared
// responses. The kernels' weights are small enough (see sumSqRoot3x3Weights) for 16-bit sums
// to hold every response exactly; the magnitude is formed in single precision as the general
// convolution forms it, so the bytes are the same.
void sumSqRoot3x3Row(const unsigned char* const rows[3], unsigned char* out, int n, int ch,
                     const int16_t (&ka)[9], const int16_t (&kb)[9]) {
  int16_t ra[CHUNK_SAMPLES], rb[CHUNK_SAMPLES];
  for (int start = 0; start < n; start += CHUNK_SAMPLES) {
    const int count = std::min(CHUNK_SAMPLES, n - start);
    for (int i = 0; i < count; ++i) {
      int16_t sa = 0, sb = 0;
      for (int r = 0; r < 3; ++r)
        for (int j = 0; j < 3; ++j) {
          const int16_t v = rows[r][start + i + j * ch];
          sa = static_cast<int16_t>(sa + ka[r * 3 + j] * v);
          sb = static_cast<int16_t>(sb + kb[r * 3 + j] * v);
        }
      ra[i] = sa;
      rb[i] = sb;
    }
    unsigned char* o = out + start;
    for (int i = 0; i < count; ++i) {
      const float fa = static_cast<float>(ra[i]), fb = static_cast<float>(rb[i]);
      const float m = std::sqrt(fa * fa + fb * fb);
      o[i] = static_cast<unsigned char>(std::min(255.0f, m + 0.5f));
    }
  }
}

// Whether kernel is a 3 x 3 kernel anchored at its centre, without shift, whose responses to
// 8-bit samples fit 16 bits; its weights then go into weights.
bool sumSqRoot3x3Weights(const IplConvKernel* kernel, int16_t (&weights)[9]) {
  if (kernel->nCols != 3 || kernel->nRows != 3 || kernel->anchorX != 1 || kernel->anchorY != 1 ||
      kernel->nShiftR > 0)
    return false;
  long magnitude = 0;
  for (int i = 0; i < 9; ++i) {
    magnitude += std::labs(static_cast<long>(kernel->values[i]));
    weights[i] = static_cast<int16_t>(kernel->values[i]);
  }
  return magnitude * 255 <= std::numeric_limits<int16_t>::max();
}

}  // namespace

namespace {

// Rows at least this many per thread for the filters below.
const int FILTER_ROWS_PER_THREAD = 32;

// Runs filterRows(from, lo, hi) over the rows of destination, on several threads when the
// image is large enough. Every row is computed from source rows only, so the split does not
// change any result; when source and destination are one image, the rows are read from a copy
// taken first (one thread works in place: its row window copies rows before they are
// overwritten).
template <typename F>
void filterInBands(const IplImage* source, IplImage* destination, F filterRows) {
  const int h = source->height;
  if (imbrix::threadCount() < 2 || h < 2 * FILTER_ROWS_PER_THREAD) {
    filterRows(source, 0, h);
    return;
  }
  IplImage copy = *source;
  std::vector<unsigned char> copied;
  if (source->imageData == destination->imageData) {
    copied.resize(static_cast<size_t>(source->widthStep) * h);
    imbrix::parallelFor(
        0, h,
        [&](int lo, int hi) {
          std::memcpy(&copied[static_cast<size_t>(lo) * source->widthStep], rowOf(source, lo),
                      static_cast<size_t>(hi - lo) * source->widthStep);
        },
        FILTER_ROWS_PER_THREAD);
    copy.imageData = reinterpret_cast<char*>(copied.data());
  }
  imbrix::parallelFor(
      0, h, [&](int lo, int hi) { filterRows(&copy, lo, hi); }, FILTER_ROWS_PER_THREAD);
}

}  // namespace

namespace {

// Any box size, through a row window of nRows rows.
void blurGeneric(IplImage* source, IplImage* destination, int nCols, int nRows, int anchorX,
                 int anchorY) {
  const int w = source->width, ch = source->nChannels;
  const int left = std::max(0, anchorX), right = std::max(0, nCols - 1 - anchorX);
  const int area = nCols * nRows;
  const int n = w * ch;
  filterInBands(source, destination, [&](const IplImage* from, int y0, int y1) {
    RowWindow window(from, left, right, nRows);
    std::vector<int> columnSums(window.stride());
    for (int y = y0; y < y1; ++y) {
      window.moveTo(y - anchorY);
      // Vertical sums per padded sample, then a horizontal window over them, all channels at
      // once.
      const unsigned char* first = window.row(0);
      for (int i = 0; i < window.stride(); ++i) columnSums[i] = first[i];
      for (int r = 1; r < nRows; ++r) {
        const unsigned char* row = window.row(r);
        for (int i = 0; i < window.stride(); ++i) columnSums[i] += row[i];
      }
      unsigned char* out = rowOf(destination, y);
      const int* sums = columnSums.data() + (left - anchorX) * ch;
      for (int i = 0; i < n; ++i) {
        int s = 0;
        for (int j = 0; j < nCols; ++j) s += sums[i + j * ch];
        out[i] = static_cast<unsigned char>((s + area / 2) / area);
      }
    }
  });
}

}  // namespace

void iplBlur(IplImage* source, IplImage* destination, int nCols, int nRows, int anchorX,
             int anchorY) {
  if (!sameSize(source, destination) || source->depth != IPL_DEPTH_8U ||
      destination->depth != IPL_DEPTH_8U || source->nChannels != destination->nChannels ||
      nCols < 1 || nRows < 1 || nRows > MAX_KERNEL_ROWS || source->width == 0 ||
      source->height == 0)
    return;
  if (nCols == 3 && nRows == 3 && anchorX == 1 && anchorY == 1 &&
      source->nChannels <= MAX_FAST_CHANNELS && !imbrix::genericFilters()) {
    const int ch = source->nChannels, n = source->width * ch;
    filter3x3(source, destination, [ch, n](const unsigned char* const rows[3], unsigned char* out) {
      blur3x3Row(rows, out, n, ch);
    });
    return;
  }
  blurGeneric(source, destination, nCols, nRows, anchorX, anchorY);
}

namespace {

// Rows y0 .. y1 - 1 of iplConvolve2D, read from source through a row window of its own.
void convolveRows(const IplImage* source, IplImage* destination, IplConvKernel** kernels,
                  int nKernels, int combineMethod, int left, int right, int top, int bottom, int n,
                  int y0, int y1) {
  const int ch = source->nChannels;
  RowWindow window(source, left, right, top + bottom + 1);
  // One row of responses per kernel, accumulated tap by tap over whole rows of all channels.
  std::vector<std::vector<int>> responses(nKernels, std::vector<int>(n));
  for (int y = y0; y < y1; ++y) {
    window.moveTo(y - top);
    for (int k = 0; k < nKernels; ++k) {
      const IplConvKernel* kern = kernels[k];
      int* acc = responses[k].data();
      std::fill(acc, acc + n, 0);
      for (int i = 0; i < kern->nRows; ++i) {
        const unsigned char* row = window.row(top - kern->anchorY + i);
        for (int j = 0; j < kern->nCols; ++j) {
          const int kv = kern->values[i * kern->nCols + j];
          if (kv == 0) continue;
          const unsigned char* in = row + (left - kern->anchorX + j) * ch;
          for (int x = 0; x < n; ++x) acc[x] += kv * in[x];
        }
      }
      if (kern->nShiftR > 0)
        for (int x = 0; x < n; ++x) acc[x] >>= kern->nShiftR;
    }
    unsigned char* out = rowOf(destination, y);
    if (combineMethod == IPL_SUMSQROOT && nKernels == 2) {
      // The common gradient-magnitude case; responses of 8-bit data square exactly in a float.
      const int* a = responses[0].data();
      const int* b = responses[1].data();
      for (int x = 0; x < n; ++x) {
        const float fa = static_cast<float>(a[x]), fb = static_cast<float>(b[x]);
        const float m = std::sqrt(fa * fa + fb * fb);
        out[x] = static_cast<unsigned char>(std::min(255.0f, m + 0.5f));
      }
      continue;
    }
    for (int x = 0; x < n; ++x) {
      double v = 0.0;
      switch (combineMethod) {
        case IPL_SUMSQ:
        case IPL_SUMSQROOT:
          for (int k = 0; k < nKernels; ++k) {
            const double r = static_cast<double>(responses[k][x]);
            v += r * r;
          }
          if (combineMethod == IPL_SUMSQROOT) v = std::sqrt(v);
          break;
        case IPL_MAX:
        case IPL_MIN:
          v = static_cast<double>(responses[0][x]);
          for (int k = 1; k < nKernels; ++k) {
            const double r = static_cast<double>(responses[k][x]);
            v = combineMethod == IPL_MAX ? std::max(v, r) : std::min(v, r);
          }
          break;
        default:
          for (int k = 0; k < nKernels; ++k) v += static_cast<double>(responses[k][x]);
          break;
      }
      out[x] = toSample<uint8_t>(v);
    }
  }
}

}  // namespace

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
  if (top + bottom + 1 > MAX_KERNEL_ROWS) return;
  const int ch = source->nChannels;
  const int n = source->width * ch;
  int16_t ka[9], kb[9];
  if (nKernels == 2 && combineMethod == IPL_SUMSQROOT && ch <= MAX_FAST_CHANNELS &&
      !imbrix::genericFilters() && sumSqRoot3x3Weights(kernels[0], ka) &&
      sumSqRoot3x3Weights(kernels[1], kb)) {
    filter3x3(source, destination, [&](const unsigned char* const rows[3], unsigned char* out) {
      sumSqRoot3x3Row(rows, out, n, ch, ka, kb);
    });
    return;
  }
  filterInBands(source, destination, [&](const IplImage* from, int y0, int y1) {
    convolveRows(from, destination, kernels, nKernels, combineMethod, left, right, top, bottom, n,
                 y0, y1);
  });
}
