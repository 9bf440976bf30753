// K-means colour models of the seed strokes and the cluster lists read back from them.
// The clustering works on the sorted list of distinct seed colours of a class, not on a table.
#include "kmeans.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include "itimage.h"
#include "widevectors.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace {

constexpr int MAX_PASSES = 100000;
constexpr uint32_t NO_KEY = 0xffffffffu;

// Colour key: byte 0 in the high bits, so ascending keys visit colours in the order
// byte 0 ascending, then byte 1, then byte 2.
inline uint32_t colourKey(const unsigned char* p) {
  return (static_cast<uint32_t>(p[0]) << 16) | (static_cast<uint32_t>(p[1]) << 8) | p[2];
}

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
  uint32_t home(uint32_t key) const { return (key * 2654435761u) >> shift_ & mask_; }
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
    --shift_;
    size_ = 0;
    for (uint64_t slot : old) {
      if (slot != 0) *probe(static_cast<uint32_t>(slot >> 16) - 1) = slot;
    }
    return probe(key);
  }
  std::vector<uint64_t> slots_;
  uint32_t mask_;
  int shift_ = 32 - 12;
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

// Cluster state: centres in byte units; an empty cluster has no centre, which the sweep sees
// as an infinite distance through `far`.
struct Clusters {
  alignas(64) float x[KMEANS_CLUSTERS];
  alignas(64) float y[KMEANS_CLUSTERS];
  alignas(64) float z[KMEANS_CLUSTERS];
  // A cluster without a centre has +infinity as its centre components, so that every
  // distance to it is +infinity (no NaN: only squares are added), and in far.
  alignas(64) float far[KMEANS_CLUSTERS];  // 0 with a centre, +infinity without
  int count[KMEANS_CLUSTERS];
  // Exact sums of the members' byte values, kept up to date by the moves.
  int64_t sum[3][KMEANS_CLUSTERS];
};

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

// Squared distance rounded to float at every step: ((dx*dx + dy*dy) + dz*dz).
inline float squaredDistance(float a0, float a1, float a2, float b0, float b1, float b2) {
  float d0 = a0 - b0, d1 = a1 - b1, d2 = a2 - b2;
  return d0 * d0 + d1 * d1 + d2 * d2;
}

// The lowest cluster number whose distance is strictly below bestD, or -1. Distances are
// those of squaredDistance, +infinity for clusters without a centre (adding 0 to a distance
// is exact). A scan with strict-less comparisons ends at the first occurrence of the
// minimum, which is what is returned; no distance is NaN, so the order of the comparisons
// that find the minimum does not matter.
inline int nearerClusterPlain(const Clusters& cl, float c0, float c1, float c2, float bestD) {
  alignas(16) float d[KMEANS_CLUSTERS];
  for (int m = 0; m < KMEANS_CLUSTERS; ++m) {
    d[m] = squaredDistance(c0, c1, c2, cl.x[m], cl.y[m], cl.z[m]) + cl.far[m];
  }
  float lowest;
#ifdef __SSE2__
  __m128 v = _mm_load_ps(d);
  for (int m = 4; m < KMEANS_CLUSTERS; m += 4) v = _mm_min_ps(v, _mm_load_ps(d + m));
  v = _mm_min_ps(v, _mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 0, 3, 2)));
  v = _mm_min_ps(v, _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 3, 0, 1)));
  lowest = _mm_cvtss_f32(v);
#else
  lowest = d[0];
  for (int m = 1; m < KMEANS_CLUSTERS; ++m) lowest = d[m] < lowest ? d[m] : lowest;
#endif
  if (!(lowest < bestD)) return -1;
  int m = 0;
  while (d[m] != lowest) ++m;
  return m;
}

#if defined(__x86_64__) && defined(__GNUC__)
#define VORNIK_KMEANS_AVX512 1
#endif

// Moves colour c out of cluster from into cluster to, each step rounded to float.
void moveColour(Clusters* cl, int from, int to, float c0, float c1, float c2) {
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

// One sweep over the colours in visiting order; true when a colour moved.
bool sweepPlain(SeedColours* s, Clusters* cl) {
  bool changed = false;
  const size_t n = s->keys.size();
  for (size_t i = 0; i < n; ++i) {
    const int k = s->entry[i];
    const float c0 = s->c0[i], c1 = s->c1[i], c2 = s->c2[i];
    // The colour moves to the lowest-numbered centre strictly nearer than its own.
    const float bestD = squaredDistance(c0, c1, c2, cl->x[k], cl->y[k], cl->z[k]);
    const int best = nearerClusterPlain(*cl, c0, c1, c2, bestD);
    if (best < 0) continue;
    moveColour(cl, k, best, c0, c1, c2);
    s->entry[i] = best;
    changed = true;
  }
  return changed;
}

#ifdef VORNIK_KMEANS_AVX512
// The same sweep with 16 lanes and the centres held in registers between moves: the same
// single-precision operations (no fused multiply-add), so the same distances and choices.
constexpr int GROUPS = KMEANS_CLUSTERS / 16;

__attribute__((target("avx512f"))) inline void loadCentres(const Clusters& cl, __m512* cx,
                                                           __m512* cy, __m512* cz) {
  for (int g = 0; g < GROUPS; ++g) {
    cx[g] = _mm512_load_ps(cl.x + 16 * g);
    cy[g] = _mm512_load_ps(cl.y + 16 * g);
    cz[g] = _mm512_load_ps(cl.z + 16 * g);
  }
}

__attribute__((target("avx512f"))) bool sweepWide(SeedColours* s, Clusters* cl) {
  __m512 cx[GROUPS], cy[GROUPS], cz[GROUPS];
  loadCentres(*cl, cx, cy, cz);
  bool changed = false;
  const size_t n = s->keys.size();
  for (size_t i = 0; i < n; ++i) {
    const int k = s->entry[i];
    const float c0 = s->c0[i], c1 = s->c1[i], c2 = s->c2[i];
    const float bestD = squaredDistance(c0, c1, c2, cl->x[k], cl->y[k], cl->z[k]);
    const __m512 v0 = _mm512_set1_ps(c0), v1 = _mm512_set1_ps(c1), v2 = _mm512_set1_ps(c2);
    const __m512 own = _mm512_set1_ps(bestD);
    __m512 d[GROUPS];
    // Most colours stay: no lane below the own distance, found without a reduction.
    unsigned nearer = 0;
    for (int g = 0; g < GROUPS; ++g) {
      const __m512 d0 = _mm512_sub_ps(v0, cx[g]), d1 = _mm512_sub_ps(v1, cy[g]),
                   d2 = _mm512_sub_ps(v2, cz[g]);
      const __m512 sum = _mm512_add_ps(_mm512_add_ps(_mm512_mul_ps(d0, d0), _mm512_mul_ps(d1, d1)),
                                       _mm512_mul_ps(d2, d2));
      d[g] = sum;  // +infinity for clusters without a centre
      nearer |= _mm512_cmp_ps_mask(d[g], own, _CMP_LT_OQ);
    }
    if (nearer == 0) continue;
    __m512 lowest = d[0];
    for (int g = 1; g < GROUPS; ++g) lowest = _mm512_min_ps(lowest, d[g]);
    const float low = _mm512_reduce_min_ps(lowest);
    const __m512 target = _mm512_set1_ps(low);
    int best = 0;
    for (int g = 0;; ++g) {
      const unsigned mask = _mm512_cmp_ps_mask(d[g], target, _CMP_EQ_OQ);
      if (mask != 0) {
        best = 16 * g + __builtin_ctz(mask);
        break;
      }
    }
    moveColour(cl, k, best, c0, c1, c2);
    loadCentres(*cl, cx, cy, cz);
    s->entry[i] = best;
    changed = true;
  }
  return changed;
}
#endif

// Passes of rebuild and sweep until no colour moves. The colours are visited in key order,
// which is the order a table indexed by the three bytes would be walked in, so sums and
// moves happen in exactly that order.
void cluster(SeedColours* s, Clusters* cl) {
#ifdef VORNIK_KMEANS_AVX512
  static const bool wide = wideVectorsAvailable();
  auto sweep = wide ? sweepWide : sweepPlain;
#else
  auto sweep = sweepPlain;
#endif
  countMembers(*s, cl);
  bool changed = true;
  for (int passes = 0; changed && passes < MAX_PASSES; ++passes) {
    if (!rebuildFromSums(cl)) rebuild(*s, cl);
    changed = sweep(s, cl);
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
  uint32_t lastKey = NO_KEY;
  uint64_t record = 0;  // set at the first pixel, whose key differs from NO_KEY
  for (int x = 0; x < w; ++x) {
    const uint32_t key = colourKey(in + 3 * x);
    if (key != lastKey) {
      record = table.of(key);
      lastKey = key;
    }
    row[x] = record;
  }
}

// Writes one class's part (shift 0 foreground, 32 background) of the records of a row.
void writeClassRow(const uint64_t* row, int w, int shift, unsigned char* outIndex,
                   unsigned char* outColour) {
  for (int x = 0; x < w; ++x) {
    const uint32_t part = static_cast<uint32_t>(row[x] >> shift);
    outIndex[x] = static_cast<unsigned char>(part);
    outColour[3 * x] = static_cast<unsigned char>(part >> 8);
    outColour[3 * x + 1] = static_cast<unsigned char>(part >> 16);
    outColour[3 * x + 2] = static_cast<unsigned char>(part >> 24);
  }
}

// Writes the cluster numbers and colours of every pixel's colour, the foreground outputs
// first. When a colour output is the image itself, the background outputs must be looked up
// from the colours the foreground outputs wrote, so the classes are then written one after
// the other; otherwise both from one lookup per pixel.
void writeOutputs(const ITImage* image, const OutputTable& table, ITImage* const* index,
                  ITImage* const* colours) {
  const int w = image->getWidth(), h = image->getHeight();
  std::vector<uint64_t> records(static_cast<size_t>(w));
  const bool aliased = colours[0]->getImageData() == image->getImageData() ||
                       colours[1]->getImageData() == image->getImageData();
  for (int c = 0; c < (aliased ? 2 : 1); ++c) {
    for (int y = 0; y < h; ++y) {
      rowRecords(image, y, table, records.data());
      for (int d = aliased ? c : 0; d <= (aliased ? c : 1); ++d) {
        writeClassRow(records.data(), w, 32 * d, static_cast<unsigned char*>(index[d]->getRow(y)),
                      static_cast<unsigned char*>(colours[d]->getRow(y)));
      }
    }
  }
}

bool usableOutput(const ITImage* out, int channels, const ITImage* image) {
  return out != nullptr && out->getNumChannels() == channels && out->getDepth() == IPL_DEPTH_8U &&
         out->getWidth() >= image->getWidth() && out->getHeight() >= image->getHeight();
}

}  // namespace

void KMeans(ITImage* image, ITImage* seedImage, ITImage* fgIndex, ITImage* bgIndex,
            ITImage* fgColours, ITImage* bgColours) {
  std::printf("Performing K-Means Clustering...\n");
  if (image == nullptr || seedImage == nullptr || image->getNumChannels() != 3 ||
      seedImage->getNumChannels() != 4 || image->getWidth() != seedImage->getWidth() ||
      image->getHeight() != seedImage->getHeight()) {
    return;
  }
  if (!usableOutput(fgIndex, 1, image) || !usableOutput(bgIndex, 1, image) ||
      !usableOutput(fgColours, 3, image) || !usableOutput(bgColours, 3, image)) {
    std::fprintf(stderr,
                 "KMeans: output images must be 8-bit, 1 or 3 channels and as large as the "
                 "image\n");
    return;
  }
  SeedColours fg, bg;
  ColourTable table;
  const int w = image->getWidth(), h = image->getHeight();
  for (int y = 0; y < h; ++y) {
    const unsigned char* in = static_cast<const unsigned char*>(image->getRow(y));
    const unsigned char* seed = static_cast<const unsigned char*>(seedImage->getRow(y));
    uint32_t lastKey[2] = {NO_KEY, NO_KEY};  // per class: a colour already taken
    for (int x = 0; x < w; ++x) {
      const unsigned char* s = seed + 4 * x;
      if (s[3] != 255) continue;
      const int c = s[0] == 255 ? 0 : s[2] == 255 ? 1 : 2;
      if (c == 2) continue;
      const uint32_t key = colourKey(in + 3 * x);
      if (key == lastKey[c]) continue;
      lastKey[c] = key;
      uint64_t* slot = table.findOrAdd(key);
      if (*slot & (1u << c)) continue;
      *slot |= 1u << c;
      (c == 0 ? fg : bg).keys.push_back(key);
    }
  }
  std::printf("Foreground: %d\n", static_cast<int>(fg.keys.size()));
  std::printf("Background: %d\n", static_cast<int>(bg.keys.size()));

  Clusters fgClusters, bgClusters;
  orderByKey(&fg);
  cluster(&fg, &fgClusters);
  orderByKey(&bg);
  cluster(&bg, &bgClusters);
  table.clearLowBytes();
  for (size_t r = 0; r < fg.keys.size(); ++r) {
    uint64_t* slot = table.findOrAdd(fg.keys[r]);
    *slot = (*slot & ~uint64_t{0xff00}) | static_cast<uint64_t>(fg.entry[r]) << 8;
  }
  for (size_t r = 0; r < bg.keys.size(); ++r) {
    uint64_t* slot = table.findOrAdd(bg.keys[r]);
    *slot = (*slot & ~uint64_t{0xff}) | static_cast<uint64_t>(bg.entry[r]);
  }
  OutputTable outputs{table, {}, {}};
  classRecords(fgClusters, outputs.fgRecords);
  classRecords(bgClusters, outputs.bgRecords);
  ITImage* const index[2] = {fgIndex, bgIndex};
  ITImage* const colours[2] = {fgColours, bgColours};
  writeOutputs(image, outputs, index, colours);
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
  const int w = image->getWidth(), h = image->getHeight();
  // Passing a colour again changes nothing (the list only grows, and a full list stays
  // full), so runs of one colour are passed once.
  float last[3] = {0, 0, 0};
  bool haveLast = false;
  for (int y = 0; y < h; ++y) {
    const float* row = static_cast<const float*>(image->getRow(y));
    for (int x = 0; x < w; ++x) {
      const float* c = row + 3 * x;
      if (haveLast && c[0] == last[0] && c[1] == last[1] && c[2] == last[2]) continue;
      insertRGB(c, clusters);
      last[0] = c[0];
      last[1] = c[1];
      last[2] = c[2];
      haveLast = true;
    }
  }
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
  // The square root rounded to float is monotonic, so the smallest and largest distances
  // are the roots of the smallest and largest squared sums.
  float lowest = std::numeric_limits<float>::infinity();
  float highest = -1.0f;
  for (int k = 0; k < KMEANS_CLUSTERS; ++k) {
    const float* slot = clusters[k];
    float sum = squaredDistance(colour[0], colour[1], colour[2], slot[0], slot[1], slot[2]);
    if (sum < lowest) lowest = sum;
    if (sum > highest) highest = sum;
  }
  float smallest = std::min(100000000.0f, std::sqrt(lowest));
  float largest = std::max(0.0f, std::sqrt(highest));
  return smallest / largest;
}
