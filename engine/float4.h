// Four floats as one value through the compiler's generic vectors: one register on processors
// with 4-lane vector units, four scalars elsewhere, from the same source on every processor.
// Every operation is the single-precision operation of each lane.
#ifndef VORNIK_FLOAT4_H
#define VORNIK_FLOAT4_H

#include <cstring>

typedef float Float4 __attribute__((vector_size(16)));

static inline Float4 splat4(float v) {
  return Float4{v, v, v, v};
}
static inline Float4 load4(const float* p) {
  Float4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
static inline void store4(float* p, Float4 v) {
  std::memcpy(p, &v, sizeof v);
}
// Lane-wise a < b ? a : b and a > b ? a : b.
static inline Float4 min4(Float4 a, Float4 b) {
  return a < b ? a : b;
}
static inline Float4 max4(Float4 a, Float4 b) {
  return a > b ? a : b;
}
static inline float lowestLane(Float4 v) {
  const float a = v[0] < v[1] ? v[0] : v[1], b = v[2] < v[3] ? v[2] : v[3];
  return a < b ? a : b;
}
static inline float highestLane(Float4 v) {
  const float a = v[0] > v[1] ? v[0] : v[1], b = v[2] > v[3] ? v[2] : v[3];
  return a > b ? a : b;
}

#endif
