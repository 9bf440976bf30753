// Editor snap benchmark: how long "Snap It!" blocks the window until the cut is shown, and how
// much later its files are on disk (they are written by the background writer meanwhile), for a
// first watershed snap and a later snap after a new stroke, on generated scenes of 0.3 and 1
// megapixels, and the peak resident memory of the process per pixel so far. Needs an X display
// (Xvfb will do; LIBGL_ALWAYS_SOFTWARE=1).
//
// Usage: bench_editor_bench [--sizes 0.3,1] [--runs 3] [--cut classic|refined]
// The peak is the process's: sizes in increasing order, or one size per process (the issue's
// editor figure is bench_editor_bench --sizes 24 --runs 1).
#include <FL/Fl.H>
#include <FL/x.H>
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cutscene.h"
#include "displaywindow.h"
#include "itimage.h"
#include "vornikwindow.h"

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Times {
  double shown = 0;
  double written = 0;
};

// One snap: the time until snap() returns (the result is drawn by then) and until the files
// are written.
Times timedSnap(VornikWindow* window) {
  Times t;
  const auto start = Clock::now();
  window->snap();
  t.shown = msSince(start);
  window->waitForWrites();
  t.written = msSince(start);
  return t;
}

// The peak resident set of the process so far, in bytes.
double peakResidentBytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) * 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<double> sizes{0.3, 1.0};
  int runs = 3;
  CutSession::CutKind cut = CutSession::CUT_CLASSIC;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--sizes") == 0) {
      sizes.clear();
      std::stringstream list(argv[i + 1]);
      for (std::string item; std::getline(list, item, ',');)
        sizes.push_back(std::atof(item.c_str()));
    } else if (std::strcmp(argv[i], "--runs") == 0) {
      runs = std::atoi(argv[i + 1]);
    } else if (std::strcmp(argv[i], "--cut") == 0) {
      cut = std::strcmp(argv[i + 1], "refined") == 0 ? CutSession::CUT_REFINED
                                                     : CutSession::CUT_CLASSIC;
    }
  }
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) {
    std::fprintf(stderr, "bench_editor_bench: needs an X display (set DISPLAY)\n");
    return 1;
  }
  fl_open_display();
  std::printf("cut: %s\n", cut == CutSession::CUT_REFINED ? "refined" : "classic");
  std::printf(
      "| MP | snap | shown (ms) | files written (ms) | peak RSS (bytes per pixel) |\n"
      "|---|---|---|---|---|\n");
  for (double mp : sizes) {
    const int width = static_cast<int>(std::lround(std::sqrt(mp * 1e6 * 4.0 / 3.0)));
    const int height = static_cast<int>(std::lround(width * 0.75));
    const cutscene::Scene scene = cutscene::makeScene(width, height);
    Times first{1e30, 1e30}, later{1e30, 1e30};
    for (int r = 0; r < runs; ++r) {
      std::unique_ptr<ITImage> image = cutscene::makeImage(scene);
      std::unique_ptr<ITImage> seeds = cutscene::makeSeedImage(scene);
      auto window = std::make_unique<VornikWindow>(image.release());
      window->setCut(cut);
      window->show();
      Fl::flush();
      for (int i = 0; i < 20; ++i) Fl::wait(0.01);
      ITImage* seedImage = window->getSeedImage();
      for (int y = 0; y < height; ++y)
        std::memcpy(seedImage->getRow(y), seeds->getRow(y), 4 * static_cast<size_t>(width));
      seeds.reset();  // the editor's own state alone counts towards the peak
      window->getDisplay()->setSeedsChanged(true);
      std::fflush(stdout);
      const Times a = timedSnap(window.get());
      // A new background stroke in a corner, then the later snap.
      for (int x = 10; x < 60; ++x) window->getDisplay()->strokeB(x, 12, true);
      window->getDisplay()->endEdit();
      const Times b = timedSnap(window.get());
      first.shown = std::min(first.shown, a.shown);
      first.written = std::min(first.written, a.written);
      later.shown = std::min(later.shown, b.shown);
      later.written = std::min(later.written, b.written);
    }
    const double perPixel = peakResidentBytes() / (static_cast<double>(width) * height);
    std::printf("| %.1f | first (watershed) | %.0f | %.0f | %.1f |\n", mp, first.shown,
                first.written, perPixel);
    std::printf("| %.1f | after a stroke | %.0f | %.0f | %.1f |\n", mp, later.shown, later.written,
                perPixel);
  }
  return 0;
}
