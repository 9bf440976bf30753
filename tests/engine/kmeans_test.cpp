// Tests of the colour models: KMeans against a literal dense-table reference of the clustering,
// the seed rules and outputs, and extractClusters, insertRGB and minDelta.
#include "kmeans.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "clusterlist.h"
#include "itimage.h"
#include "seeds.h"
#include "threadcount.h"

namespace {

using seeds::BACKGROUND;
using seeds::FOREGROUND;
using seeds::UNMARKED;

// Seed pixels other than the three the editor paints.
constexpr unsigned char RED_AND_BLUE[4] = {255, 0, 255, 255};
// Byte 3 is one short of 255, so this pixel is no seed at all although its byte 0 would make it
// foreground.
constexpr unsigned char RED_NOT_OPAQUE[4] = {255, 0, 0, 254};
// Passes the byte 3 test, but neither byte 0 nor byte 2 is 255, so it belongs to no class.
constexpr unsigned char OPAQUE_GREEN[4] = {0, 255, 0, 255};

// An 8-bit image filled from packed samples.
ITImage packedImage(int w, int h, int channels, const std::vector<unsigned char>& samples) {
  // Rows are copied one at a time through getRow, so the image's own row spacing does not matter.
  // The samples must hold at least w * h * channels bytes.
  ITImage image(w, h, channels, IPL_DEPTH_8U, true);
  for (int y = 0; y < h; ++y) {
    std::memcpy(image.getRow(y), &samples[static_cast<size_t>(y) * w * channels],
                static_cast<size_t>(w) * channels);
  }
  return image;
}

// The inverse of packedImage: the rows are joined without any padding, so two images can be
// compared as plain vectors. It reads bytes, so it suits 8-bit images only.
std::vector<unsigned char> packedSamples(const ITImage& image) {
  const int n = image.getWidth() * image.getNumChannels();
  std::vector<unsigned char> out;
  for (int y = 0; y < image.getHeight(); ++y) {
    const unsigned char* row = static_cast<const unsigned char*>(image.getRow(y));
    out.insert(out.end(), row, row + n);
  }
  return out;
}

// What one clustering run leaves behind, packed. KMeans and the reference both deliver this form,
// so expectSame can compare them field by field.
struct Outputs {
  std::vector<unsigned char> fgIndex, bgIndex, fgColours, bgColours;
  std::string printed;
};

// Allocates the four output images, captures stdout during the call only, and packs the results. A
// null cache selects the overload without a cache, so both entry points get exercised.
Outputs runKMeans(ITImage* image, ITImage* seeds, KMeansCache* cache = nullptr) {
  const int w = image->getWidth(), h = image->getHeight();
  ITImage fgIndex(w, h, 1, IPL_DEPTH_8U, true), bgIndex(w, h, 1, IPL_DEPTH_8U, true);
  ITImage fgColours(w, h, 3, IPL_DEPTH_8U, true), bgColours(w, h, 3, IPL_DEPTH_8U, true);
  testing::internal::CaptureStdout();
  if (cache) {
    KMeans(image, seeds, &fgIndex, &bgIndex, &fgColours, &bgColours, cache);
  } else {
    KMeans(image, seeds, &fgIndex, &bgIndex, &fgColours, &bgColours);
  }
  Outputs out;
  out.printed = testing::internal::GetCapturedStdout();
  out.fgIndex = packedSamples(fgIndex);
  out.bgIndex = packedSamples(bgIndex);
  out.fgColours = packedSamples(fgColours);
  out.bgColours = packedSamples(bgColours);
  return out;
}

// ------------------------------------------------------------------------------------------
// Literal reference: two dense tables of 2^24 cluster numbers walked cell by cell.

float referenceDistance(float a0, float a1, float a2, const float* c) {
  // The squared distance is built in single precision in a fixed order of additions. The results
  // are compared bit for bit, so another order or a wider type could round differently and decide
  // a near tie the other way.
  float d0 = a0 - c[0];
  float d1 = a1 - c[1];
  float d2 = a2 - c[2];
  float s = d0 * d0;
  s = s + d1 * d1;
  s = s + d2 * d2;
  return s;
}

// On entry the table holds -1 for a colour outside the class and otherwise its cluster, 0 to 63.
// Each pass recomputes all centres from the table, then moves colours one by one, updating the two
// centres involved at once, so later colours in the same pass are measured against moved centres.
// It ends after a pass without a move.
void referenceCluster(std::vector<int>& table, float centre[64][3], int count[64]) {
  bool changed = true;
  // The limit on passes bounds the loop even if colours kept moving back and forth.
  for (int passes = 0; changed && passes < 100000; ++passes) {
    changed = false;
    float sum[64][3] = {};
    for (int k = 0; k < 64; ++k) count[k] = 0;
    for (int b0 = 0; b0 < 256; ++b0)
      for (int b1 = 0; b1 < 256; ++b1)
        for (int b2 = 0; b2 < 256; ++b2) {
          // Byte 0 is the highest part of the key: colour (10, 20, 30) is cell 10 * 65536 + 20 *
          // 256 + 30 = 660510. The three loops therefore visit the cells in ascending key order,
          // and that order affects the result.
          int k = table[(b0 << 16) | (b1 << 8) | b2];
          if (k == -1) continue;
          // A cell counts once however many pixels have its colour, so centres are means of
          // distinct colours, not of pixels.
          sum[k][0] += static_cast<float>(b0);
          sum[k][1] += static_cast<float>(b1);
          sum[k][2] += static_cast<float>(b2);
          count[k] += 1;
        }
    // Starting each pass from fresh sums removes the rounding that the step by step updates below
    // have gathered. An empty cluster is skipped, which avoids a division by zero.
    for (int k = 0; k < 64; ++k)
      if (count[k] > 0)
        for (int i = 0; i < 3; ++i) centre[k][i] = sum[k][i] / static_cast<float>(count[k]);
    for (int b0 = 0; b0 < 256; ++b0)
      for (int b1 = 0; b1 < 256; ++b1)
        for (int b2 = 0; b2 < 256; ++b2) {
          int& entry = table[(b0 << 16) | (b1 << 8) | b2];
          if (entry == -1) continue;
          const int k = entry;
          const float c[3] = {static_cast<float>(b0), static_cast<float>(b1),
                              static_cast<float>(b2)};
          // The search starts from the colour's own cluster and needs a strictly smaller distance,
          // so a tie never causes a move. Among other clusters at the same smallest distance the
          // lowest number wins.
          int best = k;
          float bestD = referenceDistance(c[0], c[1], c[2], centre[k]);
          for (int m = 0; m < 64; ++m) {
            // An empty cluster is no candidate, so once a cluster has lost its last colour it
            // stays empty.
            if (count[m] == 0) continue;
            float d = referenceDistance(c[0], c[1], c[2], centre[m]);
            if (d < bestD) {
              best = m;
              bestD = d;
            }
          }
          if (best == k) continue;
          // Takes the colour out of its old centre by going back to the sum and dividing by the
          // new count. With centre 10 of two colours, removing 4 gives 10 * 2 - 4 = 16, then 16 /
          // 1 = 16.
          for (int i = 0; i < 3; ++i) {
            centre[k][i] = centre[k][i] * static_cast<float>(count[k]);
            centre[k][i] = centre[k][i] - c[i];
          }
          count[k] -= 1;
          // When the last colour leaves there is nothing to divide by. The leftover centre is
          // harmless to the search because the count of 0 excludes it.
          if (count[k] > 0)
            for (int i = 0; i < 3; ++i) centre[k][i] = centre[k][i] / static_cast<float>(count[k]);
          // The table is changed in place, but each cell is visited once per pass, so a moved
          // colour is looked at again only in the next pass.
          entry = best;
          // The mirror of the removal: adding 4 to a centre 6 of one colour gives 6 * 1 + 4 = 10,
          // then 10 / 2 = 5. The count must be raised between the multiplication and the division.
          for (int i = 0; i < 3; ++i) {
            centre[best][i] = centre[best][i] * static_cast<float>(count[best]);
            centre[best][i] = centre[best][i] + c[i];
          }
          count[best] += 1;
          for (int i = 0; i < 3; ++i)
            centre[best][i] = centre[best][i] / static_cast<float>(count[best]);
          changed = true;
        }
  }
}

// Collects the distinct colours of each class in raster order, clusters the two classes
// independently, then looks every pixel up by its colour. The two tables take 2^24 ints each,
// which makes this slow and large but free of any shortcut.
Outputs referenceKMeans(const std::vector<unsigned char>& rgb,
                        const std::vector<unsigned char>& seed, int w, int h) {
  std::vector<int> fg(1 << 24, -1), bg(1 << 24, -1);
  int nF = 0, nB = 0;
  for (int j = 0; j < w * h; ++j) {
    const unsigned char* s = &seed[4 * j];
    const int key = (rgb[3 * j] << 16) | (rgb[3 * j + 1] << 8) | rgb[3 * j + 2];
    // Byte 3 must be exactly 255 for a seed. Byte 0 is tested before byte 2, so a pixel with both
    // at 255 is foreground only.
    if (s[3] != 255) continue;
    if (s[0] == 255) {
      // Only the first appearance of a colour gets a number, so nF ends as the count of distinct
      // colours and may exceed 64. Clusters are dealt out in turn: the 65th colour has number 64
      // and starts in cluster 64 % 64 = 0.
      if (fg[key] == -1) fg[key] = nF++ % 64;
    } else if (s[2] == 255) {
      if (bg[key] == -1) bg[key] = nB++ % 64;
    }
  }
  Outputs out;
  out.printed = "Performing K-Means Clustering...\nForeground: " + std::to_string(nF) +
                "\nBackground: " + std::to_string(nB) + "\n";
  for (int cls = 0; cls < 2; ++cls) {
    std::vector<int>& table = cls == 0 ? fg : bg;
    float centre[64][3] = {};
    int count[64] = {};
    referenceCluster(table, centre, count);
    std::vector<unsigned char>& index = cls == 0 ? out.fgIndex : out.bgIndex;
    std::vector<unsigned char>& colours = cls == 0 ? out.fgColours : out.bgColours;
    for (int j = 0; j < w * h; ++j) {
      // The lookup goes by colour and ignores the seed, so an unpainted pixel whose colour was
      // painted elsewhere also gets that cluster.
      const int k = table[(rgb[3 * j] << 16) | (rgb[3 * j + 1] << 8) | rgb[3 * j + 2]];
      // A colour outside the class has k = -1, which becomes 255 as a byte. Real clusters end at
      // 63, so the two cannot be confused.
      index.push_back(static_cast<unsigned char>(k));
      for (int i = 0; i < 3; ++i) {
        // Centres are cut toward zero, not rounded: 0.5 becomes 0 and 99.9 becomes 99. Pixels
        // without a cluster are white.
        colours.push_back(k == -1 ? 255
                                  : static_cast<unsigned char>(static_cast<int>(centre[k][i])));
      }
    }
  }
  return out;
}

// ------------------------------------------------------------------------------------------

void expectSame(const Outputs& ours, const Outputs& reference) {
  // These are EXPECT checks, so one failure still lets the remaining outputs be compared and
  // reported.
  EXPECT_EQ(ours.printed, reference.printed);
  EXPECT_EQ(ours.fgIndex, reference.fgIndex);
  EXPECT_EQ(ours.bgIndex, reference.bgIndex);
  EXPECT_EQ(ours.fgColours, reference.fgColours);
  EXPECT_EQ(ours.bgColours, reference.bgColours);
}

// An image of w x h pixels of colours drawn from a random palette, and strokes of both classes
// (with a few unusual seed pixels) over part of it.
struct StrokeScene {
  // The pixels are kept as packed vectors, 3 bytes of colour and 4 of seed each, so that run() and
  // reference() start from the same bytes and a test can edit them between calls.
  int w, h;
  std::vector<unsigned char> rgb, seed;
  StrokeScene(int width, int height, int paletteSize, int levels, unsigned seedValue)
      : w(width), h(height) {
    // The fixed seed value makes a scene repeatable. Adding or reordering draws changes every
    // scene built after them.
    std::mt19937 rng(seedValue);
    std::uniform_int_distribution<int> level(0, levels - 1);
    // Spreads the levels over the byte range: 256 levels give step 1, 6 give 51 (0, 51, ... 255),
    // and 5 give 63 (0, 63, ... 252). A single level would divide by zero, so it gets step 0.
    const int step = levels > 1 ? 255 / (levels - 1) : 0;
    std::vector<std::array<unsigned char, 3>> palette;
    for (int k = 0; k < paletteSize; ++k) {
      // Entries are drawn independently and may repeat, so paletteSize is an upper limit on the
      // number of distinct colours.
      palette.push_back({static_cast<unsigned char>(level(rng) * step),
                         static_cast<unsigned char>(level(rng) * step),
                         static_cast<unsigned char>(level(rng) * step)});
    }
    std::uniform_int_distribution<int> pick(0, paletteSize - 1), kind(0, 9);
    for (int j = 0; j < w * h; ++j) {
      const auto& colour = palette[pick(rng)];
      rgb.insert(rgb.end(), colour.begin(), colour.end());
      int k = kind(rng);
      // Mostly strokes of both classes, so that colours are shared; a few unusual pixels.
      static const unsigned char* const OTHER[3] = {RED_AND_BLUE, RED_NOT_OPAQUE, OPAQUE_GREEN};
      // Of the ten equally likely values, four give foreground, four background, one unmarked and
      // one an unusual seed, picked in turn by the pixel's position.
      const unsigned char* s = k < 4    ? FOREGROUND
                               : k < 8  ? BACKGROUND
                               : k == 8 ? UNMARKED
                                        : OTHER[j % 3];
      seed.insert(seed.end(), s, s + 4);
    }
  }
  // Paints pixel j with seed s.
  void paint(int j, const unsigned char* s) {
    std::memcpy(&seed[4 * static_cast<size_t>(j)], s, 4);
  }
  // New images are built from the vectors on every call, so strokes painted since the last run
  // take effect and nothing KMeans writes can reach the scene.
  Outputs run(KMeansCache* cache = nullptr) {
    ITImage image = packedImage(w, h, 3, rgb);
    ITImage seeds = packedImage(w, h, 4, seed);
    return runKMeans(&image, &seeds, cache);
  }
  Outputs reference() const { return referenceKMeans(rgb, seed, w, h); }
};

// The name becomes the suffix of the generated test, so it must be unique in the suite and consist
// of letters and digits.
struct RandomCase {
  const char* name;
  int palette;  // distinct colours drawn from
  int levels;   // sample values per channel: 256 for any, fewer for a coarse lattice
  unsigned seed;
};

// GoogleTest finds this overload by argument type and shows the case's name in place of the raw
// bytes of the struct.
void PrintTo(const RandomCase& c, std::ostream* os) {
  *os << c.name;
}

class KMeansAgainstReference : public testing::TestWithParam<RandomCase> {};

TEST_P(KMeansAgainstReference, OutputsAreBitIdentical) {
  const RandomCase& c = GetParam();
  StrokeScene scene(61, 47, c.palette, c.levels, c.seed);
  const Outputs reference = scene.reference();
  // This run comes before any ThreadCount is made, so it uses whatever thread count is already in
  // force.
  expectSame(scene.run(), reference);
  // On one thread, and with the two classes on two threads.
  for (const char* threads : {"1", "2"}) {
    SCOPED_TRACE(std::string("VORNIK_THREADS=") + threads);
    ThreadCount count(threads);
    expectSame(scene.run(), reference);
  }
}

// A palette of 40 fits into 64 clusters, so each colour begins alone in its own. The larger
// palettes can put several colours in one cluster, and then colours have a reason to move.
INSTANTIATE_TEST_SUITE_P(KMeans, KMeansAgainstReference,
                         testing::Values(RandomCase{"FewColours", 40, 256, 1},
                                         RandomCase{"ManyColours", 500, 256, 2},
                                         // Few sample values (216 and 125 colours): many exactly
                                         // equal distances, so ties decide moves.
                                         RandomCase{"LatticeWithTies", 400, 6, 3},
                                         RandomCase{"CoarseLatticeWithTies", 300, 5, 4}),
                         [](const testing::TestParamInfo<RandomCase>& info) {
                           return info.param.name;
                         });

// Output rows written by several threads, with a cache: every thread count gives the
// reference's outputs.
TEST(KMeans, OutputsOnManyThreadsAreThoseOfTheReference) {
  StrokeScene scene(150, 411, 150, 256, 5);
  const Outputs reference = scene.reference();
  for (const char* threads : {"1", "3", "8"}) {
    SCOPED_TRACE(std::string("VORNIK_THREADS=") + threads);
    ThreadCount count(threads);
    // A new cache for each thread count, so no class is taken over from the previous round and
    // each count does the clustering itself.
    KMeansCache cache;
    expectSame(scene.run(&cache), reference);
  }
}

// The compact models: the first 64 distinct colours other than white of KMeans' colour
// outputs in raster order (one white pixel for none), and the same lines printed, on scenes
// of few and many colours, a tall one whose rows split into bands, and one without seeds.
std::vector<unsigned char> firstColours(const std::vector<unsigned char>& colours) {
  std::vector<unsigned char> found;
  // found holds three bytes per colour, hence the limit of 3 * KMEANS_CLUSTERS. The i + 2 test
  // keeps a whole colour within the input.
  for (size_t i = 0; i + 2 < colours.size() && found.size() < 3 * KMEANS_CLUSTERS; i += 3) {
    // White marks pixels without a cluster in the colour outputs, so it cannot count as a model
    // colour. Starting seen at true for it skips both the search and the insertion.
    const bool white = colours[i] == 255 && colours[i + 1] == 255 && colours[i + 2] == 255;
    bool seen = white;
    for (size_t k = 0; k < found.size() && !seen; k += 3)
      seen = std::equal(found.begin() + k, found.begin() + k + 3, colours.begin() + i);
    if (!seen) found.insert(found.end(), colours.begin() + i, colours.begin() + i + 3);
  }
  if (found.empty()) found = {255, 255, 255};
  return found;
}

TEST(KMeansModels, AreTheFirstColoursOfTheKMeansOutputs) {
  struct Case {
    int w, h, palette;
    bool seeded;
  } cases[] = {{61, 47, 40, true}, {61, 47, 500, true}, {150, 411, 300, true}, {40, 30, 20, false}};
  for (const Case& c : cases) {
    StrokeScene scene(c.w, c.h, c.palette, 256, 9);
    // Wiping all strokes makes both models empty, so each expected list is the single white pixel
    // that firstColours falls back to.
    if (!c.seeded)
      for (int j = 0; j < c.w * c.h; ++j) scene.paint(j, UNMARKED);
    // The expected colours and printed lines come from KMeans itself, run once per scene without a
    // cache. The tests against the reference are what vouch for that run.
    const Outputs full = scene.run();
    for (const char* threads : {"1", "3", "8"}) {
      SCOPED_TRACE(std::to_string(c.palette) + " colours, VORNIK_THREADS=" + threads);
      ThreadCount count(threads);
      ITImage image = packedImage(c.w, c.h, 3, scene.rgb);
      ITImage seeds = packedImage(c.w, c.h, 4, scene.seed);
      std::unique_ptr<ITImage> fg, bg;
      KMeansCache cache;
      testing::internal::CaptureStdout();
      KMeansModels(&image, &seeds, &fg, &bg, &cache);
      EXPECT_EQ(testing::internal::GetCapturedStdout(), full.printed);
      // Fatal, because the lines below dereference both models.
      ASSERT_TRUE(fg && bg);
      EXPECT_EQ(fg->getHeight(), 1);
      // With a height of 1, equal packed bytes also fix the width: three bytes for each colour
      // found.
      EXPECT_EQ(packedSamples(*fg), firstColours(full.fgColours));
      EXPECT_EQ(packedSamples(*bg), firstColours(full.bgColours));
    }
  }
}

// The first pixel from `from` on that carries seed s.
int firstWith(const StrokeScene& scene, const unsigned char* s, int from = 0) {
  // Returns -1 when no such pixel is left. The steps below that use the result directly as an
  // index rely on the scene still having a foreground pixel.
  for (int j = from; j < scene.w * scene.h; ++j)
    if (std::memcmp(&scene.seed[4 * static_cast<size_t>(j)], s, 4) == 0) return j;
  return -1;
}

// Gives an unmarked pixel after `after` the colour rgb and paints it with seed s.
void paintUnmarked(StrokeScene* scene, int after, const unsigned char* rgb,
                   const unsigned char* s) {
  // The search begins one past `after`, so the pixel found there keeps its place as the earlier
  // appearance.
  const int j = firstWith(*scene, UNMARKED, after + 1);
  // A failure here leaves only this helper, before the negative index is used; the calling test
  // goes on, marked as failed.
  ASSERT_GE(j, 0);
  std::memcpy(&scene->rgb[3 * static_cast<size_t>(j)], rgb, 3);
  scene->paint(j, s);
}

// A cache carried from call to call as the strokes change: a class whose distinct colours in
// order of first appearance are unchanged is taken from it, and every call gives the outputs
// of the reference on that call's strokes. New seed pixels of colours already met earlier
// change nothing; a new colour, or a first appearance that moves, is a change.
TEST(KMeans, CacheReusesExactlyTheUnchangedClasses) {
  StrokeScene scene(61, 47, 150, 256, 2);
  KMeansCache cache;
  // One change to the strokes and the number of classes, 0 to 2, that the next call must take from
  // the cache.
  struct Step {
    const char* name;
    std::function<void(StrokeScene*)> change;
    int reused;
  };
  // These must be new to their class when painted. If the class already had the colour earlier in
  // the image, its list would not change and both classes would be reused.
  const unsigned char freshFg[3] = {1, 254, 3}, freshBg[3] = {254, 2, 250};
  // The steps build on one another, since scene and cache are never reset between them. A step
  // expecting 1 touches the strokes of one class only, so the other must still be reused.
  const std::vector<Step> steps = {
      {"first call", [](StrokeScene*) {}, 0},
      {"same strokes", [](StrokeScene*) {}, 2},
      {"a foreground colour met before painted again",
       [](StrokeScene* s) {
         // The copy is painted after the first foreground pixel and with that pixel's colour, so
         // the first appearance stays where it was and the list of distinct colours is the same.
         const int j = firstWith(*s, FOREGROUND);
         unsigned char rgb[3];
         std::memcpy(rgb, &s->rgb[3 * static_cast<size_t>(j)], 3);
         paintUnmarked(s, j, rgb, FOREGROUND);
       },
       2},
      {"a new foreground colour", [&](StrokeScene* s) { paintUnmarked(s, 0, freshFg, FOREGROUND); },
       1},
      {"a new background colour", [&](StrokeScene* s) { paintUnmarked(s, 0, freshBg, BACKGROUND); },
       1},
      {"the first foreground pixel unpainted",
       [](StrokeScene* s) { s->paint(firstWith(*s, FOREGROUND), UNMARKED); }, 1},
      {"same strokes again", [](StrokeScene*) {}, 2}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.change(&scene);
    // The outputs are checked before the reuse count, and against a reference made from the
    // current strokes, so a stale class would show up here even with the right count.
    expectSame(scene.run(&cache), scene.reference());
    EXPECT_EQ(cache.reused(), step.reused);
  }
  // The strokes are the same as in the last step, where both classes were reused, so a count of 0
  // afterwards can only come from clearing.
  cache.clear();
  expectSame(scene.run(&cache), scene.reference());
  EXPECT_EQ(cache.reused(), 0);
}

TEST(KMeans, NoSeedsPrintZeroAndLeaveModelsEmpty) {
  std::vector<unsigned char> rgb = {10, 20, 30, 40, 50, 60}, seed;
  for (int j = 0; j < 2; ++j) seed.insert(seed.end(), UNMARKED, UNMARKED + 4);
  ITImage image = packedImage(2, 1, 3, rgb), seeds = packedImage(2, 1, 4, seed);
  Outputs out = runKMeans(&image, &seeds);
  EXPECT_EQ(out.printed, "Performing K-Means Clustering...\nForeground: 0\nBackground: 0\n");
  // Index 255 means no cluster: one byte for each of the two pixels, and three white bytes per
  // pixel in the colour output below.
  EXPECT_EQ(out.fgIndex, std::vector<unsigned char>(2, 255));
  EXPECT_EQ(out.bgColours, std::vector<unsigned char>(6, 255));
}

TEST(KMeans, FewColoursShowThemselvesAlsoWhereNotPainted) {
  // Pixel 2 has the colour of painted pixel 0 but is not painted itself.
  std::vector<unsigned char> rgb = {10, 20, 30, 200, 100, 0, 10, 20, 30, 7, 7, 7};
  std::vector<unsigned char> seed;
  for (const unsigned char* s : {FOREGROUND, FOREGROUND, UNMARKED, BACKGROUND})
    seed.insert(seed.end(), s, s + 4);
  ITImage image = packedImage(4, 1, 3, rgb), seeds = packedImage(4, 1, 4, seed);
  Outputs out = runKMeans(&image, &seeds);
  // Clusters follow first appearance: pixel 0 opens cluster 0 and pixel 1 cluster 1. Pixel 2 finds
  // cluster 0 by its colour, and pixel 3 has a colour the foreground never saw.
  EXPECT_EQ(out.fgIndex, (std::vector<unsigned char>{0, 1, 0, 255}));
  EXPECT_EQ(out.fgColours,
            (std::vector<unsigned char>{10, 20, 30, 200, 100, 0, 10, 20, 30, 255, 255, 255}));
  EXPECT_EQ(out.bgIndex, (std::vector<unsigned char>{255, 255, 255, 0}));
}

TEST(KMeans, SixtyFifthColourStartsInClusterZero) {
  // Colour 0 is black, colours 1..63 far away, colour 64 next to black.
  std::vector<unsigned char> rgb = {0, 0, 0};
  // Byte 0 runs from 130 to 254, which still fits a byte, and byte 1 is 200, so each of these
  // colours is far from black and alone in its cluster.
  for (int k = 1; k < 64; ++k) {
    rgb.insert(rgb.end(),
               {static_cast<unsigned char>(128 + 2 * k), 200, static_cast<unsigned char>(k)});
  }
  rgb.insert(rgb.end(), {1, 0, 0});
  std::vector<unsigned char> seed;
  for (int k = 0; k < 65; ++k) seed.insert(seed.end(), FOREGROUND, FOREGROUND + 4);
  ITImage image = packedImage(65, 1, 3, rgb), seeds = packedImage(65, 1, 4, seed);
  Outputs out = runKMeans(&image, &seeds);
  EXPECT_EQ(out.fgIndex[0], 0);
  // Black and (1, 0, 0) share cluster 0 with centre (0.5, 0, 0). The squared distance of each to
  // it is 0.25, while every other centre is more than 200 away in byte 1 or close to it, so
  // neither moves.
  EXPECT_EQ(out.fgIndex[64], 0);
  // Centre (0.5, 0, 0) truncates to black.
  EXPECT_EQ(std::vector<unsigned char>(out.fgColours.end() - 3, out.fgColours.end()),
            (std::vector<unsigned char>{0, 0, 0}));
}

struct SeedRuleCase {
  const char* name;
  const unsigned char* seed;
  bool foreground, background;
};

class SeedRule : public testing::TestWithParam<SeedRuleCase> {};

TEST_P(SeedRule, DecidesTheClass) {
  const SeedRuleCase& c = GetParam();
  std::vector<unsigned char> rgb = {1, 2, 3}, seed(c.seed, c.seed + 4);
  ITImage image = packedImage(1, 1, 3, rgb), seeds = packedImage(1, 1, 4, seed);
  Outputs out = runKMeans(&image, &seeds);
  // The image is a single pixel, so its index is a real cluster exactly when its seed put the
  // colour into that class.
  EXPECT_EQ(out.fgIndex[0] != 255, c.foreground);
  EXPECT_EQ(out.bgIndex[0] != 255, c.background);
}

INSTANTIATE_TEST_SUITE_P(
    KMeans, SeedRule,
    testing::Values(SeedRuleCase{"Foreground", FOREGROUND, true, false},
                    SeedRuleCase{"Background", BACKGROUND, false, true},
                    SeedRuleCase{"BytesZeroTwoThreeAreForegroundOnly", RED_AND_BLUE, true, false},
                    SeedRuleCase{"NoSeedBelowFullByteThree", RED_NOT_OPAQUE, false, false},
                    SeedRuleCase{"Unmarked", UNMARKED, false, false},
                    SeedRuleCase{"NeitherRedNorBlueIgnored", OPAQUE_GREEN, false, false}),
    [](const testing::TestParamInfo<SeedRuleCase>& info) { return info.param.name; });

TEST(KMeans, ColourPaintedAsBothBelongsToBothModels) {
  std::vector<unsigned char> rgb = {9, 8, 7, 9, 8, 7}, seed;
  seed.insert(seed.end(), FOREGROUND, FOREGROUND + 4);
  seed.insert(seed.end(), BACKGROUND, BACKGROUND + 4);
  ITImage image = packedImage(2, 1, 3, rgb), seeds = packedImage(2, 1, 4, seed);
  Outputs out = runKMeans(&image, &seeds);
  // The two pixels share one colour, and each class counts it once. Byte 0 winning over byte 2
  // applies within one seed pixel, not between pixels of the same colour.
  EXPECT_EQ(out.printed, "Performing K-Means Clustering...\nForeground: 1\nBackground: 1\n");
  EXPECT_EQ(out.fgColours, rgb);
  EXPECT_EQ(out.bgColours, rgb);
}

TEST(KMeans, ImageAsForegroundColourOutputIsReadBackByTheBackgroundPass) {
  // The foreground pass turns the background-seeded pixel white in the image itself, so the
  // background pass no longer finds its colour there.
  std::vector<unsigned char> rgb = {10, 20, 30, 40, 50, 60};
  std::vector<unsigned char> seed(FOREGROUND, FOREGROUND + 4);
  seed.insert(seed.end(), BACKGROUND, BACKGROUND + 4);
  ITImage image = packedImage(2, 1, 3, rgb), seeds = packedImage(2, 1, 4, seed);
  ITImage fgIndex(2, 1, 1, IPL_DEPTH_8U, true), bgIndex(2, 1, 1, IPL_DEPTH_8U, true);
  ITImage bgColours(2, 1, 3, IPL_DEPTH_8U, true);
  testing::internal::CaptureStdout();
  // The image is passed both as the input and as the foreground colour output.
  KMeans(&image, &seeds, &fgIndex, &bgIndex, &image, &bgColours);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(packedSamples(image), (std::vector<unsigned char>{10, 20, 30, 255, 255, 255}));
  // Pixel 0 has a colour that was never painted as background, and pixel 1 now reads as white, so
  // neither finds a cluster.
  EXPECT_EQ(packedSamples(bgIndex), (std::vector<unsigned char>{255, 255}));
}

TEST(KMeans, RefusesWrongInputsAndLeavesOutputsUntouched) {
  ITImage image(4, 3, 3, IPL_DEPTH_8U, true), seeds(4, 3, 4, IPL_DEPTH_8U, true);
  ITImage grey(4, 3, 1, IPL_DEPTH_8U, true), smallSeeds(4, 2, 4, IPL_DEPTH_8U, true);
  ITImage fgIndex(4, 3, 1, IPL_DEPTH_8U, false), bgIndex(4, 3, 1, IPL_DEPTH_8U, false);
  ITImage fgColours(4, 3, 3, IPL_DEPTH_8U, false), bgColours(4, 3, 3, IPL_DEPTH_8U, false);
  // Filling whole rows with 77 gives every output a known content that neither a cluster number
  // nor white could be mistaken for.
  for (ITImage* out : {&fgIndex, &bgIndex, &fgColours, &bgColours})
    for (int y = 0; y < 3; ++y) std::memset(out->getRow(y), 77, out->getSpan());
  // Each call breaks one condition. Missing inputs, wrong input channels and differing sizes must
  // be refused silently, while an unusable output image must also give a message on stderr.
  struct Call {
    ITImage *image, *seeds, *fgIndex;
    bool message;
  } calls[] = {{nullptr, &seeds, &fgIndex, false},     {&image, nullptr, &fgIndex, false},
               {&grey, &seeds, &fgIndex, false},       {&image, &grey, &fgIndex, false},
               {&image, &smallSeeds, &fgIndex, false}, {&image, &seeds, nullptr, true},
               {&image, &seeds, &fgColours, true}};  // 3 channels where 1 is needed
  for (const Call& c : calls) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    KMeans(c.image, c.seeds, c.fgIndex, &bgIndex, &fgColours, &bgColours);
    // The heading is printed even for a refused call, but the lines with the colour counts are
    // not.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Performing K-Means Clustering...\n");
    std::string errors = testing::internal::GetCapturedStderr();
    // rfind with start 0 can match only at the beginning, so this tests whether the text starts
    // with the prefix.
    EXPECT_EQ(errors.rfind("KMeans: ", 0) == 0, c.message) << errors;
  }
  for (ITImage* out : {&fgIndex, &bgIndex, &fgColours, &bgColours})
    EXPECT_EQ(out->getByte(3, 2, 0), 77);
}

// ------------------------------------------------------------------------------------------
// Cluster lists.

struct ListFixture : testing::Test {
  // The list is 64 pointers into one contiguous block, so tests can pass it as float** and still
  // compare the storage in one piece. A first component of -1 marks a free slot. Some tests call
  // SetUp again to empty the list.
  float storage[64][3];
  float* list[64];
  void SetUp() override {
    for (int k = 0; k < 64; ++k) {
      list[k] = storage[k];
      storage[k][0] = storage[k][1] = storage[k][2] = -1.0f;
    }
  }
  // Counts up to the first free slot, which is the number of colours as long as slots are filled
  // from the front without gaps.
  int filled() const {
    int n = 0;
    while (n < 64 && storage[n][0] != -1.0f) ++n;
    return n;
  }
};

using InsertRGB = ListFixture;

TEST_F(InsertRGB, StoresNewColoursInOrderAndIgnoresWhiteDuplicatesAndOverflow) {
  const float white[3] = {1, 1, 1}, a[3] = {0.5f, 0.25f, 0}, b[3] = {1, 1, 0.5f};
  insertRGB(white, list);
  EXPECT_EQ(filled(), 0);
  insertRGB(a, list);
  insertRGB(b, list);
  insertRGB(a, list);
  EXPECT_EQ(filled(), 2);
  EXPECT_EQ(storage[1][2], 0.5f);
  // Fills slots 2 to 63 with first components 0.02 to 0.63. At k = 50 that is 0.5, as in a, but
  // the second component differs, so it still counts as new.
  for (int k = 2; k < 64; ++k) {
    const float c[3] = {k / 100.0f, 0, 0};
    insertRGB(c, list);
  }
  const float late[3] = {0.9f, 0.9f, 0.9f};
  insertRGB(late, list);
  EXPECT_EQ(filled(), 64);
  // The list was full, so the late colour was dropped and the last slot still holds the colour of
  // k = 63.
  EXPECT_EQ(storage[63][0], 63 / 100.0f);
}

using ExtractClusters = ListFixture;

TEST_F(ExtractClusters, TakesDistinctNonWhiteColoursInOrderOfFirstAppearance) {
  // 70 pixels: white, then 66 distinct colours with repeats; only the first 64 are kept.
  std::vector<unsigned char> rgb = {255, 255, 255};
  for (int k = 0; k < 66; ++k) rgb.insert(rgb.end(), {static_cast<unsigned char>(k), 3, 4});
  // Repeats colours 1 and 0 and adds a second white, which brings the row to 1 + 66 + 3 = 70
  // pixels.
  rgb.insert(rgb.end(), {1, 3, 4, 0, 3, 4, 255, 255, 255});
  ITImage image = packedImage(70, 1, 3, rgb);
  image.convert(3, IPL_DEPTH_32F);
  storage[5][0] = 42.0f;  // overwritten: every slot is reset first
  extractClusters(&image, list);
  EXPECT_EQ(filled(), 64);
  EXPECT_EQ(storage[0][0], 0.0f);
  // White takes pixel 0 but no slot, so slot 63 holds the colour of pixel 64.
  EXPECT_EQ(storage[63][0], *static_cast<float*>(image(64, 0, 0)));
  EXPECT_EQ(storage[63][1], *static_cast<float*>(image(64, 0, 1)));
}

// A tall image whose rows are read in bands on several threads: most pixels white, one pixel
// of every fifth row coloured from a palette larger than the list, and a row block of many new
// colours late in the image, so that the first 64 colours come from several bands, bands repeat
// colours of earlier ones and some band holds more than 64 of its own. Float images (through
// extractClusters) and byte images (fillClusterList with a byte table) give the list of one
// pass over the pixels in raster order on every thread count.
TEST_F(ExtractClusters, ListOfATallImageIsThatOfOnePassInRasterOrder) {
  const int w = 9, h = 900;
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> pick(0, 89), column(0, w - 1);
  std::vector<unsigned char> rgb(static_cast<size_t>(w) * h * 3, 255);
  // Numbers above 255 wrap: colour 256 has the same bytes as colour 0, and 279 the same as 23.
  // Byte 2 is fixed at 7, so none of these is white.
  auto colour = [&](int x, int y, int k) {
    unsigned char* p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
    p[0] = static_cast<unsigned char>(k);
    p[1] = static_cast<unsigned char>(3 * k);
    p[2] = 7;
  };
  // The order in which the two random arguments are drawn does not matter, since the expected
  // lists are built from the resulting pixels.
  for (int y = 0; y < h; y += 5) colour(column(rng), y, pick(rng));
  // Writes colours 100 to 279 over 20 full rows, nine to a row, replacing the single palette
  // pixels there.
  for (int y = 400; y < 420; ++y)
    for (int x = 0; x < w; ++x) colour(x, y, 100 + (y - 400) * w + x);
  ITImage bytes = packedImage(w, h, 3, rgb);
  float byteValue[256];
  // Halves are exact in float, so the comparison does not depend on rounding. They also show that
  // values come from the given table: a byte of 255 has to arrive as 127.5.
  for (int v = 0; v < 256; ++v) byteValue[v] = static_cast<float>(v) / 2.0f;
  // The reference: every pixel to insertRGB in raster order.
  float expected[64][3], expectedBytes[64][3];
  float* expectedList[64];
  float* expectedBytesList[64];
  for (int k = 0; k < 64; ++k) {
    expectedList[k] = expected[k];
    expectedBytesList[k] = expectedBytes[k];
    for (int c = 0; c < 3; ++c) expected[k][c] = expectedBytes[k][c] = -1.0f;
  }
  ITImage floats(bytes);
  floats.convert(3, IPL_DEPTH_32F);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      insertRGB(static_cast<const float*>(floats(x, y, 0)), expectedList);
      const unsigned char* b = &rgb[(static_cast<size_t>(y) * w + x) * 3];
      const float c[3] = {byteValue[b[0]], byteValue[b[1]], byteValue[b[2]]};
      insertRGB(c, expectedBytesList);
    }
  for (const char* threads : {"1", "3", "8"}) {
    SCOPED_TRACE(std::string("VORNIK_THREADS=") + threads);
    ThreadCount count(threads);
    extractClusters(&floats, list);
    // Compares all 64 slots bit by bit, so the order of the colours and any slots left at -1 must
    // match too.
    EXPECT_EQ(0, std::memcmp(storage, expected, sizeof storage));
    // Empties the list so that nothing from the float image is left when the byte image is read.
    SetUp();
    fillClusterList(bytes, byteValue, list);
    EXPECT_EQ(0, std::memcmp(storage, expectedBytes, sizeof storage));
  }
}

TEST_F(ExtractClusters, IgnoresImagesWithoutThreeFloatChannels) {
  // A value in slot 0 tells a refused call from one that had already reset the list.
  storage[0][0] = 0.5f;
  ITImage grey(2, 2, 1, IPL_DEPTH_32F, false);
  extractClusters(&grey, list);
  ITImage bytes(2, 2, 3, IPL_DEPTH_8U, false);
  testing::internal::CaptureStderr();
  extractClusters(&bytes, list);
  // Only the second call is captured: three channels of the wrong depth must be reported, and the
  // message has to start with the function's name.
  EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("extractClusters: ", 0), 0u);
  EXPECT_EQ(storage[0][0], 0.5f);
  EXPECT_EQ(storage[1][0], -1.0f);
}

using MinDelta = ListFixture;

// minDelta as the literal procedure: every slot's distance rooted, then smallest / largest.
float literalMinDelta(const float* colour, float** clusters) {
  // Starts above any distance these tests produce. Free slots take part with their -1 values, just
  // like real centres.
  float smallest = 100000000.0f, largest = 0.0f;
  for (int k = 0; k < 64; ++k) {
    float s = 0;
    for (int i = 0; i < 3; ++i) {
      float d = colour[i] - clusters[k][i];
      s = s + d * d;
    }
    // The root is taken for each slot before the division. Dividing squared distances and taking
    // one root at the end could round differently, and the test compares bits.
    float d = std::sqrt(s);
    if (d < smallest) smallest = d;
    if (d > largest) largest = d;
  }
  return smallest / largest;
}

TEST_F(MinDelta, IsOneWithoutCentresAndZeroOnACentre) {
  const float c[3] = {0.2f, 0.4f, 0.6f};
  // All 64 free slots sit at (-1, -1, -1), so the smallest and the largest distance are equal and
  // the ratio is 1.
  EXPECT_EQ(minDelta(c, list), 1.0f);
  insertRGB(c, list);
  // The stored colour gives a smallest distance of 0, and the 63 free slots keep the largest above
  // 0, so the division is well defined.
  EXPECT_EQ(minDelta(c, list), 0.0f);
}

TEST_F(MinDelta, EqualsTheLiteralRatioBitForBit) {
  std::mt19937 rng(9);
  std::uniform_int_distribution<int> byte(0, 255), count(0, 64);
  for (int round = 0; round < 300; ++round) {
    SetUp();
    // Between 0 and 64 colours are offered, so empty, partly filled and full lists all can occur.
    // A repeated colour takes no slot.
    for (int k = count(rng); k > 0; --k) {
      const float c[3] = {byte(rng) / 255.0f, byte(rng) / 255.0f, byte(rng) / 255.0f};
      insertRGB(c, list);
    }
    const float colour[3] = {byte(rng) / 255.0f, byte(rng) / 255.0f, byte(rng) / 255.0f};
    const float ours = minDelta(colour, list), literal = literalMinDelta(colour, list);
    // Comparing bytes is stricter than ==, which would accept 0 and -0 as equal. The first
    // mismatch ends the test and names its round.
    ASSERT_EQ(std::memcmp(&ours, &literal, sizeof ours), 0) << "round " << round;
  }
}

}  // namespace
