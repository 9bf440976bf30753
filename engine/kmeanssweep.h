// The cluster state of the K-means clustering and its assignment sweep, shared by the portable
// code in kmeans.cpp and the 512-bit kernel in kmeans_avx512.cpp.
#ifndef VORNIK_KMEANSSWEEP_H
#define VORNIK_KMEANSSWEEP_H

#include <cstddef>
#include <cstdint>

#include "kmeans.h"

namespace kmeans_detail {

// Cluster state: centres in byte units. A cluster without a centre has +infinity as its
// centre components, so that every distance to it is +infinity (no NaN: only squares are
// added), and in far.
struct Clusters {
  alignas(64) float x[KMEANS_CLUSTERS];
  alignas(64) float y[KMEANS_CLUSTERS];
  alignas(64) float z[KMEANS_CLUSTERS];
  alignas(64) float far[KMEANS_CLUSTERS];  // 0 with a centre, +infinity without
  int count[KMEANS_CLUSTERS];
  // Exact sums of the members' byte values, kept up to date by the moves.
  int64_t sum[3][KMEANS_CLUSTERS];
};

// The distinct colours of one class in visiting order: cluster number and byte values as
// floats of colour i.
struct SweepColours {
  size_t n;
  int* entry;
  const float* c0;
  const float* c1;
  const float* c2;
};

// Moves colour c out of cluster from into cluster to, each step rounded to float.
void moveColour(Clusters* cl, int from, int to, float c0, float c1, float c2);

// One assignment sweep over the colours in visiting order: a colour moves at once to the
// lowest-numbered centre strictly nearer than its own. True when a colour moved.
bool sweepPortable(const SweepColours& s, Clusters* cl);
// The same sweep with 512-bit vectors, giving the same moves; only on processors with AVX-512F.
bool sweepAvx512(const SweepColours& s, Clusters* cl);

}  // namespace kmeans_detail

#endif
