// Border editing without a window: the foreground side of a border stroke, judged by the last
// cut's colour models or by the colours of its foreground, and the seed centres on both sides.
#include "borderseeds.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include "itimage.h"
#include "kmeans.h"

namespace borderseeds {

namespace {

// Per-channel histograms of the foreground colours: the sum of L1 distances from one colour to
// all k foreground colours splits into three sums over 256 bins, so each sample costs 768 steps
// however many foreground pixels there are. The sums are exact integers, as a pairwise loop
// would give.
struct ForegroundColours {
  std::int64_t count[3][256] = {};

  std::int64_t distanceSum(const unsigned char* rgb) const {
    std::int64_t sum = 0;
    for (int c = 0; c < 3; ++c)
      for (int v = 0; v < 256; ++v) sum += count[c][v] * std::abs(rgb[c] - v);
    return sum;
  }
};

void samplePixel(const ITImage* image, int x, int y, unsigned char* rgb) {
  for (int c = 0; c < 3; ++c) rgb[c] = image->getByte(x, y, c);
}

// The colour models of the last cut as the graph cut reads them: the cluster lists of the two
// cluster colour images, and a sample's likeness to each as the engine's distance ratio. A
// side whose sample lies nearer the foreground model than the background model (relative to
// each other) looks like foreground; this also holds on shaded edges, where the sum of
// distances to every foreground pixel favours whichever side is closer to the average colour.
class ColourModels {
 public:
  ColourModels(const ITImage* fgColours, const ITImage* bgColours) {
    fill(fgColours, fgStorage, fg);
    fill(bgColours, bgStorage, bg);
  }
  bool usable() const { return hasFg && hasBg; }
  // Smaller is more like foreground.
  float foregroundness(const unsigned char* rgb) {
    float colour[3];
    for (int c = 0; c < 3; ++c) colour[c] = static_cast<float>(rgb[c]) / 255.0f;
    return minDelta(colour, fg) - minDelta(colour, bg);
  }

 private:
  void fill(const ITImage* colours, float (*storage)[3], float** slots) {
    for (int i = 0; i < KMEANS_CLUSTERS; ++i) {
      slots[i] = storage[i];
      slots[i][0] = slots[i][1] = slots[i][2] = -1.0f;
    }
    if (!colours || colours->getNumChannels() != 3) return;
    ITImage copy(*colours);
    // extractClusters reads float images only (and complains about others): convert first.
    if (copy.getDepth() != IPL_DEPTH_32F && !copy.convert(3, IPL_DEPTH_32F)) return;
    extractClusters(&copy, slots);
    const bool any = slots[0][0] >= 0.0f;
    if (slots == fg) hasFg = any;
    if (slots == bg) hasBg = any;
  }
  float fgStorage[KMEANS_CLUSTERS][3];
  float bgStorage[KMEANS_CLUSTERS][3];
  float* fg[KMEANS_CLUSTERS];
  float* bg[KMEANS_CLUSTERS];
  bool hasFg = false;
  bool hasBg = false;
};

bool readable(const ITImage* image) {
  return image && image->getNumChannels() == 3 && image->getDepth() == IPL_DEPTH_8U;
}

}  // namespace

int foregroundSide(const CutState& state, const std::vector<StrokePoint>& stroke, int dx, int dy) {
  const ITImage* image = state.image;
  if (!readable(image)) return 1;
  const int width = image->getWidth();
  const int height = image->getHeight();
  // The models only count after a cut; without one the foreground colours (none) judge.
  std::optional<ColourModels> models;
  if (state.labels) models.emplace(state.fgColours, state.bgColours);
  const bool byModels = models && models->usable();
  ForegroundColours foreground;
  if (!byModels && state.labels) {
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        if (state.labels[static_cast<long>(y) * width + x] != 1) continue;
        for (int c = 0; c < 3; ++c) ++foreground.count[c][image->getByte(x, y, c)];
      }
    }
  }
  int leftVotes = 0;
  int rightVotes = 0;
  // The bounds are tested on the float coordinates and the samples taken at truncated ones, in
  // this order, so that every point votes as the editor has always counted it.
  for (const StrokePoint& p : stroke) {
    if (!(0 < p.x && p.x < width && 0 < p.y && p.y < height)) continue;
    unsigned char leftColor[3];
    unsigned char rightColor[3];
    const int px = static_cast<int>(p.x);
    const int py = static_cast<int>(p.y);
    if (dx > dy) {
      // A mostly horizontal stroke: the scan ends at the first point too near the top or bottom.
      if (p.y - SAMPLE_ROWS <= 0) break;
      samplePixel(image, px, py - SAMPLE_ROWS, leftColor);
      if (p.y + SAMPLE_ROWS >= height) break;
      samplePixel(image, px, py + SAMPLE_ROWS, rightColor);
    } else {
      const int leftX = static_cast<int>(p.x - SAMPLE_COLUMNS);
      const int rightX = static_cast<int>(p.x + SAMPLE_COLUMNS);
      // A point whose sample columns leave the image casts no vote.
      if (leftX < 0 || rightX >= width) continue;
      samplePixel(image, leftX, py, leftColor);
      samplePixel(image, rightX, py, rightColor);
    }
    bool rightLooksForeground;
    if (byModels) {
      rightLooksForeground = models->foregroundness(leftColor) > models->foregroundness(rightColor);
    } else {
      rightLooksForeground = foreground.distanceSum(leftColor) > foreground.distanceSum(rightColor);
    }
    if (rightLooksForeground)
      ++rightVotes;
    else
      ++leftVotes;
  }
  return leftVotes > rightVotes ? -1 : 1;
}

BorderSeeds placeSeeds(const CutState& state, const std::vector<StrokePoint>& stroke) {
  BorderSeeds seeds;
  if (!readable(state.image)) {
    seeds.error = "borderseeds::placeSeeds: the image must have 3 channels of 8 bits";
    return seeds;
  }
  if (stroke.empty()) return seeds;
  int minX = static_cast<int>(stroke[0].x), maxX = minX;
  int minY = static_cast<int>(stroke[0].y), maxY = minY;
  for (const StrokePoint& p : stroke) {
    minX = std::min(minX, static_cast<int>(p.x));
    maxX = std::max(maxX, static_cast<int>(p.x));
    minY = std::min(minY, static_cast<int>(p.y));
    maxY = std::max(maxY, static_cast<int>(p.y));
  }
  const int dx = std::abs(minX - maxX);
  const int dy = std::abs(minY - maxY);
  seeds.side = foregroundSide(state, stroke, dx, dy);
  // The offset is added in float and the sum truncated, as the editor always placed them.
  const float d = static_cast<float>(SEED_OFFSET * seeds.side);
  seeds.foreground.reserve(stroke.size());
  seeds.background.reserve(stroke.size());
  for (const StrokePoint& p : stroke) {
    if (dy > dx) {
      seeds.foreground.push_back(SeedPoint{static_cast<int>(p.x + d), static_cast<int>(p.y)});
      seeds.background.push_back(SeedPoint{static_cast<int>(p.x - d), static_cast<int>(p.y)});
    } else {
      seeds.foreground.push_back(SeedPoint{static_cast<int>(p.x), static_cast<int>(p.y + d)});
      seeds.background.push_back(SeedPoint{static_cast<int>(p.x), static_cast<int>(p.y - d)});
    }
  }
  return seeds;
}

}  // namespace borderseeds
