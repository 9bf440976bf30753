// First and later snaps of one cut on a large photo-like scene, in-process through CutSession
// with the watershed, as the editor runs them (labels only; the border, cut-out and files are
// timed elsewhere), and the peak resident memory of the process per pixel.
//
// Usage: bench_largesnap_bench WIDTH HEIGHT classic|refined|refined-stages|classic-later|
// refined-later [repeats]  (default 3)
// One line: "size=WxH cut=K first_ms=BEST later_ms=BEST peak_rss_bytes_per_pixel=B
// labels_hash=H" (H: a hash of the last later snap's labels, to compare builds). Every
// repeat is a new session; the later snap follows a new foreground stroke. Run one size per
// process for a meaningful peak. refined-stages runs the refined cutter on the same watershed
// regions without a session and prints, per repeat, prepare() and the stage times of the first
// and the later cut (RefinedCutStats), to see where a snap goes. classic-later and
// refined-later run one session: a first snap, then repeats later snaps whose strokes alternate
// between two seed images, and print the median later snap: a run for a profiler that is
// mostly later snaps.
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
#include "cutpipeline.h"
#include "cutsession.h"
#include "itimage.h"
#include "progress.h"
#include "refinedcut.h"
#include "seeds.h"
#include "watershed.h"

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

void printStages(const char* name, double ms, const RefinedCutStats& s) {
  std::printf(" %s_ms=%.1f start=%.1f region=%.1f band=%.1f finish=%.1f rounds=%d+%d", name, ms,
              s.startMs, s.regionMs, s.bandMs, s.finishMs, s.regionRounds, s.bandRounds);
}

// The refined cutter alone on the watershed's regions: prepare, a first and a later cut.
int runStages(const ITImage& source, const ITImage& first, const ITImage& later, int repeats) {
  ITImage segImage(source);
  const std::unique_ptr<Watershed> watershed(segmentWatershed(&source, &segImage, ""));
  if (!watershed) return 1;
  const int count = watershed->numRegions;
  const int* map = watershed->getLabels();
  for (int run = 0; run < repeats; ++run) {
    RefinedCutter cutter;
    Clock::time_point t = Clock::now();
    if (!cutter.prepare(&source, map, count)) return 1;
    const double prepareMs = msSince(t);
    RefinedCutStats firstStats, laterStats;
    t = Clock::now();
    std::unique_ptr<int[]> a(cutter.cut(&first, 35, &firstStats));
    const double firstMs = msSince(t);
    t = Clock::now();
    std::unique_ptr<int[]> b(cutter.cut(&later, 35, &laterStats));
    const double laterMs = msSince(t);
    if (!a || !b) return 1;
    std::printf("run=%d regions=%d prepare_ms=%.1f", run, firstStats.regions, prepareMs);
    printStages("first", firstMs, firstStats);
    printStages("later", laterMs, laterStats);
    std::printf("\n");
  }
  return 0;
}

// FNV-1a of a session's last labels, to compare two builds' labels.
unsigned long long labelHash(const CutSession& session, long pixels) {
  const uint8_t* labels = session.getResult().labels.get();
  unsigned long long hash = 1469598103934665603ull;
  for (long j = 0; j < pixels; ++j) {
    hash ^= static_cast<unsigned long long>(labels[j] != 0);
    hash *= 1099511628211ull;
  }
  return hash;
}

// One session, one first snap, then repeats later snaps with alternating strokes.
int runLaterSnaps(const ITImage& source, const ITImage& first, const ITImage& later,
                  CutSession::CutKind kind, int repeats) {
  CutSession session(std::make_unique<ITImage>(source), CutSession::QUIET);
  session.setWorkingImage("");
  session.setCut(kind);
  if (session.snap(&first, true, 35) != CutSession::SNAP_DONE) return 1;
  std::vector<double> times;
  for (int run = 0; run < repeats; ++run) {
    const Clock::time_point t = Clock::now();
    if (session.snap(run % 2 == 0 ? &later : &first, true, 35) != CutSession::SNAP_DONE) return 1;
    times.push_back(msSince(t));
  }
  const unsigned long long hash =
      labelHash(session, static_cast<long>(source.getWidth()) * source.getHeight());
  std::sort(times.begin(), times.end());
  std::printf("size=%dx%d later_median_ms=%.1f later_best_ms=%.1f snaps=%d labels_hash=%016llx\n",
              source.getWidth(), source.getHeight(), times[times.size() / 2], times.front(),
              repeats, hash);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr,
                 "usage: bench_largesnap_bench WIDTH HEIGHT "
                 "classic|refined|refined-stages|classic-later|refined-later [repeats]\n");
    return 2;
  }
  const int w = std::atoi(argv[1]), h = std::atoi(argv[2]);
  const std::string kind = argv[3];
  const int repeats = argc > 4 ? std::max(1, std::atoi(argv[4])) : 3;
  const bool laterKind = kind == "classic-later" || kind == "refined-later";
  if (w < 64 || h < 64 ||
      (kind != "classic" && kind != "refined" && kind != "refined-stages" && !laterKind)) {
    std::fprintf(stderr, "bench_largesnap_bench: a size of at least 64 x 64 and a cut\n");
    return 2;
  }
  const std::unique_ptr<ITImage> source = benchscenes::photoImage(w, h, 7);
  const std::unique_ptr<ITImage> first = benchscenes::strokeImage(w, h);
  ITImage later(*first);
  addForegroundStroke(&later);
  ITProgressScope quiet(false);
  if (kind == "refined-stages") return runStages(*source, *first, later, repeats);
  if (laterKind) {
    return runLaterSnaps(
        *source, *first, later,
        kind == "classic-later" ? CutSession::CUT_CLASSIC : CutSession::CUT_REFINED, repeats);
  }
  double firstMs = 1e30, laterMs = 1e30;
  unsigned long long hash = 0;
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
    hash = labelHash(session, static_cast<long>(w) * h);
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf(
      "size=%dx%d cut=%s first_ms=%.1f later_ms=%.1f peak_rss_bytes_per_pixel=%.1f "
      "labels_hash=%016llx\n",
      w, h, kind.c_str(), firstMs, laterMs,
      static_cast<double>(usage.ru_maxrss) * 1024.0 / (static_cast<double>(w) * h), hash);
  return 0;
}
