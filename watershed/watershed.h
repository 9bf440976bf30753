// Watershed pre-segmentation: immersion flooding of an image's smoothed colour gradient into
// catchment basins, fusing of the watershed-line pixels, and the region-mean image.
#ifndef VORNIK_WATERSHED_H
#define VORNIK_WATERSHED_H

#include <memory>
#include <string>
#include <vector>

#include "itimage.h"
#include "largepages.h"

// Splits an image into catchment basins of its gradient landscape (altitudes 0..255).
// Use: constructor, flood(), fuseRegions(), meanImage(), then getLabels() for the region map.
// Progress lines go to standard output (unless off for the thread, itSetProgressOn). The source
// image is only read; it must outlive the object. One object is not for use from two threads
// at once; separate objects on separate threads are independent.
class Watershed {
 public:
  // Label values of the flooding; regions are 1..R until getLabels() shifts them.
  static constexpr int INIT = -1;  // not visited yet
  static constexpr int MASK = -2;  // on the level being flooded, not assigned yet
  static constexpr int WSHED = 0;  // on a watershed line
  // Where the working image (the smoothed gradient) goes unless the constructor is told.
  static constexpr const char* WORKING_IMAGE = "ipltest.png";

  // Altitudes from the source: a copy is box-blurred 3 x 3, turned into the per-channel Sobel
  // gradient magnitude (held to 0..255), blurred again and written to "ipltest.png" (a failed
  // write only prints the writer's message); the altitude of a pixel is the integer mean of
  // its gradient samples over all channels. Sources of other depths than 8 bits are converted
  // to 8 bits first. A null or empty image gives a segmenter without pixels (with a message).
  explicit Watershed(const ITImage* image);
  // The landscape step of that constructor on its own: working (8 bits, any channels) is
  // box-blurred 3 x 3, turned into the per-channel Sobel gradient magnitude and blurred again,
  // in place. Also for benchmarks that time the steps one by one.
  static void smoothGradient(ITImage* working);
  // The same with the working image written to workingImage instead of "ipltest.png" in the
  // current folder; an empty name writes no working image at all.
  Watershed(const ITImage* image, const std::string& workingImage);
  // Takes the altitudes as given: width x height bytes, row-major, copied. No gradient is
  // computed and no file is written; image gives the size and the colours of meanImage().
  // For tests and for callers that bring their own landscape.
  Watershed(const ITImage* image, const unsigned char* altitudes);
  ~Watershed();
  Watershed(const Watershed&) = delete;
  Watershed& operator=(const Watershed&) = delete;

  // Floods the landscape level by level: every label becomes WSHED or a basin number 1..R,
  // in order of discovery; numRegions = R. The altitudes and their sorted order are released
  // afterwards (they are as large as the labels and nothing needs them again), so the landscape
  // is flooded once: a further call changes nothing.
  void flood();
  // Gives every WSHED pixel the most frequent region among its neighbours (ties: the label
  // that reached the winning count first). Pixels whose neighbours were all WSHED take the vote
  // of their neighbours in further passes, so that afterwards every pixel holds a region.
  void fuseRegions();
  // A new image (the caller deletes it): a copy of the source whose samples 0..2 hold the
  // integer mean of each pixel's region (fewer channels: those present). Pixels still on a
  // watershed line keep their own colour. A source of another depth gives an image of that
  // depth, the means taken over its 8-bit conversion. Null when there are no pixels; a plain
  // copy of the source before flood().
  ITImage* meanImage();
  // The same written into out, which must be 8-bit of the source's size and channels (the
  // source must be 8-bit too): every sample of out is replaced, no image is made. False, with a
  // line on the error stream and out unchanged, for any other out or source.
  bool meanImageInto(ITImage* out);
  // The region map, width x height labels, row-major, owned by this object. The first call
  // after flood() or fuseRegions() subtracts 1 from every label (regions 0..R-1) and adds 1 to
  // numRegions; later calls return the same array unchanged. Null before flood().
  int* getLabels();

  // 0 after construction, R after flood(), R + 1 after the first getLabels().
  int numRegions = 0;
  // R, the number of regions flood() found, whatever getLabels() did since: the count to show.
  int regionCount() const { return basinCount; }

 private:
  void computeAltitudes(const ITImage& gradient);
  void sortPixels();
  // The vote of the WSHED pixel (x, y) on the labels as they are (see fuseRegions).
  int voteFor(int x, int y) const;
  void writeMeans(const ITImage& source, ITImage* result, bool copyRows) const;

  const ITImage* image = nullptr;
  std::unique_ptr<ITImage> image8;  // 8-bit conversion of a source of another depth
  int width = 0;
  int height = 0;
  int channels = 0;
  template <typename T>
  using PixelArray = std::vector<T, LargePageAllocator<T>>;
  PixelArray<int> labels;
  PixelArray<unsigned char> altitude;  // row-major, kept for the flooding and released by it
  // By altitude, raster order within one altitude: indices into the flooding grid, which frames
  // the image with one row and column of inert cells on every side. Released by the flooding.
  PixelArray<int> sortedPixels;
  int levelStart[257] = {};
  int minAltitude = 0;
  int maxAltitude = 0;
  int basinCount = 0;  // R, kept apart from numRegions, which getLabels() changes
  bool labelsShifted = true;
};

#endif
