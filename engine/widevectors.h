// Whether the engine's 512-bit vector kernels may run on this processor. They give results
// identical to the portable loops; VORNIK_PORTABLE_KERNELS=1 in the environment forces the
// portable loops, so that tests cover both on any machine.
#ifndef ENGINE_WIDEVECTORS_H
#define ENGINE_WIDEVECTORS_H

#include <cstdlib>

inline bool wideVectorsAvailable() {
#if defined(__x86_64__) && defined(__GNUC__)
  static const bool available =
      __builtin_cpu_supports("avx512f") && std::getenv("VORNIK_PORTABLE_KERNELS") == nullptr;
  return available;
#else
  return false;
#endif
}

#endif
