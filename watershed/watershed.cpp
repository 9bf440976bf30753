// Watershed pre-segmentation by immersion (flooding from the minima level by level with a FIFO
// queue and distance layers), vote fusing of watershed-line pixels and the region-mean image.
#include "watershed.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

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
// Bands of rows at most whose region sums the mean image adds up (each holds four sums per
// region).
constexpr int MEAN_BANDS = 4;
// Threads that flood by plateaus: every level ends with all of them waiting for each other.
// Up to some megapixels a level holds only some thousand pixels, so more than
// MAX_FLOOD_THREADS wait more than they work; larger images get one thread more for every
// FLOOD_PIXELS_PER_THREAD pixels (measured at 24 MP: 8 threads 235 ms, 15 threads 135 ms; at
// 1 MP no change, at 4 MP 10 % faster).
constexpr int MAX_FLOOD_THREADS = 8;
constexpr int FLOOD_PIXELS_PER_THREAD = 1 << 18;
// Images of fewer pixels are flooded on one thread.
constexpr int PARALLEL_FLOOD_PIXELS = 1 << 14;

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

// Hints the cache about the three rows around grid cell c.
inline void prefetchNeighbourhood(const int* g, int c, int framedWidth) {
  __builtin_prefetch(g + c - framedWidth - 1);
  __builtin_prefetch(g + c - 1);
  __builtin_prefetch(g + c + framedWidth - 1);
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
// the same order and only curr's label moves. The label is appended to looks. Written with
// few branches on the labels, which follow no pattern; only cells of the level are written,
// since on several threads the cells around a plateau are read by the floods of others.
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
    if (join) q = QUEUED;  // only the level's own cells are written: others may be read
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

// The further layers of a level (or of one plateau) whose first layer is looked at and
// committed: layer by layer, separated in the queue by the fictitious pixel.
inline void floodLayers(int* g, const Offsets& off, IndexQueue& queue, std::vector<Look>* looks) {
  if (!queue.empty()) queue.push(FAKE);
  while (!queue.empty()) {
    int curr = queue.pop();
    if (curr == FAKE) {
      commit(g, looks);
      if (queue.empty()) break;
      queue.push(FAKE);
      curr = queue.pop();
    }
    lookAround(g, off, curr, 1, queue, looks);
  }
  commit(g, looks);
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
  itProgress("done!\n");
}

namespace {

// What both floodings work on: the grid of labels (the image framed by FRAME cells, all
// others INIT) and the pixels' grid indices by altitude, raster order within one altitude.
struct Landscape {
  int* g;
  int width, height, framedWidth;
  const int* sorted;
  const int* levelStart;
  int minAltitude, maxAltitude;
};

// Immersion after Vincent and Soille, level by level on one thread. Queue entries are grid
// indices; a pixel with several labelled neighbours at the start of its level is queued once
// for each of them, and so is examined that many times. The frame cells carry FRAME, which no
// test of the flooding accepts, so interior and border pixels share one loop and see their
// neighbours in the fixed order. Returns the number of basins, numbered 1..R in the grid.
int floodInOrder(const Landscape& land) {
  int* g = land.g;
  const int framedWidth = land.framedWidth;
  const int* sortedPixels = land.sorted;
  const Offsets off(framedWidth);
  IndexQueue queue;
  std::vector<Look> looks;
  int current = 0;
  // Number of labelled neighbours each pixel of the level had when the level began, by sorted
  // position: the number of copies of it queued for the first layer.
  std::vector<unsigned char> firstCopies(land.levelStart[256]);
  // Pixels of the level queued for no layer so far, in sorted order: the only ones that can
  // still be unassigned once the level is flooded, since every look assigns the looking pixel.
  std::vector<int> unqueued;
  for (int h = land.minAltitude; h <= land.maxAltitude; ++h) {
    const int begin = land.levelStart[h], end = land.levelStart[h + 1];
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
        if (marked + 16 < end) prefetchNeighbourhood(g, sortedPixels[marked + 16], framedWidth);
        int labelled = 0;  // a region or WSHED next to s: s is queued once for each
        for (int k = 0; k < NEIGHBOUR_COUNT; ++k) labelled += g[s + off.d[k]] >= 0;
        if (labelled > 0) {
          g[s] = QUEUED;
        } else {
          g[s] = MASK_LABEL;
          unqueued.push_back(s);
        }
        firstCopies[marked] = static_cast<unsigned char>(labelled);
      }
      if (firstCopies[i] > 0) lookAround(g, off, p, firstCopies[i], queue, &looks);
    }
    commit(g, &looks);
    floodLayers(g, off, queue, &looks);
    // What is still unassigned forms new minima, numbered in sorted order.
    for (int p : unqueued) {
      if (g[p] != MASK_LABEL) continue;
      ++current;
      queue.push(p);
      g[p] = current;
      while (!queue.empty()) {
        const int pPrime = queue.pop();
        for (int k = 0; k < NEIGHBOUR_COUNT; ++k) {
          const int q = pPrime + off.d[k];
          if (g[q] == MASK_LABEL) {
            queue.push(q);
            g[q] = current;
          }
        }
      }
    }
  }
  return current;
}

// ---- the flooding by plateaus, on several threads ----
//
// The immersion decomposes into plateaus, the 8-connected sets of pixels of one altitude. The
// flooding of a plateau of altitude h reads only the labels of its lower neighbours, which are
// fixed once their levels are done, and writes only its own pixels: a neighbour of the same
// altitude is in the same plateau. So the plateaus of one level are independent, and within one
// plateau its distance layers give the labels of the global queue, since the layers of two
// plateaus never meet. Only the numbers of new minima depend on the others: a plateau without a
// lower neighbour takes a provisional number, its first pixel's sorted position + 1 (unique and
// positive, which is all the looks compare), and the basins are renumbered at the end in sorted
// order (altitude, then raster position of the first pixel), as the single-thread flooding
// numbers them.

// Codes of pixels not flooded yet: INIT_CODE - a for a pixel of altitude a and, in the flooding
// by plateaus, ROOT_CODE - a for the first pixel of a plateau. Both lie below every label the
// flooding tests for (a region or WSHED, >= 0; MASK; QUEUED; FRAME), so to the flooding they are
// INIT, and a plateau finds its own pixels by their code.
constexpr int INIT_CODE = -1000;
constexpr int ROOT_CODE = -2000;

// Rows y0 .. y1 - 1 of the grid with their INIT codes and frame cells, and the frame rows
// above and below the image when the rows touch them.
void initRows(const Landscape& land, const unsigned char* altitude, int y0, int y1) {
  const int w = land.width, fw = land.framedWidth;
  if (y0 == 0) std::fill(land.g, land.g + fw, FRAME);
  if (y1 == land.height)
    std::fill(land.g + static_cast<size_t>(land.height + 1) * fw,
              land.g + static_cast<size_t>(land.height + 2) * fw, FRAME);
  for (int y = y0; y < y1; ++y) {
    int* row = land.g + static_cast<size_t>(y + 1) * fw;
    const unsigned char* a = altitude + static_cast<size_t>(y) * w;
    row[0] = row[fw - 1] = FRAME;
    for (int x = 0; x < w; ++x) row[x + 1] = INIT_CODE - a[x];
  }
}

// Union-find over raster indices: each plateau's root is its first pixel in raster order,
// since a union always hangs the larger root below the smaller.
int findRoot(int* parent, int p) {
  while (parent[p] != p) {
    parent[p] = parent[parent[p]];
    p = parent[p];
  }
  return p;
}

void unite(int* parent, int a, int b) {
  a = findRoot(parent, a);
  b = findRoot(parent, b);
  if (a < b) {
    parent[b] = a;
  } else if (b < a) {
    parent[a] = b;
  }
}

// The plateaus: afterwards the first pixel of each plateau carries its ROOT code in the grid,
// which the same passes fill. Bands of rows are joined on threads of their own, then their
// seams in order.
void findPlateaus(const Landscape& land, const unsigned char* alt, int* parent, int bands) {
  const int w = land.width, h = land.height, fw = land.framedWidth;
  auto bandRow = [&](int b) { return static_cast<int>(static_cast<long>(h) * b / bands); };
  // Pixel p = (x, y) joined with its equal neighbours before it: the left one and, when
  // withAbove, the three above. It hangs below the root of the first (a root smaller than p)
  // and joins the sets of the others.
  auto join = [&](int x, int p, bool left, bool withAbove) {
    const unsigned char a = alt[p];
    const int up = p - w;
    const bool equal[4] = {left && x > 0 && alt[p - 1] == a, withAbove && x > 0 && alt[up - 1] == a,
                           withAbove && alt[up] == a, withAbove && x < w - 1 && alt[up + 1] == a};
    const int neighbour[4] = {p - 1, up - 1, up, up + 1};
    for (int k = 0; k < 4; ++k) {
      if (!equal[k]) continue;
      if (parent[p] == p) {
        parent[p] = findRoot(parent, neighbour[k]);
      } else {
        unite(parent, p, neighbour[k]);
      }
    }
  };
  imbrix::parallelFor(0, bands, [&](int b0, int b1) {
    for (int b = b0; b < b1; ++b) {
      initRows(land, alt, bandRow(b), bandRow(b + 1));
      for (int y = bandRow(b); y < bandRow(b + 1); ++y)
        for (int x = 0, p = y * w; x < w; ++x, ++p) {
          parent[p] = p;
          join(x, p, true, y > bandRow(b));
        }
    }
  });
  for (int b = 1; b < bands; ++b)
    for (int x = 0, p = bandRow(b) * w; x < w; ++x, ++p) join(x, p, false, true);
  imbrix::parallelFor(
      0, h,
      [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
          int* row = land.g + static_cast<size_t>(y + 1) * fw + 1;
          const int* links = parent + static_cast<size_t>(y) * w;
          for (int x = 0; x < w; ++x)
            if (links[x] == y * w + x) row[x] += ROOT_CODE - INIT_CODE;
        }
      },
      ROWS_PER_THREAD);
}

// One thread's buffers for flooding plateaus.
struct PlateauWork {
  std::vector<int> pixels;
  std::vector<unsigned char> copies;
  IndexQueue queue;
  std::vector<Look> looks;
};

// Floods the plateau of altitude a whose first pixel is root, at sorted position rootAt.
// Returns true when it is a new minimum (it has no lower neighbour): then all its pixels carry
// rootAt + 1.
bool floodPlateau(int* g, const Offsets& off, int root, int rootAt, int a, PlateauWork& work) {
  std::vector<int>& pixels = work.pixels;
  std::vector<unsigned char>& copies = work.copies;
  pixels.clear();
  copies.clear();
  // The plateau's pixels, each with its number of lower neighbours, which all carry a region or
  // WSHED by now.
  const int mine = INIT_CODE - a;
  g[root] = MASK_LABEL;
  pixels.push_back(root);
  bool lower = false;
  for (size_t k = 0; k < pixels.size(); ++k) {
    const int p = pixels[k];
    int labelled = 0;
    for (int d = 0; d < NEIGHBOUR_COUNT; ++d) {
      const int q = p + off.d[d];
      const int lq = g[q];
      labelled += lq >= 0;
      if (lq == mine) {
        g[q] = MASK_LABEL;
        pixels.push_back(q);
      }
    }
    copies.push_back(static_cast<unsigned char>(labelled));
    lower |= labelled > 0;
  }
  if (!lower) {
    for (int p : pixels) g[p] = rootAt + 1;
    return true;
  }
  // The first layer: the pixels with lower neighbours, each looked at once for each of them
  // (the order of the looks within a layer changes no label).
  for (size_t k = 0; k < pixels.size(); ++k)
    if (copies[k] > 0) g[pixels[k]] = QUEUED;
  for (size_t k = 0; k < pixels.size(); ++k)
    if (copies[k] > 0) lookAround(g, off, pixels[k], copies[k], work.queue, &work.looks);
  commit(g, &work.looks);
  floodLayers(g, off, work.queue, &work.looks);
  return false;
}

// Roles of sorted positions in the flooding by plateaus.
constexpr unsigned char ROOT = 1;
constexpr unsigned char MINIMUM = 2;

// Positions of a band of a level that one thread floods at a time.
constexpr int LEVEL_CHUNK = 64;

// A thread waiting for a level spins this many times before it lets others run: levels take
// tens of microseconds, a yield much longer when the machine is busy.
constexpr int SPINS_BEFORE_YIELD = 1 << 11;

// A hint to the processor that the thread is waiting in a loop.
inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// A counter on a cache line of its own.
struct alignas(64) Counter {
  std::atomic<int> value{0};
};

// Floods all levels by plateaus on up to threads threads and writes the final labels, row-major,
// into labels; returns the number of basins. Each working array lives in the storage of one that
// is done with, so that the flooding takes no fresh memory beyond the grid: the union-find
// links of the plateaus in labels (written last), the roles of the sorted positions in
// altitude (read last by the plateau search) and the final numbers of the minima in sorted
// (read last by the flooding itself). altitude and sorted are left overwritten.
int floodByPlateaus(const Landscape& land, unsigned char* altitude, int* sorted, int threads,
                    int* labels) {
  const int w = land.width, h = land.height, fw = land.framedWidth;
  const int n = land.levelStart[256];
  int* g = land.g;
  // The plateaus come out the same for any split into bands, so all processors join them.
  findPlateaus(land, altitude, labels, std::max(1, std::min(imbrix::threadCount(), h / 8)));

  // Each level's positions split by the bands of rows of the threads, and each band into
  // chunks: a thread floods the chunks of its own band first and then helps with the others,
  // so that mostly one thread works on one part of the image at every level and finds the
  // labels of the levels before in its own cache.
  const int bands = threads, levelCount = land.maxAltitude - land.minAltitude + 1;
  std::vector<int> bandBegin(static_cast<size_t>(levelCount) * (bands + 1));
  std::vector<Counter> nextChunk(static_cast<size_t>(levelCount) * bands);
  std::vector<Counter> chunksDone(static_cast<size_t>(levelCount));
  std::vector<int> levelChunks(static_cast<size_t>(levelCount), 0);
  for (int l = 0; l < levelCount; ++l) {
    const int a = land.minAltitude + l;
    int* begins = &bandBegin[static_cast<size_t>(l) * (bands + 1)];
    const int* first = land.sorted + land.levelStart[a];
    const int* last = land.sorted + land.levelStart[a + 1];
    for (int b = 0; b < bands; ++b) {
      const int firstCell = (static_cast<int>(static_cast<long>(h) * b / bands) + 1) * fw + 1;
      begins[b] = static_cast<int>(std::lower_bound(first, last, firstCell) - land.sorted);
    }
    begins[bands] = land.levelStart[a + 1];
    for (int b = 0; b < bands; ++b)
      levelChunks[static_cast<size_t>(l)] +=
          (begins[b + 1] - begins[b] + LEVEL_CHUNK - 1) / LEVEL_CHUNK;
  }
  // By sorted position: ROOT for the first pixel of a plateau, MINIMUM once it turned out to be
  // the first pixel of a new minimum, else 0. Taken from the grid before the flooding, since
  // during a level other threads write the cells of the plateaus they flood.
  unsigned char* role = altitude;
  imbrix::parallelFor(
      0, n,
      [&](int i0, int i1) {
        for (int i = i0; i < i1; ++i) role[i] = g[land.sorted[i]] <= ROOT_CODE ? ROOT : 0;
      },
      1 << 14);
  const Offsets off(fw);
  // Every thread goes through the levels in order, floods the chunks of the level that it can
  // still take and waits until the level's chunks are all done. A thread that starts late finds
  // the levels before it done; so the flooding ends on any number of threads that really run.
  auto participate = [&](int t) {
    PlateauWork work;
    for (int l = 0; l < levelCount; ++l) {
      const int a = land.minAltitude + l;
      const int* begins = &bandBegin[static_cast<size_t>(l) * (bands + 1)];
      std::atomic<int>& done = chunksDone[static_cast<size_t>(l)].value;
      for (int k = 0; k < bands; ++k) {
        const int b = (t + k) % bands;
        std::atomic<int>& next = nextChunk[static_cast<size_t>(l) * bands + b].value;
        for (;;) {
          const int from = begins[b] + LEVEL_CHUNK * next.fetch_add(1, std::memory_order_relaxed);
          if (from >= begins[b + 1]) break;
          const int to = std::min(begins[b + 1], from + LEVEL_CHUNK);
          for (int i = from; i < to; ++i) {
            if (i + 8 < to) prefetchNeighbourhood(g, land.sorted[i + 8], fw);  // only a hint
            if (role[i] != ROOT) continue;
            if (floodPlateau(g, off, land.sorted[i], i, a, work)) role[i] = MINIMUM;
          }
          done.fetch_add(1, std::memory_order_release);
        }
      }
      const int chunks = levelChunks[static_cast<size_t>(l)];
      for (int spin = 0; done.load(std::memory_order_acquire) < chunks; ++spin) {
        if (spin < SPINS_BEFORE_YIELD) {
          relax();
        } else {
          std::this_thread::yield();
        }
      }
    }
  };
  imbrix::parallelFor(0, threads, [&](int t0, int t1) {
    for (int t = t0; t < t1; ++t) participate(t);
  });

  // Final numbers: the rank of each minimum among all in sorted order, kept in sorted by
  // sorted position.
  const int blocks = std::max(1, std::min(threads, n / 4096));
  auto blockStart = [&](int b) { return static_cast<int>(static_cast<long>(n) * b / blocks); };
  std::vector<int> firstRank(static_cast<size_t>(blocks) + 1, 0);
  imbrix::parallelFor(0, blocks, [&](int b0, int b1) {
    for (int b = b0; b < b1; ++b) {
      int count = 0;
      for (int i = blockStart(b); i < blockStart(b + 1); ++i) count += role[i] == MINIMUM;
      firstRank[static_cast<size_t>(b) + 1] = count;
    }
  });
  for (int b = 0; b < blocks; ++b) firstRank[b + 1] += firstRank[b];
  int* rank = sorted;
  imbrix::parallelFor(0, blocks, [&](int b0, int b1) {
    for (int b = b0; b < b1; ++b) {
      int next = firstRank[static_cast<size_t>(b)];
      for (int i = blockStart(b); i < blockStart(b + 1); ++i)
        if (role[i] == MINIMUM) rank[i] = ++next;
    }
  });
  imbrix::parallelFor(
      0, h,
      [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
          const int* row = g + static_cast<size_t>(y + 1) * fw + 1;
          int* out = labels + static_cast<size_t>(y) * w;
          for (int x = 0; x < w; ++x) out[x] = row[x] > 0 ? rank[row[x] - 1] : row[x];
        }
      },
      ROWS_PER_THREAD);
  return firstRank[static_cast<size_t>(blocks)];
}

}  // namespace

// The single-thread flooding, or, on several threads and for images that are not small, the
// flooding by plateaus, which gives the same labels.
void Watershed::flood() {
  if (!image || altitude.empty()) return;
  labelsShifted = false;
  itProgress("flooding...");
  const int framedWidth = width + 2;
  const size_t cells = static_cast<size_t>(framedWidth) * (height + 2);
  // Large pages: the flooding visits the grid level by level all over the image, and such a
  // scattered walk would otherwise miss the address translations most of the time.
  PixelArray<int> grid(cells);
  const Landscape land{grid.data(),         width,      height,      framedWidth,
                       sortedPixels.data(), levelStart, minAltitude, maxAltitude};
  labels.resize(static_cast<size_t>(width) * height);
  const int threads = std::min(
      imbrix::threadCount(), std::max(MAX_FLOOD_THREADS, width * height / FLOOD_PIXELS_PER_THREAD));
  int current = 0;
  if (threads > 1 && width * height >= PARALLEL_FLOOD_PIXELS) {
    current = floodByPlateaus(land, altitude.data(), sortedPixels.data(), threads, labels.data());
  } else {
    initRows(land, altitude.data(), 0, height);
    current = floodInOrder(land);
    for (int y = 0; y < height; ++y)
      std::memcpy(labels.data() + static_cast<size_t>(y) * width,
                  land.g + static_cast<size_t>(y + 1) * framedWidth + 1,
                  static_cast<size_t>(width) * sizeof(int));
  }
  basinCount = current;
  numRegions = current;
  PixelArray<unsigned char>().swap(altitude);
  PixelArray<int>().swap(sortedPixels);
  itProgress("done!\n");
  itProgress("%d regions\n", current);
}

// The vote for one WSHED pixel: the most frequent non-WSHED label among its neighbours in the
// fixed order, ties to the label that reached the winning count first; stays WSHED when all
// neighbours are WSHED.
int Watershed::voteFor(int x, int y) const {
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
  return chosen;
}

// One raster pass, in place, so a pixel sees the new labels of the pixels before it. A pixel
// whose neighbours were all WSHED when it was visited would stay on the line and reach the cut
// as region -1; such pixels take the vote of their neighbours in further passes in raster
// order until none is left. Every image has a basin, so each pass settles at least one pixel.
// The vote of a WSHED pixel none of whose earlier neighbours (left, upper left, up, upper
// right) is WSHED reads only labels that the pass has not changed when it gets there: those
// votes are taken first on bands of rows in parallel, and the pass in raster order takes the
// others, whose earlier neighbours it has just fused.
void Watershed::fuseRegions() {
  itProgress("fusing regions...");
  labelsShifted = false;
  if (!labels.empty()) {
    constexpr int LATER = -1;  // a vote that must wait for the pass
    const int bands = std::max(1, std::min(imbrix::threadCount(), height / ROWS_PER_THREAD));
    auto bandRow = [&](int b) { return static_cast<int>(static_cast<long>(height) * b / bands); };
    // Per band, in raster order: the WSHED pixels and their votes or LATER.
    std::vector<std::vector<std::array<int, 2>>> line(static_cast<size_t>(bands));
    imbrix::parallelFor(0, bands, [&](int b0, int b1) {
      for (int b = b0; b < b1; ++b) {
        std::vector<std::array<int, 2>>& own = line[static_cast<size_t>(b)];
        for (int y = bandRow(b); y < bandRow(b + 1); ++y) {
          const int* row = labels.data() + static_cast<size_t>(y) * width;
          const int* above = row - width;
          for (int x = 0; x < width; ++x) {
            if (row[x] != WSHED) continue;
            const bool waits = (x > 0 && row[x - 1] == WSHED) ||
                               (y > 0 && ((x > 0 && above[x - 1] == WSHED) || above[x] == WSHED ||
                                          (x < width - 1 && above[x + 1] == WSHED)));
            own.push_back({y * width + x, waits ? LATER : voteFor(x, y)});
          }
        }
      }
    });
    std::vector<int> remaining;
    for (const std::vector<std::array<int, 2>>& own : line) {
      for (const std::array<int, 2>& entry : own) {
        const int p = entry[0];
        labels[p] = entry[1] == LATER ? voteFor(p % width, p / width) : entry[1];
        if (labels[p] == WSHED) remaining.push_back(p);
      }
    }
    while (!remaining.empty()) {
      std::vector<int> still;
      for (int p : remaining) {
        labels[p] = voteFor(p % width, p / width);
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
  writeMeans(source, result, false);
  if (image8) result->convert(image->getNumChannels(), image->getDepth());
  return result;
}

bool Watershed::meanImageInto(ITImage* out) {
  if (!image || !out || image8 || out->getWidth() != width || out->getHeight() != height ||
      out->getNumChannels() != channels || out->getDepth() != IPL_DEPTH_8U) {
    std::fprintf(stderr,
                 "Watershed::meanImageInto: needs an 8-bit source and a result of its layout; "
                 "nothing written\n");
    return false;
  }
  writeMeans(*image, out, true);
  return true;
}

// Sums and pixel counts per region (three sums, then the count), for bands of rows on threads
// of their own and then added up: integer sums, the same in any order. The rows of result are
// written from source row by row, the region's means over samples 0..2 (a pixel on a watershed
// line, or before flood(), keeps its own); with copyRows false result already holds a copy of
// source and only the means are written.
void Watershed::writeMeans(const ITImage& source, ITImage* result, bool copyRows) const {
  const int used = channels < 3 ? channels : 3;
  const int shift = labelsShifted ? 1 : 0;  // region numbers 1..R whether or not shifted
  const int regions = basinCount;
  const int* lab0 = labels.empty() ? nullptr : labels.data();
  std::vector<std::int64_t> sums(static_cast<size_t>(regions + 1) * 3, 0);
  if (lab0) {
    const int bands =
        std::max(1, std::min({imbrix::threadCount(), MEAN_BANDS, height / ROWS_PER_THREAD}));
    const size_t perBand = static_cast<size_t>(regions + 1) * 4;
    std::unique_ptr<std::int64_t[]> partial(new std::int64_t[perBand * bands]);
    imbrix::parallelFor(0, bands, [&](int b0, int b1) {
      for (int b = b0; b < b1; ++b) {
        std::int64_t* own = partial.get() + perBand * b;
        std::fill(own, own + perBand, 0);
        const int y0 = static_cast<int>(static_cast<long>(height) * b / bands);
        const int y1 = static_cast<int>(static_cast<long>(height) * (b + 1) / bands);
        for (int y = y0; y < y1; ++y) {
          const unsigned char* row = static_cast<const unsigned char*>(source.getRow(y));
          const int* lab = lab0 + static_cast<size_t>(y) * width;
          for (int x = 0; x < width; ++x) {
            const int l = lab[x] + shift;
            if (l < 1 || l > regions) continue;
            std::int64_t* region = own + static_cast<size_t>(l) * 4;
            for (int c = 0; c < used; ++c) region[c] += row[x * channels + c];
            ++region[3];
          }
        }
      }
    });
    imbrix::parallelFor(
        1, regions + 1,
        [&](int l0, int l1) {
          for (int l = l0; l < l1; ++l) {
            std::int64_t total[4] = {0, 0, 0, 0};
            for (int b = 0; b < bands; ++b)
              for (int k = 0; k < 4; ++k)
                total[k] += partial[perBand * b + static_cast<size_t>(l) * 4 + k];
            if (total[3] == 0) continue;
            for (int c = 0; c < used; ++c)
              sums[static_cast<size_t>(l) * 3 + c] = total[c] / total[3];
          }
        },
        4096);
  }
  const size_t rowBytes = static_cast<size_t>(width) * channels;
  imbrix::parallelFor(
      0, height,
      [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
          unsigned char* row = static_cast<unsigned char*>(result->getRow(y));
          if (copyRows) std::memcpy(row, source.getRow(y), rowBytes);
          if (!lab0) continue;
          const int* lab = lab0 + static_cast<size_t>(y) * width;
          for (int x = 0; x < width; ++x) {
            const int l = lab[x] + shift;
            if (l < 1 || l > regions) continue;  // a pixel on a watershed line keeps its colour
            for (int c = 0; c < used; ++c) row[x * channels + c] = sums[l * 3 + c] & 0xFF;
          }
        }
      },
      ROWS_PER_THREAD);
}

int* Watershed::getLabels() {
  if (labels.empty()) return nullptr;
  if (!labelsShifted) {
    int* l = labels.data();
    imbrix::parallelFor(
        0, static_cast<int>(labels.size()),
        [l](int i0, int i1) {
          for (int i = i0; i < i1; ++i) --l[i];
        },
        1 << 16);
    labelsShifted = true;
    ++numRegions;
  }
  return labels.data();
}
