// Tests of the mean shift segmenter msImageProcessor, its colour conversion and ImgSegment:
// flat regions, fusion, small-region merging, label numbering, colours, errors, progress lines.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "imgsegment.h"
#include "luvcolour.h"
#include "msimageprocessor.h"

namespace {

// A packed test image with the region number every pixel was painted with.
struct Picture {
  // Pixels are stored row by row with interleaved channels. truth has one entry per pixel and data
  // has channels entries per pixel, so both vectors follow from these three sizes.
  int width, height, channels;
  std::vector<unsigned char> data;
  std::vector<int> truth;

  // Everything starts black and as region 0, so an area left unpainted counts as part of region 0
  // in truth.
  Picture(int w, int h, int ch)
      : width(w), height(h), channels(ch), data(w * h * ch, 0), truth(w * h, 0) {}
  // Paints a rectangle in one colour (the first `channels` entries of colour) as region `id`.
  void paint(int x0, int y0, int w, int h, const std::vector<int>& colour, int id) {
    // There is no clipping: the rectangle must lie inside the picture. Later calls overwrite both
    // the colour and the region number, so the order of paint calls matters when rectangles
    // overlap.
    for (int y = y0; y < y0 + h; ++y)
      for (int x = x0; x < x0 + w; ++x) {
        // The colour needs at least `channels` entries. For example, in a 16 pixel wide colour
        // picture, pixel (7, 3) starts at byte (3 * 16 + 7) * 3 = 165.
        for (int c = 0; c < channels; ++c)
          data[(y * width + x) * channels + c] = static_cast<unsigned char>(colour[c]);
        truth[y * width + x] = id;
      }
  }
};

// Runs the full sequence the tests rely on: define, threshold, filter, fuse. The same sigmaR goes
// to the filter and the fusion, so a test that narrows it narrows both steps.
std::unique_ptr<msImageProcessor> segment(const Picture& p, int minRegion, SpeedUpLevel level,
                                          float sigmaR = 0.8f, int sigmaS = 1) {
  auto processor = std::make_unique<msImageProcessor>();
  // DefineImage takes the height before the width, the reverse of Picture's constructor.
  processor->DefineImage(p.data.data(), p.channels == 3 ? COLOR : GRAYSCALE, p.height, p.width);
  processor->SetSpeedThreshold(0.2f);
  processor->Filter(sigmaS, sigmaR, level);
  processor->FuseRegions(sigmaR, minRegion);
  // A non-fatal check, so the processor is still returned after an error and the caller's own
  // expectations run too. The status is read once, after the last step.
  EXPECT_EQ(processor->ErrorStatus, 0) << processor->ErrorMessage;
  return processor;
}

// True when labels split the pixels exactly as truth does.
::testing::AssertionResult sameRegions(const int* labels, const std::vector<int>& truth) {
  // Two maps are needed to prove a one-to-one match. Truth 0 0 with labels 0 1 (a split region)
  // fails in toLabel, while truth 0 1 with labels 0 0 (merged regions) fails in toTruth. The
  // numbers themselves may differ between the two sides.
  std::map<int, int> toLabel, toTruth;
  for (size_t i = 0; i < truth.size(); ++i) {
    // emplace leaves an existing entry alone and returns it, so the comparison below is against
    // the partner that was recorded when the number was first met.
    auto a = toLabel.emplace(truth[i], labels[i]);
    auto b = toTruth.emplace(labels[i], truth[i]);
    if (a.first->second != labels[i] || b.first->second != truth[i])
      return ::testing::AssertionFailure() << "pixel " << i << " has label " << labels[i]
                                           << " but belongs to painted region " << truth[i];
  }
  return ::testing::AssertionSuccess();
}

// Labels are 0 .. count - 1, all used, first seen in increasing order.
::testing::AssertionResult denseRasterLabels(const int* labels, int n, int count) {
  // next is the smallest label not met yet. Labels 0 0 1 0 2 pass and end with next at 3; labels 0
  // 2 fail at the second pixel, because 2 is above the next new label 1.
  int next = 0;
  for (int i = 0; i < n; ++i) {
    if (labels[i] < 0 || labels[i] > next)
      return ::testing::AssertionFailure() << "pixel " << i << " has label " << labels[i]
                                           << " while the next new label is " << next;
    if (labels[i] == next) ++next;
  }
  // The scan alone proves there are no gaps; this ties the number of labels found to the count the
  // processor reports.
  if (next != count)
    return ::testing::AssertionFailure() << next << " labels used, regionCount " << count;
  return ::testing::AssertionSuccess();
}

// Number of 4-connected components of the pixels of each label, summed.
int componentCount(const int* labels, int w, int h) {
  // A flood fill with an explicit stack: each pixel not seen yet starts a new component and pulls
  // in all pixels of its label that can be reached through left, right, upper and lower
  // neighbours.
  std::vector<int> seen(w * h, 0);
  std::vector<int> stack;
  int components = 0;
  for (int s = 0; s < w * h; ++s) {
    if (seen[s]) continue;
    ++components;
    // Pixels are marked when pushed, not when popped, so none enters the stack twice.
    seen[s] = 1;
    stack.push_back(s);
    while (!stack.empty()) {
      int i = stack.back();
      stack.pop_back();
      int x = i % w, y = i / w;
      const int nx[4] = {x - 1, x + 1, x, x}, ny[4] = {y, y, y - 1, y + 1};
      for (int k = 0; k < 4; ++k) {
        // The bounds are tested on x and y before the index is formed. Otherwise the left
        // neighbour of column 0 would become the last pixel of the row above and join regions
        // across the image edge.
        if (nx[k] < 0 || ny[k] < 0 || nx[k] >= w || ny[k] >= h) continue;
        int j = ny[k] * w + nx[k];
        if (!seen[j] && labels[j] == labels[i]) {
          seen[j] = 1;
          stack.push_back(j);
        }
      }
    }
  }
  // Every label in use has at least one component, so with dense labels a sum equal to the region
  // count means that each region is connected.
  return components;
}

// Three entries for colour pictures; the single-entry greys below suit only one-channel pictures,
// because paint reads one entry per channel.
const std::vector<int> RED = {200, 30, 40}, GREEN = {20, 180, 60}, BLUE = {40, 50, 210},
                       YELLOW = {230, 220, 20};
const std::vector<int> DARK = {30}, MID = {120}, LIGHT = {220}, PALE = {250};

// The name serves as the test's suffix and as its printed value; the other fields choose the
// picture type, the speed-up and the spatial bandwidth.
struct FlatCase {
  const char* name;
  int channels;
  SpeedUpLevel level;
  int sigmaS;
};

// GoogleTest finds this overload by argument lookup and prints the case name; without it the
// parameter would appear as raw bytes.
void PrintTo(const FlatCase& c, std::ostream* os) {
  *os << c.name;
}

class FlatRegions : public ::testing::TestWithParam<FlatCase> {};

// Four quadrants of distinct colours plus a bar: every painted region comes back as one region,
// in its own colour, whatever the speed-up.
TEST_P(FlatRegions, ComeBackAsExactlyThoseRegionsInTheirColours) {
  const FlatCase& c = GetParam();
  const bool colour = c.channels == 3;
  // The quadrants tile the picture exactly: 12 + 11 = 23 columns and 8 + 9 = 17 rows. The odd,
  // unequal sizes make a mix-up of width and height show.
  Picture p(23, 17, c.channels);
  p.paint(0, 0, 12, 8, colour ? RED : DARK, 0);
  p.paint(12, 0, 11, 8, colour ? GREEN : MID, 1);
  p.paint(0, 8, 12, 9, colour ? BLUE : LIGHT, 2);
  p.paint(12, 8, 11, 9, colour ? YELLOW : PALE, 3);
  // It must be painted last, as it covers parts of regions 2 and 3. It spans columns 3 to 17 of
  // rows 12 and 13, and both regions stay connected around it.
  p.paint(3, 12, 15, 2, colour ? GREEN : MID, 4);  // same colour as region 1, not touching it

  // The smallest painted region is the bar with 15 * 2 = 30 pixels, well above the limit of 5, so
  // the small-region merge has nothing to do.
  auto processor = segment(p, 5, c.level, 0.8f, c.sigmaS);
  EXPECT_EQ(processor->regionCount, 5);
  EXPECT_TRUE(sameRegions(processor->labels, p.truth));
  EXPECT_TRUE(denseRasterLabels(processor->labels, 23 * 17, processor->regionCount));
  // The fill value 7 occurs in none of the painted colours, so a pixel that GetResults leaves
  // unwritten makes the comparison fail.
  std::vector<unsigned char> out(p.data.size(), 7);
  processor->GetResults(out.data());
  EXPECT_EQ(processor->ErrorStatus, 0);
  // Exact equality also requires that the colour conversion and the averaging over a region return
  // each flat colour without a rounding error.
  EXPECT_EQ(out, p.data);
}

// The names become part of the test names, so they must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(
    GreyAndColour, FlatRegions,
    ::testing::Values(FlatCase{"Grey0", 1, NO_SPEEDUP, 1}, FlatCase{"Grey1", 1, MED_SPEEDUP, 1},
                      FlatCase{"Grey2", 1, HIGH_SPEEDUP, 1}, FlatCase{"Colour0", 3, NO_SPEEDUP, 1},
                      FlatCase{"Colour1", 3, MED_SPEEDUP, 1},
                      FlatCase{"Colour2", 3, HIGH_SPEEDUP, 1},
                      FlatCase{"Grey2Wide", 1, HIGH_SPEEDUP, 4},
                      FlatCase{"Colour1Wide", 3, MED_SPEEDUP, 4},
                      FlatCase{"Colour2Wide", 3, HIGH_SPEEDUP, 4}),
    [](const ::testing::TestParamInfo<FlatCase>& info) { return std::string(info.param.name); });

TEST(MeanShift, SameColourTouchingOnlyAtACornerStaysTwoRegions) {
  // A two by two checkerboard: the red squares meet only at pixels (4, 4) and (5, 5), and the blue
  // ones only at the other diagonal. If diagonal neighbours counted as connected, fewer than four
  // regions would come back.
  Picture p(10, 10, 3);
  p.paint(0, 0, 5, 5, RED, 0);
  p.paint(5, 0, 5, 5, BLUE, 1);
  p.paint(0, 5, 5, 5, BLUE, 2);
  p.paint(5, 5, 5, 5, RED, 3);
  // A smallest size of 1 rules out merging by size, so the count depends on connectivity and
  // colour alone.
  auto processor = segment(p, 1, MED_SPEEDUP);
  EXPECT_EQ(processor->regionCount, 4);
  EXPECT_TRUE(sameRegions(processor->labels, p.truth));
}

TEST(MeanShift, AdjacentRegionsCloserThanTheRangeBandwidthBecomeOne) {
  // Grey 120 and 121 differ by about 0.4 in lightness, less than 0.8.
  Picture p(12, 6, 1);
  // Both halves carry region number 0 because they are expected to fuse; the checks here use the
  // count, not truth.
  p.paint(0, 0, 6, 6, {120}, 0);
  p.paint(6, 0, 6, 6, {121}, 0);
  auto processor = segment(p, 1, MED_SPEEDUP);
  EXPECT_EQ(processor->regionCount, 1);
  // With a smaller range bandwidth they stay apart.
  auto narrow = segment(p, 1, MED_SPEEDUP, 0.1f);
  // The step of about 0.4 is now larger than the bandwidth of 0.1, so neither the filter nor the
  // fusion may join the halves, and both greys must come out unchanged.
  EXPECT_EQ(narrow->regionCount, 2);
  std::vector<unsigned char> out(p.data.size());
  narrow->GetResults(out.data());
  EXPECT_EQ(out, p.data);
}

struct SpeckCase {
  const char* name;
  int minRegion;
  int expectedRegions;
};

void PrintTo(const SpeckCase& c, std::ostream* os) {
  *os << c.name;
}

class SmallRegions : public ::testing::TestWithParam<SpeckCase> {};

// A 2 x 2 speck (4 pixels) sits where a red and a blue region meet; its colour is close to blue.
TEST_P(SmallRegions, AreMergedIntoTheClosestColouredNeighbourBelowTheSmallestSize) {
  const SpeckCase& c = GetParam();
  Picture p(16, 8, 3);
  p.paint(0, 0, 8, 8, RED, 0);
  p.paint(8, 0, 8, 8, BLUE, 1);
  // The speck takes two pixels from red and two from blue. Where it is expected to merge, it is
  // painted as region 1, so truth then demands that all four of its pixels end up in blue.
  p.paint(7, 3, 2, 2, {70, 60, 200}, c.expectedRegions == 3 ? 2 : 1);
  auto processor = segment(p, c.minRegion, MED_SPEEDUP);
  EXPECT_EQ(processor->regionCount, c.expectedRegions);
  EXPECT_TRUE(sameRegions(processor->labels, p.truth));
  if (c.expectedRegions == 2) {
    // The blue region's colour is the mean of its pixels, the speck's included.
    std::vector<unsigned char> out(p.data.size());
    processor->GetResults(out.data());
    // Pixel (15, 0), a corner of the blue region far from the speck, stands for the colour of the
    // whole region.
    const unsigned char* blue = &out[(0 * 16 + 15) * 3];
    // Blue keeps 62 of its 64 pixels and gains the 4 of the speck. Averaged in RGB, red would be
    // (62 * 40 + 4 * 70) / 66, about 42, with green near 51 and blue near 209. The tolerance of 3
    // covers this shift and a mean taken in another colour space.
    EXPECT_NEAR(blue[0], 40, 3);
    EXPECT_NEAR(blue[1], 50, 3);
    EXPECT_NEAR(blue[2], 210, 3);
    // Pixel (7, 3) belongs to the speck and lies in what was the red half; it must have exactly
    // the colour of the far corner.
    EXPECT_EQ(std::memcmp(blue, &out[(3 * 16 + 7) * 3], 3), 0);
  }
}

// The speck has 4 pixels, so the limit is tested on both sides: a region of exactly the smallest
// size stays, one pixel fewer than the limit merges, and 0 turns merging off.
INSTANTIATE_TEST_SUITE_P(Sizes, SmallRegions,
                         ::testing::Values(SpeckCase{"KeptAtItsOwnSize", 4, 3},
                                           SpeckCase{"MergedBelowFive", 5, 2},
                                           SpeckCase{"NothingMergedAtZero", 0, 3}),
                         [](const ::testing::TestParamInfo<SpeckCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(MeanShift, SmallestSizeAboveTheImageLeavesOneRegion) {
  Picture p(6, 4, 1);
  p.paint(0, 0, 3, 4, DARK, 0);
  p.paint(3, 0, 3, 4, LIGHT, 0);
  // Even the fully merged picture has only 24 pixels, still under 1000. Merging must therefore
  // stop when no neighbour is left, not when every region is large enough.
  auto processor = segment(p, 1000, HIGH_SPEEDUP);
  EXPECT_EQ(processor->regionCount, 1);
  for (int i = 0; i < 24; ++i) EXPECT_EQ(processor->labels[i], 0);
}

class NoisyImage : public ::testing::TestWithParam<SpeedUpLevel> {};

// On noise every invariant of the region map must hold: dense raster numbering, connected
// regions of at least the smallest size, one colour per region.
TEST_P(NoisyImage, RegionsAreDenseConnectedLargeEnoughAndOneColourEach) {
  const int w = 61, h = 47, minRegion = 5;
  Picture p(w, h, 3);
  // The fixed seed gives the same noise on every run, so a failure can be repeated.
  std::mt19937 random(5);
  // A slope per channel that wraps at 200 gives both gentle ramps and hard edges, with noise of 0
  // to 3 on top. The largest value is 199 + 3 = 202, so the cast to a byte loses nothing.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c)
        p.data[(y * w + x) * 3 + c] =
            static_cast<unsigned char>((x * 3 + y * (c + 1) * 2) % 200 + random() % 4);
  auto processor = segment(p, minRegion, GetParam());
  const int* labels = processor->labels;
  const int count = processor->regionCount;
  // With a single region the checks below would hold almost by themselves, so the test stops here
  // in that case.
  ASSERT_GT(count, 1);
  EXPECT_TRUE(denseRasterLabels(labels, w * h, count));
  EXPECT_EQ(componentCount(labels, w, h), count);
  std::vector<int> size(count, 0);
  for (int i = 0; i < w * h; ++i) ++size[labels[i]];
  for (int r = 0; r < count; ++r) EXPECT_GE(size[r], minRegion) << "region " << r;
  std::vector<unsigned char> out(p.data.size());
  processor->GetResults(out.data());
  // Holds the index of the first pixel of each region, against which the others are compared. The
  // marker is -1 because 0 is a valid index.
  std::vector<int> first(count, -1);
  for (int i = 0; i < w * h; ++i) {
    int r = labels[i];
    if (first[r] < 0) first[r] = i;
    ASSERT_EQ(std::memcmp(&out[i * 3], &out[first[r] * 3], 3), 0) << "pixel " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(SpeedUps, NoisyImage,
                         ::testing::Values(NO_SPEEDUP, MED_SPEEDUP, HIGH_SPEEDUP));

TEST(MeanShift, FilterAloneLabelsRegionsAndGetResultsBeforeFilterGivesTheImage) {
  Picture p(8, 4, 3);
  p.paint(0, 0, 4, 4, RED, 0);
  p.paint(4, 0, 4, 4, GREEN, 1);
  msImageProcessor processor;
  processor.DefineImage(p.data.data(), COLOR, 4, 8);
  // Labels do not exist until a filter run has produced them; defining the image is not enough.
  EXPECT_EQ(processor.labels, nullptr);
  std::vector<unsigned char> out(p.data.size());
  processor.GetResults(out.data());
  EXPECT_EQ(out, p.data);
  // No fusion follows, so the labels and the count checked below come from Filter itself.
  processor.Filter(1, 0.8f, NO_SPEEDUP);
  ASSERT_EQ(processor.ErrorStatus, 0);
  EXPECT_EQ(processor.regionCount, 2);
  EXPECT_TRUE(sameRegions(processor.labels, p.truth));
}

TEST(MeanShift, NonSquareImageKeepsHeightBeforeWidth) {
  // 3 rows of 9 pixels; the right third differs. Swapping the sizes would split differently.
  Picture p(9, 3, 1);
  // Read as 3 columns by 9 rows, the same bytes would form alternating bands, two dark rows then a
  // light one, three times over. That gives six regions instead of two, and pixels 0 and 9 would
  // get different labels.
  p.paint(0, 0, 6, 3, DARK, 0);
  p.paint(6, 0, 3, 3, LIGHT, 1);
  auto processor = segment(p, 1, NO_SPEEDUP);
  EXPECT_TRUE(sameRegions(processor->labels, p.truth));
}

// A split of 0 means one flat colour. The split runs along the columns when the width is above 1,
// otherwise along the rows.
struct TinyCase {
  const char* name;
  int width, height, split;  // columns (or rows) before split are dark
};

void PrintTo(const TinyCase& c, std::ostream* os) {
  *os << c.name;
}

class TinyImages : public ::testing::TestWithParam<TinyCase> {};

TEST_P(TinyImages, SegmentLikeAnyOther) {
  const TinyCase& c = GetParam();
  Picture p(c.width, c.height, 1);
  // The light background is region 0 and the dark part region 1, though dark comes first in raster
  // order. sameRegions accepts this because it compares the partition, not the numbers.
  p.paint(0, 0, c.width, c.height, LIGHT, 0);
  if (c.split > 0) {
    if (c.width > 1)
      p.paint(0, 0, c.split, c.height, DARK, 1);
    else
      p.paint(0, 0, c.width, c.split, DARK, 1);
  }
  // Windows reach past the border on at least two sides of such images, so this exercises the
  // clipping at the edges.
  auto processor = segment(p, 1, HIGH_SPEEDUP);
  EXPECT_EQ(processor->regionCount, c.split > 0 ? 2 : 1);
  EXPECT_TRUE(sameRegions(processor->labels, p.truth));
  std::vector<unsigned char> out(p.data.size());
  processor->GetResults(out.data());
  EXPECT_EQ(out, p.data);
}

INSTANTIATE_TEST_SUITE_P(Sizes, TinyImages,
                         ::testing::Values(TinyCase{"OnePixel", 1, 1, 0},
                                           TinyCase{"OneRow", 7, 1, 3},
                                           TinyCase{"OneColumn", 1, 7, 4}),
                         [](const ::testing::TestParamInfo<TinyCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(MeanShift, HugeBandwidthsMakeOneRegion) {
  Picture p(9, 5, 3);
  p.paint(0, 0, 4, 5, RED, 0);
  p.paint(4, 0, 5, 5, BLUE, 0);
  msImageProcessor processor;
  processor.DefineImage(p.data.data(), COLOR, 5, 9);
  // Extreme on purpose: INT_MAX + 1 does not fit an int, and 1e30 squared exceeds the float range
  // of about 3.4e38. The bandwidths must be handled without relying on either result.
  processor.Filter(INT_MAX, 1e30f, NO_SPEEDUP);
  processor.FuseRegions(1e30f, 1);
  EXPECT_EQ(processor.ErrorStatus, 0);
  EXPECT_EQ(processor.regionCount, 1);
}

// --- errors ---

struct ErrorCase {
  const char* name;
  // A plain function pointer is enough because the lambdas in the table capture nothing; each
  // receives a fresh processor from the test.
  void (*run)(msImageProcessor&);
  const char* message;
};

// Exactly one 2 x 2 colour image: 2 * 2 * 3 = 12 bytes. Cases that pass other sizes with it must
// be refused before any pixel is read.
const unsigned char PIXELS[12] = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120};

void defineGood(msImageProcessor& p) {
  p.DefineImage(PIXELS, COLOR, 2, 2);
}
// Brings the processor to the state where only the argument under test can be the reason for a
// refusal.
void filterGood(msImageProcessor& p) {
  defineGood(p);
  p.Filter(1, 0.8f, MED_SPEEDUP);
}

void PrintTo(const ErrorCase& c, std::ostream* os) {
  *os << c.name;
}

class Errors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(Errors, SetStatusOneAndTheQualifiedMessage) {
  msImageProcessor processor;
  GetParam().run(processor);
  EXPECT_EQ(processor.ErrorStatus, 1);
  // Compares the characters, not the pointers, so the class and method prefix of the message is
  // checked as well.
  EXPECT_STREQ(processor.ErrorMessage, GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Operations, Errors,
    ::testing::Values(
        ErrorCase{"DefineNullData",
                  [](msImageProcessor& p) { p.DefineImage(nullptr, COLOR, 2, 2); },
                  "msImageProcessor::DefineImage Error: the image data is null."},
        ErrorCase{
            "DefineZeroHeight", [](msImageProcessor& p) { p.DefineImage(PIXELS, COLOR, 0, 2); },
            "msImageProcessor::DefineImage Error: the height and the width must be positive."},
        ErrorCase{
            "DefineNegativeWidth",
            [](msImageProcessor& p) { p.DefineImage(PIXELS, GRAYSCALE, 2, -3); },
            "msImageProcessor::DefineImage Error: the height and the width must be positive."},
        ErrorCase{"DefineHuge",
                  [](msImageProcessor& p) { p.DefineImage(PIXELS, COLOR, 1 << 16, 1 << 16); },
                  "msImageProcessor::DefineImage Error: the image is too large."},
        ErrorCase{
            "DefineUnknownType",
            [](msImageProcessor& p) { p.DefineImage(PIXELS, static_cast<imageType>(2), 2, 2); },
            "msImageProcessor::DefineImage Error: the image type must be GRAYSCALE or COLOR."},
        ErrorCase{
            "SpeedThresholdNegative", [](msImageProcessor& p) { p.SetSpeedThreshold(-0.5f); },
            "msImageProcessor::SetSpeedThreshold Error: the threshold must be a number >= 0."},
        ErrorCase{"FilterBeforeDefine", [](msImageProcessor& p) { p.Filter(1, 0.8f, MED_SPEEDUP); },
                  "msImageProcessor::Filter Error: no image has been defined."},
        ErrorCase{"FilterSpatialZero",
                  [](msImageProcessor& p) {
                    defineGood(p);
                    p.Filter(0, 0.8f, MED_SPEEDUP);
                  },
                  "msImageProcessor::Filter Error: the spatial bandwidth must be at least 1."},
        ErrorCase{"FilterRangeZero",
                  [](msImageProcessor& p) {
                    defineGood(p);
                    p.Filter(1, 0.0f, MED_SPEEDUP);
                  },
                  "msImageProcessor::Filter Error: the range bandwidth must be positive."},
        ErrorCase{"FilterRangeNaN",
                  [](msImageProcessor& p) {
                    defineGood(p);
                    // NaN makes every ordered comparison false, so a check written as sigmaR <= 0
                    // would let it through; the condition has to demand sigmaR > 0.
                    p.Filter(1, std::nanf(""), MED_SPEEDUP);
                  },
                  "msImageProcessor::Filter Error: the range bandwidth must be positive."},
        ErrorCase{"FilterUnknownLevel",
                  [](msImageProcessor& p) {
                    defineGood(p);
                    // The cast yields a value just past the three valid levels, which the type
                    // alone does not prevent.
                    p.Filter(1, 0.8f, static_cast<SpeedUpLevel>(3));
                  },
                  "msImageProcessor::Filter Error: the speed-up level must be 0, 1 or 2."},
        ErrorCase{"FuseBeforeFilter",
                  [](msImageProcessor& p) {
                    // The image is defined but not filtered, so this reaches the check for missing
                    // filter results.
                    defineGood(p);
                    p.FuseRegions(0.8f, 5);
                  },
                  "msImageProcessor::FuseRegions Error: the image has not been filtered."},
        ErrorCase{"FuseRangeNegative",
                  [](msImageProcessor& p) {
                    filterGood(p);
                    p.FuseRegions(-1.0f, 5);
                  },
                  "msImageProcessor::FuseRegions Error: the range bandwidth must be positive."},
        ErrorCase{
            "FuseNegativeSize",
            [](msImageProcessor& p) {
              filterGood(p);
              p.FuseRegions(0.8f, -1);
            },
            "msImageProcessor::FuseRegions Error: the smallest region size must not be negative."},
        ErrorCase{"ResultsIntoNull",
                  [](msImageProcessor& p) {
                    filterGood(p);
                    p.GetResults(nullptr);
                  },
                  "msImageProcessor::GetResults Error: the output buffer is null."},
        ErrorCase{"ResultsBeforeDefine",
                  [](msImageProcessor& p) {
                    // The output buffer is valid here, which leaves the missing image as the only
                    // reason to refuse.
                    unsigned char out[12];
                    p.GetResults(out);
                  },
                  "msImageProcessor::GetResults Error: no image has been defined."}),
    [](const ::testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

TEST(MeanShift, RefusedOperationsKeepTheStateAndTheNextSuccessClearsTheStatus) {
  Picture p(8, 4, 3);
  p.paint(0, 0, 4, 4, RED, 0);
  p.paint(4, 0, 4, 4, GREEN, 1);
  msImageProcessor processor;
  processor.DefineImage(p.data.data(), COLOR, 4, 8);
  processor.Filter(1, 0.8f, MED_SPEEDUP);
  processor.FuseRegions(0.8f, 1);
  // The pointer is kept, not a copy of the labels: the check further down requires the refused
  // calls to leave the very same array in place.
  int* labels = processor.labels;
  // One refused call for each of the three steps, each with a single bad argument, after a
  // complete successful run.
  processor.DefineImage(nullptr, COLOR, 4, 8);
  processor.Filter(1, -1.0f, MED_SPEEDUP);
  processor.FuseRegions(0.8f, -2);
  EXPECT_EQ(processor.ErrorStatus, 1);
  EXPECT_EQ(processor.labels, labels);
  EXPECT_EQ(processor.regionCount, 2);
  std::vector<unsigned char> out(p.data.size());
  // Succeeds on the results of the first run, which shows that the image survived the refused
  // DefineImage, and it resets both the status and the message.
  processor.GetResults(out.data());
  EXPECT_EQ(processor.ErrorStatus, 0);
  EXPECT_STREQ(processor.ErrorMessage, "");
  EXPECT_EQ(out, p.data);
}

TEST(MeanShift, MoveAssignmentTakesTheWholeStateAndEmptiesTheSource) {
  Picture p(8, 4, 3);
  p.paint(0, 0, 4, 4, RED, 0);
  p.paint(4, 0, 4, 4, GREEN, 1);
  auto source = segment(p, 1, MED_SPEEDUP);
  int* labels = source->labels;
  msImageProcessor target;
  // The target gets an image and labels of its own first, so the assignment has to replace
  // existing state and not just fill an empty object.
  target.DefineImage(PIXELS, COLOR, 2, 2);
  target.Filter(1, 0.8f, NO_SPEEDUP);
  target = std::move(*source);
  // An equal pointer shows that the label array was handed over, not copied.
  EXPECT_EQ(target.labels, labels);
  EXPECT_EQ(target.regionCount, 2);
  EXPECT_EQ(source->labels, nullptr);
  EXPECT_EQ(source->regionCount, 0);
  source.reset();  // must not release the moved labels
  std::vector<unsigned char> out(p.data.size());
  // Works only if the image data and region colours moved too, not just the public labels and
  // count.
  target.GetResults(out.data());
  EXPECT_EQ(out, p.data);
  EXPECT_TRUE(sameRegions(target.labels, p.truth));
}

// --- colour conversion ---

TEST(LuvColour, KnownColoursHaveTheirCieValues) {
  struct Case {
    unsigned char rgb[3];
    double l, u, v;
  };
  // White is the reference point, so its u and v are 0. For black the chromaticity formula would
  // divide by zero, and the expected zeros fix what must come out instead. The other rows are the
  // pure primaries.
  const Case cases[] = {{{255, 255, 255}, 100.0, 0.0, 0.0},
                        {{0, 0, 0}, 0.0, 0.0, 0.0},
                        {{255, 0, 0}, 53.24, 175.01, 37.76},
                        {{0, 255, 0}, 87.73, -83.08, 107.40},
                        {{0, 0, 255}, 32.30, -9.40, -130.35}};
  for (const Case& c : cases) {
    float luv[3];
    modara::rgbToLuv(c.rgb, 1, luv);
    EXPECT_NEAR(luv[0], c.l, 0.02) << int(c.rgb[0]) << "," << int(c.rgb[1]) << "," << int(c.rgb[2]);
    EXPECT_NEAR(luv[1], c.u, 0.05);
    EXPECT_NEAR(luv[2], c.v, 0.05);
  }
}

TEST(LuvColour, EightBitColoursAndGreysComeBackUnchanged) {
  // Steps of 3, 5 and 7 from different starts give 86 * 51 * 37 = 162282 colours, a spread sample
  // in place of all 16.7 million.
  for (int r = 0; r < 256; r += 3)
    for (int g = 1; g < 256; g += 5)
      for (int b = 2; b < 256; b += 7) {
        const unsigned char rgb[3] = {static_cast<unsigned char>(r), static_cast<unsigned char>(g),
                                      static_cast<unsigned char>(b)};
        float luv[3];
        modara::rgbToLuv(rgb, 1, luv);
        // rgbToLuv writes floats while luvToRgb reads doubles, so the values are widened in
        // between; the round trip must survive float precision.
        const double back[3] = {luv[0], luv[1], luv[2]};
        unsigned char out[3];
        modara::luvToRgb(back, out);
        ASSERT_EQ(std::memcmp(rgb, out, 3), 0) << r << "," << g << "," << b;
      }
  // All 256 greys are tried. The one-channel path must give the same lightness as the colour path
  // for equal red, green and blue, so a bandwidth means the same for both image types.
  for (int v = 0; v < 256; ++v) {
    const unsigned char grey = static_cast<unsigned char>(v), rgb[3] = {grey, grey, grey};
    float lightness, luv[3];
    modara::greyToLightness(&grey, 1, &lightness);
    modara::rgbToLuv(rgb, 1, luv);
    EXPECT_NEAR(lightness, luv[0], 1e-3);
    EXPECT_EQ(modara::lightnessToGrey(lightness), grey);
  }
}

// --- ImgSegment ---

struct Captured {
  // Owned by the caller once returned, and null when ImgSegment refused or failed.
  msImageProcessor* processor;
  std::string out;
};

// ImgSegment takes the width before the height, unlike DefineImage. The range bandwidth, speed-up
// and threshold are fixed here; the rest is left to the tests.
Captured runImgSegment(unsigned char* data, int w, int h, int ch, int sigmaS, int minRegion) {
  ::testing::internal::CaptureStdout();
  msImageProcessor* processor =
      ImgSegment(data, w, h, ch, sigmaS, 0.8f, minRegion, MED_SPEEDUP, 0.2f);
  // Reading the captured text also ends the capture, so this must follow every capture start
  // before the next one begins.
  return {processor, ::testing::internal::GetCapturedStdout()};
}

TEST(ImgSegment, PrintsBothProgressLinesInOrderAndReturnsTheResult) {
  for (int channels : {1, 3}) {
    Picture p(10, 6, channels);
    p.paint(0, 0, 5, 6, channels == 3 ? RED : DARK, 0);
    p.paint(5, 0, 5, 6, channels == 3 ? BLUE : LIGHT, 1);
    Captured c = runImgSegment(p.data.data(), 10, 6, channels, 1, 5);
    // Ownership is taken before the first fatal check, so leaving the test early still frees the
    // processor.
    std::unique_ptr<msImageProcessor> processor(c.processor);
    ASSERT_NE(processor, nullptr);
    // Compared byte for byte: wording, dots, line ends and order all count.
    EXPECT_EQ(c.out, "fitering image......\nfusing regions......\n");
    EXPECT_EQ(processor->regionCount, 2);
    EXPECT_TRUE(sameRegions(processor->labels, p.truth));
    std::vector<unsigned char> out(p.data.size());
    processor->GetResults(out.data());
    EXPECT_EQ(out, p.data);
  }
}

TEST(ImgSegment, RefusesFourChannelsWithoutReadingTheBuffer) {
  // The buffer is null as well, yet the message must be about the channels. This shows that the
  // channel count is checked first, before any progress line is printed.
  Captured c = runImgSegment(nullptr, 10, 6, 4, 1, 5);
  EXPECT_EQ(c.processor, nullptr);
  EXPECT_EQ(c.out, "only 1 or 3 channel images are supported\n");
}

TEST(ImgSegment, ReportsTheProcessorsErrorAfterTheStepThatFailed) {
  unsigned char pixels[12] = {};
  struct Case {
    unsigned char* data;
    int width, sigmaS, minRegion;
    std::string out;
  };
  // The progress lines before the message tell which step failed: none for DefineImage, one for
  // Filter, two for FuseRegions. Each line is thus printed before its step runs.
  const Case cases[] = {
      {nullptr, 2, 1, 5, "msImageProcessor::DefineImage Error: the image data is null.\n"},
      {pixels, 0, 1, 5,
       "msImageProcessor::DefineImage Error: the height and the width must be positive.\n"},
      {pixels, 2, 0, 5,
       "fitering image......\nmsImageProcessor::Filter Error: the spatial bandwidth must be at "
       "least 1.\n"},
      {pixels, 2, 1, -1,
       "fitering image......\nfusing regions......\nmsImageProcessor::FuseRegions Error: the "
       "smallest region size must not be negative.\n"},
  };
  for (const Case& k : cases) {
    // Height 2 and 3 channels are fixed, so at width 2 the 12 byte buffer fits exactly and only
    // the listed argument is wrong.
    Captured c = runImgSegment(k.data, k.width, 2, 3, k.sigmaS, k.minRegion);
    EXPECT_EQ(c.processor, nullptr);
    EXPECT_EQ(c.out, k.out);
  }
}

}  // namespace
