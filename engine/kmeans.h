// Colour models of the seed strokes: up to 64 K-means clusters of the distinct foreground and
// background seed colours (KMeans), and the cluster lists read back from them (extractClusters).
#ifndef VORNIK_KMEANS_H
#define VORNIK_KMEANS_H

#include <cstdint>
#include <memory>
#include <vector>

class ITImage;

// Number of clusters of one colour model and of slots of a cluster list.
constexpr int KMEANS_CLUSTERS = 64;

// Clusters the distinct seed colours of each class and writes the models as images.
// image: 3 channels, 8 bit; a pixel's colour is its three bytes. seedImage: 4 channels, 8 bit,
// same size; a pixel is a seed when byte 3 is 255, a foreground seed when byte 0 is 255,
// otherwise a background seed when byte 2 is 255. The k-th distinct seed colour of a class in
// raster order starts in cluster k mod 64; passes of rebuild and sweep follow until no colour
// moves (at most 100000 passes).
// Outputs (caller-owned, at least as large as image, 8 bit): fgIndex, bgIndex (1 channel) get
// the cluster number of every pixel's colour, 255 where the colour is no seed colour of the
// class; fgColours, bgColours (3 channels) get the cluster centre truncated to bytes, white
// where the colour is no seed colour.
// Prints "Performing K-Means Clustering...", then "Foreground: %d" and "Background: %d" with
// the numbers of distinct seed colours. Wrong inputs (null, channel counts, sizes) return
// silently after the first line; unusable outputs (null, wrong channels or depth, too small)
// are refused with a "KMeans: " message on standard error. Refusals leave the outputs untouched.
void KMeans(ITImage* image, ITImage* seedImage, ITImage* fgIndex, ITImage* bgIndex,
            ITImage* fgColours, ITImage* bgColours);

// The clusters of each class from the KMeans calls given this cache. A class's clustering
// depends on nothing but its distinct seed colours in order of first appearance, so when that
// list is the same as at the last call the clusters are taken from here instead of being
// computed again; the outputs are always written anew from the image. The results are bit
// for bit those of a call without cache. Owned by the caller, for example one per image.
class KMeansCache {
 public:
  KMeansCache();
  ~KMeansCache();
  KMeansCache(const KMeansCache&) = delete;
  KMeansCache& operator=(const KMeansCache&) = delete;
  // Forgets both classes.
  void clear();
  // How many classes (0, 1 or 2) the last call took from the cache.
  int reused() const { return lastReused; }

  struct Class;

 private:
  friend void KMeans(ITImage*, ITImage*, ITImage*, ITImage*, ITImage*, ITImage*, KMeansCache*);
  friend void KMeansColours(ITImage*, ITImage*, ITImage*, ITImage*, KMeansCache*);
  friend void KMeansModels(ITImage*, ITImage*, std::unique_ptr<ITImage>*, std::unique_ptr<ITImage>*,
                           KMeansCache*);
  struct State;
  std::unique_ptr<State> state;
  int lastReused = 0;
};

// KMeans as above, with the clusters of an unchanged class taken from cache (nullptr: none)
// and the cache brought up to date. The two classes are clustered on two threads when both
// need it (imbrix::threadCount() above 1).
void KMeans(ITImage* image, ITImage* seedImage, ITImage* fgIndex, ITImage* bgIndex,
            ITImage* fgColours, ITImage* bgColours, KMeansCache* cache);

// KMeans without the cluster numbers: fgColours and bgColours as KMeans writes them, for
// callers that do not keep the numbers (whose images and pages are then spared). The same
// lines, refusals and cache as KMeans.
void KMeansColours(ITImage* image, ITImage* seedImage, ITImage* fgColours, ITImage* bgColours,
                   KMeansCache* cache);

// KMeans for callers that read the colour models only as cluster lists: *fgModel and *bgModel
// become new one-row images (8-bit, 3 channels) of the first KMEANS_CLUSTERS distinct colours
// other than white that fgColours and bgColours would get, in raster order (one white pixel
// when there is none, also for inputs KMeans returns early on), without the outputs of the
// image's size or their pages. A cluster list filled from them is the one filled from those
// outputs. The same lines as KMeans; cache as there.
void KMeansModels(ITImage* image, ITImage* seedImage, std::unique_ptr<ITImage>* fgModel,
                  std::unique_ptr<ITImage>* bgModel, KMeansCache* cache);

// A new one-row image (8-bit, 3 channels) of colours given as 0xRRGGBB, in their order; one
// white pixel when there is none.
std::unique_ptr<ITImage> clusterListImage(const std::vector<uint32_t>& colours);

// Fills a cluster list (64 caller-owned slots of three floats) with the distinct non-white
// colours of a cluster colour image converted to 3 channels of 32-bit float, in order of first
// appearance; the 65th and later distinct colours are dropped, unused slots hold (-1, -1, -1).
// An image without 3 channels or not of float depth leaves the list as it was (the latter with
// an "extractClusters: " message on standard error).
void extractClusters(ITImage* image, float** clusters);

// Stores colour in the first empty slot of the list unless it is white (1, 1, 1), already in
// the list, or all 64 slots are taken.
void insertRGB(const float* colour, float** clusters);

// Smallest over largest Euclidean distance from colour to the 64 slots, empty slots (-1, -1, -1)
// included, in single precision (partial sums and the square root rounded to float). 0 when
// colour equals a slot; 1 for a list without any colour.
float minDelta(const float* colour, float** clusters);

#endif
