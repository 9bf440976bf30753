// CutResult: what one cut gives the front ends. Today the labels; a later step adds its own
// members here (a soft alpha, a confidence) without touching the layers that pass a result on.
#ifndef CUT_CUTRESULT_H
#define CUT_CUTRESULT_H

#include <cstdint>
#include <memory>

namespace vornik {

struct CutResult {
  int width = 0;
  int height = 0;
  // One label per pixel, row-major (index y * width + x): 1 foreground, 0 background; a byte
  // each, as the labels are 0 or 1 (a quarter of the engine's int arrays, at 24 MP 72 MB less
  // for every result held). nullptr in an empty result (before the first cut).
  std::unique_ptr<uint8_t[]> labels;

  bool empty() const { return labels == nullptr; }
  long pixels() const { return static_cast<long>(width) * height; }
  // Whether the result labels an image of width x height.
  bool hasSize(int w, int h) const { return labels != nullptr && width == w && height == h; }
  // The number of foreground pixels (0 for an empty result).
  long foregroundCount() const {
    long count = 0;
    for (long i = 0, n = empty() ? 0 : pixels(); i < n; ++i) count += labels[i] != 0;
    return count;
  }
  // Takes an engine's labels (a new int[w * h], nonzero foreground, released here) as the
  // result's bytes, written over the result's own when they have that size; false, with the
  // result left as it was, when there is not enough memory (the labels are released all the
  // same).
  bool takeLabels(int* engineLabels, int w, int h);
};

}  // namespace vornik

#endif
