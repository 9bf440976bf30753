// Tests of Vornik and RegionGraph: the edge cases of seeds, penalties and 16-bit terminal
// capacities, the neighbour-table rules, refusals, and whole cuts against a reference made of
// the literal procedure and Boost's max-flow solver.
#include "vornik.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "boost_maxflow_oracle.h"
#include "itimage.h"
#include "kmeans.h"
#include "progress.h"
#include "regiongraph.h"
#include "seeds.h"
#include "threadcount.h"

namespace {

using seeds::BACKGROUND;
using seeds::FOREGROUND;
using seeds::UNMARKED;

// The inputs of one cut: an image, its seeds, the colour models made by KMeans, a region map.
struct Scene {
  int w, h;
  ITImage image, seeds, fgColours, bgColours;
  std::vector<int> map;
  int regionCount;

  Scene(int width, int height)
      : w(width),
        h(height),
        image(width, height, 3, IPL_DEPTH_8U, true),
        seeds(width, height, 4, IPL_DEPTH_8U, true),
        fgColours(width, height, 3, IPL_DEPTH_8U, true),
        bgColours(width, height, 3, IPL_DEPTH_8U, true),
        map(static_cast<size_t>(width) * height),
        regionCount(width * height) {
    // Starts from the identity map, pixel j being region j, without strokes; a test that wants
    // other regions replaces map and regionCount together.
    for (int j = 0; j < w * h; ++j) {
      map[j] = j;
      paint(j % w, j / w, UNMARKED);
    }
  }
  void colour(int x, int y, unsigned char r, unsigned char g, unsigned char b) {
    unsigned char* p = static_cast<unsigned char*>(image(x, y, 0));
    p[0] = r;
    p[1] = g;
    p[2] = b;
  }
  void paint(int x, int y, const unsigned char* seed) { std::memcpy(seeds(x, y, 0), seed, 4); }
  // Builds the colour models from the seeds, as the editor does before a cut.
  void cluster() {
    ITImage fgIndex(w, h, 1, IPL_DEPTH_8U, true), bgIndex(w, h, 1, IPL_DEPTH_8U, true);
    // GoogleTest allows one stdout capture at a time, so cluster must not run while another
    // capture is open.
    testing::internal::CaptureStdout();
    KMeans(&image, &seeds, &fgIndex, &bgIndex, &fgColours, &bgColours);
    testing::internal::GetCapturedStdout();
  }
};

struct Cut {
  std::vector<int> labels;  // empty when refused
  std::string printed;
  std::string errors;
};

Cut runVornik(Scene& s, int penalty) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // Owns the returned array and frees it on return. A null result leaves labels empty, which is
  // how the tests tell a refusal from a cut.
  std::unique_ptr<int[]> result(
      Vornik(&s.image, &s.fgColours, &s.bgColours, &s.seeds, s.map.data(), s.regionCount, penalty));
  Cut cut;
  cut.printed = testing::internal::GetCapturedStdout();
  cut.errors = testing::internal::GetCapturedStderr();
  if (result) cut.labels.assign(result.get(), result.get() + s.w * s.h);
  return cut;
}

// Vornik on regions prepared for the scene's image and map, with regionCount nodes.
Cut runPrepared(const VornikRegions& regions, Scene& s, int penalty, int regionCount) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  std::unique_ptr<int[]> result(Vornik(regions, &s.image, &s.fgColours, &s.bgColours, &s.seeds,
                                       s.map.data(), regionCount, penalty));
  Cut cut;
  cut.printed = testing::internal::GetCapturedStdout();
  cut.errors = testing::internal::GetCapturedStderr();
  if (result) cut.labels.assign(result.get(), result.get() + s.w * s.h);
  return cut;
}

// VornikPixels on the scene, whose map must be the identity map.
Cut runVornikPixels(Scene& s, int penalty) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  std::unique_ptr<int[]> result(
      VornikPixels(&s.image, &s.fgColours, &s.bgColours, &s.seeds, penalty));
  Cut cut;
  cut.printed = testing::internal::GetCapturedStdout();
  cut.errors = testing::internal::GetCapturedStderr();
  if (result) cut.labels.assign(result.get(), result.get() + s.w * s.h);
  return cut;
}

// The complete progress text expected for a given flow. Comparing it also checks the flow, which
// the label array does not carry.
std::string printedFor(long flow) {
  return "...Extracting K-means Clusters\n...Setting Edge Weights\n...Setting Terminal Weights\n"
         "Computing Max-Flow\n Flow: " +
         std::to_string(flow) + "\nCleaning Up\n";
}

// ------------------------------------------------------------------------------------------
// Reference: the procedure step by step with its own neighbour tables, the cut by Boost.

Cut referenceVornik(Scene& s, int penalty) {
  // Works on copies, so that the conversion to float leaves the scene's own images as they were
  // for the next cut. In float form the channels run from 0 to 1, which the seed comparisons below
  // rely on.
  ITImage image(s.image), seeds(s.seeds), fgImage(s.fgColours), bgImage(s.bgColours);
  image.convert(3, IPL_DEPTH_32F);
  seeds.convert(4, IPL_DEPTH_32F);
  fgImage.convert(3, IPL_DEPTH_32F);
  bgImage.convert(3, IPL_DEPTH_32F);
  float fgStore[64][3], bgStore[64][3];
  float *fg[64], *bg[64];
  for (int k = 0; k < 64; ++k) {
    fg[k] = fgStore[k];
    bg[k] = bgStore[k];
  }
  extractClusters(&fgImage, fg);
  extractClusters(&bgImage, bg);
  const int n = s.regionCount;
  std::vector<float> colour(3 * n, 0.0f);
  // hardLabel records strokes alone and decides the terminal weights; seedLabel also takes in
  // unmarked pixels and serves the edge capacities. In both, -1 means that nothing was recorded.
  std::vector<int> seedLabel(n, -1), hardLabel(n, -1);
  for (int y = 0; y < s.h; ++y)
    for (int x = 0; x < s.w; ++x) {
      const float* c = static_cast<const float*>(seeds(x, y, 0));
      int r = s.map[y * s.w + x];
      // Foreground is (1, 0, 0) and background (0, 0, 1). A later stroke in a region overwrites an
      // earlier one, so the last in row order wins. The third branch sets seedLabel only, and only
      // while the region has no stroke, so an unmarked pixel cannot undo one.
      if (c[1] == 0.0f && c[0] == 1.0f && c[2] == 0.0f) {
        seedLabel[r] = hardLabel[r] = 1;
      } else if (c[1] == 0.0f && c[0] == 0.0f && c[2] == 1.0f) {
        seedLabel[r] = hardLabel[r] = 0;
      } else if (c[1] == 1.0f && hardLabel[r] == -1) {
        seedLabel[r] = 0;
      }
    }
  struct Edge {
    int a, b;
    int16_t cap;
  };
  std::vector<Edge> edges;
  std::vector<int> table(8 * n, -1);
  // Tells whether a already lists b and, if not, writes b into the first free slot. With all eight
  // slots taken it returns false and records nothing, so the same pair looks new each time it is
  // met.
  auto look = [&](int a, int b) {
    for (int k = 0; k < 8; ++k) {
      if (table[8 * a + k] == b) return true;
      if (table[8 * a + k] == -1) {
        table[8 * a + k] = b;
        return false;
      }
    }
    return false;
  };
  // The order is part of the result: it decides which neighbours get the eight slots and which
  // pixel pair, being the first, sets an edge's capacity.
  const int order[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {1, 0}, {-1, 1}, {0, 1}, {1, 1}};
  for (int y = 0; y < s.h; ++y)
    for (int x = 0; x < s.w; ++x) {
      int r = s.map[y * s.w + x];
      const float* p = static_cast<const float*>(image(x, y, 0));
      // Overwritten by each pixel, so a region ends up with the colour of its last pixel in row
      // order, not with an average.
      for (int i = 0; i < 3; ++i) colour[3 * r + i] = p[i];
      for (const auto& o : order) {
        int qx = x + o[0], qy = y + o[1];
        if (qx < 0 || qy < 0 || qx >= s.w || qy >= s.h) continue;
        int q = s.map[qy * s.w + qx];
        if (q == r) continue;
        const float* c = static_cast<const float*>(image(qx, qy, 0));
        float sum = 0;
        for (int i = 0; i < 3; ++i) sum = sum + (p[i] - c[i]) * (p[i] - c[i]);
        float d = std::sqrt(sum);
        // Truncation leaves little but equality: labels 1 and 0 with equal colours give 1 / 1 = 1,
        // while a colour distance of 0.25 gives 1 / 1.25 = 0.8, cut to 0. Equal seed labels give 0
        // at any distance.
        int cap = static_cast<int>(std::abs(seedLabel[r] - seedLabel[q]) * 1.0 / (1.0 + d));
        // Both lookups must run before the test, because each also records the pair in its own
        // region's table; a short-circuited condition could leave the second table without its
        // entry.
        bool foundA = look(r, q);
        bool foundB = look(q, r);
        if (!foundA && !foundB) edges.push_back({r, q, static_cast<int16_t>(cap)});
      }
    }
  long flow = 0;
  BoostMaxFlow graph(n);
  for (int i = 0; i < n; ++i) {
    int source, sink;
    // The large weight does not fit in 16 bits: 100000000 wraps to -7936. A background region thus
    // has 0 - (-7936) = 7936 left over for the source, although the weight was given to the sink,
    // and ends on the source side, label 0. Foreground regions mirror this and end on the sink
    // side.
    if (hardLabel[i] == 0) {
      source = 0;
      sink = 100000000;
    } else if (hardLabel[i] == 1) {
      source = 100000000;
      sink = 0;
    } else {
      float dF = minDelta(&colour[3 * i], fg), dB = minDelta(&colour[3 * i], bg);
      // Avoids a division of 0 by 0: a colour found in both models gets no terminal capacity at
      // all.
      if (dF == 0 && dB == 0) {
        source = sink = 0;
      } else {
        // Splits the penalty by distance: the farther from the foreground colours, the larger the
        // source capacity and the pull towards label 0. With penalty 35, dF = 0.3 and dB = 0.1,
        // the source gets 26.25, cut to 26, and the sink 8.75, cut to 8.
        source = static_cast<int>(
            static_cast<float>(penalty * static_cast<double>(dF) / (static_cast<double>(dF) + dB)));
        sink = static_cast<int>(
            static_cast<float>(penalty * static_cast<double>(dB) / (static_cast<double>(dF) + dB)));
      }
    }
    int16_t s16 = static_cast<int16_t>(source), t16 = static_cast<int16_t>(sink);
    // What both terminals can pass through a node goes straight from source to sink, so it is
    // counted here and only the difference enters the graph: 26 and 8 add 8 to the flow and leave
    // 18 at the source. For a seeded region the minimum is -7936, which lowers the flow.
    flow += std::min(s16, t16);
    int16_t residual = static_cast<int16_t>(s16 - t16);
    if (residual > 0) graph.addSource(i, residual);
    if (residual < 0) graph.addSink(i, -residual);
  }
  // Given the same capacity in both directions, so it does not matter from which side the pair was
  // first met.
  for (const Edge& e : edges) graph.addEdge(e.a, e.b, e.cap, e.cap);
  flow += graph.maxflow();
  std::vector<bool> sourceSide = graph.reachable();
  Cut cut;
  cut.printed = printedFor(flow);
  // Regions still reachable from the source get 0 and the others 1, so a region tied to neither
  // side counts as foreground.
  for (int j = 0; j < s.w * s.h; ++j) cut.labels.push_back(sourceSide[s.map[j]] ? 0 : 1);
  return cut;
}

// ------------------------------------------------------------------------------------------

struct RandomScene {
  const char* name;
  int w, h;
  int blockSize;  // 0: identity map; otherwise blocks of that size with single-pixel specks
  int penalty;
  unsigned seed;
  int colours;  // palette size; with many, both colour models fill all 64 slots
};

void PrintTo(const RandomScene& c, std::ostream* os) {
  *os << c.name;
}

class VornikAgainstReference : public testing::TestWithParam<RandomScene> {};

TEST_P(VornikAgainstReference, SameFlowAndLabels) {
  const RandomScene& c = GetParam();
  std::mt19937 rng(c.seed);
  Scene s(c.w, c.h);
  std::uniform_int_distribution<int> coin(0, 99), byte(0, 255), pick(0, c.colours / 2 - 1);
  std::vector<std::array<unsigned char, 3>> palette(c.colours);
  for (auto& colour : palette) {
    for (auto& sample : colour) sample = static_cast<unsigned char>(byte(rng));
  }
  for (int y = 0; y < c.h; ++y)
    for (int x = 0; x < c.w; ++x) {
      // The two halves draw mostly from the two halves of the palette, so that colour
      // models matter.
      const bool left = x < c.w / 2;
      const int k = pick(rng) + ((coin(rng) < 80) == left ? 0 : c.colours / 2);
      s.colour(x, y, palette[k][0], palette[k][1], palette[k][2]);
      int stroke = coin(rng);
      if (stroke < 6) s.paint(x, y, x < c.w / 2 ? FOREGROUND : BACKGROUND);
      if (stroke == 6) s.paint(x, y, x < c.w / 2 ? BACKGROUND : FOREGROUND);
    }
  if (c.blockSize > 0) {
    // Blocks of one colour each; one-pixel specks give some blocks more than 8 neighbours.
    const int bw = (c.w + c.blockSize - 1) / c.blockSize;
    int next = bw * ((c.h + c.blockSize - 1) / c.blockSize);
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) {
        s.map[y * c.w + x] = (y / c.blockSize) * bw + x / c.blockSize;
        if (coin(rng) < 15) s.map[y * c.w + x] = next++;
      }
    s.regionCount = next + 2;  // two regions without pixels
  }
  s.cluster();
  Cut ours = runVornik(s, c.penalty);
  Cut reference = referenceVornik(s, c.penalty);
  EXPECT_EQ(ours.printed, reference.printed);
  EXPECT_EQ(ours.labels, reference.labels);
  // Regions prepared once cut as a call that reads the map afresh, for these seeds and for new
  // ones (half the strokes swapped, new colour models), also with one more empty region.
  VornikRegions prepared;
  ASSERT_TRUE(prepared.prepare(&s.image, s.map.data(), s.regionCount));
  Cut fromPrepared = runPrepared(prepared, s, c.penalty, s.regionCount);
  EXPECT_EQ(fromPrepared.printed, reference.printed);
  EXPECT_EQ(fromPrepared.labels, reference.labels);
  {
    Scene later(s);
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) {
        const seeds::Kind kind = seeds::kindOf(static_cast<unsigned char*>(later.seeds(x, y, 0)));
        if (kind != seeds::KIND_UNMARKED && coin(rng) < 50)
          later.paint(x, y, kind == seeds::KIND_FOREGROUND ? BACKGROUND : FOREGROUND);
      }
    later.cluster();
    const Cut again = runPrepared(prepared, later, c.penalty, s.regionCount);
    const Cut fresh = referenceVornik(later, c.penalty);
    EXPECT_EQ(again.printed, fresh.printed);
    EXPECT_EQ(again.labels, fresh.labels);
    later.regionCount = s.regionCount + 1;
    EXPECT_EQ(runPrepared(prepared, later, c.penalty, later.regionCount).labels,
              runVornik(later, c.penalty).labels);
  }
  if (c.blockSize == 0) {
    // Without a region map: the same cut as with the identity map.
    Cut pixels = runVornikPixels(s, c.penalty);
    EXPECT_EQ(pixels.printed, reference.printed);
    EXPECT_EQ(pixels.labels, reference.labels);
  }
  // An image with an ROI over the whole image cuts the same.
  s.image.setROI(0, 0, c.w, c.h);
  Cut withRoi = runVornik(s, c.penalty);
  EXPECT_EQ(withRoi.labels, reference.labels);
  // Float images (0..1) give the same cut as the 8-bit images they were converted from.
  for (ITImage* image : {&s.image, &s.seeds, &s.fgColours, &s.bgColours}) {
    image->convert(image->getNumChannels(), IPL_DEPTH_32F);
  }
  Cut fromFloats = runVornik(s, c.penalty);
  EXPECT_EQ(fromFloats.printed, reference.printed);
  EXPECT_EQ(fromFloats.labels, reference.labels);
  if (c.blockSize == 0) {
    Cut pixels = runVornikPixels(s, c.penalty);
    EXPECT_EQ(pixels.labels, reference.labels);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Vornik, VornikAgainstReference,
    testing::Values(RandomScene{"IdentityMap", 23, 17, 0, 35, 1, 4},
                    RandomScene{"IdentityMapHighPenalty", 31, 12, 0, 100, 2, 6},
                    RandomScene{"IdentityMapZeroPenalty", 16, 16, 0, 0, 3, 4},
                    RandomScene{"IdentityMapFullColourModels", 40, 30, 0, 35, 6, 400},
                    RandomScene{"BlocksWithSpecks", 40, 30, 6, 35, 4, 4},
                    RandomScene{"LargeBlocksWithSpecks", 48, 36, 12, 60, 5, 8},
                    RandomScene{"BlocksFullColourModels", 48, 36, 4, 35, 7, 300},
                    // Tall enough for the edge pass to split the rows into bands, whose seams
                    // cross pairs that both full tables refused.
                    RandomScene{"BandsOfBlocksWithSpecks", 40, 400, 5, 35, 8, 4}),
    [](const testing::TestParamInfo<RandomScene>& info) { return info.param.name; });

TEST(Vornik, ZeroPenaltyGivesForegroundExceptBackgroundSeeds) {
  Scene s(5, 3);
  s.paint(1, 1, FOREGROUND);
  s.paint(3, 1, BACKGROUND);
  s.paint(4, 2, BACKGROUND);
  s.cluster();
  // With penalty 0 an unmarked region has no capacity to either terminal, and its edge to a
  // background stroke has capacity 0 because both carry seed label 0. The source cannot reach it,
  // so it gets 1.
  Cut cut = runVornik(s, 0);
  std::vector<int> expected(15, 1);
  expected[1 * 5 + 3] = expected[2 * 5 + 4] = 0;
  EXPECT_EQ(cut.labels, expected);
}

TEST(Vornik, NoSeedsSplitThePenaltyAndGiveForegroundEverywhere) {
  Scene s(4, 2);
  // One pixel of another colour shows that colour plays no part while there are no clusters.
  s.colour(0, 0, 10, 200, 30);
  Cut cut = runVornik(s, 35);  // both cluster lists empty: dF = dB = 1, capacities 17 and 17
  // The 17 units pass straight through each of the 8 nodes and leave nothing over: the flow is
  // 136, and the tie ends as foreground.
  EXPECT_EQ(cut.printed, printedFor(8 * 17));
  EXPECT_EQ(cut.labels, std::vector<int>(8, 1));
}

TEST(Vornik, EveryRegionNumberGetsANodeEvenWithoutPixels) {
  Scene s(2, 1);
  // Regions 1 and 3 hold no pixel but still count as nodes, each adding its own 10 to the flow.
  s.map = {0, 2};
  s.regionCount = 4;
  Cut cut = runVornik(s, 21);  // capacities 10 and 10 for each of the 4 nodes
  EXPECT_EQ(cut.printed, printedFor(4 * 10));
  EXPECT_EQ(cut.labels, (std::vector<int>{1, 1}));
}

TEST(Vornik, EachSeededRegionLowersTheFlowBy7936) {
  // Equal colours: the foreground-seeded and background-seeded regions are joined by 1.
  Scene s(2, 1);
  s.paint(0, 0, FOREGROUND);
  s.paint(1, 0, BACKGROUND);
  s.cluster();
  Cut cut = runVornik(s, 35);
  // Each seeded region adds -7936, and the edge between them carries one unit from the background
  // side to the foreground side: -15872 + 1 = -15871.
  EXPECT_EQ(cut.printed, printedFor(-2 * 7936 + 1));
  EXPECT_EQ(cut.labels, (std::vector<int>{1, 0}));
}

struct LastSeedCase {
  const char* name;
  const unsigned char* first;
  const unsigned char* second;
  int label;
  int w, h;  // one region; the first stroke pixel at its top left, the second at its bottom right
};

void PrintTo(const LastSeedCase& c, std::ostream* os) {
  *os << c.name;
}

class LastSeedPixel : public testing::TestWithParam<LastSeedCase> {};

// Also on a region tall enough for its rows to be read on several threads, the first stroke
// pixel in one band of rows and the last in another.
TEST_P(LastSeedPixel, DecidesTheRegionsSeed) {
  const LastSeedCase& c = GetParam();
  ThreadCount threads("8");
  Scene s(c.w, c.h);
  s.map.assign(static_cast<size_t>(c.w) * c.h, 0);
  s.regionCount = 1;
  s.paint(0, 0, c.first);
  s.paint(c.w - 1, c.h - 1, c.second);
  s.cluster();
  Cut cut = runVornik(s, 35);
  EXPECT_EQ(cut.labels, std::vector<int>(static_cast<size_t>(c.w) * c.h, c.label));
  EXPECT_EQ(cut.printed, printedFor(-7936));
}

INSTANTIATE_TEST_SUITE_P(
    Vornik, LastSeedPixel,
    testing::Values(
        LastSeedCase{"BackgroundAfterForeground", FOREGROUND, BACKGROUND, 0, 3, 1},
        LastSeedCase{"ForegroundAfterBackground", BACKGROUND, FOREGROUND, 1, 3, 1},
        LastSeedCase{"BackgroundAfterForegroundRowsApart", FOREGROUND, BACKGROUND, 0, 64, 256},
        LastSeedCase{"ForegroundAfterBackgroundRowsApart", BACKGROUND, FOREGROUND, 1, 64, 256}),
    [](const testing::TestParamInfo<LastSeedCase>& info) { return info.param.name; });

TEST(Vornik, LeavesItsInputsUnchanged) {
  Scene s(6, 4);
  s.colour(2, 2, 1, 2, 3);
  s.paint(0, 0, FOREGROUND);
  s.cluster();
  ITImage image(s.image), seeds(s.seeds), fg(s.fgColours);
  std::vector<int> map = s.map;
  runVornik(s, 35);
  for (int y = 0; y < 4; ++y) {
    // Compares the 6 * 3 bytes that hold pixels in each row and nothing that may follow them in
    // the row buffer.
    EXPECT_EQ(std::memcmp(image.getRow(y), s.image.getRow(y), 6 * 3), 0);
    EXPECT_EQ(std::memcmp(seeds.getRow(y), s.seeds.getRow(y), 6 * 4), 0);
    EXPECT_EQ(std::memcmp(fg.getRow(y), s.fgColours.getRow(y), 6 * 3), 0);
  }
  EXPECT_EQ(map, s.map);
}

TEST(Vornik, RefusesInputsOutsideItsContract) {
  Scene s(3, 2);
  ITImage grey(3, 2, 1, IPL_DEPTH_8U, true), colourSeeds(3, 2, 3, IPL_DEPTH_8U, true);
  ITImage wideSeeds(4, 2, 4, IPL_DEPTH_8U, true);
  std::vector<int> negative = {0, 1, 2, 3, -1, 5}, tooHigh = {0, 1, 2, 3, 4, 6};
  struct Call {
    const char* name;
    const ITImage* image;
    const ITImage* fg;
    const ITImage* seeds;
    int* map;
    int count;
  } calls[] = {
      {"null image", nullptr, &s.fgColours, &s.seeds, s.map.data(), 6},
      {"grey image", &grey, &s.fgColours, &s.seeds, s.map.data(), 6},
      {"null cluster image", &s.image, nullptr, &s.seeds, s.map.data(), 6},
      {"null seeds", &s.image, &s.fgColours, nullptr, s.map.data(), 6},
      {"3-channel seeds", &s.image, &s.fgColours, &colourSeeds, s.map.data(), 6},
      {"seeds of another size", &s.image, &s.fgColours, &wideSeeds, s.map.data(), 6},
      {"null map", &s.image, &s.fgColours, &s.seeds, nullptr, 6},
      {"no regions", &s.image, &s.fgColours, &s.seeds, s.map.data(), 0},
      {"negative region", &s.image, &s.fgColours, &s.seeds, negative.data(), 6},
      {"region beyond the count", &s.image, &s.fgColours, &s.seeds, tooHigh.data(), 6},
  };
  for (const Call& c : calls) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int* result = Vornik(c.image, c.fg, &s.bgColours, c.seeds, c.map, c.count, 35);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.name;
    EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("Vornik: ", 0), 0u) << c.name;
    EXPECT_EQ(result, nullptr) << c.name;
    delete[] result;
    if (c.map != s.map.data() || c.count != 6) continue;  // VornikPixels takes no map
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    result = VornikPixels(c.image, c.fg, &s.bgColours, c.seeds, 35);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.name;
    EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("VornikPixels: ", 0), 0u) << c.name;
    EXPECT_EQ(result, nullptr) << c.name;
    delete[] result;
  }
  // Prepared regions: the map's faults are refused when preparing, the rest when cutting.
  for (const Call& c : calls) {
    VornikRegions regions;
    testing::internal::CaptureStderr();
    const bool mapFault = !regions.prepare(c.image, c.map, c.count);
    const std::string prepareErrors = testing::internal::GetCapturedStderr();
    if (mapFault) {
      EXPECT_EQ(prepareErrors.rfind("VornikRegions::prepare: ", 0), 0u) << c.name;
      continue;
    }
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int* result = Vornik(regions, c.image, c.fg, &s.bgColours, c.seeds, c.map, c.count, 35);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.name;
    EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("Vornik: ", 0), 0u) << c.name;
    EXPECT_EQ(result, nullptr) << c.name;
    delete[] result;
  }
  VornikRegions unprepared, other;
  Scene wide(4, 2);
  ASSERT_TRUE(other.prepare(&wide.image, wide.map.data(), wide.regionCount));
  for (const VornikRegions* regions : {&unprepared, &other}) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(Vornik(*regions, &s.image, &s.fgColours, &s.bgColours, &s.seeds, s.map.data(), 6,
                     35),
              nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("Vornik: ", 0), 0u);
  }
}

// ------------------------------------------------------------------------------------------

// Node 0 tied to the source, node `sink` to the sink, firmly.
int flowBetween(RegionGraph& graph, int sink) {
  // The 1000 lies far above the edge capacities used in the tests below, so the edges between the
  // two nodes limit the flow and the printed value is what they carry together.
  graph.addTerminalWeights(0, 1000, 0);
  graph.addTerminalWeights(sink, 0, 1000);
  testing::internal::CaptureStdout();
  std::vector<int> side = graph.solve();
  std::string printed = testing::internal::GetCapturedStdout();
  // In the vector that solve returns, 0 is the source side and 1 the sink side.
  EXPECT_EQ(side[0], 0);
  EXPECT_EQ(side[sink], 1);
  return std::stoi(printed.substr(std::string(" Flow: ").size()));
}

TEST(RegionGraph, FirstOfferOfAPairDecidesItsCapacity) {
  RegionGraph graph(2, 0);
  // The two later offers, one from each end, find the pair recorded and are dropped; if they were
  // added, the flow would be 5 + 9 + 7 = 21.
  graph.addEdge(0, 1, 5);
  graph.addEdge(0, 1, 9);
  graph.addEdge(1, 0, 7);
  EXPECT_EQ(flowBetween(graph, 1), 5);
}

TEST(RegionGraph, PairsOfFullTablesGetParallelEdges) {
  // Nodes 0 and 9 each record 8 other neighbours first.
  RegionGraph graph(18, 0);
  // These edges have capacity 0, so they fill the two tables without carrying flow.
  for (int k = 1; k <= 8; ++k) graph.addEdge(0, k, 0);
  for (int k = 10; k <= 17; ++k) graph.addEdge(9, k, 0);
  // With no free slot at either end, none of the three offers finds the pair and each adds an
  // edge: 3 + 3 + 4 = 10. The offer from 9 to 0 counts as well, since an edge carries flow both
  // ways.
  graph.addEdge(0, 9, 3);
  graph.addEdge(9, 0, 3);
  graph.addEdge(0, 9, 4);
  EXPECT_EQ(flowBetween(graph, 9), 10);
}

TEST(RegionGraph, OneTableWithRoomRecordsThePair) {
  RegionGraph graph(10, 0);
  for (int k = 1; k <= 8; ++k) graph.addEdge(0, k, 0);
  // Node 0 has no room, but node 9 records the pair. A find in one table is enough to drop the
  // later offers, so the flow stays 3 instead of 12.
  graph.addEdge(0, 9, 3);
  graph.addEdge(0, 9, 4);
  graph.addEdge(9, 0, 5);
  EXPECT_EQ(flowBetween(graph, 9), 3);
}

// Calls on several threads at once, each with its own edge penalty, give the labels of the same
// calls one after another, and each thread's progress switch leaves the others alone.
TEST(Vornik, ConcurrentCallsWithDifferentPenaltiesGiveTheSequentialLabels) {
  std::mt19937 rng(11);
  Scene s(48, 32);
  std::uniform_int_distribution<int> byte(0, 255), coin(0, 99);
  for (int y = 0; y < s.h; ++y)
    for (int x = 0; x < s.w; ++x) {
      const int base = x < s.w / 2 ? 60 : 190;
      s.colour(x, y, static_cast<unsigned char>(base + byte(rng) % 50),
               static_cast<unsigned char>(byte(rng)), static_cast<unsigned char>(base));
      if (coin(rng) < 3) s.paint(x, y, x < s.w / 2 ? FOREGROUND : BACKGROUND);
    }
  s.cluster();
  std::vector<int> penalties;
  for (int p = 0; p <= 100; p += 5) penalties.push_back(p);
  std::vector<std::vector<int>> sequential;
  // runVornik captures stdout, which is shared by the whole process, so it is used only while no
  // other thread runs; the threads call Vornik directly.
  for (int p : penalties) sequential.push_back(runVornik(s, p).labels);
  // Different penalties must give different labellings, or the test shows nothing.
  ASSERT_NE(sequential.front(), sequential.back());

  constexpr int THREADS = 8;
  // One list per thread, created before the threads start, so that each appends to its own list
  // and no lock is needed.
  std::vector<std::vector<std::vector<int>>> concurrent(THREADS);
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&, t] {
      ITProgressScope quiet(false);
      for (int round = 0; round < 3; ++round) {
        // Thread 2, for example, starts at index 2 * 3 = 6, penalty 30, and wraps round after
        // index 20, so different penalties tend to run side by side.
        for (size_t k = 0; k < penalties.size(); ++k) {
          // Every thread walks the penalties from another starting point.
          const size_t i = (k + t * 3) % penalties.size();
          std::unique_ptr<int[]> result(Vornik(&s.image, &s.fgColours, &s.bgColours, &s.seeds,
                                               s.map.data(), s.regionCount, penalties[i]));
          concurrent[t].emplace_back(result.get(), result.get() + s.w * s.h);
          // Appends the penalty's index behind the labels, so that the check below knows which
          // sequential result to compare with; it is taken off again before the comparison.
          concurrent[t].back().push_back(static_cast<int>(i));
        }
      }
    });
  }
  // The results may be read only after every thread has ended.
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < THREADS; ++t) {
    for (auto labels : concurrent[t]) {
      const int i = labels.back();
      labels.pop_back();
      EXPECT_EQ(labels, sequential[i]) << "thread " << t << ", penalty " << penalties[i];
    }
  }
  // This thread still prints its progress lines.
  EXPECT_EQ(runVornik(s, 35).printed.rfind("...Extracting K-means Clusters\n", 0), 0u);
}

}  // namespace
