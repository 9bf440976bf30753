// CutSession: what a cut-out keeps from one cut to the next (the image, the held
// segmentation, the colour models, the last labels) and the rules for reusing it.
#ifndef CUT_CUTSESSION_H
#define CUT_CUTSESSION_H

#include <ctime>
#include <memory>
#include <string>

#include "cutdefaults.h"
#include "cutpipeline.h"
#include "itimage.h"
#include "kmeans.h"
#include "msimageprocessor.h"
#include "refinedcut.h"
#include "watershed.h"

// The region map a cut reads, its region count and the colour image that goes with it; the
// arrays belong to the segmentation they come from (or to the caller's identity map).
struct RegionMap {
  int* labels = nullptr;
  int count = 0;
  const ITImage* colour = nullptr;
};

class CutSession {
 public:
  // REPORT adds the editor's outputs to a segmentation: the line "Segmentation took %d
  // seconds." and, after a watershed, its region-mean image in "wshedResults.png". REPORT_LINES
  // prints the line only and leaves that file to the caller (the editor writes it later).
  enum Reporting { QUIET, REPORT, REPORT_LINES };
  // The graph cut a snap runs: the classic region cut with the K-means colour models (the
  // default), or the refined cut (refinedcut.h) on the same held segmentation.
  enum CutKind { CUT_CLASSIC, CUT_REFINED };
  // How a snap ended. Everything but SNAP_DONE keeps the previous labels.
  enum SnapStatus { SNAP_DONE, SNAP_NO_SEGMENTATION, SNAP_NO_REGION_MAP, SNAP_REFUSED };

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
  // Pre-segmentation on (Watershed or Mean Shift) or off (every pixel its own region).
  void setPresegment(bool on) { presegment = on; }
  void setRegionSize(int size) { regionSize = size; }
  // The cut of the next snaps. Changing it keeps the held segmentation.
  void setCut(CutKind kind) { cutKind = kind; }
  CutKind getCut() const { return cutKind; }
  // Compact colour models (off by default): after KMeans the cluster colour images are
  // replaced by one-row images of the colours the cut reads from them (the first 64 distinct
  // colours other than white, in raster order), which give the cut the same cluster lists in a
  // fraction of the memory. For callers that do not show the full-size images.
  void setCompactModels(bool on) { compactModels = on; }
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
    kmeansCache.clear();
  }

  // Runs the chosen pre-segmenter on the image into the segmentation image and holds it with
  // its method and region size. Without a segmenter (None) only the state is recorded. A
  // segmenter that fails leaves everything as it was, prints a line on the error stream and
  // returns false.
  bool segment();
  // One cut with seeds (the seed image encoding, the image's size), as "Snap It!" runs it:
  // pre-segmentation when none is held for the chosen region size, colour models when a
  // segmentation was just made or seedsChanged, then the graph cut with edgePenalty. On
  // SNAP_DONE getResults() holds the new labels. The refined cut builds its own colour models
  // from the seeds and keeps what depends only on the image and the held regions from one
  // snap to the next; the K-means models are then rebuilt by the next classic snap.
  SnapStatus snap(const ITImage* seeds, bool seedsChanged, int edgePenalty);
  // The region map the next cut reads: without pre-segmentation a new identity map (kept in
  // *identity), after a watershed its labels with the count read before getLabels() shifts
  // them, otherwise the mean shift labels. labels is nullptr when nothing is held.
  RegionMap regionMap(std::unique_ptr<int[]>* identity);

  ITImage* getImage() const { return image.get(); }
  ITImage* getSegImage() const;
  ITImage* getFgColours() const { return fgColours.get(); }
  ITImage* getBgColours() const { return bgColours.get(); }
  // The clusters kept from the last colour models (see KMeansCache).
  const KMeansCache& getKMeansCache() const { return kmeansCache; }
  // Labels of the last cut (1 foreground, 0 background), row-major; nullptr before the first.
  int* getResults() const { return results.get(); }
  const Watershed* getWatershed() const { return wshed.get(); }
  const msImageProcessor* getMsProcessor() const { return msProcessor.get(); }
  SegmentMethod getMethod() const { return segMethod; }
  SegmentMethod getLastMethod() const { return lastSegMethod; }
  bool getPresegment() const { return presegment; }
  int getRegionSize() const { return regionSize; }
  bool getSegValid() const { return segValid; }

 private:
  bool heldRegionMap() const;
  int* refinedCut(const RegionMap& map, const ITImage* seeds, int edgePenalty);
  void colourModels(const ITImage* colour, const ITImage* seeds);

  Reporting reporting;
  std::unique_ptr<ITImage> image;
  mutable std::unique_ptr<ITImage> segImage;  // made by getSegImage()
  std::unique_ptr<ITImage> fgColours;
  std::unique_ptr<ITImage> bgColours;
  std::unique_ptr<Watershed> wshed;
  std::unique_ptr<msImageProcessor> msProcessor;
  std::unique_ptr<int[]> results;
  // The clusters of the last colour models, reused for a class whose seed colours did not
  // change; cleared whenever the colours the models are built on may have changed.
  KMeansCache kmeansCache;
  std::time_t segStart = 0;
  std::time_t segEnd = 0;
  bool presegment = true;
  int regionSize = cutdefaults::REGION_SIZE;
  // Starts at the initial regionSize so that a cut after a loaded segmentation reuses it.
  int segRegionSize = cutdefaults::REGION_SIZE;
  SegmentMethod segMethod = SEGMENT_WATERSHED;
  SegmentMethod lastSegMethod = SEGMENT_NONE;
  bool segValid = false;
  std::string workingImage = Watershed::WORKING_IMAGE;
  std::string keptFile;
  CutKind cutKind = CUT_CLASSIC;
  // The K-means models miss seeds or a segmentation that a refined snap has seen.
  bool modelsStale = false;
  // Counts the segmentations made, so that the refined cutter knows when its regions are old.
  unsigned long segGeneration = 0;
  std::unique_ptr<RefinedCutter> refined;
  unsigned long refinedGeneration = 0;
  bool refinedPresegment = false;
  bool compactModels = false;
};

#endif
