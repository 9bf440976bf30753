// RefinedCut: colour-histogram models of the two labels, a region-level min cut of the energy
// "data cost of every pixel + contrast-weighted cost of every 8-neighbour pair across the
// boundary", repeated with re-estimated models until the labels settle, then the same energy
// minimised pixel by pixel in a band along the boundary. All costs are 64-bit integers, so
// sums do not depend on the order of summation and the threads cannot change any label. The
// stages live in refined/; this file holds the two drivers over them.
#include "refinedcut.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <new>

#include "itimage.h"
#include "refined/cutstate.h"
#include "refined/prepared.h"
#include "workerpool.h"

using vornik::refined::CutBuffers;
using vornik::refined::CutState;
using vornik::refined::Prepared;

namespace {

// Cuts of up to this many pixels hold the pool's workers awake (WorkerPoolHold): their loops
// are so short that a worker's wake-up is a large part of one. Larger cuts' loops are not, and
// watching through their longer sequential steps would only spend processor time.
constexpr long HOLD_PIXELS = 4L << 20;

}  // namespace

RefinedCutter::RefinedCutter() = default;
RefinedCutter::~RefinedCutter() = default;

bool RefinedCutter::prepare(const ITImage* image, const int* regionMap, int regionCount,
                            InputUse inputUse) {
  width_ = height_ = 0;
  if (image == nullptr || regionMap == nullptr || regionCount < 1) {
    std::fprintf(stderr, "RefinedCutter::prepare: no image, no region map or no region\n");
    return false;
  }
  if (image->getNumChannels() != 3 || image->getDepth() != IPL_DEPTH_8U || image->getWidth() < 1 ||
      image->getHeight() < 1 ||
      static_cast<long>(image->getWidth()) * image->getHeight() > (1L << 28)) {
    std::fprintf(stderr, "RefinedCutter::prepare: needs a 3-channel 8-bit image\n");
    return false;
  }
  try {
    namespace refined = vornik::refined;
    // Many short parallel loops follow one another.
    const WorkerPoolHold hold(static_cast<long>(image->getWidth()) * image->getHeight() <=
                              HOLD_PIXELS);
    if (!prepared_) prepared_ = std::make_unique<Prepared>();
    {
      // The region graph's arcs in the buffers belong to the regions prepared before.
      std::lock_guard<std::mutex> lock(buffersLock_);
      buffers_.reset();
    }
    Prepared* pr = prepared_.get();
    pr->width = image->getWidth();
    pr->height = image->getHeight();
    pr->threads = workerCount(options_.threads);
    const bool inPlace = inputUse == READ_IN_PLACE;
    refined::copyColours(*image, inPlace, pr);
    refined::buildPalette(options_.paletteBits, pr);
    refined::numberRegions(regionMap, regionCount, inPlace, pr);
    refined::groupRegionPixels(pr);
    refined::listRegionColours(pr);
    refined::weighContrast(std::max(0, options_.regionContrastRadius), pr);
    refined::sumRegionBorders(pr);
    refined::orderRegionNodes(pr);
    // The cuts need region sizes only, not the grouped pixels.
    refined::releasePixelGroups(pr);
    width_ = pr->width;
    height_ = pr->height;
    return true;
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "RefinedCutter::prepare: not enough memory\n");
  } catch (const std::exception& error) {
    std::fprintf(stderr, "RefinedCutter::prepare: %s\n", error.what());
  }
  width_ = height_ = 0;
  return false;
}

int* RefinedCutter::cut(const ITImage* seedImage, int edgePenalty, RefinedCutStats* stats,
                        const seeds::Box* box, const uint8_t* previous) const {
  return cutAs<int>(seedImage, edgePenalty, stats, box, previous);
}

uint8_t* RefinedCutter::cutBytes(const ITImage* seedImage, int edgePenalty,
                                 RefinedCutStats* stats, const seeds::Box* box,
                                 const uint8_t* previous) const {
  return cutAs<uint8_t>(seedImage, edgePenalty, stats, box, previous);
}

template <typename Label>
Label* RefinedCutter::cutAs(const ITImage* seedImage, int edgePenalty, RefinedCutStats* stats,
                            const seeds::Box* box, const uint8_t* previous) const {
  if (!prepared()) {
    std::fprintf(stderr, "RefinedCutter::cut: nothing prepared\n");
    return nullptr;
  }
  if (seedImage == nullptr || seedImage->getNumChannels() != 4 ||
      seedImage->getDepth() != IPL_DEPTH_8U || seedImage->getWidth() != width_ ||
      seedImage->getHeight() != height_) {
    std::fprintf(stderr,
                 "RefinedCutter::cut: needs a 4-channel 8-bit seed image of %d x %d pixels\n",
                 width_, height_);
    return nullptr;
  }
  seeds::Box clipped;
  if (box != nullptr && !seeds::clipBox(*box, width_, height_, &clipped)) {
    std::fprintf(stderr, "RefinedCutter::cut: the box %d,%d,%d,%d holds no pixel of the image\n",
                 box->x, box->y, box->width, box->height);
    return nullptr;
  }
  try {
    namespace refined = vornik::refined;
    // Dozens of short parallel loops follow one another.
    const WorkerPoolHold hold(prepared_->pixels() <= HOLD_PIXELS);
    const RefinedCutOptions& opt = options_;
    // The buffers of the cuts before, unless another thread's cut holds them.
    std::unique_lock<std::mutex> lock(buffersLock_, std::try_to_lock);
    std::unique_ptr<CutBuffers> own;
    CutBuffers* buffers = nullptr;
    if (lock.owns_lock()) {
      if (!buffers_) buffers_ = std::make_unique<CutBuffers>();
      buffers = buffers_.get();
    } else {
      own = std::make_unique<CutBuffers>();
      buffers = own.get();
    }
    CutState state;
    state.buffers = buffers;
    state.seed.swap(buffers->seed);
    state.label.swap(buffers->label);
    state.seedPixels.swap(buffers->seedPixels);
    state.image = prepared_.get();
    // The stages' loops, too, use every processor that VORNIK_THREADS allows unless the options
    // fix the count (a 1 MP later snap took 11.4 ms on 8 workers, 9.8 on 15; 24 MP the same).
    state.threads = opt.threads > 0 ? workerCount(opt.threads) : processorCount();
    state.components = std::max(1, std::min(opt.components, 16));
    state.cellsPerComponent = std::max(0, opt.cellsPerComponent);
    state.unmarkedWeight = std::max(0.0, std::min(opt.unmarkedWeight, 16.0));
    // The max-flow searches are many independent jobs: they use every processor that
    // VORNIK_THREADS allows unless the options fix the thread count.
    state.searchThreads = opt.threads > 0 ? state.threads : processorCount();
    const int penalty = std::max(0, std::min(edgePenalty, 100));
    const double scale =
        opt.referencePixels > 0
            ? std::sqrt(static_cast<double>(state.image->pixels()) / opt.referencePixels)
            : 1.0;
    state.gamma = std::llround(opt.smoothnessPerPenalty * penalty * scale * refined::COST_UNIT);
    auto stageStart = std::chrono::steady_clock::now();
    state.previous = previous;
    state.seedWeight = std::max(1, std::min(opt.seedWeight, 1000));
    refined::scanSeeds(*seedImage, &state);
    // The strokes' places before the box adds its outside as seeds: the user drew the strokes,
    // not the box's outside, and a box alone pulls nothing.
    refined::strokePlaces(opt, &state);
    if (box != nullptr) refined::applyBox(clipped, &state);
    if (state.boxStart) {
      refined::startFromBox(&state);
    } else if (previous && opt.previousStart == PREVIOUS_ONLY) {
      refined::startFromPrevious(&state);
    } else {
      refined::startModels(opt.backgroundStart, &state);
    }
    state.stats.startMs = refined::msSince(stageStart);
    if (state.image->pixelRegions) {
      stageStart = std::chrono::steady_clock::now();
      refined::cutWholeImage(&state);
    } else {
      refined::cutRegions(opt, &state);  // sets regionMs
      stageStart = std::chrono::steady_clock::now();
      refined::cutBandRounds(opt, &state);
    }
    state.stats.bandMs = refined::msSince(stageStart);
    stageStart = std::chrono::steady_clock::now();
    refined::cleanUpPieces(opt, &state);
    std::unique_ptr<Label[]> result(new Label[static_cast<size_t>(state.image->pixels())]);
    refined::writeResult(state, result.get());
    state.stats.finishMs = refined::msSince(stageStart);
    if (stats != nullptr) *stats = state.stats;
    state.seed.swap(buffers->seed);
    state.label.swap(buffers->label);
    state.seedPixels.swap(buffers->seedPixels);
    return result.release();
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "RefinedCutter::cut: not enough memory\n");
  } catch (const std::exception& error) {
    std::fprintf(stderr, "RefinedCutter::cut: %s\n", error.what());
  }
  return nullptr;
}

int* RefinedCut(const ITImage* image, const ITImage* seedImage, const int* regionMap,
                int regionCount, int edgePenalty, RefinedCutStats* stats) {
  RefinedCutter cutter;
  if (!cutter.prepare(image, regionMap, regionCount)) return nullptr;
  return cutter.cut(seedImage, edgePenalty, stats);
}
