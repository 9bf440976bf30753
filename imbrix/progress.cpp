// The per-thread switch of the libraries' progress lines.
#include "progress.h"

#include <cstdarg>
#include <cstdio>

namespace {

thread_local bool progressOn = true;

}  // namespace

bool itProgressOn() {
  return progressOn;
}

bool itSetProgressOn(bool on) {
  const bool previous = progressOn;
  progressOn = on;
  return previous;
}

void itProgress(const char* format, ...) {
  if (!progressOn) return;
  va_list args;
  va_start(args, format);
  std::vfprintf(stdout, format, args);
  va_end(args);
}
