// The refined cut as a cut session runs it: one RefinedCutter, prepared on the image and the
// held regions and kept while they stay, so that a later cut repeats only the seeds' part.
#include <memory>

#include "cutter.h"
#include "itimage.h"
#include "refinedcut.h"

namespace vornik {

namespace {

class RefinedSessionCutter : public Cutter {
 public:
  CutStatus cut(const CutInput& input, CutResult* result) override {
    // The cutter's regions stay valid while the same segmentation is held (a watershed's count
    // may grow by one empty region after the first snap, which changes no label).
    if (!refined || preparedPresegment != input.presegment ||
        (input.presegment && preparedFor != input.segmentation)) {
      std::unique_ptr<int[]> identity;
      const RegionMap map = input.regions(&identity);
      if (!map.labels) return CUT_NO_REGION_MAP;
      refined = std::make_unique<RefinedCutter>();
      if (!refined->prepare(input.image, map.labels, map.count)) {
        refined.reset();
        return CUT_REFUSED;
      }
      preparedPresegment = input.presegment;
      preparedFor = input.segmentation;
    }
    RefinedCutOptions options = refined->options();
    options.seededPiecesOnly = input.onlyStrokedPieces;
    refined->setOptions(options);
    int* labels = refined->cut(input.seeds, input.edgePenalty, nullptr, input.box);
    if (!labels) return CUT_REFUSED;
    result->labels.reset(labels);
    result->width = refined->width();
    result->height = refined->height();
    return CUT_DONE;
  }

 private:
  std::unique_ptr<RefinedCutter> refined;
  bool preparedPresegment = false;
  unsigned long preparedFor = 0;
};

}  // namespace

std::unique_ptr<Cutter> makeRefinedCutter() {
  return std::make_unique<RefinedSessionCutter>();
}

}  // namespace vornik
