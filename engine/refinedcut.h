// RefinedCut: a foreground cut that minimises one energy over the regions of a pre-segmentation
// and then over the pixels of a narrow band along the result's boundary, re-estimating its
// colour models from the labelling between rounds.
#ifndef VORNIK_REFINEDCUT_H
#define VORNIK_REFINEDCUT_H

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

#include "seeds.h"

class ITImage;
namespace vornik {
namespace refined {
struct Prepared;
struct CutBuffers;
}
}  // namespace vornik

// Counts that describe one refined cut, for benchmarks and tests.
struct RefinedCutStats {
  int regions = 0;       // nodes of the region graph (0 when every region is one pixel)
  int regionRounds = 0;  // region-level cuts until the labels settled (or the cap)
  int bandPixels = 0;    // pixels of the pixel-level band
  int bandRounds = 0;    // pixel-level cuts
  double startMs = 0;    // time of the seeds and the first colour models
  double regionMs = 0;   // time of the region stage (models included)
  double bandMs = 0;     // time of the pixel-level band (models included)
  double finishMs = 0;   // time of the piece and hole clean-up and the result
};

// Starts of the background model (RefinedCutOptions::backgroundStart): the background strokes
// only; every pixel that is not a foreground seed; the background strokes and the unmarked
// pixels whose colour their model explains better than the foreground strokes' model; or the
// region stage from the first and from the second start, keeping the labelling (and models)
// of the lower energy.
// START_WEIGHTED: the background strokes, and the unmarked pixels with a weight that makes
// them together RefinedCutOptions::unmarkedWeight times the strokes' weight.
enum RefinedStart {
  START_STROKES = 0,
  START_EVERY_PIXEL = 1,
  START_EXPLAINED = 2,
  START_BOTH = 3,
  START_WEIGHTED = 4
};

// What a cut given an earlier labelling does with it (RefinedCutOptions::previousStart):
// nothing; the colour models start from it instead of backgroundStart; or the region stage
// runs from both starts and keeps the labelling (and models) of the lower energy, so that a
// correction keeps what the earlier cut settled unless a fresh start explains the image
// better. Where every region is one pixel (there is no region stage) PREVIOUS_OR_FRESH acts as
// PREVIOUS_IGNORED.
enum PreviousStart { PREVIOUS_IGNORED = 0, PREVIOUS_ONLY = 1, PREVIOUS_OR_FRESH = 2 };

// Tuning of the refined cut. The defaults are the values that measured best on the benchmark's
// evaluation set; the other values stay reachable for that measurement.
struct RefinedCutOptions {
  // Colours are modelled through a palette of the image's colours quantised to this many bits
  // per channel (read by prepare()).
  int paletteBits = 6;
  // Gaussian components of each colour model, at most; and at most one per this many cells
  // (16 levels per channel) that the model's colours fill (0: no such limit), so that a short
  // stroke's few colours give one broad component rather than five narrow ones.
  int components = 5;
  int cellsPerComponent = 4;
  // Start of the background model, a RefinedStart. START_BOTH acts as START_STROKES where
  // every region is one pixel (there is no region stage).
  int backgroundStart = START_EVERY_PIXEL;
  // The unmarked pixels' weight against the background strokes' in a START_WEIGHTED start,
  // 0 (the strokes alone) to 16.
  double unmarkedWeight = 1.0;
  // Smoothness weight per unit of edge penalty (the weight is in units of the data term, the
  // negative natural log of a colour's probability).
  double smoothnessPerPenalty = 200.0 / 35.0;
  // Pixel-level band: pixels within this many pixels (8-neighbour steps) of the region-level
  // boundary are cut again one by one.
  int bandWidth = 6;
  // The smoothness weight holds for images of this many pixels (640 x 480, the size it was
  // chosen at); it scales with the square root of the image's pixels over it, as the boundary
  // it weighs grows with the side while the colour costs grow with the area, so that one
  // scene cut at another resolution gets the same boundary. 0: the weight does not scale.
  double referencePixels = 640.0 * 480.0;
  // Regions of at most this many pixels that touch the region-level boundary join the band
  // whole (0: none).
  int bandRegionSize = 400;
  // The region stage weighs a pixel pair by the strongest colour difference within this many
  // pixels (read by prepare()).
  int regionContrastRadius = 0;
  // Region-level cuts at most (each with models re-estimated from the labels before it).
  int maxRegionRounds = 4;
  // Pixel-level cuts of the band (models re-estimated between them).
  int bandRounds = 1;
  // Foreground pieces (8-connected) without a foreground seed become background, but for
  // those whose colours the foreground model explains better than the background model by at
  // least unseededPieceMargin nats per pixel on average (infinity: every such piece goes).
  bool seededPiecesOnly = false;
  double unseededPieceMargin = std::numeric_limits<double>::infinity();
  // Holes in the foreground (4-connected background pieces without a background seed that
  // do not reach the image border) smaller than this share of the image are filled, but for
  // those whose colours the background model explains better by at least holeMargin nats per
  // pixel on average (infinity: every such hole is filled).
  double smallHoleShare = 0.0003;
  double holeMargin = std::numeric_limits<double>::infinity();
  // A cut given the previous labelling of the image (a correction after an earlier cut): the
  // start its models may take from it, a PreviousStart (the models from its foreground and
  // the foreground strokes against its background and the background strokes), so that an
  // area far from the new strokes changes side only when a fresh start explains the image
  // better. No effect without a previous labelling.
  int previousStart = PREVIOUS_OR_FRESH;
  // PREVIOUS_OR_FRESH runs its second start only when the fresh start's region labels differ
  // from the previous labelling on more than this share of the image's pixels (0: always):
  // a correction that changed the last result only locally would get the same labels from it
  // (0.2 %: on the tune half one robot user's scene needed one click more, none backfired
  // more; a 24 MP later snap takes 178 instead of 263 ms).
  double previousSkipShare = 0.002;
  // A correction (a previous labelling given that some stroke contradicts) weighs where the
  // strokes lie, besides their colours. Every foreground stroke, and every background stroke
  // where it contradicts the previous labels, pulls the unseeded pixels around it towards its
  // label with strokeSide nats per pixel (0 to 16; 0: off), fading as
  // exp(-d / (strokeSideReach x the image's longer side)) with the distance d to the nearest
  // such stroke; a pixel pays the difference of the two pulls as the label of the weaker one.
  // A colour that both models hold (a look-alike of the object around a click, camouflage)
  // is then decided near the clicks by where the user put them. A first cut weighs no places:
  // strokes drawn along the object's edge pulled its thin parts and a tray's rim off (on the
  // tune half of the scene set the robot user needed 5.33 interactions instead of 6.06 at 8
  // nats and a reach of 0.05; more nats or reach cost fewer clicks but backfired 5 to 11
  // times instead of 3).
  double strokeSide = 8.0;
  double strokeSideReach = 0.05;
  // In a correction an unseeded pixel also pays keepPrevious nats (0 to 16; 0: off) times
  // 1 - exp(-d / (keepPreviousReach x the longer side)) for leaving its previous label, d its
  // distance to the nearest stroke that contradicts the previous labels: a click changes the
  // result around itself readily and far from itself only when the colours insist (tune half:
  // 3 backfires at 2 nats and 0.02, 6 at 1.5 nats, 5 at a reach of 0.03).
  double keepPrevious = 2.0;
  double keepPreviousReach = 0.02;
  // A seed pixel counts this many times in every colour model fit of pixel counts (1 to 1000;
  // the START_WEIGHTED start weighs its own): the strokes
  // are what the user knows, the other pixels only what the last cut guessed, and a short
  // correction among a large area would otherwise hardly move the models.
  int seedWeight = 5;
  // Worker threads; 0 chooses from the processor count. The labels never depend on it.
  int threads = 0;
};

// The refined cut on one pre-segmentation. prepare() does the work that depends only on the
// image and the regions (region lists, the contrast weights of all region borders); cut() then
// runs for any seeds and edge penalty, so a later cut after new strokes repeats only the
// seed-dependent part. The result of cut() depends only on the prepared image and regions, the
// seeds, the edge penalty and the options, never on earlier cuts or the thread count.
class RefinedCutter {
 public:
  RefinedCutter();
  ~RefinedCutter();
  RefinedCutter(const RefinedCutter&) = delete;
  RefinedCutter& operator=(const RefinedCutter&) = delete;

  void setOptions(const RefinedCutOptions& options) { options_ = options; }
  const RefinedCutOptions& options() const { return options_; }

  // image: 3 channels, 8 bit (the source colours, not a region-mean image), width w, height h.
  // regionMap: w * h region numbers, row-major, regionCount the number of regions. A pixel
  // whose number lies outside 0 .. regionCount - 1 (such as a watershed line pixel) becomes a
  // region of its own. With COPY_INPUTS the cutter keeps neither: it copies what it needs.
  // With READ_IN_PLACE it reads the image's colours, and the map when every number lies in
  // range (else it copies the map), themselves from now on (4 bytes per pixel less): the caller
  // keeps both alive and unchanged until the next prepare() or the cutter's end. Returns false,
  // with a "RefinedCutter::prepare: " line on standard error and the cutter unprepared, for a
  // null or not 3-channel 8-bit image, a null map or a count below 1.
  enum InputUse { COPY_INPUTS, READ_IN_PLACE };
  bool prepare(const ITImage* image, const int* regionMap, int regionCount,
               InputUse inputUse = COPY_INPUTS);
  bool prepared() const { return width_ > 0; }
  int width() const { return width_; }
  int height() const { return height_; }

  // Cuts with seedImage (4 channels, 8 bit, the prepared size; a pixel is a foreground seed
  // when opaque with byte 0 at 255, else a background seed when opaque with byte 2 at 255).
  // edgePenalty (0 to 100; other values are held to that range) weighs the smoothness: 0 cuts
  // by colour alone, larger values give smoother boundaries. Every seed pixel ends with its
  // seed's label. Returns a new int[w * h] (1 foreground, 0 background) that the caller
  // releases with delete[]; nullptr, with a "RefinedCutter::cut: " line on standard error, when
  // the cutter is not prepared or the seed image does not fit.
  // box (optional, clipped to the image): every pixel outside it is a background seed and ends
  // as background. Without a foreground seed the cut then starts from the box: the pixels
  // inside it (but the background seeds) start the foreground model and are taken as probably
  // foreground, the background seeds start the background model, and the pieces a cut keeps
  // without a stroke are the largest one when seededPiecesOnly is on. nullptr when the box
  // lies wholly outside the image or is empty, with the message as above.
  // previous, when not nullptr, is an earlier labelling of the image (w * h labels, nonzero
  // foreground) that the cut may start from, as RefinedCutOptions::previousStart says; the
  // caller keeps it.
  int* cut(const ITImage* seedImage, int edgePenalty, RefinedCutStats* stats = nullptr,
           const seeds::Box* box = nullptr, const uint8_t* previous = nullptr) const;
  // The same cut with the labels as a new uint8_t[w * h] (1 foreground, 0 background) that the
  // caller releases with delete[]: a quarter of the memory, for a caller that keeps bytes.
  uint8_t* cutBytes(const ITImage* seedImage, int edgePenalty, RefinedCutStats* stats = nullptr,
                    const seeds::Box* box = nullptr, const uint8_t* previous = nullptr) const;

 private:
  template <typename Label>
  Label* cutAs(const ITImage* seedImage, int edgePenalty, RefinedCutStats* stats,
               const seeds::Box* box, const uint8_t* previous) const;
  // A border between two touching regions (a < b), as prepare() keeps it.
  struct RegionEdge {
    int a, b;
    int64_t weight;  // summed contrast weight of the border, in units of 2^-16
  };
  // The stages of prepare() and cut() (engine/refined/) keep what prepare() computes.
  friend struct vornik::refined::Prepared;
  int width_ = 0;
  int height_ = 0;
  std::unique_ptr<vornik::refined::Prepared> prepared_;
  // Arrays that one cut leaves to the next, so that a later snap touches no fresh pages; a
  // cut that finds them in use by another thread's cut works with its own.
  mutable std::mutex buffersLock_;
  mutable std::unique_ptr<vornik::refined::CutBuffers> buffers_;
  RefinedCutOptions options_;
};

// One refined cut without kept state: prepare(image, regionMap, regionCount) and
// cut(seedImage, edgePenalty) of a RefinedCutter with the default options. Returns a new
// int[w * h] (1 foreground, 0 background) owned by the caller (delete[]), or nullptr with a
// message on standard error when the inputs are refused.
int* RefinedCut(const ITImage* image, const ITImage* seedImage, const int* regionMap,
                int regionCount, int edgePenalty, RefinedCutStats* stats = nullptr);

#endif
