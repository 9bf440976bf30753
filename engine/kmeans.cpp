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

// Open-addressing map from colour key to a small non-negative integer; each slot holds the
// key in its high and the value in its low 32 bits, so a probe reads one word.
class ColourMap {
 public:
  ColourMap() { resize(1024); }
  // The value stored for key, or -1.
  int find(uint32_t key) const {
    for (uint32_t s = slot(key);; s = (s + 1) & mask_) {
      const uint64_t entry = slots_[s];
      if (static_cast<uint32_t>(entry >> 32) == key) return static_cast<int>(entry);
      if (entry == EMPTY) return -1;
    }
  }
  // Where the probe for key starts; for prefetching.
  const uint64_t* home(uint32_t key) const { return &slots_[slot(key)]; }
  // The value stored for key; when there is none, stores value and returns -1.
  int findOrInsert(uint32_t key, int value) {
    for (uint32_t s = slot(key);; s = (s + 1) & mask_) {
      const uint64_t entry = slots_[s];
      if (static_cast<uint32_t>(entry >> 32) == key) return static_cast<int>(entry);
      if (entry == EMPTY) {
        if (2 * (size_ + 1) > slots_.size()) {
          resize(2 * slots_.size());
          place(key, value);
        } else {
          slots_[s] = pack(key, value);
        }
        ++size_;
        return -1;
      }
    }
  }

 private:
  static constexpr uint64_t EMPTY = ~uint64_t{0};
  static uint64_t pack(uint32_t key, int value) {
    return (static_cast<uint64_t>(key) << 32) | static_cast<uint32_t>(value);
  }
  uint32_t slot(uint32_t key) const { return (key * 2654435761u) >> shift_ & mask_; }
  void place(uint32_t key, int value) {
    uint32_t s = slot(key);
    while (slots_[s] != EMPTY) s = (s + 1) & mask_;
    slots_[s] = pack(key, value);
  }
  void resize(size_t count) {
    std::vector<uint64_t> old(count, EMPTY);
    old.swap(slots_);
    mask_ = static_cast<uint32_t>(count - 1);
    shift_ = 0;
    while ((size_t{1} << (32 - shift_)) > count) ++shift_;
    for (uint64_t entry : old) {
      if (entry != EMPTY) place(static_cast<uint32_t>(entry >> 32), static_cast<int>(entry));
    }
  }
  std::vector<uint64_t> slots_;
  size_t size_ = 0;
  uint32_t mask_ = 0;
  int shift_ = 0;
};

// The distinct seed colours of one class.
struct SeedColours {
  std::vector<uint32_t> keys;     // first appearance order until sorted, then by key
  std::vector<int> entry;         // cluster number of each colour
  std::vector<float> c0, c1, c2;  // byte values as floats, same order
};

// All distinct colours met on seed pixels: a record per colour with its position in the
// foreground and background lists (-1 when the colour is no seed colour of that class).
struct SeedRecords {
  ColourMap index;  // key -> record
  std::vector<int> fgPos, bgPos;
  int record(uint32_t key) {
    const int next = static_cast<int>(fgPos.size());
    const int found = index.findOrInsert(key, next);
    if (found >= 0) return found;
    fgPos.push_back(-1);
    bgPos.push_back(-1);
    return next;
  }
};

// The k-th distinct colour of a class starts in cluster k mod 64.
void addSeedColour(SeedColours* seeds, int* pos, uint32_t key) {
  if (*pos >= 0) return;
  *pos = static_cast<int>(seeds->keys.size());
  seeds->keys.push_back(key);
  seeds->entry.push_back(*pos % KMEANS_CLUSTERS);
}

// Orders the colours by key, the visiting order of the clustering, and moves the record
// positions along.
void sortByKey(SeedColours* seeds, std::vector<int>* positions) {
  const size_t n = seeds->keys.size();
  std::vector<int> order(n);
  for (size_t i = 0; i < n; ++i) order[i] = static_cast<int>(i);
  std::sort(order.begin(), order.end(),
            [&](int a, int b) { return seeds->keys[a] < seeds->keys[b]; });
  std::vector<uint32_t> keys(n);
  std::vector<int> entry(n), rank(n);
  seeds->c0.resize(n);
  seeds->c1.resize(n);
  seeds->c2.resize(n);
  for (size_t i = 0; i < n; ++i) {
    uint32_t key = seeds->keys[order[i]];
    keys[i] = key;
    entry[i] = seeds->entry[order[i]];
    rank[order[i]] = static_cast<int>(i);
    seeds->c0[i] = static_cast<float>(key >> 16);
    seeds->c1[i] = static_cast<float>((key >> 8) & 0xff);
    seeds->c2[i] = static_cast<float>(key & 0xff);
  }
  for (int& p : *positions) {
    if (p >= 0) p = rank[p];
  }
  seeds->keys.swap(keys);
  seeds->entry.swap(entry);
}

// Cluster state: centres in byte units; an empty cluster has no centre, which the sweep sees
// as an infinite distance through `far`.
struct Clusters {
  alignas(64) float x[KMEANS_CLUSTERS];
  alignas(64) float y[KMEANS_CLUSTERS];
  alignas(64) float z[KMEANS_CLUSTERS];
  alignas(64) float far[KMEANS_CLUSTERS];  // 0 with a centre, +infinity without
  int count[KMEANS_CLUSTERS];
};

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
  for (int k = 0; k < KMEANS_CLUSTERS; ++k) {
    if (cl->count[k] > 0) {
      float c = static_cast<float>(cl->count[k]);
      cl->x[k] = sx[k] / c;
      cl->y[k] = sy[k] / c;
      cl->z[k] = sz[k] / c;
      cl->far[k] = 0.0f;
    } else {
      cl->x[k] = cl->y[k] = cl->z[k] = 0.0f;
      cl->far[k] = std::numeric_limits<float>::infinity();
    }
  }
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
    cl->far[from] = std::numeric_limits<float>::infinity();  // never chosen again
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
                                                           __m512* cy, __m512* cz, __m512* cf) {
  for (int g = 0; g < GROUPS; ++g) {
    cx[g] = _mm512_load_ps(cl.x + 16 * g);
    cy[g] = _mm512_load_ps(cl.y + 16 * g);
    cz[g] = _mm512_load_ps(cl.z + 16 * g);
    cf[g] = _mm512_load_ps(cl.far + 16 * g);
  }
}

__attribute__((target("avx512f"))) bool sweepWide(SeedColours* s, Clusters* cl) {
  __m512 cx[GROUPS], cy[GROUPS], cz[GROUPS], cf[GROUPS];
  loadCentres(*cl, cx, cy, cz, cf);
  bool changed = false;
  const size_t n = s->keys.size();
  for (size_t i = 0; i < n; ++i) {
    const int k = s->entry[i];
    const float c0 = s->c0[i], c1 = s->c1[i], c2 = s->c2[i];
    const float bestD = squaredDistance(c0, c1, c2, cl->x[k], cl->y[k], cl->z[k]);
    const __m512 v0 = _mm512_set1_ps(c0), v1 = _mm512_set1_ps(c1), v2 = _mm512_set1_ps(c2);
    __m512 d[GROUPS];
    __m512 lowest = _mm512_set1_ps(INFINITY);
    for (int g = 0; g < GROUPS; ++g) {
      const __m512 d0 = _mm512_sub_ps(v0, cx[g]), d1 = _mm512_sub_ps(v1, cy[g]),
                   d2 = _mm512_sub_ps(v2, cz[g]);
      const __m512 sum = _mm512_add_ps(_mm512_add_ps(_mm512_mul_ps(d0, d0), _mm512_mul_ps(d1, d1)),
                                       _mm512_mul_ps(d2, d2));
      d[g] = _mm512_add_ps(sum, cf[g]);
      lowest = _mm512_min_ps(lowest, d[g]);
    }
    const float low = _mm512_reduce_min_ps(lowest);
    if (!(low < bestD)) continue;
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
    loadCentres(*cl, cx, cy, cz, cf);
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
  bool changed = true;
  for (int passes = 0; changed && passes < MAX_PASSES; ++passes) {
    rebuild(*s, cl);
    changed = sweep(s, cl);
  }
}

// One class's output: its two images and, per cluster number as a byte (255 for colours
// outside the class), the colour to write: the centre truncated toward zero, or white.
struct ClassOutput {
  ITImage* index;
  ITImage* colours;
  unsigned char colour[256][3];

  ClassOutput(const Clusters& cl, ITImage* indexImage, ITImage* colourImage)
      : index(indexImage), colours(colourImage) {
    std::memset(colour, 255, sizeof colour);
    for (int k = 0; k < KMEANS_CLUSTERS; ++k) {
      // Centres lie within the byte range.
      colour[k][0] = static_cast<unsigned char>(static_cast<int>(cl.x[k]));
      colour[k][1] = static_cast<unsigned char>(static_cast<int>(cl.y[k]));
      colour[k][2] = static_cast<unsigned char>(static_cast<int>(cl.z[k]));
    }
  }
};

// The cluster number (255: none) of every record in each class, two bytes per record.
std::vector<unsigned char> recordClusters(const SeedRecords& records, const SeedColours& fg,
                                          const SeedColours& bg) {
  const size_t n = records.fgPos.size();
  std::vector<unsigned char> clusters(2 * n + 2, 255);  // the last pair: colours not met
  for (size_t r = 0; r < n; ++r) {
    if (records.fgPos[r] >= 0)
      clusters[2 * r] = static_cast<unsigned char>(fg.entry[records.fgPos[r]]);
    if (records.bgPos[r] >= 0)
      clusters[2 * r + 1] = static_cast<unsigned char>(bg.entry[records.bgPos[r]]);
  }
  return clusters;
}

// Writes the cluster number and colour of every pixel's colour for the classes first to
// last - 1 (0 foreground, 1 background), per pixel in that order.
void writeOutputs(const ITImage* image, const SeedRecords& records,
                  const std::vector<unsigned char>& clusterOf, const ClassOutput* classes,
                  int first, int last) {
  const int w = image->getWidth(), h = image->getHeight();
  const unsigned char* clusters = clusterOf.data();
  const int none = static_cast<int>(records.fgPos.size());
  // Cluster numbers of a row (two per pixel) first, then the images class by class.
  std::vector<unsigned char> rowClusters(2 * static_cast<size_t>(w));
  unsigned char* row = rowClusters.data();
  for (int y = 0; y < h; ++y) {
    const unsigned char* in = static_cast<const unsigned char*>(image->getRow(y));
    uint32_t lastKey = NO_KEY;
    const unsigned char* k = clusters + 2 * none;
    for (int x = 0; x < w; ++x) {
      const uint32_t key = colourKey(in + 3 * x);
      if (x + 16 < w) __builtin_prefetch(records.index.home(colourKey(in + 3 * (x + 16))));
      if (key != lastKey) {
        const int record = records.index.find(key);
        k = clusters + 2 * (record < 0 ? none : record);
        lastKey = key;
      }
      row[2 * x] = k[0];
      row[2 * x + 1] = k[1];
    }
    for (int c = first; c < last; ++c) {
      unsigned char* outIndex = static_cast<unsigned char*>(classes[c].index->getRow(y));
      unsigned char* outColour = static_cast<unsigned char*>(classes[c].colours->getRow(y));
      const unsigned char(*colour)[3] = classes[c].colour;
      for (int x = 0; x < w; ++x) {
        const unsigned char cluster = row[2 * x + c];
        outIndex[x] = cluster;
        outColour[3 * x] = colour[cluster][0];
        outColour[3 * x + 1] = colour[cluster][1];
        outColour[3 * x + 2] = colour[cluster][2];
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
  SeedRecords records;
  const int w = image->getWidth(), h = image->getHeight();
  for (int y = 0; y < h; ++y) {
    const unsigned char* in = static_cast<const unsigned char*>(image->getRow(y));
    const unsigned char* seed = static_cast<const unsigned char*>(seedImage->getRow(y));
    uint32_t lastKey = NO_KEY;
    int record = -1;
    for (int x = 0; x < w; ++x) {
      if (x + 16 < w) __builtin_prefetch(records.index.home(colourKey(in + 3 * (x + 16))));
      const unsigned char* s = seed + 4 * x;
      if (s[3] != 255 || (s[0] != 255 && s[2] != 255)) continue;
      const uint32_t key = colourKey(in + 3 * x);
      if (key != lastKey) {
        record = records.record(key);
        lastKey = key;
      }
      if (s[0] == 255) {
        addSeedColour(&fg, &records.fgPos[record], key);
      } else {
        addSeedColour(&bg, &records.bgPos[record], key);
      }
    }
  }
  std::printf("Foreground: %d\n", static_cast<int>(fg.keys.size()));
  std::printf("Background: %d\n", static_cast<int>(bg.keys.size()));

  Clusters fgClusters, bgClusters;
  sortByKey(&fg, &records.fgPos);
  cluster(&fg, &fgClusters);
  sortByKey(&bg, &records.bgPos);
  cluster(&bg, &bgClusters);
  const ClassOutput classes[2] = {ClassOutput(fgClusters, fgIndex, fgColours),
                                  ClassOutput(bgClusters, bgIndex, bgColours)};
  const std::vector<unsigned char> clusterOf = recordClusters(records, fg, bg);
  // The foreground outputs come first. When a colour output is the image itself, the
  // background pass must read the colours the foreground pass wrote, so the two classes are
  // written one after the other; otherwise both in one pass.
  const bool aliased = fgColours->getImageData() == image->getImageData() ||
                       bgColours->getImageData() == image->getImageData();
  if (aliased) {
    writeOutputs(image, records, clusterOf, classes, 0, 1);
    writeOutputs(image, records, clusterOf, classes, 1, 2);
  } else {
    writeOutputs(image, records, clusterOf, classes, 0, 2);
  }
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
