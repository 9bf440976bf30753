// CutSession: the pre-segmentation, the colour models and the graph cut of a cut-out, with
// the reuse of the held segmentation and colour models from one cut to the next.
#include "cutsession.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

#include "itimageio.h"
#include "kmeans.h"
#include "vornik.h"

namespace {

std::unique_ptr<ITImage> whiteLike(const ITImage* image, int channels) {
  return std::make_unique<ITImage>(image->getWidth(), image->getHeight(), channels,
                                   image->getDepth(), true);
}

// A one-row image of the first 64 distinct colours other than white of an 8-bit, 3-channel
// cluster colour image, in raster order (one white pixel when there is none). A cluster list
// filled from it is the one filled from the image: the list keeps exactly those colours, in
// that order. Other images are copied as they are.
std::unique_ptr<ITImage> compactModel(const ITImage& colours) {
  if (colours.getDepth() != IPL_DEPTH_8U || colours.getNumChannels() != 3) {
    return std::make_unique<ITImage>(colours);
  }
  std::vector<uint32_t> found;
  for (int y = 0; y < colours.getHeight() && found.size() < KMEANS_CLUSTERS; ++y) {
    const unsigned char* row = static_cast<const unsigned char*>(colours.getRow(y));
    uint32_t last = 0xffffff;  // white
    for (int x = 0; x < colours.getWidth(); ++x) {
      const unsigned char* p = row + 3 * x;
      const uint32_t key = static_cast<uint32_t>(p[0]) << 16 | p[1] << 8 | p[2];
      if (key == last) continue;
      last = key;
      if (key == 0xffffff || std::find(found.begin(), found.end(), key) != found.end()) continue;
      found.push_back(key);
      if (found.size() == KMEANS_CLUSTERS) break;
    }
  }
  const int n = std::max<int>(1, static_cast<int>(found.size()));
  auto compact = std::make_unique<ITImage>(n, 1, 3, IPL_DEPTH_8U, true);
  unsigned char* out = static_cast<unsigned char*>(compact->getRow(0));
  for (size_t i = 0; i < found.size(); ++i) {
    out[3 * i] = static_cast<unsigned char>(found[i] >> 16);
    out[3 * i + 1] = static_cast<unsigned char>(found[i] >> 8);
    out[3 * i + 2] = static_cast<unsigned char>(found[i]);
  }
  return compact;
}

}  // namespace

CutSession::CutSession(std::unique_ptr<ITImage> source, Reporting report)
    : reporting(report), image(std::move(source)) {
  if (!image) {
    std::fprintf(stderr, "CutSession::CutSession: no image given, nothing can be cut\n");
    return;
  }
  fgColours = whiteLike(image.get(), 3);
  bgColours = whiteLike(image.get(), 3);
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
  kmeansCache.clear();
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

int* CutSession::refinedCut(const RegionMap& map, const ITImage* seeds, int edgePenalty) {
  // The cutter's regions stay valid while the same segmentation is held (a watershed's count
  // may grow by one empty region after the first snap, which changes no label).
  if (!refined || refinedPresegment != presegment ||
      (presegment && refinedGeneration != segGeneration)) {
    refined = std::make_unique<RefinedCutter>();
    if (!refined->prepare(image.get(), map.labels, map.count)) {
      refined.reset();
      return nullptr;
    }
    refinedPresegment = presegment;
    refinedGeneration = segGeneration;
  }
  return refined->cut(seeds, edgePenalty);
}

// Whether the segmenter that the next cut reads its region map from holds one.
bool CutSession::heldRegionMap() const {
  if (lastSegMethod == SEGMENT_WATERSHED) return wshed != nullptr;
  return msProcessor != nullptr && msProcessor->labels != nullptr;
}

void CutSession::colourModels(const ITImage* colour, const ITImage* seeds) {
  // KMeans only reads its colour and seed images. The cluster numbers are not kept; KMeans
  // writes every pixel of them.
  const int w = image->getWidth(), h = image->getHeight();
  auto fgIndex = std::make_unique<ITImage>(w, h, 1, image->getDepth(), false);
  auto bgIndex = std::make_unique<ITImage>(w, h, 1, image->getDepth(), false);
  if (compactModels) {
    // Full-size outputs for KMeans, compacted at once.
    fgColours = whiteLike(image.get(), 3);
    bgColours = whiteLike(image.get(), 3);
  }
  KMeans(const_cast<ITImage*>(colour), const_cast<ITImage*>(seeds), fgIndex.get(), bgIndex.get(),
         fgColours.get(), bgColours.get(), &kmeansCache);
  if (compactModels) {
    fgColours = compactModel(*fgColours);
    bgColours = compactModel(*bgColours);
  }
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

CutSession::SnapStatus CutSession::snap(const ITImage* seeds, bool seedsChanged, int edgePenalty) {
  if (!image || !seeds) {
    std::fprintf(stderr, "CutSession::snap: no image or seeds; nothing cut\n");
    return SNAP_REFUSED;
  }
  // Colour models, with the segmentation they are built on. The refined cut makes its own.
  const bool classic = cutKind == CUT_CLASSIC;
  if (presegment) {
    if (segValid && segRegionSize == regionSize && heldRegionMap()) {
      if (seedsChanged || (classic && modelsStale)) {
        if (classic) {
          colourModels(getSegImage(), seeds);
        } else {
          modelsStale = true;
        }
      }
    } else {
      segment();
      if (!segValid) return SNAP_NO_SEGMENTATION;
      if (classic) {
        colourModels(getSegImage(), seeds);
      } else {
        modelsStale = true;
      }
    }
  } else if (seedsChanged || (classic && modelsStale)) {
    if (classic) {
      colourModels(image.get(), seeds);
    } else {
      modelsStale = true;
    }
  }
  if (classic) modelsStale = false;

  int* cut = nullptr;
  if (classic && !presegment) {
    // Every pixel its own region, without building the identity map.
    cut = VornikPixels(image.get(), fgColours.get(), bgColours.get(), seeds, edgePenalty);
  } else {
    std::unique_ptr<int[]> identity;
    const RegionMap map = regionMap(&identity);
    if (!map.labels) return SNAP_NO_REGION_MAP;
    if (classic) {
      cut = Vornik(map.colour, fgColours.get(), bgColours.get(), seeds, map.labels, map.count,
                   edgePenalty);
    } else {
      cut = refinedCut(map, seeds, edgePenalty);
    }
  }
  if (!cut) return SNAP_REFUSED;
  results.reset(cut);
  return SNAP_DONE;
}
