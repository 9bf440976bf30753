// RefinedCut: colour-histogram models of the two labels, a region-level min cut of the energy
// "data cost of every pixel + contrast-weighted cost of every 8-neighbour pair across the
// boundary", repeated with re-estimated models until the labels settle, then the same energy
// minimised pixel by pixel in a band along the boundary. All costs are 64-bit integers, so
// sums do not depend on the order of summation and the threads cannot change any label.
#include "refinedcut.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <thread>
#include <utility>

#include "colourmixture.h"
#include "itimage.h"
#include "piecesearch.h"
#include "seeds.h"
#include "workerpool.h"

namespace {

// Data costs are negative natural logs in units of 1/COST_UNIT.
constexpr double COST_UNIT = 1024.0;
// Contrast weights of single pixel pairs are kept in units of 2^-WEIGHT_BITS.
constexpr int WEIGHT_BITS = 16;
// Share of a colour model spread evenly over all bins, so that no colour is impossible.
constexpr double UNIFORM_SHARE = 0.01;
// Pixel-level rounds when every region is a single pixel and there is no region stage.
constexpr int PIXEL_ROUNDS = 5;

constexpr int LABEL_BG = 0;
constexpr int LABEL_FG = 1;

// The four forward neighbours (right, down-left, down, down-right): every 8-neighbour pair is
// met once from its earlier pixel in raster order.
constexpr int FDX[4] = {1, -1, 0, 1};
constexpr int FDY[4] = {0, 1, 1, 1};
constexpr bool FDIAG[4] = {false, true, false, true};
// All eight neighbours.
constexpr int DX[8] = {-1, 0, 1, -1, 1, -1, 0, 1};
constexpr int DY[8] = {-1, -1, -1, 0, 0, 1, 1, 1};

double msSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

int threadCount(const RefinedCutOptions& options) {
  return workerCount(options.threads);
}

int squaredDifference(const uint8_t* p, const uint8_t* q) {
  const int d0 = p[0] - q[0], d1 = p[1] - q[1], d2 = p[2] - q[2];
  return d0 * d0 + d1 * d1 + d2 * d2;
}

// Sums of contrast weights per region pair, keyed (a << 32 | b) with a < b: open addressing.
class PairSums {
 public:
  explicit PairSums(size_t expected) {
    size_t capacity = 1024;
    while (capacity < expected * 2) capacity *= 2;
    keys_.assign(capacity, EMPTY);
    values_.assign(capacity, 0);
    setShift();
  }
  void add(uint64_t key, int64_t value) {
    if ((size_ + 1) * 2 > keys_.size()) grow();
    size_t i = slot(key);
    if (keys_[i] == EMPTY) {
      keys_[i] = key;
      ++size_;
    }
    values_[i] += value;
  }
  template <typename Visit>
  void forEach(Visit visit) const {
    for (size_t i = 0; i < keys_.size(); ++i) {
      if (keys_[i] != EMPTY) visit(keys_[i], values_[i]);
    }
  }
  size_t size() const { return size_; }

 private:
  static constexpr uint64_t EMPTY = ~uint64_t(0);
  // The top bits of the product depend on every bit of the key (the low bits of the product
  // would ignore the first region of the pair, and all pairs with one seed node would meet).
  size_t slot(uint64_t key) const {
    const size_t mask = keys_.size() - 1;
    size_t i = static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> shift_);
    while (keys_[i] != EMPTY && keys_[i] != key) i = (i + 1) & mask;
    return i;
  }
  void grow() {
    std::vector<uint64_t> keys(keys_.size() * 2, EMPTY);
    std::vector<int64_t> values(keys_.size() * 2, 0);
    keys.swap(keys_);
    values.swap(values_);
    setShift();
    for (size_t i = 0; i < keys.size(); ++i) {
      if (keys[i] == EMPTY) continue;
      const size_t j = slot(keys[i]);
      keys_[j] = keys[i];
      values_[j] = values[i];
    }
  }
  void setShift() {
    shift_ = 64;
    for (size_t c = keys_.size(); c > 1; c >>= 1) --shift_;
  }
  std::vector<uint64_t> keys_;
  std::vector<int64_t> values_;
  size_t size_ = 0;
  int shift_ = 64;
};

// An allocator that leaves new elements of a resize uninitialised, for the per-pixel arrays of
// a cut that a parallel loop writes in full: a zeroing pass would touch every fresh page on
// one thread first.
template <typename T>
struct DefaultInit : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = DefaultInit<U>;
  };
  DefaultInit() = default;
  template <typename U>
  DefaultInit(const DefaultInit<U>&) noexcept {}
  template <typename U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};
using Bytes = std::vector<uint8_t, DefaultInit<uint8_t>>;
using Ints = std::vector<int, DefaultInit<int>>;

// Everything one cut works on besides the prepared state.
struct CutState {
  int threads = 1;
  int components = 5;
  const int32_t* colour = nullptr;  // palette entry of every pixel
  const std::vector<float>* palette = nullptr;
  const std::vector<int>* paletteCells = nullptr;  // mixtureCells(*palette)
  Bytes seed;                                      // seeds::Kind of every pixel
  Bytes label;                                     // current pixel labels
  std::vector<int32_t> costFg, costBg;
};

// Palette histograms of two disjoint pixel sets in one pass: side(pixel) is 0 for the first,
// 1 for the second, anything else for neither.
template <typename Side>
void histograms(const CutState& state, long pixels, Side side, std::vector<int64_t>* first,
                std::vector<int64_t>* second) {
  const size_t bins = state.palette->size() / 3;
  std::vector<std::vector<int64_t>> partial(static_cast<size_t>(state.threads));
  parallelChunks(state.threads, pixels, [&](int chunk, long begin, long end) {
    std::vector<int64_t> counts(bins * 2, 0);
    for (long p = begin; p < end; ++p) {
      const int k = side(p);
      if (k == 0 || k == 1) ++counts[k * bins + state.colour[p]];
    }
    partial[chunk].swap(counts);
  });
  first->assign(bins, 0);
  second->assign(bins, 0);
  for (const std::vector<int64_t>& part : partial) {
    if (part.empty()) continue;
    for (size_t i = 0; i < bins; ++i) (*first)[i] += part[i];
    for (size_t i = 0; i < bins; ++i) (*second)[i] += part[bins + i];
  }
}

// Colour models of two disjoint pixel sets (see histograms).
template <typename Side>
void models(const CutState& state, long pixels, Side side, std::vector<int32_t>* first,
            std::vector<int32_t>* second) {
  std::vector<int64_t> a, b;
  histograms(state, pixels, side, &a, &b);
  mixtureCostTables(a, b, *state.palette, state.components, COST_UNIT, state.threads, first, second,
                    state.paletteCells);
}

void estimateModels(CutState* state, long pixels) {
  const CutState& s = *state;
  models(
      s, pixels, [&](long p) { return s.label[p] == LABEL_FG ? 0 : 1; }, &state->costFg,
      &state->costBg);
}

// The pieces of one label as runs of a row: runs are found row by row and joined with the
// runs of the row above that touch them (sharing a column, or also a corner when diagonal).
struct Pieces {
  std::vector<int> runRow, runBegin, runEnd;  // row and columns [begin, end) of every run
  std::vector<int> piece;                     // piece of every run, numbered by first run
  int count = 0;
};

Pieces findPieces(const Bytes& l, uint8_t value, int w, int h, bool diagonal) {
  Pieces pieces;
  std::vector<int> parent;
  auto find = [&](int i) {
    while (parent[i] != i) i = parent[i] = parent[parent[i]];
    return i;
  };
  int above = 0, aboveEnd = 0;  // runs of the previous row
  for (int y = 0; y < h; ++y) {
    const uint8_t* row = &l[static_cast<size_t>(y) * w];
    const int rowFirst = static_cast<int>(pieces.runRow.size());
    int k = above;
    // Labels are 0 or 1: a run of value starts at the next value and ends at the next other.
    const uint8_t other = value ^ 1;
    for (int x = 0; x < w;) {
      const void* start = std::memchr(row + x, value, static_cast<size_t>(w - x));
      if (start == nullptr) break;
      const int begin = static_cast<int>(static_cast<const uint8_t*>(start) - row);
      const void* stop = std::memchr(row + begin, other, static_cast<size_t>(w - begin));
      x = stop == nullptr ? w : static_cast<int>(static_cast<const uint8_t*>(stop) - row);
      const int run = static_cast<int>(pieces.runRow.size());
      pieces.runRow.push_back(y);
      pieces.runBegin.push_back(begin);
      pieces.runEnd.push_back(x);
      parent.push_back(run);
      // Runs above that overlap [begin - d, x + d).
      const int lo = diagonal ? begin - 1 : begin, hi = diagonal ? x + 1 : x;
      while (k < aboveEnd && pieces.runEnd[k] <= lo) ++k;
      for (int j = k; j < aboveEnd && pieces.runBegin[j] < hi; ++j) {
        const int a = find(j), b = find(run);
        if (a != b) parent[std::max(a, b)] = std::min(a, b);
      }
    }
    above = rowFirst;
    aboveEnd = static_cast<int>(pieces.runRow.size());
  }
  const int runs = static_cast<int>(pieces.runRow.size());
  pieces.piece.resize(static_cast<size_t>(runs));
  for (int r = 0; r < runs; ++r) {
    const int root = find(r);
    pieces.piece[r] = root == r ? pieces.count++ : pieces.piece[root];
  }
  return pieces;
}

// Relabels as foreground every 4-connected background piece of fewer than limit pixels that
// touches neither the image border nor a background seed: specks inside the object.
void fillSmallHoles(Bytes* label, const Bytes& seed, int w, int h, long limit) {
  Bytes& l = *label;
  const Pieces pieces = findPieces(l, LABEL_BG, w, h, false);
  std::vector<long> size(static_cast<size_t>(pieces.count), 0);
  std::vector<uint8_t> open(static_cast<size_t>(pieces.count), 0);
  const int runs = static_cast<int>(pieces.runRow.size());
  for (int r = 0; r < runs; ++r) {
    const int k = pieces.piece[r], y = pieces.runRow[r];
    const int begin = pieces.runBegin[r], end = pieces.runEnd[r];
    size[k] += end - begin;
    if (open[k]) continue;
    if (y == 0 || y == h - 1 || begin == 0 || end == w) {
      open[k] = 1;
      continue;
    }
    const uint8_t* s = &seed[static_cast<size_t>(y) * w];
    for (int x = begin; x < end; ++x) {
      if (s[x] == seeds::KIND_BACKGROUND) {
        open[k] = 1;
        break;
      }
    }
  }
  for (int r = 0; r < runs; ++r) {
    const int k = pieces.piece[r];
    if (open[k] || size[k] >= limit) continue;
    std::fill(&l[static_cast<size_t>(pieces.runRow[r]) * w + pieces.runBegin[r]],
              &l[static_cast<size_t>(pieces.runRow[r]) * w + pieces.runEnd[r]], LABEL_FG);
  }
}

// Relabels as background every 8-connected foreground piece that holds no foreground seed:
// islands of background that resemble the object, which the user never marked.
void dropUnseededPieces(Bytes* label, const Bytes& seed, int w, int h) {
  Bytes& l = *label;
  const Pieces pieces = findPieces(l, LABEL_FG, w, h, true);
  std::vector<uint8_t> seeded(static_cast<size_t>(pieces.count), 0);
  const int runs = static_cast<int>(pieces.runRow.size());
  for (int r = 0; r < runs; ++r) {
    const int k = pieces.piece[r];
    if (seeded[k]) continue;
    const uint8_t* s = &seed[static_cast<size_t>(pieces.runRow[r]) * w];
    for (int x = pieces.runBegin[r]; x < pieces.runEnd[r]; ++x) {
      if (s[x] == seeds::KIND_FOREGROUND) {
        seeded[k] = 1;
        break;
      }
    }
  }
  for (int r = 0; r < runs; ++r) {
    if (seeded[pieces.piece[r]]) continue;
    std::fill(&l[static_cast<size_t>(pieces.runRow[r]) * w + pieces.runBegin[r]],
              &l[static_cast<size_t>(pieces.runRow[r]) * w + pieces.runEnd[r]], LABEL_BG);
  }
}

}  // namespace

RefinedCutter::RefinedCutter() = default;
RefinedCutter::~RefinedCutter() = default;

bool RefinedCutter::prepare(const ITImage* image, const int* regionMap, int regionCount) {
  width_ = height_ = 0;
  if (image == nullptr || regionMap == nullptr || regionCount < 1) {
    std::fprintf(stderr, "RefinedCutter::prepare: no image, no region map or no region\n");
    return false;
  }
  if (image->getNumChannels() != 3 || image->getDepth() != IPL_DEPTH_8U || image->getWidth() < 1 ||
      image->getHeight() < 1 ||
      static_cast<long>(image->getWidth()) * image->getHeight() > (1L << 28)) {
    std::fprintf(stderr, "RefinedCutter::prepare: needs a 3-channel 8-bit image\n");
    return false;
  }
  try {
    const int w = image->getWidth(), h = image->getHeight();
    const long n = static_cast<long>(w) * h;
    const int threads = threadCount(options_);
    rgb_.resize(static_cast<size_t>(n) * 3);
    for (int y = 0; y < h; ++y) {
      std::memcpy(&rgb_[static_cast<size_t>(y) * w * 3], image->getRow(y),
                  static_cast<size_t>(w) * 3);
    }
    // Palette: the colours quantised to paletteBits per channel, each entry the mean colour of
    // the image's pixels in it; only entries that occur are kept, numbered in the order of
    // their first pixel in raster order. Rows in blocks: each block lists the keys it meets
    // first, the lists are numbered in block order, then each block sums its pixels.
    {
      const int bits = std::max(3, std::min(options_.paletteBits, 8));
      const int shift = 8 - bits;
      const size_t keys = size_t(1) << (3 * bits);
      std::vector<int32_t> entry(keys, -1);
      colourId_.resize(static_cast<size_t>(n));
      std::vector<std::vector<int32_t>> firstKeys(static_cast<size_t>(threads));
      parallelChunks(threads, h, w, [&](int chunk, long y0, long y1) {
        std::vector<uint64_t> seen((keys + 63) / 64, 0);
        std::vector<int32_t>& list = firstKeys[chunk];
        for (long p = y0 * w; p < y1 * w; ++p) {
          const uint8_t* c = &rgb_[p * 3];
          const int32_t key = (int32_t(c[0] >> shift) << (2 * bits)) |
                              (int32_t(c[1] >> shift) << bits) | (c[2] >> shift);
          colourId_[p] = key;
          uint64_t& word = seen[key >> 6];
          const uint64_t bit = uint64_t(1) << (key & 63);
          if (word & bit) continue;
          word |= bit;
          list.push_back(key);
        }
      });
      int entries = 0;
      for (const std::vector<int32_t>& list : firstKeys) {
        for (const int32_t key : list) {
          if (entry[key] < 0) entry[key] = entries++;
        }
      }
      std::vector<std::vector<int64_t>> sums(static_cast<size_t>(threads));
      parallelChunks(threads, h, w, [&](int chunk, long y0, long y1) {
        std::vector<int64_t>& sum = sums[chunk];
        sum.assign(static_cast<size_t>(entries) * 4, 0);
        for (long p = y0 * w; p < y1 * w; ++p) {
          const uint8_t* c = &rgb_[p * 3];
          const int id = entry[colourId_[p]];
          colourId_[p] = id;
          int64_t* s = &sum[static_cast<size_t>(id) * 4];
          s[0] += c[0], s[1] += c[1], s[2] += c[2], s[3] += 1;
        }
      });
      palette_.resize(static_cast<size_t>(entries) * 3);
      parallelChunks(threads, entries, [&](int, long i0, long i1) {
        for (long i = i0; i < i1; ++i) {
          int64_t total[4] = {0, 0, 0, 0};
          for (const std::vector<int64_t>& sum : sums) {
            if (sum.empty()) continue;
            for (int k = 0; k < 4; ++k) total[k] += sum[i * 4 + k];
          }
          for (int k = 0; k < 3; ++k) {
            palette_[i * 3 + k] = static_cast<float>(static_cast<double>(total[k]) / total[3]);
          }
        }
      });
    }
    paletteCells_ = mixtureCells(palette_);
    // Region numbers; a pixel outside the given range becomes a region of its own, numbered
    // after the given ones in raster order. Then the pixels grouped by region (raster order
    // within a region): each row block counts its pixels per region and scatters them to its
    // own offsets.
    region_.resize(static_cast<size_t>(n));
    std::vector<int> outside(static_cast<size_t>(threads) + 1, 0);
    parallelChunks(threads, h, w, [&](int chunk, long y0, long y1) {
      int k = 0;
      for (long p = y0 * w; p < y1 * w; ++p) k += regionMap[p] < 0 || regionMap[p] >= regionCount;
      outside[chunk + 1] = k;
    });
    for (int c = 0; c < threads; ++c) outside[c + 1] += outside[c];
    const int count = regionCount + outside[threads];
    parallelChunks(threads, h, w, [&](int chunk, long y0, long y1) {
      int next = regionCount + outside[chunk];
      for (long p = y0 * w; p < y1 * w; ++p) {
        const int r = regionMap[p];
        region_[p] = r >= 0 && r < regionCount ? r : next++;
      }
    });
    regionCount_ = count;
    regionStart_.assign(static_cast<size_t>(count) + 1, 0);
    regionPixels_.resize(static_cast<size_t>(n));
    // Per-block counts only when the regions are few enough for a table per block.
    const int blocks = static_cast<long>(count) * threads <= 4 * n ? threads : 1;
    std::vector<std::vector<int>> offset(static_cast<size_t>(blocks));
    parallelChunks(blocks, h, w, [&](int chunk, long y0, long y1) {
      std::vector<int>& at = offset[chunk];
      at.assign(static_cast<size_t>(count), 0);
      for (long p = y0 * w; p < y1 * w; ++p) ++at[region_[p]];
    });
    {
      int total = 0;
      for (int r = 0; r < count; ++r) {
        regionStart_[r] = total;
        for (std::vector<int>& at : offset) {
          if (at.empty()) continue;
          const int k = at[r];
          at[r] = total;
          total += k;
        }
      }
      regionStart_[count] = total;
    }
    pixelRegions_ = true;
    for (int r = 0; r < count && pixelRegions_; ++r) {
      if (regionStart_[r + 1] - regionStart_[r] != 1) pixelRegions_ = false;
    }
    parallelChunks(blocks, h, w, [&](int chunk, long y0, long y1) {
      std::vector<int>& at = offset[chunk];
      for (long p = y0 * w; p < y1 * w; ++p) regionPixels_[at[region_[p]]++] = static_cast<int>(p);
    });
    // The colours of every region as runs of (palette entry, pixel count), so that the data
    // cost of a region is a short sum.
    {
      // Each region's pixels in raster order, equal entries in a row joined (no sort: the sums
      // over runs are integers, whatever their order): the runs counted, then written.
      regionRunStart_.assign(static_cast<size_t>(count) + 1, 0);
      parallelChunks(threads, count, n / count, [&](int, long r0, long r1) {
        for (long r = r0; r < r1; ++r) {
          int runs = 0;
          int32_t last = -1;
          for (int k = regionStart_[r]; k < regionStart_[r + 1]; ++k) {
            const int32_t id = colourId_[regionPixels_[k]];
            runs += id != last;
            last = id;
          }
          regionRunStart_[r + 1] = runs;
        }
      });
      for (int r = 0; r < count; ++r) regionRunStart_[r + 1] += regionRunStart_[r];
      regionRunColour_.resize(static_cast<size_t>(regionRunStart_[count]));
      regionRunCount_.resize(static_cast<size_t>(regionRunStart_[count]));
      parallelChunks(threads, count, n / count, [&](int, long r0, long r1) {
        for (long r = r0; r < r1; ++r) {
          int m = regionRunStart_[r] - 1;
          int32_t last = -1;
          for (int k = regionStart_[r]; k < regionStart_[r + 1]; ++k) {
            const int32_t id = colourId_[regionPixels_[k]];
            if (id != last) {
              regionRunColour_[++m] = id;
              regionRunCount_[m] = 0;
              last = id;
            }
            ++regionRunCount_[m];
          }
        }
      });
    }

    // Contrast: beta = 1 / (2 * mean squared colour difference of 8-neighbour pairs). The same
    // pass keeps, for the region stage, the strongest difference of every pixel to its eight
    // neighbours: each row block meets every pair once from its earlier pixel, and also the
    // pairs from the row above it, for its first row.
    edgeStrength_.clear();
    if (!pixelRegions_) edgeStrength_.assign(static_cast<size_t>(n), 0);
    int32_t* strength = pixelRegions_ ? nullptr : edgeStrength_.data();
    std::vector<int64_t> sums(static_cast<size_t>(threads) * 2, 0);
    parallelChunks(threads, h, w, [&](int chunk, long y0, long y1) {
      int64_t sum = 0, pairs = 0;
      for (long y = std::max(0L, y0 - 1); y < y1; ++y) {
        const bool own = y >= y0;
        if (!own && strength == nullptr) continue;
        for (int x = 0; x < w; ++x) {
          const long p = y * w + x;
          for (int k = own ? 0 : 1; k < 4; ++k) {
            const int qx = x + FDX[k], qy = static_cast<int>(y) + FDY[k];
            if (qx < 0 || qx >= w || qy >= h) continue;
            const long q = static_cast<long>(qy) * w + qx;
            const int d = squaredDifference(&rgb_[p * 3], &rgb_[q * 3]);
            if (own) {
              sum += d;
              ++pairs;
            }
            if (strength == nullptr) continue;
            if (own) strength[p] = std::max(strength[p], d);
            if (qy < y1) strength[q] = std::max(strength[q], d);
          }
        }
      }
      sums[chunk * 2] = sum;
      sums[chunk * 2 + 1] = pairs;
    });
    int64_t sum = 0, pairs = 0;
    for (int c = 0; c < threads; ++c) sum += sums[c * 2], pairs += sums[c * 2 + 1];
    const double beta = sum > 0 ? 0.5 * static_cast<double>(pairs) / static_cast<double>(sum) : 0;
    const int maxDifference = 3 * 255 * 255;
    axisWeight_.resize(maxDifference + 1);
    diagonalWeight_.resize(maxDifference + 1);
    // exp(-beta * d) for every d, from an exact exponential every 256 steps and powers of
    // exp(-beta) in between; the weights round to 2^-16 anyway. Once a weight is 0 all
    // larger differences weigh 0 too.
    const double step = std::exp(-beta);
    const double scale = 1 << WEIGHT_BITS, diagonal = scale / std::sqrt(2.0);
    double e = 1.0;
    int d = 0;
    for (; d <= maxDifference; ++d) {
      if (d % 256 == 0) e = std::exp(-beta * d);
      axisWeight_[d] = static_cast<int32_t>(std::lround(e * scale));
      diagonalWeight_[d] = static_cast<int32_t>(std::lround(e * diagonal));
      if (axisWeight_[d] == 0) break;
      e *= step;
    }
    for (; d <= maxDifference; ++d) axisWeight_[d] = diagonalWeight_[d] = 0;

    // Summed contrast weights of the borders between touching regions.
    edges_.clear();
    if (!pixelRegions_) {
      // A region border often runs a pixel or two beside the object's edge. Weighed by the
      // colour difference of the pixels that meet there it would cost as much as a cut
      // through a flat area; so the region stage weighs a pair by the strongest colour
      // difference of any pair within regionContrastRadius pixels.
      const int radius = std::max(0, options_.regionContrastRadius);
      if (radius > 0) {
        std::vector<int32_t> rows(static_cast<size_t>(n));
        parallelChunks(threads, h, w, [&](int, long y0, long y1) {
          for (long y = y0; y < y1; ++y) {
            const int32_t* in = &edgeStrength_[y * w];
            int32_t* out = &rows[y * w];
            for (int x = 0; x < w; ++x) {
              int32_t m = 0;
              for (int k = std::max(0, x - radius); k <= std::min(w - 1, x + radius); ++k) {
                m = std::max(m, in[k]);
              }
              out[x] = m;
            }
          }
        });
        parallelChunks(threads, w, h, [&](int, long x0, long x1) {
          for (long x = x0; x < x1; ++x) {
            for (int y = 0; y < h; ++y) {
              int32_t m = 0;
              for (int k = std::max(0, y - radius); k <= std::min(h - 1, y + radius); ++k) {
                m = std::max(m, rows[static_cast<long>(k) * w + x]);
              }
              edgeStrength_[static_cast<long>(y) * w + x] = m;
            }
          }
        });
      }
      std::vector<std::unique_ptr<PairSums>> partial(static_cast<size_t>(threads));
      parallelChunks(threads, h, w, [&](int chunk, long y0, long y1) {
        auto sumsOfChunk = std::make_unique<PairSums>(static_cast<size_t>(count) / threads * 4);
        for (long y = y0; y < y1; ++y) {
          for (int x = 0; x < w; ++x) {
            const long p = y * w + x;
            const int a = region_[p];
            for (int k = 0; k < 4; ++k) {
              const int qx = x + FDX[k], qy = static_cast<int>(y) + FDY[k];
              if (qx < 0 || qx >= w || qy >= h) continue;
              const long q = static_cast<long>(qy) * w + qx;
              const int b = region_[q];
              if (a == b) continue;
              const int64_t weight = regionPairWeight(p, q, FDIAG[k]);
              const uint64_t key =
                  a < b ? (uint64_t(a) << 32 | uint32_t(b)) : (uint64_t(b) << 32 | uint32_t(a));
              sumsOfChunk->add(key, weight);
            }
          }
        }
        partial[chunk] = std::move(sumsOfChunk);
      });
      // The partial sums sorted by their first region (counting), then each region's few
      // entries by the second, equal pairs of different blocks summed: in parallel over
      // region ranges.
      std::vector<int> from(static_cast<size_t>(count) + 1, 0);
      for (const std::unique_ptr<PairSums>& part : partial) {
        if (part) part->forEach([&](uint64_t key, int64_t) { ++from[(key >> 32) + 1]; });
      }
      for (int r = 0; r < count; ++r) from[r + 1] += from[r];
      std::vector<RegionEdge> entries(static_cast<size_t>(from[count]));
      {
        std::vector<int> at(from.begin(), from.end() - 1);
        for (const std::unique_ptr<PairSums>& part : partial) {
          if (!part) continue;
          part->forEach([&](uint64_t key, int64_t value) {
            const int a = static_cast<int>(key >> 32);
            entries[at[a]++] = RegionEdge{a, static_cast<int>(key & 0xffffffffu), value};
          });
        }
      }
      // Each range sorts and sums its regions' entries in place, then they are packed.
      std::vector<int> kept(static_cast<size_t>(count), 0);
      parallelChunks(threads, count, [&](int, long r0, long r1) {
        for (long r = r0; r < r1; ++r) {
          RegionEdge* first = entries.data() + from[r];
          RegionEdge* last = entries.data() + from[r + 1];
          std::sort(first, last,
                    [](const RegionEdge& x, const RegionEdge& y) { return x.b < y.b; });
          RegionEdge* out = first;
          for (RegionEdge* e = first; e < last; ++e) {
            if (out > first && out[-1].b == e->b) {
              out[-1].weight += e->weight;
            } else {
              *out++ = *e;
            }
          }
          kept[r] = static_cast<int>(out - first);
        }
      });
      size_t total = 0;
      for (int r = 0; r < count; ++r) total += static_cast<size_t>(kept[r]);
      edges_.reserve(total);
      for (int r = 0; r < count; ++r) {
        edges_.insert(edges_.end(), entries.begin() + from[r], entries.begin() + from[r] + kept[r]);
      }
    }
    // The region graph's nodes: the regions in the raster order of their first pixels, so that
    // consecutive nodes lie near each other; regions without pixels last.
    regionNode_.clear();
    if (!pixelRegions_) {
      std::vector<int64_t> byFirst(static_cast<size_t>(count));
      for (int r = 0; r < count; ++r) {
        const int64_t first =
            regionStart_[r] < regionStart_[r + 1] ? regionPixels_[regionStart_[r]] : n;
        byFirst[r] = first << 32 | r;
      }
      std::sort(byFirst.begin(), byFirst.end());
      regionNode_.resize(static_cast<size_t>(count));
      for (int k = 0; k < count; ++k) regionNode_[byFirst[k] & 0xffffffff] = k;
    }
    width_ = w;
    height_ = h;
    return true;
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "RefinedCutter::prepare: not enough memory\n");
  } catch (const std::exception& error) {
    std::fprintf(stderr, "RefinedCutter::prepare: %s\n", error.what());
  }
  width_ = height_ = 0;
  return false;
}

int* RefinedCutter::cut(const ITImage* seedImage, int edgePenalty, RefinedCutStats* stats) const {
  if (!prepared()) {
    std::fprintf(stderr, "RefinedCutter::cut: nothing prepared\n");
    return nullptr;
  }
  if (seedImage == nullptr || seedImage->getNumChannels() != 4 ||
      seedImage->getDepth() != IPL_DEPTH_8U || seedImage->getWidth() != width_ ||
      seedImage->getHeight() != height_) {
    std::fprintf(stderr,
                 "RefinedCutter::cut: needs a 4-channel 8-bit seed image of %d x %d pixels\n",
                 width_, height_);
    return nullptr;
  }
  try {
    const int w = width_, h = height_;
    const long n = static_cast<long>(w) * h;
    const RefinedCutOptions& opt = options_;
    CutState state;
    state.threads = threadCount(opt);
    state.components = std::max(1, std::min(opt.components, 16));
    // The max-flow searches are many independent jobs: they use every processor unless the
    // options fix the thread count.
    const int searchThreads =
        opt.threads > 0
            ? state.threads
            : workerCount(static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
    state.colour = colourId_.data();
    state.palette = &palette_;
    state.paletteCells = &paletteCells_;
    const int penalty = std::max(0, std::min(edgePenalty, 100));
    const int64_t gamma = std::llround(opt.smoothnessPerPenalty * penalty * COST_UNIT);
    RefinedCutStats local;
    auto stageStart = std::chrono::steady_clock::now();

    state.seed.resize(static_cast<size_t>(n));
    state.label.resize(static_cast<size_t>(n));
    // The seed pixels in raster order, gathered by row blocks in the same pass.
    std::vector<int> seedPixels;
    {
      std::vector<std::vector<int>> part(static_cast<size_t>(state.threads));
      parallelChunks(state.threads, h, w, [&](int chunk, long y0, long y1) {
        for (long y = y0; y < y1; ++y) {
          const uint8_t* s = static_cast<const uint8_t*>(seedImage->getRow(static_cast<int>(y)));
          for (int x = 0; x < w; ++x, s += 4) {
            const long p = y * w + x;
            const uint8_t kind = static_cast<uint8_t>(seeds::kindOf(s));
            state.seed[p] = kind;
            state.label[p] = kind == seeds::KIND_FOREGROUND ? LABEL_FG : LABEL_BG;
            if (kind != seeds::KIND_UNMARKED) part[chunk].push_back(static_cast<int>(p));
          }
        }
      });
      for (const std::vector<int>& pixels : part) {
        seedPixels.insert(seedPixels.end(), pixels.begin(), pixels.end());
      }
    }

    // First models: the foreground strokes, and the background strokes or every pixel that is
    // not a foreground seed. The strokes alone are counted from their pixel list.
    const bool wideStart = opt.backgroundStart == 1;
    if (!wideStart) {
      const size_t bins = palette_.size() / 3;
      std::vector<int64_t> fg(bins, 0), bg(bins, 0);
      for (const int p : seedPixels) {
        ++(state.seed[p] == seeds::KIND_FOREGROUND ? fg : bg)[colourId_[p]];
      }
      mixtureCostTables(fg, bg, palette_, state.components, COST_UNIT, state.threads, &state.costFg,
                        &state.costBg, &paletteCells_);
    } else {
      models(
          state, n, [&](long p) { return state.seed[p] == seeds::KIND_FOREGROUND ? 0 : 1; },
          &state.costFg, &state.costBg);
    }
    if (opt.backgroundStart == 2) {
      // The strokes' models decide which unmarked pixels start in the background model: those
      // whose colour the background strokes explain better than the foreground strokes.
      const std::vector<int32_t> fg = state.costFg, bg = state.costBg;
      std::vector<int32_t> unused;
      models(
          state, n,
          [&](long p) {
            return state.seed[p] == seeds::KIND_BACKGROUND ||
                           (state.seed[p] == seeds::KIND_UNMARKED &&
                            bg[colourId_[p]] < fg[colourId_[p]])
                       ? 0
                       : 2;
          },
          &state.costBg, &unused);
    }

    // Seeds of every region: bit 1 foreground, bit 2 background.
    std::vector<uint8_t> regionSeeds(static_cast<size_t>(regionCount_), 0);
    for (const int p : seedPixels) regionSeeds[region_[p]] |= state.seed[p];
    const uint8_t MIXED = seeds::KIND_FOREGROUND | seeds::KIND_BACKGROUND;

    // Pixel-level cut of the unseeded pixels with inBand set; every other pixel keeps its
    // label (a seed pixel has its seed's) and enters as a fixed neighbour through the terminal
    // links of the band pixels.
    auto cutBand = [&](const Bytes& inBand) {
      // Nodes in raster order: each row block numbers its own, then adds the count before it.
      Ints node(static_cast<size_t>(n));
      std::vector<int> blockFirst(static_cast<size_t>(state.threads) + 1, 0);
      parallelChunks(state.threads, h, w, [&](int chunk, long y0, long y1) {
        int k = 0;
        for (long p = y0 * w; p < y1 * w; ++p) {
          node[p] = inBand[p] && state.seed[p] == seeds::KIND_UNMARKED ? k++ : -1;
        }
        blockFirst[chunk + 1] = k;
      });
      for (int c = 0; c < state.threads; ++c) blockFirst[c + 1] += blockFirst[c];
      const int nodes = blockFirst[state.threads];
      local.bandPixels = nodes;
      if (nodes == 0) return false;
      std::vector<int> bandPixel(static_cast<size_t>(nodes));
      parallelChunks(state.threads, h, w, [&](int chunk, long y0, long y1) {
        const int first = blockFirst[chunk];
        for (long p = y0 * w; p < y1 * w; ++p) {
          if (node[p] < 0) continue;
          node[p] += first;
          bandPixel[node[p]] = static_cast<int>(p);
        }
      });
      // Capacities in parallel, the graph built in node order afterwards.
      std::vector<int32_t> source(static_cast<size_t>(nodes)), sink(static_cast<size_t>(nodes));
      std::vector<int32_t> forward(static_cast<size_t>(nodes) * 4);
      parallelChunks(state.threads, nodes, [&](int, long i0, long i1) {
        for (long i = i0; i < i1; ++i) {
          const int p = bandPixel[i];
          const int x = p % w, y = p / w;
          int64_t toSource = state.costFg[colourId_[p]];  // paid when p is foreground
          int64_t toSink = state.costBg[colourId_[p]];    // paid when p is background
          for (int k = 0; k < 8; ++k) {
            const int qx = x + DX[k], qy = y + DY[k];
            if (qx < 0 || qx >= w || qy < 0 || qy >= h) continue;
            const long q = static_cast<long>(qy) * w + qx;
            if (node[q] >= 0) continue;
            const int d = squaredDifference(&rgb_[p * 3L], &rgb_[q * 3]);
            const int64_t weight = (DX[k] != 0 && DY[k] != 0) ? diagonalWeight_[d] : axisWeight_[d];
            const int64_t c = (weight * gamma) >> WEIGHT_BITS;
            if (state.label[q] == LABEL_FG) {
              toSink += c;
            } else {
              toSource += c;
            }
          }
          source[i] = static_cast<int32_t>(toSource);
          sink[i] = static_cast<int32_t>(toSink);
          for (int k = 0; k < 4; ++k) {
            const int qx = x + FDX[k], qy = y + FDY[k];
            int64_t c = 0;
            if (qx >= 0 && qx < w && qy < h) {
              const long q = static_cast<long>(qy) * w + qx;
              if (node[q] >= 0) {
                const int d = squaredDifference(&rgb_[p * 3L], &rgb_[q * 3]);
                const int64_t weight = FDIAG[k] ? diagonalWeight_[d] : axisWeight_[d];
                c = (weight * gamma) >> WEIGHT_BITS;
              }
            }
            forward[i * 4 + k] = static_cast<int32_t>(c);
          }
        }
      });
      // The band falls apart into pieces joined by no pair weight (around each hole and each
      // part of the object): each is a cut of its own, solved in parallel. Each piece's
      // minimal source side is unique, so the labels do not depend on how they are run.
      // Union-find that keeps every set's smallest node as its root (the larger root joins
      // the smaller). Node ranges join their inner links in parallel, each touching only its
      // own nodes; the links between ranges follow on one thread. The sets do not depend on
      // the order of the joins, and neither do the numbers below.
      std::vector<int> root(static_cast<size_t>(nodes));
      auto find = [&](int i) {
        while (root[i] != i) i = root[i] = root[root[i]];
        return i;
      };
      std::vector<std::vector<std::pair<int, int>>> across(static_cast<size_t>(state.threads));
      parallelChunks(state.threads, nodes, [&](int chunk, long i0, long i1) {
        for (long i = i0; i < i1; ++i) root[i] = static_cast<int>(i);
        for (long i = i0; i < i1; ++i) {
          const int p = bandPixel[i];
          for (int k = 0; k < 4; ++k) {
            if (forward[i * 4 + k] <= 0) continue;
            const int j = node[p + FDY[k] * w + FDX[k]];
            if (j >= i1) {
              across[chunk].emplace_back(static_cast<int>(i), j);
              continue;
            }
            const int a = find(static_cast<int>(i)), b = find(j);
            if (a != b) root[std::max(a, b)] = std::min(a, b);
          }
        }
      });
      for (const std::vector<std::pair<int, int>>& links : across) {
        for (const std::pair<int, int>& link : links) {
          const int a = find(link.first), b = find(link.second);
          if (a != b) root[std::max(a, b)] = std::min(a, b);
        }
      }
      // Pieces numbered by their first node (the root), counted by node ranges; local numbers
      // in node order.
      std::vector<int> piece(static_cast<size_t>(nodes)), local(static_cast<size_t>(nodes));
      std::vector<int> pieceStart;
      {
        std::vector<int> rangeFirst(static_cast<size_t>(state.threads) + 1, 0);
        parallelChunks(state.threads, nodes, [&](int chunk, long i0, long i1) {
          int roots = 0;
          for (long i = i0; i < i1; ++i) roots += root[i] == i;
          rangeFirst[chunk + 1] = roots;
        });
        for (int c = 0; c < state.threads; ++c) rangeFirst[c + 1] += rangeFirst[c];
        // A root's piece number first, then every node's from its root (read only).
        parallelChunks(state.threads, nodes, [&](int chunk, long i0, long i1) {
          int k = rangeFirst[chunk];
          for (long i = i0; i < i1; ++i) {
            if (root[i] == i) piece[i] = k++;
          }
        });
        parallelChunks(state.threads, nodes, [&](int, long i0, long i1) {
          for (long i = i0; i < i1; ++i) {
            int r = static_cast<int>(i);
            while (root[r] != r) r = root[r];
            if (r != i) piece[i] = piece[r];
          }
        });
        std::vector<int> size(static_cast<size_t>(rangeFirst[state.threads]), 0);
        for (int i = 0; i < nodes; ++i) local[i] = size[piece[i]]++;
        pieceStart.assign(size.size() + 1, 0);
        for (size_t k = 0; k < size.size(); ++k) pieceStart[k + 1] = pieceStart[k] + size[k];
      }
      const int pieces = static_cast<int>(pieceStart.size()) - 1;
      // The pieces' graphs: every node fills its own links (the forward ones from its own
      // weights, the backward ones from its neighbours'), all nodes in parallel.
      std::vector<std::unique_ptr<PieceFlow>> flows(static_cast<size_t>(pieces));
      for (int k = 0; k < pieces; ++k) {
        flows[k] = std::make_unique<PieceFlow>(pieceStart[k + 1] - pieceStart[k]);
      }
      std::vector<int> nodeSpan(static_cast<size_t>(nodes));
      parallelChunks(state.threads, nodes, [&](int, long i0, long i1) {
        for (long i = i0; i < i1; ++i) {
          PieceFlow& flow = *flows[piece[i]];
          const int m = local[i], p = bandPixel[i];
          const int x = p % w, y = p / w;
          flow.excess[m] = int64_t(source[i]) - sink[i];
          flow.state[m] = PieceNode();
          int span = 0;
          for (int k = 0; k < 8; ++k) {
            // Direction k >= 4 is the node's forward pair k - 4; k < 4 is the forward pair
            // 3 - k of the neighbour in direction k.
            const int qx = x + DX[k], qy = y + DY[k];
            int32_t c = 0;
            int j = -1;
            if (qx >= 0 && qx < w && qy >= 0 && qy < h) {
              const int q = node[static_cast<long>(qy) * w + qx];
              if (q >= 0) {
                c = k >= 4 ? forward[i * 4 + k - 4] : forward[static_cast<long>(q) * 4 + 3 - k];
                if (c > 0) j = local[q];
              }
            }
            flow.next[m * 8 + k] = j;
            flow.residual[m * 8 + k] = j >= 0 ? c : 0;
            if (j >= 0) span = std::max(span, std::abs(j - m));
          }
          nodeSpan[i] = span;
        }
      });
      for (int i = 0; i < nodes; ++i) {
        PieceFlow& flow = *flows[piece[i]];
        flow.span = std::max(flow.span, nodeSpan[i]);
      }
      solvePieces(flows, searchThreads);
      std::vector<uint8_t> changed(static_cast<size_t>(state.threads), 0);
      parallelChunks(state.threads, nodes, [&](int chunk, long i0, long i1) {
        for (long i = i0; i < i1; ++i) {
          const uint8_t l = flows[piece[i]]->state[local[i]].sourceSide() ? LABEL_BG : LABEL_FG;
          if (state.label[bandPixel[i]] != l) changed[chunk] = 1;
          state.label[bandPixel[i]] = l;
        }
      });
      return std::find(changed.begin(), changed.end(), 1) != changed.end();
    };

    local.startMs = msSince(stageStart);
    stageStart = std::chrono::steady_clock::now();
    Bytes inBand(static_cast<size_t>(n));
    if (pixelRegions_) {
      // Every region is one pixel: the whole image is the band.
      std::fill(inBand.begin(), inBand.end(), 1);
      for (int round = 0; round < PIXEL_ROUNDS; ++round) {
        ++local.bandRounds;
        const bool changed = cutBand(inBand);
        if (!changed && round > 0) break;
        estimateModels(&state, n);
      }
    } else {
      // Region stage. The seed pixels leave their regions: all foreground seeds form one node
      // tied to the foreground, all background seeds one tied to the background, so that a
      // region that straddles the object's boundary is not forced to one side by a stroke
      // that touches it. The border weights of the seed pixels move with them.
      const int count = regionCount_;
      const int seedFg = count, seedBg = count + 1;
      local.regions = count;
      std::vector<int64_t> edgeWeight(edges_.size());
      for (size_t e = 0; e < edges_.size(); ++e) edgeWeight[e] = edges_[e].weight;
      PairSums seedEdges(1024);
      // Borders of region a are edges_[edgesFrom[a] ..], in the order of the other region.
      std::vector<int> edgesFrom(static_cast<size_t>(count) + 1, 0);
      for (const RegionEdge& e : edges_) ++edgesFrom[e.a + 1];
      for (int r = 0; r < count; ++r) edgesFrom[r + 1] += edgesFrom[r];
      auto edgeIndex = [&](int a, int b) {
        if (a > b) std::swap(a, b);
        const RegionEdge* first = &edges_[edgesFrom[a]];
        const RegionEdge* last = edges_.data() + edgesFrom[a + 1];
        return static_cast<int>(
            std::lower_bound(first, last, b, [](const RegionEdge& e, int v) { return e.b < v; }) -
            edges_.data());
      };
      auto nodeOf = [&](long p) {
        const uint8_t k = state.seed[p];
        return k == seeds::KIND_FOREGROUND   ? seedFg
               : k == seeds::KIND_BACKGROUND ? seedBg
                                             : region_[p];
      };
      for (const int p : seedPixels) {
        const int x = p % w, y = p / w;
        for (int k = 0; k < 8; ++k) {
          const int qx = x + DX[k], qy = y + DY[k];
          if (qx < 0 || qx >= w || qy < 0 || qy >= h) continue;
          const long q = static_cast<long>(qy) * w + qx;
          // A pair of two seed pixels is met from both; take it from its earlier pixel.
          if (state.seed[q] != seeds::KIND_UNMARKED && q < p) continue;
          const int64_t weight = regionPairWeight(p, q, DX[k] != 0 && DY[k] != 0);
          if (region_[p] != region_[q]) edgeWeight[edgeIndex(region_[p], region_[q])] -= weight;
          const int a = nodeOf(p), b = nodeOf(q);
          if (a != b) {
            seedEdges.add(
                a < b ? (uint64_t(a) << 32 | uint32_t(b)) : (uint64_t(b) << 32 | uint32_t(a)),
                weight);
          }
        }
      }
      std::vector<RegionEdge> extra;
      seedEdges.forEach([&](uint64_t key, int64_t value) {
        extra.push_back(
            RegionEdge{static_cast<int>(key >> 32), static_cast<int>(key & 0xffffffffu), value});
      });
      std::sort(extra.begin(), extra.end(), [](const RegionEdge& x, const RegionEdge& y) {
        return x.a != y.a ? x.a < y.a : x.b < y.b;
      });

      std::vector<uint8_t> regionLabel(static_cast<size_t>(count), 2);
      std::vector<int64_t> costF(static_cast<size_t>(count)), costB(static_cast<size_t>(count));
      const int rounds = std::max(1, opt.maxRegionRounds);
      const auto regionStart = std::chrono::steady_clock::now();
      // The region graph in compressed rows: the borders with capacity (the same in every
      // round) as pairs of arcs in the order of edges_; only the terminal excesses change.
      RegionFlow regionFlow;
      std::vector<int64_t> arcCapacity;
      {
        auto capacity = [&](size_t e) { return (edgeWeight[e] * gamma) >> WEIGHT_BITS; };
        std::vector<int>& start = regionFlow.start;
        start.assign(static_cast<size_t>(count) + 1, 0);
        for (size_t e = 0; e < edges_.size(); ++e) {
          if (capacity(e) <= 0) continue;
          ++start[regionNode_[edges_[e].a] + 1];
          ++start[regionNode_[edges_[e].b] + 1];
        }
        for (int v = 0; v < count; ++v) start[v + 1] += start[v];
        const size_t arcs = static_cast<size_t>(start[count]);
        regionFlow.head.resize(arcs);
        regionFlow.sister.resize(arcs);
        regionFlow.residual.resize(arcs);
        arcCapacity.resize(arcs);
        std::vector<int> at(start.begin(), start.end() - 1);
        for (size_t e = 0; e < edges_.size(); ++e) {
          if (capacity(e) <= 0) continue;
          const int u = regionNode_[edges_[e].a], v = regionNode_[edges_[e].b];
          const int i = at[u]++, j = at[v]++;
          regionFlow.head[i] = v;
          regionFlow.head[j] = u;
          regionFlow.sister[i] = j;
          regionFlow.sister[j] = i;
          arcCapacity[i] = arcCapacity[j] = capacity(e);
          regionFlow.span = std::max(regionFlow.span, std::abs(u - v));
        }
        regionFlow.excess.resize(static_cast<size_t>(count));
        regionFlow.state.reset(new PieceNode[static_cast<size_t>(count)]);
      }
      // The seed pixels count for their seed's label, not for their region's: the counts of
      // each kind, and the seed pixels by region and palette entry, to take away from their
      // region's label's counts.
      struct SeedRun {
        int region;
        int32_t colour;
        int64_t pixels;
      };
      std::vector<SeedRun> seedRuns;
      std::vector<int64_t> seedCountFg(palette_.size() / 3, 0), seedCountBg(palette_.size() / 3, 0);
      // Neighbours in raster order along a stroke mostly share both, and join one entry.
      for (const int p : seedPixels) {
        ++(state.seed[p] == seeds::KIND_FOREGROUND ? seedCountFg : seedCountBg)[colourId_[p]];
        if (!seedRuns.empty() && seedRuns.back().region == region_[p] &&
            seedRuns.back().colour == colourId_[p]) {
          ++seedRuns.back().pixels;
        } else {
          seedRuns.push_back(SeedRun{region_[p], colourId_[p], 1});
        }
      }
      // Model counts by region label, and the label each region is counted with (2: none).
      std::vector<int64_t> regionCountFg, regionCountBg;
      std::vector<uint8_t> countedLabel(static_cast<size_t>(count), 2);
      for (int round = 0; round < rounds; ++round) {
        ++local.regionRounds;
        parallelChunks(state.threads, count, n / count, [&](int, long r0, long r1) {
          for (long r = r0; r < r1; ++r) {
            int64_t f = 0, b = 0;
            for (int k = regionRunStart_[r]; k < regionRunStart_[r + 1]; ++k) {
              const int32_t id = regionRunColour_[k];
              f += int64_t(state.costFg[id]) * regionRunCount_[k];
              b += int64_t(state.costBg[id]) * regionRunCount_[k];
            }
            costF[r] = f;
            costB[r] = b;
          }
        });
        // The seed pixels belong to the seed nodes, not to their regions.
        for (const int p : seedPixels) {
          costF[region_[p]] -= state.costFg[colourId_[p]];
          costB[region_[p]] -= state.costBg[colourId_[p]];
        }
        // The seed nodes never change sides, so their borders enter as terminal capacities of
        // the regions they touch: the same cuts, without two nodes joined to every stroke's
        // regions (which the search would scan again and again).
        for (const RegionEdge& e : extra) {
          const int64_t c = (e.weight * gamma) >> WEIGHT_BITS;
          if (c <= 0 || e.a >= count) continue;  // a pair of seed pixels is never cut
          (e.b == seedFg ? costB : costF)[e.a] += c;
        }
        parallelChunks(state.threads, count, [&](int, long r0, long r1) {
          for (long r = r0; r < r1; ++r) regionFlow.excess[regionNode_[r]] = costF[r] - costB[r];
        });
        std::copy(arcCapacity.begin(), arcCapacity.end(), regionFlow.residual.begin());
        std::fill(regionFlow.state.get(), regionFlow.state.get() + count, PieceNode());
        solveRegions(&regionFlow, searchThreads);
        bool changed = false;
        for (int r = 0; r < count; ++r) {
          const uint8_t l = regionFlow.state[regionNode_[r]].sourceSide() ? LABEL_BG : LABEL_FG;
          if (regionLabel[r] != l) changed = true;
          regionLabel[r] = l;
        }
        if (!changed) break;
        // New models from the region labels, counted by palette entry: the counts by region
        // label change only by the regions that changed sides.
        if (regionCountFg.empty()) {
          // The first counts take every region: in parallel over region ranges, each with
          // counts of its own that are summed afterwards.
          const size_t bins = palette_.size() / 3;
          std::vector<std::vector<int64_t>> partial(static_cast<size_t>(state.threads));
          parallelChunks(state.threads, count, n / count, [&](int chunk, long r0, long r1) {
            std::vector<int64_t> counts(bins * 2, 0);
            for (long r = r0; r < r1; ++r) {
              int64_t* into = &counts[regionLabel[r] == LABEL_FG ? 0 : bins];
              for (int k = regionRunStart_[r]; k < regionRunStart_[r + 1]; ++k) {
                into[regionRunColour_[k]] += regionRunCount_[k];
              }
              countedLabel[r] = regionLabel[r];
            }
            partial[chunk].swap(counts);
          });
          regionCountFg.assign(bins, 0);
          regionCountBg.assign(bins, 0);
          for (const std::vector<int64_t>& part : partial) {
            if (part.empty()) continue;
            for (size_t i = 0; i < bins; ++i) regionCountFg[i] += part[i];
            for (size_t i = 0; i < bins; ++i) regionCountBg[i] += part[bins + i];
          }
        }
        for (int r = 0; r < count; ++r) {
          if (countedLabel[r] == regionLabel[r]) continue;
          const int32_t* colour = &regionRunColour_[regionRunStart_[r]];
          const int32_t* pixels = &regionRunCount_[regionRunStart_[r]];
          const int runs = regionRunStart_[r + 1] - regionRunStart_[r];
          if (countedLabel[r] != 2) {
            std::vector<int64_t>& from =
                countedLabel[r] == LABEL_FG ? regionCountFg : regionCountBg;
            for (int k = 0; k < runs; ++k) from[colour[k]] -= pixels[k];
          }
          std::vector<int64_t>& into = regionLabel[r] == LABEL_FG ? regionCountFg : regionCountBg;
          for (int k = 0; k < runs; ++k) into[colour[k]] += pixels[k];
          countedLabel[r] = regionLabel[r];
        }
        std::vector<int64_t> countFg = regionCountFg, countBg = regionCountBg;
        for (size_t i = 0; i < countFg.size(); ++i) {
          countFg[i] += seedCountFg[i];
          countBg[i] += seedCountBg[i];
        }
        for (const SeedRun& run : seedRuns) {
          (regionLabel[run.region] == LABEL_FG ? countFg : countBg)[run.colour] -= run.pixels;
        }
        mixtureCostTables(countFg, countBg, palette_, state.components, COST_UNIT, state.threads,
                          &state.costFg, &state.costBg, &paletteCells_);
      }
      parallelChunks(state.threads, n, [&](int, long p0, long p1) {
        for (long p = p0; p < p1; ++p) {
          const uint8_t k = state.seed[p];
          state.label[p] = k == seeds::KIND_FOREGROUND   ? LABEL_FG
                           : k == seeds::KIND_BACKGROUND ? LABEL_BG
                                                         : regionLabel[region_[p]];
        }
      });

      local.regionMs = msSince(regionStart);
      stageStart = std::chrono::steady_clock::now();
      // Pixel stage: a band along the boundary and every region holding both kinds of seed.
      const int band = std::max(0, opt.bandWidth);
      for (int round = 0; round < std::max(1, opt.bandRounds); ++round) {
        // Boundary pixels (a neighbour of the other label) and the pixels of regions with
        // both kinds of seed, then the square dilation by band: rows (in the same pass), then
        // columns.
        const bool anyMixed = std::any_of(regionSeeds.begin(), regionSeeds.end(),
                                          [&](uint8_t k) { return k == MIXED; });
        Bytes edge(static_cast<size_t>(n));
        Bytes rows(static_cast<size_t>(n));
        parallelChunks(state.threads, h, w, [&](int, long y0, long y1) {
          for (long y = y0; y < y1; ++y) {
            // A missing row or column is stood in for by the pixel's own, which never differs
            // from where it stands in.
            const uint8_t* up = &state.label[(y > 0 ? y - 1 : y) * w];
            const uint8_t* at = &state.label[y * w];
            const uint8_t* down = &state.label[(y + 1 < h ? y + 1 : y) * w];
            uint8_t* e = &edge[y * w];
            for (int x = 0; x < w; ++x) {
              const int xl = x > 0 ? x - 1 : x, xr = x + 1 < w ? x + 1 : x;
              const uint8_t l = at[x];
              e[x] = (up[xl] != l) | (up[x] != l) | (up[xr] != l) | (at[xl] != l) | (at[xr] != l) |
                     (down[xl] != l) | (down[x] != l) | (down[xr] != l);
            }
            if (anyMixed) {
              for (int x = 0; x < w; ++x) e[x] |= regionSeeds[region_[y * w + x]] == MIXED;
            }
            uint8_t* out = &rows[y * w];
            int last = -1000000;
            for (int x = 0; x < w; ++x) {
              if (e[x]) last = x;
              out[x] = x - last <= band;
            }
            last = 1000000;
            for (int x = w - 1; x >= 0; --x) {
              if (e[x]) last = x;
              if (last - x <= band) out[x] = 1;
            }
          }
        });
        // Columns in blocks, each swept row by row so that the passes read whole row pieces.
        parallelChunks(state.threads, w, h, [&](int, long x0, long x1) {
          std::vector<int> last(static_cast<size_t>(x1 - x0), -1000000);
          for (int y = 0; y < h; ++y) {
            const uint8_t* in = &rows[static_cast<long>(y) * w];
            uint8_t* out = &inBand[static_cast<long>(y) * w];
            for (long x = x0; x < x1; ++x) {
              if (in[x]) last[x - x0] = y;
              out[x] = y - last[x - x0] <= band;
            }
          }
          std::fill(last.begin(), last.end(), 1000000);
          for (int y = h - 1; y >= 0; --y) {
            const uint8_t* in = &rows[static_cast<long>(y) * w];
            uint8_t* out = &inBand[static_cast<long>(y) * w];
            for (long x = x0; x < x1; ++x) {
              if (in[x]) last[x - x0] = y;
              if (last[x - x0] - y <= band) out[x] = 1;
            }
          }
        });
        // A small region on the boundary may straddle the object's edge anywhere inside it:
        // all of its pixels join the band.
        if (opt.bandRegionSize > 0) {
          parallelChunks(state.threads, count, n / count, [&](int, long r0, long r1) {
            for (long r = r0; r < r1; ++r) {
              const int* first = &regionPixels_[regionStart_[r]];
              const int* last = &regionPixels_[regionStart_[r + 1]];
              if (last - first > opt.bandRegionSize) continue;
              if (std::none_of(first, last, [&](int p) { return edge[p] != 0; })) continue;
              for (const int* p = first; p < last; ++p) inBand[*p] = 1;
            }
          });
        }
        ++local.bandRounds;
        const bool changed = cutBand(inBand);
        if (!changed) break;
        if (round + 1 < opt.bandRounds) estimateModels(&state, n);
      }
    }

    local.bandMs = msSince(stageStart);
    stageStart = std::chrono::steady_clock::now();
    if (opt.seededPiecesOnly) dropUnseededPieces(&state.label, state.seed, w, h);
    if (opt.smallHoleShare > 0) {
      fillSmallHoles(&state.label, state.seed, w, h,
                     std::max(1L, std::lround(opt.smallHoleShare * static_cast<double>(n))));
    }
    int* result = new int[static_cast<size_t>(n)];
    parallelChunks(state.threads, n, [&](int, long p0, long p1) {
      for (long p = p0; p < p1; ++p) {
        const uint8_t s = state.seed[p];
        result[p] = s == seeds::KIND_FOREGROUND   ? 1
                    : s == seeds::KIND_BACKGROUND ? 0
                                                  : state.label[p];
      }
    });
    local.finishMs = msSince(stageStart);
    if (stats != nullptr) *stats = local;
    return result;
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "RefinedCutter::cut: not enough memory\n");
  } catch (const std::exception& error) {
    std::fprintf(stderr, "RefinedCutter::cut: %s\n", error.what());
  }
  return nullptr;
}

int* RefinedCut(const ITImage* image, const ITImage* seedImage, const int* regionMap,
                int regionCount, int edgePenalty, RefinedCutStats* stats) {
  RefinedCutter cutter;
  if (!cutter.prepare(image, regionMap, regionCount)) return nullptr;
  return cutter.cut(seedImage, edgePenalty, stats);
}
