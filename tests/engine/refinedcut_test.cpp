// Tests of the refined cut: a textured object whose colours partly match its backdrop, cut on
// regions that straddle its edge, comes out as one solid piece where the classic cut leaves
// holes and islands; seeds always win; the edge penalty smooths; results are reproducible
// whatever the thread count and the cuts made before.
#include "refinedcut.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "itimage.h"
#include "kmeans.h"
#include "seeds.h"
#include "vornik.h"

namespace {

// A repeatable pseudo-random value in 0..1.
double noise(int x, int y, int c) {
  uint32_t h = static_cast<uint32_t>(x) * 374761393u + static_cast<uint32_t>(y) * 668265263u +
               static_cast<uint32_t>(c) * 2246822519u;
  h = (h ^ (h >> 13)) * 1274126177u;
  h ^= h >> 16;
  return (h & 0xffffff) / static_cast<double>(0xffffff);
}

unsigned char byte(double v) {
  return static_cast<unsigned char>(v < 0 ? 0 : v > 255 ? 255 : std::lround(v));
}

// An orange ring-less disc with blue-grey speckle patches (the backdrop's colours) on a
// blue-grey backdrop with orange flecks (the object's colours); strokes inside the disc and
// around it, never on its edge.
struct Scene {
  int w, h;
  double cx, cy, r;
  ITImage image, seeds;
  Scene(int width, int height, double speckle = 1.0)
      : w(width),
        h(height),
        cx(width / 2.0),
        cy(height / 2.0),
        r(height * 0.33),
        image(width, height, 3, IPL_DEPTH_8U, false),
        seeds(width, height, 4, IPL_DEPTH_8U, false) {
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        unsigned char* p = static_cast<unsigned char*>(image(x, y, 0));
        const double n = 40 * speckle * (noise(x, y, 0) - 0.5);
        // Patches of the other side's colour, a few pixels across.
        const bool patch = noise(x / 3, y / 3, 1) < 0.18;
        const bool orange = inside(x, y) != patch;
        p[0] = byte((orange ? 225 : 90) + n);
        p[1] = byte((orange ? 120 : 110) + n);
        p[2] = byte((orange ? 40 : 140) + n);
        std::memcpy(seeds(x, y, 0), seeds::UNMARKED, 4);
      }
    }
    // Foreground: a cross inside the disc; background: a frame around it.
    for (int k = -static_cast<int>(r * 0.6); k <= static_cast<int>(r * 0.6); ++k) {
      mark(static_cast<int>(cx) + k, static_cast<int>(cy), seeds::FOREGROUND);
      mark(static_cast<int>(cx), static_cast<int>(cy) + k, seeds::FOREGROUND);
    }
    const int m = 4;
    for (int x = m; x < w - m; ++x) {
      mark(x, m, seeds::BACKGROUND);
      mark(x, h - 1 - m, seeds::BACKGROUND);
    }
    for (int y = m; y < h - m; ++y) {
      mark(m, y, seeds::BACKGROUND);
      mark(w - 1 - m, y, seeds::BACKGROUND);
    }
  }
  bool inside(int x, int y) const {
    const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
    return dx * dx + dy * dy <= r * r;
  }
  void mark(int x, int y, const unsigned char* seed) { std::memcpy(seeds(x, y, 0), seed, 4); }
  // Square blocks of side block as regions: many straddle the disc's edge.
  std::vector<int> blocks(int block, int* count) const {
    const int bw = (w + block - 1) / block;
    std::vector<int> map(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) map[static_cast<size_t>(y) * w + x] = y / block * bw + x / block;
    }
    *count = bw * ((h + block - 1) / block);
    return map;
  }
  double iou(const int* labels) const {
    long both = 0, either = 0;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const bool a = labels[y * w + x] != 0, b = inside(x, y);
        both += a && b;
        either += a || b;
      }
    }
    return static_cast<double>(both) / either;
  }
};

// Connected pieces of a labelling: 8-connected foreground pieces and 4-connected background
// pieces (holes and islands both add one).
struct Pieces {
  int foreground = 0;
  int background = 0;
};
Pieces pieces(const int* labels, int w, int h) {
  Pieces result;
  std::vector<char> seen(static_cast<size_t>(w) * h, 0);
  std::vector<int> stack;
  for (int start = 0; start < w * h; ++start) {
    if (seen[start]) continue;
    const bool fg = labels[start] != 0;
    ++(fg ? result.foreground : result.background);
    seen[start] = 1;
    stack.assign(1, start);
    while (!stack.empty()) {
      const int p = stack.back();
      stack.pop_back();
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
          if (!fg && dx != 0 && dy != 0) continue;
          const int x = p % w + dx, y = p / w + dy;
          if (x < 0 || y < 0 || x >= w || y >= h) continue;
          const int q = y * w + x;
          if (seen[q] || (labels[q] != 0) != fg) continue;
          seen[q] = 1;
          stack.push_back(q);
        }
      }
    }
  }
  return result;
}

std::unique_ptr<int[]> classicCut(Scene& s, const std::vector<int>& map, int count) {
  ITImage fgIndex(s.w, s.h, 1, IPL_DEPTH_8U, true), bgIndex(s.w, s.h, 1, IPL_DEPTH_8U, true);
  ITImage fgColours(s.w, s.h, 3, IPL_DEPTH_8U, true), bgColours(s.w, s.h, 3, IPL_DEPTH_8U, true);
  testing::internal::CaptureStdout();
  KMeans(&s.image, &s.seeds, &fgIndex, &bgIndex, &fgColours, &bgColours);
  std::unique_ptr<int[]> labels(
      Vornik(&s.image, &fgColours, &bgColours, &s.seeds, const_cast<int*>(map.data()), count, 35));
  testing::internal::GetCapturedStdout();
  return labels;
}

std::unique_ptr<int[]> refinedCut(const Scene& s, const std::vector<int>& map, int count,
                                  int penalty, const RefinedCutOptions& options = {}) {
  RefinedCutter cutter;
  cutter.setOptions(options);
  EXPECT_TRUE(cutter.prepare(&s.image, map.data(), count));
  return std::unique_ptr<int[]>(cutter.cut(&s.seeds, penalty));
}

bool sameLabels(const int* a, const int* b, int n) {
  return std::memcmp(a, b, sizeof(int) * static_cast<size_t>(n)) == 0;
}

TEST(RefinedCut, TexturedObjectComesOutInOnePieceWhereTheClassicCutBreaks) {
  Scene s(160, 120);
  for (const int block : {1, 3, 5}) {
    int count = 0;
    const std::vector<int> map = s.blocks(block, &count);
    std::unique_ptr<int[]> classic = classicCut(s, map, count);
    ASSERT_TRUE(classic);
    const Pieces c = pieces(classic.get(), s.w, s.h);
    EXPECT_GT(c.foreground + c.background, 10) << "block " << block;

    std::unique_ptr<int[]> refined = refinedCut(s, map, count, 35);
    ASSERT_TRUE(refined);
    const Pieces r = pieces(refined.get(), s.w, s.h);
    EXPECT_EQ(r.foreground, 1) << "block " << block;
    // At most a speck where a patch of backdrop colour meets the object's edge.
    EXPECT_LE(r.background, 2) << "block " << block;
    EXPECT_GE(s.iou(refined.get()), 0.95) << "block " << block;
  }
}

TEST(RefinedCut, EverySeedKeepsItsLabelAlsoInARegionHoldingBothKinds) {
  Scene s(120, 90);
  // One region for the whole left half, holding foreground and background strokes; blocks
  // elsewhere.
  int count = 0;
  std::vector<int> map = s.blocks(5, &count);
  for (int y = 0; y < s.h; ++y) {
    for (int x = 0; x < s.w / 2; ++x) map[static_cast<size_t>(y) * s.w + x] = 0;
  }
  // Strokes that disagree with the colours: background inside the disc, foreground outside.
  for (int k = 0; k < 12; ++k) {
    s.mark(static_cast<int>(s.cx) - 5 - k, static_cast<int>(s.cy) + 6, seeds::BACKGROUND);
    s.mark(12 + k, 20, seeds::FOREGROUND);
  }
  for (const int penalty : {0, 35, 100}) {
    std::unique_ptr<int[]> labels = refinedCut(s, map, count, penalty);
    ASSERT_TRUE(labels);
    long wrong = 0;
    for (int y = 0; y < s.h; ++y) {
      for (int x = 0; x < s.w; ++x) {
        const seeds::Kind kind = seeds::kindOf(static_cast<const unsigned char*>(s.seeds(x, y, 0)));
        if (kind == seeds::KIND_FOREGROUND) wrong += labels[y * s.w + x] != 1;
        if (kind == seeds::KIND_BACKGROUND) wrong += labels[y * s.w + x] != 0;
      }
    }
    EXPECT_EQ(wrong, 0) << "penalty " << penalty;
  }
}

TEST(RefinedCut, LargerEdgePenaltyNeverGivesMorePieces) {
  Scene s(160, 120, 3.0);  // strong noise
  int count = 0;
  const std::vector<int> map = s.blocks(1, &count);
  RefinedCutOptions options;
  options.seededPiecesOnly = false;  // count the pieces the energy leaves
  int previous = 1 << 30;
  for (const int penalty : {0, 5, 15, 35, 70, 100}) {
    std::unique_ptr<int[]> labels = refinedCut(s, map, count, penalty, options);
    ASSERT_TRUE(labels);
    const Pieces p = pieces(labels.get(), s.w, s.h);
    EXPECT_LE(p.foreground + p.background, previous) << "penalty " << penalty;
    previous = p.foreground + p.background;
  }
  EXPECT_LE(previous, 3);
}

TEST(RefinedCut, SameInputGivesSameLabelsWhateverTheThreadsAndEarlierCuts) {
  Scene s(200, 150);
  int count = 0;
  const std::vector<int> map = s.blocks(3, &count);
  const int n = s.w * s.h;
  RefinedCutOptions one;
  one.threads = 1;
  std::unique_ptr<int[]> reference = refinedCut(s, map, count, 35, one);
  ASSERT_TRUE(reference);
  for (const int threads : {2, 5, 8}) {
    RefinedCutOptions options;
    options.threads = threads;
    std::unique_ptr<int[]> labels = refinedCut(s, map, count, 35, options);
    ASSERT_TRUE(labels);
    EXPECT_TRUE(sameLabels(labels.get(), reference.get(), n)) << threads << " threads";
  }
  // A cutter that cut other seeds and penalties first gives the same labels.
  RefinedCutter cutter;
  ASSERT_TRUE(cutter.prepare(&s.image, map.data(), count));
  ITImage fewer(s.seeds);
  for (int y = 0; y < s.h; y += 2) {
    for (int x = 0; x < s.w; ++x) std::memcpy(fewer(x, y, 0), seeds::UNMARKED, 4);
  }
  delete[] cutter.cut(&fewer, 80);
  std::unique_ptr<int[]> later(cutter.cut(&s.seeds, 35));
  ASSERT_TRUE(later);
  EXPECT_TRUE(sameLabels(later.get(), reference.get(), n));
}

// A cutter keeps the arrays of a cut, and the region graph's arcs, for its next cut: a cut
// after prepare() on other regions, or with other settings, must not see what came before.
TEST(RefinedCut, ACutterPreparedAgainCutsAsAFreshOne) {
  Scene s(200, 150);
  struct Step {
    int block;  // 1: every region one pixel, the whole image is the band
    int bandRounds;
  };
  const Step steps[] = {{3, 1}, {5, 1}, {1, 1}, {3, 3}, {4, 1}};
  RefinedCutter cutter;
  for (const Step& step : steps) {
    int count = 0;
    const std::vector<int> map = s.blocks(step.block, &count);
    RefinedCutOptions options;
    options.bandRounds = step.bandRounds;
    cutter.setOptions(options);
    ASSERT_TRUE(cutter.prepare(&s.image, map.data(), count));
    std::unique_ptr<int[]> kept(cutter.cut(&s.seeds, 35));
    std::unique_ptr<int[]> fresh = refinedCut(s, map, count, 35, options);
    ASSERT_TRUE(kept && fresh) << "blocks of " << step.block;
    EXPECT_TRUE(sameLabels(kept.get(), fresh.get(), s.w * s.h)) << "blocks of " << step.block;
  }
}

// A cutter may read the caller's image and map in place (the map when every number lies in
// range; it copies one with a line pixel outside the range, which becomes a region of its own):
// either way it cuts as a cutter that copied them, on images whose rows are padded (203 pixels
// of 3 bytes) or not, and a copied map is the cutter's own once prepare() returns.
TEST(RefinedCut, InputsReadInPlaceCutAsCopiedOnes) {
  struct Case {
    const char* name;
    int width;
    int block;
    bool lines;  // a column and a row of pixels numbered -1
  };
  const Case cases[] = {{"blocks", 200, 3, false},
                        {"blocks and lines", 200, 3, true},
                        {"pixels", 200, 1, false},
                        {"blocks, padded rows", 203, 3, false},
                        {"blocks and lines, padded rows", 203, 3, true}};
  for (const Case& c : cases) {
    Scene s(c.width, 150);
    int count = 0;
    std::vector<int> map = s.blocks(c.block, &count);
    if (c.lines) {
      for (int y = 0; y < s.h; ++y) map[static_cast<size_t>(y) * s.w + 57] = -1;
      for (int x = 0; x < s.w; ++x) map[static_cast<size_t>(81) * s.w + x] = -1;
    }
    std::unique_ptr<int[]> copied = refinedCut(s, map, count, 35, RefinedCutOptions());
    RefinedCutter cutter;
    ASSERT_TRUE(cutter.prepare(&s.image, map.data(), count, RefinedCutter::READ_IN_PLACE));
    // A map that had to be copied may change now without any effect on the cut.
    if (c.lines) std::fill(map.begin(), map.end(), 0);
    std::unique_ptr<int[]> inPlace(cutter.cut(&s.seeds, 35));
    ASSERT_TRUE(copied && inPlace) << c.name;
    EXPECT_TRUE(sameLabels(inPlace.get(), copied.get(), s.w * s.h)) << c.name;
  }
}

// A region's colours are kept as runs of one palette entry in words that hold fewer pixels the
// more entries the palette has: with 65,600 entries a run holds at most 32,767 pixels, and the
// flat areas below (regions of 36,000 to 47,000 pixels of one colour each) take several runs.
// Every pixel must keep its colour and count: the unstroked left area of the object's colour
// comes out foreground by its colour alone, beside the stroked disc; the backdrop stays
// background.
TEST(RefinedCut, ARegionLongerThanOneRunCountsEveryPixel) {
  const int w = 400, h = 400, top = 164;
  ITImage image(w, h, 3, IPL_DEPTH_8U, false), seedImage(w, h, 4, IPL_DEPTH_8U, false);
  std::vector<int> map(static_cast<size_t>(w) * h);
  auto inDisc = [](int x, int y) { return (x - 300) * (x - 300) + (y - 300) * (y - 300) < 3600; };
  auto object = [&](int x, int y) { return y >= top && (x < 200 || inDisc(x, y)); };
  // 0 the backdrop, 1 the disc, 2 the left area, then one region per pixel at the top.
  int regions = 3;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      unsigned char* p = static_cast<unsigned char*>(image(x, y, 0));
      const int i = y * w + x;
      if (y < top) {
        // Distinct colours even at 6 bits per channel.
        const int v = (i * 7919) % 262144;
        p[0] = static_cast<unsigned char>((v & 63) * 4);
        p[1] = static_cast<unsigned char>(((v >> 6) & 63) * 4);
        p[2] = static_cast<unsigned char>(((v >> 12) & 63) * 4);
        map[i] = regions++;
      } else {
        p[0] = object(x, y) ? 200 : 60, p[1] = object(x, y) ? 120 : 60;
        p[2] = object(x, y) ? 40 : 70;
        map[i] = x < 200 ? 2 : inDisc(x, y) ? 1 : 0;
      }
      const bool fg = y == 300 && x >= 270 && x < 330;
      const bool bg = (y == 390 && x >= 210 && x < 390) || (y == 100 && x >= 10 && x < 390);
      std::memcpy(seedImage(x, y, 0),
                  fg   ? seeds::FOREGROUND
                  : bg ? seeds::BACKGROUND
                       : seeds::UNMARKED,
                  4);
    }
  }
  RefinedCutter cutter;
  ASSERT_TRUE(cutter.prepare(&image, map.data(), regions));
  std::unique_ptr<int[]> labels(cutter.cut(&seedImage, 35));
  ASSERT_TRUE(labels);
  long wrong = 0;
  for (int y = top; y < h; ++y)
    for (int x = 0; x < w; ++x) wrong += (labels[y * w + x] != 0) != object(x, y);
  EXPECT_EQ(wrong, 0);
}

// Cuts of one cutter on several threads at once: one uses the kept arrays, the others their
// own, and every one gives the labels of a cut alone.
TEST(RefinedCut, CutsOfOneCutterOnSeveralThreadsAtOnceGiveTheLabelsOfOne) {
  Scene s(200, 150);
  int count = 0;
  const std::vector<int> map = s.blocks(3, &count);
  RefinedCutter cutter;
  ASSERT_TRUE(cutter.prepare(&s.image, map.data(), count));
  std::unique_ptr<int[]> reference(cutter.cut(&s.seeds, 35));
  ASSERT_TRUE(reference);
  constexpr int THREADS = 4, CUTS = 3;
  std::vector<int> same(THREADS * CUTS, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&, t] {
      for (int c = 0; c < CUTS; ++c) {
        std::unique_ptr<int[]> labels(cutter.cut(&s.seeds, 35));
        same[t * CUTS + c] = labels && sameLabels(labels.get(), reference.get(), s.w * s.h);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(std::count(same.begin(), same.end(), 1), THREADS * CUTS);
}

TEST(RefinedCut, RegionNumbersWithoutPixelsChangeNothing) {
  // Such as the empty region a watershed's count holds after its labels are shifted.
  Scene s(120, 90);
  int count = 0;
  const std::vector<int> map = s.blocks(4, &count);
  std::unique_ptr<int[]> compact = refinedCut(s, map, count, 35);
  ASSERT_TRUE(compact);
  std::vector<int> gaps(map);
  for (int& r : gaps) r = 2 * r + 1;  // 0, 2, 4, ... and the last number hold no pixel
  std::unique_ptr<int[]> labels = refinedCut(s, gaps, 2 * count + 2, 35);
  ASSERT_TRUE(labels);
  EXPECT_TRUE(sameLabels(labels.get(), compact.get(), s.w * s.h));
}

TEST(RefinedCut, RefusesWhatItCannotCut) {
  Scene s(40, 30);
  int count = 0;
  const std::vector<int> map = s.blocks(2, &count);
  RefinedCutter cutter;
  testing::internal::CaptureStderr();
  EXPECT_EQ(cutter.cut(&s.seeds, 35), nullptr);  // nothing prepared
  EXPECT_FALSE(cutter.prepare(nullptr, map.data(), count));
  EXPECT_FALSE(cutter.prepare(&s.image, nullptr, count));
  EXPECT_FALSE(cutter.prepare(&s.image, map.data(), 0));
  ITImage grey(40, 30, 1, IPL_DEPTH_8U, true);
  EXPECT_FALSE(cutter.prepare(&grey, map.data(), count));
  ASSERT_TRUE(cutter.prepare(&s.image, map.data(), count));
  ITImage small(39, 30, 4, IPL_DEPTH_8U, true);
  EXPECT_EQ(cutter.cut(&small, 35), nullptr);
  EXPECT_EQ(cutter.cut(nullptr, 35), nullptr);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("RefinedCutter::cut: "), std::string::npos);
  EXPECT_NE(err.find("RefinedCutter::prepare: "), std::string::npos);
  // Region numbers outside the count become regions of their own; the cut still works.
  std::vector<int> odd = map;
  odd[5] = -1;
  odd[77] = count + 3;
  ASSERT_TRUE(cutter.prepare(&s.image, odd.data(), count));
  std::unique_ptr<int[]> labels(cutter.cut(&s.seeds, 35));
  EXPECT_TRUE(labels);
}

}  // namespace

TEST(RefinedCut, EveryStartAndStageSettingGivesSameLabelsWhateverTheThreads) {
  Scene s(160, 120);
  struct Case {
    const char* name;
    int block;  // 1: every region one pixel, the whole image is the band
    void (*set)(RefinedCutOptions*);
  };
  const Case cases[] = {
      {"background start from all non-foreground pixels", 3,
       [](RefinedCutOptions* o) { o->backgroundStart = 1; }},
      {"background start from the strokes' better fit", 3,
       [](RefinedCutOptions* o) { o->backgroundStart = 2; }},
      {"widened region contrast", 3, [](RefinedCutOptions* o) { o->regionContrastRadius = 2; }},
      {"several band rounds, no whole small regions", 5,
       [](RefinedCutOptions* o) {
         o->bandRounds = 3;
         o->bandRegionSize = 0;
       }},
      {"pixel regions", 1, [](RefinedCutOptions*) {}},
  };
  for (const Case& c : cases) {
    int count = 0;
    const std::vector<int> map = s.blocks(c.block, &count);
    RefinedCutOptions options;
    c.set(&options);
    options.threads = 1;
    std::unique_ptr<int[]> reference = refinedCut(s, map, count, 35, options);
    ASSERT_TRUE(reference) << c.name;
    EXPECT_GE(s.iou(reference.get()), 0.9) << c.name;
    for (const int threads : {3, 8}) {
      options.threads = threads;
      std::unique_ptr<int[]> labels = refinedCut(s, map, count, 35, options);
      ASSERT_TRUE(labels) << c.name;
      EXPECT_TRUE(sameLabels(labels.get(), reference.get(), s.w * s.h))
          << c.name << ", " << threads << " threads";
    }
  }
}

TEST(RefinedCut, StatsDescribeTheStagesThatRan) {
  Scene s(120, 90);
  long unmarked = 0;
  for (int y = 0; y < s.h; ++y) {
    for (int x = 0; x < s.w; ++x) {
      unmarked += seeds::kindOf(static_cast<const unsigned char*>(s.seeds(x, y, 0))) ==
                  seeds::KIND_UNMARKED;
    }
  }
  for (const int block : {1, 4}) {
    int count = 0;
    const std::vector<int> map = s.blocks(block, &count);
    RefinedCutter cutter;
    ASSERT_TRUE(cutter.prepare(&s.image, map.data(), count));
    RefinedCutStats stats;
    std::unique_ptr<int[]> labels(cutter.cut(&s.seeds, 35, &stats));
    ASSERT_TRUE(labels);
    if (block == 1) {
      // No region stage; the first band is the whole image without its seeds.
      EXPECT_EQ(stats.regions, 0);
      EXPECT_EQ(stats.regionRounds, 0);
      EXPECT_EQ(stats.bandPixels, unmarked);
      EXPECT_GE(stats.bandRounds, 2);  // the first round always refits and cuts again
      EXPECT_LE(stats.bandRounds, 5);
    } else {
      EXPECT_EQ(stats.regions, count);
      EXPECT_GE(stats.regionRounds, 1);
      EXPECT_LE(stats.regionRounds, cutter.options().maxRegionRounds);
      EXPECT_GT(stats.bandPixels, 0);
      EXPECT_LT(stats.bandPixels, unmarked);
      EXPECT_EQ(stats.bandRounds, 1);
    }
    for (const double ms : {stats.startMs, stats.regionMs, stats.bandMs, stats.finishMs}) {
      EXPECT_GE(ms, 0.0) << "block " << block;
    }
  }
}

// The number of threads of this process, from /proc (0 where it cannot be read).
int processThreads() {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    (void)entry;
    ++count;
  }
  return count;
}

// With VORNIK_THREADS=1 a refined cut, its max-flow searches included, runs on the calling
// thread alone: the batch command's share of processors per worker reaches it. Run in a fresh
// process, so that no pool started by an earlier test counts.
TEST(RefinedCutThreadsDeathTest, OneThreadWhenTheEnvironmentSaysOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("VORNIK_THREADS", "1", 1);
        Scene s(320, 240);
        int count = 0;
        const std::vector<int> map = s.blocks(3, &count);
        std::unique_ptr<int[]> labels = refinedCut(s, map, count, 35, RefinedCutOptions());
        std::vector<int> identity(static_cast<size_t>(s.w) * s.h);
        for (size_t i = 0; i < identity.size(); ++i) identity[i] = static_cast<int>(i);
        std::unique_ptr<int[]> pixels =
            refinedCut(s, identity, static_cast<int>(identity.size()), 35, RefinedCutOptions());
        std::exit(labels && pixels && processThreads() == 1 ? 0 : 10 + processThreads());
      },
      testing::ExitedWithCode(0), "");
}

// An object on two backdrops, only one of them stroked: the unmarked backdrop, whose colour
// is nearer the object's than the stroked backdrop's, stays background.
TEST(RefinedCut, UnmarkedBackdropThatResemblesTheObjectStaysBackground) {
  const int w = 180, h = 120;
  ITImage image(w, h, 3, IPL_DEPTH_8U, false), seeds(w, h, 4, IPL_DEPTH_8U, false);
  auto inObject = [&](int x, int y) { return std::hypot(x - 60.0, y - 60.0) < 30; };
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      unsigned char* p = static_cast<unsigned char*>(image(x, y, 0));
      const double n = 24 * (noise(x, y, 0) - 0.5);
      const bool object = inObject(x, y), second = x >= 120;
      p[0] = byte((object ? 225 : second ? 165 : 50) + n);
      p[1] = byte((object ? 125 : second ? 110 : 80) + n);
      p[2] = byte((object ? 50 : second ? 90 : 160) + n);
      const bool fg = std::abs(x - 60) < 10 && std::abs(y - 60) < 2;
      const bool bg = x < 110 && (y < 6 || y >= h - 6);
      std::memcpy(seeds(x, y, 0),
                  fg   ? seeds::FOREGROUND
                  : bg ? seeds::BACKGROUND
                       : seeds::UNMARKED,
                  4);
    }
  }
  // Blocks of 3 x 3 pixels as regions.
  std::vector<int> map(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) map[static_cast<size_t>(y) * w + x] = (y / 3) * (w / 3) + x / 3;
  const int count = (h / 3) * (w / 3);
  RefinedCutter cutter;
  ASSERT_TRUE(cutter.prepare(&image, map.data(), count));
  std::unique_ptr<int[]> labels(cutter.cut(&seeds, 35));
  ASSERT_TRUE(labels);
  long secondForeground = 0, objectBackground = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int l = labels[static_cast<size_t>(y) * w + x];
      secondForeground += x >= 120 && l != 0;
      objectBackground += inObject(x, y) && l == 0;
    }
  EXPECT_EQ(secondForeground, 0);
  EXPECT_LT(objectBackground, 30);
}

namespace {

// The scene's seeds with every stroke taken away.
void clearStrokes(Scene* s) {
  for (int y = 0; y < s->h; ++y) {
    for (int x = 0; x < s->w; ++x) s->mark(x, y, seeds::UNMARKED);
  }
}

// Whether any pixel outside box is labelled foreground.
bool foregroundOutside(const int* labels, int w, int h, const seeds::Box& box) {
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const bool inside =
          x >= box.x && x < box.x + box.width && y >= box.y && y < box.y + box.height;
      if (!inside && labels[y * w + x] != 0) return true;
    }
  }
  return false;
}

}  // namespace

// A box around the disc and no stroke at all: the inside starts as probable foreground, the
// outside is background, and the cut finds the disc, on regions and on single pixels, keeping
// all pieces or the largest one.
TEST(RefinedCut, BoxAloneGivesTheObject) {
  struct Case {
    const char* name;
    int block;  // region side (1: every pixel a region)
    bool seededPiecesOnly;
  };
  for (const Case& c :
       {Case{"regions", 2, false}, Case{"pixels", 1, false}, Case{"regionsLargestPiece", 2, true},
        Case{"pixelsLargestPiece", 1, true}}) {
    SCOPED_TRACE(c.name);
    Scene s(120, 90, 0.5);
    clearStrokes(&s);
    const int m = static_cast<int>(s.r * 1.2);
    const seeds::Box box{static_cast<int>(s.cx) - m, static_cast<int>(s.cy) - m, 2 * m, 2 * m};
    int count = 0;
    const std::vector<int> map = s.blocks(c.block, &count);
    RefinedCutOptions options;
    options.seededPiecesOnly = c.seededPiecesOnly;
    RefinedCutter cutter;
    cutter.setOptions(options);
    ASSERT_TRUE(cutter.prepare(&s.image, map.data(), count));
    std::unique_ptr<int[]> labels(cutter.cut(&s.seeds, 35, nullptr, &box));
    ASSERT_TRUE(labels);
    EXPECT_GT(s.iou(labels.get()), 0.95);
    EXPECT_FALSE(foregroundOutside(labels.get(), s.w, s.h, box));
  }
}

// Outside the box nothing is foreground, not even under a foreground stroke; inside it the
// strokes keep their labels. A box wholly outside the image is refused; one reaching past the
// border is clipped.
TEST(RefinedCut, BoxOutsideIsBackgroundWhateverTheStrokes) {
  Scene s(120, 90, 0.5);
  int count = 0;
  const std::vector<int> map = s.blocks(2, &count);
  RefinedCutter cutter;
  ASSERT_TRUE(cutter.prepare(&s.image, map.data(), count));
  // The left half of the disc and past the image's top: the stroke's right arm lies outside.
  const seeds::Box box{-10, -10, static_cast<int>(s.cx) + 10, s.h + 20};
  std::unique_ptr<int[]> labels(cutter.cut(&s.seeds, 35, nullptr, &box));
  ASSERT_TRUE(labels);
  const seeds::Box clipped{0, 0, static_cast<int>(s.cx), s.h};
  EXPECT_FALSE(foregroundOutside(labels.get(), s.w, s.h, clipped));
  const int cy = static_cast<int>(s.cy);
  EXPECT_EQ(labels[cy * s.w + static_cast<int>(s.cx) - 5], 1);  // a stroke inside the box
  // The box gives background seeds only: the strokes inside it keep every label as without it.
  const seeds::Box whole{0, 0, s.w, s.h};
  std::unique_ptr<int[]> plain(cutter.cut(&s.seeds, 35));
  std::unique_ptr<int[]> boxed(cutter.cut(&s.seeds, 35, nullptr, &whole));
  ASSERT_TRUE(plain && boxed);
  EXPECT_TRUE(sameLabels(plain.get(), boxed.get(), s.w * s.h));
  testing::internal::CaptureStderr();
  const seeds::Box away{s.w, 0, 10, 10}, empty{5, 5, 0, 10};
  EXPECT_EQ(cutter.cut(&s.seeds, 35, nullptr, &away), nullptr);
  EXPECT_EQ(cutter.cut(&s.seeds, 35, nullptr, &empty), nullptr);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("RefinedCutter::cut: the box"),
            std::string::npos);
}

// A box start depends on no thread count either.
TEST(RefinedCut, BoxStartGivesSameLabelsWhateverTheThreads) {
  Scene s(120, 90);
  clearStrokes(&s);
  const seeds::Box box{20, 5, 80, 80};
  int count = 0;
  const std::vector<int> map = s.blocks(3, &count);
  std::unique_ptr<int[]> first;
  for (int threads : {1, 3, 8}) {
    RefinedCutOptions options;
    options.threads = threads;
    RefinedCutter cutter;
    cutter.setOptions(options);
    ASSERT_TRUE(cutter.prepare(&s.image, map.data(), count));
    std::unique_ptr<int[]> labels(cutter.cut(&s.seeds, 35, nullptr, &box));
    ASSERT_TRUE(labels);
    if (!first) {
      first = std::move(labels);
    } else {
      EXPECT_TRUE(sameLabels(first.get(), labels.get(), s.w * s.h)) << threads;
    }
  }
}

namespace {

// A grey square (the object) and a smaller look-alike grey square beside it, both speckled in
// colour, (32 pixels
// across, centred at 150, 60) on a dark backdrop; a foreground stroke in the object, a
// background stroke on the backdrop and, when clicked, a background click of 5 x 5 pixels at
// the look-alike's centre. Blocks of block x block pixels as regions.
struct LookAlike {
  static constexpr int w = 200, h = 120;
  ITImage image{w, h, 3, IPL_DEPTH_8U, false}, seeds{w, h, 4, IPL_DEPTH_8U, false};
  std::vector<int> map;
  int count = 0;
  static bool object(int x, int y) { return x >= 20 && x < 80 && y >= 30 && y < 90; }
  static bool lookAlike(int x, int y) { return x >= 134 && x < 166 && y >= 44 && y < 76; }
  LookAlike(int block, bool clicked) {
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        unsigned char* p = static_cast<unsigned char*>(image(x, y, 0));
        const double v = object(x, y) || lookAlike(x, y) ? 150 : 30;
        for (int c = 0; c < 3; ++c) p[c] = byte(v + 12 * noise(x, y, 2 + c));
        const bool fg = y >= 58 && y < 61 && x >= 40 && x < 60;
        const bool bg = (y >= 5 && y < 8 && x >= 90 && x < 110) ||
                        (clicked && std::abs(x - 150) <= 2 && std::abs(y - 60) <= 2);
        std::memcpy(seeds(x, y, 0),
                    fg   ? seeds::FOREGROUND
                    : bg ? seeds::BACKGROUND
                         : seeds::UNMARKED,
                    4);
      }
    }
    const int bw = (w + block - 1) / block;
    map.resize(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) map[static_cast<size_t>(y) * w + x] = y / block * bw + x / block;
    }
    count = bw * ((h + block - 1) / block);
  }
  // Pixels of the look-alike labelled foreground and of the object labelled background.
  std::pair<long, long> errors(const int* labels) const {
    long lookAlikeForeground = 0, objectBackground = 0;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const int l = labels[static_cast<size_t>(y) * w + x];
        lookAlikeForeground += lookAlike(x, y) && l != 0;
        objectBackground += object(x, y) && l == 0;
      }
    }
    return {lookAlikeForeground, objectBackground};
  }
};

}  // namespace

// The first cut takes the look-alike with the object: the colours cannot tell them apart.
// A background click at its centre then says where it lies, and the correction takes the whole
// look-alike off, not only the clicked pixels, while the object stays whole; its labels never
// depend on the thread count. On regions and on single pixels.
TEST(RefinedCut, ClickOnALookAlikeOfTheObjectTakesItOffWhole) {
  for (const int block : {3, 1}) {
    SCOPED_TRACE(block == 1 ? "pixels" : "regions");
    const LookAlike before(block, false);
    const LookAlike after(block, true);
    RefinedCutOptions options;
    options.threads = 1;
    RefinedCutter cutter;
    cutter.setOptions(options);
    ASSERT_TRUE(cutter.prepare(&before.image, before.map.data(), before.count));
    std::unique_ptr<int[]> first(cutter.cut(&before.seeds, 35));
    ASSERT_TRUE(first);
    EXPECT_GT(before.errors(first.get()).first, 900);
    const std::vector<uint8_t> previous(first.get(), first.get() + LookAlike::w * LookAlike::h);
    std::unique_ptr<int[]> reference(
        cutter.cut(&after.seeds, 35, nullptr, nullptr, previous.data()));
    ASSERT_TRUE(reference);
    EXPECT_EQ(after.errors(reference.get()), std::make_pair(0L, 0L));
    for (const int threads : {3, 8}) {
      options.threads = threads;
      cutter.setOptions(options);
      std::unique_ptr<int[]> labels(
          cutter.cut(&after.seeds, 35, nullptr, nullptr, previous.data()));
      ASSERT_TRUE(labels);
      EXPECT_TRUE(sameLabels(labels.get(), reference.get(), LookAlike::w * LookAlike::h))
          << threads << " threads";
    }
  }
}

// A body with four legs three pixels wide, the background strokes drawn close along both sides
// of every leg, as a careful user draws them, and one foreground line in the body: a first cut
// keeps every leg, as their colours say (strokes pulling the pixels near them to their side
// took the legs off).
TEST(RefinedCut, CarefulStrokesAlongThinLegsLeaveThemOnAFirstCut) {
  const int w = 160, h = 120;
  const int legs[] = {58, 74, 90, 106};
  auto inLeg = [&](int x, int y) {
    if (y < 60 || y >= 110) return false;
    return std::any_of(std::begin(legs), std::end(legs),
                       [&](int l) { return x >= l && x < l + 3; });
  };
  auto inBody = [](int x, int y) { return x >= 50 && x < 115 && y >= 20 && y < 60; };
  ITImage image(w, h, 3, IPL_DEPTH_8U, false), seeds(w, h, 4, IPL_DEPTH_8U, false);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      unsigned char* p = static_cast<unsigned char*>(image(x, y, 0));
      const bool object = inBody(x, y) || inLeg(x, y);
      const double n = 30 * (noise(x, y, 5) - 0.5);
      p[0] = byte((object ? 170 : 110) + n);
      p[1] = byte((object ? 130 : 110) + n);
      p[2] = byte((object ? 100 : 125) + n);
      const bool fg = y >= 39 && y < 42 && x >= 60 && x < 105;
      bool bg = y < 4;
      for (const int l : legs) bg = bg || (y >= 64 && y < 112 && (x == l - 4 || x == l + 6));
      std::memcpy(seeds(x, y, 0),
                  fg   ? seeds::FOREGROUND
                  : bg ? seeds::BACKGROUND
                       : seeds::UNMARKED,
                  4);
    }
  }
  for (const int block : {2, 1}) {
    SCOPED_TRACE(block == 1 ? "pixels" : "regions");
    const int bw = (w + block - 1) / block;
    std::vector<int> map(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) map[static_cast<size_t>(y) * w + x] = y / block * bw + x / block;
    }
    RefinedCutter cutter;
    ASSERT_TRUE(cutter.prepare(&image, map.data(), bw * ((h + block - 1) / block)));
    std::unique_ptr<int[]> labels(cutter.cut(&seeds, 35));
    ASSERT_TRUE(labels);
    long legBackground = 0, legPixels = 0;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        if (!inLeg(x, y)) continue;
        ++legPixels;
        legBackground += labels[static_cast<size_t>(y) * w + x] == 0;
      }
    }
    EXPECT_LT(legBackground, legPixels / 20);
  }
}
