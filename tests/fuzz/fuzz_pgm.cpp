// libFuzzer target: imageio::readpgm on arbitrary bytes, handed over through a temporary file.
// A returned image must be one 8-bit channel of a positive size.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "itimageio.h"

// DevIL's decoders leak a few hundred bytes on some broken files; leaks of our own still count.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libIL.so\n";
}

namespace {
std::string path;
std::string folder;
std::ostringstream sink;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A folder in memory when there is one: every input goes through a file.
  std::string base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  std::vector<char> dir(base.begin(), base.end());
  const std::string pattern = "/fuzz_pgm_XXXXXX";
  dir.insert(dir.end(), pattern.begin(), pattern.end());
  dir.push_back(0);
  if (mkdtemp(dir.data()) == nullptr) std::abort();
  path = std::string(dir.data()) + "/input.pgm";
  folder = dir.data();
  std::atexit([] { rmdir(folder.c_str()); });
  // readpgm prints the first pixel's value; keep the fuzzer's output readable.
  std::cout.rdbuf(sink.rdbuf());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) std::abort();
  if (size > 0) std::fwrite(data, 1, size, file);
  std::fclose(file);
  ITImage* image = imageio::readpgm(path.c_str());
  sink.str("");
  if (image != nullptr) {
    if (image->getNumChannels() != 1 || image->getDepth() != IPL_DEPTH_8U ||
        image->getWidth() <= 0 || image->getHeight() <= 0 ||
        static_cast<size_t>(image->getWidth()) * image->getHeight() > size)
      std::abort();
    delete image;
  }
  std::remove(path.c_str());
  return 0;
}
