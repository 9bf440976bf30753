// Benchmark of the mean shift segmenter on a 1 MP photo-like synthetic image (spatial 1,
// range 0.8, smallest region 5): time per step, region count and peak heap for each speed-up.
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <random>
#include <vector>

#include "heapcount.h"
#include "msimageprocessor.h"


namespace {

// Smooth shaded background, a few shaded objects with soft edges, fine texture and sensor
// noise of about 2 grey levels: the mix of flat, graded and busy areas of a photograph.
std::vector<unsigned char> photoLike(int w, int h) {
  // The cast comes first so that the product is formed in size_t and not in int.
  std::vector<unsigned char> rgb(static_cast<size_t>(w) * h * 3);
  // The fixed seed repeats the same noise on every run of the program, so region counts can be
  // compared between runs.
  std::mt19937 random(12345);
  std::normal_distribution<float> noise(0.0f, 2.0f);
  struct Blob {
    float cx, cy, rx, ry, r, g, b;
  };
  // Centres and radii are fractions of the picture size, so the layout scales with w and h. The
  // objects are blended in this order, so a later one covers an earlier one where they overlap.
  const Blob blobs[] = {{0.3f, 0.35f, 0.18f, 0.25f, 200, 60, 50},
                        {0.7f, 0.6f, 0.22f, 0.15f, 40, 140, 70},
                        {0.55f, 0.2f, 0.1f, 0.1f, 230, 210, 60},
                        {0.2f, 0.8f, 0.12f, 0.08f, 60, 70, 180},
                        {0.85f, 0.25f, 0.07f, 0.2f, 120, 90, 60}};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      float u = static_cast<float>(x) / w, v = static_cast<float>(y) / h;
      float c[3] = {90 + 60 * v + 15 * std::sin(9 * u), 120 + 40 * std::sin(3 * u + 2 * v),
                    170 - 70 * v + 10 * std::cos(7 * v)};
      for (const Blob& b : blobs) {
        float dx = (u - b.cx) / b.rx, dy = (v - b.cy) / b.ry;
        float d = std::sqrt(dx * dx + dy * dy);
        // d is 1 on the outline of the ellipse. The factor 25 lets the cover rise from 0 at d = 1
        // to full at d = 0.96; at d = 0.98 object and background mix half and half.
        float inside = std::min(1.0f, std::max(0.0f, (1.0f - d) * 25.0f));  // soft edge
        // The brightness falls from 1 at the centre to 0.75 at the outline. Further out it keeps
        // falling, but inside is 0 there, so it has no effect.
        float shade = 0.75f + 0.25f * (1.0f - d);
        const float bc[3] = {b.r * shade, b.g * shade, b.b * shade};
        for (int k = 0; k < 3; ++k) c[k] = c[k] * (1 - inside) + bc[k] * inside;
      }
      float texture = (v > 0.85f) ? 12.0f * std::sin(x * 0.9f) * std::sin(y * 0.7f) : 0.0f;
      for (int k = 0; k < 3; ++k) {
        float value = c[k] + texture + noise(random);
        rgb[(static_cast<size_t>(y) * w + x) * 3 + k] =
            static_cast<unsigned char>(std::min(255.0f, std::max(0.0f, std::round(value))));
      }
    }
  return rgb;
}

double millisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

// Step times of one segmentation, in milliseconds.
struct Run {
  double define, filter, fuse, results;
  double total() const { return define + filter + fuse + results; }
  int filteredRegions, regions;
  double peakHeapMB;
};

struct Settings {
  int sigmaS;
  float sigmaR;
  int minRegion;
  int runs;
};

// Runs the steps in the order the processor needs them and times each one separately. The status
// is read once at the end, so run is filled in even when false is returned. out must hold w * h *
// 3 bytes.
bool segmentOnce(const std::vector<unsigned char>& image, int w, int h, const Settings& settings,
                 SpeedUpLevel level, std::vector<unsigned char>& out, Run& run) {
  // The peak restarts before the processor is built, so that its allocations count towards this
  // run.
  const long long base = heapcount::resetPeak();
  auto t0 = std::chrono::steady_clock::now();
  msImageProcessor processor;
  // The height goes before the width here, unlike in the functions of this benchmark.
  processor.DefineImage(image.data(), COLOR, h, w);
  run.define = millisecondsSince(t0);
  auto t1 = std::chrono::steady_clock::now();
  processor.SetSpeedThreshold(0.2f);
  processor.Filter(settings.sigmaS, settings.sigmaR, level);
  run.filter = millisecondsSince(t1);
  // FuseRegions works on the same processor, and regionCount is read again after it, so the count
  // before merging has to be saved now.
  run.filteredRegions = processor.regionCount;
  auto t2 = std::chrono::steady_clock::now();
  processor.FuseRegions(settings.sigmaR, settings.minRegion);
  run.fuse = millisecondsSince(t2);
  auto t3 = std::chrono::steady_clock::now();
  processor.GetResults(out.data());
  run.results = millisecondsSince(t3);
  run.regions = processor.regionCount;
  run.peakHeapMB = (heapcount::peak.load() - base) / 1048576.0;
  if (processor.ErrorStatus != 0) std::printf("error: %s\n", processor.ErrorMessage);
  return processor.ErrorStatus == 0;
}

bool table(const std::vector<unsigned char>& image, int w, int h, const Settings& settings) {
  std::vector<unsigned char> out(image.size());
  std::printf(
      "\nspatial %d, range %.1f, smallest region %d: median of %d runs per level "
      "(min total in brackets), times in ms\n",
      settings.sigmaS, settings.sigmaR, settings.minRegion, settings.runs);
  std::printf("%-8s %8s %8s %8s %8s %17s %12s %9s %13s\n", "speedup", "define", "filter", "fuse",
              "results", "total (min)", "after filter", "regions", "peak heap MB");
  const SpeedUpLevel levels[] = {NO_SPEEDUP, MED_SPEEDUP, HIGH_SPEEDUP};
  for (SpeedUpLevel level : levels) {
    std::vector<Run> all(settings.runs);
    for (Run& run : all)
      if (!segmentOnce(image, w, h, settings, level, out, run)) return false;
    // Takes the median of one time field over the runs, chosen by a member pointer. With 7 runs it
    // is the sorted value at index 3; an even count gives the upper of the two middle values.
    // There must be at least one run.
    auto median = [&](double Run::*field) {
      std::vector<double> v;
      for (const Run& r : all) v.push_back(r.*field);
      std::sort(v.begin(), v.end());
      return v[v.size() / 2];
    };
    // The totals are sorted on their own because the step medians may come from different runs and
    // need not add up to the median total.
    std::vector<double> totals;
    for (const Run& r : all) totals.push_back(r.total());
    std::sort(totals.begin(), totals.end());
    std::printf("%-8d %8.1f %8.1f %8.1f %8.1f %8.1f (%6.1f) %12d %9d %13.1f\n",
                static_cast<int>(level), median(&Run::define), median(&Run::filter),
                median(&Run::fuse), median(&Run::results), totals[totals.size() / 2], totals[0],
                all[0].filteredRegions, all[0].regions, all[0].peakHeapMB);
  }
  return true;
}

}  // namespace

int main() {
  const int w = 1024, h = 1024;
  std::vector<unsigned char> image = photoLike(w, h);
  std::printf("mean shift on a %dx%d RGB photo-like image\n", w, h);
  // The editor's settings, then a wider window where the speed-ups have more to reuse.
  if (!table(image, w, h, Settings{1, 0.8f, 5, 7})) return 1;
  if (!table(image, w, h, Settings{4, 4.0f, 20, 1})) return 1;
  // The largest smallest region that vornik-cut takes: the merging of small regions at its
  // most demanding.
  if (!table(image, w, h, Settings{1, 0.8f, 10000, 1})) return 1;
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  // Linux gives ru_maxrss in kilobytes. It is the high-water mark of the whole process, so it
  // covers all three tables.
  std::printf("\nprocess peak resident set: %.1f MB\n", usage.ru_maxrss / 1024.0);
  return 0;
}
