// K-means colour models of the seed strokes and the cluster lists read back from them.
// The clustering works on the sorted list of distinct seed colours of a class, not on a table.
#include "kmeans.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <vector>

#include "itimage.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

constexpr int MAX_PASSES = 100000;
constexpr uint32_t NO_KEY = 0xffffffffu;

// Colour key: byte 0 in the high bits, so ascending keys visit colours in the order
// byte 0 ascending, then byte 1, then byte 2.
inline uint32_t colourKey(const unsigned char* p) {
  return (static_cast<uint32_t>(p[0]) << 16) | (static_cast<uint32_t>(p[1]) << 8) | p[2];
}

// Open-addressing map from colour key to a small integer.
class ColourMap {
 public:
  ColourMap() { resize(1024); }
  // The value stored for key, or -1.
  int find(uint32_t key) const {
    for (uint32_t s = slot(key);; s = (s + 1) & mask_) {
      if (keys_[s] == key) return values_[s];
      if (keys_[s] == NO_KEY) return -1;
    }
  }
  // Stores value for a key that is not in the map yet.
  void insert(uint32_t key, int value) {
    if (2 * (size_ + 1) > keys_.size()) resize(2 * keys_.size());
    place(key, value);
    ++size_;
  }
  void update(uint32_t key, int value) {
    uint32_t s = slot(key);
    while (keys_[s] != key) s = (s + 1) & mask_;
    values_[s] = value;
  }

 private:
  uint32_t slot(uint32_t key) const { return (key * 2654435761u) >> shift_ & mask_; }
  void place(uint32_t key, int value) {
    uint32_t s = slot(key);
    while (keys_[s] != NO_KEY) s = (s + 1) & mask_;
    keys_[s] = key;
    values_[s] = value;
  }
  void resize(size_t count) {
    std::vector<uint32_t> oldKeys(count, NO_KEY);
    std::vector<int> oldValues(count, -1);
    oldKeys.swap(keys_);
    oldValues.swap(values_);
    mask_ = static_cast<uint32_t>(count - 1);
    shift_ = 0;
    while ((size_t{1} << (32 - shift_)) > count) ++shift_;
    for (size_t i = 0; i < oldKeys.size(); ++i) {
      if (oldKeys[i] != NO_KEY) place(oldKeys[i], oldValues[i]);
    }
  }
  std::vector<uint32_t> keys_;
  std::vector<int> values_;
  size_t size_ = 0;
  uint32_t mask_ = 0;
  int shift_ = 0;
};

// The distinct seed colours of one class.
struct SeedColours {
  ColourMap index;                 // key -> position in the lists below
  std::vector<uint32_t> keys;      // first appearance order until sorted, then by key
  std::vector<int> entry;          // cluster number of each colour
  std::vector<float> c0, c1, c2;   // byte values as floats, same order
};

void addSeedColour(SeedColours* seeds, uint32_t key) {
  if (seeds->index.find(key) >= 0) return;
  int k = static_cast<int>(seeds->keys.size());
  seeds->index.insert(key, k);
  seeds->keys.push_back(key);
  seeds->entry.push_back(k % KMEANS_CLUSTERS);
}

// Orders the colours by key, the visiting order of the clustering.
void sortByKey(SeedColours* seeds) {
  const size_t n = seeds->keys.size();
  std::vector<int> order(n);
  for (size_t i = 0; i < n; ++i) order[i] = static_cast<int>(i);
  std::sort(order.begin(), order.end(),
            [&](int a, int b) { return seeds->keys[a] < seeds->keys[b]; });
  std::vector<uint32_t> keys(n);
  std::vector<int> entry(n);
  seeds->c0.resize(n);
  seeds->c1.resize(n);
  seeds->c2.resize(n);
  for (size_t i = 0; i < n; ++i) {
    uint32_t key = seeds->keys[order[i]];
    keys[i] = key;
    entry[i] = seeds->entry[order[i]];
    seeds->c0[i] = static_cast<float>(key >> 16);
    seeds->c1[i] = static_cast<float>((key >> 8) & 0xff);
    seeds->c2[i] = static_cast<float>(key & 0xff);
    seeds->index.update(key, static_cast<int>(i));
  }
  seeds->keys.swap(keys);
  seeds->entry.swap(entry);
}

// Cluster state: centres in byte units; an empty cluster has no centre, which the sweep sees
// as an infinite distance through `far`.
struct Clusters {
  alignas(16) float x[KMEANS_CLUSTERS];
  alignas(16) float y[KMEANS_CLUSTERS];
  alignas(16) float z[KMEANS_CLUSTERS];
  alignas(16) float far[KMEANS_CLUSTERS];  // 0 with a centre, +infinity without
  int count[KMEANS_CLUSTERS];
};

void rebuild(const SeedColours& s, Clusters* cl) {
  float sx[KMEANS_CLUSTERS] = {}, sy[KMEANS_CLUSTERS] = {}, sz[KMEANS_CLUSTERS] = {};
  std::fill(cl->count, cl->count + KMEANS_CLUSTERS, 0);
  const size_t n = s.keys.size();
  for (size_t i = 0; i < n; ++i) {
    int k = s.entry[i];
    sx[k] += s.c0[i];
    sy[k] += s.c1[i];
    sz[k] += s.c2[i];
    ++cl->count[k];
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

// The lowest cluster number whose distance is strictly below bestD, or -1. Distances of
// empty clusters are +infinity (adding 0 to a distance is exact).
inline int nearerCluster(const Clusters& cl, float c0, float c1, float c2, float bestD) {
  alignas(16) float d[KMEANS_CLUSTERS];
  for (int m = 0; m < KMEANS_CLUSTERS; ++m) {
    float d0 = c0 - cl.x[m], d1 = c1 - cl.y[m], d2 = c2 - cl.z[m];
    d[m] = (d0 * d0 + d1 * d1 + d2 * d2) + cl.far[m];
  }
  // The minimum value; no distance is NaN, so the order of the comparisons does not matter.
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
  // A scan with strict-less comparisons stops at the first occurrence of the minimum.
  int m = 0;
  while (d[m] != lowest) ++m;
  return m;
}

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

// Passes of rebuild and sweep until no colour moves. The colours are visited in key order,
// which is the order a table indexed by the three bytes would be walked in, so sums and
// moves happen in exactly that order.
void cluster(SeedColours* s, Clusters* cl) {
  const size_t n = s->keys.size();
  bool changed = true;
  for (int passes = 0; changed && passes < MAX_PASSES; ++passes) {
    changed = false;
    rebuild(*s, cl);
    for (size_t i = 0; i < n; ++i) {
      const int k = s->entry[i];
      const float c0 = s->c0[i], c1 = s->c1[i], c2 = s->c2[i];
      float bestD = squaredDistance(c0, c1, c2, cl->x[k], cl->y[k], cl->z[k]);
      int best = nearerCluster(*cl, c0, c1, c2, bestD);
      if (best >= 0 && best != k) {
        moveColour(cl, k, best, c0, c1, c2);
        s->entry[i] = best;
        changed = true;
      }
    }
  }
}

// Writes the cluster number and centre colour of every pixel's colour.
void writeOutputs(const ITImage* image, const SeedColours& s, const Clusters& cl,
                  ITImage* index, ITImage* colours) {
  unsigned char centre[KMEANS_CLUSTERS][3];
  for (int k = 0; k < KMEANS_CLUSTERS; ++k) {
    // Truncation toward zero; centres lie within the byte range.
    centre[k][0] = static_cast<unsigned char>(static_cast<int>(cl.x[k]));
    centre[k][1] = static_cast<unsigned char>(static_cast<int>(cl.y[k]));
    centre[k][2] = static_cast<unsigned char>(static_cast<int>(cl.z[k]));
  }
  const int w = image->getWidth(), h = image->getHeight();
  for (int y = 0; y < h; ++y) {
    const unsigned char* in = static_cast<const unsigned char*>(image->getRow(y));
    unsigned char* outIndex = static_cast<unsigned char*>(index->getRow(y));
    unsigned char* outColour = static_cast<unsigned char*>(colours->getRow(y));
    uint32_t lastKey = NO_KEY;
    int k = -1;
    for (int x = 0; x < w; ++x) {
      uint32_t key = colourKey(in + 3 * x);
      if (key != lastKey) {
        int pos = s.index.find(key);
        k = pos < 0 ? -1 : s.entry[pos];
        lastKey = key;
      }
      unsigned char* out = outColour + 3 * x;
      if (k < 0) {
        outIndex[x] = 255;
        out[0] = out[1] = out[2] = 255;
      } else {
        outIndex[x] = static_cast<unsigned char>(k);
        out[0] = centre[k][0];
        out[1] = centre[k][1];
        out[2] = centre[k][2];
      }
    }
  }
}

bool usableOutput(const ITImage* out, int channels, const ITImage* image) {
  return out != nullptr && out->getNumChannels() == channels &&
         out->getDepth() == IPL_DEPTH_8U && out->getWidth() >= image->getWidth() &&
         out->getHeight() >= image->getHeight();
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
  const int w = image->getWidth(), h = image->getHeight();
  for (int y = 0; y < h; ++y) {
    const unsigned char* in = static_cast<const unsigned char*>(image->getRow(y));
    const unsigned char* seed = static_cast<const unsigned char*>(seedImage->getRow(y));
    for (int x = 0; x < w; ++x) {
      const unsigned char* s = seed + 4 * x;
      if (s[3] != 255) continue;
      if (s[0] == 255) {
        addSeedColour(&fg, colourKey(in + 3 * x));
      } else if (s[2] == 255) {
        addSeedColour(&bg, colourKey(in + 3 * x));
      }
    }
  }
  std::printf("Foreground: %d\n", static_cast<int>(fg.keys.size()));
  std::printf("Background: %d\n", static_cast<int>(bg.keys.size()));

  Clusters clusters;
  sortByKey(&fg);
  cluster(&fg, &clusters);
  writeOutputs(image, fg, clusters, fgIndex, fgColours);
  sortByKey(&bg);
  cluster(&bg, &clusters);
  writeOutputs(image, bg, clusters, bgIndex, bgColours);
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
