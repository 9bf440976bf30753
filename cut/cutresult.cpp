// CutResult: an engine's int labels taken as the result's bytes, converted on every processor
// that VORNIK_THREADS allows (a 24 MP result is 96 MB to read).
#include "cutresult.h"

#include <new>

#include "parallel.h"

namespace vornik {

bool CutResult::takeLabels(int* engineLabels, int w, int h) {
  const std::unique_ptr<int[]> ints(engineLabels);
  const long n = static_cast<long>(w) * h;
  // Labels of the same size are written over: no fresh pages.
  std::unique_ptr<uint8_t[]> bytes = hasSize(w, h) ? std::move(labels) : nullptr;
  if (!bytes) bytes.reset(new (std::nothrow) uint8_t[static_cast<size_t>(n)]);
  if (!bytes) return false;
  uint8_t* out = bytes.get();
  const int* in = ints.get();
  imbrix::parallelFor(
      0, static_cast<int>(n),
      [out, in](int i0, int i1) {
        for (int i = i0; i < i1; ++i) out[i] = in[i] != 0;
      },
      1 << 16);
  labels = std::move(bytes);
  width = w;
  height = h;
  return true;
}

}  // namespace vornik
