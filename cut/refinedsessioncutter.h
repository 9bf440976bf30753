// RefinedSessionCutter: the refined cut as a cut session runs it (makeRefinedCutter in cutter.h),
// with the regions it makes for itself when the session's pre-segmentation is off.
#ifndef CUT_REFINEDSESSIONCUTTER_H
#define CUT_REFINEDSESSIONCUTTER_H

#include <memory>

#include "cutter.h"

class RefinedCutter;
class Watershed;

namespace vornik {

// One RefinedCutter, prepared on the image and the held regions and kept while they stay, so
// that a later cut repeats only the seeds' part. With pre-segmentation on it prepares on the
// session's regions (CutInput::regions). With it off it does not prepare on one region per
// pixel, whose cut would run every pixel through the pixel-level band: it splits the image into
// catchment basins of the image's own colour gradient (the watershed, without its working image
// or progress lines), so that the region stage labels the bulk and the band still decides the
// pixels along the boundary one by one, in a band wider than for a held segmentation. Those
// regions depend on the image alone and are made once per cutter. The prepared cutter reads the
// session's image and the region map in place rather than copies of them: the session holds
// the image, and the session's segmenter or the cutter's own watershed the map.
class RefinedSessionCutter : public Cutter {
 public:
  RefinedSessionCutter();
  ~RefinedSessionCutter() override;
  CutStatus cut(const CutInput& input, CutResult* result) override;

  // How often the cutter was prepared on new regions since it was made (for tests: a later cut
  // on the same regions prepares nothing).
  int preparations() const { return preparationCount; }
  // The region count of the last preparation, 0 before the first.
  int preparedRegions() const { return regionCount; }

 private:
  bool prepare(const CutInput& input, CutStatus* failure);

  std::unique_ptr<RefinedCutter> refined;
  // The cutter's own regions without pre-segmentation: the prepared cutter reads their map.
  std::unique_ptr<Watershed> ownRegionsKept;
  bool preparedPresegment = false;
  unsigned long preparedFor = 0;
  int preparationCount = 0;
  int regionCount = 0;
};

}  // namespace vornik

#endif
