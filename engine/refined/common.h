// Units, labels and neighbour tables shared by the stages of the refined cut, and the internal
// namespace they live in: hidden from the library's exported symbols.
#ifndef VORNIK_REFINED_COMMON_H
#define VORNIK_REFINED_COMMON_H

#include <chrono>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

// The library exports every symbol that is not hidden: the stages are internal.
#define VORNIK_REFINED_BEGIN \
  namespace vornik {         \
  namespace refined __attribute__((visibility("hidden"))) {
#define VORNIK_REFINED_END \
  }                        \
  }

VORNIK_REFINED_BEGIN

// Data costs are negative natural logs in units of 1/COST_UNIT.
constexpr double COST_UNIT = 1024.0;
// Contrast weights of single pixel pairs are kept in units of 2^-WEIGHT_BITS.
constexpr int WEIGHT_BITS = 16;
// Pixel-level rounds when every region is a single pixel and there is no region stage.
constexpr int PIXEL_ROUNDS = 5;

constexpr int LABEL_BG = 0;
constexpr int LABEL_FG = 1;

// The four forward neighbours (right, down-left, down, down-right): every 8-neighbour pair is
// met once from its earlier pixel in raster order.
constexpr int FDX[4] = {1, -1, 0, 1};
constexpr int FDY[4] = {0, 1, 1, 1};
constexpr bool FDIAG[4] = {false, true, false, true};
// All eight neighbours.
constexpr int DX[8] = {-1, 0, 1, -1, 1, -1, 0, 1};
constexpr int DY[8] = {-1, -1, -1, 0, 0, 1, 1, 1};

inline int squaredDifference(const uint8_t* p, const uint8_t* q) {
  const int d0 = p[0] - q[0], d1 = p[1] - q[1], d2 = p[2] - q[2];
  return d0 * d0 + d1 * d1 + d2 * d2;
}

// Milliseconds since start, for the stage times of RefinedCutStats.
inline double msSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

// The key of an unordered region (or node) pair: the smaller number in the high half.
inline uint64_t pairKey(int a, int b) {
  return a < b ? (uint64_t(a) << 32 | uint32_t(b)) : (uint64_t(b) << 32 | uint32_t(a));
}

// An allocator that leaves new elements of a resize uninitialised, for the per-pixel arrays of
// a cut that a parallel loop writes in full: a zeroing pass would touch every fresh page on
// one thread first. Of default visibility (its functions are inline), as the cutter's kept
// buffers, named in the public header, hold such vectors.
template <typename T>
struct __attribute__((visibility("default"))) DefaultInit : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = DefaultInit<U>;
  };
  DefaultInit() = default;
  template <typename U>
  DefaultInit(const DefaultInit<U>&) noexcept {}
  template <typename U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};
using Bytes = std::vector<uint8_t, DefaultInit<uint8_t>>;
using Ints = std::vector<int, DefaultInit<int>>;

VORNIK_REFINED_END

#endif
