// The first stages of RefinedCutter::prepare(): the image's colours, their palette, the region
// numbers, the pixels grouped by region and every region's colours as runs.
#include <algorithm>
#include <cstring>
#include <vector>

#include "colourmixture.h"
#include "itimage.h"
#include "refined/prepared.h"
#include "workerpool.h"

VORNIK_REFINED_BEGIN

namespace {

// Pass one of the palette: every pixel's key, and per row block the keys in the order the
// block meets them first.
std::vector<std::vector<int32_t>> firstKeysByBlock(int bits, Prepared* prepared) {
  Prepared& pr = *prepared;
  const int w = pr.width, h = pr.height, shift = 8 - bits;
  const size_t keys = size_t(1) << (3 * bits);
  std::vector<std::vector<int32_t>> firstKeys(static_cast<size_t>(pr.threads));
  parallelChunks(pr.threads, h, w, [&](int chunk, long y0, long y1) {
    std::vector<uint64_t> seen((keys + 63) / 64, 0);
    std::vector<int32_t>& list = firstKeys[chunk];
    for (long y = y0; y < y1; ++y) {
      const uint8_t* c = pr.colourRow(y);
      for (long p = y * w; p < (y + 1) * w; ++p, c += 3) {
        const int32_t key = (int32_t(c[0] >> shift) << (2 * bits)) |
                            (int32_t(c[1] >> shift) << bits) | (c[2] >> shift);
        pr.colourId[p] = key;
        uint64_t& word = seen[key >> 6];
        const uint64_t bit = uint64_t(1) << (key & 63);
        if (word & bit) continue;
        word |= bit;
        list.push_back(key);
      }
    }
  });
  return firstKeys;
}

// Pass two: every pixel's key replaced by its entry, and per row block the colour sums and
// pixel count of every entry.
std::vector<std::vector<int64_t>> sumEntries(const std::vector<int32_t>& entry, int entries,
                                             Prepared* prepared) {
  Prepared& pr = *prepared;
  const int w = pr.width, h = pr.height;
  std::vector<std::vector<int64_t>> sums(static_cast<size_t>(pr.threads));
  parallelChunks(pr.threads, h, w, [&](int chunk, long y0, long y1) {
    std::vector<int64_t>& sum = sums[chunk];
    sum.assign(static_cast<size_t>(entries) * 4, 0);
    for (long y = y0; y < y1; ++y) {
      const uint8_t* c = pr.colourRow(y);
      for (long p = y * w; p < (y + 1) * w; ++p, c += 3) {
        const int id = entry[pr.colourId[p]];
        pr.colourId[p] = id;
        int64_t* s = &sum[static_cast<size_t>(id) * 4];
        s[0] += c[0], s[1] += c[1], s[2] += c[2], s[3] += 1;
      }
    }
  });
  return sums;
}

}  // namespace

void copyColours(const ITImage& image, bool inPlace, Prepared* prepared) {
  Prepared& pr = *prepared;
  const int w = pr.width, h = pr.height;
  int bits = 0;
  while ((1L << bits) < w) ++bits;
  pr.rowShift = 28 + bits;
  pr.rowFactor = ((uint64_t(1) << pr.rowShift) + w - 1) / w;
  if (inPlace) {
    Bytes().swap(pr.rgb);
    pr.rgbRows = static_cast<const uint8_t*>(image.getRow(0));
    pr.rgbStride = h > 1 ? static_cast<const uint8_t*>(image.getRow(1)) - pr.rgbRows : 3L * w;
    return;
  }
  pr.rgb.resize(static_cast<size_t>(pr.pixels()) * 3);
  pr.rgbRows = pr.rgb.data();
  pr.rgbStride = 3L * w;
  // Row blocks in parallel: the copy is mostly the first touch of fresh pages.
  parallelChunks(pr.threads, h, w, [&](int, long y0, long y1) {
    for (long y = y0; y < y1; ++y) {
      std::memcpy(&pr.rgb[static_cast<size_t>(y) * w * 3], image.getRow(static_cast<int>(y)),
                  static_cast<size_t>(w) * 3);
    }
  });
}

// Rows in blocks: each block lists the keys it meets first, the lists are numbered in block
// order, then each block sums its pixels.
void buildPalette(int bits, Prepared* prepared) {
  Prepared& pr = *prepared;
  bits = std::max(3, std::min(bits, 8));
  std::vector<int32_t> entry(size_t(1) << (3 * bits), -1);
  pr.colourId.resize(static_cast<size_t>(pr.pixels()));
  int entries = 0;
  for (const std::vector<int32_t>& list : firstKeysByBlock(bits, prepared)) {
    for (const int32_t key : list) {
      if (entry[key] < 0) entry[key] = entries++;
    }
  }
  const std::vector<std::vector<int64_t>> sums = sumEntries(entry, entries, prepared);
  pr.palette.resize(static_cast<size_t>(entries) * 3);
  parallelChunks(pr.threads, entries, [&](int, long i0, long i1) {
    for (long i = i0; i < i1; ++i) {
      int64_t total[4] = {0, 0, 0, 0};
      for (const std::vector<int64_t>& sum : sums) {
        if (sum.empty()) continue;
        for (int k = 0; k < 4; ++k) total[k] += sum[i * 4 + k];
      }
      for (int k = 0; k < 3; ++k) {
        pr.palette[i * 3 + k] = static_cast<float>(static_cast<double>(total[k]) / total[3]);
      }
    }
  });
  pr.paletteCells = mixtureCells(pr.palette);
}

void numberRegions(const int* regionMap, int regionCount, bool inPlace, Prepared* prepared) {
  Prepared& pr = *prepared;
  const int w = pr.width, h = pr.height, threads = pr.threads;
  std::vector<int> outside(static_cast<size_t>(threads) + 1, 0);
  parallelChunks(threads, h, w, [&](int chunk, long y0, long y1) {
    int k = 0;
    for (long p = y0 * w; p < y1 * w; ++p) k += regionMap[p] < 0 || regionMap[p] >= regionCount;
    outside[chunk + 1] = k;
  });
  for (int c = 0; c < threads; ++c) outside[c + 1] += outside[c];
  pr.regionCount = regionCount + outside[threads];
  if (inPlace && outside[threads] == 0) {
    pr.region.view(regionMap);
    return;
  }
  int* region = pr.region.own(pr.pixels());
  parallelChunks(threads, h, w, [&](int chunk, long y0, long y1) {
    int next = regionCount + outside[chunk];
    for (long p = y0 * w; p < y1 * w; ++p) {
      const int r = regionMap[p];
      region[p] = r >= 0 && r < regionCount ? r : next++;
    }
  });
}

// Each row block counts its pixels per region and scatters them to its own offsets; per-block
// counts only when the regions are few enough for a table per block.
void groupRegionPixels(Prepared* prepared) {
  Prepared& pr = *prepared;
  const int w = pr.width, h = pr.height, count = pr.regionCount;
  const long n = pr.pixels();
  pr.regionStart.assign(static_cast<size_t>(count) + 1, 0);
  pr.regionPixels.resize(static_cast<size_t>(n));
  const int blocks = static_cast<long>(count) * pr.threads <= 4 * n ? pr.threads : 1;
  std::vector<std::vector<int>> offset(static_cast<size_t>(blocks));
  parallelChunks(blocks, h, w, [&](int chunk, long y0, long y1) {
    std::vector<int>& at = offset[chunk];
    at.assign(static_cast<size_t>(count), 0);
    for (long p = y0 * w; p < y1 * w; ++p) ++at[pr.region[p]];
  });
  int total = 0;
  for (int r = 0; r < count; ++r) {
    pr.regionStart[r] = total;
    for (std::vector<int>& at : offset) {
      if (at.empty()) continue;
      const int k = at[r];
      at[r] = total;
      total += k;
    }
  }
  pr.regionStart[count] = total;
  pr.pixelRegions = true;
  for (int r = 0; r < count && pr.pixelRegions; ++r) {
    if (pr.regionStart[r + 1] - pr.regionStart[r] != 1) pr.pixelRegions = false;
  }
  parallelChunks(blocks, h, w, [&](int chunk, long y0, long y1) {
    std::vector<int>& at = offset[chunk];
    for (long p = y0 * w; p < y1 * w; ++p)
      pr.regionPixels[at[pr.region[p]]++] = static_cast<int>(p);
  });
}

void releasePixelGroups(Prepared* prepared) {
  Ints().swap(prepared->regionPixels);
}

// So that the data cost of a region is a short sum. Each region's pixels in raster order,
// equal entries in a row joined (no sort: the sums over runs are integers, whatever their
// order) up to the largest count a run word holds: the runs counted, then written.
void listRegionColours(Prepared* prepared) {
  Prepared& pr = *prepared;
  const int count = pr.regionCount;
  const long n = pr.pixels();
  int colourBits = 1;
  while (colourBits < 32 && (size_t(1) << colourBits) < pr.bins()) ++colourBits;
  pr.runCountBits = 32 - colourBits;
  const uint32_t longest = (uint32_t(1) << pr.runCountBits) - 1;
  // Calls step(k, id, starts) for the k-th pixel of region r, starts telling a new run.
  auto forEachRun = [&](long r, auto step) {
    int32_t last = -1;
    uint32_t length = 0;
    for (int k = pr.regionStart[r]; k < pr.regionStart[r + 1]; ++k) {
      const int32_t id = pr.colourId[pr.regionPixels[k]];
      const bool starts = id != last || length == longest;
      length = starts ? 1 : length + 1;
      last = id;
      step(id, starts);
    }
  };
  pr.regionRunStart.assign(static_cast<size_t>(count) + 1, 0);
  parallelChunks(pr.threads, count, n / count, [&](int, long r0, long r1) {
    for (long r = r0; r < r1; ++r) {
      int runs = 0;
      forEachRun(r, [&](int32_t, bool starts) { runs += starts; });
      pr.regionRunStart[r + 1] = runs;
    }
  });
  for (int r = 0; r < count; ++r) pr.regionRunStart[r + 1] += pr.regionRunStart[r];
  pr.regionRun.resize(static_cast<size_t>(pr.regionRunStart[count]));
  parallelChunks(pr.threads, count, n / count, [&](int, long r0, long r1) {
    for (long r = r0; r < r1; ++r) {
      uint32_t* run = pr.regionRun.data() + pr.regionRunStart[r] - 1;
      forEachRun(r, [&](int32_t id, bool starts) {
        if (starts) *++run = static_cast<uint32_t>(id) << pr.runCountBits;
        ++*run;
      });
    }
  });
}

VORNIK_REFINED_END
