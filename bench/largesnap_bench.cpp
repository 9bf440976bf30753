// First and later snaps of one cut on a large photo-like scene, in-process through CutSession
// with the watershed, as the editor runs them (labels only; the border, cut-out and files are
// timed elsewhere), and the peak resident memory of the process per pixel.
//
// Usage: bench_largesnap_bench WIDTH HEIGHT classic|refined [repeats]   (default 3)
// One line: "size=WxH cut=K first_ms=BEST later_ms=BEST peak_rss_bytes_per_pixel=B". Every
// repeat is a new session; the later snap follows a new foreground stroke. Run one size per
// process for a meaningful peak.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "benchimages.h"
#include "cutsession.h"
#include "itimage.h"
#include "progress.h"
#include "seeds.h"

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A correction: a short foreground line, 3 pixels thick, inside the object.
void addForegroundStroke(ITImage* seeds) {
  const int w = seeds->getWidth(), h = seeds->getHeight();
  for (int t = 0; t < w / 10; ++t) {
    const int x = w * 45 / 100 + t, y = h * 35 / 100 + t / 3;
    for (int d = 0; d < 3; ++d) std::memcpy((*seeds)(x, y + d, 0), seeds::FOREGROUND, 4);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: bench_largesnap_bench WIDTH HEIGHT classic|refined [repeats]\n");
    return 2;
  }
  const int w = std::atoi(argv[1]), h = std::atoi(argv[2]);
  const std::string kind = argv[3];
  const int repeats = argc > 4 ? std::max(1, std::atoi(argv[4])) : 3;
  if (w < 64 || h < 64 || (kind != "classic" && kind != "refined")) {
    std::fprintf(stderr, "bench_largesnap_bench: a size of at least 64 x 64 and a cut\n");
    return 2;
  }
  const std::unique_ptr<ITImage> source = benchscenes::photoImage(w, h, 7);
  const std::unique_ptr<ITImage> first = benchscenes::strokeImage(w, h);
  ITImage later(*first);
  addForegroundStroke(&later);
  ITProgressScope quiet(false);
  double firstMs = 1e30, laterMs = 1e30;
  for (int run = 0; run < repeats; ++run) {
    CutSession session(std::make_unique<ITImage>(*source), CutSession::QUIET);
    session.setWorkingImage("");
    session.setCut(kind == "classic" ? CutSession::CUT_CLASSIC : CutSession::CUT_REFINED);
    Clock::time_point t = Clock::now();
    if (session.snap(first.get(), true, 35) != CutSession::SNAP_DONE) return 1;
    firstMs = std::min(firstMs, msSince(t));
    t = Clock::now();
    if (session.snap(&later, true, 35) != CutSession::SNAP_DONE) return 1;
    laterMs = std::min(laterMs, msSince(t));
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("size=%dx%d cut=%s first_ms=%.1f later_ms=%.1f peak_rss_bytes_per_pixel=%.1f\n", w, h,
              kind.c_str(), firstMs, laterMs,
              static_cast<double>(usage.ru_maxrss) * 1024.0 / (static_cast<double>(w) * h));
  return 0;
}
