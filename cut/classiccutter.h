// ClassicCutter: the classic region cut of a cut session: K-means colour models of the seeds
// (kmeans.h), kept while the seeds and the segmentation stay, and the region graph cut
// (vornik.h) over the held regions or over every pixel.
#ifndef CUT_CLASSICCUTTER_H
#define CUT_CLASSICCUTTER_H

#include <memory>

#include "cutter.h"
#include "itimage.h"
#include "kmeans.h"
#include "vornik.h"

namespace vornik {

class ClassicCutter : public Cutter {
 public:
  // Colour models of image's size (two white 3-channel images of its depth) until the first
  // cut builds them.
  explicit ClassicCutter(const ITImage& image);

  // Builds the colour models when input.modelInputs differs from the value they were built at
  // (from input.regionColours and the seeds), then cuts: with pre-segmentation the region
  // graph of the held regions, without it the graph of every pixel (no identity map is made).
  // What the region graph reads of the regions alone (VornikRegions) is prepared at the first
  // cut of a segmentation and kept while input.segmentation keeps its value. CUT_NO_REGION_MAP
  // when pre-segmentation is on and no region map is held.
  CutStatus cut(const CutInput& input, CutResult* result) override;

  // Compact colour models (off by default): after KMeans the cluster colour images are
  // replaced by one-row images of the colours the cut reads from them (the first 64 distinct
  // colours other than white, in raster order), which give the cut the same cluster lists in a
  // fraction of the memory. For callers that do not show the full-size images. Switched on,
  // the models held now become compact at once (the white models of the start one white pixel
  // each).
  void setCompactModels(bool on);
  // Forgets the kept clusters (the colours the models are built on may have changed).
  void forgetClusters() { clusters.clear(); }

  // The cluster colour images of the last models (white before the first).
  ITImage* getFgColours() const { return fgColours.get(); }
  ITImage* getBgColours() const { return bgColours.get(); }
  // The clusters kept from the last colour models (see KMeansCache).
  const KMeansCache& getKMeansCache() const { return clusters; }

 private:
  void buildModels(const ITImage* colour, const ITImage* seeds);

  int width;
  int height;
  int depth;
  std::unique_ptr<ITImage> fgColours;
  std::unique_ptr<ITImage> bgColours;
  // The clusters of the last colour models, reused for a class whose seed colours did not
  // change.
  KMeansCache clusters;
  // The session's modelInputs the models were built at.
  unsigned long modelsFor = 0;
  // The held regions as the region graph reads them, for the session's segmentation
  // regionsFor.
  VornikRegions regions;
  unsigned long regionsFor = 0;
  bool compactModels = false;
};

}  // namespace vornik

#endif
