// Tests of border editing without a window: the side the foreground is judged to lie on, by the
// colour models or by the colours of the last cut's foreground, and where the seeds go.
#include "borderseeds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "itimage.h"

namespace {

using borderseeds::BorderSeeds;
using borderseeds::CutState;
using borderseeds::SeedPoint;
using borderseeds::StrokePoint;

constexpr int W = 24, H = 20;
const unsigned char FG[3] = {200, 60, 40};
const unsigned char BG[3] = {40, 80, 200};

// Where the foreground lies in the scene. SPLIT_ROWS: left of column 12 in rows 0..9, right of
// it in rows 10..19, so that one vertical stroke gets votes for both sides.
enum Layout { LEFT, RIGHT, TOP, BOTTOM, SPLIT_ROWS, EVERYWHERE };

// What the side is judged by: the colour models of a cut, the cut's labels alone (no model
// images, white ones as before the first K-means, or only a foreground model), models that say
// the opposite of the labels, or nothing (before any cut).
enum Judge { MODELS, LABELS, WHITE_MODELS, ONE_MODEL, SWAPPED_MODELS, NOTHING };

bool foregroundAt(Layout layout, int x, int y) {
  switch (layout) {
    case LEFT:
      return x < 12;
    case RIGHT:
      return x >= 12;
    case TOP:
      return y < 10;
    case BOTTOM:
      return y >= 10;
    case SPLIT_ROWS:
      return y < 10 ? x < 12 : x >= 12;
    case EVERYWHERE:
      return true;
  }
  return false;
}

void setColour(ITImage& image, int x, int y, const unsigned char* rgb) {
  for (int c = 0; c < 3; ++c) *static_cast<unsigned char*>(image(x, y, c)) = rgb[c];
}

// Two flat colours with the labels of a perfect cut, and cluster colour images as the cut
// session holds them (8-bit, white but for the clusters' pixels).
struct Scene {
  explicit Scene(Layout layout) : labels(W * H) {
    for (int y = 0; y < H; ++y) {
      for (int x = 0; x < W; ++x) {
        const bool fg = foregroundAt(layout, x, y);
        setColour(image, x, y, fg ? FG : BG);
        labels[y * W + x] = fg ? 1 : 0;
      }
    }
    setColour(fgModel, 3, 4, FG);
    setColour(bgModel, 5, 6, BG);
    setColour(swappedFg, 3, 4, BG);
    setColour(swappedBg, 5, 6, FG);
  }

  CutState state(Judge judge) const {
    switch (judge) {
      case MODELS:
        return {&image, labels.data(), &fgModel, &bgModel};
      case LABELS:
        return {&image, labels.data(), nullptr, nullptr};
      case WHITE_MODELS:
        return {&image, labels.data(), &white, &white};
      case ONE_MODEL:
        return {&image, labels.data(), &fgModel, &white};
      case SWAPPED_MODELS:
        return {&image, labels.data(), &swappedFg, &swappedBg};
      case NOTHING:
        return {&image, nullptr, &fgModel, &bgModel};
    }
    return {};
  }

  ITImage image{W, H, 3, IPL_DEPTH_8U, true};
  std::vector<uint8_t> labels;
  ITImage fgModel{W, H, 3, IPL_DEPTH_8U, true};
  ITImage bgModel{W, H, 3, IPL_DEPTH_8U, true};
  ITImage swappedFg{W, H, 3, IPL_DEPTH_8U, true};
  ITImage swappedBg{W, H, 3, IPL_DEPTH_8U, true};
  ITImage white{W, H, 3, IPL_DEPTH_8U, true};
};

std::vector<StrokePoint> line(int x0, int y0, int x1, int y1) {
  std::vector<StrokePoint> points;
  const int n = std::max(std::abs(x1 - x0), std::abs(y1 - y0));
  for (int i = 0; i <= n; ++i) {
    const int x = n ? x0 + (x1 - x0) * i / n : x0;
    const int y = n ? y0 + (y1 - y0) * i / n : y0;
    points.push_back(StrokePoint{static_cast<float>(x), static_cast<float>(y)});
  }
  return points;
}

std::vector<StrokePoint> points(std::vector<std::pair<float, float>> xy) {
  std::vector<StrokePoint> stroke;
  for (const auto& p : xy) stroke.push_back(StrokePoint{p.first, p.second});
  return stroke;
}

struct SideCase {
  const char* name;
  Layout layout;
  Judge judge;
  std::vector<StrokePoint> stroke;
  int side;
};

TEST(BorderSeeds, ForegroundSideOfAStroke) {
  const std::vector<SideCase> cases = {
      // Straight strokes along the boundary, every judge that sees the cut.
      {"vertical, left, models", LEFT, MODELS, line(11, 2, 11, 17), -1},
      {"vertical, right, models", RIGHT, MODELS, line(12, 2, 12, 17), 1},
      {"horizontal, top, models", TOP, MODELS, line(2, 9, 21, 9), -1},
      {"horizontal, bottom, models", BOTTOM, MODELS, line(2, 10, 21, 10), 1},
      {"vertical, left, labels", LEFT, LABELS, line(11, 2, 11, 17), -1},
      {"vertical, right, labels", RIGHT, LABELS, line(12, 2, 12, 17), 1},
      {"horizontal, top, labels", TOP, LABELS, line(2, 9, 21, 9), -1},
      {"horizontal, bottom, labels", BOTTOM, LABELS, line(2, 10, 21, 10), 1},
      {"vertical, left, white models", LEFT, WHITE_MODELS, line(11, 2, 11, 17), -1},
      {"horizontal, top, one model", TOP, ONE_MODEL, line(2, 9, 21, 9), -1},
      // Usable models decide, not the labels.
      {"vertical, models against the labels", LEFT, SWAPPED_MODELS, line(11, 2, 11, 17), 1},
      {"horizontal, models against the labels", TOP, SWAPPED_MODELS, line(2, 9, 21, 9), 1},
      // Before any cut there is no foreground colour: every sample ties and votes for the
      // smaller side, models or not.
      {"vertical, no cut", RIGHT, NOTHING, line(12, 2, 12, 17), -1},
      {"horizontal, no cut", BOTTOM, NOTHING, line(2, 10, 21, 10), -1},
      // Equal colours on both sides tie too.
      {"uniform foreground", EVERYWHERE, LABELS, line(12, 2, 12, 17), -1},
      {"uniform foreground, models", EVERYWHERE, MODELS, line(12, 2, 12, 17), -1},
      // Votes: one point each way is a tie, which goes to +1; a third point decides.
      {"tied votes", SPLIT_ROWS, LABELS, points({{11, 4}, {11, 14}}), 1},
      {"majority of the votes", SPLIT_ROWS, LABELS, points({{11, 4}, {11, 5}, {11, 14}}), -1},
      // A vertical stroke whose sample columns leave the image (x - 6 < 0, x + 6 >= width)
      // casts no vote; the points that stay inside still count.
      {"columns left of the image", LEFT, LABELS, line(5, 2, 5, 17), 1},
      {"columns right of the image", LEFT, LABELS, line(18, 2, 18, 17), 1},
      {"columns just inside, left", LEFT, LABELS, line(6, 2, 6, 17), -1},
      {"columns just inside, right", LEFT, LABELS, line(17, 2, 17, 17), -1},
      {"only inside points vote", LEFT, LABELS, points({{3, 2}, {3, 3}, {3, 4}, {11, 10}}), -1},
      // Points in the first row or column or outside the image cast no vote.
      {"points outside", LEFT, LABELS, points({{0, 10}, {11, 0}, {24, 10}, {11, 20}, {-3, 5}}), 1},
      // A mostly horizontal stroke stops voting at its first point whose sample rows leave the
      // image (y - 7 <= 0 or y + 7 >= height), even when later points would vote.
      {"rows above the image", TOP, LABELS, points({{2, 7}, {8, 9}, {14, 9}, {20, 9}}), 1},
      {"rows below the image", TOP, LABELS, points({{2, 13}, {8, 9}, {14, 9}, {20, 9}}), 1},
      {"votes before the stop count", TOP, LABELS, points({{2, 9}, {8, 9}, {14, 7}, {20, 9}}), -1},
      // A single point and a stroke as wide as it is tall are judged by their columns (rows
      // would tie here and give -1).
      {"single point", RIGHT, MODELS, points({{12, 10}}), 1},
      {"diagonal", RIGHT, LABELS, line(10, 8, 14, 12), 1},
  };
  for (const SideCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Scene scene(c.layout);
    const BorderSeeds seeds = borderseeds::placeSeeds(scene.state(c.judge), c.stroke);
    EXPECT_TRUE(seeds.error.empty());
    EXPECT_EQ(seeds.side, c.side);
  }
}

// The extent handed in decides between rows and columns, not the points' own spread: judged by
// its columns, a stroke along a horizontal boundary sees equal colours left and right.
TEST(BorderSeeds, ExtentChoosesRowsOrColumns) {
  const Scene scene(BOTTOM);
  const std::vector<StrokePoint> stroke = line(2, 10, 21, 10);
  EXPECT_EQ(borderseeds::foregroundSide(scene.state(LABELS), stroke, 19, 0), 1);
  EXPECT_EQ(borderseeds::foregroundSide(scene.state(LABELS), stroke, 0, 19), -1);
  EXPECT_EQ(borderseeds::foregroundSide(scene.state(LABELS), stroke, 5, 5), -1);
  EXPECT_EQ(borderseeds::foregroundSide(scene.state(MODELS), stroke, 6, 5), 1);
}

struct PlaceCase {
  const char* name;
  Layout layout;
  std::vector<StrokePoint> stroke;
  std::vector<SeedPoint> foreground;
  std::vector<SeedPoint> background;
};

std::string text(const std::vector<SeedPoint>& points) {
  std::string out;
  for (const SeedPoint& p : points)
    out += "(" + std::to_string(p.x) + "," + std::to_string(p.y) + ")";
  return out;
}

TEST(BorderSeeds, SeedsGoSixPixelsToEitherSideOfEachPoint) {
  const std::vector<PlaceCase> cases = {
      // Taller than wide: left and right of each point, in the stroke's order.
      {"vertical, foreground left",
       LEFT,
       points({{11, 5}, {11, 6}, {12, 7}}),
       {{5, 5}, {5, 6}, {6, 7}},
       {{17, 5}, {17, 6}, {18, 7}}},
      {"vertical, foreground right",
       RIGHT,
       points({{12, 5}, {12, 6}}),
       {{18, 5}, {18, 6}},
       {{6, 5}, {6, 6}}},
      // Wider than tall: above and below.
      {"horizontal, foreground top",
       TOP,
       points({{8, 9}, {9, 9}, {10, 10}}),
       {{8, 3}, {9, 3}, {10, 4}},
       {{8, 15}, {9, 15}, {10, 16}}},
      {"horizontal, foreground bottom",
       BOTTOM,
       points({{8, 10}, {9, 10}}),
       {{8, 16}, {9, 16}},
       {{8, 4}, {9, 4}}},
      // As wide as tall (one point here): judged by the columns, placed above and below; the
      // foreground left gives -1 and so the foreground seed 6 rows up.
      {"single point", LEFT, points({{11, 10}}), {{11, 4}}, {{11, 16}}},
      // Centres may leave the image (the editor clips the blocks).
      {"near the edge",
       LEFT,
       points({{2, 3}, {2, 4}, {11, 14}}),
       {{-4, 3}, {-4, 4}, {5, 14}},
       {{8, 3}, {8, 4}, {17, 14}}},
      // Fractional points: the offset is added first, then truncated towards zero.
      {"fractions",
       LEFT,
       points({{11.5f, 2.75f}, {2.5f, 9.5f}, {11.25f, 16.5f}}),
       {{5, 2}, {-3, 9}, {5, 16}},
       {{17, 2}, {8, 9}, {17, 16}}},
  };
  for (const PlaceCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Scene scene(c.layout);
    const BorderSeeds seeds = borderseeds::placeSeeds(scene.state(MODELS), c.stroke);
    EXPECT_EQ(text(seeds.foreground), text(c.foreground));
    EXPECT_EQ(text(seeds.background), text(c.background));
  }
}

TEST(BorderSeeds, EmptyStrokeAndUnreadableImages) {
  const Scene scene(LEFT);
  const BorderSeeds none = borderseeds::placeSeeds(scene.state(MODELS), {});
  EXPECT_TRUE(none.error.empty());
  EXPECT_TRUE(none.foreground.empty());
  EXPECT_TRUE(none.background.empty());

  const ITImage grey(W, H, 1, IPL_DEPTH_8U, true);
  const ITImage floats(W, H, 3, IPL_DEPTH_32F, true);
  for (const ITImage* image : {static_cast<const ITImage*>(nullptr), &grey, &floats}) {
    CutState state = scene.state(LABELS);
    state.image = image;
    const BorderSeeds seeds = borderseeds::placeSeeds(state, line(11, 2, 11, 17));
    EXPECT_NE(seeds.error.find("3 channels of 8 bits"), std::string::npos) << seeds.error;
    EXPECT_TRUE(seeds.foreground.empty());
    EXPECT_TRUE(seeds.background.empty());
    EXPECT_EQ(borderseeds::foregroundSide(state, line(11, 2, 11, 17), 0, 15), 1);
  }
}

}  // namespace
