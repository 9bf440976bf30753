// CutSession: what a cut-out keeps from one cut to the next (the image, the held
// segmentation, the colour models, the last labels) and the rules for reusing it.
#ifndef CUT_CUTSESSION_H
#define CUT_CUTSESSION_H

#include <ctime>
#include <memory>
#include <string>

#include "classiccutter.h"
#include "cutdefaults.h"
#include "cutpipeline.h"
#include "cutresult.h"
#include "cutter.h"
#include "itimage.h"
#include "kmeans.h"
#include "msimageprocessor.h"
#include "watershed.h"

class CutSession {
 public:
  // REPORT adds the editor's outputs to a segmentation: the line "Segmentation took %d
  // seconds." and, after a watershed, its region-mean image in "wshedResults.png". REPORT_LINES
  // prints the line only and leaves that file to the caller (the editor writes it later).
  enum Reporting { QUIET, REPORT, REPORT_LINES };
  // The graph cut a snap runs: the classic region cut with the K-means colour models (the
  // default), or the refined cut (refinedcut.h) on the same held segmentation. Each kind is one
  // Cutter of the session (cutter.h); CUT_KINDS counts them.
  enum CutKind { CUT_CLASSIC, CUT_REFINED, CUT_KINDS };
  // How a snap ended. Everything but SNAP_DONE keeps the previous labels. The last three say
  // which seeds a cut lacks: it needs at least one foreground and one background seed.
  enum SnapStatus {
    SNAP_DONE,
    SNAP_NO_SEGMENTATION,
    SNAP_NO_REGION_MAP,
    SNAP_REFUSED,
    SNAP_NO_SEEDS,
    SNAP_NO_FOREGROUND_SEED,
    SNAP_NO_BACKGROUND_SEED
  };

  // A session on image (3 channels of 8 bits for a cut), which it owns from now on. The work
  // images get image's size: the segmentation image (as image), the cluster numbers (1
  // channel) and the cluster colours (3 channels), all of image's depth and white. The
  // segmentation image is made when first asked for or segmented into, and the cluster
  // numbers (which no cut reads) live only while the colour models are built, so that a cut
  // without pre-segmentation holds neither.
  CutSession(std::unique_ptr<ITImage> image, Reporting reporting);
  CutSession(const CutSession&) = delete;
  CutSession& operator=(const CutSession&) = delete;

  // The chosen method, taken as it is (the editor's own choice rule is chooseMethod).
  void setMethod(SegmentMethod method) { segMethod = method; }
  // Pre-segmentation on (Watershed or Mean Shift) or off (the classic cut: every pixel its own
  // region; the refined cut: regions of its own, see CutInput::presegment).
  void setPresegment(bool on) { presegment = on; }
  void setRegionSize(int size) { regionSize = size; }
  // The cut of the next snaps (CUT_CLASSIC or CUT_REFINED; anything else is ignored). Changing
  // it keeps the held segmentation.
  void setCut(CutKind kind) {
    if (kind == CUT_CLASSIC || kind == CUT_REFINED) cutKind = kind;
  }
  CutKind getCut() const { return cutKind; }
  // Whether the refined cut keeps only the foreground pieces that hold a foreground stroke
  // (off by default: pieces the colours and the boundary support are kept, such as every coin
  // of a tray whose strokes touch a few).
  void setOnlyStrokedPieces(bool on) { onlyStrokedPieces = on; }
  bool getOnlyStrokedPieces() const { return onlyStrokedPieces; }
  // Compact colour models for the classic cut (see ClassicCutter::setCompactModels).
  void setCompactModels(bool on) {
    if (classic) classic->setCompactModels(on);
  }
  // A box around the object for the next snaps: every pixel outside it is a background seed
  // (for either cut), and the refined cut needs no foreground stroke (it starts from the box).
  // The box is clipped to the image; false, with the box left as it was, for one that holds
  // no pixel of the image (width or height below 1, or wholly outside).
  bool setBox(const seeds::Box& box);
  void clearBox();
  // The held box (clipped), or nullptr.
  const seeds::Box* getBox() const { return hasBox ? &box : nullptr; }
  // The "Segment" choice: None only switches pre-segmentation off and keeps what is held;
  // another method switches it on and gives up a held segmentation of a different method.
  void chooseMethod(SegmentMethod method);
  // Where the watershed writes its working image (default "ipltest.png" in the current folder;
  // empty: nowhere).
  void setWorkingImage(const std::string& path) { workingImage = path; }
  // A file the session never writes over (the file the image was read from): a working or
  // report file of that name is left out, with a line on the error stream. Empty: none.
  void setKeptFile(const std::string& path) { keptFile = path; }
  // Whether the session's rule lets name be written: false, after a line on the error stream
  // naming the file, when it is the kept file.
  bool mayWrite(const std::string& name) const;
  // A segmentation image was put into getSegImage() from outside: the next cut reuses it.
  void markSegmentationValid() {
    segValid = true;
    // New region colours: what the cutters prepared on the old ones is stale.
    ++segGeneration;
    if (classic) classic->forgetClusters();
  }

  // Runs the chosen pre-segmenter on the image into the segmentation image and holds it with
  // its method and region size. Without a segmenter (None) only the state is recorded. A
  // segmenter that fails leaves everything as it was, prints a line on the error stream and
  // returns false.
  bool segment();
  // One cut with seeds (the seed image encoding, the image's size), as "Snap It!" runs it:
  // refused at once (checkSeeds, with the held box and cut kind) without the seeds the cut
  // needs, then pre-segmentation when none is held for the chosen region size, and the chosen cut
  // with edgePenalty. seedsChanged says that the seeds differ from those of the last snap: with a
  // segmentation just made it makes colour models built from the seeds current again (the
  // classic cut's K-means models are rebuilt at its next snap; the refined cut builds its own
  // from the seeds at every cut and keeps what depends only on the image and the held regions
  // from one snap to the next). On SNAP_DONE getResult() holds the new labels. Prints nothing
  // of its own but the progress lines of the steps it runs.
  SnapStatus snap(const ITImage* seeds, bool seedsChanged, int edgePenalty);
  // Whether seeds (the seed image encoding) hold what a cut needs: SNAP_DONE with at least one
  // foreground and one background seed, else SNAP_NO_SEEDS, SNAP_NO_FOREGROUND_SEED or
  // SNAP_NO_BACKGROUND_SEED (SNAP_REFUSED for a missing or not 4-channel 8-bit image). snap()
  // asks it first; a front end may ask it before any other work.
  static SnapStatus checkSeeds(const ITImage* seeds);
  // checkSeeds for a snap of cut kind with box (clipped to the seeds' size, or nullptr): the
  // pixels outside the box are background seeds and strokes outside it count for nothing; the
  // refined cut needs no foreground seed with a box (SNAP_DONE with only background seeds),
  // the classic cut still does (SNAP_NO_FOREGROUND_SEED).
  static SnapStatus checkSeeds(const ITImage* seeds, const seeds::Box* box, CutKind kind);
  // The seed kinds a status of missing seeds names, as the front ends' messages say them
  // ("the seeds hold no ... seed"): "foreground and no background", "foreground" or
  // "background"; nullptr for any other status.
  static const char* missingSeedKinds(SnapStatus status);
  // The region map the next cut reads: without pre-segmentation a new identity map (kept in
  // *identity), after a watershed its labels with the count read before getLabels() shifts
  // them, otherwise the mean shift labels. labels is nullptr when nothing is held.
  RegionMap regionMap(std::unique_ptr<int[]>* identity);

  ITImage* getImage() const { return image.get(); }
  ITImage* getSegImage() const;
  // The classic cut's colour models (white until its first snap builds them).
  ITImage* getFgColours() const { return classic ? classic->getFgColours() : nullptr; }
  ITImage* getBgColours() const { return classic ? classic->getBgColours() : nullptr; }
  // The clusters kept from the classic cut's last colour models (see KMeansCache).
  const KMeansCache& getKMeansCache() const;
  // The last cut: its labels (1 foreground, 0 background, row-major); empty before the first.
  const vornik::CutResult& getResult() const { return result; }
  // Makes kept the last cut, as if a snap had given it (a front end's undo brings back the cut
  // that went with earlier seeds); the held segmentation and colour models stay.
  void restoreResult(vornik::CutResult kept) { result = std::move(kept); }
  // Hands the last cut to the caller and leaves the session's result empty.
  vornik::CutResult takeResult() { return std::move(result); }
  const Watershed* getWatershed() const { return wshed.get(); }
  const msImageProcessor* getMsProcessor() const { return msProcessor.get(); }
  SegmentMethod getMethod() const { return segMethod; }
  SegmentMethod getLastMethod() const { return lastSegMethod; }
  bool getPresegment() const { return presegment; }
  int getRegionSize() const { return regionSize; }
  bool getSegValid() const { return segValid; }

 private:
  bool heldRegionMap() const;

  Reporting reporting;
  std::unique_ptr<ITImage> image;
  mutable std::unique_ptr<ITImage> segImage;  // made by getSegImage()
  std::unique_ptr<Watershed> wshed;
  std::unique_ptr<msImageProcessor> msProcessor;
  vornik::CutResult result;
  std::time_t segStart = 0;
  std::time_t segEnd = 0;
  bool presegment = true;
  int regionSize = cutdefaults::REGION_SIZE;
  // Starts at the initial regionSize so that a cut after a loaded segmentation reuses it.
  int segRegionSize = cutdefaults::REGION_SIZE;
  SegmentMethod segMethod =
      vornik::defaultChoice<SegmentMethod>(vornik::choiceSetting(vornik::SEGMENT));
  SegmentMethod lastSegMethod = SEGMENT_NONE;
  bool segValid = false;
  std::string workingImage = Watershed::WORKING_IMAGE;
  std::string keptFile;
  CutKind cutKind = vornik::defaultChoice<CutKind>(vornik::choiceSetting(vornik::CUT));
  bool onlyStrokedPieces = vornik::flagSetting(vornik::ONLY_STROKED_PIECES).defaultValue;
  seeds::Box box;
  bool hasBox = false;
  bool boxChanged = false;  // since the last snap: the classic models are rebuilt
  // Counts the segmentations made, so that a cutter knows when its regions are old.
  unsigned long segGeneration = 0;
  // Counts the snaps that brought new seeds or a new segmentation (CutInput::modelInputs).
  unsigned long modelInputs = 0;
  // The cutters, one per kind; the classic one also holds the colour models the editor shows.
  vornik::ClassicCutter* classic = nullptr;
  std::unique_ptr<vornik::Cutter> cutters[CUT_KINDS];
};

#endif
