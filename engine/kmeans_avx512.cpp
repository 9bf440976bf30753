// The K-means assignment sweep with 16 lanes, compiled with -mavx512f and called only when the
// processor has AVX-512F. It includes no header with out-of-line code of its own: anything the
// linker could share with the rest of the library would carry these instructions along.
#include <cstddef>
#include <cstdint>

#include "colourkey.h"
#include "kmeanssweep.h"

// GCC 12 reports its own placeholder for undefined vector lanes (a self-initialised variable in
// the intrinsic headers, used by min, max and reductions) as maybe uninitialised once inlined
// at -O2. The lanes are never read, so the warning is silenced for these headers only.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop

namespace kmeans_detail {

namespace {

constexpr int GROUPS = KMEANS_CLUSTERS / 16;

inline void loadCentres(const Clusters& cl, __m512* cx, __m512* cy, __m512* cz) {
  for (int g = 0; g < GROUPS; ++g) {
    cx[g] = _mm512_load_ps(cl.x + 16 * g);
    cy[g] = _mm512_load_ps(cl.y + 16 * g);
    cz[g] = _mm512_load_ps(cl.z + 16 * g);
  }
}

// The lowest cluster number whose distance is the smallest of d.
inline int firstNearest(const __m512* d) {
  __m512 lowest = d[0];
  for (int g = 1; g < GROUPS; ++g) lowest = _mm512_min_ps(lowest, d[g]);
  const __m512 target = _mm512_set1_ps(_mm512_reduce_min_ps(lowest));
  for (int g = 0;; ++g) {
    const unsigned mask = _mm512_cmp_ps_mask(d[g], target, _CMP_EQ_OQ);
    if (mask != 0) return 16 * g + __builtin_ctz(mask);
  }
}

}  // namespace

// The centres stay in registers between moves. The same single-precision operations as the
// portable sweep (no fused multiply-add), so the same distances and choices.
bool sweepAvx512(const SweepColours& s, Clusters* cl) {
  __m512 cx[GROUPS], cy[GROUPS], cz[GROUPS];
  loadCentres(*cl, cx, cy, cz);
  bool changed = false;
  for (size_t i = 0; i < s.n; ++i) {
    const int k = s.entry[i];
    const float c0 = s.c0[i], c1 = s.c1[i], c2 = s.c2[i];
    const float bestD = squaredDistance(c0, c1, c2, cl->x[k], cl->y[k], cl->z[k]);
    const __m512 v0 = _mm512_set1_ps(c0), v1 = _mm512_set1_ps(c1), v2 = _mm512_set1_ps(c2);
    const __m512 own = _mm512_set1_ps(bestD);
    __m512 d[GROUPS];  // +infinity for clusters without a centre
    // Most colours stay: no lane below the own distance, found without a reduction.
    unsigned nearer = 0;
    for (int g = 0; g < GROUPS; ++g) {
      const __m512 d0 = _mm512_sub_ps(v0, cx[g]), d1 = _mm512_sub_ps(v1, cy[g]),
                   d2 = _mm512_sub_ps(v2, cz[g]);
      d[g] = _mm512_add_ps(_mm512_add_ps(_mm512_mul_ps(d0, d0), _mm512_mul_ps(d1, d1)),
                           _mm512_mul_ps(d2, d2));
      nearer |= _mm512_cmp_ps_mask(d[g], own, _CMP_LT_OQ);
    }
    if (nearer == 0) continue;
    const int best = firstNearest(d);
    moveColour(cl, k, best, c0, c1, c2);
    loadCentres(*cl, cx, cy, cz);
    s.entry[i] = best;
    changed = true;
  }
  return changed;
}

}  // namespace kmeans_detail
