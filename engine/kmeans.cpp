// K-means colour models of the seed strokes and the cluster lists read back from them.
// The clustering works on the sorted list of distinct seed colours of a class, not on a table.
#include "kmeans.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "clusterlist.h"
#include "colourkey.h"
#include "float4.h"
#include "itimage.h"
#include "kmeanssweep.h"
#include "parallel.h"
#include "progress.h"
#include "seeds.h"
#include "widevectors.h"

using kmeans_detail::Clusters;

namespace {

constexpr int MAX_PASSES = 100000;

// Open-addressing table of the colours met on seed pixels. A slot holds key + 1 from bit 16
// up (0: empty) and two bytes below: while the seeds are read, bit 0 (foreground) and bit 1
// (background) of byte 0 tell the classes of the colour; for the outputs, byte 1 holds its
// foreground and byte 0 its background cluster number (255: none). At most half the slots
// are used, so that the table stays small (8 bytes a slot) and probes short.
class ColourTable {
 public:
  ColourTable() : slots_(size_t{1} << 12, 0), mask_((1u << 12) - 1) {}
  // The slot of key, added with both low bytes 0 when it is missing.
  uint64_t* findOrAdd(uint32_t key) {
    const uint64_t tag = static_cast<uint64_t>(key + 1) << 16;
    uint64_t* slot = &slots_[home(key)];
    if ((*slot & ~uint64_t{0xffff}) == tag) return slot;  // the usual case
    return probe(key);
  }
  // The two low bytes of the slot of key, 0xffff when key is missing.
  uint32_t lowBytes(uint32_t key) const {
    const uint64_t tag = static_cast<uint64_t>(key + 1) << 16;
    for (uint32_t s = home(key);; s = (s + 1) & mask_) {
      const uint64_t slot = slots_[s];
      if ((slot & ~uint64_t{0xffff}) == tag) return static_cast<uint32_t>(slot & 0xffff);
      if (slot == 0) return 0xffff;
    }
  }
  // Sets both low bytes of every slot to 255.
  void clearLowBytes() {
    for (uint64_t& slot : slots_) {
      if (slot != 0) slot |= 0xffff;
    }
  }

 private:
  uint32_t home(uint32_t key) const { return hashBits(key, bits_); }
  __attribute__((noinline)) uint64_t* probe(uint32_t key) {
    const uint64_t tag = static_cast<uint64_t>(key + 1) << 16;
    for (uint32_t s = home(key);; s = (s + 1) & mask_) {
      uint64_t& slot = slots_[s];
      if ((slot & ~uint64_t{0xffff}) == tag) return &slot;
      if (slot == 0) {
        if (2 * (size_ + 1) > slots_.size()) return grow(key);
        ++size_;
        slot = tag;
        return &slot;
      }
    }
  }
  // Doubles the table, then adds key.
  uint64_t* grow(uint32_t key) {
    std::vector<uint64_t> old(2 * slots_.size(), 0);
    old.swap(slots_);
    mask_ = static_cast<uint32_t>(slots_.size() - 1);
    ++bits_;
    size_ = 0;
    for (uint64_t slot : old) {
      if (slot != 0) *probe(static_cast<uint32_t>(slot >> 16) - 1) = slot;
    }
    return probe(key);
  }
  std::vector<uint64_t> slots_;
  uint32_t mask_;
  int bits_ = 12;
  size_t size_ = 0;
};

// The distinct seed colours of one class.
struct SeedColours {
  std::vector<uint32_t> keys;     // first appearance order until ordered, then by key
  std::vector<int> entry;         // cluster number of each colour
  std::vector<float> c0, c1, c2;  // byte values as floats, same order
};

// Orders the colours by key, the visiting order of the clustering; the k-th distinct colour
// of a class (in order of first appearance) starts in cluster k mod 64.
void orderByKey(SeedColours* seeds) {
  const size_t n = seeds->keys.size();
  std::vector<uint64_t> order(n);
  for (size_t i = 0; i < n; ++i) order[i] = static_cast<uint64_t>(seeds->keys[i]) << 32 | i;
  std::sort(order.begin(), order.end());
  seeds->entry.resize(n);
  seeds->c0.resize(n);
  seeds->c1.resize(n);
  seeds->c2.resize(n);
  for (size_t r = 0; r < n; ++r) {
    const uint32_t key = static_cast<uint32_t>(order[r] >> 32);
    seeds->keys[r] = key;
    seeds->entry[r] = static_cast<int>(static_cast<uint32_t>(order[r]) % KMEANS_CLUSTERS);
    seeds->c0[r] = static_cast<float>(key >> 16);
    seeds->c1[r] = static_cast<float>((key >> 8) & 0xff);
    seeds->c2[r] = static_cast<float>(key & 0xff);
  }
}

// Sums below this are integers that single precision holds exactly.
constexpr int64_t EXACT_SUM_LIMIT = int64_t{1} << 24;

// The centres from each cluster's three sums and its count.
void setCentres(const float* sx, const float* sy, const float* sz, Clusters* cl) {
  for (int k = 0; k < KMEANS_CLUSTERS; ++k) {
    if (cl->count[k] > 0) {
      float c = static_cast<float>(cl->count[k]);
      cl->x[k] = sx[k] / c;
      cl->y[k] = sy[k] / c;
      cl->z[k] = sz[k] / c;
      cl->far[k] = 0.0f;
    } else {
      cl->x[k] = cl->y[k] = cl->z[k] = std::numeric_limits<float>::infinity();
      cl->far[k] = std::numeric_limits<float>::infinity();
    }
  }
}

// The counts and exact sums of the clusters as the entries give them.
void countMembers(const SeedColours& s, Clusters* cl) {
  std::fill(cl->count, cl->count + KMEANS_CLUSTERS, 0);
  std::fill(&cl->sum[0][0], &cl->sum[0][0] + 3 * KMEANS_CLUSTERS, int64_t{0});
  for (size_t i = 0; i < s.keys.size(); ++i) {
    const int k = s.entry[i];
    ++cl->count[k];
    cl->sum[0][k] += s.keys[i] >> 16;
    cl->sum[1][k] += (s.keys[i] >> 8) & 0xff;
    cl->sum[2][k] += s.keys[i] & 0xff;
  }
}

// Rebuilds the centres from the exact sums when the sums of the visiting order are exact:
// the members' byte values are non-negative integers, so while a cluster's total stays at
// most 2^24 every partial single-precision sum is an exact integer and the order of the
// additions does not matter. False (nothing done) otherwise.
bool rebuildFromSums(Clusters* cl) {
  float sx[KMEANS_CLUSTERS], sy[KMEANS_CLUSTERS], sz[KMEANS_CLUSTERS];
  for (int k = 0; k < KMEANS_CLUSTERS; ++k) {
    if (cl->sum[0][k] > EXACT_SUM_LIMIT || cl->sum[1][k] > EXACT_SUM_LIMIT ||
        cl->sum[2][k] > EXACT_SUM_LIMIT) {
      return false;
    }
    sx[k] = static_cast<float>(cl->sum[0][k]);
    sy[k] = static_cast<float>(cl->sum[1][k]);
    sz[k] = static_cast<float>(cl->sum[2][k]);
  }
  setCentres(sx, sy, sz, cl);
  return true;
}

void rebuild(const SeedColours& s, Clusters* cl) {
  float sx[KMEANS_CLUSTERS] = {}, sy[KMEANS_CLUSTERS] = {}, sz[KMEANS_CLUSTERS] = {};
  std::fill(cl->count, cl->count + KMEANS_CLUSTERS, 0);
  const size_t n = s.keys.size();
  // Each cluster's sums add its colours one after the other in visiting order; a run of
  // colours of one cluster is added in registers.
  size_t i = 0;
  while (i < n) {
    const int k = s.entry[i];
    float x = sx[k], y = sy[k], z = sz[k];
    size_t j = i;
    for (; j < n && s.entry[j] == k; ++j) {
      x += s.c0[j];
      y += s.c1[j];
      z += s.c2[j];
    }
    sx[k] = x;
    sy[k] = y;
    sz[k] = z;
    cl->count[k] += static_cast<int>(j - i);
    i = j;
  }
  setCentres(sx, sy, sz, cl);
}

// The lowest cluster number whose distance is strictly below bestD, or -1. Distances are
// those of squaredDistance, +infinity for clusters without a centre (adding 0 to a distance
// is exact). A scan with strict-less comparisons ends at the first occurrence of the
// minimum, which is what is returned; no distance is NaN and none is -0, so the order of the
// comparisons that find the minimum does not matter.
inline int nearerCluster(const Clusters& cl, float c0, float c1, float c2, float bestD) {
  float d[KMEANS_CLUSTERS];
  for (int m = 0; m < KMEANS_CLUSTERS; ++m) {
    d[m] = squaredDistance(c0, c1, c2, cl.x[m], cl.y[m], cl.z[m]) + cl.far[m];
  }
  Float4 low = load4(d);
  for (int m = 4; m < KMEANS_CLUSTERS; m += 4) low = min4(load4(d + m), low);
  const float lowest = lowestLane(low);
  if (!(lowest < bestD)) return -1;
  int m = 0;
  while (d[m] != lowest) ++m;
  return m;
}

}  // namespace

void kmeans_detail::moveColour(Clusters* cl, int from, int to, float c0, float c1, float c2) {
  const int64_t b[3] = {static_cast<int64_t>(c0), static_cast<int64_t>(c1),
                        static_cast<int64_t>(c2)};
  for (int i = 0; i < 3; ++i) {
    cl->sum[i][from] -= b[i];
    cl->sum[i][to] += b[i];
  }
  float n = static_cast<float>(cl->count[from]);
  cl->x[from] = cl->x[from] * n;
  cl->y[from] = cl->y[from] * n;
  cl->z[from] = cl->z[from] * n;
  cl->x[from] = cl->x[from] - c0;
  cl->y[from] = cl->y[from] - c1;
  cl->z[from] = cl->z[from] - c2;
  if (--cl->count[from] > 0) {
    n = static_cast<float>(cl->count[from]);
    cl->x[from] = cl->x[from] / n;
    cl->y[from] = cl->y[from] / n;
    cl->z[from] = cl->z[from] / n;
  } else {
    // Never chosen again: every distance to it is +infinity.
    cl->x[from] = cl->y[from] = cl->z[from] = std::numeric_limits<float>::infinity();
    cl->far[from] = std::numeric_limits<float>::infinity();
  }
  n = static_cast<float>(cl->count[to]);
  cl->x[to] = cl->x[to] * n;
  cl->y[to] = cl->y[to] * n;
  cl->z[to] = cl->z[to] * n;
  cl->x[to] = cl->x[to] + c0;
  cl->y[to] = cl->y[to] + c1;
  cl->z[to] = cl->z[to] + c2;
  n = static_cast<float>(++cl->count[to]);
  cl->x[to] = cl->x[to] / n;
  cl->y[to] = cl->y[to] / n;
  cl->z[to] = cl->z[to] / n;
}

bool kmeans_detail::sweepPortable(const SweepColours& s, Clusters* cl) {
  bool changed = false;
  for (size_t i = 0; i < s.n; ++i) {
    const int k = s.entry[i];
    const float c0 = s.c0[i], c1 = s.c1[i], c2 = s.c2[i];
    const float bestD = squaredDistance(c0, c1, c2, cl->x[k], cl->y[k], cl->z[k]);
    const int best = nearerCluster(*cl, c0, c1, c2, bestD);
    if (best < 0) continue;
    moveColour(cl, k, best, c0, c1, c2);
    s.entry[i] = best;
    changed = true;
  }
  return changed;
}

namespace {

// Passes of rebuild and sweep until no colour moves. The colours are visited in key order,
// which is the order a table indexed by the three bytes would be walked in, so sums and
// moves happen in exactly that order.
void cluster(SeedColours* s, Clusters* cl) {
#ifdef VORNIK_WIDE_KERNELS
  static const bool wide = wideVectorsAvailable();
  auto sweep = wide ? kmeans_detail::sweepAvx512 : kmeans_detail::sweepPortable;
#else
  auto sweep = kmeans_detail::sweepPortable;
#endif
  const kmeans_detail::SweepColours colours{s->keys.size(), s->entry.data(), s->c0.data(),
                                            s->c1.data(), s->c2.data()};
  countMembers(*s, cl);
  bool changed = true;
  for (int passes = 0; changed && passes < MAX_PASSES; ++passes) {
    if (!rebuildFromSums(cl)) rebuild(*s, cl);
    changed = sweep(colours, cl);
  }
}

// What a pixel gets in one class from its colour's cluster number k (255: none), packed in
// one word: k in byte 0 and the colour in bytes 1 to 3, the centre truncated toward zero or
// white.
void classRecords(const Clusters& cl, uint32_t* records) {
  for (int k = 0; k < 256; ++k) records[k] = 0xffffffffu;
  for (int k = 0; k < KMEANS_CLUSTERS; ++k) {
    if (cl.count[k] == 0) continue;  // no colour is in it
    // Centres lie within the byte range.
    const uint32_t r = static_cast<unsigned char>(static_cast<int>(cl.x[k]));
    const uint32_t g = static_cast<unsigned char>(static_cast<int>(cl.y[k]));
    const uint32_t b = static_cast<unsigned char>(static_cast<int>(cl.z[k]));
    records[k] = static_cast<uint32_t>(k) | r << 8 | g << 16 | b << 24;
  }
}

// The seed colours with their cluster numbers in both classes, and the outputs of the
// cluster numbers.
struct OutputTable {
  const ColourTable& colours;
  uint32_t fgRecords[256], bgRecords[256];
  // A pixel's foreground record in the low, its background record in the high half.
  uint64_t of(uint32_t key) const {
    const uint32_t clusters = colours.lowBytes(key);
    return fgRecords[clusters >> 8] | static_cast<uint64_t>(bgRecords[clusters & 0xff]) << 32;
  }
};

// The records of every pixel of row y of image, into row.
void rowRecords(const ITImage* image, int y, const OutputTable& table, uint64_t* row) {
  const int w = image->getWidth();
  const unsigned char* in = static_cast<const unsigned char*>(image->getRow(y));
  uint32_t lastKey = NO_COLOUR_KEY;
  uint64_t record = 0;  // set at the first pixel, whose key differs from NO_COLOUR_KEY
  for (int x = 0; x < w; ++x) {
    const uint32_t key = colourKey(in + 3 * x);
    if (key != lastKey) {
      record = table.of(key);
      lastKey = key;
    }
    row[x] = record;
  }
}

// Writes one class's part (shift 0 foreground, 32 background) of the records of a row; no
// cluster numbers when outIndex is null.
void writeClassRow(const uint64_t* row, int w, int shift, unsigned char* outIndex,
                   unsigned char* outColour) {
  for (int x = 0; x < w; ++x) {
    const uint32_t part = static_cast<uint32_t>(row[x] >> shift);
    if (outIndex) outIndex[x] = static_cast<unsigned char>(part);
    outColour[3 * x] = static_cast<unsigned char>(part >> 8);
    outColour[3 * x + 1] = static_cast<unsigned char>(part >> 16);
    outColour[3 * x + 2] = static_cast<unsigned char>(part >> 24);
  }
}

// The row of an output image, null for a missing output.
unsigned char* outputRow(ITImage* out, int y) {
  return out ? static_cast<unsigned char*>(out->getRow(y)) : nullptr;
}

// Writes the cluster numbers (where index is not null) and colours of every pixel's colour,
// the foreground outputs first. When a colour output is the image itself, the background outputs
// must be looked up from the colours the foreground outputs wrote, so the classes are then written
// one after the other on this thread; otherwise both from one lookup per pixel, rows split over
// threads (each row is read and written by one thread only, so the result is that of one thread).
void writeOutputs(const ITImage* image, const OutputTable& table, ITImage* const* index,
                  ITImage* const* colours) {
  const int w = image->getWidth(), h = image->getHeight();
  const bool aliased = colours[0]->getImageData() == image->getImageData() ||
                       colours[1]->getImageData() == image->getImageData();
  if (aliased) {
    std::vector<uint64_t> records(static_cast<size_t>(w));
    for (int d = 0; d < 2; ++d) {
      for (int y = 0; y < h; ++y) {
        rowRecords(image, y, table, records.data());
        writeClassRow(records.data(), w, 32 * d, outputRow(index[d], y),
                      static_cast<unsigned char*>(colours[d]->getRow(y)));
      }
    }
    return;
  }
  constexpr int ROWS_PER_THREAD = 64;
  imbrix::parallelFor(
      0, h,
      [&](int lo, int hi) {
        std::vector<uint64_t> records(static_cast<size_t>(w));
        for (int y = lo; y < hi; ++y) {
          rowRecords(image, y, table, records.data());
          for (int d = 0; d < 2; ++d) {
            writeClassRow(records.data(), w, 32 * d, outputRow(index[d], y),
                          static_cast<unsigned char*>(colours[d]->getRow(y)));
          }
        }
      },
      ROWS_PER_THREAD);
}

bool usableOutput(const ITImage* out, int channels, const ITImage* image) {
  return out != nullptr && out->getNumChannels() == channels && out->getDepth() == IPL_DEPTH_8U &&
         out->getWidth() >= image->getWidth() && out->getHeight() >= image->getHeight();
}

// The distinct seed colours of each class in rows y0 .. y1 - 1, in order of first appearance;
// seen records which classes each colour was listed for.
void bandSeedColours(const ITImage* image, const ITImage* seedImage, int y0, int y1,
                     ColourTable* seen, std::vector<uint32_t>* keys) {
  const int w = image->getWidth();
  for (int y = y0; y < y1; ++y) {
    const unsigned char* in = static_cast<const unsigned char*>(image->getRow(y));
    const unsigned char* seed = static_cast<const unsigned char*>(seedImage->getRow(y));
    uint32_t lastKey[2] = {NO_COLOUR_KEY, NO_COLOUR_KEY};  // per class: a colour already taken
    for (int x = 0; x < w; ++x) {
      const seeds::Kind kind = seeds::kindOf(seed + 4 * x);
      if (kind == seeds::KIND_UNMARKED) continue;
      const int c = kind == seeds::KIND_FOREGROUND ? 0 : 1;
      const uint32_t key = colourKey(in + 3 * x);
      if (key == lastKey[c]) continue;
      lastKey[c] = key;
      uint64_t* slot = seen->findOrAdd(key);
      if (*slot & (1u << c)) continue;
      *slot |= 1u << c;
      keys[c].push_back(key);
    }
  }
}

// Reads the distinct seed colours of both classes, in order of first appearance, into
// fg.keys and bg.keys; table gets every one of them. Bands of rows list their own on threads of
// their own; the lists joined in band order, each colour kept where it comes first, are those
// of one pass in raster order.
void readSeedColours(const ITImage* image, const ITImage* seedImage, ColourTable* table,
                     SeedColours* fg, SeedColours* bg) {
  const int h = image->getHeight();
  const int bands = std::max(1, std::min(imbrix::threadCount(), h / 64));
  if (bands == 1) {
    std::vector<uint32_t> keys[2];
    bandSeedColours(image, seedImage, 0, h, table, keys);
    fg->keys.swap(keys[0]);
    bg->keys.swap(keys[1]);
    return;
  }
  std::vector<std::vector<uint32_t>> listed(static_cast<size_t>(bands) * 2);
  imbrix::parallelFor(0, bands, [&](int b0, int b1) {
    for (int b = b0; b < b1; ++b) {
      ColourTable seen;
      const int y0 = static_cast<int>(static_cast<long>(h) * b / bands);
      const int y1 = static_cast<int>(static_cast<long>(h) * (b + 1) / bands);
      bandSeedColours(image, seedImage, y0, y1, &seen, &listed[static_cast<size_t>(b) * 2]);
    }
  });
  for (int b = 0; b < bands; ++b) {
    for (int c = 0; c < 2; ++c) {
      std::vector<uint32_t>& keys = (c == 0 ? fg : bg)->keys;
      for (const uint32_t key : listed[static_cast<size_t>(b) * 2 + c]) {
        uint64_t* slot = table->findOrAdd(key);
        if (*slot & (1u << c)) continue;
        *slot |= 1u << c;
        keys.push_back(key);
      }
    }
  }
}

}  // namespace

// The clustering of one class: its colours by key with their cluster numbers and the output
// records of its clusters, for the list of distinct colours in order of first appearance.
struct KMeansCache::Class {
  bool valid = false;
  std::vector<uint32_t> firstSeen;
  std::vector<uint32_t> keys;
  std::vector<int> entry;
  uint32_t records[256];
};

struct KMeansCache::State {
  Class classes[2];
};

KMeansCache::KMeansCache() : state(std::make_unique<State>()) {}
KMeansCache::~KMeansCache() = default;

void KMeansCache::clear() {
  state = std::make_unique<State>();
  lastReused = 0;
}

void KMeans(ITImage* image, ITImage* seedImage, ITImage* fgIndex, ITImage* bgIndex,
            ITImage* fgColours, ITImage* bgColours) {
  KMeans(image, seedImage, fgIndex, bgIndex, fgColours, bgColours, nullptr);
}

namespace {

// The clustering part of KMeans on checked inputs: the distinct seed colours of each class
// (with its progress lines), their clusters (a class whose colours did not change taken from
// cached, the cache's two classes, or none when null; *reused counts those), and in table and
// *outputs what every seed colour's pixels get.
void clusterClasses(const ITImage* image, const ITImage* seedImage, KMeansCache::Class* cached,
                    int* reused, ColourTable* table, OutputTable* outputs) {
  SeedColours seedColours[2];
  readSeedColours(image, seedImage, table, &seedColours[0], &seedColours[1]);
  itProgress("Foreground: %d\n", static_cast<int>(seedColours[0].keys.size()));
  itProgress("Background: %d\n", static_cast<int>(seedColours[1].keys.size()));

  // A class's clustering depends on nothing but its list of distinct colours in order of
  // first appearance, so the same list gives the same clusters: those are taken as they are.
  KMeansCache::Class fresh[2];
  KMeansCache::Class* result[2] = {&fresh[0], &fresh[1]};
  std::vector<int> todo;
  if (reused) *reused = 0;
  for (int c = 0; c < 2; ++c) {
    if (cached) {
      KMeansCache::Class& held = cached[c];
      result[c] = &held;
      if (held.valid && held.firstSeen == seedColours[c].keys) {
        ++*reused;
        continue;
      }
      held.valid = false;
      held.firstSeen = seedColours[c].keys;
    }
    todo.push_back(c);
  }
  // The classes share nothing while they cluster, so each may run on a thread of its own.
  imbrix::parallelFor(0, static_cast<int>(todo.size()), [&](int lo, int hi) {
    for (int t = lo; t < hi; ++t) {
      const int c = todo[static_cast<size_t>(t)];
      SeedColours& colours = seedColours[c];
      Clusters clusters{};
      orderByKey(&colours);
      cluster(&colours, &clusters);
      KMeansCache::Class& out = *result[c];
      out.keys.swap(colours.keys);
      out.entry.swap(colours.entry);
      classRecords(clusters, out.records);
      out.valid = true;
    }
  });

  table->clearLowBytes();
  for (int c = 0; c < 2; ++c) {
    const KMeansCache::Class& done = *result[c];
    const int shift = c == 0 ? 8 : 0;
    for (size_t r = 0; r < done.keys.size(); ++r) {
      uint64_t* slot = table->findOrAdd(done.keys[r]);
      *slot = (*slot & ~(uint64_t{0xff} << shift)) | static_cast<uint64_t>(done.entry[r]) << shift;
    }
  }
  std::copy(result[0]->records, result[0]->records + 256, outputs->fgRecords);
  std::copy(result[1]->records, result[1]->records + 256, outputs->bgRecords);
}

bool validInputs(const ITImage* image, const ITImage* seedImage) {
  return image != nullptr && seedImage != nullptr && image->getNumChannels() == 3 &&
         seedImage->getNumChannels() == 4 && image->getWidth() == seedImage->getWidth() &&
         image->getHeight() == seedImage->getHeight();
}

// The colour key of a class's part of a pixel record: white where the colour is none of the
// class's.
uint32_t recordColour(uint32_t part) {
  return ((part >> 8) & 0xff) << 16 | ((part >> 16) & 0xff) << 8 | part >> 24;
}

// The first KMEANS_CLUSTERS distinct colours other than white of each class's colour output, in
// raster order, read from the records without writing the outputs. Bands of rows list their own
// first ones on threads of their own; the lists joined in band order give the first ones of the
// whole image, since a colour among those is among the first of the band it first appears in.
void firstModelColours(const ITImage* image, const OutputTable& table,
                       std::vector<uint32_t>* found) {
  const int w = image->getWidth(), h = image->getHeight();
  const int bands = std::max(1, std::min(imbrix::threadCount(), h / 64));
  std::vector<std::vector<uint32_t>> listed(static_cast<size_t>(bands) * 2);
  auto add = [](std::vector<uint32_t>* list, uint32_t key) {
    if (list->size() < KMEANS_CLUSTERS && key != 0xffffffu &&
        std::find(list->begin(), list->end(), key) == list->end())
      list->push_back(key);
  };
  imbrix::parallelFor(0, bands, [&](int b0, int b1) {
    std::vector<uint64_t> records(static_cast<size_t>(w));
    for (int b = b0; b < b1; ++b) {
      std::vector<uint32_t>* own = &listed[static_cast<size_t>(b) * 2];
      const int y1 = static_cast<int>(static_cast<long>(h) * (b + 1) / bands);
      for (int y = static_cast<int>(static_cast<long>(h) * b / bands); y < y1; ++y) {
        if (own[0].size() == KMEANS_CLUSTERS && own[1].size() == KMEANS_CLUSTERS) break;
        rowRecords(image, y, table, records.data());
        uint64_t last = ~uint64_t{0};
        for (int x = 0; x < w; ++x) {
          if (records[x] == last) continue;
          last = records[x];
          add(&own[0], recordColour(static_cast<uint32_t>(last)));
          add(&own[1], recordColour(static_cast<uint32_t>(last >> 32)));
        }
      }
    }
  });
  for (int c = 0; c < 2; ++c)
    for (int b = 0; b < bands; ++b)
      for (uint32_t key : listed[static_cast<size_t>(b) * 2 + c]) add(&found[c], key);
}

}  // namespace

std::unique_ptr<ITImage> clusterListImage(const std::vector<uint32_t>& keys) {
  const int n = std::max<int>(1, static_cast<int>(keys.size()));
  auto model = std::make_unique<ITImage>(n, 1, 3, IPL_DEPTH_8U, true);
  unsigned char* out = static_cast<unsigned char*>(model->getRow(0));
  for (size_t i = 0; i < keys.size(); ++i) {
    out[3 * i] = static_cast<unsigned char>(keys[i] >> 16);
    out[3 * i + 1] = static_cast<unsigned char>(keys[i] >> 8);
    out[3 * i + 2] = static_cast<unsigned char>(keys[i]);
  }
  return model;
}

namespace {

// KMeans with the cluster numbers (numbers true: both index outputs must be usable) or without
// them (both index outputs null). cached and reused as clusterClasses takes them.
void clusterAndWrite(ITImage* image, ITImage* seedImage, bool numbers, ITImage* fgIndex,
                     ITImage* bgIndex, ITImage* fgColours, ITImage* bgColours,
                     KMeansCache::Class* cached, int* reused) {
  itProgress("Performing K-Means Clustering...\n");
  if (!validInputs(image, seedImage)) return;
  if ((numbers && (!usableOutput(fgIndex, 1, image) || !usableOutput(bgIndex, 1, image))) ||
      !usableOutput(fgColours, 3, image) || !usableOutput(bgColours, 3, image)) {
    std::fprintf(stderr,
                 "KMeans: output images must be 8-bit, 1 or 3 channels and as large as the "
                 "image\n");
    return;
  }
  ColourTable table;
  OutputTable outputs{table, {}, {}};
  clusterClasses(image, seedImage, cached, reused, &table, &outputs);
  ITImage* const index[2] = {fgIndex, bgIndex};
  ITImage* const colours[2] = {fgColours, bgColours};
  writeOutputs(image, outputs, index, colours);
}

}  // namespace

void KMeans(ITImage* image, ITImage* seedImage, ITImage* fgIndex, ITImage* bgIndex,
            ITImage* fgColours, ITImage* bgColours, KMeansCache* cache) {
  clusterAndWrite(image, seedImage, true, fgIndex, bgIndex, fgColours, bgColours,
                  cache ? cache->state->classes : nullptr, cache ? &cache->lastReused : nullptr);
}

void KMeansColours(ITImage* image, ITImage* seedImage, ITImage* fgColours, ITImage* bgColours,
                   KMeansCache* cache) {
  clusterAndWrite(image, seedImage, false, nullptr, nullptr, fgColours, bgColours,
                  cache ? cache->state->classes : nullptr, cache ? &cache->lastReused : nullptr);
}

void KMeansModels(ITImage* image, ITImage* seedImage, std::unique_ptr<ITImage>* fgModel,
                  std::unique_ptr<ITImage>* bgModel, KMeansCache* cache) {
  itProgress("Performing K-Means Clustering...\n");
  std::vector<uint32_t> found[2];
  if (validInputs(image, seedImage)) {
    ColourTable table;
    OutputTable outputs{table, {}, {}};
    clusterClasses(image, seedImage, cache ? cache->state->classes : nullptr,
                   cache ? &cache->lastReused : nullptr, &table, &outputs);
    firstModelColours(image, outputs, found);
  }
  *fgModel = clusterListImage(found[0]);
  *bgModel = clusterListImage(found[1]);
}

ClusterList::ClusterList() {
  for (int k = 0; k < KMEANS_CLUSTERS; ++k) {
    slots[k] = storage[k];
    storage[k][0] = storage[k][1] = storage[k][2] = -1.0f;
  }
}

namespace {

// The first KMEANS_CLUSTERS distinct colours other than white of rows y0 .. y1 - 1 of a cluster
// colour image, in raster order, as insertRGB would take them into an empty list (a colour that
// equals none listed is new, so a NaN always is). Runs of one colour are looked at once, and
// byte colours met recently (a small direct-mapped set) too.
std::vector<std::array<float, 3>> firstColours(const ITImage& colours, const float* byteValue,
                                               int y0, int y1) {
  std::vector<std::array<float, 3>> found;
  const int w = colours.getWidth();
  float last[3] = {0, 0, 0};
  bool haveLast = false;
  constexpr int SEEN_BITS = 12;
  std::vector<uint32_t> seen(byteValue != nullptr ? 1u << SEEN_BITS : 0, NO_COLOUR_KEY);
  for (int y = y0; y < y1 && found.size() < KMEANS_CLUSTERS; ++y) {
    const void* row = colours.getRow(y);
    uint32_t lastKey = NO_COLOUR_KEY;
    for (int x = 0; x < w; ++x) {
      float c[3];
      if (byteValue != nullptr) {
        const unsigned char* b = static_cast<const unsigned char*>(row) + 3 * x;
        const uint32_t key = colourKey(b);
        if (key == lastKey) continue;
        lastKey = key;
        uint32_t& slot = seen[hashBits(key, SEEN_BITS)];
        if (slot == key) continue;
        slot = key;
        c[0] = byteValue[b[0]];
        c[1] = byteValue[b[1]];
        c[2] = byteValue[b[2]];
      } else {
        std::memcpy(c, static_cast<const float*>(row) + 3 * x, sizeof c);
      }
      if (haveLast && c[0] == last[0] && c[1] == last[1] && c[2] == last[2]) continue;
      std::memcpy(last, c, sizeof last);
      haveLast = true;
      // White is never taken, and (-1, -1, -1) goes into a free slot, which it leaves looking
      // free: neither changes the list.
      if (c[0] == 1.0f && c[1] == 1.0f && c[2] == 1.0f) continue;
      if (c[0] == -1.0f && c[1] == -1.0f && c[2] == -1.0f) continue;
      const bool listed =
          std::any_of(found.begin(), found.end(), [&](const std::array<float, 3>& f) {
            return f[0] == c[0] && f[1] == c[1] && f[2] == c[2];
          });
      if (listed) continue;
      found.push_back({c[0], c[1], c[2]});
      if (found.size() == KMEANS_CLUSTERS) break;
    }
  }
  return found;
}

}  // namespace

void fillClusterList(const ITImage& colours, const float* byteValue, float** slots) {
  if (colours.getNumChannels() != 3) return;
  // Bands of rows list their first colours on threads of their own, and the lists go to
  // insertRGB in band order. A colour that the list takes is among the first KMEANS_CLUSTERS of
  // the band it first appears in (every colour before it in that band was taken before it, or
  // was in the list already, and the list holds at most KMEANS_CLUSTERS), and the band lists in
  // band order pass the colours in the order of their first appearance in the image: the list
  // is the one a pass over every pixel in raster order gives.
  const int h = colours.getHeight();
  const int bands = std::max(1, std::min(imbrix::threadCount(), h / 64));
  std::vector<std::vector<std::array<float, 3>>> listed(static_cast<size_t>(bands));
  imbrix::parallelFor(0, bands, [&](int b0, int b1) {
    for (int b = b0; b < b1; ++b) {
      const int y0 = static_cast<int>(static_cast<long>(h) * b / bands);
      const int y1 = static_cast<int>(static_cast<long>(h) * (b + 1) / bands);
      listed[static_cast<size_t>(b)] = firstColours(colours, byteValue, y0, y1);
    }
  });
  for (const std::vector<std::array<float, 3>>& band : listed) {
    for (const std::array<float, 3>& c : band) insertRGB(c.data(), slots);
  }
}

ColourModel::ColourModel(const float* const* slots) {
  int count = 0;
  for (int k = 0; k < KMEANS_CLUSTERS; ++k) {
    const float* s = slots[k];
    bool seen = false;
    for (int m = 0; m < count && !seen; ++m) {
      seen = x_[m] == s[0] && y_[m] == s[1] && z_[m] == s[2];
    }
    if (!seen) {
      x_[count] = s[0];
      y_[count] = s[1];
      z_[count] = s[2];
      ++count;
    }
  }
  // Padded to whole groups of 4 with copies of slot 0, which change neither extreme.
  padded_ = (count + 3) / 4 * 4;
  for (int m = count; m < MAX; ++m) {
    x_[m] = x_[0];
    y_[m] = y_[0];
    z_[m] = z_[0];
  }
}

float ColourModel::delta(const float* colour) const {
  // The extremes of a set do not depend on the order they are found in.
  const Float4 c0 = splat4(colour[0]), c1 = splat4(colour[1]), c2 = splat4(colour[2]);
  Float4 lo = splat4(std::numeric_limits<float>::infinity()), hi = splat4(-1.0f);
  for (int m = 0; m < padded_; m += 4) {
    // ((d0 * d0 + d1 * d1) + d2 * d2) per lane, as squaredDistance adds them.
    const Float4 d0 = c0 - load4(x_ + m), d1 = c1 - load4(y_ + m), d2 = c2 - load4(z_ + m);
    const Float4 sum = d0 * d0 + d1 * d1 + d2 * d2;
    lo = min4(sum, lo);
    hi = max4(sum, hi);
  }
  // The square root rounded to float is monotonic, so the smallest and largest distances
  // are the roots of the smallest and largest squared sums.
  const float smallest = std::min(100000000.0f, std::sqrt(lowestLane(lo)));
  const float largest = std::max(0.0f, std::sqrt(highestLane(hi)));
  return smallest / largest;
}

void extractClusters(ITImage* image, float** clusters) {
  if (image->getNumChannels() != 3) return;
  if (image->getDepth() != IPL_DEPTH_32F) {
    std::fprintf(stderr, "extractClusters: the cluster image must be of float depth\n");
    return;
  }
  for (int k = 0; k < KMEANS_CLUSTERS; ++k) {
    clusters[k][0] = clusters[k][1] = clusters[k][2] = -1.0f;
  }
  fillClusterList(*image, nullptr, clusters);
}

void insertRGB(const float* colour, float** clusters) {
  if (colour[0] == 1.0f && colour[1] == 1.0f && colour[2] == 1.0f) return;
  for (int k = 0; k < KMEANS_CLUSTERS; ++k) {
    float* slot = clusters[k];
    if (slot[0] == -1.0f && slot[1] == -1.0f && slot[2] == -1.0f) {
      slot[0] = colour[0];
      slot[1] = colour[1];
      slot[2] = colour[2];
      return;
    }
    if (slot[0] == colour[0] && slot[1] == colour[1] && slot[2] == colour[2]) return;
  }
}

float minDelta(const float* colour, float** clusters) {
  return ColourModel(clusters).delta(colour);
}
