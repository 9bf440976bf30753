// Benchmark of the watershed segmenter on a photo-like synthetic image of about 1 megapixel:
// time per step, region count, working memory on the heap (images excluded) and peak RSS.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "heapcount.h"
#include "itimage.h"
#include "itimageio.h"
#include "watershed.h"

// Heap accounting of operator new (heapcount.h): the segmenter's working arrays and queue. Image
// pixel blocks come from the OpenCV core's allocator and are not counted, which is what we want.

namespace {

using Clock = std::chrono::steady_clock;

double millisSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Smooth value noise: bilinear interpolation of a random lattice with the given cell size.
struct ValueNoise {
  int cell, cols;
  std::vector<float> lattice;
  ValueNoise(int width, int height, int cellSize, std::mt19937& rng)
      : cell(cellSize), cols(width / cellSize + 2) {
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    lattice.resize(static_cast<size_t>(cols) * (height / cellSize + 2));
    for (float& v : lattice) v = u(rng);
  }
  float at(int x, int y) const {
    const int cx = x / cell, cy = y / cell;
    const float fx = static_cast<float>(x % cell) / cell, fy = static_cast<float>(y % cell) / cell;
    const float sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
    const float* r0 = &lattice[static_cast<size_t>(cy) * cols + cx];
    const float* r1 = r0 + cols;
    return (r0[0] * (1 - sx) + r0[1] * sx) * (1 - sy) + (r1[0] * (1 - sx) + r1[1] * sx) * sy;
  }
};

// A photo-like scene: sky-to-ground shading, textured ellipses of different colours with soft
// and hard edges, fine texture at several scales and sensor noise.
std::unique_ptr<ITImage> photoLikeImage(int width, int height) {
  std::mt19937 rng(20261221);
  std::unique_ptr<ITImage> image(new ITImage(width, height, 3, IPL_DEPTH_8U, true));
  ValueNoise coarse(width, height, 128, rng), medium(width, height, 24, rng),
      fine(width, height, 5, rng);
  struct Blob {
    float cx, cy, rx, ry, r, g, b;
  };
  std::vector<Blob> blobs;
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  for (int i = 0; i < 40; ++i)
    blobs.push_back({u(rng) * width, u(rng) * height, 20 + u(rng) * width / 6,
                     20 + u(rng) * height / 6, u(rng) * 255, u(rng) * 255, u(rng) * 255});
  std::normal_distribution<float> noise(0.0f, 3.0f);
  for (int y = 0; y < height; ++y) {
    unsigned char* row = static_cast<unsigned char*>(image->getRow(y));
    for (int x = 0; x < width; ++x) {
      const float t = static_cast<float>(y) / height;
      float rgb[3] = {90 + 110 * (1 - t), 120 + 60 * (1 - t), 200 - 150 * t};
      for (const Blob& b : blobs) {
        const float dx = (x - b.cx) / b.rx, dy = (y - b.cy) / b.ry, d = dx * dx + dy * dy;
        if (d < 1.0f) {
          const float w = std::min(1.0f, (1.0f - d) * 6.0f);
          rgb[0] += w * (b.r - rgb[0]);
          rgb[1] += w * (b.g - rgb[1]);
          rgb[2] += w * (b.b - rgb[2]);
        }
      }
      const float texture = 25 * coarse.at(x, y) + 12 * medium.at(x, y) + 6 * fine.at(x, y);
      for (int c = 0; c < 3; ++c) {
        const float v = rgb[c] + texture * (0.8f + 0.2f * c) + noise(rng);
        row[x * 3 + c] = static_cast<unsigned char>(std::clamp(v, 0.0f, 255.0f) + 0.5f);
      }
    }
  }
  return image;
}

struct Timing {
  double best = 1e30, total = 0;
  void add(double ms) {
    best = std::min(best, ms);
    total += ms;
  }
};

}  // namespace

int main(int argc, char** argv) {
  const int width = argc > 2 ? std::atoi(argv[1]) : 1024;
  const int height = argc > 2 ? std::atoi(argv[2]) : 1024;
  const int repeats = argc > 3 ? std::atoi(argv[3]) : 5;
  const long long pixels = static_cast<long long>(width) * height;
  std::unique_ptr<ITImage> image = photoLikeImage(width, height);
  imageio::write(*image, "watershed_bench_input.png");

  Timing construct, gradient, write, sort, flood, fuse, mean;
  int regions = 0;
  long long workingPeak = 0;
  for (int r = 0; r < repeats; ++r) {
    // The constructor's steps one by one: the gradient, the file write, and the altitude copy
    // and sort (through the constructor that takes altitudes).
    std::vector<unsigned char> altitudes(pixels);
    {
      Clock::time_point start = Clock::now();
      ITImage working(*image);
      Watershed::smoothGradient(&working);
      gradient.add(millisSince(start));
      start = Clock::now();
      imageio::write(working, "ipltest.png");
      write.add(millisSince(start));
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
          altitudes[static_cast<size_t>(y) * width + x] =
              (working.getByte(x, y, 0) + working.getByte(x, y, 1) + working.getByte(x, y, 2)) / 3;
      start = Clock::now();
      Watershed given(image.get(), altitudes.data());
      sort.add(millisSince(start));
    }
    std::fflush(stdout);
    const long long heapBefore = heapcount::resetPeak();
    Clock::time_point start = Clock::now();
    Watershed ws(image.get());
    construct.add(millisSince(start));
    start = Clock::now();
    ws.flood();
    flood.add(millisSince(start));
    start = Clock::now();
    ws.fuseRegions();
    fuse.add(millisSince(start));
    start = Clock::now();
    std::unique_ptr<ITImage> result(ws.meanImage());
    mean.add(millisSince(start));
    regions = ws.numRegions;
    workingPeak = std::max(workingPeak, heapcount::peak.load() - heapBefore);
  }

  // The whole constructor once more, where the write fails at once: in a folder in which
  // "ipltest.png" is a folder itself (the writer reports that on the error stream).
  Timing constructNoWrite;
  mkdir("nowrite", 0755);
  mkdir("nowrite/ipltest.png", 0755);
  if (chdir("nowrite") == 0) {
    for (int r = 0; r < repeats; ++r) {
      Clock::time_point start = Clock::now();
      Watershed ws(image.get());
      constructNoWrite.add(millisSince(start));
    }
    if (chdir("..") != 0) std::perror("chdir");
  }
  // The constructor that writes no working image at all, as vornik-cut and the refined cut use
  // it.
  Timing constructNoImage;
  for (int r = 0; r < repeats; ++r) {
    Clock::time_point start = Clock::now();
    Watershed ws(image.get(), std::string());
    constructNoImage.add(millisSince(start));
  }
  const double parts = gradient.best + sort.best + flood.best + fuse.best + mean.best;
  const double whole = constructNoImage.best + flood.best + fuse.best + mean.best;
  rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  std::printf("\n\nwatershed on a photo-like %dx%d image (%.2f MP), best and mean of %d runs\n",
              width, height, pixels / 1e6, repeats);
  std::printf("%-48s %10s %10s\n", "step", "best ms", "mean ms");
  auto line = [&](const char* name, const Timing& t) {
    std::printf("%-48s %10.1f %10.1f\n", name, t.best, t.total / repeats);
  };
  line("constructor, ipltest.png write included", construct);
  line("  gradient: copy, blur, Sobel, blur", gradient);
  line("  ipltest.png write", write);
  line("  altitudes copied and sorted", sort);
  line("constructor, ipltest.png write refused", constructNoWrite);
  line("constructor, no working image", constructNoImage);
  line("flood", flood);
  line("fuseRegions", fuse);
  line("meanImage", mean);
  std::printf("%-48s %10.1f\n", "segmentation by parts", parts);
  std::printf("%-48s %10.1f   (%.1f per MP)\n", "constructor without write + flood + fuse + mean",
              whole, whole / (pixels / 1e6));
  std::printf("%-48s %10d\n", "regions", regions);
  std::printf("%-48s %10.1f MB  %.1f bytes/pixel (target ~40)\n",
              "working heap peak (images excluded)", workingPeak / 1e6,
              static_cast<double>(workingPeak) / pixels);
  std::printf("%-48s %10.1f MB\n", "peak resident set of the process", usage.ru_maxrss / 1024.0);
  return 0;
}
