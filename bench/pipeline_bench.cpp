// Whole cut-out pipeline benchmark: time per stage and peak memory of the vornik-cut pipeline on
// generated photo-like images of 0.3, 1 and 4 megapixels for each pre-segmentation method.
//
// Usage: bench_pipeline_bench [--sizes 0.3,1,4] [--methods watershed,meanshift,none]
// Each size and method runs in a child process of its own (the program runs itself with
// --case), so that the peak resident memory of every case is measured alone. The library
// progress lines are silenced in the children.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cutdefaults.h"
#include "cutpipeline.h"
#include "cutscene.h"
#include "cutsession.h"
#include "itimage.h"
#include "itimageio.h"
#include "kmeans.h"
#include "seeds.h"
#include "vornik.h"

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct SizeCase {
  const char* label;
  int width;
  int height;
};
const SizeCase SIZES[] = {{"0.3", 640, 480}, {"1", 1152, 864}, {"4", 2304, 1728}};

const char* methodName(SegmentMethod method) {
  return method == SEGMENT_WATERSHED   ? "watershed"
         : method == SEGMENT_MEANSHIFT ? "meanshift"
                                       : "none";
}

// Stage times of one case in milliseconds, in the order of the table columns.
enum Stage {
  READ,
  SEGMENT,
  KMEANS,
  VORNIK,
  BORDER,
  COMPOSE,
  WRITE,
  // The later snap after new strokes, on the held segmentation.
  KMEANS2,
  VORNIK2,
  BORDER2,
  COMPOSE2,
  WRITE2,
  STAGES
};

// Adds a foreground and a background stroke, as a user correcting the cut would.
void addStrokes(const cutscene::Scene& scene, ITImage* seeds) {
  for (int t = 0; t < 200; ++t) {
    const double a = t / 200.0;
    const int fx = static_cast<int>(scene.cx + scene.radius * (0.2 + 0.5 * a));
    const int fy = static_cast<int>(scene.cy - scene.radius * 0.5 * a);
    const int bx = static_cast<int>(scene.width * (0.05 + 0.1 * a));
    const int by = static_cast<int>(scene.height * (0.5 + 0.3 * a));
    for (int d = 0; d < 3; ++d) {
      unsigned char* f = static_cast<unsigned char*>((*seeds)(fx + d, fy, 0));
      std::memcpy(f, seeds::FOREGROUND, 4);
      std::memcpy((*seeds)(bx + d, by, 0), seeds::BACKGROUND, 4);
    }
  }
}

// The cut stages after the segmentation: colour models, graph cut, border, cut-out and file.
// Returns false when the cut was refused.
bool cutStages(const ITImage& image, const RegionMap& map, ITImage* seeds, double* times,
               ITImage* fgIndex, ITImage* bgIndex, ITImage* fgColours, ITImage* bgColours,
               const char* outName) {
  Clock::time_point t = Clock::now();
  KMeans(const_cast<ITImage*>(map.colour), seeds, fgIndex, bgIndex, fgColours, bgColours);
  times[0] = msSince(t);
  t = Clock::now();
  std::unique_ptr<int[]> results(Vornik(map.colour, fgColours, bgColours, seeds, map.labels,
                                        map.count, cutdefaults::EDGE_PENALTY));
  times[1] = msSince(t);
  if (!results) return false;
  t = Clock::now();
  const std::vector<int> border = borderPixels(results.get(), image.getWidth(), image.getHeight());
  times[2] = msSince(t);
  t = Clock::now();
  ITImage resultImage(image.getWidth(), image.getHeight(), 3, IPL_DEPTH_32F, true);
  composeCutout(results.get(), &image, &resultImage);
  times[3] = msSince(t);
  t = Clock::now();
  const bool written = writeCutout(&resultImage, outName);
  times[4] = msSince(t);
  return written && !border.empty();
}

// One size and method, in this process; prints one result line on resultFd.
int runCase(int sizeIndex, SegmentMethod method, int resultFd) {
  const SizeCase& size = SIZES[sizeIndex];
  const cutscene::Scene scene = cutscene::makeScene(size.width, size.height);
  char folder[] = "/tmp/vornik-bench-XXXXXX";
  if (mkdtemp(folder) == nullptr) return 1;
  const std::string imageFile = std::string(folder) + "/image.png";
  const std::string outFile = std::string(folder) + "/out.png";
  {
    std::unique_ptr<ITImage> generated = cutscene::makeImage(scene);
    if (!imageio::write(*generated, imageFile.c_str())) return 1;
  }
  double times[STAGES] = {};
  Clock::time_point t = Clock::now();
  std::unique_ptr<ITImage> image(imageio::readRGB8(imageFile.c_str()));
  times[READ] = msSince(t);
  if (!image) return 1;
  std::unique_ptr<ITImage> seeds = cutscene::makeSeedImage(scene);
  const int w = image->getWidth(), h = image->getHeight();

  // The session holds the segmentation and gives the region maps, as in the editor; the stages
  // after it are run one by one here so that each can be timed.
  t = Clock::now();
  CutSession session(std::move(image), CutSession::QUIET);
  session.chooseMethod(method);
  if (!session.segment()) return 1;
  std::unique_ptr<int[]> identity;
  RegionMap map = session.regionMap(&identity);
  if (map.labels == nullptr) return 1;
  times[SEGMENT] = msSince(t);
  const int regions = map.count;

  ITImage fgIndex(w, h, 1, IPL_DEPTH_8U, true), bgIndex(w, h, 1, IPL_DEPTH_8U, true);
  ITImage fgColours(w, h, 3, IPL_DEPTH_8U, true), bgColours(w, h, 3, IPL_DEPTH_8U, true);
  const ITImage& source = *session.getImage();
  if (!cutStages(source, map, seeds.get(), times + KMEANS, &fgIndex, &bgIndex, &fgColours,
                 &bgColours, outFile.c_str())) {
    return 1;
  }
  // The later snap: new strokes, the held segmentation (the watershed's count is now R + 1).
  addStrokes(scene, seeds.get());
  map = session.regionMap(&identity);
  if (!cutStages(source, map, seeds.get(), times + KMEANS2, &fgIndex, &bgIndex, &fgColours,
                 &bgColours, outFile.c_str())) {
    return 1;
  }
  std::remove(imageFile.c_str());
  std::remove(outFile.c_str());
  std::remove(folder);

  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::ostringstream line;
  line << "RESULT " << regions << " " << usage.ru_maxrss;
  for (double time : times) line << " " << time;
  line << "\n";
  const std::string text = line.str();
  return write(resultFd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : 1;
}

struct CaseResult {
  bool ok = false;
  int regions = 0;
  long peakKb = 0;
  double times[STAGES] = {};
};

CaseResult runChild(const std::string& self, int sizeIndex, SegmentMethod method) {
  const std::string command =
      self + " --case " + std::to_string(sizeIndex) + " " + methodName(method);
  CaseResult result;
  FILE* child = popen(command.c_str(), "r");
  if (child == nullptr) return result;
  char buffer[1024];
  while (std::fgets(buffer, sizeof buffer, child) != nullptr) {
    if (std::strncmp(buffer, "RESULT ", 7) != 0) continue;
    std::istringstream in(buffer + 7);
    in >> result.regions >> result.peakKb;
    for (double& time : result.times) in >> time;
    result.ok = static_cast<bool>(in);
  }
  if (pclose(child) != 0) result.ok = false;
  return result;
}

std::vector<std::string> splitList(const std::string& text) {
  std::vector<std::string> items;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) items.push_back(item);
  return items;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--case") == 0) {
    const int sizeIndex = std::atoi(argv[2]);
    SegmentMethod method = SEGMENT_NONE;
    if (std::strcmp(argv[3], "watershed") == 0) method = SEGMENT_WATERSHED;
    if (std::strcmp(argv[3], "meanshift") == 0) method = SEGMENT_MEANSHIFT;
    if (sizeIndex < 0 || sizeIndex > 2) return 2;
    // Results go to the original standard output; the libraries' lines go nowhere.
    std::fflush(stdout);
    const int resultFd = dup(STDOUT_FILENO);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    close(null);
    return runCase(sizeIndex, method, resultFd);
  }
  std::vector<std::string> sizes = {"0.3", "1", "4"};
  std::vector<std::string> methods = {"watershed", "meanshift", "none"};
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--sizes") == 0) sizes = splitList(argv[i + 1]);
    if (std::strcmp(argv[i], "--methods") == 0) methods = splitList(argv[i + 1]);
  }
  char self[4096];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return 1;
  self[length] = '\0';

  std::printf("Whole cut-out pipeline, times in ms, peak resident memory of the case's process\n");
  std::printf("%-5s %-10s %8s %7s %8s %8s %8s %7s %8s %8s %9s %8s\n", "MP", "method", "regions",
              "read", "segment", "KMeans", "Vornik", "border", "compose", "write", "total",
              "peak MB");
  std::vector<std::pair<std::string, CaseResult>> oneMegapixel;
  for (int s = 0; s < 3; ++s) {
    bool wanted = false;
    for (const std::string& size : sizes) wanted = wanted || size == SIZES[s].label;
    if (!wanted) continue;
    for (const std::string& name : methods) {
      const SegmentMethod method = name == "watershed"   ? SEGMENT_WATERSHED
                                   : name == "meanshift" ? SEGMENT_MEANSHIFT
                                                         : SEGMENT_NONE;
      const CaseResult r = runChild(self, s, method);
      if (!r.ok) {
        std::printf("%-5s %-10s failed\n", SIZES[s].label, methodName(method));
        continue;
      }
      double total = 0;
      for (int k = READ; k <= WRITE; ++k) total += r.times[k];
      std::printf("%-5s %-10s %8d %7.1f %8.1f %8.1f %8.1f %7.1f %8.1f %8.1f %9.1f %8.1f\n",
                  SIZES[s].label, methodName(method), r.regions, r.times[READ], r.times[SEGMENT],
                  r.times[KMEANS], r.times[VORNIK], r.times[BORDER], r.times[COMPOSE],
                  r.times[WRITE], total, r.peakKb / 1024.0);
      std::fflush(stdout);
      if (s == 1) oneMegapixel.emplace_back(methodName(method), r);
    }
  }
  if (oneMegapixel.empty()) return 0;
  std::printf(
      "\nSnap by stage at 1 MP (1152 x 864), ms; output = cut-out composition + PNG write\n");
  std::printf("%-10s %-6s %8s %8s %8s %7s %8s %9s\n", "method", "snap", "segment", "KMeans",
              "Vornik", "border", "output", "total");
  for (const auto& [name, r] : oneMegapixel) {
    const double first = r.times[SEGMENT] + r.times[KMEANS] + r.times[VORNIK] + r.times[BORDER] +
                         r.times[COMPOSE] + r.times[WRITE];
    const double later = r.times[KMEANS2] + r.times[VORNIK2] + r.times[BORDER2] +
                         r.times[COMPOSE2] + r.times[WRITE2];
    std::printf("%-10s %-6s %8.1f %8.1f %8.1f %7.1f %8.1f %9.1f\n", name.c_str(), "first",
                r.times[SEGMENT], r.times[KMEANS], r.times[VORNIK], r.times[BORDER],
                r.times[COMPOSE] + r.times[WRITE], first);
    std::printf("%-10s %-6s %8s %8.1f %8.1f %7.1f %8.1f %9.1f\n", name.c_str(), "later", "-",
                r.times[KMEANS2], r.times[VORNIK2], r.times[BORDER2],
                r.times[COMPOSE2] + r.times[WRITE2], later);
  }
  return 0;
}
