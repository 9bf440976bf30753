// Whether the engine's 512-bit vector kernels may run on this processor. They give results
// identical to the portable loops; VORNIK_PORTABLE_KERNELS=1 in the environment forces the
// portable loops, so that tests cover both on any machine. VORNIK_WIDE_KERNELS is defined by
// the build when the kernels are compiled in (x86-64 with GCC or Clang).
#ifndef ENGINE_WIDEVECTORS_H
#define ENGINE_WIDEVECTORS_H

#include <cstdlib>

inline bool wideVectorsAvailable() {
#ifdef VORNIK_WIDE_KERNELS
  static const bool available =
      __builtin_cpu_supports("avx512f") && std::getenv("VORNIK_PORTABLE_KERNELS") == nullptr;
  return available;
#else
  return false;
#endif
}

#endif
