// Helpers of the cut-out tests: running the vornik-cut program, reading whole files, and
// measuring a mask against the scene's disc.
#ifndef TESTS_CUT_CUTTEST_H
#define TESTS_CUT_CUTTEST_H

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cutscene.h"
#include "itimage.h"
#include "itimageio.h"

namespace cuttest {

struct CommandRun {
  int status = -1;  // exit status, -1 when the program did not exit normally
  std::string out;  // standard output
  std::string err;  // standard error
};

inline std::string readFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline bool exists(const std::string& name) {
  return std::ifstream(name).good();
}

inline std::string program() {
  return std::string(VORNIK_BIN_DIR) + "/vornik-cut";
}

// Runs vornik-cut with arguments (already quoted as the shell needs) in the current folder.
inline CommandRun runCut(const std::string& arguments) {
  const std::string command =
      program() + " " + arguments + " >cut-stdout.txt 2>cut-stderr.txt </dev/null";
  const int raw = std::system(command.c_str());
  CommandRun run;
  if (raw != -1 && WIFEXITED(raw)) run.status = WEXITSTATUS(raw);
  run.out = readFile("cut-stdout.txt");
  run.err = readFile("cut-stderr.txt");
  return run;
}

// Runs a shell command (for ImageMagick and the like); true when it exited with 0.
inline bool shell(const std::string& command) {
  return std::system(command.c_str()) == 0;
}

// Intersection over union of the foreground of an 8-bit grey mask file (255 foreground)
// and the scene's disc; -1 when the file cannot be read or has another size.
inline double maskIoU(const std::string& maskFile, const cutscene::Scene& scene) {
  std::unique_ptr<ITImage> mask(imageio::read(maskFile.c_str()));
  if (!mask || mask->getWidth() != scene.width || mask->getHeight() != scene.height ||
      mask->getDepth() != IPL_DEPTH_8U) {
    return -1;
  }
  long both = 0, either = 0;
  for (int y = 0; y < scene.height; ++y) {
    for (int x = 0; x < scene.width; ++x) {
      const bool fg = mask->getByte(x, y, 0) == 255;
      const bool disc = scene.inside(x, y);
      both += fg && disc;
      either += fg || disc;
    }
  }
  return either == 0 ? 1.0 : static_cast<double>(both) / either;
}

// Writes the scene's image and its seeds (RGBA, the editor's encoding) under the given names.
inline bool writeScene(const cutscene::Scene& scene, const std::string& imageFile,
                       const std::string& seedFile) {
  std::unique_ptr<ITImage> image = cutscene::makeImage(scene);
  std::unique_ptr<ITImage> seeds = cutscene::makeSeedImage(scene);
  return imageio::write(*image, imageFile.c_str()) && imageio::write(*seeds, seedFile.c_str());
}

}  // namespace cuttest

#endif
