// Benchmark of the classic cut's max-flow solver on hard graphs: today's solver (the block search
// of engine/maxflow.h) at one and at all threads against the baseline it replaced and Boost's.
// The graphs are generated here with fixed seeds: grids of 0.2 to 4 million pixels with noisy,
// low-contrast and smooth-noisy data terms, 4- and 8-neighbour, and region graphs of 5,000 to
// 100,000 regions (the watershed of the photo-like scene, and random planar partitions), all
// with 16-bit capacities in the classic cut's ranges: terminal capacities split an edge penalty
// by the distances to the two seed colours, seeded nodes the cut's wrapped seed weight.
// The set is split in two: the split sizes of the block search were chosen on "tune", the
// figures to report are those of "held-out". A third group, "classic", holds the classic cut's
// own pixel graphs of the photo-like scene (edges only where a foreground stroke meets a pixel
// of exactly its colour): easy graphs, which show what the cut itself gains.
// Usage: bench_solver_bench [--set tune|held-out|classic|all] [--rounds R] [--threads T]
//                           [--split NODES LEVELS] [--no-boost] [--only NAME]
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "baseline_maxflow.h"
#include "benchimages.h"
#include "benchscenes.h"
#include "boost_maxflow_oracle.h"
#include "maxflow.h"
#include "progress.h"
#include "watershed.h"
#include "workerpool.h"

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The classic cut's seed weight: 100000000 narrowed to 16 bits.
constexpr int16_t SEED_WEIGHT = -7936;

enum Half { HELD_OUT, TUNE, CLASSIC };
const char* const HALF_NAMES[] = {"held-out", "tune", "classic"};

// One solver input: nodes 0 .. n - 1, undirected edges with one capacity, and the source and
// sink capacity each node's single addTerminalWeights call gets.
struct Problem {
  std::string name;
  int half = 0;  // HELD_OUT, TUNE or CLASSIC
  int n = 0;
  struct Edge {
    int i, j;
    int16_t cap;
  };
  std::vector<Edge> edges;
  std::vector<int16_t> source, sink;
};

// ---------------------------------------------------------------- images

enum class Kind { NOISY, LOW_CONTRAST, SMOOTH_NOISY };

const char* kindName(Kind k) {
  return k == Kind::NOISY ? "noisy" : k == Kind::LOW_CONTRAST ? "lowcontrast" : "smoothnoisy";
}

unsigned char clampByte(float v) {
  return static_cast<unsigned char>(std::clamp(v, 0.0f, 255.0f));
}

// noisy: the photo-like scene under heavy per-pixel noise. low-contrast: a large wavy object
// whose colour differs little from the background's, both noisy. smooth-noisy: the object and
// the background each covered by a smooth random colour field of large amplitude, plus light
// noise: the data terms change slowly, so flow must travel far.
std::vector<unsigned char> image(Kind kind, int w, int h, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> unit(0.0f, 1.0f);
  std::vector<unsigned char> rgb;
  if (kind == Kind::NOISY) {
    rgb = benchscenes::photo(w, h, seed);
    for (unsigned char& c : rgb) c = clampByte(c + 45.0f * unit(rng));
    return rgb;
  }
  rgb.resize(static_cast<size_t>(w) * h * 3);
  // Smooth fields: a few random plane waves per channel.
  struct Wave {
    float kx, ky, phase, amp;
  };
  std::uniform_real_distribution<float> u01(0.0f, 1.0f);
  std::vector<Wave> waves[3];
  for (auto& list : waves)
    for (int k = 0; k < 6; ++k)
      list.push_back({6.28f * (u01(rng) * 4 - 2) / w, 6.28f * (u01(rng) * 4 - 2) / h,
                      6.28f * u01(rng), 20.0f * u01(rng)});
  const bool smooth = kind == Kind::SMOOTH_NOISY;
  const float contrast = smooth ? 18.0f : 10.0f, noise = smooth ? 8.0f : 28.0f;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      float ex = (x - 0.5f * w) / (0.42f * w), ey = (y - 0.5f * h) / (0.4f * h);
      float wobble = 0.08f * std::sin(9.0f * std::atan2(ey, ex));
      bool inside = ex * ex + ey * ey < (1.0f + wobble) * (1.0f + wobble);
      unsigned char* p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
      for (int c = 0; c < 3; ++c) {
        float v = 120.0f + (inside ? contrast * (c == 0 ? 1.0f : -0.5f) : 0.0f);
        if (smooth)
          for (const Wave& wv : waves[c]) v += wv.amp * std::sin(wv.kx * x + wv.ky * y + wv.phase);
        p[c] = clampByte(v + noise * unit(rng));
      }
    }
  }
  return rgb;
}

float colourDistance(const float* a, const float* b) {
  float s = 0;
  for (int c = 0; c < 3; ++c) s += (a[c] - b[c]) * (a[c] - b[c]);
  return std::sqrt(s);
}

// The terminal capacities as the classic cut gives an unseeded node (the penalty split by the
// distances dF and dB to the two seed colours, truncated) and a seeded one (the seed weight).
void terminals(const float* colour, int seed, const float mean[2][3], int penalty, int16_t* source,
               int16_t* sink) {
  // A foreground seed's residual is -7936 (held on the sink side, the foreground's, where the
  // pixels near the foreground colour lean too), a background seed's +7936.
  if (seed == 1) {
    *source = SEED_WEIGHT;
    *sink = 0;
    return;
  }
  if (seed == 2) {
    *source = 0;
    *sink = SEED_WEIGHT;
    return;
  }
  const double dF = colourDistance(colour, mean[0]), dB = colourDistance(colour, mean[1]);
  const double sum = dF + dB > 0 ? dF + dB : 1.0;
  *source = static_cast<int16_t>(penalty * dF / sum);
  *sink = static_cast<int16_t>(penalty * dB / sum);
}

// Mean colours of the two stroke kinds (1 foreground, 2 background).
void seedMeans(const std::vector<unsigned char>& rgb, const std::vector<unsigned char>& seed,
               float mean[2][3]) {
  double sum[2][3] = {};
  long count[2] = {0, 0};
  for (size_t i = 0; i < seed.size(); ++i) {
    if (seed[i] == 0) continue;
    for (int c = 0; c < 3; ++c) sum[seed[i] - 1][c] += rgb[3 * i + c];
    ++count[seed[i] - 1];
  }
  for (int s = 0; s < 2; ++s)
    for (int c = 0; c < 3; ++c) mean[s][c] = static_cast<float>(sum[s][c] / std::max(1L, count[s]));
}

// Contrast weight lambda * exp(-beta d^2) / length with beta from the mean squared distance.
struct ContrastWeight {
  double beta = 0, lambda = 0;
  int16_t operator()(float d, double length) const {
    return static_cast<int16_t>(lambda * std::exp(-beta * d * d) / length);
  }
};

// ---------------------------------------------------------------- grids

Problem grid(Kind kind, int w, int h, int neighbours, int penalty, double lambda, unsigned seed,
             bool tune) {
  Problem p;
  p.name = std::string(kindName(kind)) + "-" + std::to_string(w) + "x" + std::to_string(h) + "-" +
           std::to_string(neighbours) + "n";  // as its recipe
  p.half = tune ? TUNE : HELD_OUT;
  p.n = w * h;
  const std::vector<unsigned char> rgb = image(kind, w, h, seed);
  const std::vector<unsigned char> strokes = benchscenes::strokes(w, h);
  float mean[2][3];
  seedMeans(rgb, strokes, mean);
  auto colour = [&](int i, float* c) {
    for (int k = 0; k < 3; ++k) c[k] = rgb[3 * static_cast<size_t>(i) + k];
  };
  const int dx[4] = {1, 0, -1, 1}, dy[4] = {0, 1, 1, 1};
  const int directions = neighbours == 8 ? 4 : 2;
  ContrastWeight weight;
  weight.lambda = lambda;
  double total = 0;
  long count = 0;
  for (int y = 0; y + 1 < h; ++y)
    for (int x = 0; x + 1 < w; ++x) {
      float a[3], b[3];
      colour(y * w + x, a);
      colour(y * w + x + 1, b);
      total += colourDistance(a, b) * colourDistance(a, b);
      ++count;
    }
  weight.beta = 1.0 / (2.0 * total / std::max(1L, count));
  p.edges.reserve(static_cast<size_t>(p.n) * directions);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      float a[3];
      colour(y * w + x, a);
      for (int k = 0; k < directions; ++k) {
        const int qx = x + dx[k], qy = y + dy[k];
        if (qx < 0 || qx >= w || qy >= h) continue;
        float b[3];
        colour(qy * w + qx, b);
        const int16_t cap = weight(colourDistance(a, b), dx[k] != 0 && dy[k] != 0 ? 1.4142 : 1.0);
        if (cap > 0) p.edges.push_back({y * w + x, qy * w + qx, cap});
      }
    }
  }
  p.source.resize(p.n);
  p.sink.resize(p.n);
  for (int i = 0; i < p.n; ++i) {
    float c[3];
    colour(i, c);
    terminals(c, strokes[i], mean, penalty, &p.source[i], &p.sink[i]);
  }
  return p;
}

// The classic cut's own pixel graph of the photo-like scene with its large strokes: foreground
// strokes have seed label 1 and everything else 0, and a pair of 8-neighbours with different
// labels is joined with capacity 1 / (1 + d) truncated, so only where the colours are equal.
// Terminals as terminals() gives them (the cut's K-means colour models are stood in for by the
// strokes' mean colours).
Problem classicPixels(int w, int h, unsigned seed) {
  Problem p;
  p.name = "classic-photo-" + std::to_string(w) + "x" + std::to_string(h) + "-8n";
  p.half = CLASSIC;
  p.n = w * h;
  const std::vector<unsigned char> rgb = benchscenes::photo(w, h, seed);
  const std::vector<unsigned char> strokes = benchscenes::strokes(w, h);
  float mean[2][3];
  seedMeans(rgb, strokes, mean);
  const int dx[4] = {1, -1, 0, 1}, dy[4] = {0, 1, 1, 1};
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const int i = y * w + x;
      for (int k = 0; k < 4; ++k) {
        const int qx = x + dx[k], qy = y + dy[k];
        if (qx < 0 || qx >= w || qy >= h) continue;
        const int j = qy * w + qx;
        if ((strokes[i] == 1) == (strokes[j] == 1)) continue;
        if (std::memcmp(&rgb[3 * static_cast<size_t>(i)], &rgb[3 * static_cast<size_t>(j)], 3) == 0)
          p.edges.push_back({i, j, 1});
      }
    }
  }
  p.source.resize(p.n);
  p.sink.resize(p.n);
  for (int i = 0; i < p.n; ++i) {
    float c[3];
    for (int k = 0; k < 3; ++k) c[k] = rgb[3 * static_cast<size_t>(i) + k];
    terminals(c, strokes[i], mean, 35, &p.source[i], &p.sink[i]);
  }
  return p;
}

// ---------------------------------------------------------------- region graphs

// A region graph from a region map (labels 0 .. count - 1 in the raster order of their first
// pixels): a node per region with the mean colour of its pixels, an edge per touching pair
// (8 neighbours) weighted by the contrast of the two means and the length of their border
// (held to 16 bits), seeded where a stroke covers most of the region.
Problem regionGraph(const std::string& name, const std::vector<int>& labels, int count, int w,
                    int h, const std::vector<unsigned char>& rgb, int penalty, double lambda,
                    bool tune) {
  Problem p;
  p.name = name + "-" + std::to_string(count) + "r";
  p.half = tune ? TUNE : HELD_OUT;
  p.n = count;
  const std::vector<unsigned char> strokes = benchscenes::strokes(w, h);
  std::vector<double> sum(static_cast<size_t>(count) * 3, 0.0);
  std::vector<long> area(count, 0),
      marked[2] = {std::vector<long>(count, 0), std::vector<long>(count, 0)};
  for (int i = 0; i < w * h; ++i) {
    const int r = labels[i];
    for (int c = 0; c < 3; ++c) sum[3 * r + c] += rgb[3 * static_cast<size_t>(i) + c];
    ++area[r];
    if (strokes[i] != 0) ++marked[strokes[i] - 1][r];
  }
  std::vector<float> colour(static_cast<size_t>(count) * 3);
  for (int r = 0; r < count; ++r)
    for (int c = 0; c < 3; ++c)
      colour[3 * r + c] = static_cast<float>(sum[3 * r + c] / std::max(1L, area[r]));
  // Border lengths of touching pairs, found by a raster pass over right and down neighbours.
  std::vector<std::pair<uint64_t, int>> pairs;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int a = labels[y * w + x];
      const int q[4][2] = {{x + 1, y}, {x - 1, y + 1}, {x, y + 1}, {x + 1, y + 1}};
      for (const auto& o : q) {
        if (o[0] < 0 || o[0] >= w || o[1] >= h) continue;
        const int b = labels[o[1] * w + o[0]];
        if (a != b)
          pairs.push_back({(static_cast<uint64_t>(std::min(a, b)) << 32) | std::max(a, b), 1});
      }
    }
  std::sort(pairs.begin(), pairs.end());
  ContrastWeight weight;
  weight.lambda = lambda;
  double total = 0;
  long distinct = 0;
  for (size_t k = 0; k < pairs.size(); ++k) {
    if (k > 0 && pairs[k].first == pairs[k - 1].first) continue;
    const int a = static_cast<int>(pairs[k].first >> 32), b = static_cast<int>(pairs[k].first);
    const float d = colourDistance(&colour[3 * a], &colour[3 * b]);
    total += d * d;
    ++distinct;
  }
  weight.beta = 1.0 / (2.0 * total / std::max(1L, distinct));
  for (size_t k = 0; k < pairs.size();) {
    size_t e = k;
    while (e < pairs.size() && pairs[e].first == pairs[k].first) ++e;
    const int a = static_cast<int>(pairs[k].first >> 32), b = static_cast<int>(pairs[k].first);
    const double length = std::sqrt(static_cast<double>(e - k));
    const double cap = weight(colourDistance(&colour[3 * a], &colour[3 * b]), 1.0) * length;
    const int16_t c = static_cast<int16_t>(std::min(cap, 4000.0));
    if (c > 0) p.edges.push_back({a, b, c});
    k = e;
  }
  float mean[2][3];
  seedMeans(rgb, strokes, mean);
  p.source.resize(count);
  p.sink.resize(count);
  for (int r = 0; r < count; ++r) {
    const int seed = 2 * marked[0][r] > area[r] ? 1 : 2 * marked[1][r] > area[r] ? 2 : 0;
    terminals(&colour[3 * r], seed, mean, penalty, &p.source[r], &p.sink[r]);
  }
  return p;
}

// Labels renumbered in the raster order of their first pixels; returns the count.
int renumber(std::vector<int>* labels) {
  std::vector<int> to;
  int count = 0;
  for (int& l : *labels) {
    if (l >= static_cast<int>(to.size())) to.resize(static_cast<size_t>(l) + 1, -1);
    if (to[l] < 0) to[l] = count++;
    l = to[l];
  }
  return count;
}

// The watershed of the photo-like scene with some noise: the classic cut's own region graph.
Problem watershedGraph(int w, int h, unsigned seed, int penalty, double lambda, bool tune) {
  std::vector<unsigned char> rgb = benchscenes::photo(w, h, seed);
  std::mt19937 rng(seed);
  std::normal_distribution<float> unit(0.0f, 1.0f);
  for (unsigned char& c : rgb) c = clampByte(c + 12.0f * unit(rng));
  ITImage img(w, h, 3, IPL_DEPTH_8U, false);
  for (int y = 0; y < h; ++y)
    std::memcpy(img.getRow(y), &rgb[static_cast<size_t>(y) * w * 3], static_cast<size_t>(w) * 3);
  std::vector<int> labels;
  {
    itSetProgressOn(false);
    Watershed shed(&img, std::string());
    shed.flood();
    shed.fuseRegions();
    const int* l = shed.getLabels();
    labels.assign(l, l + static_cast<long>(w) * h);
  }
  const int count = renumber(&labels);
  return regionGraph("watershed-" + std::to_string(w) + "x" + std::to_string(h), labels, count, w,
                     h, rgb, penalty, lambda, tune);
}

// A random planar partition: every pixel goes to the nearest of jittered lattice points (a
// Voronoi diagram of cells of about cell x cell pixels) over a smooth-noisy image.
Problem voronoiGraph(int w, int h, int cell, unsigned seed, int penalty, double lambda, bool tune) {
  const std::vector<unsigned char> rgb = image(Kind::SMOOTH_NOISY, w, h, seed);
  const int cw = (w + cell - 1) / cell, ch = (h + cell - 1) / cell;
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> jitter(0.0f, static_cast<float>(cell));
  std::vector<float> px(static_cast<size_t>(cw) * ch), py(px.size());
  for (int cy = 0; cy < ch; ++cy)
    for (int cx = 0; cx < cw; ++cx) {
      px[cy * cw + cx] = cx * cell + jitter(rng);
      py[cy * cw + cx] = cy * cell + jitter(rng);
    }
  std::vector<int> labels(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int cx = x / cell, cy = y / cell;
      float best = 1e30f;
      int label = 0;
      for (int oy = std::max(0, cy - 2); oy <= std::min(ch - 1, cy + 2); ++oy)
        for (int ox = std::max(0, cx - 2); ox <= std::min(cw - 1, cx + 2); ++ox) {
          const int k = oy * cw + ox;
          const float d = (px[k] - x) * (px[k] - x) + (py[k] - y) * (py[k] - y);
          if (d < best) {
            best = d;
            label = k;
          }
        }
      labels[static_cast<size_t>(y) * w + x] = label;
    }
  const int count = renumber(&labels);
  return regionGraph("voronoi-" + std::to_string(w) + "x" + std::to_string(h), labels, count, w, h,
                     rgb, penalty, lambda, tune);
}

// ---------------------------------------------------------------- solvers

struct Result {
  double ms = 0;
  long long flow = 0;
  std::vector<bool> sourceSide;
};

// Times the solve alone (maxflow()); building the graph is the same for every solver of ours.
template <typename Graph, typename Solve>
Result solveWith(const Problem& p, Solve solve) {
  Result r;
  Graph g(p.n, static_cast<int>(p.edges.size()));
  g.addNodes(p.n);
  for (const auto& e : p.edges) g.addEdge(e.i, e.j, e.cap, e.cap);
  for (int i = 0; i < p.n; ++i) g.addTerminalWeights(i, p.source[i], p.sink[i]);
  auto start = Clock::now();
  r.flow = solve(g);
  r.ms = msSince(start);
  r.sourceSide.resize(p.n);
  for (int i = 0; i < p.n; ++i) r.sourceSide[i] = g.isSourceSide(i);
  return r;
}

Result baseline(const Problem& p) {
  return solveWith<BaselineMaxFlowGraph<int16_t, int64_t>>(p, [](auto& g) { return g.maxflow(); });
}

Result ours(const Problem& p, int threads, int splitNodes, int splitLevels) {
  return solveWith<MaxFlowGraph<int16_t, int64_t>>(
      p, [&](auto& g) { return g.maxflow(threads, splitNodes, splitLevels); });
}

// Boost's solver with explicit terminal edges: the residual and the constant part of each
// node's terminal capacities follow the 16-bit rule of addTerminalWeights.
Result boostSolver(const Problem& p) {
  Result r;
  BasicBoostMaxFlow<int> g(p.n);
  long long constant = 0;
  for (const auto& e : p.edges) g.addEdge(e.i, e.j, e.cap, e.cap);
  for (int i = 0; i < p.n; ++i) {
    const int16_t residual = static_cast<int16_t>(p.source[i] - p.sink[i]);
    constant += std::min(p.source[i], p.sink[i]);
    if (residual > 0) g.addSource(i, residual);
    if (residual < 0) g.addSink(i, -residual);
  }
  auto start = Clock::now();
  r.flow = g.maxflow() + constant;
  r.ms = msSince(start);
  r.sourceSide = g.reachable();
  return r;
}

// ---------------------------------------------------------------- the set

// Both halves share the recipes; each graph of the held-out half differs from its tune twin in
// its seed and its size or penalty, so no knob chosen on one graph is reused on itself.
// A graph of the set before it is made: its name (without the region count), its half and how
// to make it.
struct Recipe {
  std::string name;
  int half;
  std::function<Problem()> make;
};

std::string sizeName(int w, int h) {
  return std::to_string(w) + "x" + std::to_string(h);
}

std::vector<Recipe> recipes() {
  std::vector<Recipe> list;
  struct GridRow {
    Kind kind;
    int w, h, neighbours, penalty;
    double lambda;
    unsigned seed;
    bool tune;
  };
  const GridRow grids[] = {
      {Kind::NOISY, 512, 384, 8, 35, 12, 11, true},
      {Kind::LOW_CONTRAST, 1024, 768, 4, 35, 16, 12, true},
      {Kind::SMOOTH_NOISY, 1600, 1200, 8, 100, 24, 13, true},
      {Kind::NOISY, 2048, 1536, 4, 100, 30, 14, true},
      {Kind::LOW_CONTRAST, 2304, 1728, 8, 35, 10, 15, true},
      {Kind::NOISY, 640, 480, 4, 35, 16, 21, false},
      {Kind::LOW_CONTRAST, 512, 384, 8, 100, 24, 22, false},
      {Kind::SMOOTH_NOISY, 1024, 768, 4, 35, 16, 23, false},
      {Kind::NOISY, 1600, 1200, 8, 35, 12, 24, false},
      {Kind::LOW_CONTRAST, 2048, 1536, 4, 100, 30, 25, false},
      {Kind::SMOOTH_NOISY, 2304, 1728, 8, 35, 10, 26, false},
  };
  for (const GridRow& g : grids) {
    list.push_back({std::string(kindName(g.kind)) + "-" + sizeName(g.w, g.h) + "-" +
                        std::to_string(g.neighbours) + "n",
                    g.tune ? TUNE : HELD_OUT, [g] {
                      return grid(g.kind, g.w, g.h, g.neighbours, g.penalty, g.lambda, g.seed,
                                  g.tune);
                    }});
  }
  struct RegionRow {
    bool watershed;
    int w, h, cell;  // cell: the Voronoi cells' side
    unsigned seed;
    int penalty;
    double lambda;
    bool tune;
  };
  const RegionRow regions[] = {
      {true, 1024, 768, 0, 31, 35, 30, true},    {false, 2048, 1536, 10, 32, 35, 30, true},
      {false, 1024, 768, 12, 33, 100, 40, true}, {true, 2048, 1536, 0, 41, 35, 30, false},
      {true, 640, 480, 0, 44, 100, 40, false},   {false, 2400, 1800, 8, 42, 35, 30, false},
      {false, 800, 600, 8, 43, 100, 40, false},  {false, 2400, 1800, 8, 52, 35, 30, true},
      {true, 640, 480, 0, 45, 100, 40, true},    {false, 800, 600, 8, 53, 100, 40, true},
  };
  for (const RegionRow& r : regions) {
    list.push_back(
        {(r.watershed ? "watershed-" : "voronoi-") + sizeName(r.w, r.h), r.tune ? TUNE : HELD_OUT,
         [r] {
           return r.watershed ? watershedGraph(r.w, r.h, r.seed, r.penalty, r.lambda, r.tune)
                              : voronoiGraph(r.w, r.h, r.cell, r.seed, r.penalty, r.lambda, r.tune);
         }});
  }
  for (auto [w, h] : {std::pair<int, int>{1152, 864}, {2304, 1728}, {4000, 3000}}) {
    list.push_back({"classic-photo-" + sizeName(w, h), CLASSIC,
                    [w = w, h = h] { return classicPixels(w, h, 51); }});
  }
  return list;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  std::string set = "held-out", only;
  int rounds = 5, threads = processorCount();
  int splitNodes = -1;  // the solver's default for the thread count
  int splitLevels = MaxFlowGraph<int16_t, int64_t>::SPLIT_LEVELS;
  bool withBoost = true;
  for (int a = 1; a < argc; ++a) {
    const std::string arg = argv[a];
    if (arg == "--set" && a + 1 < argc) {
      set = argv[++a];
    } else if (arg == "--rounds" && a + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++a]));
    } else if (arg == "--threads" && a + 1 < argc) {
      threads = std::max(1, std::atoi(argv[++a]));
    } else if (arg == "--split" && a + 2 < argc) {
      splitNodes = std::atoi(argv[++a]);
      splitLevels = std::atoi(argv[++a]);
    } else if (arg == "--no-boost") {
      withBoost = false;
    } else if (arg == "--only" && a + 1 < argc) {
      only = argv[++a];
    } else {
      std::fprintf(stderr,
                   "usage: %s [--set tune|held-out|classic|all] [--rounds R] [--threads T] "
                   "[--split NODES LEVELS] [--no-boost] [--only NAME]\n",
                   argv[0]);
      return 2;
    }
  }
  std::printf(
      "split %d nodes (-1: the default, none on 1 thread), %d levels; %d threads; "
      "median of %d interleaved rounds\n",
      splitNodes, splitLevels, threads, rounds);
  std::printf("%-30s %5s %9s %9s %10s %9s %9s %9s %7s %7s\n", "graph", "set", "nodes", "edges",
              "base ms", "new1 ms", "newN ms", "boost ms", "x1", "xN");
  double logSum[3] = {0, 0, 0}, log1Sum[3] = {0, 0, 0};
  int count[3] = {0, 0, 0};
  bool allSame = true;
  for (const Recipe& recipe : recipes()) {
    if (set != "all" && set != HALF_NAMES[recipe.half]) continue;
    if (!only.empty() && recipe.name.find(only) == std::string::npos) continue;
    const Problem p = recipe.make();
    std::vector<double> tBase, tOne, tAll, tBoost;
    Result ref;
    bool same = true;
    for (int r = 0; r < rounds; ++r) {
      // The order of the solvers turns each round, so that none always runs on a warm cache
      // or in the same phase of the machine's load.
      for (int k = 0; k < 4; ++k) {
        const int which = (k + r) % 4;
        Result res;
        if (which == 0) {
          res = baseline(p);
          tBase.push_back(res.ms);
        } else if (which == 1) {
          res = ours(p, 1, splitNodes, splitLevels);
          tOne.push_back(res.ms);
        } else if (which == 2) {
          res = ours(p, threads, splitNodes, splitLevels);
          tAll.push_back(res.ms);
        } else {
          if (!withBoost || r >= 3) continue;  // Boost's solver is slow: three rounds at most
          res = boostSolver(p);
          tBoost.push_back(res.ms);
        }
        if (ref.sourceSide.empty()) {
          ref = std::move(res);
        } else if (res.flow != ref.flow || res.sourceSide != ref.sourceSide) {
          same = false;
        }
      }
    }
    allSame = allSame && same;
    const double base = median(tBase), one = median(tOne), all = median(tAll);
    char boostMs[32] = "-";
    if (!tBoost.empty()) std::snprintf(boostMs, sizeof boostMs, "%.1f", median(tBoost));
    std::printf("%-30s %5s %9d %9zu %10.1f %9.1f %9.1f %9s %7.2f %7.2f%s\n", p.name.c_str(),
                std::string(HALF_NAMES[p.half]).substr(0, 4).c_str(), p.n, p.edges.size(), base,
                one, all, boostMs, base / one, base / all, same ? "" : "  DIFFERENT RESULTS");
    std::fflush(stdout);
    logSum[p.half] += std::log(base / all);
    log1Sum[p.half] += std::log(base / one);
    ++count[p.half];
  }
  for (int t : {TUNE, HELD_OUT, CLASSIC}) {
    if (count[t] == 0) continue;
    std::printf("geometric mean speed-up, %s (%d graphs): %.2fx at 1 thread, %.2fx at %d threads\n",
                HALF_NAMES[t], count[t], std::exp(log1Sum[t] / count[t]),
                std::exp(logSum[t] / count[t]), threads);
  }
  std::printf("flows and source sides %s\n", allSame ? "identical everywhere" : "DIFFER");
  return allSame ? 0 : 1;
}
