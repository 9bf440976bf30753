// The contrast stages of RefinedCutter::prepare(): the weights of colour differences, the
// strongest difference near every pixel, the summed weights of the region borders and the
// order of the region graph's nodes.
#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "refined/pairsums.h"
#include "refined/prepared.h"
#include "workerpool.h"

VORNIK_REFINED_BEGIN

namespace {

using RegionEdge = Prepared::RegionEdge;

// beta = 1 / (2 * mean squared colour difference of 8-neighbour pairs). The same pass keeps,
// when strength (w * h entries) is not null, the strongest difference of every pixel to its
// eight neighbours: each row block meets every pair once from its earlier pixel, and also the
// pairs from the row above it, for its first row.
double contrastBeta(const Prepared& pr, int32_t* strength) {
  const int w = pr.width, h = pr.height, threads = pr.threads;
  std::vector<int64_t> sums(static_cast<size_t>(threads) * 2, 0);
  parallelChunks(threads, h, w, [&](int chunk, long y0, long y1) {
    int64_t sum = 0, pairs = 0;
    // A block writes the strengths of its own rows alone: it clears them first.
    if (strength != nullptr) std::fill(strength + y0 * w, strength + y1 * w, 0);
    for (long y = std::max(0L, y0 - 1); y < y1; ++y) {
      const bool own = y >= y0;
      if (!own && strength == nullptr) continue;
      for (int x = 0; x < w; ++x) {
        const long p = y * w + x;
        for (int k = own ? 0 : 1; k < 4; ++k) {
          const int qx = x + FDX[k], qy = static_cast<int>(y) + FDY[k];
          if (qx < 0 || qx >= w || qy >= h) continue;
          const long q = static_cast<long>(qy) * w + qx;
          const int d = squaredDifference(pr.colourRow(y) + x * 3, pr.colourRow(qy) + qx * 3);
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
  return sum > 0 ? 0.5 * static_cast<double>(pairs) / static_cast<double>(sum) : 0;
}

// exp(-beta * d) for every d, from an exact exponential every 256 steps and powers of
// exp(-beta) in between; the weights round to 2^-16 anyway. Once a weight is 0 all larger
// differences weigh 0 too.
void fillWeights(double beta, Prepared* prepared) {
  Prepared& pr = *prepared;
  const int maxDifference = 3 * 255 * 255;
  pr.axisWeight.resize(maxDifference + 1);
  pr.diagonalWeight.resize(maxDifference + 1);
  const double step = std::exp(-beta);
  const double scale = 1 << WEIGHT_BITS, diagonal = scale / std::sqrt(2.0);
  double e = 1.0;
  int d = 0;
  for (; d <= maxDifference; ++d) {
    if (d % 256 == 0) e = std::exp(-beta * d);
    pr.axisWeight[d] = static_cast<int32_t>(std::lround(e * scale));
    pr.diagonalWeight[d] = static_cast<int32_t>(std::lround(e * diagonal));
    if (pr.axisWeight[d] == 0) break;
    e *= step;
  }
  for (; d <= maxDifference; ++d) pr.axisWeight[d] = pr.diagonalWeight[d] = 0;
}

// A region border often runs a pixel or two beside the object's edge. Weighed by the colour
// difference of the pixels that meet there it would cost as much as a cut through a flat
// area; so the region stage weighs a pair by the strongest colour difference of any pair
// within radius pixels: the maximum over rows, then over columns.
void widenStrength(int radius, Prepared* prepared) {
  Prepared& pr = *prepared;
  const int w = pr.width, h = pr.height;
  std::vector<int32_t> rows(static_cast<size_t>(pr.pixels()));
  parallelChunks(pr.threads, h, w, [&](int, long y0, long y1) {
    for (long y = y0; y < y1; ++y) {
      const int32_t* in = &pr.edgeStrength[y * w];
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
  parallelChunks(pr.threads, w, h, [&](int, long x0, long x1) {
    for (long x = x0; x < x1; ++x) {
      for (int y = 0; y < h; ++y) {
        int32_t m = 0;
        for (int k = std::max(0, y - radius); k <= std::min(h - 1, y + radius); ++k) {
          m = std::max(m, rows[static_cast<long>(k) * w + x]);
        }
        pr.edgeStrength[static_cast<long>(y) * w + x] = m;
      }
    }
  });
}

// Pixels per row block of the border sums: a block's table of pairs then mostly stays in a
// core's own cache, where one table per thread over the whole image would not.
constexpr long BORDER_BLOCK_PIXELS = 1L << 18;

// The border weights of every row block, summed per region pair. The blocks depend on the
// image's size only; they run as tasks on the prepared threads.
std::vector<std::unique_ptr<PairSums>> borderSumsByBlock(const Prepared& pr) {
  const int w = pr.width, h = pr.height;
  const int blocks = static_cast<int>(std::max(
      1L, std::min<long>(h, std::max<long>(pr.threads, pr.pixels() / BORDER_BLOCK_PIXELS))));
  std::vector<std::unique_ptr<PairSums>> partial(static_cast<size_t>(blocks));
  parallelTasks(pr.threads, blocks, [&](int block) {
    const long y0 = static_cast<long>(h) * block / blocks;
    const long y1 = static_cast<long>(h) * (block + 1) / blocks;
    auto sumsOfBlock = std::make_unique<PairSums>(static_cast<size_t>(pr.regionCount) / blocks * 4);
    RecentPairSums recent(sumsOfBlock.get());
    for (long y = y0; y < y1; ++y) {
      for (int x = 0; x < w; ++x) {
        const long p = y * w + x;
        const int a = pr.region[p];
        for (int k = 0; k < 4; ++k) {
          const int qx = x + FDX[k], qy = static_cast<int>(y) + FDY[k];
          if (qx < 0 || qx >= w || qy >= h) continue;
          const long q = static_cast<long>(qy) * w + qx;
          const int b = pr.region[q];
          if (a == b) continue;
          recent.add(pairKey(a, b), pr.regionPairWeight(p, q, FDIAG[k]));
        }
      }
    }
    recent.flush();
    partial[block] = std::move(sumsOfBlock);
  });
  return partial;
}

}  // namespace

// The strengths in 16 bits where the first difference that weighs 0 fits them: a weaker
// image's strengths take half the room from then on.
void narrowStrengths(Prepared* prepared) {
  Prepared& pr = *prepared;
  const int zero = static_cast<int>(std::find(pr.axisWeight.begin(), pr.axisWeight.end(), 0) -
                                    pr.axisWeight.begin());
  if (zero > 0xffff) return;
  pr.narrowStrength.resize(static_cast<size_t>(pr.pixels()));
  parallelChunks(pr.threads, pr.pixels(), [&](int, long p0, long p1) {
    for (long p = p0; p < p1; ++p)
      pr.narrowStrength[p] = static_cast<uint16_t>(std::min(pr.edgeStrength[p], zero));
  });
  Ints().swap(pr.edgeStrength);
}

void weighContrast(int radius, Prepared* prepared) {
  Prepared& pr = *prepared;
  Ints().swap(pr.edgeStrength);
  pr.narrowStrength.clear();
  pr.narrowStrength.shrink_to_fit();
  if (!pr.pixelRegions) pr.edgeStrength.resize(static_cast<size_t>(pr.pixels()));
  fillWeights(contrastBeta(pr, pr.pixelRegions ? nullptr : pr.edgeStrength.data()), prepared);
  if (!pr.pixelRegions && radius > 0) widenStrength(radius, prepared);
  if (!pr.pixelRegions) narrowStrengths(prepared);
}

// The partial sums sorted by their first region (counting), then each region's few entries by
// the second, equal pairs of different blocks summed: in parallel over region ranges.
void sumRegionBorders(Prepared* prepared) {
  Prepared& pr = *prepared;
  const int count = pr.regionCount;
  pr.edges.clear();
  pr.edgesFrom.clear();
  if (pr.pixelRegions) return;
  const std::vector<std::unique_ptr<PairSums>> partial = borderSumsByBlock(pr);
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
  parallelChunks(pr.threads, count, [&](int, long r0, long r1) {
    for (long r = r0; r < r1; ++r) {
      RegionEdge* first = entries.data() + from[r];
      RegionEdge* last = entries.data() + from[r + 1];
      std::sort(first, last, [](const RegionEdge& x, const RegionEdge& y) { return x.b < y.b; });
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
  pr.edgesFrom.resize(static_cast<size_t>(count) + 1);
  pr.edgesFrom[0] = 0;
  for (int r = 0; r < count; ++r) pr.edgesFrom[r + 1] = pr.edgesFrom[r] + kept[r];
  pr.edges.resize(static_cast<size_t>(pr.edgesFrom[count]));
  parallelChunks(pr.threads, count, [&](int, long r0, long r1) {
    for (long r = r0; r < r1; ++r) {
      std::copy(entries.begin() + from[r], entries.begin() + from[r] + kept[r],
                pr.edges.begin() + pr.edgesFrom[r]);
    }
  });
}

void orderRegionNodes(Prepared* prepared) {
  Prepared& pr = *prepared;
  const int count = pr.regionCount;
  pr.regionNode.clear();
  if (pr.pixelRegions) return;
  std::vector<int64_t> byFirst(static_cast<size_t>(count));
  for (int r = 0; r < count; ++r) {
    const int64_t first = pr.regionStart[r] < pr.regionStart[r + 1]
                              ? pr.regionPixels[pr.regionStart[r]]
                              : pr.pixels();
    byFirst[r] = first << 32 | r;
  }
  std::sort(byFirst.begin(), byFirst.end());
  pr.regionNode.resize(static_cast<size_t>(count));
  for (int k = 0; k < count; ++k) pr.regionNode[byFirst[k] & 0xffffffff] = k;
}

VORNIK_REFINED_END
