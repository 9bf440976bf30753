// Watershed pre-segmentation by immersion (flooding from the minima level by level with a FIFO
// queue and distance layers), vote fusing of watershed-line pixels and the region-mean image.
#include "watershed.h"

#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "ipl.h"
#include "itimageio.h"
#include "parallel.h"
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
// Rows per thread at least, where rows are split over threads (each row is then written by
// one thread only, so the results are those of one thread).
constexpr int ROWS_PER_THREAD = 64;

// The label of a pixel of the level being flooded after it looks at a neighbour of smaller
// distance mark that carries label lq (a region or WSHED).
inline int examine(int lc, int lq) {
  const int fromRegion =
      (lc == MASK_LABEL || lc == WSHED_LABEL) ? lq : (lc != lq ? WSHED_LABEL : lc);
  const int fromLine = lc == MASK_LABEL ? WSHED_LABEL : lc;
  return lq > 0 ? fromRegion : fromLine;
}

// Label of a pixel of the level being flooded that is queued for a distance layer and not
// looked at yet (an unassigned pixel of the level with a distance mark).
constexpr int QUEUED = -4;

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
inline void prefetchNeighbourhood(const int* g, const std::vector<int>& sorted, int i, int end,
                                  int framedWidth) {
  if (i >= end) return;
  const int* c = g + sorted[i];
  __builtin_prefetch(c - framedWidth - 1);
  __builtin_prefetch(c - 1);
  __builtin_prefetch(c + framedWidth - 1);
}

// A look of the pixels of one distance layer, whose labels are written into the grid only once
// the whole layer has been looked at.
struct Look {
  int pixel;
  int label;
};

// Pixel curr of the layer being flooded looks at its neighbours. In list order, a region or
// WSHED decides curr's label (see examine): with the labels of a layer written only after the
// layer, the labelled neighbours are exactly those of smaller distance (lower levels and
// earlier layers), which is the rule of the immersion. An unassigned pixel of the level that is
// not queued yet joins the queue for the next layer. Copies of curr queued together are looked
// at together: between them nothing else changes, so each further look sees the same labels in
// the same order and only curr's label moves. The label is appended to looks. Written without
// branches on the labels, which follow no pattern.
inline void lookAround(int* g, const Offsets& off, int curr, int copies, IndexQueue& queue,
                       std::vector<Look>* looks) {
  int settled[NEIGHBOUR_COUNT];
  int settledCount = 0;
  queue.reserve(NEIGHBOUR_COUNT);
  for (int k = 0; k < NEIGHBOUR_COUNT; ++k) {
    int& q = g[curr + off.d[k]];
    const int lq = q;
    settled[settledCount] = lq;
    settledCount += lq >= 0;
    const bool join = lq == MASK_LABEL;
    q = join ? QUEUED : lq;
    queue.pushIf(curr + off.d[k], join);
  }
  int lc = MASK_LABEL;
  for (int look = 0; look < copies; ++look)
    for (int j = 0; j < settledCount; ++j) lc = examine(lc, settled[j]);
  looks->push_back(Look{curr, lc});
}

// Writes the labels of a layer into the grid.
inline void commit(int* g, std::vector<Look>* looks) {
  for (const Look& look : *looks) g[look.pixel] = look.label;
  looks->clear();
}

void releaseKernels(IplConvKernel** kernels, int n) {
  for (int k = 0; k < n; ++k) iplDeleteConvKernel(kernels[k]);
}

}  // namespace

void Watershed::smoothGradient(ITImage* working) {
  int xValues[9] = {-1, 0, 1, -2, 0, 2, -1, 0, 1};
  int yValues[9] = {1, 2, 1, 0, 0, 0, -1, -2, -1};
  IplConvKernel* gradFilters[2] = {iplCreateConvKernel(3, 3, 1, 1, xValues, 0),
                                   iplCreateConvKernel(3, 3, 1, 1, yValues, 0)};
  iplBlur(working, working, 3, 3, 1, 1);
  iplConvolve2D(working, working, gradFilters, 2, IPL_SUMSQROOT);
  iplBlur(working, working, 3, 3, 1, 1);
  releaseKernels(gradFilters, 2);
}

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
  smoothGradient(&workingImg);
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
  imbrix::parallelFor(
      0, height,
      [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
          const unsigned char* row = static_cast<const unsigned char*>(gradient.getRow(y));
          unsigned char* out = altitude.data() + static_cast<size_t>(y) * width;
          for (int x = 0; x < width; ++x) {
            int sum = 0;
            for (int c = 0; c < channels; ++c) sum += row[x * channels + c];
            out[x] = static_cast<unsigned char>(sum / channels);
          }
        }
      },
      ROWS_PER_THREAD);
  itProgress("done! \n");
  sortPixels();
}

// Stable counting sort over the 256 altitudes: within one altitude, raster order. Bands of
// rows count their altitudes and place their pixels on threads of their own: a band's pixels
// of one altitude go after those of the bands above it, so the order is the same for any
// number of bands.
void Watershed::sortPixels() {
  itProgress("sorting image...");
  const int n = width * height;
  const int bands = std::max(1, std::min(imbrix::threadCount(), height / ROWS_PER_THREAD));
  auto bandRow = [&](int b) { return static_cast<int>(static_cast<long>(height) * b / bands); };
  std::vector<std::array<int, 256>> counts(static_cast<size_t>(bands));
  imbrix::parallelFor(0, bands, [&](int b0, int b1) {
    for (int b = b0; b < b1; ++b) {
      std::array<int, 256>& count = counts[static_cast<size_t>(b)];
      count.fill(0);
      const unsigned char* a = altitude.data() + static_cast<size_t>(bandRow(b)) * width;
      const unsigned char* end = altitude.data() + static_cast<size_t>(bandRow(b + 1)) * width;
      for (; a < end; ++a) ++count[*a];
    }
  });
  int freqCounts[256] = {};
  for (const std::array<int, 256>& count : counts)
    for (int h = 0; h < 256; ++h) freqCounts[h] += count[h];
  levelStart[0] = 0;
  for (int h = 1; h < 256; ++h) levelStart[h] = levelStart[h - 1] + freqCounts[h - 1];
  levelStart[256] = n;
  // Each band's first position per altitude.
  std::vector<std::array<int, 256>> firsts(static_cast<size_t>(bands));
  for (int h = 0; h < 256; ++h) {
    int at = levelStart[h];
    for (int b = 0; b < bands; ++b) {
      firsts[static_cast<size_t>(b)][h] = at;
      at += counts[static_cast<size_t>(b)][h];
    }
  }
  sortedPixels.resize(n);
  const int framedWidth = width + 2;
  imbrix::parallelFor(0, bands, [&](int b0, int b1) {
    for (int b = b0; b < b1; ++b) {
      std::array<int, 256>& next = firsts[static_cast<size_t>(b)];
      for (int y = bandRow(b); y < bandRow(b + 1); ++y) {
        const unsigned char* a = altitude.data() + static_cast<size_t>(y) * width;
        const int rowStart = (y + 1) * framedWidth + 1;
        for (int x = 0; x < width; ++x) sortedPixels[next[a[x]]++] = rowStart + x;
      }
    }
  });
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
  LargeArray<int> grid(cells);
  int* g = grid.data();
  for (size_t i = 0; i < cells; ++i) g[i] = FRAME;
  for (int y = 1; y <= height; ++y)
    for (int x = 1; x <= width; ++x) g[static_cast<size_t>(y) * framedWidth + x] = INIT;
  const Offsets off(framedWidth);
  IndexQueue queue;
  std::vector<Look> looks;
  int current = 0;
  // Number of labelled neighbours each pixel of the level had when the level began, by sorted
  // position: the number of copies of it queued for the first layer.
  std::vector<unsigned char> firstCopies(levelStart[256]);
  // Pixels of the level queued for no layer so far, in sorted order: the only ones that can
  // still be unassigned once the level is flooded, since every look assigns the looking pixel.
  std::vector<int> unqueued;
  for (int h = minAltitude; h <= maxAltitude; ++h) {
    const int begin = levelStart[h], end = levelStart[h + 1];
    // Marking the level and queueing its pixels that touch a labelled neighbour, then taking
    // that first layer from the queue, are interleaved in raster order for cache locality.
    // This is the same computation: a pixel is marked before any of its neighbours is looked
    // at (marking runs one row and one pixel ahead), and the looks of the layer change no label
    // before the layer ends.
    unqueued.clear();
    int marked = begin;
    for (int i = begin; i < end; ++i) {
      const int p = sortedPixels[i];
      for (; marked < end && sortedPixels[marked] <= p + framedWidth + 1; ++marked) {
        const int s = sortedPixels[marked];
        prefetchNeighbourhood(g, sortedPixels, marked + 16, end, framedWidth);
        int labelled = 0;  // a region or WSHED next to s: s is queued once for each
        for (int k = 0; k < NEIGHBOUR_COUNT; ++k) labelled += g[s + off.d[k]] >= 0;
        if (labelled > 0) {
          g[s] = QUEUED;
        } else {
          g[s] = MASK;
          unqueued.push_back(s);
        }
        firstCopies[marked] = static_cast<unsigned char>(labelled);
      }
      if (firstCopies[i] > 0) lookAround(g, off, p, firstCopies[i], queue, &looks);
    }
    commit(g, &looks);
    // The further layers, separated in the queue by the fictitious pixel.
    if (!queue.empty()) queue.push(FAKE);
    while (!queue.empty()) {
      int curr = queue.pop();
      if (curr == FAKE) {
        commit(g, &looks);
        if (queue.empty()) break;
        queue.push(FAKE);
        curr = queue.pop();
      }
      lookAround(g, off, curr, 1, queue, &looks);
      queue.prefetchAhead(8, g - framedWidth - 1, sizeof(int));
      queue.prefetchAhead(8, g + framedWidth - 1, sizeof(int));
    }
    commit(g, &looks);
    // What is still unassigned forms new minima, numbered in sorted order.
    for (int p : unqueued) {
      if (g[p] != MASK) continue;
      ++current;
      queue.push(p);
      g[p] = current;
      while (!queue.empty()) {
        const int pPrime = queue.pop();
        for (int k = 0; k < NEIGHBOUR_COUNT; ++k) {
          const int q = pPrime + off.d[k];
          if (g[q] == MASK) {
            queue.push(q);
            g[q] = current;
          }
        }
      }
    }
  }
  labels.resize(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    const int* row = g + static_cast<size_t>(y + 1) * framedWidth + 1;
    int* out = labels.data() + static_cast<size_t>(y) * width;
    for (int x = 0; x < width; ++x) out[x] = row[x];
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
  imbrix::parallelFor(
      0, height,
      [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
          unsigned char* row = static_cast<unsigned char*>(result->getRow(y));
          const int* lab = labels.data() + static_cast<size_t>(y) * width;
          for (int x = 0; x < width; ++x) {
            const int l = lab[x] + shift;
            if (l < 1 || l > regions) continue;  // a pixel on a watershed line keeps its colour
            for (int c = 0; c < used; ++c) row[x * channels + c] = sums[l * 3 + c] & 0xFF;
          }
        }
      },
      ROWS_PER_THREAD);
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
