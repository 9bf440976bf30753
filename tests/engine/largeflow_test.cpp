// A cut with more seeded regions than a 32-bit flow total can count: every seeded region lowers
// the total by 7936, so 320,000 of them reach about -2.5e9. The total must come out exact.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "itimage.h"
#include "vornik.h"

namespace {

TEST(LargeFlow, TotalOfManySeededRegionsIsExact) {
  // One region per pixel; the top half background-seeded, the bottom half foreground-seeded,
  // all of one colour, so each of the pairs across the middle is joined with capacity 1.
  const int w = 640, h = 500;
  ITImage image(w, h, 3, IPL_DEPTH_8U, true), seeds(w, h, 4, IPL_DEPTH_8U, true);
  ITImage fgColours(w, h, 3, IPL_DEPTH_8U, true), bgColours(w, h, 3, IPL_DEPTH_8U, true);
  const unsigned char foreground[4] = {255, 0, 0, 255}, background[4] = {0, 0, 255, 255};
  std::vector<int> map(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      map[static_cast<size_t>(y) * w + x] = y * w + x;
      std::memcpy(seeds(x, y, 0), y < h / 2 ? background : foreground, 4);
    }
  testing::internal::CaptureStdout();
  std::unique_ptr<int[]> labels(
      Vornik(&image, &fgColours, &bgColours, &seeds, map.data(), w * h, 35));
  const std::string printed = testing::internal::GetCapturedStdout();
  ASSERT_NE(labels, nullptr);
  // Across the middle: w straight pairs and 2 (w - 1) diagonal ones, each carrying 1.
  const long long crossing = w + 2LL * (w - 1);
  const long long total = -7936LL * w * h + crossing;
  EXPECT_NE(printed.find(" Flow: " + std::to_string(total) + "\n"), std::string::npos) << printed;
  for (int j = 0; j < w * h; ++j) ASSERT_EQ(labels[j], j < w * h / 2 ? 0 : 1) << "pixel " << j;
}

}  // namespace
