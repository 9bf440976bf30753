// The editor's snaps through CutSession, timed from the click to the result the window shows
// (labels, border and cut-out image), without the files the editor writes in the background;
// and KMeans on large photo strokes, the first call and a later one in which one class changed.
//
// Usage: bench_snap_bench [repeats]   (default 5; the best and the median run are printed)
// Every run is a new session in this process. As in the editor, the session's watershed writes
// no working image: the editor's background writer makes and writes "ipltest.png" after the
// result is shown; what that costs (gradient and write) is timed apart.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "benchimages.h"
#include "cutdefaults.h"
#include "cutpipeline.h"
#include "cutscene.h"
#include "cutsession.h"
#include "itimage.h"
#include "itimageio.h"
#include "kmeans.h"
#include "parallel.h"
#include "seeds.h"
#include "watershed.h"

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A foreground stroke (a short line, 3 pixels thick) at a fraction of the image, as a user
// adds to correct the cut.
void addForegroundStroke(ITImage* seeds, double fx, double fy) {
  const int w = seeds->getWidth(), h = seeds->getHeight();
  for (int t = 0; t < 150; ++t) {
    const int x = static_cast<int>(w * fx) + t, y = static_cast<int>(h * fy) + t / 3;
    for (int d = 0; d < 3; ++d) std::memcpy((*seeds)(x, y + d, 0), seeds::FOREGROUND, 4);
  }
}
void addBackgroundStroke(ITImage* seeds, double fx, double fy) {
  const int w = seeds->getWidth(), h = seeds->getHeight();
  for (int t = 0; t < 150; ++t) {
    const int x = static_cast<int>(w * fx) + t / 3, y = static_cast<int>(h * fy) + t;
    for (int d = 0; d < 3; ++d) std::memcpy((*seeds)(x + d, y, 0), seeds::BACKGROUND, 4);
  }
}

// What the window does after the cut before it shows the result: the border and the cut-out.
void showResult(const CutSession& session) {
  const ITImage& image = *session.getImage();
  const std::vector<int> border =
      borderPixels(session.getResult().labels.get(), image.getWidth(), image.getHeight());
  ITImage resultImage(image.getWidth(), image.getHeight(), 3, IPL_DEPTH_32F, false);
  composeCutout(session.getResult().labels.get(), &image, &resultImage);
  if (border.empty()) std::fprintf(stderr, "snap_bench: empty border\n");
}

// The time the editor's background writer takes for the watershed's working image of image:
// the smoothed gradient of a copy, then the write.
double gradientWriteMs(const ITImage& image) {
  const Clock::time_point t = Clock::now();
  ITImage working(image);
  Watershed::smoothGradient(&working);
  imageio::write(working, "ipltest.png");
  return msSince(t);
}

struct Times {
  std::vector<double> runs;
  double best() const { return *std::min_element(runs.begin(), runs.end()); }
  double median() const {
    std::vector<double> sorted(runs);
    std::sort(sorted.begin(), sorted.end());
    return sorted[sorted.size() / 2];
  }
};

// One editor case: a first snap and a later one after change(seeds), each with its border
// and cut-out. first gets the time of the first, later of the later snap.
void editorCase(const ITImage& image, const ITImage& strokes, SegmentMethod method,
                const std::function<void(ITImage*)>& change, Times* first, Times* later,
                int* fgColours, int* bgColours, int* reusedLater) {
  CutSession session(std::make_unique<ITImage>(image), CutSession::QUIET);
  session.setWorkingImage("");
  session.chooseMethod(method);
  ITImage seeds(strokes);
  Clock::time_point t = Clock::now();
  if (session.snap(&seeds, true, cutdefaults::EDGE_PENALTY) != CutSession::SNAP_DONE) {
    std::fprintf(stderr, "snap_bench: the first snap failed\n");
    std::exit(1);
  }
  showResult(session);
  first->runs.push_back(msSince(t));
  change(&seeds);
  t = Clock::now();
  if (session.snap(&seeds, true, cutdefaults::EDGE_PENALTY) != CutSession::SNAP_DONE) {
    std::fprintf(stderr, "snap_bench: the later snap failed\n");
    std::exit(1);
  }
  showResult(session);
  later->runs.push_back(msSince(t));
  *reusedLater = session.getKMeansCache().reused();
  // The numbers of distinct seed colours of the later snap, from the segmentation image.
  ITImage fgIndex(image.getWidth(), image.getHeight(), 1, IPL_DEPTH_8U, false);
  ITImage bgIndex(fgIndex), fgOut(image.getWidth(), image.getHeight(), 3, IPL_DEPTH_8U, false);
  ITImage bgOut(fgOut);
  std::fflush(stdout);
  const int saved = dup(STDOUT_FILENO);
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return;
  dup2(pipeFds[1], STDOUT_FILENO);
  KMeans(method == SEGMENT_NONE ? session.getImage() : session.getSegImage(), &seeds, &fgIndex,
         &bgIndex, &fgOut, &bgOut);
  std::fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  close(pipeFds[1]);
  char text[256] = {};
  const ssize_t got = read(pipeFds[0], text, sizeof text - 1);
  close(pipeFds[0]);
  if (got > 0)
    std::sscanf(std::strstr(text, "Foreground:"), "Foreground: %d\nBackground: %d", fgColours,
                bgColours);
}

// KMeans on the raw photo colours with the large strokes: a first call with an empty cache,
// then a call after a new foreground stroke (the background class is taken from the cache).
void kmeansCase(Times* first, Times* later) {
  const int w = 1024, h = 1024;
  std::unique_ptr<ITImage> image = benchscenes::photoImage(w, h, 11);
  std::unique_ptr<ITImage> seeds = benchscenes::strokeImage(w, h);
  ITImage fgIndex(w, h, 1, IPL_DEPTH_8U, true), bgIndex(w, h, 1, IPL_DEPTH_8U, true);
  ITImage fgColours(w, h, 3, IPL_DEPTH_8U, true), bgColours(w, h, 3, IPL_DEPTH_8U, true);
  KMeansCache cache;
  Clock::time_point t = Clock::now();
  KMeans(image.get(), seeds.get(), &fgIndex, &bgIndex, &fgColours, &bgColours, &cache);
  first->runs.push_back(msSince(t));
  addForegroundStroke(seeds.get(), 0.45, 0.35);
  t = Clock::now();
  KMeans(image.get(), seeds.get(), &fgIndex, &bgIndex, &fgColours, &bgColours, &cache);
  later->runs.push_back(msSince(t));
}

}  // namespace

int main(int argc, char** argv) {
  const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  char folder[] = "/tmp/vornik-snap-bench-XXXXXX";
  if (mkdtemp(folder) == nullptr || chdir(folder) != 0) return 1;
  // The libraries' progress lines go nowhere; the tables go to the original output.
  std::fflush(stdout);
  const int table = dup(STDOUT_FILENO);
  const int null = open("/dev/null", O_WRONLY);
  dup2(null, STDOUT_FILENO);
  close(null);
  FILE* out = fdopen(table, "w");

  const cutscene::Scene scene = cutscene::makeScene(1152, 864);
  std::unique_ptr<ITImage> sceneImage = cutscene::makeImage(scene);
  std::unique_ptr<ITImage> sceneSeeds = cutscene::makeSeedImage(scene);
  std::unique_ptr<ITImage> photoImage = benchscenes::photoImage(1024, 1024, 11);
  std::unique_ptr<ITImage> photoSeeds = benchscenes::strokeImage(1024, 1024);

  Times usualFirst, usualLater, largeFirst, largeLater, writeScene, writePhoto, kmFirst, kmLater;
  Times rawFirst, rawLater;
  int usualFg = 0, usualBg = 0, largeFg = 0, largeBg = 0, usualReused = 0, largeReused = 0;
  int rawFg = 0, rawBg = 0, rawReused = 0;
  for (int r = 0; r < repeats; ++r) {
    editorCase(
        *sceneImage, *sceneSeeds, SEGMENT_WATERSHED,
        [](ITImage* seeds) {
          addForegroundStroke(seeds, 0.52, 0.42);
          addBackgroundStroke(seeds, 0.08, 0.55);
        },
        &usualFirst, &usualLater, &usualFg, &usualBg, &usualReused);
    writeScene.runs.push_back(gradientWriteMs(*sceneImage));
    editorCase(
        *photoImage, *photoSeeds, SEGMENT_WATERSHED,
        [](ITImage* seeds) { addForegroundStroke(seeds, 0.45, 0.35); }, &largeFirst, &largeLater,
        &largeFg, &largeBg, &largeReused);
    editorCase(
        *photoImage, *photoSeeds, SEGMENT_NONE,
        [](ITImage* seeds) { addForegroundStroke(seeds, 0.45, 0.35); }, &rawFirst, &rawLater,
        &rawFg, &rawBg, &rawReused);
    writePhoto.runs.push_back(gradientWriteMs(*photoImage));
    kmeansCase(&kmFirst, &kmLater);
  }

  std::fprintf(out, "Editor snaps through CutSession (watershed), %d runs, %d threads; ms\n",
               repeats, imbrix::threadCount());
  std::fprintf(out, "%-58s %9s %9s   %s\n", "", "best", "median", "target");
  auto line = [&](const char* name, const Times& t, const char* target) {
    std::fprintf(out, "%-58s %9.1f %9.1f   %s\n", name, t.best(), t.median(), target);
  };
  line("usual strokes, 1 MP: first snap", usualFirst, "<= 200");
  line("  ipltest.png made and written afterwards (background)", writeScene, "");
  line("  later snap after a new stroke of each class", usualLater, "<= 60");
  line("large strokes, 1 MP: first snap", largeFirst, "<= 250");
  line("  ipltest.png made and written afterwards (background)", writePhoto, "");
  line("  later snap after a new foreground stroke", largeLater, "<= 150");
  line("large strokes, 1 MP, None (raw colours): first snap", rawFirst, "");
  line("  later snap after a new foreground stroke", rawLater, "");
  std::fprintf(out,
               "seed colours at the later snap: usual %d fg / %d bg, large %d fg / %d bg, "
               "large raw %d fg / %d bg; classes reused at the later snap: %d, %d, %d\n\n",
               usualFg, usualBg, largeFg, largeBg, rawFg, rawBg, usualReused, largeReused,
               rawReused);
  std::fprintf(out, "KMeans on the raw photo colours with the large strokes (1024 x 1024); ms\n");
  line("first call (both classes clustered)", kmFirst, "");
  line("after a new foreground stroke (background from the cache)", kmLater, "");
  std::fclose(out);
  std::remove("ipltest.png");
  if (chdir("/") == 0) std::remove(folder);
  return 0;
}
