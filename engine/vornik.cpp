// Vornik: region graph cut of a pre-segmented colour image. Seeds and colour models become
// terminal capacities, touching regions of different seed state are joined by edges.
#include "vornik.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <new>
#include <vector>

#include "itimage.h"
#include "kmeans.h"
#include "regiongraph.h"

namespace {

// The edge penalty of the running call.
int currentEdgePenalty = 0;

// 100000000 narrowed to 16 bits: the terminal capacity of a seeded region.
constexpr int SEED_WEIGHT = 100000000;

// Truncation toward zero, then the low 16 bits (two's complement).
int16_t narrow(int value) { return static_cast<int16_t>(static_cast<uint16_t>(value)); }
int16_t truncateAndNarrow(float value) {
  // Terminal values lie within |edgePenalty|; anything beyond int (or NaN) counts as 0.
  if (!(std::fabs(value) < 2147483520.0f)) return 0;
  return narrow(static_cast<int>(value));
}

// A cluster list of 64 slots with its storage.
struct ClusterList {
  float storage[KMEANS_CLUSTERS][3];
  float* slots[KMEANS_CLUSTERS];
  ClusterList() {
    for (int k = 0; k < KMEANS_CLUSTERS; ++k) {
      slots[k] = storage[k];
      storage[k][0] = storage[k][1] = storage[k][2] = -1.0f;
    }
  }
};

// minDelta over a cluster list with repeated slots (the empty ones) measured once: the
// smallest and largest distances are the same, so the ratio is bit for bit that of minDelta.
class ColourModel {
 public:
  explicit ColourModel(const ClusterList& list) {
    for (int k = 0; k < KMEANS_CLUSTERS; ++k) {
      const float* s = list.storage[k];
      bool seen = false;
      for (size_t m = 0; m < x_.size() && !seen; ++m) {
        seen = x_[m] == s[0] && y_[m] == s[1] && z_[m] == s[2];
      }
      if (!seen) {
        x_.push_back(s[0]);
        y_.push_back(s[1]);
        z_.push_back(s[2]);
      }
    }
  }
  float delta(const float* colour) const {
    float lowest = INFINITY, highest = -1.0f;
    const size_t n = x_.size();
    for (size_t m = 0; m < n; ++m) {
      float d0 = colour[0] - x_[m], d1 = colour[1] - y_[m], d2 = colour[2] - z_[m];
      float sum = d0 * d0 + d1 * d1 + d2 * d2;
      lowest = sum < lowest ? sum : lowest;
      highest = sum > highest ? sum : highest;
    }
    float smallest = std::sqrt(lowest), largest = std::sqrt(highest);
    if (!(smallest < 100000000.0f)) smallest = 100000000.0f;
    if (!(largest > 0.0f)) largest = 0.0f;
    return smallest / largest;
  }

 private:
  std::vector<float> x_, y_, z_;
};

// Per-region data of one call.
struct Regions {
  std::vector<float> colour;  // 3 per region
  std::vector<int> seedLabel;
  std::vector<int> hardLabel;
  explicit Regions(int n)
      : colour(static_cast<size_t>(n) * 3, 0.0f),
        seedLabel(static_cast<size_t>(n), -1),
        hardLabel(static_cast<size_t>(n), -1) {}
};

const char* invalidInput(const ITImage* image, const ITImage* fgColours,
                         const ITImage* bgColours, const ITImage* seedImage,
                         const int* regionMap, int regionCount) {
  if (image == nullptr || image->getNumChannels() != 3) return "the image must have 3 channels";
  if (fgColours == nullptr || bgColours == nullptr) return "a cluster colour image is missing";
  if (seedImage == nullptr || seedImage->getNumChannels() != 4 ||
      seedImage->getWidth() != image->getWidth() ||
      seedImage->getHeight() != image->getHeight()) {
    return "the seed image must have 4 channels and the image's size";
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

// Seed pass: the last seed pixel of a region in raster order decides its seed; an unmarked
// pixel makes an unseeded region's seedLabel 0.
void readSeeds(const ITImage& seeds, const int* regionMap, Regions* regions) {
  const int w = seeds.getWidth(), h = seeds.getHeight();
  for (int y = 0; y < h; ++y) {
    const float* row = static_cast<const float*>(seeds.getRow(y));
    const int* map = regionMap + static_cast<long>(y) * w;
    for (int x = 0; x < w; ++x) {
      const float* c = row + 4 * x;
      const int r = map[x];
      if (c[1] == 0.0f && c[0] == 1.0f && c[2] == 0.0f) {
        regions->seedLabel[r] = regions->hardLabel[r] = 1;
      } else if (c[1] == 0.0f && c[0] == 0.0f && c[2] == 1.0f) {
        regions->seedLabel[r] = regions->hardLabel[r] = 0;
      } else if (c[1] == 1.0f && regions->hardLabel[r] == -1) {
        regions->seedLabel[r] = 0;
      }
    }
  }
}

// Edge pass: region colours (last pixel wins) and one offer per neighbour of another region,
// neighbours in the order up-left, up, up-right, left, right, down-left, down, down-right.
void setEdgeWeights(const ITImage& colours, const int* regionMap, Regions* regions,
                    RegionGraph* graph) {
  static const int DX[8] = {-1, 0, 1, -1, 1, -1, 0, 1};
  static const int DY[8] = {-1, -1, -1, 0, 0, 1, 1, 1};
  const int w = colours.getWidth(), h = colours.getHeight();
  const int* seedLabel = regions->seedLabel.data();
  for (int y = 0; y < h; ++y) {
    const float* row = static_cast<const float*>(colours.getRow(y));
    for (int x = 0; x < w; ++x) {
      const float* p = row + 3 * x;
      const int r = regionMap[static_cast<long>(y) * w + x];
      float* colour = &regions->colour[static_cast<size_t>(r) * 3];
      colour[0] = p[0];
      colour[1] = p[1];
      colour[2] = p[2];
      for (int k = 0; k < 8; ++k) {
        const int qx = x + DX[k], qy = y + DY[k];
        if (qx < 0 || qx >= w || qy < 0 || qy >= h) continue;
        const int s = regionMap[static_cast<long>(qy) * w + qx];
        if (s == r) continue;
        const int diff = std::abs(seedLabel[r] - seedLabel[s]);
        int capacity = 0;
        // With equal seed labels the capacity is 0 whatever the distance.
        if (diff != 0) {
          const float* q = static_cast<const float*>(colours(qx, qy, 0));
          float d0 = p[0] - q[0], d1 = p[1] - q[1], d2 = p[2] - q[2];
          float d = std::sqrt(d0 * d0 + d1 * d1 + d2 * d2);
          float weight = static_cast<float>(diff) * 1.0f / (1.0f + d);
          capacity = weight < 3.0f ? static_cast<int>(weight) : 0;  // 0 to 2; 0 for NaN
        }
        graph->addEdge(r, s, narrow(capacity));
      }
    }
  }
}

void setTerminalWeights(const Regions& regions, const ClusterList& fg, const ClusterList& bg,
                        int regionCount, RegionGraph* graph) {
  const ColourModel fgModel(fg), bgModel(bg);
  for (int i = 0; i < regionCount; ++i) {
    int16_t source, sink;
    if (regions.hardLabel[i] == 0) {
      source = 0;
      sink = narrow(SEED_WEIGHT);
    } else if (regions.hardLabel[i] == 1) {
      source = narrow(SEED_WEIGHT);
      sink = 0;
    } else {
      const float* colour = &regions.colour[static_cast<size_t>(i) * 3];
      const float dF = fgModel.delta(colour), dB = bgModel.delta(colour);
      if (dF == 0.0f && dB == 0.0f) {
        source = sink = 0;
      } else {
        const double sum = static_cast<double>(dF) + static_cast<double>(dB);
        const double penalty = currentEdgePenalty;
        source = truncateAndNarrow(static_cast<float>(penalty * dF / sum));
        sink = truncateAndNarrow(static_cast<float>(penalty * dB / sum));
      }
    }
    graph->addTerminalWeights(i, source, sink);
  }
}

int* cut(const ITImage* image, const ITImage* fgColours, const ITImage* bgColours,
         const ITImage* seedImage, const int* regionMap, int regionCount) {
  ITImage fgCopy(*fgColours), bgCopy(*bgColours), seedCopy(*seedImage), imageCopy(*image);
  fgCopy.convert(fgCopy.getNumChannels(), IPL_DEPTH_32F);
  bgCopy.convert(bgCopy.getNumChannels(), IPL_DEPTH_32F);
  seedCopy.convert(seedCopy.getNumChannels(), IPL_DEPTH_32F);
  imageCopy.convert(imageCopy.getNumChannels(), IPL_DEPTH_32F);
  const int w = image->getWidth(), h = image->getHeight();

  std::printf("...Extracting K-means Clusters\n");
  ClusterList fg, bg;
  extractClusters(&fgCopy, fg.slots);
  extractClusters(&bgCopy, bg.slots);

  Regions regions(regionCount);
  readSeeds(seedCopy, regionMap, &regions);

  RegionGraph graph(regionCount, regionCount);
  std::printf("...Setting Edge Weights\n");
  setEdgeWeights(imageCopy, regionMap, &regions, &graph);

  std::printf("...Setting Terminal Weights\n");
  setTerminalWeights(regions, fg, bg, regionCount, &graph);

  std::printf("Computing Max-Flow\n");
  std::vector<int> side = graph.solve();

  const long pixels = static_cast<long>(w) * h;
  std::unique_ptr<int[]> result(new int[pixels > 0 ? pixels : 1]);
  for (long j = 0; j < pixels; ++j) result[j] = side[regionMap[j]];
  std::printf("Cleaning Up\n");
  return result.release();
}

}  // namespace

int* Vornik(const ITImage* image, const ITImage* fgColours, const ITImage* bgColours,
            const ITImage* seedImage, int* regionMap, int regionCount, int edgePenalty) {
  const char* problem =
      invalidInput(image, fgColours, bgColours, seedImage, regionMap, regionCount);
  if (problem != nullptr) {
    std::fprintf(stderr, "Vornik: %s; no cut made\n", problem);
    return nullptr;
  }
  currentEdgePenalty = edgePenalty;
  try {
    return cut(image, fgColours, bgColours, seedImage, regionMap, regionCount);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "Vornik: out of memory; no cut made\n");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Vornik: %s; no cut made\n", e.what());
  }
  return nullptr;
}
