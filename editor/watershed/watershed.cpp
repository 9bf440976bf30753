// Watershed pre-segmentation by immersion (flooding from the minima level by level with a FIFO
// queue and distance layers), vote fusing of watershed-line pixels and the region-mean image.
#include "watershed.h"

#include <cstdint>
#include <cstdio>

#include "ipl.h"
#include "itimageio.h"

namespace {

// Neighbour k of the fixed order: left, upper left, up, upper right, right, lower left, down,
// lower right. The order decides which basin wins a contested pixel and how watershed pixels are
// fused; it is the order in which the lists grow when every pixel is linked, in raster order,
// with its left, upper left, up and upper right neighbours (each link goes both ways).
constexpr int NEIGHBOUR_COUNT = 8;
constexpr int FAKE = -5;  // the fictitious pixel that separates the distance layers in the queue

struct Offsets {
  int d[NEIGHBOUR_COUNT];
  explicit Offsets(int w) : d{-1, -w - 1, -w, -w + 1, 1, w - 1, w, w + 1} {}
};

// First-in first-out queue of pixel indices on a ring buffer that doubles when full.
class IndexQueue {
 public:
  IndexQueue() : buffer(4096), head(0), count(0), mask(4095) {}
  bool empty() const { return count == 0; }
  void push(int value) {
    if (count == buffer.size()) grow();
    buffer[(head + count) & mask] = value;
    ++count;
  }
  int pop() {
    int value = buffer[head];
    head = (head + 1) & mask;
    --count;
    return value;
  }

 private:
  void grow() {
    std::vector<int> larger(buffer.size() * 2);
    for (size_t i = 0; i < count; ++i) larger[i] = buffer[(head + i) & mask];
    buffer.swap(larger);
    head = 0;
    mask = buffer.size() - 1;
  }
  std::vector<int> buffer;
  size_t head;
  size_t count;
  size_t mask;
};

void releaseKernels(IplConvKernel** kernels, int n) {
  for (int k = 0; k < n; ++k) iplDeleteConvKernel(kernels[k]);
}

}  // namespace

Watershed::Watershed(const ITImage* source)
    : numRegions(0),
      image(source),
      width(0),
      height(0),
      channels(0),
      levelStart{},
      minAltitude(0),
      maxAltitude(0),
      basinCount(0),
      labelsShifted(true) {
  if (!source || source->getWidth() <= 0 || source->getHeight() <= 0) {
    std::fprintf(stderr, "Watershed::Watershed: no image to segment; no regions\n");
    image = nullptr;
    return;
  }
  ITImage workingImg(*source);
  if (source->getDepth() != IPL_DEPTH_8U) {
    image8.reset(new ITImage(*source));
    image8->convert(source->getNumChannels(), IPL_DEPTH_8U);
    workingImg = *image8;
  }
  int xValues[9] = {-1, 0, 1, -2, 0, 2, -1, 0, 1};
  int yValues[9] = {1, 2, 1, 0, 0, 0, -1, -2, -1};
  IplConvKernel* gradFilters[2] = {iplCreateConvKernel(3, 3, 1, 1, xValues, 0),
                                   iplCreateConvKernel(3, 3, 1, 1, yValues, 0)};
  iplBlur(&workingImg, &workingImg, 3, 3, 1, 1);
  iplConvolve2D(&workingImg, &workingImg, gradFilters, 2, IPL_SUMSQROOT);
  iplBlur(&workingImg, &workingImg, 3, 3, 1, 1);
  releaseKernels(gradFilters, 2);
  imageio::write(workingImg, "ipltest.png");
  computeAltitudes(workingImg);
}

Watershed::Watershed(const ITImage* source, const unsigned char* altitudes)
    : numRegions(0),
      image(source),
      width(0),
      height(0),
      channels(0),
      levelStart{},
      minAltitude(0),
      maxAltitude(0),
      basinCount(0),
      labelsShifted(true) {
  if (!source || !altitudes || source->getWidth() <= 0 || source->getHeight() <= 0) {
    std::fprintf(stderr, "Watershed::Watershed: no image or altitudes to segment; no regions\n");
    image = nullptr;
    return;
  }
  if (source->getDepth() != IPL_DEPTH_8U) {
    image8.reset(new ITImage(*source));
    image8->convert(source->getNumChannels(), IPL_DEPTH_8U);
  }
  width = source->getWidth();
  height = source->getHeight();
  channels = source->getNumChannels();
  std::fputs("converting image to altitudes...", stdout);
  altitude.assign(altitudes, altitudes + static_cast<size_t>(width) * height);
  buildNeighbourMasks();
  std::fputs("done! \n", stdout);
  sortPixels();
}

Watershed::~Watershed() = default;

void Watershed::computeAltitudes(const ITImage& gradient) {
  width = gradient.getWidth();
  height = gradient.getHeight();
  channels = gradient.getNumChannels();
  std::fputs("converting image to altitudes...", stdout);
  altitude.resize(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    const unsigned char* row = static_cast<const unsigned char*>(gradient.getRow(y));
    unsigned char* out = altitude.data() + static_cast<size_t>(y) * width;
    for (int x = 0; x < width; ++x) {
      int sum = 0;
      for (int c = 0; c < channels; ++c) sum += row[x * channels + c];
      out[x] = static_cast<unsigned char>(sum / channels);
    }
  }
  buildNeighbourMasks();
  std::fputs("done! \n", stdout);
  sortPixels();
}

void Watershed::buildNeighbourMasks() {
  neighbourMask.resize(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      bool left = x > 0, right = x<width - 1, up = y> 0, down = y < height - 1;
      unsigned mask = (left ? 1u : 0u) | (left && up ? 2u : 0u) | (up ? 4u : 0u) |
                      (up && right ? 8u : 0u) | (right ? 16u : 0u) | (down && left ? 32u : 0u) |
                      (down ? 64u : 0u) | (down && right ? 128u : 0u);
      neighbourMask[static_cast<size_t>(y) * width + x] = static_cast<unsigned char>(mask);
    }
  }
}

// Stable counting sort over the 256 altitudes: within one altitude, raster order.
void Watershed::sortPixels() {
  std::fputs("sorting image...", stdout);
  const int n = width * height;
  int freqCounts[256] = {};
  for (int i = 0; i < n; ++i) ++freqCounts[altitude[i]];
  levelStart[0] = 0;
  for (int h = 1; h < 256; ++h) levelStart[h] = levelStart[h - 1] + freqCounts[h - 1];
  levelStart[256] = n;
  int keyPos[256] = {};
  sortedPixels.resize(n);
  for (int i = 0; i < n; ++i) {
    int h = altitude[i];
    sortedPixels[levelStart[h] + keyPos[h]++] = i;
  }
  minAltitude = altitude[sortedPixels[0]];
  maxAltitude = altitude[sortedPixels[n - 1]];
  std::vector<unsigned char>().swap(altitude);
  std::fputs("done!\n", stdout);
}

// Immersion after Vincent and Soille. Queue entries are pixel indices; a pixel with several
// labelled neighbours at the start of its level is queued once for each of them, and so is
// examined that many times.
void Watershed::flood() {
  if (!image) return;
  const int n = width * height;
  labelsShifted = false;
  labels.assign(n, INIT);
  dist.assign(n, 0);
  std::fputs("flooding...", stdout);
  const Offsets off(width);
  int* lab = labels.data();
  int* dst = dist.data();
  const unsigned char* nbm = neighbourMask.data();
  IndexQueue queue;
  int current = 0;
  for (int h = minAltitude; h <= maxAltitude; ++h) {
    const int begin = levelStart[h], end = levelStart[h + 1];
    for (int i = begin; i < end; ++i) {
      const int p = sortedPixels[i];
      lab[p] = MASK;
      const unsigned m = nbm[p];
      for (int k = 0; k < NEIGHBOUR_COUNT; ++k) {
        if ((m >> k & 1u) && lab[p + off.d[k]] >= 0) {
          dst[p] = 1;
          queue.push(p);
        }
      }
    }
    int curdist = 1;
    queue.push(FAKE);
    for (;;) {
      int curr = queue.pop();
      if (curr == FAKE) {
        if (queue.empty()) break;
        queue.push(FAKE);
        ++curdist;
        curr = queue.pop();
      }
      const unsigned m = nbm[curr];
      for (int k = 0; k < NEIGHBOUR_COUNT; ++k) {
        if (!(m >> k & 1u)) continue;
        const int q = curr + off.d[k];
        const int lq = lab[q];
        if (dst[q] < curdist && lq >= 0) {
          const int lc = lab[curr];
          if (lq > 0) {
            if (lc == MASK || lc == WSHED) {
              lab[curr] = lq;
            } else if (lc != lq) {
              lab[curr] = WSHED;
            }
          } else if (lc == MASK) {
            lab[curr] = WSHED;
          }
        } else if (lq == MASK && dst[q] == 0) {
          dst[q] = curdist + 1;
          queue.push(q);
        }
      }
    }
    for (int i = begin; i < end; ++i) {
      const int p = sortedPixels[i];
      dst[p] = 0;
      if (lab[p] != MASK) continue;
      ++current;
      queue.push(p);
      lab[p] = current;
      while (!queue.empty()) {
        const int pPrime = queue.pop();
        const unsigned m = nbm[pPrime];
        for (int k = 0; k < NEIGHBOUR_COUNT; ++k) {
          if (!(m >> k & 1u)) continue;
          const int q = pPrime + off.d[k];
          if (lab[q] == MASK) {
            queue.push(q);
            lab[q] = current;
          }
        }
      }
    }
  }
  basinCount = current;
  numRegions = current;
  std::fputs("done!\n", stdout);
  std::printf("%d regions\n", current);
}

// The vote for one WSHED pixel: the most frequent non-WSHED label among its neighbours, ties to
// the label that reached the winning count first; stays WSHED when all neighbours are WSHED.
void Watershed::fuseWatershedPixel(int p) {
  const Offsets off(width);
  const unsigned m = neighbourMask[p];
  int seen[NEIGHBOUR_COUNT];
  int votes[NEIGHBOUR_COUNT];
  int distinct = 0;
  // Starting from the first neighbour's label changes nothing: a non-WSHED label among the
  // neighbours always takes over, and otherwise the first label is WSHED too.
  int chosen = WSHED;
  int best = 0;
  for (int k = 0; k < NEIGHBOUR_COUNT; ++k) {
    if (!(m >> k & 1u)) continue;
    const int l = labels[p + off.d[k]];
    int slot = 0;
    while (slot < distinct && seen[slot] != l) ++slot;
    if (slot == distinct) {
      seen[distinct] = l;
      votes[distinct++] = 0;
    }
    const int vote = ++votes[slot];
    if (vote > best && l != WSHED) {
      best = vote;
      chosen = l;
    }
  }
  labels[p] = chosen;
}

// One raster pass, in place, so a pixel sees the new labels of the pixels before it. A pixel
// whose neighbours were all WSHED when it was visited would stay on the line and reach the cut
// as region -1; such pixels take the vote of their neighbours in further passes in raster
// order until none is left. Every image has a basin, so each pass settles at least one pixel.
void Watershed::fuseRegions() {
  std::fputs("fusing regions...", stdout);
  labelsShifted = false;
  if (!labels.empty()) {
    const int n = width * height;
    std::vector<int> remaining;
    for (int p = 0; p < n; ++p) {
      if (labels[p] != WSHED) continue;
      fuseWatershedPixel(p);
      if (labels[p] == WSHED) remaining.push_back(p);
    }
    while (!remaining.empty()) {
      std::vector<int> still;
      for (int p : remaining) {
        fuseWatershedPixel(p);
        if (labels[p] == WSHED) still.push_back(p);
      }
      if (still.size() == remaining.size()) break;  // nothing to take a label from
      remaining.swap(still);
    }
  }
  std::fputs("done!\n", stdout);
}

ITImage* Watershed::meanImage() {
  if (!image) return nullptr;
  const ITImage& source = image8 ? *image8 : *image;
  ITImage* result = new ITImage(source);
  if (labels.empty()) return result;
  const int used = channels < 3 ? channels : 3;
  const int shift = labelsShifted ? 1 : 0;  // region numbers 1..R whether or not shifted
  const int regions = basinCount;
  std::vector<std::int64_t> sums(static_cast<size_t>(regions + 1) * 3, 0);
  std::vector<std::int64_t> counts(regions + 1, 0);
  for (int y = 0; y < height; ++y) {
    const unsigned char* row = static_cast<const unsigned char*>(source.getRow(y));
    const int* lab = labels.data() + static_cast<size_t>(y) * width;
    for (int x = 0; x < width; ++x) {
      const int l = lab[x] + shift;
      if (l < 1 || l > regions) continue;
      for (int c = 0; c < used; ++c) sums[l * 3 + c] += row[x * channels + c];
      ++counts[l];
    }
  }
  for (int l = 1; l <= regions; ++l) {
    if (counts[l] == 0) continue;
    for (int c = 0; c < used; ++c) sums[l * 3 + c] /= counts[l];
  }
  for (int y = 0; y < height; ++y) {
    unsigned char* row = static_cast<unsigned char*>(result->getRow(y));
    const int* lab = labels.data() + static_cast<size_t>(y) * width;
    for (int x = 0; x < width; ++x) {
      const int l = lab[x] + shift;
      if (l < 1 || l > regions) continue;  // a pixel on a watershed line keeps its colour
      for (int c = 0; c < used; ++c) row[x * channels + c] = sums[l * 3 + c] & 0xFF;
    }
  }
  if (image8) result->convert(image->getNumChannels(), image->getDepth());
  return result;
}

int* Watershed::getLabels() {
  if (labels.empty()) return nullptr;
  if (!labelsShifted) {
    for (int& l : labels) --l;
    labelsShifted = true;
    ++numRegions;
  }
  return labels.data();
}
