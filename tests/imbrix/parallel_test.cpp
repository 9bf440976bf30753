// parallelFor covers its range exactly once on any number of workers, and the conversions of
// large images split over threads give exactly the single-thread samples.
#include "parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <stdexcept>
#include <vector>

#include "imagefiles.h"
#include "itimage.h"
#include "threadcount.h"

namespace {

TEST(ParallelFor, CoversEveryIndexOnceInContiguousRanges) {
  struct Range {
    int begin, end, minPerRange;
  };
  for (const char* threads : {"1", "3", "16"}) {
    ThreadCount setting(threads);
    for (Range r : {Range{0, 0, 1}, Range{5, 6, 1}, Range{-7, 100, 1}, Range{0, 1000, 64},
                    Range{3, 20, 100}}) {
      std::vector<std::atomic<int>> hits(static_cast<size_t>(r.end - r.begin + 1));
      std::atomic<int> calls{0};
      imbrix::parallelFor(
          r.begin, r.end,
          [&](int lo, int hi) {
            EXPECT_LT(lo, hi);
            ++calls;
            for (int i = lo; i < hi; ++i) ++hits[static_cast<size_t>(i - r.begin)];
          },
          r.minPerRange);
      for (int i = r.begin; i < r.end; ++i)
        EXPECT_EQ(hits[static_cast<size_t>(i - r.begin)], 1) << "index " << i;
      EXPECT_LE(calls, std::atoi(threads));
    }
  }
}

TEST(ParallelFor, RethrowsAWorkersException) {
  ThreadCount setting("4");
  EXPECT_THROW(imbrix::parallelFor(0, 100,
                                   [](int lo, int) {
                                     if (lo > 0) throw std::runtime_error("range failed");
                                   }),
               std::runtime_error);
}

TEST(ParallelFor, ThreadCountFollowsTheVariable) {
  {
    ThreadCount setting("5");
    EXPECT_EQ(imbrix::threadCount(), 5);
  }
  for (const char* bad : {"0", "-2", "many", ""}) {
    ThreadCount setting(bad);
    EXPECT_GE(imbrix::threadCount(), 1) << bad;
  }
}

// A large image of every sample value, NaN and values outside 0..1 included.
ITImage largeFloatImage(int channels) {
  ITImage image(613, 457, channels, IPL_DEPTH_32F, false);
  std::mt19937 random(9);
  std::uniform_real_distribution<float> value(-0.2f, 1.2f);
  for (int y = 0; y < image.getHeight(); ++y) {
    float* row = static_cast<float*>(image.getRow(y));
    for (int x = 0; x < image.getWidth() * channels; ++x)
      row[x] = (x + y) % 97 == 0 ? std::nanf("") : value(random);
  }
  return image;
}

TEST(ParallelConversions, GiveTheSingleThreadSamples) {
  struct Step {
    int channels, depth;
  };
  const Step steps[] = {{3, IPL_DEPTH_8U},  {3, IPL_DEPTH_32F}, {1, IPL_DEPTH_16U},
                        {4, IPL_DEPTH_32F}, {4, IPL_DEPTH_8U},  {3, IPL_DEPTH_32F}};
  auto run = [&](const char* threads) {
    ThreadCount setting(threads);
    ITImage image = largeFloatImage(3);
    std::vector<Bytes> states;
    for (const Step& step : steps) {
      EXPECT_EQ(image.convert(step.channels, step.depth), 1);
      states.push_back(packedSamples(image));
    }
    return states;
  };
  const std::vector<Bytes> one = run("1");
  for (const char* threads : {"2", "7"}) EXPECT_EQ(run(threads), one) << threads << " threads";
}

}  // namespace
