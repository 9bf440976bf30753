// DisplayWindow's border editing: the stroke drawn along the wanted boundary, the choice of the
// foreground side from the current cut's colours, the seeds on both sides and the new cut.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "displaywindow.h"
#include "itimage.h"
#include "kmeans.h"
#include "vornikwindow.h"

namespace {

// Seeds go this far to either side of each stroke point; colours are sampled this many columns
// beside a mostly vertical stroke and rows above and below a mostly horizontal one.
const int SEED_OFFSET = 6;
const int SAMPLE_COLUMNS = 6;
const int SAMPLE_ROWS = 7;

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

}  // namespace

void DisplayWindow::strokeBorderEdit(int x, int y) {
  borderPoints.push_back(Coord{static_cast<float>(x), static_cast<float>(y)});
  damage(FL_DAMAGE_CHILD);
}

void DisplayWindow::finishBorderEdit() {
  redrawImage = true;
  imageDrawn = false;
  seedsChanged = true;
  if (!borderPoints.empty()) fixBorder();
  borderPoints.clear();
  endEdit();
  paintStrokesNow();
}

void DisplayWindow::fixBorder() {
  if (borderPoints.empty()) return;
  int minX = static_cast<int>(borderPoints[0].x), maxX = minX;
  int minY = static_cast<int>(borderPoints[0].y), maxY = minY;
  for (const Coord& p : borderPoints) {
    minX = std::min(minX, static_cast<int>(p.x));
    maxX = std::max(maxX, static_cast<int>(p.x));
    minY = std::min(minY, static_cast<int>(p.y));
    maxY = std::max(maxY, static_cast<int>(p.y));
  }
  const int dx = std::abs(minX - maxX);
  const int dy = std::abs(minY - maxY);
  // The side is judged against the current foreground: without a cut there is none yet, so cut
  // with the seeds painted so far first.
  if (!owner->getResults()) owner->snap();
  // The seeds placed here are one undo step, shown in paler colours.
  beginEdit("border edit");
  const float d = static_cast<float>(SEED_OFFSET * findFSide(dx, dy));
  for (const Coord& p : borderPoints) {
    if (dy > dx) {
      strokeF(static_cast<int>(p.x + d), static_cast<int>(p.y), false);
      strokeB(static_cast<int>(p.x - d), static_cast<int>(p.y), false);
    } else {
      strokeF(static_cast<int>(p.x), static_cast<int>(p.y + d), false);
      strokeB(static_cast<int>(p.x), static_cast<int>(p.y - d), false);
    }
  }
  endEdit();
  owner->snap();
}

int DisplayWindow::findFSide(int dx, int dy) {
  const int width = image->getWidth();
  const int height = image->getHeight();
  ForegroundColours foreground;
  // After a cut its colour models judge the samples; before one (no models yet) the sum of
  // distances to the foreground colours does, which then finds no foreground and votes +1.
  ColourModels models(owner->getFgColours(), owner->getBgColours());
  const bool byModels = owner->getResults() != nullptr && models.usable();
  if (const int* results = byModels ? nullptr : owner->getResults()) {
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        if (results[static_cast<long>(y) * width + x] != 1) continue;
        for (int c = 0; c < 3; ++c) ++foreground.count[c][image->getByte(x, y, c)];
      }
    }
  }
  int leftVotes = 0;
  int rightVotes = 0;
  for (const Coord& p : borderPoints) {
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
      rightLooksForeground = models.foregroundness(leftColor) > models.foregroundness(rightColor);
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
