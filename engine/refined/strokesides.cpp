// Costs of a correction by the refined cut that depend on where the strokes lie, not on their
// colours: a pull towards the nearer stroke's label, and a cost for leaving the last result.
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "refined/cutstate.h"
#include "seeds.h"

VORNIK_REFINED_BEGIN

namespace {

// The distance grid has about this many cells along the image's longer side, so that the
// costs depend on where the strokes lie in the image, not on its resolution, and a 24 MP image
// costs no more than a small one.
constexpr int PLACE_GRID = 256;

// Squared distances along one line of n entries, stride apart, to the nearest source (0 in f;
// the others infinity), in place: the lower envelope of the parabolas rooted at the sources.
// v, z and line are scratch of n, n + 1 and n entries.
void squaredDistances1d(double* f, int n, long stride, std::vector<int>& v, std::vector<double>& z,
                        std::vector<double>& line) {
  const double inf = std::numeric_limits<double>::infinity();
  for (int i = 0; i < n; ++i) line[i] = f[i * stride];
  int k = -1;
  for (int q = 0; q < n; ++q) {
    if (line[q] == inf) continue;
    double s = -inf;
    while (k >= 0) {
      const int r = v[k];
      s = ((line[q] + double(q) * q) - (line[r] + double(r) * r)) / (2.0 * (q - r));
      if (s > z[k]) break;
      --k;
    }
    ++k;
    v[k] = q;
    z[k] = k == 0 ? -inf : s;
    z[k + 1] = inf;
  }
  if (k < 0) return;  // no source on this line: it stays infinite
  int j = 0;
  for (int q = 0; q < n; ++q) {
    while (z[j + 1] < q) ++j;
    const double d = q - v[j];
    f[q * stride] = d * d + line[v[j]];
  }
}

// Euclidean distances, in cells, of every cell of a gw x gh grid to the nearest cell whose
// source flag is set; infinity everywhere when none is. Exact, so the same for any image split.
std::vector<double> gridDistances(const std::vector<uint8_t>& source, int gw, int gh) {
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<double> d(source.size());
  for (size_t i = 0; i < d.size(); ++i) d[i] = source[i] ? 0.0 : inf;
  const int n = std::max(gw, gh);
  std::vector<int> v(static_cast<size_t>(n));
  std::vector<double> z(static_cast<size_t>(n) + 1), line(static_cast<size_t>(n));
  for (int x = 0; x < gw; ++x) squaredDistances1d(&d[x], gh, gw, v, z, line);
  for (int y = 0; y < gh; ++y) {
    squaredDistances1d(&d[static_cast<size_t>(y) * gw], gw, 1, v, z, line);
  }
  for (double& e : d) e = std::sqrt(e);
  return d;
}

}  // namespace

void strokePlaces(const RefinedCutOptions& options, CutState* state) {
  CutState& s = *state;
  s.sideFg.clear();
  s.sideBg.clear();
  s.keep.clear();
  const int w = s.image->width, h = s.image->height;
  s.sideCell = std::max(1, (std::max(w, h) + PLACE_GRID - 1) / PLACE_GRID);
  s.sideWidth = (w + s.sideCell - 1) / s.sideCell;
  const int gw = s.sideWidth, gh = (h + s.sideCell - 1) / s.sideCell;
  const size_t cells = static_cast<size_t>(gw) * gh;
  auto cellOf = [&](int p) {
    return static_cast<size_t>(p / w / s.sideCell) * gw + (p % w) / s.sideCell;
  };
  // Only a correction weighs places: a previous labelling that some stroke contradicts. A
  // first cut (or strokes that all agree with the last result) is left to the colours, as
  // strokes drawn along the object's edge would otherwise pull its thin parts off.
  if (s.previous == nullptr) return;
  auto against = [&](int p) {
    return (s.seed[p] == seeds::KIND_FOREGROUND) != (s.previous[p] != 0);
  };
  if (std::none_of(s.seedPixels.begin(), s.seedPixels.end(), against)) return;
  // Which strokes pull: every foreground stroke, and the background strokes where they
  // contradict the last result. A background stroke that agrees with it was there before and
  // has had its say: pulling again around it would shave off thin parts that the colours won.
  std::vector<uint8_t> pullFg(cells, 0), pullBg(cells, 0), contradicts(cells, 0);
  for (const int p : s.seedPixels) {
    const bool fg = s.seed[p] == seeds::KIND_FOREGROUND;
    const bool contradiction = against(p);
    if (contradiction) contradicts[cellOf(p)] = 1;
    if (fg || contradiction) (fg ? pullFg : pullBg)[cellOf(p)] = 1;
  }
  const double side = std::max(0.0, std::min(options.strokeSide, 16.0));
  if (side > 0 && options.strokeSideReach > 0) {
    const std::vector<double> dFg = gridDistances(pullFg, gw, gh);
    const std::vector<double> dBg = gridDistances(pullBg, gw, gh);
    const double reach = options.strokeSideReach * PLACE_GRID;
    s.sideFg.resize(cells);
    s.sideBg.resize(cells);
    for (size_t c = 0; c < cells; ++c) {
      // Each stroke kind pulls with a strength that fades with the distance to it; a pixel
      // pays the difference of the two as the label of the weaker pull.
      const double towardsBg = side * COST_UNIT * std::exp(-dBg[c] / reach);
      const double towardsFg = side * COST_UNIT * std::exp(-dFg[c] / reach);
      const double both = std::min(towardsBg, towardsFg);
      s.sideFg[c] = static_cast<int32_t>(std::llround(towardsBg - both));
      s.sideBg[c] = static_cast<int32_t>(std::llround(towardsFg - both));
    }
  }
  const double keep = std::max(0.0, std::min(options.keepPrevious, 16.0));
  if (keep > 0 && options.keepPreviousReach > 0) {
    const std::vector<double> d = gridDistances(contradicts, gw, gh);
    const double reach = options.keepPreviousReach * PLACE_GRID;
    s.keep.resize(cells);
    for (size_t c = 0; c < cells; ++c) {
      s.keep[c] =
          static_cast<int32_t>(std::llround(keep * COST_UNIT * (1.0 - std::exp(-d[c] / reach))));
    }
  }
}

VORNIK_REFINED_END
