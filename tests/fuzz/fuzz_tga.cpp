// libFuzzer target for our TGA reader: the bytes are decoded from memory in two wanted layouts
// and, written to a temporary file, read through itReadImage; neither may crash or overrun.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "itfunctions.h"
#include "tga.h"

namespace {

// Reads every byte the record claims to hold, so that a wrong size shows up under ASan.
void touch(const TgaImage& image) {
  if (image.block.size() < static_cast<size_t>(image.bytesPerRow) * image.height) std::abort();
  volatile unsigned sum = 0;
  for (int y = 0; y < image.height; ++y)
    for (int i = 0; i < image.bytesPerRow; ++i) sum = sum + image.row(y)[i];
}

const std::string& scratchFile() {
  static const std::string name = [] {
    char pattern[] = "/tmp/fuzz_tga_XXXXXX";
    int fd = mkstemp(pattern);
    if (fd >= 0) close(fd);
    return std::string(pattern);
  }();
  return name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TgaImage rgba, grey;
  if (tgaLoadMemory(data, size, 4, false, TGA_TOP_FIRST, 1, &rgba)) touch(rgba);
  if (tgaLoadMemory(data, size, 1, true, TGA_BOTTOM_FIRST, 8, &grey)) touch(grey);

  const std::string& name = scratchFile();
  if (std::FILE* file = std::fopen(name.c_str(), "wb")) {
    std::fwrite(data, 1, size, file);
    std::fclose(file);
    IplImage* image = itReadImage(name.c_str(), 1, 3, IPL_DEPTH_8U, 1, 4);
    if (image) {
      volatile unsigned sum = 0;
      for (int y = 0; y < image->height; ++y) {
        const unsigned char* row = static_cast<const unsigned char*>(itGetImageRow(image, y));
        for (int i = 0; i < image->width * 3; ++i) sum = sum + row[i];
      }
      itDestroyImage(image);
    }
  }
  return 0;
}
