// Heap accounting for the benchmarks: the replaced global allocation functions count the bytes
// in use and their peak. Include it in exactly one source file of a benchmark program. Blocks
// are counted by their usable size, so the figures include the allocator's rounding.
#ifndef VORNIK_BENCH_HEAPCOUNT_H
#define VORNIK_BENCH_HEAPCOUNT_H

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>

namespace heapcount {

inline std::atomic<long long> now{0};
inline std::atomic<long long> peak{0};

inline void* counted(void* block) {
  if (!block) throw std::bad_alloc();
  const long long inUse = now += static_cast<long long>(malloc_usable_size(block));
  long long seen = peak.load();
  while (inUse > seen && !peak.compare_exchange_weak(seen, inUse)) {
  }
  return block;
}

inline void release(void* block) noexcept {
  if (!block) return;
  now -= static_cast<long long>(malloc_usable_size(block));
  std::free(block);
}

// Starts a new peak from what is in use now and returns that level.
inline long long resetPeak() {
  const long long level = now.load();
  peak = level;
  return level;
}

}  // namespace heapcount

void* operator new(std::size_t size) {
  return heapcount::counted(std::malloc(std::max<std::size_t>(size, 1)));
}
void* operator new[](std::size_t size) {
  return heapcount::counted(std::malloc(std::max<std::size_t>(size, 1)));
}
void* operator new(std::size_t size, std::align_val_t align) {
  const std::size_t a = static_cast<std::size_t>(align);
  return heapcount::counted(
      std::aligned_alloc(a, (std::max<std::size_t>(size, 1) + a - 1) / a * a));
}
void* operator new[](std::size_t size, std::align_val_t align) {
  return operator new(size, align);
}
void operator delete(void* p) noexcept {
  heapcount::release(p);
}
void operator delete[](void* p) noexcept {
  heapcount::release(p);
}
void operator delete(void* p, std::size_t) noexcept {
  heapcount::release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  heapcount::release(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
  heapcount::release(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
  heapcount::release(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
  heapcount::release(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
  heapcount::release(p);
}

#endif
