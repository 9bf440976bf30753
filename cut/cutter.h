// Cutter: the one interface behind which the cuts of a cut session run (the classic region cut,
// the refined cut), with what a cut reads from the session and how it can end.
#ifndef CUT_CUTTER_H
#define CUT_CUTTER_H

#include <functional>
#include <memory>

#include "cutresult.h"
#include "seeds.h"

class ITImage;

// The region map a cut reads, its region count and the colour image that goes with it; the
// arrays belong to the segmentation they come from (or to the caller's identity map).
struct RegionMap {
  int* labels = nullptr;
  int count = 0;
  const ITImage* colour = nullptr;
};

namespace vornik {

// What a cutter reads for one cut. Everything belongs to the session and stays valid for the
// call; a cutter keeps none of it beyond the call but the counters below.
struct CutInput {
  // The source image (3 channels of 8 bits) and the seeds (the seed image encoding, the
  // image's size, with at least one foreground and one background seed).
  const ITImage* image = nullptr;
  const ITImage* seeds = nullptr;
  int edgePenalty = 0;
  // A box around the object (within the image), or nullptr: every pixel outside it is a
  // background seed. The refined cut then needs no foreground seed (it starts from the box);
  // the classic cut reads seeds that the session has already marked outside the box.
  const seeds::Box* box = nullptr;
  // Foreground pieces without a foreground stroke become background (the refined cut; the
  // classic cut labels every region by its colour and ignores it).
  bool onlyStrokedPieces = false;
  // Pre-segmentation on: the cut works on the held regions. Off: the classic cut takes every
  // pixel as its own region; the refined cut makes regions of its own (the image's watershed)
  // and decides a wider band along their boundary pixel by pixel.
  bool presegment = false;
  // The colours the regions are judged by: the segmentation image with pre-segmentation, the
  // source image without.
  const ITImage* regionColours = nullptr;
  // The held region map, made when a cutter asks for it (without pre-segmentation a new
  // identity map, kept in *identity). Its labels are nullptr when nothing is held.
  std::function<RegionMap(std::unique_ptr<int[]>* identity)> regions;
  // Changes whenever the session holds a new segmentation or new region colours.
  unsigned long segmentation = 0;
  // Changes whenever a snap brings new seeds or a new segmentation: colour models built from
  // the seeds are current while it keeps the value they were built at.
  unsigned long modelInputs = 0;
  // The session's last result (of either cut), which a cut may correct rather than start
  // afresh; nullptr before the first cut or when it labels another size.
  const CutResult* previous = nullptr;
};

// How one cut ended. On CUT_DONE the result holds the new labels; otherwise it is untouched.
enum CutStatus { CUT_DONE, CUT_NO_REGION_MAP, CUT_REFUSED };

class Cutter {
 public:
  virtual ~Cutter() = default;
  // One cut of input into *result (its labels, of the image's size). A refusal leaves a line on
  // the error stream from the step that refused.
  virtual CutStatus cut(const CutInput& input, CutResult* result) = 0;
};

// The refined cut (refinedcut.h) as a session runs it: the cutter is prepared on the image and
// the held regions at the first cut and again whenever the segmentation or the pre-segmentation
// switch changes; a later cut repeats only what depends on the seeds.
std::unique_ptr<Cutter> makeRefinedCutter();

}  // namespace vornik

#endif
