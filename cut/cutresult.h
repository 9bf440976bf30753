// CutResult: what one cut gives the front ends. Today the labels; a later step adds its own
// members here (a soft alpha, a confidence) without touching the layers that pass a result on.
#ifndef CUT_CUTRESULT_H
#define CUT_CUTRESULT_H

#include <memory>

namespace vornik {

struct CutResult {
  int width = 0;
  int height = 0;
  // One label per pixel, row-major (index y * width + x): 1 foreground, 0 background.
  // nullptr in an empty result (before the first cut).
  std::unique_ptr<int[]> labels;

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
};

}  // namespace vornik

#endif
