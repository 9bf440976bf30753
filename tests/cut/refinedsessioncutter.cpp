// Tests of the refined cut as a cut session runs it: the regions it makes for itself when
// pre-segmentation is off, made once and silently, and the object they give.
#include "refinedsessioncutter.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cutpipeline.h"
#include "cutscene.h"
#include "itimage.h"
#include "progress.h"
#include "seeds.h"
#include "watershed.h"

namespace {

using vornik::CutInput;
using vornik::CutResult;
using vornik::RefinedSessionCutter;

// A session's input for one cut of image with seeds: pre-segmentation off, the identity map
// offered as the session offers it, and *regionCalls counting how often a cutter asks for it.
CutInput noneInput(const ITImage* image, const ITImage* seeds, int* regionCalls) {
  CutInput input;
  input.image = image;
  input.seeds = seeds;
  input.edgePenalty = 35;
  input.regionColours = image;
  input.regions = [image, regionCalls](std::unique_ptr<int[]>* identity) {
    ++*regionCalls;
    identity->reset(identityRegionMap(image->getWidth(), image->getHeight()));
    return RegionMap{identity->get(), image->getWidth() * image->getHeight(), image};
  };
  return input;
}

std::vector<int> labelsOf(const CutResult& result) {
  return std::vector<int>(result.labels.get(), result.labels.get() + result.pixels());
}

double iouWithDisc(const std::vector<int>& labels, const cutscene::Scene& scene) {
  long both = 0, either = 0;
  for (int y = 0; y < scene.height; ++y) {
    for (int x = 0; x < scene.width; ++x) {
      const bool a = labels[y * scene.width + x] != 0, b = scene.inside(x, y);
      both += a && b;
      either += a || b;
    }
  }
  return static_cast<double>(both) / either;
}

// The scene's seeds without the foreground strokes left of the disc's centre.
std::unique_ptr<ITImage> fewerStrokes(const cutscene::Scene& scene) {
  std::unique_ptr<ITImage> seeds = cutscene::makeSeedImage(scene);
  for (int y = 0; y < scene.height; ++y) {
    for (int x = 0; x < scene.width / 2 - 2; ++x) {
      unsigned char* p = static_cast<unsigned char*>((*seeds)(x, y, 0));
      if (seeds::kindOf(p) == seeds::KIND_FOREGROUND) std::memcpy(p, seeds::UNMARKED, 4);
    }
  }
  return seeds;
}

// Without pre-segmentation the cutter prepares on regions of its own, far fewer than the
// pixels, once: a later cut with other strokes (or after the session counted a new
// segmentation, which its own regions do not depend on) prepares nothing and cuts as a fresh
// cutter would. It reads no region map from the session, prints nothing and writes no working
// image into the current folder.
TEST(RefinedSessionCutter, WithoutPresegmentationPreparesItsOwnRegionsOnce) {
  const cutscene::Scene scene = cutscene::makeScene(120, 90);
  const std::unique_ptr<ITImage> image = cutscene::makeImage(scene);
  const std::unique_ptr<ITImage> seeds = cutscene::makeSeedImage(scene);
  const std::unique_ptr<ITImage> later = fewerStrokes(scene);
  const std::filesystem::path was = std::filesystem::current_path();
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("refinedsessioncutter-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  std::filesystem::current_path(folder);

  int regionCalls = 0;
  RefinedSessionCutter cutter;
  CutInput input = noneInput(image.get(), seeds.get(), &regionCalls);
  CutResult first, second;
  testing::internal::CaptureStdout();
  ASSERT_EQ(cutter.cut(input, &first), vornik::CUT_DONE);
  input.seeds = later.get();
  ++input.segmentation;
  ASSERT_EQ(cutter.cut(input, &second), vornik::CUT_DONE);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_TRUE(std::filesystem::is_empty(folder));
  std::filesystem::current_path(was);
  std::filesystem::remove_all(folder);

  EXPECT_EQ(cutter.preparations(), 1);
  EXPECT_GT(cutter.preparedRegions(), 1);
  EXPECT_LT(cutter.preparedRegions(), scene.width * scene.height / 20);
  EXPECT_EQ(regionCalls, 0);
  EXPECT_GE(iouWithDisc(labelsOf(first), scene), 0.95);
  EXPECT_GE(iouWithDisc(labelsOf(second), scene), 0.95);

  RefinedSessionCutter fresh;
  CutResult alone;
  ASSERT_EQ(fresh.cut(input, &alone), vornik::CUT_DONE);
  EXPECT_TRUE(labelsOf(alone) == labelsOf(second));
}

// Switching pre-segmentation on or off prepares again on the regions the switch chose, and
// coming back to the held segmentation gives its labels again.
TEST(RefinedSessionCutter, SwitchingPresegmentationPreparesAgain) {
  const cutscene::Scene scene = cutscene::makeScene(96, 72);
  const std::unique_ptr<ITImage> image = cutscene::makeImage(scene);
  const std::unique_ptr<ITImage> seeds = cutscene::makeSeedImage(scene);
  const ITProgressScope quiet(false);
  Watershed held(image.get(), std::string());
  held.flood();
  held.fuseRegions();
  const int heldCount = held.numRegions;
  int* heldLabels = held.getLabels();

  int regionCalls = 0;
  CutInput input = noneInput(image.get(), seeds.get(), &regionCalls);
  input.segmentation = 1;
  CutInput on = input;
  on.presegment = true;
  on.regions = [&](std::unique_ptr<int[]>*) {
    ++regionCalls;
    return RegionMap{heldLabels, heldCount, image.get()};
  };

  RefinedSessionCutter cutter;
  CutResult withHeld, without, again;
  ASSERT_EQ(cutter.cut(on, &withHeld), vornik::CUT_DONE);
  EXPECT_EQ(cutter.preparedRegions(), heldCount);
  ASSERT_EQ(cutter.cut(input, &without), vornik::CUT_DONE);
  ASSERT_EQ(cutter.cut(on, &again), vornik::CUT_DONE);
  EXPECT_EQ(cutter.preparations(), 3);
  EXPECT_EQ(regionCalls, 2);
  EXPECT_TRUE(labelsOf(again) == labelsOf(withHeld));
  EXPECT_GE(iouWithDisc(labelsOf(without), scene), 0.95);
}

}  // namespace
