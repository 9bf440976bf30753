// parallelFor covers its range exactly once on any number of workers, and the conversions of
// large images split over threads give exactly the single-thread samples.
#include "parallel.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <stdexcept>
#include <thread>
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

// A loop started inside a range runs there, one range after another; none waits for a worker
// that is busy with the outer loop.
TEST(ParallelFor, NestedLoopsCoverTheirRangesWithoutWaitingForEachOther) {
  ThreadCount setting("6");
  std::vector<std::atomic<int>> hits(40 * 50);
  imbrix::parallelFor(0, 40, [&](int lo, int hi) {
    for (int i = lo; i < hi; ++i)
      imbrix::parallelFor(0, 50, [&](int a, int b) {
        for (int j = a; j < b; ++j) ++hits[static_cast<size_t>(i * 50 + j)];
      });
  });
  for (size_t k = 0; k < hits.size(); ++k) ASSERT_EQ(hits[k], 1) << "index " << k;
}

// Loops of several threads at once share the pool; each covers its own range exactly once.
TEST(ParallelFor, LoopsOfSeveralThreadsAtOnceEachCoverTheirRange) {
  ThreadCount setting("5");
  const int callers = 4, rounds = 200, items = 997;
  std::vector<std::vector<int>> sums(callers, std::vector<int>(items, 0));
  std::vector<std::thread> threads;
  for (int t = 0; t < callers; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < rounds; ++round)
        imbrix::parallelFor(
            0, items,
            [&](int lo, int hi) {
              for (int i = lo; i < hi; ++i) ++sums[static_cast<size_t>(t)][static_cast<size_t>(i)];
            },
            7);
    });
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < callers; ++t)
    EXPECT_EQ(sums[static_cast<size_t>(t)], std::vector<int>(items, rounds)) << "caller " << t;
}

// A child made by fork has none of its parent's workers; its loops still finish.
TEST(ParallelFor, ChildProcessAfterForkRunsItsLoops) {
  ThreadCount setting("4");
  std::atomic<int> count{0};
  imbrix::parallelFor(0, 100, [&](int lo, int hi) { count += hi - lo; });  // the pool is up
  ASSERT_EQ(count, 100);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::atomic<int> inChild{0};
    imbrix::parallelFor(0, 1000, [&](int lo, int hi) { inChild += hi - lo; });
    _exit(inChild == 1000 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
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
