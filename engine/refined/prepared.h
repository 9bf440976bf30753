// Prepared: what RefinedCutter::prepare() keeps of one image and its regions, and the stages
// that fill it (palette, region lists, contrast weights, region borders).
#ifndef VORNIK_REFINED_PREPARED_H
#define VORNIK_REFINED_PREPARED_H

#include <algorithm>
#include <cstdint>
#include <vector>

#include "refined/common.h"
#include "refinedcut.h"

class ITImage;

VORNIK_REFINED_BEGIN

// The region number of every pixel: the caller's map read in place when prepare() may keep it
// and every number lies in range, else a copy of its own. Of default visibility, as Prepared
// (named in the public header) holds one; its functions are inline.
class __attribute__((visibility("default"))) RegionNumbers {
 public:
  int operator[](long p) const { return numbers_[p]; }
  const int* data() const { return numbers_; }
  // Reads map in place (the caller keeps it unchanged); the copy is given up.
  void view(const int* map) {
    Ints().swap(own_);
    numbers_ = map;
  }
  // A copy of pixels numbers, to be written through own() before it is read.
  int* own(long pixels) {
    own_.resize(static_cast<size_t>(pixels));
    numbers_ = own_.data();
    return own_.data();
  }
  void clear() {
    Ints().swap(own_);
    numbers_ = nullptr;
  }

 private:
  const int* numbers_ = nullptr;
  Ints own_;
};

// The arrays of one entry per pixel (or run) are left uninitialised when sized, for the
// parallel stages that write them in full to touch their fresh pages on every thread.
struct Prepared {
  using RegionEdge = RefinedCutter::RegionEdge;
  int width = 0;
  int height = 0;
  int threads = 1;                // workers of prepare()
  // The source colours, 3 bytes per pixel, row y at rgbRows + y * rgbStride: the caller's
  // image read in place, or the packed copy in rgb.
  Bytes rgb;
  const uint8_t* rgbRows = nullptr;
  long rgbStride = 0;
  // floor(p / width) = (p * rowFactor) >> rowShift for every pixel p (p < 2^28).
  uint64_t rowFactor = 0;
  int rowShift = 0;
  Ints colourId;                  // palette entry of every pixel
  std::vector<float> palette;     // 3 floats per entry: the mean colour of its pixels
  std::vector<int> paletteCells;  // mixtureCells(palette)
  RegionNumbers region;           // region of every pixel, all in 0 .. regionCount - 1
  int regionCount = 0;
  bool pixelRegions = false;             // every region is a single pixel: no region stage
  std::vector<int> regionStart;          // regionCount + 1 offsets: region sizes
  Ints regionPixels;                     // pixels grouped by region, while prepare() runs
  std::vector<int> regionRunStart;       // regionCount + 1 offsets into the runs
  // Every run as one word: its palette entry above runCountBits, its pixels below (a longer
  // run of one entry is kept as several, which changes no integer sum over the runs).
  std::vector<uint32_t, DefaultInit<uint32_t>> regionRun;
  int runCountBits = 0;
  std::vector<RegionEdge> edges;         // touching region pairs, a < b, sorted
  std::vector<int> edgesFrom;            // regionCount + 1 offsets: edges of a start at [a]
  std::vector<int> regionNode;           // node of every region in the region graph
  // The strongest squared colour difference near each pixel (with regions), in 16 bits when
  // every difference from the first one that weighs 0 on is held at that one (which changes no
  // weight), else in edgeStrength.
  std::vector<uint16_t, DefaultInit<uint16_t>> narrowStrength;
  Ints edgeStrength;
  std::vector<int32_t> axisWeight;       // contrast weight by squared colour difference
  std::vector<int32_t> diagonalWeight;   // the same divided by sqrt(2)

  long pixels() const { return static_cast<long>(width) * height; }
  const uint8_t* colourRow(long y) const { return rgbRows + y * rgbStride; }
  // The colour of pixel p: its row without a division.
  const uint8_t* colour(long p) const {
    const long y = static_cast<long>((static_cast<uint64_t>(p) * rowFactor) >> rowShift);
    return rgbRows + y * rgbStride + (p - y * width) * 3;
  }
  int32_t runColour(int k) const { return static_cast<int32_t>(regionRun[k] >> runCountBits); }
  int32_t runPixels(int k) const {
    return static_cast<int32_t>(regionRun[k] & ((uint32_t(1) << runCountBits) - 1));
  }
  size_t bins() const { return palette.size() / 3; }
  // Contrast weight of the pair p, q in the region stage.
  int64_t regionPairWeight(long p, long q, bool diagonal) const {
    const int d = narrowStrength.empty() ? std::max(edgeStrength[p], edgeStrength[q])
                                         : std::max(narrowStrength[p], narrowStrength[q]);
    return diagonal ? diagonalWeight[d] : axisWeight[d];
  }
  // Contrast weight of the pixel pair p, q in the band (their own colour difference).
  int64_t pixelPairWeight(long p, long q, bool diagonal) const {
    const int d = squaredDifference(colour(p), colour(q));
    return diagonal ? diagonalWeight[d] : axisWeight[d];
  }
};

// The stages of prepare(), in their order; each reads what the ones before it filled in.
// Every one runs on prepared->threads workers and gives the same result for any count.

// The image's colours (3 channels, 8 bit, width x height already set): with inPlace the
// image's own rows, which the caller keeps, else a packed copy.
void copyColours(const ITImage& image, bool inPlace, Prepared* prepared);
// The colours quantised to bits per channel (3 to 8), each entry the mean colour of the
// image's pixels in it; only entries that occur are kept, numbered in the order of their
// first pixel in raster order. Fills colourId, palette and paletteCells.
void buildPalette(int bits, Prepared* prepared);
// Region numbers from regionMap (w * h entries, regionCount given regions); a pixel outside
// the given range becomes a region of its own, numbered after the given ones in raster order.
// With inPlace and no such pixel the numbers are regionMap itself, which the caller keeps.
void numberRegions(const int* regionMap, int regionCount, bool inPlace, Prepared* prepared);
// The pixels grouped by region (raster order within a region), the region sizes and
// pixelRegions. The grouped pixels are read by the stages of prepare() only; releasePixelGroups
// gives them up when those are done.
void groupRegionPixels(Prepared* prepared);
void releasePixelGroups(Prepared* prepared);
// The colours of every region as runs of (palette entry, pixel count), packed in regionRun.
void listRegionColours(Prepared* prepared);
// The contrast weights by squared colour difference, and (with regions) the strongest
// difference of every pixel to its eight neighbours, widened over radius pixels.
void weighContrast(int radius, Prepared* prepared);
// The summed contrast weights of the borders between touching regions (with regions), and
// where each region's borders start among them.
void sumRegionBorders(Prepared* prepared);
// The region graph's nodes (with regions): the regions in the raster order of their first
// pixels, so that consecutive nodes lie near each other; regions without pixels last.
void orderRegionNodes(Prepared* prepared);

VORNIK_REFINED_END

#endif
