// The classic cut on several threads, where its max-flow is solved in blocks that are then
// joined: its labels and printed flow total must be those of one thread (the graph solved whole).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "itimage.h"
#include "seeds.h"
#include "threadcount.h"
#include "vornik.h"

namespace {

// Two flat halves, the left one's colour nearer the foreground clusters, the right one's nearer
// the background clusters, each with a foreground and a background stroke from the top row to
// the bottom one. The cut joins a stroke of one kind only to neighbours of exactly its colour
// (capacity 1); in one half those lean to the other side, so a unit of flow crosses each such
// pair, also the pairs that straddle two blocks of a split into rows.
struct Scene {
  static constexpr int W = 256, H = 192;
  ITImage image{W, H, 3, IPL_DEPTH_8U, false};
  ITImage seeds{W, H, 4, IPL_DEPTH_8U, false};
  ITImage fgColours{2, 1, 3, IPL_DEPTH_8U, false};
  ITImage bgColours{2, 1, 3, IPL_DEPTH_8U, false};

  Scene() {
    const unsigned char left[3] = {170, 110, 120}, right[3] = {120, 110, 160};
    for (int y = 0; y < H; ++y) {
      for (int x = 0; x < W; ++x) {
        std::memcpy(image(x, y, 0), x < W / 2 ? left : right, 3);
        const int column = x % (W / 2);
        const bool fg = column >= 40 && column < 43;
        const bool bg = column >= 90 && column < 93;
        std::memcpy(seeds(x, y, 0),
                    fg   ? seeds::FOREGROUND
                    : bg ? seeds::BACKGROUND
                         : seeds::UNMARKED,
                    4);
      }
    }
    const unsigned char fg[2][3] = {{200, 100, 100}, {190, 120, 90}};
    const unsigned char bg[2][3] = {{90, 110, 190}, {100, 120, 180}};
    for (int k = 0; k < 2; ++k) {
      std::memcpy(fgColours(k, 0, 0), fg[k], 3);
      std::memcpy(bgColours(k, 0, 0), bg[k], 3);
    }
  }
};

struct Cut {
  std::vector<int> labels;
  std::string printed;  // the progress lines, with the flow total
};

// regionSide: the side of the square regions of the map (1: no map, every pixel a region).
Cut cut(Scene& s, int regionSide) {
  testing::internal::CaptureStdout();
  std::unique_ptr<int[]> labels;
  if (regionSide == 1) {
    labels.reset(VornikPixels(&s.image, &s.fgColours, &s.bgColours, &s.seeds, 35));
  } else {
    const int columns = Scene::W / regionSide;
    std::vector<int> map(static_cast<size_t>(Scene::W) * Scene::H);
    for (int y = 0; y < Scene::H; ++y)
      for (int x = 0; x < Scene::W; ++x)
        map[static_cast<size_t>(y) * Scene::W + x] = (y / regionSide) * columns + x / regionSide;
    const int count = columns * (Scene::H / regionSide);
    labels.reset(Vornik(&s.image, &s.fgColours, &s.bgColours, &s.seeds, map.data(), count, 35));
  }
  Cut c;
  c.printed = testing::internal::GetCapturedStdout();
  if (labels) c.labels.assign(labels.get(), labels.get() + Scene::W * Scene::H);
  return c;
}

TEST(ClassicCutThreads, LabelsAndFlowOfEveryThreadCountAreThoseOfOne) {
  Scene scene;
  for (int regionSide : {1, 2}) {
    SCOPED_TRACE("regions of " + std::to_string(regionSide) + " x " + std::to_string(regionSide) +
                 " pixels");
    Cut one;
    {
      ThreadCount count("1");
      one = cut(scene, regionSide);
    }
    ASSERT_EQ(one.labels.size(), static_cast<size_t>(Scene::W) * Scene::H);
    ASSERT_NE(one.printed.find(" Flow: "), std::string::npos) << one.printed;
    for (const char* threads : {"2", "3", "8"}) {
      SCOPED_TRACE(std::string("VORNIK_THREADS=") + threads);
      ThreadCount count(threads);
      const Cut many = cut(scene, regionSide);
      EXPECT_EQ(many.printed, one.printed);
      EXPECT_EQ(many.labels, one.labels);
    }
  }
}

}  // namespace
