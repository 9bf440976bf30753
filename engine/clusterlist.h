// Cluster lists inside the engine: filling one from a cluster colour image, and the distance
// ratio of a colour to a list. The exported extractClusters and minDelta are built on these,
// and Vornik uses them directly.
#ifndef VORNIK_CLUSTERLIST_H
#define VORNIK_CLUSTERLIST_H

#include "kmeans.h"

class ITImage;

// A cluster list of 64 slots with its storage, all empty (-1, -1, -1) at first.
struct ClusterList {
  float storage[KMEANS_CLUSTERS][3];
  float* slots[KMEANS_CLUSTERS];
  ClusterList();
};

// Passes the colour of every pixel of a cluster colour image (one without 3 channels is
// ignored), in raster order, to
// insertRGB. byteValue null: the image holds 32-bit floats. Otherwise it is an 8-bit image
// and byteValue[b] is the float its float copy holds for byte b. Colours passed before are
// skipped (passing a colour again changes nothing), so the list is that of the float copy.
void fillClusterList(const ITImage& colours, const float* byteValue, float** slots);

// minDelta of a cluster list, kept for many colours. Repeated slots (the empty ones) are
// measured once: the smallest and largest distances stay the same, so the ratio is bit for bit
// that of the 64 slots.
class ColourModel {
 public:
  explicit ColourModel(const float* const* slots);
  // Smallest over largest Euclidean distance from colour to the slots, in single precision.
  float delta(const float* colour) const;

 private:
  // Room for the slots and the padding to whole groups of 4.
  static constexpr int MAX = KMEANS_CLUSTERS + 4;
  float x_[MAX];
  float y_[MAX];
  float z_[MAX];
  int padded_ = 0;
};

#endif
