// libFuzzer target: imageio::readAnalyze on a volume whose header is the input's first 348
// bytes (or all of it when shorter) and whose data file is the rest. Slices read are written
// back with writeAnalyze and must read back byte for byte.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
std::string dir;
std::ostringstream sink;

void writeFile(const std::string& name, const uint8_t* data, size_t size) {
  FILE* file = std::fopen(name.c_str(), "wb");
  if (file == nullptr) std::abort();
  if (size > 0) std::fwrite(data, 1, size, file);
  std::fclose(file);
}

void release(std::vector<ITImage*>& images) {
  for (ITImage* image : images) delete image;
  images.clear();
}

bool sameRows(const ITImage& a, const ITImage& b) {
  if (a.getWidth() != b.getWidth() || a.getHeight() != b.getHeight() ||
      a.getNumChannels() != b.getNumChannels() || a.getDepth() != b.getDepth())
    return false;
  size_t rowBytes =
      static_cast<size_t>(a.getWidth()) * a.getNumChannels() * ((a.getDepth() & 0xFF) / 8);
  for (int y = 0; y < a.getHeight(); ++y)
    if (std::memcmp(a.getRow(y), b.getRow(y), rowBytes) != 0) return false;
  return true;
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A folder in memory when there is one: every input goes through four files.
  std::string base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  std::vector<char> name(base.begin(), base.end());
  const std::string pattern = "/fuzz_analyze_XXXXXX";
  name.insert(name.end(), pattern.begin(), pattern.end());
  name.push_back(0);
  if (mkdtemp(name.data()) == nullptr) std::abort();
  dir = name.data();
  std::atexit([] {
    for (const char* file : {"/in.hdr", "/in.img", "/out.hdr", "/out.img"})
      std::remove((dir + file).c_str());
    rmdir(dir.c_str());
  });
  // The reader reports every oddity of the header; keep the fuzzer's output readable.
  std::cerr.rdbuf(sink.rdbuf());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const size_t headerSize = size < 348 ? size : 348;
  writeFile(dir + "/in.hdr", data, headerSize);
  writeFile(dir + "/in.img", data + headerSize, size - headerSize);
  std::vector<ITImage*> images;
  imageio::readAnalyze(images, dir + "/in.hdr");
  if (!images.empty()) {
    std::vector<ITImage*> again;
    if (imageio::writeAnalyze(images, dir + "/out.hdr")) {
      imageio::readAnalyze(again, dir + "/out.hdr");
      if (again.size() != images.size()) std::abort();
      for (size_t i = 0; i < images.size(); ++i)
        if (!sameRows(*images[i], *again[i])) std::abort();
    }
    release(again);
  }
  release(images);
  sink.str("");
  return 0;
}
