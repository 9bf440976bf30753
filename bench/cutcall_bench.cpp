// The cost of one cut called as the Python module calls it, in C++ alone: the image copied from
// a packed buffer into a toolkit image, the seed strokes encoded, a fresh cut session's snap
// and the labels copied out. bench/python_bench.py runs the same cut through vornik.cut and
// compares the two.
//
// Usage: bench_cutcall_bench [--size WIDTHxHEIGHT] [--runs N] [--write FOLDER]
// Prints one line per method: "method <name> times_ms <t1,t2,...> foreground <n>". With --write,
// the scene's image and seed strokes are also written to FOLDER/scene.png and
// FOLDER/scene-seeds.png.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cutoutputs.h"
#include "cutscene.h"
#include "cutsession.h"
#include "itimage.h"
#include "itimageio.h"
#include "progress.h"

namespace {

using Clock = std::chrono::steady_clock;

// The packed rows of an image, as a NumPy array holds them.
std::vector<unsigned char> packed(const ITImage& image) {
  const size_t row = static_cast<size_t>(image.getWidth()) * image.getNumChannels();
  std::vector<unsigned char> bytes(row * image.getHeight());
  for (int y = 0; y < image.getHeight(); ++y) {
    std::memcpy(&bytes[row * y], image.getRow(y), row);
  }
  return bytes;
}

std::unique_ptr<ITImage> fromPacked(const std::vector<unsigned char>& bytes, int width, int height,
                                    int channels) {
  auto image = std::make_unique<ITImage>(width, height, channels, IPL_DEPTH_8U, false);
  const size_t row = static_cast<size_t>(width) * channels;
  for (int y = 0; y < height; ++y) std::memcpy(image->getRow(y), &bytes[row * y], row);
  return image;
}

double cutOnce(const std::vector<unsigned char>& image, const std::vector<unsigned char>& strokes,
               int width, int height, SegmentMethod method, CutSession::CutKind kind,
               long* foreground) {
  const Clock::time_point start = Clock::now();
  std::unique_ptr<ITImage> source = fromPacked(image, width, height, 3);
  std::unique_ptr<ITImage> strokeImage = fromPacked(strokes, width, height, 4);
  long foregroundSeeds = 0, backgroundSeeds = 0;
  std::unique_ptr<ITImage> seeds = encodeSeeds(*strokeImage, &foregroundSeeds, &backgroundSeeds);
  CutSession session(std::move(source), CutSession::QUIET);
  session.setWorkingImage("");
  session.chooseMethod(method);
  session.setCut(kind);
  if (session.snap(seeds.get(), true, 35) != CutSession::SNAP_DONE) {
    std::fprintf(stderr, "bench_cutcall_bench: the cut failed\n");
    std::exit(1);
  }
  const long pixels = static_cast<long>(width) * height;
  std::vector<bool> mask(pixels);
  const uint8_t* labels = session.getResult().labels.get();
  *foreground = 0;
  for (long j = 0; j < pixels; ++j) {
    mask[j] = labels[j] != 0;
    *foreground += mask[j];
  }
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  int width = 1152, height = 864, runs = 5;
  std::string folder;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--size") {
      if (std::sscanf(argv[i + 1], "%dx%d", &width, &height) != 2) return 2;
    } else if (option == "--runs") {
      runs = std::atoi(argv[i + 1]);
    } else if (option == "--write") {
      folder = argv[i + 1];
    } else {
      return 2;
    }
  }
  const cutscene::Scene scene = cutscene::makeScene(width, height);
  std::unique_ptr<ITImage> image = cutscene::makeImage(scene);
  std::unique_ptr<ITImage> seeds = cutscene::makeSeedImage(scene);
  if (!folder.empty() && (!imageio::write(*image, (folder + "/scene.png").c_str()) ||
                          !imageio::write(*seeds, (folder + "/scene-seeds.png").c_str()))) {
    return 1;
  }
  const std::vector<unsigned char> imageBytes = packed(*image);
  const std::vector<unsigned char> seedBytes = packed(*seeds);
  // As in the Python module: no progress lines (and no working image, above).
  itSetProgressOn(false);
  for (CutSession::CutKind kind : {CutSession::CUT_CLASSIC, CutSession::CUT_REFINED}) {
    for (SegmentMethod method : {SEGMENT_WATERSHED, SEGMENT_MEANSHIFT, SEGMENT_NONE}) {
      std::vector<double> times;
      long foreground = 0;
      for (int r = 0; r < runs; ++r) {
        times.push_back(cutOnce(imageBytes, seedBytes, width, height, method, kind, &foreground));
      }
      std::string list;
      for (double t : times) list += (list.empty() ? "" : ",") + std::to_string(t);
      std::printf("method %s/%s times_ms %s foreground %ld\n",
                  method == SEGMENT_WATERSHED   ? "watershed"
                  : method == SEGMENT_MEANSHIFT ? "meanshift"
                                                : "none",
                  kind == CutSession::CUT_CLASSIC ? "classic" : "refined", list.c_str(),
                  foreground);
    }
  }
  return 0;
}
