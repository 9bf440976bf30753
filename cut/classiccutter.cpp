// The classic region cut of a cut session: its colour models, their reuse from one cut to the
// next, and the region graph cut over the held regions or every pixel.
#include "classiccutter.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace vornik {

namespace {

std::unique_ptr<ITImage> whiteImage(int width, int height, int depth) {
  return std::make_unique<ITImage>(width, height, 3, depth, true);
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
  return clusterListImage(found);
}

}  // namespace

ClassicCutter::ClassicCutter(const ITImage& image)
    : width(image.getWidth()),
      height(image.getHeight()),
      depth(image.getDepth()),
      fgColours(whiteImage(width, height, depth)),
      bgColours(whiteImage(width, height, depth)) {}

void ClassicCutter::setCompactModels(bool on) {
  compactModels = on;
  if (!on) return;
  fgColours = compactModel(*fgColours);
  bgColours = compactModel(*bgColours);
}

void ClassicCutter::buildModels(const ITImage* colour, const ITImage* seeds) {
  // KMeans only reads its colour and seed images.
  if (compactModels && depth == IPL_DEPTH_8U) {
    // The compact models straight away, without outputs of the image's size.
    KMeansModels(const_cast<ITImage*>(colour), const_cast<ITImage*>(seeds), &fgColours, &bgColours,
                 &clusters);
    return;
  }
  // The cluster numbers are not kept, so they are not made: only the colour models.
  if (compactModels) {
    // Full-size outputs for KMeans, compacted at once.
    fgColours = whiteImage(width, height, depth);
    bgColours = whiteImage(width, height, depth);
  }
  KMeansColours(const_cast<ITImage*>(colour), const_cast<ITImage*>(seeds), fgColours.get(),
                bgColours.get(), &clusters);
  if (compactModels) {
    fgColours = compactModel(*fgColours);
    bgColours = compactModel(*bgColours);
  }
}

CutStatus ClassicCutter::cut(const CutInput& input, CutResult* result) {
  if (modelsFor != input.modelInputs) buildModels(input.regionColours, input.seeds);
  modelsFor = input.modelInputs;

  int* labels = nullptr;
  if (!input.presegment) {
    // Every pixel its own region, without building the identity map.
    labels =
        VornikPixels(input.image, fgColours.get(), bgColours.get(), input.seeds, input.edgePenalty);
  } else {
    std::unique_ptr<int[]> identity;
    const RegionMap map = input.regions(&identity);
    if (!map.labels) return CUT_NO_REGION_MAP;
    if (!regions.prepared() || regionsFor != input.segmentation) {
      if (!regions.prepare(map.colour, map.labels, map.count)) return CUT_REFUSED;
      regionsFor = input.segmentation;
    }
    labels = Vornik(regions, map.colour, fgColours.get(), bgColours.get(), input.seeds, map.labels,
                    map.count, input.edgePenalty);
  }
  if (!labels) return CUT_REFUSED;
  if (!result->takeLabels(labels, input.image->getWidth(), input.image->getHeight())) {
    std::fprintf(stderr, "ClassicCutter::cut: not enough memory for the labels\n");
    return CUT_REFUSED;
  }
  return CUT_DONE;
}

}  // namespace vornik
