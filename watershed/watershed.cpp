// Watershed pre-segmentation by immersion (flooding from the minima level by level with a FIFO
// queue and distance layers), vote fusing of watershed-line pixels and the region-mean image.
#include "watershed.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "ipl.h"
#include "itimageio.h"
#include "progress.h"

namespace {

// Neighbour k of the fixed order: left, upper left, up, upper right, right, lower left, down,
// lower right. The order decides which basin wins a contested pixel and how watershed pixels are
// fused; it is the order in which the lists grow when every pixel is linked, in raster order,
// with its left, upper left, up and upper right neighbours (each link goes both ways).
constexpr int NEIGHBOUR_COUNT = 8;
constexpr int FAKE = -5;  // the fictitious pixel that separates the distance layers in the queue
constexpr int MASK_LABEL = Watershed::MASK;
constexpr int WSHED_LABEL = Watershed::WSHED;
constexpr int FRAME = -3;  // label of the cells framing the image in the flooding grid

// The label of a pixel of the level being flooded after it looks at a neighbour of smaller
// distance mark that carries label lq (a region or WSHED).
inline int examine(int lc, int lq) {
  const int fromRegion =
      (lc == MASK_LABEL || lc == WSHED_LABEL) ? lq : (lc != lq ? WSHED_LABEL : lc);
  const int fromLine = lc == MASK_LABEL ? WSHED_LABEL : lc;
  return lq > 0 ? fromRegion : fromLine;
}

// One cell of the flooding grid: label and distance mark side by side, so that a neighbour
// costs one memory access.
struct Cell {
  int label;
  int dist;
};

struct Offsets {
  int d[NEIGHBOUR_COUNT];
  explicit Offsets(int w) : d{-1, -w - 1, -w, -w + 1, 1, w - 1, w, w + 1} {}
};

// First-in first-out queue of pixel indices on a ring buffer that doubles when full.
class IndexQueue {
 public:
  IndexQueue() : buffer(4096), head(0), count(0), mask(4095) {}
  bool empty() const { return count == 0; }
  // Makes room for extra more elements, so that pushIf needs no check.
  void reserve(size_t extra) {
    while (count + extra > buffer.size()) grow();
  }
  // Appends value when take is true; the room must have been reserved.
  void pushIf(int value, bool take) {
    buffer[(head + count) & mask] = value;
    count += take;
  }
  // Hints the cache about the element that many places behind the front, if there is one.
  void prefetchAhead(size_t ahead, const void* base, size_t cellSize) const {
    if (ahead < count)
      __builtin_prefetch(static_cast<const char*>(base) + buffer[(head + ahead) & mask] * cellSize);
  }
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
  // Unrolls the ring so that the front is at 0, then doubles it.
  void grow() {
    std::rotate(buffer.begin(), buffer.begin() + head, buffer.end());
    head = 0;
    buffer.resize(buffer.size() * 2);
    mask = buffer.size() - 1;
  }
  std::vector<int> buffer;
  size_t head;
  size_t count;
  size_t mask;
};

// An uninitialised array for the flooding grid. The flooding visits it level by level all over
// the image, so for large images it asks for large pages where the system offers them, which
// spares most of the address translation misses of such a scattered walk.
template <typename T>
class LargeArray {
 public:
  explicit LargeArray(size_t n)
      : large(n * sizeof(T) >= LARGE_PAGE),
        bytes(large ? (n * sizeof(T) + LARGE_PAGE - 1) / LARGE_PAGE * LARGE_PAGE : n * sizeof(T)),
        block(static_cast<T*>(large ? ::operator new (bytes, std::align_val_t{LARGE_PAGE})
                                    : ::operator new(bytes))) {
#ifdef MADV_HUGEPAGE
    if (large) madvise(block, bytes, MADV_HUGEPAGE);
#endif
  }
  ~LargeArray() {
    if (large) {
      ::operator delete (block, std::align_val_t{LARGE_PAGE});
    } else {
      ::operator delete(block);
    }
  }
  LargeArray(const LargeArray&) = delete;
  LargeArray& operator=(const LargeArray&) = delete;
  T* data() {
    return block;
  }

 private:
  static constexpr size_t LARGE_PAGE = 2 << 20;
  bool large;
  size_t bytes;
  T* block;
};

// Hints the cache about the three rows around the pixel at sorted position i, if below end.
inline void prefetchNeighbourhood(const Cell* g, const std::vector<int>& sorted, int i, int end,
                                  int framedWidth) {
  if (i >= end) return;
  const Cell* c = g + sorted[i];
  __builtin_prefetch(c - framedWidth - 1);
  __builtin_prefetch(c - 1);
  __builtin_prefetch(c + framedWidth - 1);
}

// Pixel curr of the level takes looks at its neighbours at distance curdist. In list order, a
// region or WSHED of smaller distance mark decides curr's label (see examine); an unassigned
// pixel of the level without a mark gets mark curdist + 1 and joins the queue. Copies of curr
// queued together are looked at together: between them nothing else changes, so each further
// look sees the same labels in the same order and only curr's label moves. Written without
// branches on the labels, which follow no pattern.
inline void lookAround(Cell* g, const Offsets& off, int curr, int looks, int curdist,
                       IndexQueue& queue) {
  int settled[NEIGHBOUR_COUNT];
  int settledCount = 0;
  queue.reserve(NEIGHBOUR_COUNT);
  for (int k = 0; k < NEIGHBOUR_COUNT; ++k) {
    Cell& q = g[curr + off.d[k]];
    const int lq = q.label, dq = q.dist;
    settled[settledCount] = lq;
    settledCount += (lq >= 0) & (dq < curdist);
    const bool join = (lq == MASK_LABEL) & (dq == 0);
    q.dist = join ? curdist + 1 : dq;
    queue.pushIf(curr + off.d[k], join);
  }
  int lc = g[curr].label;
  for (int look = 0; look < looks; ++look)
    for (int j = 0; j < settledCount; ++j) lc = examine(lc, settled[j]);
  g[curr].label = lc;
}

void releaseKernels(IplConvKernel** kernels, int n) {
  for (int k = 0; k < n; ++k) iplDeleteConvKernel(kernels[k]);
}

}  // namespace

Watershed::Watershed(const ITImage* source) : Watershed(source, WORKING_IMAGE) {}

Watershed::Watershed(const ITImage* source, const std::string& workingImage) : image(source) {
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
  if (!workingImage.empty()) imageio::write(workingImg, workingImage.c_str());
  computeAltitudes(workingImg);
}

Watershed::Watershed(const ITImage* source, const unsigned char* altitudes) : image(source) {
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
  itProgress("converting image to altitudes...");
  altitude.assign(altitudes, altitudes + static_cast<size_t>(width) * height);
  itProgress("done! \n");
  sortPixels();
}

Watershed::~Watershed() = default;

void Watershed::computeAltitudes(const ITImage& gradient) {
  width = gradient.getWidth();
  height = gradient.getHeight();
  channels = gradient.getNumChannels();
  itProgress("converting image to altitudes...");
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
  itProgress("done! \n");
  sortPixels();
}

// Stable counting sort over the 256 altitudes: within one altitude, raster order.
void Watershed::sortPixels() {
  itProgress("sorting image...");
  const int n = width * height;
  int freqCounts[256] = {};
  for (int i = 0; i < n; ++i) ++freqCounts[altitude[i]];
  levelStart[0] = 0;
  for (int h = 1; h < 256; ++h) levelStart[h] = levelStart[h - 1] + freqCounts[h - 1];
  levelStart[256] = n;
  int keyPos[256] = {};
  sortedPixels.resize(n);
  const int framedWidth = width + 2;
  for (int y = 0, i = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x, ++i) {
      const int h = altitude[i];
      sortedPixels[levelStart[h] + keyPos[h]++] = (y + 1) * framedWidth + x + 1;
    }
  }
  minAltitude = 0;
  while (freqCounts[minAltitude] == 0) ++minAltitude;
  maxAltitude = 255;
  while (freqCounts[maxAltitude] == 0) --maxAltitude;
  std::vector<unsigned char>().swap(altitude);
  itProgress("done!\n");
}

// Immersion after Vincent and Soille. Queue entries are grid indices; a pixel with several
// labelled neighbours at the start of its level is queued once for each of them, and so is
// examined that many times. The frame cells carry FRAME, which no test of the flooding accepts,
// so interior and border pixels share one loop and see their neighbours in the fixed order.
void Watershed::flood() {
  if (!image) return;
  labelsShifted = false;
  itProgress("flooding...");
  const int framedWidth = width + 2;
  const size_t cells = static_cast<size_t>(framedWidth) * (height + 2);
  LargeArray<Cell> grid(cells);
  Cell* g = grid.data();
  for (size_t i = 0; i < cells; ++i) g[i] = Cell{FRAME, 0};
  for (int y = 1; y <= height; ++y)
    for (int x = 1; x <= width; ++x) g[static_cast<size_t>(y) * framedWidth + x].label = INIT;
  const Offsets off(framedWidth);
  IndexQueue queue;
  int current = 0;
  // Number of labelled neighbours each pixel of the level had when the level began, by sorted
  // position: the number of copies of it queued for the first layer.
  std::vector<unsigned char> firstCopies(levelStart[256]);
  // Pixels of the level queued for no layer so far, in sorted order: the only ones that can
  // still be unassigned once the level is flooded, since every look assigns the looking pixel.
  std::vector<int> unqueued;
  // Distance marks are kept as base + distance, base growing past every mark of the levels
  // before. Old marks then count as 0 for the level being flooded, so none has to be cleared:
  // the pixels of lower levels have marks below base + 1, and those of the level start at 0.
  int base = 0;
  for (int h = minAltitude; h <= maxAltitude; ++h) {
    const int begin = levelStart[h], end = levelStart[h + 1];
    // Marking the level and queueing its pixels that touch a labelled neighbour, then taking
    // that first layer from the queue, are interleaved in raster order for cache locality.
    // This is the same computation: a pixel is marked before any of its neighbours is looked
    // at (marking runs one row and one pixel ahead), looks only change the looking pixel's
    // label, and the first layer is taken in the order it was queued.
    unqueued.clear();
    int marked = begin;
    for (int i = begin; i < end; ++i) {
      const int p = sortedPixels[i];
      for (; marked < end && sortedPixels[marked] <= p + framedWidth + 1; ++marked) {
        const int s = sortedPixels[marked];
        prefetchNeighbourhood(g, sortedPixels, marked + 16, end, framedWidth);
        g[s].label = MASK;
        int labelled = 0;  // a region or WSHED next to s: s is queued once for each
        for (int k = 0; k < NEIGHBOUR_COUNT; ++k) labelled += g[s + off.d[k]].label >= 0;
        if (labelled > 0) {
          g[s].dist = base + 1;
        } else {
          unqueued.push_back(s);
        }
        firstCopies[marked] = static_cast<unsigned char>(labelled);
      }
      if (firstCopies[i] > 0) lookAround(g, off, p, firstCopies[i], base + 1, queue);
    }
    // The further layers, separated in the queue by the fictitious pixel.
    int curdist = 2;
    if (!queue.empty()) queue.push(FAKE);
    while (!queue.empty()) {
      int curr = queue.pop();
      if (curr == FAKE) {
        if (queue.empty()) break;
        queue.push(FAKE);
        ++curdist;
        curr = queue.pop();
      }
      lookAround(g, off, curr, 1, base + curdist, queue);
      queue.prefetchAhead(8, g - framedWidth - 1, sizeof(Cell));
      queue.prefetchAhead(8, g + framedWidth - 1, sizeof(Cell));
    }
    base += curdist + 1;
    // What is still unassigned forms new minima, numbered in sorted order.
    for (int p : unqueued) {
      if (g[p].label != MASK) continue;
      ++current;
      queue.push(p);
      g[p].label = current;
      while (!queue.empty()) {
        const int pPrime = queue.pop();
        for (int k = 0; k < NEIGHBOUR_COUNT; ++k) {
          const int q = pPrime + off.d[k];
          if (g[q].label == MASK) {
            queue.push(q);
            g[q].label = current;
          }
        }
      }
    }
  }
  labels.resize(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    const Cell* row = g + static_cast<size_t>(y + 1) * framedWidth + 1;
    int* out = labels.data() + static_cast<size_t>(y) * width;
    for (int x = 0; x < width; ++x) out[x] = row[x].label;
  }
  basinCount = current;
  numRegions = current;
  itProgress("done!\n");
  itProgress("%d regions\n", current);
}

// The vote for one WSHED pixel: the most frequent non-WSHED label among its neighbours in the
// fixed order, ties to the label that reached the winning count first; stays WSHED when all
// neighbours are WSHED.
void Watershed::fuseWatershedPixel(int x, int y) {
  const bool left = (x > 0), right = (x < width - 1), up = (y > 0), down = (y < height - 1);
  const bool present[NEIGHBOUR_COUNT] = {left,  left && up,   up,   up && right,
                                         right, down && left, down, down && right};
  const Offsets off(width);
  const int p = y * width + x;
  int seen[NEIGHBOUR_COUNT];
  int votes[NEIGHBOUR_COUNT];
  int distinct = 0;
  // Starting from the first neighbour's label changes nothing: a non-WSHED label among the
  // neighbours always takes over, and otherwise the first label is WSHED too.
  int chosen = WSHED;
  int best = 0;
  for (int k = 0; k < NEIGHBOUR_COUNT; ++k) {
    if (!present[k]) continue;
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
  itProgress("fusing regions...");
  labelsShifted = false;
  if (!labels.empty()) {
    std::vector<int> remaining;
    for (int y = 0, p = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x, ++p) {
        if (labels[p] != WSHED) continue;
        fuseWatershedPixel(x, y);
        if (labels[p] == WSHED) remaining.push_back(p);
      }
    }
    while (!remaining.empty()) {
      std::vector<int> still;
      for (int p : remaining) {
        fuseWatershedPixel(p % width, p / width);
        if (labels[p] == WSHED) still.push_back(p);
      }
      if (still.size() == remaining.size()) break;  // nothing to take a label from
      remaining.swap(still);
    }
  }
  itProgress("done!\n");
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
