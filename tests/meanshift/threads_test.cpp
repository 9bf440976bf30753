// The mean shift filter on several threads gives exactly the single-thread modes, for every
// speed-up, worker count and window size, including trajectories that reach across bands.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "meanshiftfilter.h"
#include "threadcount.h"

namespace {

// Patches of near-flat colour under noise, so that trajectories of one band pass pixels of the
// next; w x h pixels of dim floats.
std::vector<float> features(int w, int h, int dim) {
  std::vector<float> out(static_cast<size_t>(w) * h * dim);
  std::mt19937 random(11);
  std::uniform_real_distribution<float> noise(-1.5f, 1.5f);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int k = 0; k < dim; ++k)
        out[(static_cast<size_t>(y) * w + x) * dim + k] =
            static_cast<float>((x / 9 * 7 + y / 5 * 13 + k * 29) % 60) + noise(random);
  return out;
}

std::vector<float> filtered(const std::vector<float>& in, int w, int h, int dim,
                            const modara::MeanShiftSettings& settings, const char* threads) {
  ThreadCount setting(threads);
  std::vector<float> modes(in.size(), -1.0f);
  modara::meanShiftFilter(in.data(), w, h, dim, settings, modes.data());
  return modes;
}

struct Case {
  int dim;
  int sigmaS;
  float sigmaR;
  int speedUp;
};

class FilterThreads : public testing::TestWithParam<Case> {};

TEST_P(FilterThreads, GiveTheSingleThreadModes) {
  const Case& c = GetParam();
  const int w = 83, h = 131;  // more rows than bands
  const std::vector<float> in = features(w, h, c.dim);
  const modara::MeanShiftSettings settings{c.sigmaS, c.sigmaR, c.speedUp, 0.2f};
  const std::vector<float> one = filtered(in, w, h, c.dim, settings, "1");
  for (const char* threads : {"2", "5", "16"}) {
    const std::vector<float> many = filtered(in, w, h, c.dim, settings, threads);
    EXPECT_EQ(std::memcmp(one.data(), many.data(), one.size() * sizeof(float)), 0)
        << threads << " threads";
  }
}

INSTANTIATE_TEST_SUITE_P(Settings, FilterThreads,
                         testing::Values(Case{3, 1, 0.8f, 0}, Case{3, 1, 0.8f, 1},
                                         Case{3, 1, 0.8f, 2}, Case{3, 4, 6.0f, 1},
                                         Case{3, 4, 6.0f, 0}, Case{1, 3, 4.0f, 1},
                                         Case{3, 7, 12.0f, 1}));

TEST(FilterThreads, ImageOfFewRowsAndOneRow) {
  const modara::MeanShiftSettings settings{3, 5.0f, 1, 0.2f};
  for (int h : {1, 2, 3}) {
    const int w = 40;
    const std::vector<float> in = features(w, h, 3);
    EXPECT_EQ(filtered(in, w, h, 3, settings, "1"), filtered(in, w, h, 3, settings, "8"))
        << h << " rows";
  }
}

}  // namespace
