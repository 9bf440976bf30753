// libFuzzer target: reading an image file by name, as the program and vornik-cut do. The first
// input byte picks the file's extension from the table below (formats read and formats refused
// by name), the rest is the file. Each input goes through imageio::read, imageio::readRGB8 and
// OpenILImage; a returned image must have a positive size and 1 to 4 channels, and the 8-bit
// RGB one must have the same size.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "itimageio.h"
#include "openilimage.h"

// DevIL's decoders leak a few hundred bytes on some broken files; leaks of our own still count.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libIL.so\n";
}

namespace {

// Must match EXTENSIONS in scripts/make-hostile-files, which writes this target's seeds.
const char* const EXTENSIONS[] = {"png", "jpg", "bmp", "gif", "pcx",  "pgm", "ppm",
                                  "pbm", "pnm", "tga", "tif", "tiff", "ico", "wal",
                                  "hdr", "sgi", "psd", "dds", "jpeg", ""};
const size_t EXTENSION_COUNT = sizeof EXTENSIONS / sizeof EXTENSIONS[0];

std::string folder;
std::ostringstream sink;

bool sane(const ITImage* image) {
  return image->getWidth() > 0 && image->getHeight() > 0 && image->getNumChannels() >= 1 &&
         image->getNumChannels() <= 4;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A folder in memory when there is one: every input goes through a file.
  std::string base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  std::vector<char> dir(base.begin(), base.end());
  const std::string pattern = "/fuzz_imageio_file_XXXXXX";
  dir.insert(dir.end(), pattern.begin(), pattern.end());
  dir.push_back(0);
  if (mkdtemp(dir.data()) == nullptr) std::abort();
  folder = dir.data();
  std::atexit([] { rmdir(folder.c_str()); });
  // Every refused input prints its reason; keep the fuzzer's output readable.
  std::cerr.rdbuf(sink.rdbuf());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const char* extension = EXTENSIONS[data[0] % EXTENSION_COUNT];
  const std::string path = folder + "/input" + (*extension ? "." : "") + extension;
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) std::abort();
  if (size > 1) std::fwrite(data + 1, 1, size - 1, file);
  std::fclose(file);
  std::unique_ptr<ITImage> image(imageio::read(path.c_str()));
  std::unique_ptr<ITImage> rgb(imageio::readRGB8(path.c_str()));
  if (image && !sane(image.get())) std::abort();
  if (rgb && (rgb->getNumChannels() != 3 || rgb->getDepth() != IPL_DEPTH_8U)) std::abort();
  if ((image == nullptr) != (rgb == nullptr)) std::abort();
  if (image && (rgb->getWidth() != image->getWidth() || rgb->getHeight() != image->getHeight()))
    std::abort();
  {
    OpenILImage devil(path);
    ITImage converted = devil;
    if (!sane(&converted)) std::abort();
  }
  std::remove(path.c_str());
  sink.str("");
  return 0;
}
