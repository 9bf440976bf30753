// Vornik: the engine's cut-out operation, labelling every region of a pre-segmented colour
// image as foreground or background by a minimum s-t cut of the region graph.
#ifndef VORNIK_VORNIK_H
#define VORNIK_VORNIK_H

#include <memory>

class ITImage;

// Cuts the regions of image into foreground (sink side) and background (source side).
// image: 3 channels, width w and height h; a region's colour is that of its last pixel in
// raster order. fgColours, bgColours: the 3-channel cluster colour images of KMeans.
// seedImage: 4 channels, w x h; foreground (255, 0, 0, 255), background (0, 0, 255, 255),
// unmarked (255, 255, 255, 0); a region takes the seed of its last seed pixel. regionMap: w x h
// region numbers, row-major, each in 0 .. regionCount - 1; every number below regionCount gets
// a node. edgePenalty scales the terminal capacities of unseeded regions.
// The inputs are not changed. Prints "...Extracting K-means Clusters", "...Setting Edge
// Weights", "...Setting Terminal Weights", "Computing Max-Flow", " Flow: %lld" and "Cleaning Up".
// Returns a new int[w * h] (1 foreground, 0 background) that the caller releases with
// delete[].
// Refusals: before any work the inputs are validated once; a null image, an image without 3
// channels, a null cluster image, a seed image that is null, not 4 channels or not w x h, a null
// region map, regionCount below 1, or a region number outside 0 .. regionCount - 1 are refused
// with a "Vornik: " line on standard error and nullptr, as is running out of memory.
// Calls from several threads at once are safe; each works only on its own data. The labels are
// filled on the engine's worker pool (workerpool.h), so a call must not come from inside one of
// its parallel loops.
int* Vornik(const ITImage* image, const ITImage* fgColours, const ITImage* bgColours,
            const ITImage* seedImage, int* regionMap, int regionCount, int edgePenalty);

// Vornik with every pixel its own region, without a region map: the same labels as Vornik with
// the identity map (entry i = i, regionCount = w * h), which spares that map and its checks.
// Refusals as for Vornik, with a "VornikPixels: " line; an image of more than INT_MAX pixels is
// refused too.
int* VornikPixels(const ITImage* image, const ITImage* fgColours, const ITImage* bgColours,
                  const ITImage* seedImage, int edgePenalty);

// What Vornik reads of the colour image and the region map alone (the touching region pairs
// with their edge capacities, each region's last pixel), prepared once for a segmentation and
// read by every later cut on it, so that a cut after new seeds repeats only what the seeds
// change. Owns its data; not tied to the image or the map, which the caller keeps.
class VornikRegions {
 public:
  VornikRegions();
  ~VornikRegions();
  VornikRegions(const VornikRegions&) = delete;
  VornikRegions& operator=(const VornikRegions&) = delete;

  // Prepares for image and regionMap with regionCount as Vornik takes them (the pixels of
  // image are read, its ROI ignored as Vornik ignores it). Returns false, with a
  // "VornikRegions::prepare: " line on standard error and nothing prepared, for a null image or
  // one without 3 channels, a null map, a count below 1 or a region number outside
  // 0 .. regionCount - 1, and when memory runs out.
  bool prepare(const ITImage* image, const int* regionMap, int regionCount);
  bool prepared() const { return data_ != nullptr; }

  struct Data;

 private:
  friend int* Vornik(const VornikRegions&, const ITImage*, const ITImage*, const ITImage*,
                     const ITImage*, const int*, int, int);
  std::unique_ptr<Data> data_;
};

// Vornik on prepared regions: the same labels, lines and refusals as Vornik with the image,
// region map and count the regions were prepared on (image and map unchanged since; the count
// may be larger, as a watershed's count grows by one empty region after its first snap), but
// the region map is not read again for the edges or checked again. Also refused, with a
// "Vornik: " line: regions not prepared, or an image of another size than they were prepared
// for.
int* Vornik(const VornikRegions& regions, const ITImage* image, const ITImage* fgColours,
            const ITImage* bgColours, const ITImage* seedImage, const int* regionMap,
            int regionCount, int edgePenalty);

#endif
