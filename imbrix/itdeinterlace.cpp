// Deinterlacing of two frames with the plain it* functions: both frames are copied to their
// outputs, then lines where the frames disagree are rebuilt from their neighbours.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "itfunctions.h"

namespace {

const int PIXEL_THRESHOLD_8U = 10;
const long ROW_THRESHOLD_16U = 25;

bool sameFormat(const IplImage* a, const IplImage* b) {
  return a->nChannels == b->nChannels && a->depth == b->depth && a->imageData && b->imageData;
}

template <typename T>
T* row(const IplImage* image, int y) {
  return static_cast<T*>(itGetImageRow(image, y));
}

// 8-bit: the odd rows below the last; a pixel where any channel of the two frames differs by
// more than the threshold becomes, in each output, the sum of the truncated halves of the
// output's pixels above and below.
void correctPixels8(const IplImage* first, const IplImage* second, IplImage* outputs[2], int width,
                    int height) {
  const int channels = first->nChannels;
  for (int y = 1; y < height - 1; y += 2) {
    const uint8_t* a = row<uint8_t>(first, y);
    const uint8_t* b = row<uint8_t>(second, y);
    for (int x = 0; x < width; ++x) {
      bool differs = false;
      for (int c = 0; c < channels; ++c)
        if (std::abs(a[x * channels + c] - b[x * channels + c]) > PIXEL_THRESHOLD_8U)
          differs = true;
      if (!differs) continue;
      for (int o = 0; o < 2; ++o) {
        const uint8_t* above = row<uint8_t>(outputs[o], y - 1);
        const uint8_t* below = row<uint8_t>(outputs[o], y + 1);
        uint8_t* here = row<uint8_t>(outputs[o], y);
        for (int c = 0; c < channels; ++c) {
          const int i = x * channels + c;
          here[i] = static_cast<uint8_t>(above[i] / 2 + below[i] / 2);
        }
      }
    }
  }
}

// 16-bit: rows 1 to height - 2 whose sum of absolute differences between the two outputs
// exceeds the threshold become, in each output, the average of the rows above and below. The
// decisions and averages use the rows as copied, not rows already rebuilt.
void correctRows16(IplImage* outputs[2], int width, int height) {
  const size_t samples = static_cast<size_t>(width) * outputs[0]->nChannels;
  std::vector<uint16_t> above[2], current[2];
  for (int o = 0; o < 2; ++o) {
    const uint16_t* r = row<uint16_t>(outputs[o], 0);
    above[o].assign(r, r + samples);
  }
  for (int y = 1; y < height - 1; ++y) {
    const uint16_t* a = row<uint16_t>(outputs[0], y);
    const uint16_t* b = row<uint16_t>(outputs[1], y);
    long difference = 0;
    for (size_t i = 0; i < samples; ++i) difference += std::abs(int(a[i]) - int(b[i]));
    for (int o = 0; o < 2; ++o) {
      uint16_t* here = row<uint16_t>(outputs[o], y);
      current[o].assign(here, here + samples);
      if (difference > ROW_THRESHOLD_16U) {
        const uint16_t* below = row<uint16_t>(outputs[o], y + 1);
        for (size_t i = 0; i < samples; ++i)
          here[i] = static_cast<uint16_t>((int(above[o][i]) + int(below[i])) / 2);
      }
      above[o].swap(current[o]);
    }
  }
}

}  // namespace

void itDeinterlaceImage(const IplImage* first, const IplImage* second, IplImage* secondOut,
                        IplImage* firstOut) {
  if (!first || !second) return;
  itCopyImageInto(first, firstOut, 0, 0);
  itCopyImageInto(second, secondOut, 0, 0);
  if (first->depth == IPL_DEPTH_32F) {
    std::fputs("Deinterlace does not currently support type float...\n", stdout);
    return;
  }
  // The line correction compares samples directly: all four images must share one format.
  if (!firstOut || !secondOut || !sameFormat(first, second) || !sameFormat(first, firstOut) ||
      !sameFormat(first, secondOut))
    return;
  const int width = std::min({first->width, second->width, firstOut->width, secondOut->width});
  const int height = std::min({first->height, second->height, firstOut->height, secondOut->height});
  IplImage* outputs[2] = {firstOut, secondOut};
  if (first->depth == IPL_DEPTH_8U) correctPixels8(first, second, outputs, width, height);
  if (first->depth == IPL_DEPTH_16U) correctRows16(outputs, width, height);
}
