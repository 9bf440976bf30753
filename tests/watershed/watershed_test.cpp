// Tests of the watershed segmenter: flooding against a literal record-based model, basins and
// ridges, region numbering, the label shift, the mean image, progress output, line pixels.
#include "watershed.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "itimageio.h"
#include "reference_watershed.h"
#include "threadcount.h"

namespace {

const char* const PROGRESS_BEFORE_COUNT =
    "converting image to altitudes...done! \nsorting image...done!\nflooding...done!\n";

// A w x h 8-bit image whose sample c of pixel (x, y) is value(x, y, c).
template <typename F>
std::unique_ptr<ITImage> makeImage(int w, int h, int channels, F value) {
  std::unique_ptr<ITImage> image(new ITImage(w, h, channels, IPL_DEPTH_8U, true));
  for (int y = 0; y < h; ++y) {
    unsigned char* row = static_cast<unsigned char*>(image->getRow(y));
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < channels; ++c) row[x * channels + c] = value(x, y, c);
  }
  return image;
}

std::unique_ptr<ITImage> greyImage(int w, int h) {
  return makeImage(w, h, 3, [](int, int, int) { return 128; });
}

std::vector<int> labelsOf(Watershed& ws, int n) {
  int* labels = ws.getLabels();
  return std::vector<int>(labels, labels + n);
}

// Runs constructor, flood and fuse on given altitudes, quietly; returns the shifted labels and
// the region count after the shift.
std::vector<int> segment(int w, int h, const std::vector<unsigned char>& altitudes,
                         int* regions = nullptr) {
  auto image = greyImage(w, h);
  testing::internal::CaptureStdout();
  Watershed ws(image.get(), altitudes.data());
  ws.flood();
  ws.fuseRegions();
  testing::internal::GetCapturedStdout();
  std::vector<int> labels = labelsOf(ws, w * h);
  if (regions) *regions = ws.numRegions;
  return labels;
}

// ---- flooding and fusing against the literal model on random landscapes ----

struct RandomCase {
  int width, height, levels;
  unsigned seed;
};

void PrintTo(const RandomCase& c, std::ostream* out) {
  *out << c.width << "x" << c.height << ", " << c.levels << " levels";
}

class WatershedModel : public testing::TestWithParam<RandomCase> {};

TEST_P(WatershedModel, FloodAndFuseMatchRecordBasedImmersion) {
  const RandomCase c = GetParam();
  const int n = c.width * c.height;
  std::mt19937 rng(c.seed);
  for (int round = 0; round < 20; ++round) {
    std::vector<unsigned char> altitudes(n);
    for (auto& a : altitudes) a = static_cast<unsigned char>(rng() % c.levels * (256 / c.levels));
    const reference::Result expected = reference::watershed(c.width, c.height, altitudes);

    auto image = greyImage(c.width, c.height);
    testing::internal::CaptureStdout();
    Watershed flooded(image.get(), altitudes.data());
    flooded.flood();
    Watershed fused(image.get(), altitudes.data());
    fused.flood();
    fused.fuseRegions();
    testing::internal::GetCapturedStdout();

    ASSERT_EQ(flooded.numRegions, expected.regions);
    std::vector<int> floodLabels = labelsOf(flooded, n);
    for (int i = 0; i < n; ++i) ASSERT_EQ(floodLabels[i] + 1, expected.flooded[i]) << "pixel " << i;

    std::vector<int> fuseLabels = labelsOf(fused, n);
    for (int i = 0; i < n; ++i) {
      const int x = i % c.width, y = i / c.width;
      if (expected.fused[i] != Watershed::WSHED) {
        ASSERT_EQ(fuseLabels[i] + 1, expected.fused[i]) << "pixel " << i;
        continue;
      }
      // Left on a line by one pass: it must now carry the region of one of its neighbours.
      bool fromNeighbour = false;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          const int nx = x + dx, ny = y + dy;
          if ((dx || dy) && nx >= 0 && ny >= 0 && nx < c.width && ny < c.height)
            fromNeighbour |= fuseLabels[ny * c.width + nx] == fuseLabels[i];
        }
      ASSERT_GE(fuseLabels[i], 0) << "pixel " << i;
      ASSERT_TRUE(fromNeighbour) << "pixel " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Landscapes, WatershedModel,
                         testing::Values(RandomCase{1, 1, 4, 1}, RandomCase{1, 9, 3, 2},
                                         RandomCase{9, 1, 3, 3}, RandomCase{2, 2, 2, 4},
                                         RandomCase{5, 4, 4, 5}, RandomCase{16, 16, 3, 6},
                                         RandomCase{23, 17, 8, 7}, RandomCase{40, 30, 256, 8},
                                         // Tall enough to be sorted in bands of rows.
                                         RandomCase{12, 300, 16, 9}));

// ---- plateau-heavy landscapes on any number of threads ----
//
// Images this large are flooded plateau by plateau on several threads: flat areas across the
// bands of rows that the threads share, a long winding plateau, one-pixel plateaus, a single
// altitude, one row and one column. Each must flood as the literal model floods, on every
// thread count.

struct PlateauScene {
  const char* name;
  int width, height;
  std::vector<unsigned char> altitudes;
};

void PrintTo(const PlateauScene& c, std::ostream* out) {
  *out << c.name;
}

PlateauScene flatAreasAcrossSeams() {
  const int w = 200, h = 160;
  std::vector<unsigned char> a(w * h);
  std::mt19937 rng(41);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      a[y * w + x] = static_cast<unsigned char>(40 * ((x / 50 + y / 37) % 3));
      if (rng() % 997 == 0) a[y * w + x] = static_cast<unsigned char>(rng() % 40);  // pits
    }
  return {"FlatAreasAcrossSeams", w, h, a};
}

// A corridor of altitude 5, one pixel wide, winding inwards between walls of altitude 9 (one
// plateau touching every row), with a pit at its outer end and one at its centre.
PlateauScene spiral() {
  const int w = 141, h = 141;
  std::vector<unsigned char> a(w * h, 9);
  auto set = [&](int x, int y) { a[y * w + x] = 5; };
  int x0 = 1, y0 = 1, x1 = w - 2, y1 = h - 2, lastX = 1, lastY = 1;
  while (x0 + 2 <= x1 && y0 + 2 <= y1) {
    for (int x = x0; x <= x1; ++x) set(x, y0);
    for (int y = y0; y <= y1; ++y) set(x1, y);
    for (int x = x1; x >= x0; --x) set(x, y1);
    for (int y = y1; y >= y0 + 2; --y) set(x0, y);
    set(x0 + 1, y0 + 2);
    lastX = x0 + 2, lastY = y0 + 2;
    x0 += 2, y0 += 2, x1 -= 2, y1 -= 2;
  }
  a[1 * w + 1] = 0;
  a[lastY * w + lastX] = 0;
  return {"Spiral", w, h, a};
}

PlateauScene noise() {
  const int w = 160, h = 120;
  std::vector<unsigned char> a(w * h);
  std::mt19937 rng(42);
  for (auto& v : a) v = static_cast<unsigned char>(rng() % 256);
  return {"OnePixelPlateaus", w, h, a};
}

PlateauScene fewLevels(const char* name, int w, int h, int levels, unsigned seed) {
  std::vector<unsigned char> a(static_cast<size_t>(w) * h);
  std::mt19937 rng(seed);
  for (auto& v : a) v = static_cast<unsigned char>(rng() % levels * 7);
  return {name, w, h, a};
}

class WatershedPlateaus : public testing::TestWithParam<PlateauScene> {};

TEST_P(WatershedPlateaus, EveryThreadCountFloodsAsTheModel) {
  const PlateauScene& c = GetParam();
  const int n = c.width * c.height;
  const reference::Result expected = reference::watershed(c.width, c.height, c.altitudes);
  auto image = greyImage(c.width, c.height);
  std::vector<int> fusedOnOne;
  for (const char* threads : {"1", "2", "3", "8", "15"}) {
    SCOPED_TRACE(std::string("threads ") + threads);
    ThreadCount count(threads);
    testing::internal::CaptureStdout();
    Watershed ws(image.get(), c.altitudes.data());
    ws.flood();
    const int regions = ws.numRegions;
    std::vector<int> flooded(ws.getLabels(), ws.getLabels() + n);
    Watershed fused(image.get(), c.altitudes.data());
    fused.flood();
    fused.fuseRegions();
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(regions, expected.regions);
    for (int i = 0; i < n; ++i) ASSERT_EQ(flooded[i] + 1, expected.flooded[i]) << "pixel " << i;
    std::vector<int> fusedLabels = labelsOf(fused, n);
    if (fusedOnOne.empty()) fusedOnOne = fusedLabels;
    ASSERT_EQ(fusedLabels, fusedOnOne);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Scenes, WatershedPlateaus,
    testing::Values(flatAreasAcrossSeams(), spiral(), noise(),
                    fewLevels("OneAltitude", 150, 120, 1, 1),
                    fewLevels("ThreeLevels", 180, 100, 3, 2), fewLevels("OneRow", 20000, 1, 3, 3),
                    fewLevels("OneColumn", 1, 20000, 3, 4), fewLevels("TwoColumns", 2, 9000, 2, 5)),
    [](const testing::TestParamInfo<PlateauScene>& info) { return info.param.name; });

// Images of some megapixels are flooded on more threads than small ones (one more per 2^18
// pixels beyond 8): a landscape of 9.5 times that many pixels floods on 9 threads as on
// one.
TEST(Watershed, LargeLandscapeFloodsOnManyThreadsAsOnOne) {
  const int w = 1900, h = 1311;
  std::vector<unsigned char> a(static_cast<size_t>(w) * h);
  std::mt19937 rng(11);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      a[static_cast<size_t>(y) * w + x] =
          static_cast<unsigned char>((x / 7 + y / 5) % 40 + rng() % 3);
  auto image = greyImage(w, h);
  auto flood = [&](const char* threads) {
    ThreadCount count(threads);
    testing::internal::CaptureStdout();
    Watershed ws(image.get(), a.data());
    ws.flood();
    testing::internal::GetCapturedStdout();
    return std::make_pair(ws.numRegions, labelsOf(ws, w * h));
  };
  const auto one = flood("1");
  for (const char* threads : {"9", "15"}) {
    SCOPED_TRACE(std::string("threads ") + threads);
    const auto many = flood(threads);
    EXPECT_EQ(many.first, one.first);
    EXPECT_TRUE(many.second == one.second);
  }
}

// ---- whole segmentations of real images ----

// The gradient, altitudes, sort and mean image run on several threads for a large image; the
// labels, the region count and the mean image are those of one thread.
TEST(Watershed, AnyThreadCountSegmentsAsOneThread) {
  auto image = makeImage(173, 311, 3, [](int x, int y, int c) {
    const unsigned h = static_cast<unsigned>(x) * 73856093u ^ static_cast<unsigned>(y) * 19349663u ^
                       static_cast<unsigned>(c) * 83492791u;
    return static_cast<unsigned char>((x * 3 + y * 2 + c * 40) % 200 + (h >> 7) % 40);
  });
  struct Segmented {
    std::vector<int> labels;
    int regions = 0;
    std::vector<unsigned char> mean;
  };
  auto run = [&](const char* threads) {
    ThreadCount count(threads);
    testing::internal::CaptureStdout();
    Watershed ws(image.get());
    ws.flood();
    ws.fuseRegions();
    std::unique_ptr<ITImage> mean(ws.meanImage());
    testing::internal::GetCapturedStdout();
    Segmented out;
    out.labels = labelsOf(ws, 173 * 311);
    out.regions = ws.numRegions;
    for (int y = 0; y < 311; ++y) {
      const unsigned char* row = static_cast<const unsigned char*>(mean->getRow(y));
      out.mean.insert(out.mean.end(), row, row + 173 * 3);
    }
    return out;
  };
  const Segmented one = run("1");
  EXPECT_GT(one.regions, 10);
  for (const char* threads : {"2", "7", "16"}) {
    SCOPED_TRACE(threads);
    const Segmented many = run(threads);
    EXPECT_EQ(many.regions, one.regions);
    EXPECT_EQ(many.labels, one.labels);
    EXPECT_EQ(many.mean, one.mean);
  }
}

struct FlatCase {
  int width, height, channels, depth;
};

void PrintTo(const FlatCase& c, std::ostream* out) {
  *out << c.width << "x" << c.height << ", " << c.channels << " channels, depth " << c.depth;
}

class WatershedFlat : public testing::TestWithParam<FlatCase> {};

TEST_P(WatershedFlat, FlatImageIsOneRegion) {
  const FlatCase c = GetParam();
  ITImage image(c.width, c.height, c.channels, c.depth, true);
  for (int y = 0; y < c.height; ++y)
    for (int x = 0; x < c.width; ++x)
      for (int ch = 0; ch < c.channels; ++ch) {
        if (c.depth == IPL_DEPTH_8U) {
          *static_cast<unsigned char*>(image(x, y, ch)) = static_cast<unsigned char>(40 + 50 * ch);
        } else {
          *static_cast<float*>(image(x, y, ch)) = (40 + 50 * ch) / 255.0f;
        }
      }
  testing::internal::CaptureStdout();
  Watershed ws(&image);
  ws.flood();
  ws.fuseRegions();
  std::unique_ptr<ITImage> mean(ws.meanImage());
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("\n1 regions\n"), std::string::npos) << out;
  EXPECT_EQ(ws.numRegions, 1);
  std::vector<int> labels = labelsOf(ws, c.width * c.height);
  EXPECT_EQ(ws.numRegions, 2);
  EXPECT_EQ(labels, std::vector<int>(c.width * c.height, 0));
  ASSERT_TRUE(mean);
  EXPECT_EQ(mean->getDepth(), c.depth);
  EXPECT_EQ(mean->getNumChannels(), c.channels);
  for (int y = 0; y < c.height; ++y)
    for (int x = 0; x < c.width; ++x)
      for (int ch = 0; ch < c.channels; ++ch) {
        if (c.depth == IPL_DEPTH_8U) {
          ASSERT_EQ(mean->getByte(x, y, ch), 40 + 50 * ch);
        } else {
          ASSERT_FLOAT_EQ(*static_cast<float*>((*mean)(x, y, ch)), (40 + 50 * ch) / 255.0f);
        }
      }
}

INSTANTIATE_TEST_SUITE_P(Images, WatershedFlat,
                         testing::Values(FlatCase{1, 1, 3, IPL_DEPTH_8U},
                                         FlatCase{12, 7, 3, IPL_DEPTH_8U},
                                         FlatCase{9, 5, 4, IPL_DEPTH_8U},
                                         FlatCase{6, 6, 1, IPL_DEPTH_8U},
                                         FlatCase{7, 4, 3, IPL_DEPTH_32F}));

TEST(Watershed, StepEdgeGivesTwoBasinsSplitAtTheEdge) {
  const int w = 24, h = 8;
  auto image = makeImage(w, h, 3, [](int x, int, int) { return x < w / 2 ? 0 : 255; });
  testing::internal::CaptureStdout();
  Watershed ws(image.get());
  ws.flood();
  ws.fuseRegions();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(ws.numRegions, 2);
  std::vector<int> labels = labelsOf(ws, w * h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const int l = labels[y * w + x];
      ASSERT_TRUE(l == 0 || l == 1) << x << "," << y;
      if (x < w / 2 - 4) {
        EXPECT_EQ(l, 0) << x << "," << y;
      }
      if (x >= w / 2 + 4) {
        EXPECT_EQ(l, 1) << x << "," << y;
      }
      if (x > 0) {
        EXPECT_GE(l, labels[y * w + x - 1]) << x << "," << y;  // one split per row
      }
    }
  }
}

TEST(Watershed, ProgressLinesComeInOrderAndGradientIsWritten) {
  const int w = 24, h = 8;
  auto image = makeImage(w, h, 3, [](int x, int, int) { return x < w / 2 ? 0 : 255; });
  std::remove("ipltest.png");
  testing::internal::CaptureStdout();
  Watershed ws(image.get());
  ws.flood();
  ws.fuseRegions();
  std::unique_ptr<ITImage> mean(ws.meanImage());
  ws.getLabels();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, std::string(PROGRESS_BEFORE_COUNT) + "2 regions\nfusing regions...done!\n");

  std::unique_ptr<ITImage> gradient(imageio::read("ipltest.png"));
  ASSERT_TRUE(gradient);
  EXPECT_EQ(gradient->getWidth(), w);
  EXPECT_EQ(gradient->getHeight(), h);
  EXPECT_EQ(gradient->getByte(0, 0, 0), 0);  // flat far from the edge
  EXPECT_GT(gradient->getByte(w / 2, h / 2, 0), 100);
}

TEST(Watershed, FailedGradientWriteOnlyReportsAndSegmentationGoesOn) {
  std::filesystem::create_directories("blocked/ipltest.png");  // a folder where the file goes
  const std::filesystem::path back = std::filesystem::current_path();
  std::filesystem::current_path("blocked");
  auto image = makeImage(24, 8, 3, [](int x, int, int) { return x < 12 ? 0 : 255; });
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  Watershed ws(image.get());
  ws.flood();
  ws.fuseRegions();
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  std::filesystem::current_path(back);
  EXPECT_EQ(err.rfind("imageio::write", 0), 0u) << err;
  EXPECT_EQ(out, std::string(PROGRESS_BEFORE_COUNT) + "2 regions\nfusing regions...done!\n");
  EXPECT_EQ(ws.numRegions, 2);
}

// ---- flooding on given altitudes ----

struct LandscapeCase {
  const char* name;
  int width, height;
  std::vector<unsigned char> altitudes;
  int regions;
  std::vector<int> flooded;  // after flooding and the shift: -1 on a watershed line
  std::vector<int> fused;    // after fusing and the shift
};

void PrintTo(const LandscapeCase& c, std::ostream* out) {
  *out << c.name;
}

class WatershedLandscape : public testing::TestWithParam<LandscapeCase> {};

TEST_P(WatershedLandscape, FloodsAndFusesToTheExpectedRegions) {
  const LandscapeCase& c = GetParam();
  auto image = greyImage(c.width, c.height);
  testing::internal::CaptureStdout();
  Watershed flooded(image.get(), c.altitudes.data());
  flooded.flood();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(flooded.numRegions, c.regions);
  EXPECT_EQ(labelsOf(flooded, c.width * c.height), c.flooded);
  int regions = 0;
  EXPECT_EQ(segment(c.width, c.height, c.altitudes, &regions), c.fused);
  EXPECT_EQ(regions, c.regions + 1);
}

INSTANTIATE_TEST_SUITE_P(
    Altitudes, WatershedLandscape,
    testing::Values(
        // Two flat basins of altitude 0 and a ridge column. The top ridge pixel, queued once for
        // each of its four labelled neighbours, ends every look on the line; the others take
        // the right basin, whose neighbour comes last in their lists. The line pixel is fused
        // into the right basin, which has most of its votes.
        LandscapeCase{"TwoBasinsAndRidge",
                      5,
                      3,
                      {0, 0, 9, 0, 0,  //
                       0, 0, 9, 0, 0,  //
                       0, 0, 9, 0, 0},
                      2,
                      {0, 0, -1, 1, 1,  //
                       0, 0, 1, 1, 1,   //
                       0, 0, 1, 1, 1},
                      {0, 0, 1, 1, 1,  //
                       0, 0, 1, 1, 1,  //
                       0, 0, 1, 1, 1}},
        // Region numbers grow with altitude; equal minima are numbered in raster order of
        // their first pixel.
        LandscapeCase{"EqualMinimaInRasterOrder",
                      6,
                      4,
                      {9, 9, 9, 9, 5, 9,  //
                       9, 9, 9, 9, 9, 9,  //
                       9, 5, 9, 9, 9, 9,  //
                       9, 9, 9, 9, 9, 2},
                      3,
                      {2, 2, -1, 1,  1, 1,  //
                       2, 2, 2,  1,  1, 1,  //
                       2, 2, 2,  -1, 0, 0,  //
                       2, 2, 2,  0,  0, 0},
                      {2, 2, 2, 1, 1, 1,  //
                       2, 2, 2, 1, 1, 1,  //
                       2, 2, 2, 2, 0, 0,  //
                       2, 2, 2, 0, 0, 0}},
        // The upper middle pixel is queued once for each labelled neighbour; its second look
        // sends it back onto the line (queued once it would keep the third basin).
        LandscapeCase{"RepeatedEnqueueing",
                      3,
                      3,
                      {0, 2, 0,  //
                       1, 1, 2,  //
                       1, 0, 0},
                      3,
                      {0, -1, 1,  //
                       -1, 2, 2,  //
                       2, 2, 2},
                      {0, 2, 1,  //
                       2, 2, 2,  //
                       2, 2, 2}},
        // A plateau reached only through a line pixel floods as line; one fusing pass leaves
        // its two top rows there, two further passes hand them to the basin below.
        LandscapeCase{"LineTwoPassesDeep",
                      2,
                      6,
                      {3, 3,  //
                       3, 3,  //
                       3, 3,  //
                       2, 0,  //
                       1, 1,  //
                       0, 0},
                      2,
                      {-1, -1,  //
                       -1, -1,  //
                       -1, -1,  //
                       1, 0,    //
                       1, 1,    //
                       1, 1},
                      {1, 1,  //
                       1, 1,  //
                       1, 1,  //
                       1, 0,  //
                       1, 1,  //
                       1, 1}}),
    [](const testing::TestParamInfo<LandscapeCase>& info) { return info.param.name; });

// The top row floods as a watershed line whose neighbours are all line pixels when the fusing
// pass reaches it; without further passes it would reach the cut as region -1.
TEST(Watershed, PixelsLeftOnALineAfterFusingJoinANeighbouringRegion) {
  const int w = 3, h = 4;
  const std::vector<unsigned char> altitudes = {1, 2, 2,  //
                                                3, 1, 3,  //
                                                3, 1, 3,  //
                                                0, 2, 0};
  const reference::Result onePass = reference::watershed(w, h, altitudes);
  ASSERT_EQ(onePass.fused[0], Watershed::WSHED);  // the landscape does leave line pixels
  EXPECT_EQ(segment(w, h, altitudes), std::vector<int>({0, 0, 0,  //
                                                        0, 0, 0,  //
                                                        0, 0, 1,  //
                                                        0, 0, 1}));
}

TEST(Watershed, LabelsShiftOnlyOnce) {
  const std::vector<unsigned char> altitudes = {0, 9, 0};
  auto image = greyImage(3, 1);
  testing::internal::CaptureStdout();
  Watershed ws(image.get(), altitudes.data());
  ws.flood();
  ws.fuseRegions();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(ws.numRegions, 2);
  int* first = ws.getLabels();
  EXPECT_EQ(std::vector<int>(first, first + 3), std::vector<int>({0, 0, 1}));
  EXPECT_EQ(ws.numRegions, 3);
  int* second = ws.getLabels();
  EXPECT_EQ(second, first);
  EXPECT_EQ(std::vector<int>(second, second + 3), std::vector<int>({0, 0, 1}));
  EXPECT_EQ(ws.numRegions, 3);
  // The landscape is flooded once: flooding again keeps the fused, shifted labels.
  testing::internal::CaptureStdout();
  ws.flood();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(std::vector<int>(ws.getLabels(), ws.getLabels() + 3), std::vector<int>({0, 0, 1}));
  EXPECT_EQ(ws.numRegions, 3);
}

// ---- mean image ----

struct MeanCase {
  const char* name;
  int channels;
  bool fuse;  // false: a line pixel is still there and keeps its own colour
};

void PrintTo(const MeanCase& c, std::ostream* out) {
  *out << c.name;
}

class WatershedMean : public testing::TestWithParam<MeanCase> {};

// Altitudes 0 0 9 0 0 / 0 0 9 0 0: two basins and a ridge column. Flooding leaves the top ridge
// pixel on the line and gives the lower one to the right basin; fusing gives it the right basin.
TEST_P(WatershedMean, SamplesHoldTheIntegerMeanOfTheRegion) {
  const MeanCase& c = GetParam();
  const int w = 5, h = 2;
  const std::vector<unsigned char> altitudes = {0, 0, 9, 0, 0, 0, 0, 9, 0, 0};
  // Pixel i = y w + x holds 10 i + ch + 1, the last pixel 3 more so that a mean truncates.
  auto value = [](int x, int y, int ch) {
    return 10 * (y * w + x) + ch + 1 + (x + y == 5 ? 3 : 0);
  };
  auto image = makeImage(w, h, c.channels, value);
  testing::internal::CaptureStdout();
  Watershed ws(image.get(), altitudes.data());
  ws.flood();
  if (c.fuse) ws.fuseRegions();
  std::unique_ptr<ITImage> mean(ws.meanImage());
  // The same written into an image of the source's layout whose samples were all 77 before.
  auto into = makeImage(w, h, c.channels, [](int, int, int) { return 77; });
  ASSERT_TRUE(ws.meanImageInto(into.get()));
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(mean);
  const int left = (0 + 1 + 5 + 6) * 10 / 4;                        // 30
  const int right = c.fuse ? (20 + 30 + 40 + 70 + 80 + 90 + 3) / 6  // 55.5 -> 55
                           : (30 + 40 + 70 + 80 + 90 + 3) / 5;      // 62.6 -> 62
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int ch = 0; ch < c.channels; ++ch) {
        int expected = (x < 2 ? left : right) + ch + 1;
        if (ch == 3 || (!c.fuse && x == 2 && y == 0)) expected = value(x, y, ch);
        ASSERT_EQ(mean->getByte(x, y, ch), expected) << x << "," << y << "," << ch;
        ASSERT_EQ(into->getByte(x, y, ch), expected) << "into " << x << "," << y << "," << ch;
      }
}

// meanImageInto writes only into an 8-bit image of the source's size and channels.
// A 3 x 2 colour image with a ridge column between two basins, flooded and fused quietly.
struct TwoBasins {
  std::unique_ptr<ITImage> image;
  std::unique_ptr<Watershed> ws;
};

TwoBasins fusedTwoBasins() {
  const std::vector<unsigned char> altitudes = {0, 9, 0, 0, 9, 0};
  TwoBasins t;
  t.image = makeImage(3, 2, 3, [](int x, int y, int c) { return 30 * x + 7 * y + c; });
  testing::internal::CaptureStdout();
  t.ws = std::make_unique<Watershed>(t.image.get(), altitudes.data());
  t.ws->flood();
  t.ws->fuseRegions();
  testing::internal::GetCapturedStdout();
  return t;
}

TEST(Watershed, MeanImageIntoRefusesAnotherLayout) {
  struct Layout {
    int w, h, channels, depth;
  };
  TwoBasins t = fusedTwoBasins();
  Watershed& ws = *t.ws;
  for (const Layout& l : {Layout{4, 2, 3, IPL_DEPTH_8U}, Layout{3, 1, 3, IPL_DEPTH_8U},
                          Layout{3, 2, 4, IPL_DEPTH_8U}, Layout{3, 2, 3, IPL_DEPTH_16U}}) {
    ITImage out(l.w, l.h, l.channels, l.depth, true);
    ITImage untouched(out);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(ws.meanImageInto(&out));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Watershed::meanImageInto"),
              std::string::npos);
    const size_t rowBytes = static_cast<size_t>(l.w) * l.channels * out.getBPC();
    for (int y = 0; y < l.h; ++y)
      EXPECT_EQ(std::memcmp(out.getRow(y), untouched.getRow(y), rowBytes), 0);
  }
  testing::internal::CaptureStderr();
  EXPECT_FALSE(ws.meanImageInto(nullptr));
  testing::internal::GetCapturedStderr();
}

INSTANTIATE_TEST_SUITE_P(
    Channels, WatershedMean,
    testing::Values(MeanCase{"Rgb", 3, true}, MeanCase{"RgbaKeepsAlpha", 4, true},
                    MeanCase{"Grey", 1, true}, MeanCase{"LinePixelKeepsColour", 3, false}),
    [](const testing::TestParamInfo<MeanCase>& info) { return info.param.name; });

TEST(Watershed, MeanImageIsTheSameAfterTheLabelShift) {
  TwoBasins t = fusedTwoBasins();
  Watershed& ws = *t.ws;
  testing::internal::CaptureStdout();
  std::unique_ptr<ITImage> before(ws.meanImage());
  ws.getLabels();
  std::unique_ptr<ITImage> after(ws.meanImage());
  testing::internal::GetCapturedStdout();
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x)
      for (int c = 0; c < 3; ++c) ASSERT_EQ(before->getByte(x, y, c), after->getByte(x, y, c));
}

TEST(Watershed, NoImageGivesNoRegionsAndNoCrash) {
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  Watershed ws(nullptr);
  ws.flood();
  ws.fuseRegions();
  testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("Watershed::Watershed:", 0), 0u) << err;
  EXPECT_EQ(ws.meanImage(), nullptr);
  EXPECT_EQ(ws.getLabels(), nullptr);
  EXPECT_EQ(ws.numRegions, 0);
}

}  // namespace
