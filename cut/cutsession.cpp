// CutSession: the pre-segmentation of a cut-out and the held segmentation, the seeds a cut needs,
// and the one call of the chosen cutter that each snap makes.
#include "cutsession.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>

#include "itimageio.h"
#include "seeds.h"

namespace {

std::unique_ptr<ITImage> whiteLike(const ITImage* image, int channels) {
  return std::make_unique<ITImage>(image->getWidth(), image->getHeight(), channels,
                                   image->getDepth(), true);
}

// A copy of seeds with every pixel outside box a background seed, for the classic cut, whose
// colour models and graph read the seed image alone.
std::unique_ptr<ITImage> seedsWithBox(const ITImage& seeds, const seeds::Box& box) {
  auto marked = std::make_unique<ITImage>(seeds);
  for (int y = 0; y < marked->getHeight(); ++y) {
    unsigned char* p = static_cast<unsigned char*>(marked->getRow(y));
    const bool rowOutside = y < box.y || y >= box.y + box.height;
    for (int x = 0; x < marked->getWidth(); ++x, p += 4) {
      if (rowOutside || x < box.x || x >= box.x + box.width)
        std::copy(seeds::BACKGROUND, seeds::BACKGROUND + 4, p);
    }
  }
  return marked;
}

}  // namespace

bool CutSession::setBox(const seeds::Box& wanted) {
  seeds::Box clipped;
  if (!image || !seeds::clipBox(wanted, image->getWidth(), image->getHeight(), &clipped))
    return false;
  boxChanged = boxChanged || !hasBox || clipped.x != box.x || clipped.y != box.y ||
               clipped.width != box.width || clipped.height != box.height;
  box = clipped;
  hasBox = true;
  return true;
}

void CutSession::clearBox() {
  boxChanged = boxChanged || hasBox;
  hasBox = false;
}

CutSession::CutSession(std::unique_ptr<ITImage> source, Reporting report)
    : reporting(report), image(std::move(source)) {
  if (!image) {
    std::fprintf(stderr, "CutSession::CutSession: no image given, nothing can be cut\n");
    return;
  }
  auto classicCutter = std::make_unique<vornik::ClassicCutter>(*image);
  classic = classicCutter.get();
  cutters[CUT_CLASSIC] = std::move(classicCutter);
  cutters[CUT_REFINED] = vornik::makeRefinedCutter();
}

const KMeansCache& CutSession::getKMeansCache() const {
  static const KMeansCache none;
  return classic ? classic->getKMeansCache() : none;
}

ITImage* CutSession::getSegImage() const {
  if (!segImage && image) segImage = whiteLike(image.get(), image->getNumChannels());
  return segImage.get();
}

void CutSession::chooseMethod(SegmentMethod method) {
  if (method == SEGMENT_NONE) {
    segMethod = SEGMENT_NONE;
    presegment = false;
    return;
  }
  if (lastSegMethod != method) segValid = false;
  segMethod = method;
  presegment = true;
}

bool CutSession::segment() {
  if (!image) {
    std::fprintf(stderr, "CutSession::segment: no image; nothing changed\n");
    return false;
  }
  segStart = std::time(nullptr);
  classic->forgetClusters();
  switch (segMethod) {
    case SEGMENT_WATERSHED: {
      std::unique_ptr<Watershed> made(segmentWatershed(
          image.get(), getSegImage(), mayWrite(workingImage) ? workingImage : std::string()));
      if (!made) {
        std::fprintf(stderr, "CutSession::segment: the watershed failed; nothing changed\n");
        return false;
      }
      wshed = std::move(made);
      ++segGeneration;
      segEnd = std::time(nullptr);
      if (reporting == REPORT && mayWrite("wshedResults.png"))
        imageio::write(*getSegImage(), "wshedResults.png");
      lastSegMethod = SEGMENT_WATERSHED;
      break;
    }
    case SEGMENT_MEANSHIFT: {
      auto made = std::make_unique<msImageProcessor>();
      if (!segmentMeanShift(image.get(), getSegImage(), regionSize, made.get())) {
        std::fprintf(stderr, "CutSession::segment: mean shift failed; nothing changed\n");
        return false;
      }
      msProcessor = std::move(made);
      ++segGeneration;
      segEnd = std::time(nullptr);
      lastSegMethod = SEGMENT_MEANSHIFT;
      break;
    }
    case SEGMENT_NONE:
      segEnd = std::time(nullptr);
      break;
  }
  segValid = true;
  segRegionSize = regionSize;
  if (reporting != QUIET) {
    std::printf("Segmentation took %d seconds.\n\n", static_cast<int>(segEnd - segStart));
    std::fflush(stdout);
  }
  return true;
}

bool CutSession::mayWrite(const std::string& name) const {
  if (name.empty() || !sameFile(name, keptFile)) return true;
  std::fprintf(stderr, "CutSession: %s is not written: it is the image being cut\n", name.c_str());
  return false;
}

// Whether the segmenter that the next cut reads its region map from holds one.
bool CutSession::heldRegionMap() const {
  if (lastSegMethod == SEGMENT_WATERSHED) return wshed != nullptr;
  return msProcessor != nullptr && msProcessor->labels != nullptr;
}

RegionMap CutSession::regionMap(std::unique_ptr<int[]>* identity) {
  RegionMap map;
  if (!image) return map;
  if (!presegment) {
    identity->reset(identityRegionMap(image->getWidth(), image->getHeight()));
    map.labels = identity->get();
    map.count = image->getWidth() * image->getHeight();
    map.colour = image.get();
    return map;
  }
  map.colour = getSegImage();
  if (lastSegMethod == SEGMENT_WATERSHED) {
    if (wshed) {
      // Read the count first: the first getLabels() shifts the labels and raises the count.
      map.count = wshed->numRegions;
      map.labels = wshed->getLabels();
    }
  } else if (msProcessor) {
    // Also when no segmenter ran yet (None): whatever mean shift left, or nothing.
    map.labels = msProcessor->labels;
    map.count = msProcessor->regionCount;
  }
  return map;
}

CutSession::SnapStatus CutSession::checkSeeds(const ITImage* seeds) {
  return checkSeeds(seeds, nullptr, CUT_CLASSIC);
}

CutSession::SnapStatus CutSession::checkSeeds(const ITImage* seeds, const seeds::Box* box,
                                              CutKind kind) {
  if (!seeds || seeds->getNumChannels() != 4 || seeds->getDepth() != IPL_DEPTH_8U) {
    return SNAP_REFUSED;
  }
  const int w = seeds->getWidth(), h = seeds->getHeight();
  seeds::Box inside{0, 0, w, h};
  if (box && !seeds::clipBox(*box, w, h, &inside)) return SNAP_REFUSED;
  bool foreground = false;
  // A box short of the whole image leaves background seeds around it.
  bool background = inside.width < w || inside.height < h;
  for (int y = inside.y; y < inside.y + inside.height && !(foreground && background); ++y) {
    const unsigned char* p = static_cast<const unsigned char*>(seeds->getRow(y)) + 4 * inside.x;
    for (int x = 0; x < inside.width; ++x, p += 4) {
      const seeds::Kind kind = seeds::kindOf(p);
      foreground = foreground || kind == seeds::KIND_FOREGROUND;
      background = background || kind == seeds::KIND_BACKGROUND;
    }
  }
  // The refined cut starts from the box when no foreground stroke is given.
  if (box && kind == CUT_REFINED && background) return SNAP_DONE;
  return foreground && background ? SNAP_DONE
         : foreground             ? SNAP_NO_BACKGROUND_SEED
         : background             ? SNAP_NO_FOREGROUND_SEED
                                  : SNAP_NO_SEEDS;
}

const char* CutSession::missingSeedKinds(SnapStatus status) {
  switch (status) {
    case SNAP_NO_SEEDS:
      return "foreground and no background";
    case SNAP_NO_FOREGROUND_SEED:
      return "foreground";
    case SNAP_NO_BACKGROUND_SEED:
      return "background";
    default:
      return nullptr;
  }
}

CutSession::SnapStatus CutSession::snap(const ITImage* seeds, bool seedsChanged, int edgePenalty) {
  if (!image || !seeds) {
    std::fprintf(stderr, "CutSession::snap: no image or seeds; nothing cut\n");
    return SNAP_REFUSED;
  }
  if (seeds->getWidth() != image->getWidth() || seeds->getHeight() != image->getHeight()) {
    std::fprintf(stderr, "CutSession::snap: the seeds are not of the image's size; nothing cut\n");
    return SNAP_REFUSED;
  }
  const SnapStatus seedStatus = checkSeeds(seeds, getBox(), cutKind);
  if (seedStatus != SNAP_DONE) return seedStatus;
  bool segmented = false;
  if (presegment && !(segValid && segRegionSize == regionSize && heldRegionMap())) {
    segment();
    if (!segValid) return SNAP_NO_SEGMENTATION;
    segmented = true;
  }
  if (segmented || seedsChanged || boxChanged) ++modelInputs;
  boxChanged = false;
  std::unique_ptr<ITImage> marked;
  if (hasBox && cutKind == CUT_CLASSIC) {
    marked = seedsWithBox(*seeds, box);
    seeds = marked.get();
  }

  vornik::CutInput input;
  input.image = image.get();
  input.seeds = seeds;
  input.edgePenalty = edgePenalty;
  input.box = getBox();
  input.onlyStrokedPieces = onlyStrokedPieces;
  input.presegment = presegment;
  input.regionColours = presegment ? getSegImage() : image.get();
  input.regions = [this](std::unique_ptr<int[]>* identity) { return regionMap(identity); };
  input.segmentation = segGeneration;
  input.modelInputs = modelInputs;
  vornik::CutResult next;
  if (result.hasSize(image->getWidth(), image->getHeight())) {
    if (cutKind == CUT_CLASSIC) {
      // The classic cut reads no earlier result: it writes its labels over the last ones (no
      // fresh pages), which a refused cut gets back untouched.
      next = std::move(result);
    } else {
      input.previous = &result;
    }
  }
  const vornik::CutStatus status = cutters[cutKind]->cut(input, &next);
  if (status == vornik::CUT_DONE || !next.empty()) result = std::move(next);
  return status == vornik::CUT_DONE            ? SNAP_DONE
         : status == vornik::CUT_NO_REGION_MAP ? SNAP_NO_REGION_MAP
                                               : SNAP_REFUSED;
}
