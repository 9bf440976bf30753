// The clean-up of a refined cut: unseeded foreground pieces and small holes found as runs of
// rows, and the result array.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "refined/cutstate.h"
#include "seeds.h"

VORNIK_REFINED_BEGIN

namespace {

// The pieces of one label as runs of a row: runs are found row by row and joined with the
// runs of the row above that touch them (sharing a column, or also a corner when diagonal).
struct Pieces {
  std::vector<int> runRow, runBegin, runEnd;  // row and columns [begin, end) of every run
  std::vector<int> piece;                     // piece of every run, numbered by first run
  int count = 0;
};

Pieces findPieces(const Bytes& l, uint8_t value, int w, int h, bool diagonal) {
  Pieces pieces;
  std::vector<int> parent;
  auto find = [&](int i) {
    while (parent[i] != i) i = parent[i] = parent[parent[i]];
    return i;
  };
  int above = 0, aboveEnd = 0;  // runs of the previous row
  for (int y = 0; y < h; ++y) {
    const uint8_t* row = &l[static_cast<size_t>(y) * w];
    const int rowFirst = static_cast<int>(pieces.runRow.size());
    int k = above;
    // Labels are 0 or 1: a run of value starts at the next value and ends at the next other.
    const uint8_t other = value ^ 1;
    for (int x = 0; x < w;) {
      const void* start = std::memchr(row + x, value, static_cast<size_t>(w - x));
      if (start == nullptr) break;
      const int begin = static_cast<int>(static_cast<const uint8_t*>(start) - row);
      const void* stop = std::memchr(row + begin, other, static_cast<size_t>(w - begin));
      x = stop == nullptr ? w : static_cast<int>(static_cast<const uint8_t*>(stop) - row);
      const int run = static_cast<int>(pieces.runRow.size());
      pieces.runRow.push_back(y);
      pieces.runBegin.push_back(begin);
      pieces.runEnd.push_back(x);
      parent.push_back(run);
      // Runs above that overlap [begin - d, x + d).
      const int lo = diagonal ? begin - 1 : begin, hi = diagonal ? x + 1 : x;
      while (k < aboveEnd && pieces.runEnd[k] <= lo) ++k;
      for (int j = k; j < aboveEnd && pieces.runBegin[j] < hi; ++j) {
        const int a = find(j), b = find(run);
        if (a != b) parent[std::max(a, b)] = std::min(a, b);
      }
    }
    above = rowFirst;
    aboveEnd = static_cast<int>(pieces.runRow.size());
  }
  const int runs = static_cast<int>(pieces.runRow.size());
  pieces.piece.resize(static_cast<size_t>(runs));
  for (int r = 0; r < runs; ++r) {
    const int root = find(r);
    pieces.piece[r] = root == r ? pieces.count++ : pieces.piece[root];
  }
  return pieces;
}

// Whether the run r holds a pixel of the seed kind.
bool runHolds(const Pieces& pieces, int r, const Bytes& seed, int w, uint8_t kind) {
  const uint8_t* s = &seed[static_cast<size_t>(pieces.runRow[r]) * w];
  return std::find(s + pieces.runBegin[r], s + pieces.runEnd[r], kind) != s + pieces.runEnd[r];
}

// Sets the pixels of run r to value.
void fillRun(const Pieces& pieces, int r, int w, uint8_t value, Bytes* label) {
  const size_t row = static_cast<size_t>(pieces.runRow[r]) * w;
  std::fill(&(*label)[row + pieces.runBegin[r]], &(*label)[row + pieces.runEnd[r]], value);
}

// The sum over the pixels of run r of costA - costB of their colours.
int64_t runMargin(const Pieces& pieces, int r, const CutState& state,
                  const std::vector<int32_t>& costA, const std::vector<int32_t>& costB) {
  const int32_t* colour =
      &state.image->colourId[static_cast<size_t>(pieces.runRow[r]) * state.image->width];
  int64_t sum = 0;
  for (int x = pieces.runBegin[r]; x < pieces.runEnd[r]; ++x) {
    sum += costA[colour[x]] - costB[colour[x]];
  }
  return sum;
}

// Whether a piece's colours favour one label by at least margin nats per pixel on average
// (sum: the piece's summed cost difference in cost units; an infinite margin is never met).
bool clearly(int64_t sum, long size, double margin) {
  return std::isfinite(margin) &&
         static_cast<double>(sum) >= margin * COST_UNIT * static_cast<double>(size);
}

// Relabels as foreground every 4-connected background piece of fewer than limit pixels that
// touches neither the image border nor a background seed: specks inside the object; but
// keeps a hole whose colours the background model explains better by margin nats per pixel.
void fillSmallHoles(CutState* state, long limit, double margin) {
  const int w = state->image->width, h = state->image->height;
  Bytes* label = &state->label;
  const Pieces pieces = findPieces(*label, LABEL_BG, w, h, false);
  std::vector<long> size(static_cast<size_t>(pieces.count), 0);
  std::vector<int64_t> favour(static_cast<size_t>(pieces.count), 0);
  std::vector<uint8_t> open(static_cast<size_t>(pieces.count), 0);
  const int runs = static_cast<int>(pieces.runRow.size());
  for (int r = 0; r < runs; ++r) {
    const int k = pieces.piece[r], y = pieces.runRow[r];
    const int begin = pieces.runBegin[r], end = pieces.runEnd[r];
    size[k] += end - begin;
    if (std::isfinite(margin))
      favour[k] += runMargin(pieces, r, *state, state->costFg, state->costBg);
    if (open[k]) continue;
    open[k] = y == 0 || y == h - 1 || begin == 0 || end == w ||
              runHolds(pieces, r, state->seed, w, seeds::KIND_BACKGROUND);
  }
  for (int r = 0; r < runs; ++r) {
    const int k = pieces.piece[r];
    if (!open[k] && size[k] < limit && !clearly(favour[k], size[k], margin))
      fillRun(pieces, r, w, LABEL_FG, label);
  }
}

// Relabels as background every 8-connected foreground piece that holds no foreground seed:
// islands of background that resemble the object, which the user never marked; but keeps a
// piece whose colours the foreground model explains better by margin nats per pixel, and after
// a box start the largest piece.
void dropUnseededPieces(CutState* state, double margin) {
  const int w = state->image->width, h = state->image->height;
  const Pieces pieces = findPieces(state->label, LABEL_FG, w, h, true);
  std::vector<uint8_t> seeded(static_cast<size_t>(pieces.count), 0);
  std::vector<long> size(static_cast<size_t>(pieces.count), 0);
  std::vector<int64_t> favour(static_cast<size_t>(pieces.count), 0);
  const int runs = static_cast<int>(pieces.runRow.size());
  for (int r = 0; r < runs; ++r) {
    const int k = pieces.piece[r];
    size[k] += pieces.runEnd[r] - pieces.runBegin[r];
    if (std::isfinite(margin))
      favour[k] += runMargin(pieces, r, *state, state->costBg, state->costFg);
    if (!seeded[k]) seeded[k] = runHolds(pieces, r, state->seed, w, seeds::KIND_FOREGROUND);
  }
  if (state->boxStart && pieces.count > 0) {
    // A box start has no stroke to hold on to: the largest piece stands for the object.
    seeded[std::max_element(size.begin(), size.end()) - size.begin()] = 1;
  }
  for (int r = 0; r < runs; ++r) {
    const int k = pieces.piece[r];
    if (!seeded[k] && !clearly(favour[k], size[k], margin))
      fillRun(pieces, r, w, LABEL_BG, &state->label);
  }
}

}  // namespace

void cleanUpPieces(const RefinedCutOptions& options, CutState* state) {
  if (options.seededPiecesOnly) dropUnseededPieces(state, options.unseededPieceMargin);
  if (options.smallHoleShare > 0) {
    const double n = static_cast<double>(state->image->pixels());
    fillSmallHoles(state, std::max(1L, std::lround(options.smallHoleShare * n)),
                   options.holeMargin);
  }
}

template <typename Label>
void writeResult(const CutState& state, Label* result) {
  const long n = state.image->pixels();
  parallelChunks(state.threads, n, [&](int, long p0, long p1) {
    for (long p = p0; p < p1; ++p) {
      const uint8_t s = state.seed[p];
      result[p] = s == seeds::KIND_FOREGROUND   ? 1
                  : s == seeds::KIND_BACKGROUND ? 0
                                                : state.label[p];
    }
  });
}

template void writeResult(const CutState&, int*);
template void writeResult(const CutState&, uint8_t*);

VORNIK_REFINED_END
