// Quality and speed of the classic and the refined cut on the evaluation set of make-eval-set:
// per case the IoU with the known mask, the time of a first cut (pre-segmentation included,
// file writes excluded) and of a later cut after new strokes, and the connectivity of the
// refined result. One line per case, "key=value" fields, read by bench/quality-bench.
//
// Usage: bench_refined_bench EVALSET [--segment watershed|meanshift|none] [--penalty N]
//        [--only refined] [--cases A,B] [--bits N] [--components N] [--bg-start N] [--gamma X]
//        [--band N] [--band-rounds N] [--rounds N] [--threads N] [--repeat N]
//
// The timed watershed writes no working image (an empty name: nothing is encoded or written);
// what one such write costs at the case's size is reported separately (write_ms).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "cutpipeline.h"
#include "itimage.h"
#include "itimageio.h"
#include "kmeans.h"
#include "msimageprocessor.h"
#include "refinedcut.h"
#include "vornik.h"
#include "watershed.h"

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds as a fraction, read from the steady clock, so a change of the system time during a
// run can't distort a measurement.
double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Silences standard output (the libraries' progress lines) while it lives.
class Quiet {
 public:
  // The flush comes first because text still in stdio's buffer would otherwise go to /dev/null
  // with the later output. The swap is made on descriptor 1 itself, so it catches whatever route a
  // library takes to standard output. After dup2, descriptor 1 keeps /dev/null open by itself, and
  // closing the stream costs nothing.
  Quiet() {
    std::fflush(stdout);
    saved_ = dup(1);
    FILE* null = std::fopen("/dev/null", "w");
    dup2(fileno(null), 1);
    std::fclose(null);
  }
  // Flushes while descriptor 1 still points at /dev/null, so progress text left in the buffer is
  // dropped and does not turn up inside the next result line. Closing the saved copy keeps
  // repeated runs from using up descriptors.
  ~Quiet() {
    std::fflush(stdout);
    dup2(saved_, 1);
    close(saved_);
  }

 private:
  int saved_;
};

// Gives null unless the file has four 8-bit channels: pieces() steps through the rows four bytes
// per pixel and reads the fourth as opacity.
std::unique_ptr<ITImage> readSeeds(const std::string& name) {
  std::unique_ptr<ITImage> file(imageio::read(name.c_str()));
  if (!file || file->getNumChannels() != 4 || file->getDepth() != IPL_DEPTH_8U) return nullptr;
  return file;
}

// An empty result stands for "no usable mask" (absent, unreadable or of another size than w x h).
// The case still runs then, and iou() turns the empty mask into NAN.
std::vector<unsigned char> readMask(const std::string& name, int w, int h) {
  std::vector<unsigned char> mask;
  if (access(name.c_str(), R_OK) != 0) return mask;
  std::unique_ptr<ITImage> file(imageio::readRGB8(name.c_str()));
  if (!file || file->getWidth() != w || file->getHeight() != h) return mask;
  mask.resize(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y) {
    const unsigned char* row = static_cast<const unsigned char*>(file->getRow(y));
    // Thresholds the first channel to 0 or 1: 127 becomes 0, 128 becomes 1.
    for (int x = 0; x < w; ++x) mask[static_cast<size_t>(y) * w + x] = row[x * 3] > 127;
  }
  return mask;
}

// FNV-1a of the labels: tells whether two builds give the same result.
uint64_t labelHash(const int* labels, long n) {
  uint64_t h = 1469598103934665603ull;
  // Each label is reduced to 0 or 1 first, so two cuts that mark the same pixels with different
  // non-zero values hash alike. The unsigned product wraps by design.
  for (long i = 0; i < n; ++i) h = (h ^ static_cast<uint64_t>(labels[i] != 0)) * 1099511628211ull;
  return h;
}

// Pixels marked in both, divided by pixels marked in either: 80 shared out of 100 marked gives
// 0.8. If neither marks a pixel the two agree, hence 1.0 and no division by zero. labels must hold
// at least as many entries as the mask.
double iou(const int* labels, const std::vector<unsigned char>& mask) {
  if (mask.empty()) return NAN;
  long both = 0, either = 0;
  for (size_t i = 0; i < mask.size(); ++i) {
    const bool a = labels[i] != 0, b = mask[i] != 0;
    both += a && b;
    either += a || b;
  }
  return either > 0 ? static_cast<double>(both) / either : 1.0;
}

// Share of the foreground in its largest 8-connected piece, the number of pieces, and the
// number of holes (4-connected background pieces that touch neither the image border nor a
// background seed).
struct Pieces {
  double largestShare = 0;
  int pieces = 0;
  int holes = 0;
};

// Flood-fills each piece of equal label from its first pixel in row order. The explicit stack
// replaces recursion, which a piece of a million pixels could drive too deep. A pixel is marked in
// seen when it is pushed, not when it is popped, so it enters the stack once and is counted once.
Pieces pieces(const int* labels, const ITImage& seeds, int w, int h) {
  Pieces result;
  std::vector<int> seen(static_cast<size_t>(w) * h, 0);
  std::vector<int> stack;
  long total = 0, largest = 0;
  for (int start = 0; start < w * h; ++start) {
    if (seen[start]) continue;
    const int label = labels[start] != 0;
    seen[start] = 1;
    stack.assign(1, start);
    long size = 0;
    bool border = false, seeded = false;
    while (!stack.empty()) {
      const int p = stack.back();
      stack.pop_back();
      ++size;
      const int x = p % w, y = p / w;
      if (x == 0 || y == 0 || x == w - 1 || y == h - 1) border = true;
      const unsigned char* s = static_cast<const unsigned char*>(seeds.getRow(y)) + x * 4;
      // The test for a background seed: opaque, third channel full, first channel not full. One
      // such pixel anywhere in a background piece means the user asked for that gap, so it is not
      // counted as a hole.
      if (s[3] == 255 && s[0] != 255 && s[2] == 255) seeded = true;
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
          // The two connectivities have to differ. Where two foreground pixels touch only at a
          // corner they form one piece, so the background pixels at the other two corners must not
          // join across them; otherwise a closed diagonal outline would leak and its hole go
          // uncounted.
          if (label == 0 && dx != 0 && dy != 0) continue;  // background: 4-connected
          const int qx = x + dx, qy = y + dy;
          if (qx < 0 || qy < 0 || qx >= w || qy >= h) continue;
          const int q = qy * w + qx;
          if (seen[q] || (labels[q] != 0) != label) continue;
          seen[q] = 1;
          stack.push_back(q);
        }
      }
    }
    if (label) {
      total += size;
      largest = std::max(largest, size);
      ++result.pieces;
    } else if (!border && !seeded) {
      ++result.holes;
    }
  }
  // With pieces of 900 and 100 pixels the share is 0.9; an empty foreground gives 0.
  result.largestShare = total > 0 ? static_cast<double>(largest) / total : 0;
  return result;
}

struct Args {
  std::string set;
  SegmentMethod method = SEGMENT_WATERSHED;
  int penalty = 35;
  bool onlyRefined = false;
  std::vector<std::string> cases;
  int repeat = 1;
  RefinedCutOptions options;
};

// The first argument is the set, the rest are option and value pairs. An option at the very end
// without its value has v null, matches no branch and fails like an unknown one, which makes main
// print the usage.
bool parse(int argc, char** argv, Args* args) {
  if (argc < 2) return false;
  args->set = argv[1];
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
    if (a == "--only" && v) {
      args->onlyRefined = std::string(v) == "refined";
    } else if (a == "--segment" && v) {
      const std::string m = v;
      // Names other than meanshift and none select the watershed.
      args->method = m == "meanshift" ? SEGMENT_MEANSHIFT
                     : m == "none"    ? SEGMENT_NONE
                                      : SEGMENT_WATERSHED;
    } else if (a == "--penalty" && v) {
      args->penalty = std::atoi(v);
    } else if (a == "--cases" && v) {
      std::string list = v;
      size_t start = 0;
      // Splits at commas and skips empty parts. For "a,b" the first round takes "a" and sets start
      // to 2; the second finds no comma, uses the end (3), takes "b" and sets start to 4, past the
      // size, which ends the loop.
      while (start <= list.size()) {
        size_t comma = list.find(',', start);
        if (comma == std::string::npos) comma = list.size();
        if (comma > start) args->cases.push_back(list.substr(start, comma - start));
        start = comma + 1;
      }
    } else if (a == "--bits" && v) {
      args->options.paletteBits = std::atoi(v);
    } else if (a == "--components" && v) {
      args->options.components = std::atoi(v);
    } else if (a == "--reference-pixels" && v) {
      args->options.referencePixels = std::atof(v);
    } else if (a == "--piece-margin" && v) {
      args->options.unseededPieceMargin = std::atof(v);
    } else if (a == "--hole-margin" && v) {
      args->options.holeMargin = std::atof(v);
    } else if (a == "--unmarked-weight" && v) {
      args->options.unmarkedWeight = std::atof(v);
    } else if (a == "--bg-start" && v) {
      args->options.backgroundStart = std::atoi(v);
    } else if (a == "--gamma" && v) {
      // The value is given for a penalty of 35 and stored per unit: 70 is kept as 2.0. The divisor
      // stays 35 whatever --penalty says.
      args->options.smoothnessPerPenalty = std::atof(v) / 35.0;
    } else if (a == "--band" && v) {
      args->options.bandWidth = std::atoi(v);
    } else if (a == "--hole-share" && v) {
      args->options.smallHoleShare = std::atof(v);
    } else if (a == "--band-region" && v) {
      args->options.bandRegionSize = std::atoi(v);
    } else if (a == "--band-rounds" && v) {
      args->options.bandRounds = std::atoi(v);
    } else if (a == "--rounds" && v) {
      args->options.maxRegionRounds = std::atoi(v);
    } else if (a == "--contrast-radius" && v) {
      args->options.regionContrastRadius = std::atoi(v);
    } else if (a == "--seeded-pieces" && v) {
      args->options.seededPiecesOnly = std::atoi(v) != 0;
    } else if (a == "--threads" && v) {
      args->options.threads = std::atoi(v);
    } else if (a == "--repeat" && v) {
      // At least one run is needed, because runCase reads the refined labels after its loop.
      args->repeat = std::max(1, std::atoi(v));
    } else {
      return false;
    }
    // Steps over the value that the matched option used.
    ++i;
  }
  return true;
}

// A pre-segmentation as a first snap makes it: the watershed's count read before its labels
// are shifted, the mean shift labels, or the identity map.
struct CutRegions {
  std::unique_ptr<Watershed> watershed;
  std::unique_ptr<msImageProcessor> processor;
  std::unique_ptr<int[]> identity;
  // Not owned: points at the caller's image or segImage, which must outlive the cuts made with
  // these regions.
  const ITImage* colour = nullptr;
  int* regionMap = nullptr;
  int regionCount = 0;
};

// Fills the map, its count and the colour image that belongs to the method, and leaves the objects
// behind the map in regions, so regions must live as long as the map is used. False means that no
// usable map was made.
bool segmentForCut(const ITImage* image, ITImage* segImage, SegmentMethod method, int regionSize,
                   CutRegions* regions) {
  switch (method) {
    case SEGMENT_WATERSHED:
      regions->watershed.reset(segmentWatershed(image, segImage, ""));
      if (!regions->watershed) return false;
      regions->regionCount = regions->watershed->numRegions;
      regions->regionMap = regions->watershed->getLabels();
      regions->colour = segImage;
      return true;
    case SEGMENT_MEANSHIFT:
      regions->processor = std::make_unique<msImageProcessor>();
      if (!segmentMeanShift(image, segImage, regionSize, regions->processor.get())) return false;
      regions->regionMap = regions->processor->labels;
      regions->regionCount = regions->processor->regionCount;
      regions->colour = segImage;
      return true;
    case SEGMENT_NONE:
      regions->identity.reset(identityRegionMap(image->getWidth(), image->getHeight()));
      regions->regionMap = regions->identity.get();
      // Each pixel is its own region here, so 1000 x 800 pixels make 800000 regions.
      regions->regionCount = image->getWidth() * image->getHeight();
      regions->colour = image;
      return regions->regionMap != nullptr;
  }
  return false;
}

// KMeans fills the colour images from the strokes and Vornik cuts with them; the index images are
// needed only for the KMeans call. No cache is passed, so a later cut pays for the full clustering
// again. The caller owns the returned labels.
std::unique_ptr<int[]> classicCut(const ITImage& colour, const ITImage& seeds,
                                  const CutRegions& regions, int penalty) {
  const int w = colour.getWidth(), h = colour.getHeight();
  ITImage fgIndex(w, h, 1, IPL_DEPTH_8U, true), bgIndex(w, h, 1, IPL_DEPTH_8U, true);
  ITImage fgColours(w, h, 3, IPL_DEPTH_8U, true), bgColours(w, h, 3, IPL_DEPTH_8U, true);
  KMeans(const_cast<ITImage*>(&colour), const_cast<ITImage*>(&seeds), &fgIndex, &bgIndex,
         &fgColours, &bgColours);
  return std::unique_ptr<int[]>(Vornik(&colour, &fgColours, &bgColours, &seeds, regions.regionMap,
                                       regions.regionCount, penalty));
}

// Prints one line per case. Image and both seed files are required; without the mask only the IoU
// fields lose their meaning.
void runCase(const Args& args, const std::string& name) {
  const std::string base = args.set + "/" + name;
  std::unique_ptr<ITImage> image(imageio::readRGB8((base + ".png").c_str()));
  std::unique_ptr<ITImage> seeds = readSeeds(base + "-seeds.png");
  std::unique_ptr<ITImage> seeds2 = readSeeds(base + "-seeds2.png");
  if (!image || !seeds || !seeds2) {
    std::printf("case=%s error=unreadable\n", name.c_str());
    return;
  }
  const int w = image->getWidth(), h = image->getHeight();
  const std::vector<unsigned char> mask = readMask(base + "-mask.png", w, h);

  // Starting values larger than a real time, so that the first run's measurement replaces them.
  double segMs = 1e30, classicMs = 1e30, classicLaterMs = 1e30, prepareMs = 1e30, cutMs = 1e30,
         laterMs = 1e30, writeMs = 1e30;
  std::unique_ptr<int[]> classic, refined, later;
  RefinedCutStats stats;
  // Each time is the minimum over the runs on its own, so the printed figures may come from
  // different runs. The labels kept for scoring are those of the last run.
  for (int run = 0; run < args.repeat; ++run) {
    // Scoped to the loop body: standard output must be back before the result line is printed.
    Quiet quiet;
    // A fresh copy for each run, since the segmentation gets it as a writable image; copying stays
    // outside the timed part.
    ITImage segImage(*image);
    CutRegions regions;
    auto t = Clock::now();
    if (!segmentForCut(image.get(), &segImage, args.method, 5, &regions)) return;
    segMs = std::min(segMs, msSince(t));
    if (!args.onlyRefined) {
      t = Clock::now();
      classic = classicCut(*regions.colour, *seeds, regions, args.penalty);
      classicMs = std::min(classicMs, msSince(t));
      // A later classic cut reuses the segmentation; its count is one higher after the first
      // label shift, as in the editor.
      if (regions.watershed) regions.regionCount = regions.watershed->numRegions;
      t = Clock::now();
      // Only the time matters here; the labels are dropped.
      classicCut(*regions.colour, *seeds2, regions, args.penalty);
      classicLaterMs = std::min(classicLaterMs, msSince(t));
    }
    // A new cutter per run, so nothing prepared in an earlier run shortens this one.
    RefinedCutter cutter;
    cutter.setOptions(args.options);
    t = Clock::now();
    // After the classic cuts, a watershed map comes with the count refreshed above; with --only
    // refined, map and count are as the segmentation left them. The two must stay a matching pair.
    cutter.prepare(image.get(), regions.regionMap, regions.regionCount);
    prepareMs = std::min(prepareMs, msSince(t));
    t = Clock::now();
    refined.reset(cutter.cut(seeds.get(), args.penalty, &stats));
    cutMs = std::min(cutMs, msSince(t));
    t = Clock::now();
    // Uses the same prepared cutter with the second strokes, so this time holds neither
    // segmentation nor preparation. No stats are asked for: the printed ones describe the first
    // cut.
    later.reset(cutter.cut(seeds2.get(), args.penalty));
    laterMs = std::min(laterMs, msSince(t));
  }
  if (args.method == SEGMENT_WATERSHED) {
    // What the watershed's working-image write costs at this size.
    ITImage work(*image);
    auto t = Clock::now();
    // The relative name lands in the scratch folder that main has entered. It is removed right
    // after, because rmdir at the end needs an empty folder.
    imageio::write(work, "ipltest-probe.png");
    writeMs = msSince(t);
    std::remove("ipltest-probe.png");
  }
  // The variable names an existing folder. A relative one is resolved against the scratch folder,
  // not the folder the program was started in.
  if (const char* dump = std::getenv("REFINED_BENCH_DUMP")) {
    // Debugging aid: the refined labels as a grey mask.
    ITImage out(w, h, 1, IPL_DEPTH_8U, false);
    for (int y = 0; y < h; ++y) {
      unsigned char* row = static_cast<unsigned char*>(out.getRow(y));
      for (int x = 0; x < w; ++x) row[x] = refined[static_cast<long>(y) * w + x] ? 255 : 0;
    }
    imageio::write(out, (std::string(dump) + "/" + name + "-refined.png").c_str());
  }
  const Pieces p = pieces(refined.get(), *seeds, w, h);
  // The line is put together by several calls, and the classic fields appear only if that cut ran,
  // so a reader must go by key and not by position.
  std::printf("case=%s size=%dx%d seg_ms=%.1f write_ms=%.1f", name.c_str(), w, h, segMs, writeMs);
  if (classic) {
    const Pieces c = pieces(classic.get(), *seeds, w, h);
    std::printf(
        " classic_iou=%.4f classic_ms=%.1f classic_later_ms=%.1f classic_pieces=%d"
        " classic_holes=%d classic_largest=%.4f",
        iou(classic.get(), mask), segMs + classicMs, classicLaterMs, c.pieces, c.holes,
        c.largestShare);
  }
  // refined_ms adds up what a first snap waits for: 80 for segmentation, 30 to prepare and 40 to
  // cut print as 150.
  std::printf(
      " refined_iou=%.4f refined_ms=%.1f prepare_ms=%.1f cut_ms=%.1f later_ms=%.1f"
      " later_iou=%.4f pieces=%d holes=%d largest=%.4f regions=%d rounds=%d band=%d"
      " band_rounds=%d start_ms=%.1f region_ms=%.1f band_ms=%.1f finish_ms=%.1f hash=%016llx "
      "later_hash=%016llx\n",
      iou(refined.get(), mask), segMs + prepareMs + cutMs, prepareMs, cutMs, laterMs,
      iou(later.get(), mask), p.pieces, p.holes, p.largestShare, stats.regions, stats.regionRounds,
      stats.bandPixels, stats.bandRounds, stats.startMs, stats.regionMs, stats.bandMs,
      stats.finishMs,
      static_cast<unsigned long long>(labelHash(refined.get(), static_cast<long>(w) * h)),
      static_cast<unsigned long long>(labelHash(later.get(), static_cast<long>(w) * h)));
  // Output into a pipe is buffered in blocks; the flush hands over each case as soon as it is
  // done.
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  Args args;
  if (!parse(argc, argv, &args)) {
    std::fprintf(stderr,
                 "usage: bench_refined_bench EVALSET [--segment M] [--penalty N] [--only "
                 "refined] [--cases A,B] [tuning options]\n");
    return 2;
  }
  // Names from --cases replace the list in cases.txt; empty lines of that file are skipped.
  std::vector<std::string> cases = args.cases;
  if (cases.empty()) {
    std::ifstream list(args.set + "/cases.txt");
    for (std::string line; std::getline(list, line);) {
      if (!line.empty()) cases.push_back(line);
    }
  }
  // Scratch folder for the probe write.
  char scratch[] = "/tmp/refined-bench-XXXXXX";
  // mkdtemp writes the final name into the array, which is why scratch is not a pointer to a
  // literal and can be given to rmdir later.
  if (mkdtemp(scratch) == nullptr || chdir(scratch) != 0) return 1;
  // runCase opens its files after the change of folder, where a relative set would be looked up
  // inside the scratch folder.
  if (args.set[0] != '/') {
    std::fprintf(stderr, "bench_refined_bench: give EVALSET as an absolute path\n");
    return 2;
  }
  for (const std::string& name : cases) runCase(args, name);
  // Leaves the scratch folder before removing it.
  chdir("/");
  rmdir(scratch);
  return 0;
}
