// Mean shift filtering in the joint spatial-range domain with a uniform kernel: every pixel is
// moved, in position and colour together, to the mode of the local density, whose colour it takes.
#ifndef MODARA_MEANSHIFTFILTER_H
#define MODARA_MEANSHIFTFILTER_H

namespace modara {

struct MeanShiftSettings {
  int sigmaS;            // spatial bandwidth in pixels, > 0: the window is (2 sigmaS + 1) squared
  float sigmaR;          // range bandwidth in colour-space units, > 0
  int speedUp;           // 0, 1 or 2 (see meanShiftFilter)
  float speedThreshold;  // squared joint distance, in bandwidths, below which a pixel shares a mode
};

// Filters width x height pixels of dim (1 or 3) floats each, row-major, into modes (same layout,
// written completely; the caller owns both arrays).
//
// From the current point (x, y, colour) of a pixel's trajectory the window holds the pixels
// within sigmaS of the rounded position in each axis (clipped to the image) whose colour lies
// closer than sigmaR to the current colour; the next point is their mean position and colour.
// A trajectory ends when the joint shift (position over sigmaS, colour over sigmaR) falls
// below 1 % or after 100 steps; the pixel takes the colour of the last point.
// Speed-up 0 follows every pixel's own trajectory. Speed-up 1 also gives the mode to every pixel
// that a trajectory passes within the speed threshold, measured as the squared joint distance
// (position offset over sigmaS, colour difference over sigmaR; 0.2 is about 0.45 bandwidths),
// so those pixels start no trajectory of their own: the basin of attraction of the mode.
// Speed-up 2 in addition ends a trajectory as soon as it passes within the threshold of a pixel
// whose mode is already known, and takes that mode.
void meanShiftFilter(const float* features, int width, int height, int dim,
                     const MeanShiftSettings& settings, float* modes);

}  // namespace modara

#endif
