// Regions of a mean shift filtered image: labelling by union-find over pixels, then fusion by
// union-find over regions, walking the pixel grid for adjacency (flat arrays throughout).
#include "regionfusion.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <numeric>
#include <utility>
#include <vector>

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

// Sets of regions (union-find) with the size and mean mode of every set kept at its root.
class RegionSets {
 public:
  RegionSets(const float* modes, const int* labels, int pixelCount, int dim, int count)
      : dim_(dim), sets_(count), regions_(count) {
    // Running means: exact for flat regions, and no sums of large regions losing precision.
    for (long i = 0; i < pixelCount; ++i) {
      Region& region = regions_[labels[i]];
      const float step = 1.0f / static_cast<float>(++region.area);
      for (int k = 0; k < dim; ++k) region.mean[k] += (modes[i * dim + k] - region.mean[k]) * step;
    }
  }

  int find(int r) { return sets_.find(r); }
  int area(int root) const { return regions_[root].area; }
  double mean(int root, int k) const { return regions_[root].mean[k]; }

  double distance2(int a, int b) const {
    const float* ma = regions_[a].mean;
    const float* mb = regions_[b].mean;
    double d2 = 0.0;
    for (int k = 0; k < dim_; ++k) {
      const double d = static_cast<double>(ma[k]) - mb[k];
      d2 += d * d;
    }
    return d2;
  }

  // Merges the sets of the roots a and b; returns the root of the merged set, whose mean is
  // the size-weighted mean of the two.
  int join(int a, int b) {
    const int kept = sets_.unite(a, b);
    const int gone = kept == a ? b : a;
    Region& k = regions_[kept];
    const Region& g = regions_[gone];
    const double wk = k.area, wg = g.area;
    for (int c = 0; c < dim_; ++c)
      k.mean[c] = static_cast<float>((k.mean[c] * wk + g.mean[c] * wg) / (wk + wg));
    k.area += g.area;
    return kept;
  }

 private:
  // Size and mean mode side by side: one cache line serves a distance test.
  struct Region {
    float mean[3] = {0.0f, 0.0f, 0.0f};
    int area = 0;
  };

  int dim_;
  DisjointSets sets_;
  std::vector<Region> regions_;
};

// Passes over all 4-adjacent pixel pairs, until a pass changes nothing, merging the sets of
// two regions whose mean modes are closer than sigmaR; means follow each merge at once.
// work holds a region of every pixel and is left holding the roots of the final sets.
void mergeClose(std::vector<int>& work, int width, int height, double sigmaR2, RegionSets& sets,
                int count) {
  // changed[r]: the last pass in which set r took part in a merge. A pair of sets that has not
  // changed since before the previous pass was already found too far apart: skip it.
  std::vector<int> changed(count, 0);
  for (int pass = 1, merged = 1; merged; ++pass) {
    merged = 0;
    auto offer = [&](int a, int b) {
      if (changed[a] < pass - 1 && changed[b] < pass - 1) return;
      const int ra = sets.find(a), rb = sets.find(b);
      if (ra == rb || !(sets.distance2(ra, rb) < sigmaR2)) return;
      changed[ra] = changed[rb] = pass;
      sets.join(ra, rb);
      merged = 1;
    };
    for (int y = 0; y < height; ++y) {
      const int* row = work.data() + static_cast<long>(y) * width;
      const int* below = y + 1 < height ? row + width : nullptr;
      for (int x = 0; x < width; ++x) {
        const int a = row[x];
        if (x + 1 < width && row[x + 1] != a) offer(a, row[x + 1]);
        if (below && below[x] != a) offer(a, below[x]);
      }
    }
    // Every pixel back on the root of its set, so that the next pass reads current sets.
    if (merged)
      for (int& r : work) r = sets.find(r);
  }
}

// The sets that touch each set through 4-adjacent pixels: a list per root, which may hold
// stale entries (members of other sets, repeats) that are resolved through the sets when read.
// Joining two sets concatenates their lists, the shorter into the longer, so that the work of
// the small-region stage follows the number of adjacent pairs, not the pixels of a growing set.
class Adjacency {
 public:
  // labels holds the root of every pixel's set.
  Adjacency(const int* labels, int width, int height, int count) : lists_(count) {
    for (int y = 0; y < height; ++y) {
      const int* row = labels + static_cast<long>(y) * width;
      const int* below = y + 1 < height ? row + width : nullptr;
      for (int x = 0; x < width; ++x) {
        if (x + 1 < width && row[x + 1] != row[x]) link(row[x], row[x + 1]);
        if (below && below[x] != row[x]) link(row[x], below[x]);
      }
    }
    for (std::vector<int>& list : lists_) {
      std::sort(list.begin(), list.end());
      list.erase(std::unique(list.begin(), list.end()), list.end());
    }
  }

  // The adjacent set of closest mean mode to the set of root (ties: the lower root); -1 when
  // it has no neighbour. Drops the list's stale entries on the way.
  int closest(int root, RegionSets& sets) {
    std::vector<int>& list = lists_[root];
    int best = -1;
    double bestDistance = std::numeric_limits<double>::infinity();
    size_t kept = 0;
    for (size_t i = 0; i < list.size(); ++i) {
      const int q = sets.find(list[i]);
      if (q == root) continue;
      list[kept++] = q;
      const double d = sets.distance2(root, q);
      if (d < bestDistance || (d == bestDistance && q < best)) {
        best = q;
        bestDistance = d;
      }
    }
    list.resize(kept);
    // Repeats of one set would be resolved again on every read: remove them once they pile up.
    if (list.size() > 2 * distinct_[root] + 16) {
      std::sort(list.begin(), list.end());
      list.erase(std::unique(list.begin(), list.end()), list.end());
      distinct_[root] = list.size();
    }
    return best;
  }

  // The lists of two joined sets, now with the root kept.
  void join(int kept, int gone) {
    std::vector<int>& a = lists_[kept];
    std::vector<int>& b = lists_[gone];
    if (a.size() < b.size()) a.swap(b);
    a.insert(a.end(), b.begin(), b.end());
    std::vector<int>().swap(b);
    distinct_[kept] = std::max(distinct_[kept], distinct_[gone]);
  }

 private:
  void link(int a, int b) {
    lists_[a].push_back(b);
    lists_[b].push_back(a);
  }

  std::vector<std::vector<int>> lists_;
  std::vector<size_t> distinct_ = std::vector<size_t>(lists_.size(), 0);
};

// In region order, merges every set of fewer than minRegion pixels into its closest-coloured
// neighbour, again and again until it is large enough or has no neighbour.
// labels holds the root of every pixel's set.
void mergeSmall(const int* labels, int width, int height, int count, int minRegion,
                RegionSets& sets) {
  if (minRegion <= 1) return;  // every region has at least one pixel
  Adjacency adjacency(labels, width, height, count);
  for (int r = 0; r < count; ++r) {
    // A region that is no longer a root joined a set of a lower number, which was handled
    // already: it is large enough or has no neighbour left.
    if (sets.find(r) != r) continue;
    int root = r;
    while (sets.area(root) < minRegion) {
      const int best = adjacency.closest(root, sets);
      if (best < 0) break;
      const int kept = sets.join(root, best);
      adjacency.join(kept, kept == root ? best : root);
      root = kept;
    }
  }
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
  RegionSets sets(modes, labels, n, dim, regionCount);
  std::vector<int> work(labels, labels + n);
  mergeClose(work, width, height, static_cast<double>(sigmaR) * sigmaR, sets, regionCount);
  mergeSmall(work.data(), width, height, regionCount, minRegion, sets);

  // Final numbers in raster order of first pixels, whatever order the input numbers had.
  // Everything is allocated before labels is touched.
  std::vector<int> order(regionCount, -1);
  int next = 0;
  for (int i = 0; i < n; ++i) {
    const int root = sets.find(work[i]);
    if (order[root] < 0) order[root] = next++;
    work[i] = order[root];
  }
  means.assign(static_cast<std::size_t>(next) * dim, 0.0);
  std::copy(work.begin(), work.end(), labels);
  for (int r = 0; r < regionCount; ++r) {
    if (order[r] < 0) continue;
    for (int k = 0; k < dim; ++k)
      means[static_cast<std::size_t>(order[r]) * dim + k] = sets.mean(r, k);
  }
  return next;
}

}  // namespace modara
