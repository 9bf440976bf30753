// The engine's small colour rules: the 24-bit key of a byte colour, the multiplicative hash
// that places keys (and region pairs) in its small direct-mapped tables, and the squared
// distance of two colours in single precision.
#ifndef VORNIK_COLOURKEY_H
#define VORNIK_COLOURKEY_H

#include <cstdint>

// The functions here have internal linkage on purpose: the file of wide kernels includes this
// header with extra instruction-set flags, and a shared out-of-line copy from that file could
// otherwise be picked by the linker for code that runs on processors without them.

// Byte 0 in the high bits, so ascending keys order colours by byte 0, then byte 1, then byte 2.
static inline uint32_t colourKey(const unsigned char* p) {
  return (static_cast<uint32_t>(p[0]) << 16) | (static_cast<uint32_t>(p[1]) << 8) | p[2];
}

// No colour: keys use 24 bits.
constexpr uint32_t NO_COLOUR_KEY = 0xffffffffu;

// Fibonacci hashing: the top `bits` bits of the key times 2^32 (2^64) over the golden ratio.
constexpr uint32_t HASH_MULTIPLIER_32 = 2654435761u;
constexpr uint64_t HASH_MULTIPLIER_64 = 0x9E3779B97F4A7C15ull;
static inline uint32_t hashBits(uint32_t key, int bits) {
  return (key * HASH_MULTIPLIER_32) >> (32 - bits);
}
static inline uint32_t hashBits(uint64_t key, int bits) {
  return static_cast<uint32_t>((key * HASH_MULTIPLIER_64) >> (64 - bits));
}

// ((d0 * d0 + d1 * d1) + d2 * d2), every step rounded to float.
static inline float squaredDistance(float a0, float a1, float a2, float b0, float b1, float b2) {
  const float d0 = a0 - b0, d1 = a1 - b1, d2 = a2 - b2;
  return d0 * d0 + d1 * d1 + d2 * d2;
}

#endif
