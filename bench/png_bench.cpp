// Benchmark of PNG files at 1 MP: encoding in memory, writing and reading through imageio (our
// banded codec), reading a file that DevIL wrote through libpng (so without band index), and,
// for comparison, writing through DevIL, on a photo-like picture, the watershed's working image
// of it, and a noisy picture. Prints median times (ms) and file sizes; the thread count is
// VORNIK_THREADS (default: all cores).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "cutscene.h"
#include "itimageio.h"
#include "openilimage.h"
#include "watershed.h"

namespace {

double medianMs(int runs, const std::function<void()>& work) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    auto start = std::chrono::steady_clock::now();
    work();
    times.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

long fileKB(const char* name) {
  FILE* file = std::fopen(name, "rb");
  if (file == nullptr) return -1;
  std::fseek(file, 0, SEEK_END);
  long size = std::ftell(file);
  std::fclose(file);
  return size / 1024;
}

// A smooth ramp under strong per-pixel noise: the hardest case for the compressor.
std::unique_ptr<ITImage> noisyImage(int w, int h) {
  auto image = std::make_unique<ITImage>(w, h, 3, IPL_DEPTH_8U, false);
  std::mt19937 random(7);
  for (int y = 0; y < h; ++y) {
    auto* row = static_cast<unsigned char*>(image->getRow(y));
    for (int x = 0; x < 3 * w; ++x)
      row[x] = static_cast<unsigned char>((x / 24 + y / 5) % 200 + random() % 56);
  }
  return image;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
  const int side = 1000;
  std::vector<std::pair<std::string, std::unique_ptr<ITImage>>> images;
  images.emplace_back("photo-like", cutscene::makeImage(cutscene::makeScene(side, side)));
  {
    Watershed watershed(images[0].second.get());  // writes its working image, ipltest.png
  }
  images.emplace_back("watershed working image",
                      std::unique_ptr<ITImage>(imageio::read("ipltest.png")));
  images.emplace_back("noisy", noisyImage(side, side));
  std::printf("PNG at %dx%d, median of %d runs\n", side, side, runs);
  std::printf("%-24s %9s %9s %9s %9s %11s %14s %9s\n", "image", "encode ms", "write ms", "read ms",
              "file KB", "read other", "DevIL write ms", "DevIL KB");
  for (auto& entry : images) {
    const ITImage& image = *entry.second;
    std::vector<unsigned char> bytes;
    double encode = medianMs(runs, [&] { imageio::encode(image, "bench_png.png", 0, &bytes); });
    double write = medianMs(runs, [&] { imageio::write(image, "bench_png.png"); });
    double read = medianMs(runs, [&] { delete imageio::read("bench_png.png"); });
    long kb = fileKB("bench_png.png");
    OpenILImage devil(image);
    double devilWrite = medianMs(std::max(1, runs / 3), [&] { devil.write("bench_devil.png"); });
    double readOther = medianMs(runs, [&] { delete imageio::read("bench_devil.png"); });
    std::printf("%-24s %9.1f %9.1f %9.1f %9ld %11.1f %14.1f %9ld\n", entry.first.c_str(), encode,
                write, read, kb, readOther, devilWrite, fileKB("bench_devil.png"));
  }
  std::remove("bench_png.png");
  std::remove("bench_devil.png");
  return 0;
}
