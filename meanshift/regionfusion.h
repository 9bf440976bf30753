// Regions of a mean shift filtered image: labelling of connected pixels that share a mode, and
// fusion of adjacent regions with close modes and of regions below the smallest size.
#ifndef MODARA_REGIONFUSION_H
#define MODARA_REGIONFUSION_H

#include <vector>

namespace modara {

// Labels the 4-connected components of width x height pixels (dim floats each in modes) in which
// neighbouring pixels have modes closer than tolerance (Euclidean). labels (width x height,
// caller-owned) receives numbers 0 .. count - 1 in raster order of each region's first pixel.
// Returns count.
int labelModes(const float* modes, int width, int height, int dim, float tolerance, int* labels);

// Mean mode (dim doubles per region) of every region of labels, as sums over its pixels.
std::vector<double> regionMeans(const float* modes, const int* labels, int pixelCount, int dim,
                                int regionCount);

// Fuses the regions of labels (numbers 0 .. regionCount - 1) on the graph of 4-adjacent
// regions, in two stages. First, in passes over the adjacent pairs until a pass changes nothing,
// two regions whose mean modes lie closer than sigmaR are merged (the mean of a merged region
// is updated at once). Then, in number order, every region with fewer than minRegion pixels is
// merged into its adjacent region of closest mean mode (ties: the lower number), repeatedly
// until it is large enough; a region without neighbours stays. Rewrites labels in place, dense
// from 0 in raster order of first pixels (only after every allocation succeeded, so a
// std::bad_alloc leaves labels as they were), and returns the new region count; means receives
// the mean mode of every final region.
int fuseRegions(const float* modes, int width, int height, int dim, float sigmaR, int minRegion,
                int* labels, int regionCount, std::vector<double>& means);

}  // namespace modara

#endif
