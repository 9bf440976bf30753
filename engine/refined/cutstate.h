// CutState: what the stages of one RefinedCutter::cut() share (seeds, labels, colour models),
// and the stages in the order the cut runs them.
#ifndef VORNIK_REFINED_CUTSTATE_H
#define VORNIK_REFINED_CUTSTATE_H

#include <cstdint>
#include <utility>
#include <vector>

#include "colourmixture.h"
#include "piecesearch.h"
#include "refined/common.h"
#include "refined/prepared.h"
#include "refinedcut.h"
#include "workerpool.h"

class ITImage;

VORNIK_REFINED_BEGIN

// Buffers that one cut leaves to the next cut of the same cutter, so that a later snap
// writes into pages it touched before instead of fresh ones (a fresh page costs a fault and
// its zeroing; at 24 MP these are several hundred MB per snap). No content carries over:
// every stage writes what it reads before it reads it. The region graph's arcs are the
// exception: they depend only on the prepared regions and are built once, by the first cut.
struct CutBuffers {
  Bytes seed, label;            // lent to CutState for the cut
  std::vector<int> seedPixels;  // lent to CutState for the cut
  Bytes inBand;                 // the band (bandstage.cpp)
  Ints node;                    // band node of every pixel, and the band's boundary before it
  // The region graph (regionstage.cpp): arcs of every border of the prepared regions, whatever
  // its weight, so that the arcs never depend on the seeds (a border whose weight the seeds
  // take away gets no capacity, and an arc without capacity changes no cut).
  bool regionArcs = false;  // the arcs below are built
  RegionFlow regionFlow;
  std::vector<int> arcEdge;          // border of every arc
  std::vector<int64_t> arcCapacity;  // capacity of every arc in this cut
  std::vector<int64_t> edgeWeight;   // border weights without their seed pixels
};

struct CutState {
  const Prepared* image = nullptr;      // the prepared image and regions, read only
  int threads = 1;                      // workers of the stages
  int searchThreads = 1;                // workers of the max-flow searches
  int components = 5;                   // Gaussian components of each colour model
  int cellsPerComponent = 0;            // fitting cells a component needs at least (0: none)
  int64_t gamma = 0;                    // smoothness weight, in data cost units per contrast weight
  double unmarkedWeight = 0;            // weight of an unmarked pixel in a START_WEIGHTED start
  Bytes seed;                           // seeds::Kind of every pixel
  Bytes label;                          // current pixel labels
  std::vector<int> seedPixels;          // the seed pixels in raster order
  bool boxStart = false;                // a box and no foreground seed (startFromBox)
  std::vector<int32_t> costFg, costBg;  // data cost of every palette entry per label
  const uint8_t* previous = nullptr;    // an earlier labelling (nonzero foreground), or none
  int seedWeight = 1;                   // weight of a seed pixel in every model fit
  // Costs by where the strokes lie (strokePlaces), by cell of sideCell x sideCell pixels,
  // sideWidth cells a row; each array is empty when its cost is off in this cut.
  int sideCell = 1, sideWidth = 0;
  std::vector<int32_t> sideFg, sideBg;  // paid by an unseeded pixel as foreground, background
  std::vector<int32_t> keep;            // paid by an unseeded pixel for leaving previous's label
  std::vector<int64_t> seedFg, seedBg;  // palette histograms of the strokes (seedWeight > 1)
  CutBuffers* buffers = nullptr;        // reused arrays (never null during a cut)
  RefinedCutStats stats;
};

// Sums partial palette counts (2 x bins each: the first set's, then the second's; empty ones
// left out) into first and second, every entry in the order of the parts, ranges of entries in
// parallel.
inline void sumPartialCounts(int threads, size_t bins,
                             const std::vector<std::vector<int64_t>>& partial,
                             std::vector<int64_t>* first, std::vector<int64_t>* second) {
  first->resize(bins);
  second->resize(bins);
  int64_t* a = first->data();
  int64_t* b = second->data();
  parallelChunks(threads, static_cast<long>(bins), static_cast<long>(partial.size()),
                 [&](int, long i0, long i1) {
                   for (long i = i0; i < i1; ++i) {
                     int64_t inFirst = 0, inSecond = 0;
                     for (const std::vector<int64_t>& part : partial) {
                       if (part.empty()) continue;
                       inFirst += part[i];
                       inSecond += part[bins + i];
                     }
                     a[i] = inFirst;
                     b[i] = inSecond;
                   }
                 });
}

// Palette histograms of two disjoint pixel sets in one pass: side(pixel) is 0 for the first,
// 1 for the second, anything else for neither. Row blocks count on their own and the counts
// are summed in block order.
template <typename Side>
void histograms(const CutState& state, Side side, std::vector<int64_t>* first,
                std::vector<int64_t>* second) {
  const size_t bins = state.image->bins();
  const int32_t* colour = state.image->colourId.data();
  std::vector<std::vector<int64_t>> partial(static_cast<size_t>(state.threads));
  parallelChunks(state.threads, state.image->pixels(), [&](int chunk, long begin, long end) {
    std::vector<int64_t> counts(bins * 2, 0);
    for (long p = begin; p < end; ++p) {
      const int k = side(p);
      if (k == 0 || k == 1) ++counts[k * bins + colour[p]];
    }
    partial[chunk].swap(counts);
  });
  sumPartialCounts(state.threads, bins, partial, first, second);
}

// The cost tables of the colour models of two palette histograms.
void fitModels(const CutState& state, std::vector<int64_t> first, std::vector<int64_t> second,
               std::vector<int32_t>* firstCost, std::vector<int32_t>* secondCost);

// Colour models of two disjoint pixel sets (see histograms).
template <typename Side>
void models(const CutState& state, Side side, std::vector<int32_t>* first,
            std::vector<int32_t>* second) {
  std::vector<int64_t> a, b;
  histograms(state, side, &a, &b);
  fitModels(state, std::move(a), std::move(b), first, second);
}

// The stages of cut(). Each reads the state the ones before it left and fails only by
// throwing (std::bad_alloc), which cut() turns into its message.

// Seeds and first labels of every pixel from seedImage (4 channels, the prepared size), and
// the seed pixels in raster order.
void scanSeeds(const ITImage& seedImage, CutState* state);
// Every pixel outside box (clipped to the image) becomes a background seed; the seed pixels
// are listed again. Without a foreground seed sets boxStart and labels the unseeded pixels
// inside the box foreground.
void applyBox(const seeds::Box& box, CutState* state);
// The first colour models of a box start: the pixels that are not background seeds (all of
// them inside the box) against the background seeds.
void startFromBox(CutState* state);
// The first colour models, as RefinedCutOptions::backgroundStart says.
void startModels(int backgroundStart, CutState* state);
// The first colour models from the previous labelling and the strokes.
void startFromPrevious(CutState* state);
// The costs by where the strokes lie (RefinedCutOptions::strokeSide and keepPrevious) from
// the seeds and the previous labelling; empty when off.
void strokePlaces(const RefinedCutOptions& options, CutState* state);
// What unseeded pixel p at (x, y) pays for the label foreground (or background) besides its
// colour: the stroke pull and, in a correction, the cost of leaving the previous label.
inline int64_t placeCost(const CutState& state, long p, int x, int y, bool foreground) {
  const size_t cell =
      static_cast<size_t>(y / state.sideCell) * state.sideWidth + x / state.sideCell;
  int64_t cost = 0;
  if (!state.sideFg.empty()) cost += (foreground ? state.sideFg : state.sideBg)[cell];
  if (!state.keep.empty() && (state.previous[p] != 0) != foreground) cost += state.keep[cell];
  return cost;
}
inline bool hasPlaceCosts(const CutState& state) {
  return !state.sideFg.empty() || !state.keep.empty();
}
// Colour models re-estimated from the current labels.
void refitModels(CutState* state);
// Region stage: region-level cuts until the labels settle or rounds run out; every pixel then
// takes its region's label or its seed's. Sets stats.regions, regionRounds and regionMs.
void cutRegions(const RefinedCutOptions& options, CutState* state);
// Pixel stage after the region stage: a band along the boundary, cut pixel by pixel
// options.bandRounds times at most. Sets stats.bandPixels and bandRounds.
void cutBandRounds(const RefinedCutOptions& options, CutState* state);
// Pixel stage without regions (every region one pixel): the whole image is the band, cut
// PIXEL_ROUNDS times at most.
void cutWholeImage(CutState* state);
// Pixel-level cut of the unseeded pixels with inBand set; every other pixel keeps its label
// and enters as a fixed neighbour. Returns whether a label changed; sets stats.bandPixels.
bool cutBand(const Bytes& inBand, CutState* state);
// Clean-up of the labels: unseeded foreground pieces and small holes, as options say.
void cleanUpPieces(const RefinedCutOptions& options, CutState* state);
// The labels (1 foreground, 0 background; seeds keep their label) into result (w * h entries,
// int or uint8_t).
template <typename Label>
void writeResult(const CutState& state, Label* result);

VORNIK_REFINED_END

#endif
