// Regions of a mean shift filtered image: labelling by union-find over pixels, then fusion on
// the region adjacency graph (flat arrays, union-find over regions, compaction after each pass).
#include "regionfusion.h"

#include <cstddef>
#include <limits>
#include <numeric>
#include <utility>

namespace modara {
namespace {

// Union-find whose root is always the smallest member, so numbering the roots in increasing
// order keeps the order of first members.
class DisjointSets {
 public:
  explicit DisjointSets(int count) : parent_(count) {
    std::iota(parent_.begin(), parent_.end(), 0);
  }
  int find(int a) {
    while (parent_[a] != a) {
      parent_[a] = parent_[parent_[a]];
      a = parent_[a];
    }
    return a;
  }
  int unite(int a, int b) {
    a = find(a);
    b = find(b);
    if (b < a) std::swap(a, b);
    parent_[b] = a;
    return a;
  }

 private:
  std::vector<int> parent_;
};

using Edge = std::pair<int, int>;  // first < second

// Regions with their sizes, mode sums and adjacency (each pair once, and as neighbour lists).
struct RegionGraph {
  int dim = 1;
  int count = 0;
  std::vector<long long> area;
  std::vector<double> sum;  // dim per region
  std::vector<Edge> edges;  // sorted by first, unique
  std::vector<int> start;   // neighbours of r: neighbours[start[r] .. start[r + 1])
  std::vector<int> neighbours;

  double distance2(int a, int b) const {
    double d2 = 0.0;
    for (int k = 0; k < dim; ++k) {
      double diff = sum[a * dim + k] / area[a] - sum[b * dim + k] / area[b];
      d2 += diff * diff;
    }
    return d2;
  }
};

// Sorts raw pairs (first < second, repeats allowed) by first and drops repeats, in O(pairs).
std::vector<Edge> uniqueEdges(int count, const std::vector<Edge>& raw) {
  std::vector<int> start(count + 1, 0);
  for (const Edge& e : raw) ++start[e.first + 1];
  for (int r = 0; r < count; ++r) start[r + 1] += start[r];
  std::vector<int> seconds(raw.size());
  std::vector<int> fill(start.begin(), start.end() - 1);
  for (const Edge& e : raw) seconds[fill[e.first]++] = e.second;
  std::vector<int> stamp(count, -1);
  std::vector<Edge> result;
  for (int a = 0; a < count; ++a)
    for (int k = start[a]; k < start[a + 1]; ++k) {
      int b = seconds[k];
      if (stamp[b] == a) continue;
      stamp[b] = a;
      result.emplace_back(a, b);
    }
  return result;
}

void buildNeighbours(RegionGraph& g) {
  g.start.assign(g.count + 1, 0);
  for (const Edge& e : g.edges) {
    ++g.start[e.first + 1];
    ++g.start[e.second + 1];
  }
  for (int r = 0; r < g.count; ++r) g.start[r + 1] += g.start[r];
  g.neighbours.resize(g.edges.size() * 2);
  std::vector<int> fill(g.start.begin(), g.start.end() - 1);
  for (const Edge& e : g.edges) {
    g.neighbours[fill[e.first]++] = e.second;
    g.neighbours[fill[e.second]++] = e.first;
  }
}

void addPair(std::vector<Edge>& raw, int a, int b) {
  if (a == b) return;
  Edge e = a < b ? Edge(a, b) : Edge(b, a);
  if (!raw.empty() && raw.back() == e) return;  // long borders repeat the same pair
  raw.push_back(e);
}

RegionGraph graphOfPixels(const float* modes, const int* labels, int width, int height, int dim,
                          int regionCount) {
  RegionGraph g;
  g.dim = dim;
  g.count = regionCount;
  g.area.assign(regionCount, 0);
  g.sum.assign(static_cast<std::size_t>(regionCount) * dim, 0.0);
  std::vector<Edge> raw;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      long i = static_cast<long>(y) * width + x;
      int r = labels[i];
      ++g.area[r];
      for (int k = 0; k < dim; ++k)
        g.sum[static_cast<std::size_t>(r) * dim + k] += modes[i * dim + k];
      if (x + 1 < width) addPair(raw, r, labels[i + 1]);
      if (y + 1 < height) addPair(raw, r, labels[i + width]);
    }
  g.edges = uniqueEdges(regionCount, raw);
  buildNeighbours(g);
  return g;
}

// The graph of the sets of `sets`, numbered in increasing order of their roots; newId receives
// the new number of every old region.
RegionGraph compact(const RegionGraph& g, DisjointSets& sets, std::vector<int>& newId) {
  newId.assign(g.count, 0);
  int next = 0;
  for (int r = 0; r < g.count; ++r) {
    int root = sets.find(r);
    newId[r] = root == r ? next++ : newId[root];
  }
  RegionGraph c;
  c.dim = g.dim;
  c.count = next;
  c.area.assign(next, 0);
  c.sum.assign(static_cast<std::size_t>(next) * g.dim, 0.0);
  for (int r = 0; r < g.count; ++r) {
    int to = newId[r];
    c.area[to] += g.area[r];
    for (int k = 0; k < g.dim; ++k) c.sum[to * g.dim + k] += g.sum[r * g.dim + k];
  }
  std::vector<Edge> raw;
  raw.reserve(g.edges.size());
  for (const Edge& e : g.edges) addPair(raw, newId[e.first], newId[e.second]);
  c.edges = uniqueEdges(next, raw);
  buildNeighbours(c);
  return c;
}

// One pass merging every adjacent pair closer than sigmaR (means as at the start of the pass).
bool mergeCloseRegions(const RegionGraph& g, double sigmaR2, DisjointSets& sets) {
  bool merged = false;
  for (const Edge& e : g.edges)
    if (g.distance2(e.first, e.second) < sigmaR2) {
      sets.unite(e.first, e.second);
      merged = true;
    }
  return merged;
}

// One pass merging every region below minRegion pixels into its closest-coloured neighbour;
// sizes and means follow each merge at once.
bool mergeSmallRegions(const RegionGraph& g, long long minRegion, DisjointSets& sets) {
  RegionGraph live;  // sizes and sums of the current sets, kept at their roots
  live.dim = g.dim;
  live.area = g.area;
  live.sum = g.sum;
  const int dim = g.dim;
  bool merged = false;
  for (int r = 0; r < g.count; ++r) {
    int root = sets.find(r);
    if (live.area[root] >= minRegion) continue;
    int best = -1;
    double bestDistance = std::numeric_limits<double>::infinity();
    for (int k = g.start[r]; k < g.start[r + 1]; ++k) {
      int q = sets.find(g.neighbours[k]);
      if (q == root) continue;
      double d = live.distance2(root, q);
      if (d < bestDistance || (d == bestDistance && q < best)) {
        best = q;
        bestDistance = d;
      }
    }
    if (best < 0) continue;
    int kept = sets.unite(root, best);
    int gone = kept == root ? best : root;
    live.area[kept] += live.area[gone];
    for (int k = 0; k < dim; ++k) live.sum[kept * dim + k] += live.sum[gone * dim + k];
    merged = true;
  }
  return merged;
}

// Applies a renumbering of the regions to the map from the original numbers.
void follow(std::vector<int>& map, const std::vector<int>& newId) {
  for (int& m : map) m = newId[m];
}

}  // namespace

int labelModes(const float* modes, int width, int height, int dim, float tolerance, int* labels) {
  const int n = width * height;
  const float tolerance2 = tolerance * tolerance;
  auto close = [&](long a, long b) {
    float d2 = 0.0f;
    for (int k = 0; k < dim; ++k) {
      float diff = modes[a * dim + k] - modes[b * dim + k];
      d2 += diff * diff;
    }
    return d2 < tolerance2;
  };
  DisjointSets sets(n);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      int i = y * width + x;
      if (x + 1 < width && close(i, i + 1)) sets.unite(i, i + 1);
      if (y + 1 < height && close(i, i + width)) sets.unite(i, i + width);
    }
  int count = 0;
  for (int i = 0; i < n; ++i) {
    int root = sets.find(i);
    labels[i] = root == i ? count++ : labels[root];
  }
  return count;
}

std::vector<double> regionMeans(const float* modes, const int* labels, int pixelCount, int dim,
                                int regionCount) {
  std::vector<double> means(static_cast<std::size_t>(regionCount) * dim, 0.0);
  std::vector<long long> area(regionCount, 0);
  for (long i = 0; i < pixelCount; ++i) {
    int r = labels[i];
    ++area[r];
    for (int k = 0; k < dim; ++k)
      means[static_cast<std::size_t>(r) * dim + k] += modes[i * dim + k];
  }
  for (int r = 0; r < regionCount; ++r)
    for (int k = 0; k < dim; ++k)
      if (area[r] > 0) means[static_cast<std::size_t>(r) * dim + k] /= area[r];
  return means;
}

int fuseRegions(const float* modes, int width, int height, int dim, float sigmaR, int minRegion,
                int* labels, int regionCount, std::vector<double>& means) {
  const int n = width * height;
  RegionGraph g = graphOfPixels(modes, labels, width, height, dim, regionCount);
  std::vector<int> map(regionCount);
  std::iota(map.begin(), map.end(), 0);
  std::vector<int> newId;

  const double sigmaR2 = static_cast<double>(sigmaR) * sigmaR;
  for (;;) {
    DisjointSets sets(g.count);
    if (!mergeCloseRegions(g, sigmaR2, sets)) break;
    g = compact(g, sets, newId);
    follow(map, newId);
  }
  for (;;) {
    DisjointSets sets(g.count);
    if (!mergeSmallRegions(g, minRegion, sets)) break;
    g = compact(g, sets, newId);
    follow(map, newId);
  }

  // Final numbers in raster order of first pixels, whatever order the input numbers had.
  std::vector<int> order(g.count, -1);
  int next = 0;
  for (int i = 0; i < n; ++i) {
    int r = map[labels[i]];
    if (order[r] < 0) order[r] = next++;
    labels[i] = order[r];
  }
  means.assign(static_cast<std::size_t>(next) * dim, 0.0);
  for (int r = 0; r < g.count; ++r) {
    if (order[r] < 0) continue;
    for (int k = 0; k < dim; ++k)
      means[static_cast<std::size_t>(order[r]) * dim + k] = g.sum[r * dim + k] / g.area[r];
  }
  return next;
}

}  // namespace modara
