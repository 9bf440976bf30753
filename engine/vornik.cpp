// Vornik: region graph cut of a pre-segmented colour image. Seeds and colour models become
// terminal capacities, touching regions of different seed state are joined by edges.
#include "vornik.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

#include "clusterlist.h"
#include "colourkey.h"
#include "itimage.h"
#include "kmeans.h"
#include "parallel.h"
#include "progress.h"
#include "regiongraph.h"
#include "seeds.h"
#include "workerpool.h"

namespace {

// The terminal capacity of a seeded region: 100000000 narrowed to the solver's 16 bits, which
// wraps to -7936. A foreground seed gets it as its source capacity, so its terminal residual
// is -7936, a capacity of 7936 from the region to the sink: the region is held on the sink
// side, which is foreground. A background seed gets it as its sink capacity, residual +7936
// from the source: held on the source side, background. Each seeded region also lowers the
// flow total by 7936.
constexpr int16_t SEED_WEIGHT = -7936;
static_assert(SEED_WEIGHT == static_cast<int16_t>(static_cast<uint16_t>(100000000)),
              "the seed weight is 100000000 in 16 bits");

// Neighbours in offer order: up-left, up, up-right, left, right, down-left, down, down-right.
constexpr int DX[8] = {-1, 0, 1, -1, 1, -1, 0, 1};
constexpr int DY[8] = {-1, -1, -1, 0, 0, 1, 1, 1};

// Truncation toward zero, then the low 16 bits (two's complement).
int16_t narrow(int value) {
  return static_cast<int16_t>(static_cast<uint16_t>(value));
}
int16_t truncateAndNarrow(float value) {
  // Terminal values lie within |edgePenalty|; anything beyond int (or NaN) counts as 0.
  if (!(std::fabs(value) < 2147483520.0f)) return 0;
  return narrow(static_cast<int>(value));
}

// Edge capacity |seedLabel difference| x 1 / (1 + d), truncated; d from the float colours.
int edgeCapacity(int diff, const float* p, const float* q) {
  float d = std::sqrt(squaredDistance(p[0], p[1], p[2], q[0], q[1], q[2]));
  float weight = static_cast<float>(diff) * 1.0f / (1.0f + d);
  return weight < 3.0f ? static_cast<int>(weight) : 0;  // 0 to 2; 0 for NaN
}

}  // namespace

// What a region cut reads of the colour image and the region map alone. edges: the pairs of
// touching regions whose first offer in a raster pass adds a solver edge, in the order of those
// offers, each with the edge's capacity for every difference of the two seed labels (a pair
// whose capacity is 0 for every difference is left out: it never adds an edge). lastPixel: the
// last pixel of each region in raster order, -1 for a region without pixels; a region's colour
// is that of its last pixel. identity: every pixel is its own region (no edges or last pixels
// are kept: the grid gives them).
struct VornikRegions::Data {
  struct PairEdge {
    int a, b;
    int8_t capacity[3];  // by |seed label difference| 0, 1, 2
  };
  int width = 0;
  int height = 0;
  int regionCount = 0;
  bool identity = false;
  std::vector<PairEdge> edges;
  std::vector<int> lastPixel;
};

namespace {

using PreparedRegions = VornikRegions::Data;

// Per-region data of one call: the seed labels (-1, 0 or 1, so they fit a byte) and the hard
// labels of seeded regions, with the prepared regions' last pixels.
struct Regions {
  std::vector<int8_t> seedLabel;
  std::vector<int8_t> hardLabel;
  const PreparedRegions& prepared;
  Regions(int n, const PreparedRegions& regions)
      : seedLabel(static_cast<size_t>(n), -1),
        hardLabel(static_cast<size_t>(n), -1),
        prepared(regions) {}
  // The region's last pixel, -1 when it has none (regions beyond the prepared count have none).
  int lastPixelOf(int r) const {
    if (prepared.identity) return r;
    return static_cast<size_t>(r) < prepared.lastPixel.size() ? prepared.lastPixel[r] : -1;
  }
};

// The float value that the 32-bit float copy of an 8-bit image holds for each byte value,
// found by converting all 256 values with the image model's own conversion.
struct ByteFloats {
  float value[256];
  bool valid = false;
  ByteFloats() {
    ITImage probe(256, 1, 3, IPL_DEPTH_8U, false);
    unsigned char* row = static_cast<unsigned char*>(probe.getRow(0));
    for (int v = 0; v < 256; ++v) row[3 * v] = row[3 * v + 1] = row[3 * v + 2] = v;
    if (probe.convert(3, IPL_DEPTH_32F) != 1) return;
    const float* f = static_cast<const float*>(probe.getRow(0));
    valid = true;
    for (int v = 0; v < 256; ++v) {
      value[v] = f[3 * v];
      valid = valid && f[3 * v + 1] == value[v] && f[3 * v + 2] == value[v];
    }
  }
  void colour(const unsigned char* bytes, float* out) const {
    out[0] = value[bytes[0]];
    out[1] = value[bytes[1]];
    out[2] = value[bytes[2]];
  }
};

// regionMap null with pixelRegions: every pixel its own region, regionCount its pixel count.
const char* invalidInput(const ITImage* image, const ITImage* fgColours, const ITImage* bgColours,
                         const ITImage* seedImage, const int* regionMap, int regionCount,
                         bool pixelRegions = false) {
  if (image == nullptr || image->getNumChannels() != 3) return "the image must have 3 channels";
  if (fgColours == nullptr || bgColours == nullptr) return "a cluster colour image is missing";
  if (seedImage == nullptr || seedImage->getNumChannels() != 4 ||
      seedImage->getWidth() != image->getWidth() || seedImage->getHeight() != image->getHeight()) {
    return "the seed image must have 4 channels and the image's size";
  }
  if (pixelRegions) {
    if (static_cast<long>(image->getWidth()) * image->getHeight() > INT_MAX)
      return "the image has too many pixels";
    return nullptr;
  }
  if (regionMap == nullptr) return "the region map is missing";
  if (regionCount < 1) return "the region count must be at least 1";
  const long pixels = static_cast<long>(image->getWidth()) * image->getHeight();
  for (long j = 0; j < pixels; ++j) {
    if (static_cast<unsigned>(regionMap[j]) >= static_cast<unsigned>(regionCount)) {
      return "a region number lies outside 0 .. regionCount - 1";
    }
  }
  return nullptr;
}

bool isIdentityMap(const int* regionMap, long pixels, int regionCount) {
  if (regionCount != pixels) return false;
  for (long j = 0; j < pixels; ++j) {
    if (regionMap[j] != j) return false;
  }
  return true;
}

// A seed byte as a sample of the float copy: 0 and 255 become exactly 0.0 and 1.0.
constexpr float unitSample(unsigned char byte) {
  return static_cast<float>(byte) / 255.0f;
}

// The seed rules on the float samples of one seed pixel (sample 3 is not looked at): the
// first three samples of a stroke colour exactly, else any pixel with the full second sample
// of the unmarked fill.
enum SeedKind { SEED_NONE, SEED_FOREGROUND, SEED_BACKGROUND, SEED_UNMARKED };
inline bool isStroke(const unsigned char* stroke, float c0, float c1, float c2) {
  return c1 == unitSample(stroke[1]) && c0 == unitSample(stroke[0]) && c2 == unitSample(stroke[2]);
}
inline SeedKind seedKind(float c0, float c1, float c2) {
  if (isStroke(seeds::FOREGROUND, c0, c1, c2)) return SEED_FOREGROUND;
  if (isStroke(seeds::BACKGROUND, c0, c1, c2)) return SEED_BACKGROUND;
  if (c1 == unitSample(seeds::UNMARKED[1])) return SEED_UNMARKED;
  return SEED_NONE;
}

// Sample access of the two ways the images are read: bytes through ByteFloats, or the
// float copies of the images. sameColour tells when two pixels are sure to read alike.
struct ByteReader {
  const ByteFloats& floats;
  const float* byteValues() const { return floats.value; }
  static const unsigned char* at(const ITImage& image, int x, int y) {
    return static_cast<const unsigned char*>(image.getRow(y)) + x * image.getNumChannels();
  }
  void colour(const ITImage& image, int x, int y, float* out) const {
    floats.colour(at(image, x, y), out);
  }
};
struct FloatReader {
  const float* byteValues() const { return nullptr; }
  static const float* at(const ITImage& image, int x, int y) {
    return static_cast<const float*>(image.getRow(y)) + x * image.getNumChannels();
  }
  SeedKind seed(const ITImage& image, int x, int y) const {
    const float* c = at(image, x, y);
    return seedKind(c[0], c[1], c[2]);
  }
  void colour(const ITImage& image, int x, int y, float* out) const {
    const float* p = at(image, x, y);
    out[0] = p[0];
    out[1] = p[1];
    out[2] = p[2];
  }
};

// The seed kind of every pixel of row y, passed to visit(x, kind) in order.
template <typename Reader, typename Visit>
void rowSeeds(const Reader& read, const ITImage& seeds, int y, Visit visit) {
  const int w = seeds.getWidth();
  if constexpr (std::is_same_v<Reader, ByteReader>) {
    // Runs of one seed value (most pixels are unmarked) are classified once.
    const unsigned char* row = static_cast<const unsigned char*>(seeds.getRow(y));
    const int channels = seeds.getNumChannels();
    uint32_t lastKey = NO_COLOUR_KEY;
    SeedKind kind = SEED_NONE;
    for (int x = 0; x < w; ++x) {
      const unsigned char* b = row + x * channels;
      const uint32_t key = colourKey(b);
      if (key != lastKey) {
        kind = seedKind(read.floats.value[b[0]], read.floats.value[b[1]], read.floats.value[b[2]]);
        lastKey = key;
      }
      visit(x, kind);
    }
  } else {
    for (int x = 0; x < w; ++x) visit(x, read.seed(seeds, x, y));
  }
}

template <typename Reader>
SeedKind seedAt(const Reader& read, const ITImage& seeds, int x, int y) {
  if constexpr (std::is_same_v<Reader, ByteReader>) {
    const unsigned char* b = ByteReader::at(seeds, x, y);
    return seedKind(read.floats.value[b[0]], read.floats.value[b[1]], read.floats.value[b[2]]);
  } else {
    return read.seed(seeds, x, y);
  }
}

// The seed labels of the regions. The last stroke pixel of a region in raster order decides
// its seed (1 foreground, 0 background, also as its hard label); a region without a stroke
// pixel gets seedLabel 0 when it holds an unmarked pixel. Rows run in parallel: the last stroke
// pixel of a region is raised with atomic steps and read back once every row is done, and the
// unmarked mark is the same byte whoever writes it. regionMap null: every pixel its own region,
// decided by its own seed.
template <typename Reader>
void readSeeds(const Reader& read, const ITImage& seeds, const int* regionMap, Regions* regions) {
  const int w = seeds.getWidth(), h = seeds.getHeight();
  int8_t* seedLabel = regions->seedLabel.data();
  int8_t* hardLabel = regions->hardLabel.data();
  const int chunks = processorCount();
  if (!regionMap) {
    parallelChunks(chunks, h, w, [&](int, long y0, long y1) {
      for (long y = y0; y < y1; ++y) {
        int8_t* seed = seedLabel + y * w;
        int8_t* hard = hardLabel + y * w;
        rowSeeds(read, seeds, static_cast<int>(y), [&](int x, SeedKind kind) {
          if (kind == SEED_FOREGROUND || kind == SEED_BACKGROUND) {
            seed[x] = hard[x] = kind == SEED_FOREGROUND ? 1 : 0;
          } else if (kind == SEED_UNMARKED) {
            seed[x] = 0;
          }
        });
      }
    });
    return;
  }
  const size_t n = regions->seedLabel.size();
  std::vector<int> lastStroke(n, -1);
  std::vector<uint8_t> unmarked(n, 0);
  parallelChunks(chunks, h, w, [&](int, long y0, long y1) {
    for (long y = y0; y < y1; ++y) {
      const int* map = regionMap + y * w;
      rowSeeds(read, seeds, static_cast<int>(y), [&](int x, SeedKind kind) {
        const int r = map[x];
        if (kind == SEED_UNMARKED) {
          if (!__atomic_load_n(&unmarked[r], __ATOMIC_RELAXED))
            __atomic_store_n(&unmarked[r], uint8_t{1}, __ATOMIC_RELAXED);
        } else if (kind != SEED_NONE) {
          const int p = static_cast<int>(y * w + x);
          int seen = __atomic_load_n(&lastStroke[r], __ATOMIC_RELAXED);
          while (seen < p && !__atomic_compare_exchange_n(&lastStroke[r], &seen, p, true,
                                                          __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
          }
        }
      });
    }
  });
  parallelChunks(chunks, static_cast<long>(n), [&](int, long r0, long r1) {
    for (long r = r0; r < r1; ++r) {
      const int p = lastStroke[r];
      if (p >= 0) {
        seedLabel[r] = hardLabel[r] = seedAt(read, seeds, p % w, p / w) == SEED_FOREGROUND ? 1 : 0;
      } else if (unmarked[r]) {
        seedLabel[r] = 0;
      }
    }
  });
}

// The offers of a pixel pass over rows y0 .. y1 - 1 in raster order, 8 per pixel (those of a
// region to itself left out): visit(key, x, y, r, qx, qy, s) for each, where s is the region of
// the neighbour (qx, qy) and key = 8 x pixel index + the neighbour's place in the offer order
// (DX, DY), which orders all offers as the pass makes them. A pixel whose 8 neighbours all lie in
// its own region offers nothing and is skipped. lastPixel[r] is raised to every pixel of r that
// ends a run of r in its row, with atomic steps, since bands of rows on other threads may raise it
// too: afterwards it holds the last pixel of r in raster order. A null lastPixel records nothing.
template <typename Visit>
void visitOffers(const int* regionMap, int w, int h, int y0, int y1, int* lastPixel, Visit visit) {
  // inside[x]: pixel x of the row and its 8 neighbours lie in one region, so it offers
  // nothing; it is never the last pixel of its region either (its right neighbour is too).
  std::vector<unsigned char> inside(static_cast<size_t>(w) + 8, 0);
  auto raiseLast = [lastPixel](int r, int p) {
    if (!lastPixel) return;
    int seen = __atomic_load_n(&lastPixel[r], __ATOMIC_RELAXED);
    while (seen < p && !__atomic_compare_exchange_n(&lastPixel[r], &seen, p, true, __ATOMIC_RELAXED,
                                                    __ATOMIC_RELAXED)) {
    }
  };
  for (int y = y0; y < y1; ++y) {
    const int* up = regionMap + static_cast<long>(y > 0 ? y - 1 : y) * w;
    const int* mid = regionMap + static_cast<long>(y) * w;
    const int* down = regionMap + static_cast<long>(y < h - 1 ? y + 1 : y) * w;
    const bool innerRow = y > 0 && y < h - 1;
    if (innerRow) {
      for (int x = 1; x < w - 1; ++x) {
        const int r = mid[x];
        inside[x] = (up[x - 1] == r) & (up[x] == r) & (up[x + 1] == r) & (mid[x - 1] == r) &
                    (mid[x + 1] == r) & (down[x - 1] == r) & (down[x] == r) & (down[x + 1] == r);
      }
    }
    auto offer = [&](int x, int k, int r, int qx, int qy, int s) {
      if (s != r) visit((static_cast<long>(y) * w + x) * 8 + k, x, y, r, qx, qy, s);
    };
    for (int x = 0; x < w; ++x) {
      if (innerRow) {
        // Skip whole groups of 8 inside pixels at once.
        uint64_t group;
        while (x + 8 <= w && (std::memcpy(&group, &inside[x], 8), group == 0x0101010101010101ull)) {
          x += 8;
        }
        if (x >= w) break;
        if (inside[x]) continue;
      }
      const int r = mid[x];
      if (x == w - 1 || mid[x + 1] != r)
        raiseLast(r, static_cast<int>(static_cast<long>(y) * w + x));
      if (innerRow && x > 0 && x < w - 1) {
        offer(x, 0, r, x - 1, y - 1, up[x - 1]);
        offer(x, 1, r, x, y - 1, up[x]);
        offer(x, 2, r, x + 1, y - 1, up[x + 1]);
        offer(x, 3, r, x - 1, y, mid[x - 1]);
        offer(x, 4, r, x + 1, y, mid[x + 1]);
        offer(x, 5, r, x - 1, y + 1, down[x - 1]);
        offer(x, 6, r, x, y + 1, down[x]);
        offer(x, 7, r, x + 1, y + 1, down[x + 1]);
        continue;
      }
      for (int k = 0; k < 8; ++k) {
        const int qx = x + DX[k], qy = y + DY[k];
        if (qx < 0 || qx >= w || qy < 0 || qy >= h) continue;
        offer(x, k, r, qx, qy, regionMap[static_cast<long>(qy) * w + qx]);
      }
    }
  }
}

// A pair of regions in either order as one key.
uint64_t unorderedPair(int r, int s) {
  const int lo = std::min(r, s), hi = std::max(r, s);
  return (static_cast<uint64_t>(lo) << 32) | static_cast<uint32_t>(hi);
}

// A set of unordered pairs of regions: open addressing, doubled when 3/4 full, with a small
// direct-mapped set of recent pairs in front of add (most offers repeat a pair offered a few
// pixels before).
class PairSet {
 public:
  PairSet() : slots(size_t{1} << 12, EMPTY), recent(size_t{1} << RECENT_BITS, EMPTY) {}
  // Whether the pair r, s (either order) is new to the set; it is in the set afterwards.
  bool add(int r, int s) {
    const uint64_t pair = unorderedPair(r, s);
    if (pair == last) return false;
    last = pair;
    uint64_t& seen = recent[hashBits(pair, RECENT_BITS)];
    if (seen == pair) return false;
    seen = pair;
    if (4 * (count + 1) > 3 * slots.size()) grow();
    uint64_t& slot = slots[place(pair)];
    if (slot == pair) return false;
    slot = pair;
    ++count;
    return true;
  }
  bool contains(int r, int s) const {
    const uint64_t pair = unorderedPair(r, s);
    return slots[place(pair)] == pair;
  }

 private:
  static constexpr uint64_t EMPTY = ~uint64_t{0};
  static constexpr int RECENT_BITS = 12;
  // The slot that holds pair, else the free slot where it would go.
  size_t place(uint64_t pair) const {
    const size_t mask = slots.size() - 1;
    size_t i = hashBits(pair, bits);
    while (slots[i] != pair && slots[i] != EMPTY) i = (i + 1) & mask;
    return i;
  }
  void grow() {
    std::vector<uint64_t> old(slots.size() * 2, EMPTY);
    old.swap(slots);
    ++bits;
    for (uint64_t pair : old)
      if (pair != EMPTY) slots[place(pair)] = pair;
  }
  std::vector<uint64_t> slots;
  std::vector<uint64_t> recent;
  uint64_t last = EMPTY;
  size_t count = 0;
  int bits = 12;
};

// An offer that may add an edge: its place in the pass (see visitOffers), the pair as offered
// and its capacities for the seed label differences 1 and 2, from the colours of the offer.
struct BandOffer {
  int pixel, r, s;
  int8_t neighbour, one, two;
  long key() const { return static_cast<long>(pixel) * 8 + neighbour; }
};

template <typename Reader>
BandOffer bandOffer(const Reader& read, const ITImage& image, long key, int x, int y, int r, int qx,
                    int qy, int s) {
  float p[3], q[3];
  read.colour(image, x, y, p);
  read.colour(image, qx, qy, q);
  return BandOffer{static_cast<int>(key / 8),
                   r,
                   s,
                   static_cast<int8_t>(key % 8),
                   static_cast<int8_t>(edgeCapacity(1, p, q)),
                   static_cast<int8_t>(edgeCapacity(2, p, q))};
}

// The edge pass over all pixels in raster order with the 8 offers per pixel, settled by the
// neighbour tables: lists the offers that add an edge, with their capacities for each seed
// label difference, and records every region's last pixel. The colours of an offer decide the
// capacities of the edge it adds.
// The tables change only at the first offer of a pair: it adds an edge and records the pair
// unless both tables are full; a recorded pair adds nothing later, and a pair that both full
// tables refused adds an edge at every offer. So bands of rows list their first offers of each
// pair on threads of their own, the tables take those lists in band order on one thread (which
// settles every pair as the single pass over all offers would), and only the rows of a band
// that can hold further offers of a refused pair are passed again, for those offers.
template <typename Reader>
void listRegionEdges(const Reader& read, const ITImage& image, const int* regionMap,
                     int regionCount, PreparedRegions* out) {
  const int w = image.getWidth(), h = image.getHeight();
  out->lastPixel.assign(static_cast<size_t>(regionCount), -1);
  int* lastPixel = out->lastPixel.data();
  // Bands of at least 64 rows, on the image toolkit's threads, which the segmentation used just
  // before: each thread keeps what it freed for its own later allocations, so threads that
  // have not allocated yet would each add some hundred kilobytes to the process.
  const int bands = std::max(1, std::min(imbrix::threadCount(), h / 64));
  auto bandRow = [&](int b) { return static_cast<int>(static_cast<long>(h) * b / bands); };
  std::vector<std::vector<BandOffer>> firsts(static_cast<size_t>(bands));
  auto listFirstOffers = [&](int b) {
    PairSet pairs;
    std::vector<BandOffer>& own = firsts[static_cast<size_t>(b)];
    visitOffers(regionMap, w, h, bandRow(b), bandRow(b + 1), lastPixel,
                [&](long key, int x, int y, int r, int qx, int qy, int s) {
                  if (pairs.add(r, s))
                    own.push_back(bandOffer(read, image, key, x, y, r, qx, qy, s));
                });
  };
  imbrix::parallelFor(0, bands, [&](int b0, int b1) {
    for (int b = b0; b < b1; ++b) listFirstOffers(b);
  });

  // The tables settle the first offers in order. adds[b][i]: offer i of band b adds an edge.
  NeighbourTables tables(regionCount);
  std::vector<std::vector<bool>> adds(static_cast<size_t>(bands));
  PairSet refused;  // the pairs both tables refused
  // Per band, the rows [first, end) that hold the further offers of its refused pairs: from the
  // row of the band's first offer of such a pair to one row below the last row that holds
  // pixels of both of its regions (an offer reaches one row up or down).
  std::vector<std::array<int, 2>> againRows(static_cast<size_t>(bands), {INT_MAX, -1});
  for (int b = 0; b < bands; ++b) {
    const std::vector<BandOffer>& own = firsts[static_cast<size_t>(b)];
    std::vector<bool>& add = adds[static_cast<size_t>(b)];
    add.resize(own.size());
    for (size_t i = 0; i < own.size(); ++i) {
      const NeighbourTables::Offer settled = tables.offer(own[i].r, own[i].s);
      add[i] = settled.addsEdge;
      if (settled.recorded) continue;
      refused.add(own[i].r, own[i].s);
      std::array<int, 2>& rows = againRows[static_cast<size_t>(b)];
      const int lastOfferRow = std::min(lastPixel[own[i].r], lastPixel[own[i].s]) / w + 1;
      rows[0] = std::min(rows[0], own[i].pixel / w);
      rows[1] = std::max(rows[1], std::min(lastOfferRow + 1, bandRow(b + 1)));
    }
  }

  // The further offers of refused pairs, by band in offer order: in the band's rows that can
  // hold them, every offer of a refused pair but the band's first one, which is listed.
  std::vector<std::vector<BandOffer>> further(static_cast<size_t>(bands));
  std::vector<int> passed;
  for (int b = 0; b < bands; ++b)
    if (againRows[static_cast<size_t>(b)][1] >= 0) passed.push_back(b);
  auto listFurtherOffers = [&](int b) {
    const std::array<int, 2>& rows = againRows[static_cast<size_t>(b)];
    PairSet met;  // the refused pairs whose first offer in the band came by
    std::vector<BandOffer>& own = further[static_cast<size_t>(b)];
    visitOffers(regionMap, w, h, rows[0], rows[1], nullptr,
                [&](long key, int x, int y, int r, int qx, int qy, int s) {
                  if (refused.contains(r, s) && !met.add(r, s))
                    own.push_back(bandOffer(read, image, key, x, y, r, qx, qy, s));
                });
  };
  imbrix::parallelFor(0, static_cast<int>(passed.size()), [&](int t0, int t1) {
    for (int t = t0; t < t1; ++t) listFurtherOffers(passed[static_cast<size_t>(t)]);
  });

  // The edges in offer order: by band, the settled first offers merged with the further ones.
  size_t total = 0;
  for (int b = 0; b < bands; ++b) total += firsts[static_cast<size_t>(b)].size();
  out->edges.reserve(total);
  auto keep = [&](const BandOffer& o) {
    if (o.one != 0 || o.two != 0) out->edges.push_back({o.r, o.s, {0, o.one, o.two}});
  };
  for (int b = 0; b < bands; ++b) {
    const std::vector<BandOffer>& own = firsts[static_cast<size_t>(b)];
    const std::vector<bool>& add = adds[static_cast<size_t>(b)];
    const std::vector<BandOffer>& more = further[static_cast<size_t>(b)];
    size_t j = 0;
    for (size_t i = 0; i < own.size(); ++i) {
      for (; j < more.size() && more[j].key() < own[i].key(); ++j) keep(more[j]);
      if (add[i]) keep(own[i]);
    }
    for (; j < more.size(); ++j) keep(more[j]);
  }
}

// The listed edges with the capacities that the seed labels choose, in the listed order: the
// solver gets the edges a pass over the pixels would give it, in the same order.
void addRegionEdges(const PreparedRegions& prepared, const Regions& regions, RegionGraph* graph) {
  const int8_t* seedLabel = regions.seedLabel.data();
  for (const PreparedRegions::PairEdge& e : prepared.edges) {
    const int diff = std::abs(seedLabel[e.a] - seedLabel[e.b]);
    graph->addPairEdge(e.a, e.b, e.capacity[diff]);
  }
}

// The same edges for the identity map, where every pair is recorded and added exactly once
// at its first offer: each pixel offers only its later neighbours (right, down-left, down,
// down-right), with the same capacity as the first offer would have.
template <typename Reader>
void setGridEdgeWeights(const Reader& read, const ITImage& image, const Regions& regions,
                        RegionGraph* graph) {
  const int w = image.getWidth(), h = image.getHeight();
  const int8_t* seedLabel = regions.seedLabel.data();
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const int r = y * w + x;
      for (int k = 4; k < 8; ++k) {
        const int qx = x + DX[k], qy = y + DY[k];
        if (qx < 0 || qx >= w || qy >= h) continue;
        const int s = qy * w + qx;
        const int diff = std::abs(seedLabel[r] - seedLabel[s]);
        if (diff == 0) continue;
        float p[3], q[3];
        read.colour(image, x, y, p);
        read.colour(image, qx, qy, q);
        graph->addPairEdge(r, s, narrow(edgeCapacity(diff, p, q)));
      }
    }
  }
}

// Terminal capacities of an unseeded region from its distances to the two models.
void unseededWeights(const ColourModel& fg, const ColourModel& bg, int edgePenalty,
                     const float* colour, int16_t* source, int16_t* sink) {
  const float dF = fg.delta(colour), dB = bg.delta(colour);
  if (dF == 0.0f && dB == 0.0f) {
    *source = *sink = 0;
    return;
  }
  const double sum = static_cast<double>(dF) + static_cast<double>(dB);
  const double penalty = edgePenalty;
  *source = truncateAndNarrow(static_cast<float>(penalty * dF / sum));
  *sink = truncateAndNarrow(static_cast<float>(penalty * dB / sum));
}

// Terminal capacities of every region, added in region order. Regions of one colour get the
// same capacities, so for byte images the capacities of recent colours are remembered (a
// small direct-mapped cache for each range of regions; a capacity depends only on the colour, so
// what is remembered never changes one). Ranges of regions run in parallel.
template <typename Reader>
void setTerminalWeights(const Reader& read, const ITImage& image, const Regions& regions,
                        const ClusterList& fgList, const ClusterList& bgList, int regionCount,
                        int edgePenalty, bool byteColours, RegionGraph* graph) {
  const ColourModel fg(fgList.slots), bg(bgList.slots);
  std::vector<int16_t> source(static_cast<size_t>(regionCount)), sink(source.size());
  const int w = image.getWidth();
  parallelChunks(workerCount(0), regionCount, [&](int, long i0, long i1) {
    constexpr int CACHE_BITS = 12;
    std::vector<uint32_t> cachedKey(byteColours ? size_t{1} << CACHE_BITS : 0, NO_COLOUR_KEY);
    std::vector<int16_t> cachedSource(cachedKey.size()), cachedSink(cachedKey.size());
    for (long i = i0; i < i1; ++i) {
      if (regions.hardLabel[i] == 0) {
        source[i] = 0;
        sink[i] = SEED_WEIGHT;
      } else if (regions.hardLabel[i] == 1) {
        source[i] = SEED_WEIGHT;
        sink[i] = 0;
      } else if (regions.lastPixelOf(static_cast<int>(i)) < 0) {
        const float black[3] = {0.0f, 0.0f, 0.0f};
        unseededWeights(fg, bg, edgePenalty, black, &source[i], &sink[i]);
      } else {
        const int last = regions.lastPixelOf(static_cast<int>(i));
        const int x = last % w, y = last / w;
        if (byteColours) {
          const unsigned char* b = static_cast<const unsigned char*>(image(x, y, 0));
          const uint32_t key = colourKey(b);
          const uint32_t slot = hashBits(key, CACHE_BITS);
          if (cachedKey[slot] != key) {
            float colour[3];
            read.colour(image, x, y, colour);
            unseededWeights(fg, bg, edgePenalty, colour, &cachedSource[slot], &cachedSink[slot]);
            cachedKey[slot] = key;
          }
          source[i] = cachedSource[slot];
          sink[i] = cachedSink[slot];
        } else {
          float colour[3];
          read.colour(image, x, y, colour);
          unseededWeights(fg, bg, edgePenalty, colour, &source[i], &sink[i]);
        }
      }
    }
  });
  for (int i = 0; i < regionCount; ++i) graph->addTerminalWeights(i, source[i], sink[i]);
}

// Steps 2 to 9 of the cut on images read through one reader. byteColours: the images are the
// caller's 8-bit images; otherwise they are float copies.
// given: the regions prepared on image and regionMap; null: prepared here, the edges when the
// cut comes to them.
template <typename Reader>
std::vector<int> cutRegions(const Reader& read, const ITImage& image, const ITImage& fgColours,
                            const ITImage& bgColours, const ITImage& seeds, const int* regionMap,
                            int regionCount, int edgePenalty, bool byteColours,
                            const PreparedRegions* given) {
  const long pixels = static_cast<long>(image.getWidth()) * image.getHeight();
  itProgress("...Extracting K-means Clusters\n");
  ClusterList fg, bg;
  fillClusterList(fgColours, read.byteValues(), fg.slots);
  fillClusterList(bgColours, read.byteValues(), bg.slots);

  // A null region map stands for the identity map.
  PreparedRegions made;
  if (!given) made.identity = !regionMap || isIdentityMap(regionMap, pixels, regionCount);
  const PreparedRegions& prepared = given ? *given : made;
  Regions regions(regionCount, prepared);
  readSeeds(read, seeds, prepared.identity ? nullptr : regionMap, &regions);

  RegionGraph graph(regionCount, regionCount, false);
  itProgress("...Setting Edge Weights\n");
  if (prepared.identity) {
    setGridEdgeWeights(read, image, regions, &graph);
  } else {
    if (!given) listRegionEdges(read, image, regionMap, regionCount, &made);
    addRegionEdges(prepared, regions, &graph);
  }

  itProgress("...Setting Terminal Weights\n");
  setTerminalWeights(read, image, regions, fg, bg, regionCount, edgePenalty, byteColours, &graph);

  itProgress("Computing Max-Flow\n");
  auto r = graph.solve();
  return r;
}

// 8-bit inputs are read directly, each byte as the float its float copy would hold; other
// depths go through float copies made by the image model. A copy takes only the pixels of a
// source's ROI, so an image with a smaller ROI is copied too.
bool readDirectly(const ITImage* i) {
  const IplROI roi = i->getROI();
  return i->getDepth() == IPL_DEPTH_8U && roi.xOffset == 0 && roi.yOffset == 0 &&
         roi.width == i->getWidth() && roi.height == i->getHeight();
}

// prepared: the regions prepared on image and regionMap, or null.
int* cut(const ITImage* image, const ITImage* fgColours, const ITImage* bgColours,
         const ITImage* seedImage, const int* regionMap, int regionCount, int edgePenalty,
         const PreparedRegions* prepared) {
  const int w = image->getWidth(), h = image->getHeight();
  std::vector<int> side;
  ByteFloats floats;
  const bool bytes = floats.valid && readDirectly(image) && readDirectly(fgColours) &&
                     readDirectly(bgColours) && readDirectly(seedImage);
  if (bytes) {
    side = cutRegions(ByteReader{floats}, *image, *fgColours, *bgColours, *seedImage, regionMap,
                      regionCount, edgePenalty, true, prepared);
  } else {
    ITImage fgCopy(*fgColours), bgCopy(*bgColours), seedCopy(*seedImage), imageCopy(*image);
    fgCopy.convert(fgCopy.getNumChannels(), IPL_DEPTH_32F);
    bgCopy.convert(bgCopy.getNumChannels(), IPL_DEPTH_32F);
    seedCopy.convert(seedCopy.getNumChannels(), IPL_DEPTH_32F);
    imageCopy.convert(imageCopy.getNumChannels(), IPL_DEPTH_32F);
    side = cutRegions(FloatReader{}, imageCopy, fgCopy, bgCopy, seedCopy, regionMap, regionCount,
                      edgePenalty, false, prepared);
  }
  const long pixels = static_cast<long>(w) * h;
  std::unique_ptr<int[]> result(new int[pixels > 0 ? pixels : 1]);
  // On all workers: the labels are fresh memory, whose page faults a single thread would take
  // one after another.
  int* labels = result.get();
  parallelChunks(workerCount(0), pixels, [&](int, long begin, long end) {
    if (regionMap) {
      for (long j = begin; j < end; ++j) labels[j] = side[regionMap[j]];
    } else {
      std::copy(side.begin() + begin, side.begin() + end, labels + begin);
    }
  });
  itProgress("Cleaning Up\n");
  return result.release();
}

}  // namespace

namespace {

int* checkedCut(const char* operation, const ITImage* image, const ITImage* fgColours,
                const ITImage* bgColours, const ITImage* seedImage, const int* regionMap,
                int regionCount, int edgePenalty) {
  const char* problem = invalidInput(image, fgColours, bgColours, seedImage, regionMap, regionCount,
                                     regionMap == nullptr);
  if (problem != nullptr) {
    std::fprintf(stderr, "%s: %s; no cut made\n", operation, problem);
    return nullptr;
  }
  if (regionMap == nullptr) regionCount = image->getWidth() * image->getHeight();
  try {
    return cut(image, fgColours, bgColours, seedImage, regionMap, regionCount, edgePenalty,
               nullptr);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "%s: out of memory; no cut made\n", operation);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s; no cut made\n", operation, e.what());
  }
  return nullptr;
}

}  // namespace

int* Vornik(const ITImage* image, const ITImage* fgColours, const ITImage* bgColours,
            const ITImage* seedImage, int* regionMap, int regionCount, int edgePenalty) {
  if (regionMap == nullptr) {
    std::fprintf(stderr, "Vornik: the region map is missing; no cut made\n");
    return nullptr;
  }
  return checkedCut("Vornik", image, fgColours, bgColours, seedImage, regionMap, regionCount,
                    edgePenalty);
}

int* VornikPixels(const ITImage* image, const ITImage* fgColours, const ITImage* bgColours,
                  const ITImage* seedImage, int edgePenalty) {
  return checkedCut("VornikPixels", image, fgColours, bgColours, seedImage, nullptr, 0,
                    edgePenalty);
}

VornikRegions::VornikRegions() = default;
VornikRegions::~VornikRegions() = default;

bool VornikRegions::prepare(const ITImage* image, const int* regionMap, int regionCount) {
  data_.reset();
  const char* problem = nullptr;
  if (image == nullptr || image->getNumChannels() != 3) {
    problem = "the image must have 3 channels";
  } else if (regionMap == nullptr) {
    problem = "the region map is missing";
  } else if (regionCount < 1) {
    problem = "the region count must be at least 1";
  } else {
    const long pixels = static_cast<long>(image->getWidth()) * image->getHeight();
    for (long j = 0; j < pixels && !problem; ++j) {
      if (static_cast<unsigned>(regionMap[j]) >= static_cast<unsigned>(regionCount))
        problem = "a region number lies outside 0 .. regionCount - 1";
    }
  }
  if (problem) {
    std::fprintf(stderr, "VornikRegions::prepare: %s; nothing prepared\n", problem);
    return false;
  }
  try {
    auto made = std::make_unique<Data>();
    made->width = image->getWidth();
    made->height = image->getHeight();
    made->regionCount = regionCount;
    made->identity =
        isIdentityMap(regionMap, static_cast<long>(made->width) * made->height, regionCount);
    ByteFloats floats;
    if (made->identity) {
      // The grid gives the edges at every cut.
    } else if (floats.valid && readDirectly(image)) {
      listRegionEdges(ByteReader{floats}, *image, regionMap, regionCount, made.get());
    } else {
      ITImage copy(*image);
      copy.convert(copy.getNumChannels(), IPL_DEPTH_32F);
      listRegionEdges(FloatReader{}, copy, regionMap, regionCount, made.get());
    }
    data_ = std::move(made);
    return true;
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "VornikRegions::prepare: out of memory; nothing prepared\n");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "VornikRegions::prepare: %s; nothing prepared\n", e.what());
  }
  return false;
}

int* Vornik(const VornikRegions& regions, const ITImage* image, const ITImage* fgColours,
            const ITImage* bgColours, const ITImage* seedImage, const int* regionMap,
            int regionCount, int edgePenalty) {
  const VornikRegions::Data* prepared = regions.data_.get();
  const char* problem = nullptr;
  if (prepared == nullptr) {
    problem = "the regions are not prepared";
  } else if (regionMap == nullptr) {
    problem = "the region map is missing";
  } else if (image != nullptr &&
             (image->getWidth() != prepared->width || image->getHeight() != prepared->height)) {
    problem = "the image is not of the prepared regions' size";
  } else if (regionCount < prepared->regionCount) {
    problem = "the region count is below the prepared regions' count";
  } else {
    // The region numbers were checked when the regions were prepared.
    problem = invalidInput(image, fgColours, bgColours, seedImage, regionMap, regionCount, true);
  }
  if (problem != nullptr) {
    std::fprintf(stderr, "Vornik: %s; no cut made\n", problem);
    return nullptr;
  }
  try {
    return cut(image, fgColours, bgColours, seedImage, regionMap, regionCount, edgePenalty,
               prepared);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "Vornik: out of memory; no cut made\n");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Vornik: %s; no cut made\n", e.what());
  }
  return nullptr;
}
