// libFuzzer target: imageio::read of an image file held in memory, the format left to DevIL.
// A returned image must have a positive size and 1 to 4 channels.
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <sstream>

#include "itimageio.h"

// DevIL's decoders leak a few hundred bytes on some broken files; leaks of our own still count.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libIL.so\n";
}

namespace {
std::ostringstream sink;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Every refused input prints the read failure; keep the fuzzer's output readable.
  std::cerr.rdbuf(sink.rdbuf());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ITImage* image = imageio::read(data, static_cast<unsigned int>(size));
  if (image != nullptr) {
    if (image->getWidth() <= 0 || image->getHeight() <= 0 || image->getNumChannels() < 1 ||
        image->getNumChannels() > 4)
      std::abort();
    delete image;
  }
  sink.str("");
  return 0;
}
