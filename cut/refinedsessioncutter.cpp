// The refined cut as a cut session runs it: one RefinedCutter, prepared on the image and the
// held regions (or, without pre-segmentation, on regions of its own) and kept while they stay.
#include "refinedsessioncutter.h"

#include <cstdio>
#include <memory>
#include <string>

#include "itimage.h"
#include "progress.h"
#include "refinedcut.h"
#include "watershed.h"

namespace vornik {

namespace {

// The pixel-level band around the region-level boundary on the cutter's own regions, in
// pixels: wider than the engine's default for a held segmentation, since a user who switched
// pre-segmentation off asked for decisions pixel by pixel (on the tune half of the scene set
// 16 to 24 pixels measured best, soft edges and camouflage gaining most, at a small share of the
// time of a band over the whole image).
constexpr int OWN_REGIONS_BAND_WIDTH = 20;

// The catchment basins of image's colour gradient as a region map, the same regions the
// session's watershed holds. Written nowhere and silent: the user asked for no segmentation.
// Null, with a line on the error stream, when the watershed finds no regions.
std::unique_ptr<Watershed> ownRegions(const ITImage* image, RegionMap* map) {
  const ITProgressScope quiet(false);
  auto wshed = std::make_unique<Watershed>(image, std::string());
  wshed->flood();
  wshed->fuseRegions();
  // Read the count first: the first getLabels() shifts the labels and raises the count.
  map->count = wshed->numRegions;
  map->labels = wshed->getLabels();
  if (!map->labels || map->count < 1) {
    std::fprintf(stderr, "RefinedSessionCutter::cut: the image gave no regions; nothing cut\n");
    return nullptr;
  }
  return wshed;
}

}  // namespace

RefinedSessionCutter::RefinedSessionCutter() = default;
RefinedSessionCutter::~RefinedSessionCutter() = default;

bool RefinedSessionCutter::prepare(const CutInput& input, CutStatus* failure) {
  std::unique_ptr<int[]> identity;
  std::unique_ptr<Watershed> own;
  RegionMap map;
  if (input.presegment) {
    map = input.regions(&identity);
    if (!map.labels) {
      *failure = CUT_NO_REGION_MAP;
      return false;
    }
  } else {
    own = ownRegions(input.image, &map);
    if (!own) {
      *failure = CUT_REFUSED;
      return false;
    }
  }
  // The cutter reads the image and the map in place: the session's image never changes, the
  // held segmentation's map stays unchanged while its generation does (a new one prepares
  // again), and the cutter's own regions are kept here.
  refined.reset();
  ownRegionsKept.reset();
  refined = std::make_unique<RefinedCutter>();
  if (!input.presegment) {
    RefinedCutOptions options = refined->options();
    options.bandWidth = OWN_REGIONS_BAND_WIDTH;
    refined->setOptions(options);
  }
  if (!refined->prepare(input.image, map.labels, map.count, RefinedCutter::READ_IN_PLACE)) {
    refined.reset();
    *failure = CUT_REFUSED;
    return false;
  }
  ownRegionsKept = std::move(own);
  preparedPresegment = input.presegment;
  preparedFor = input.segmentation;
  ++preparationCount;
  regionCount = map.count;
  return true;
}

CutStatus RefinedSessionCutter::cut(const CutInput& input, CutResult* result) {
  // The held regions stay valid while the same segmentation is held (a watershed's count may
  // grow by one empty region after the first snap, which changes no label); the cutter's own
  // regions depend on the image alone, which a session never changes.
  if (!refined || preparedPresegment != input.presegment ||
      (input.presegment && preparedFor != input.segmentation)) {
    CutStatus failure = CUT_REFUSED;
    if (!prepare(input, &failure)) return failure;
  }
  RefinedCutOptions options = refined->options();
  options.seededPiecesOnly = input.onlyStrokedPieces;
  refined->setOptions(options);
  // A later cut corrects the session's last result (see RefinedCutOptions::previousStart).
  uint8_t* labels = refined->cutBytes(input.seeds, input.edgePenalty, nullptr, input.box,
                                      input.previous ? input.previous->labels.get() : nullptr);
  if (!labels) return CUT_REFUSED;
  result->labels.reset(labels);
  result->width = refined->width();
  result->height = refined->height();
  return CUT_DONE;
}

std::unique_ptr<Cutter> makeRefinedCutter() {
  return std::make_unique<RefinedSessionCutter>();
}

}  // namespace vornik
