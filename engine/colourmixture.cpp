// Gaussian mixture colour models: divisive initialisation along the main axis of the widest
// cluster, hard assignment rounds, and the negative log density of every palette colour.
#include "colourmixture.h"

#include <algorithm>
#include <cmath>

#include "workerpool.h"

namespace {

// Covariance regularisation in squared byte units: keeps flat clusters (a single colour)
// invertible and stops a component from collapsing onto one palette entry.
constexpr double REGULARISE = 0.5;
constexpr double LOG_2PI = 1.8378770664093453;
constexpr int ASSIGN_ROUNDS = 3;
constexpr double MAX_COST = 60.0;
constexpr double LOG_16 = 2.772588722239781;
constexpr double NEGLIGIBLE = 50.0;

struct Stats {
  double weight = 0;
  double sum[3] = {0, 0, 0};
  double sq[6] = {0, 0, 0, 0, 0, 0};  // xx, xy, xz, yy, yz, zz
  void merge(const Stats& o) {
    weight += o.weight;
    for (int k = 0; k < 3; ++k) sum[k] += o.sum[k];
    for (int k = 0; k < 6; ++k) sq[k] += o.sq[k];
  }
  void add(const float* c, double w) {
    weight += w;
    for (int k = 0; k < 3; ++k) sum[k] += w * c[k];
    sq[0] += w * c[0] * c[0];
    sq[1] += w * c[0] * c[1];
    sq[2] += w * c[0] * c[2];
    sq[3] += w * c[1] * c[1];
    sq[4] += w * c[1] * c[2];
    sq[5] += w * c[2] * c[2];
  }
};

struct Gaussian {
  double weight = 0;
  double mean[3] = {0, 0, 0};
  double cov[6] = {0, 0, 0, 0, 0, 0};
  double inverse[6] = {0, 0, 0, 0, 0, 0};
  double logNorm = 0;  // ln(weight) - ln((2 pi)^1.5 sqrt(det))

  // From summed statistics; false for an empty cluster.
  bool set(const Stats& s, double total) {
    if (s.weight <= 0) return false;
    weight = s.weight / total;
    for (int k = 0; k < 3; ++k) mean[k] = s.sum[k] / s.weight;
    const int index[6][2] = {{0, 0}, {0, 1}, {0, 2}, {1, 1}, {1, 2}, {2, 2}};
    for (int k = 0; k < 6; ++k) {
      cov[k] = s.sq[k] / s.weight - mean[index[k][0]] * mean[index[k][1]];
    }
    cov[0] += REGULARISE;
    cov[3] += REGULARISE;
    cov[5] += REGULARISE;
    const double a = cov[0], b = cov[1], c = cov[2], d = cov[3], e = cov[4], f = cov[5];
    const double c00 = d * f - e * e, c01 = c * e - b * f, c02 = b * e - c * d;
    const double det = a * c00 + b * c01 + c * c02;
    if (!(det > 0)) return false;
    inverse[0] = c00 / det;
    inverse[1] = c01 / det;
    inverse[2] = c02 / det;
    inverse[3] = (a * f - c * c) / det;
    inverse[4] = (b * c - a * e) / det;
    inverse[5] = (a * d - b * b) / det;
    logNorm = std::log(weight) - 1.5 * LOG_2PI - 0.5 * std::log(det);
    return true;
  }
  double logDensity(const float* colour) const {
    const double x = colour[0] - mean[0], y = colour[1] - mean[1], z = colour[2] - mean[2];
    const double m = inverse[0] * x * x + inverse[3] * y * y + inverse[5] * z * z +
                     2 * (inverse[1] * x * y + inverse[2] * x * z + inverse[4] * y * z);
    return logNorm - 0.5 * m;
  }
};

// Largest eigenvalue and its eigenvector of a symmetric 3 x 3 matrix (power iteration from a
// fixed start, so the result is reproducible).
double mainAxis(const double* m, double* axis) {
  double v[3] = {1.0, 0.8, 0.6};
  double lambda = 0;
  for (int it = 0; it < 40; ++it) {
    const double w[3] = {m[0] * v[0] + m[1] * v[1] + m[2] * v[2],
                         m[1] * v[0] + m[3] * v[1] + m[4] * v[2],
                         m[2] * v[0] + m[4] * v[1] + m[5] * v[2]};
    const double norm = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
    if (!(norm > 0)) break;
    lambda = norm;
    for (int k = 0; k < 3; ++k) v[k] = w[k] / norm;
  }
  for (int k = 0; k < 3; ++k) axis[k] = v[k];
  return lambda;
}

}  // namespace

namespace {

// The cells: 16 levels per channel.
constexpr int CELL_BITS = 4;

// The mixture fitted to the weighted palette colours; empty when nothing has weight (the
// uniform model).
std::vector<Gaussian> fitMixture(const std::vector<int64_t>& counts,
                                 const std::vector<float>& colours, const std::vector<int>& key,
                                 int components, int cellsPerComponent) {
  const size_t entries = counts.size();
  // The fit works on cells of 16 levels per channel that keep the full moments of their
  // colours, so its cost does not grow with the palette.
  std::vector<int> cellOf(size_t(1) << (3 * CELL_BITS), -1);
  std::vector<Stats> cells;
  std::vector<float> cellMean;
  double total = 0;
  for (size_t i = 0; i < entries; ++i) {
    if (counts[i] <= 0) continue;
    if (cellOf[key[i]] < 0) {
      cellOf[key[i]] = static_cast<int>(cells.size());
      cells.emplace_back();
    }
    cells[cellOf[key[i]]].add(&colours[i * 3], static_cast<double>(counts[i]));
    total += static_cast<double>(counts[i]);
  }
  std::vector<Gaussian> model;
  if (cells.empty()) return model;
  cellMean.resize(cells.size() * 3);
  for (size_t i = 0; i < cells.size(); ++i) {
    for (int k = 0; k < 3; ++k) {
      cellMean[i * 3 + k] = static_cast<float>(cells[i].sum[k] / cells[i].weight);
    }
  }
  components = std::max(1, components);
  if (cellsPerComponent > 0) {
    components =
        std::max(1, std::min(components, static_cast<int>(cells.size() / cellsPerComponent)));
  }
  // Divisive start: split the cluster with the widest spread at its mean, along its main axis.
  std::vector<int> cluster(cells.size(), 0);
  int clusters = 1;
  while (clusters < components) {
    std::vector<Stats> stats(static_cast<size_t>(clusters));
    for (size_t i = 0; i < cells.size(); ++i) stats[cluster[i]].merge(cells[i]);
    int widest = -1;
    double widestSpread = 1e-6;
    double axis[3] = {0, 0, 0}, threshold = 0;
    for (int k = 0; k < clusters; ++k) {
      Gaussian g;
      if (!g.set(stats[k], total)) continue;
      double a[3];
      const double spread = mainAxis(g.cov, a) * stats[k].weight;
      if (spread > widestSpread) {
        widestSpread = spread;
        widest = k;
        std::copy(a, a + 3, axis);
        threshold = a[0] * g.mean[0] + a[1] * g.mean[1] + a[2] * g.mean[2];
      }
    }
    if (widest < 0) break;
    bool moved = false, stayed = false;
    for (size_t i = 0; i < cells.size(); ++i) {
      if (cluster[i] != widest) continue;
      const float* c = &cellMean[i * 3];
      if (axis[0] * c[0] + axis[1] * c[1] + axis[2] * c[2] > threshold) {
        cluster[i] = clusters;
        moved = true;
      } else {
        stayed = true;
      }
    }
    if (!moved || !stayed) {
      for (int& c : cluster) {
        if (c == clusters) c = widest;
      }
      break;
    }
    ++clusters;
  }
  for (int round = 0;; ++round) {
    std::vector<Stats> stats(static_cast<size_t>(clusters));
    for (size_t i = 0; i < cells.size(); ++i) stats[cluster[i]].merge(cells[i]);
    model.clear();
    for (int k = 0; k < clusters; ++k) {
      Gaussian g;
      if (g.set(stats[k], total)) model.push_back(g);
    }
    if (round == ASSIGN_ROUNDS || model.empty()) break;
    clusters = static_cast<int>(model.size());
    for (size_t i = 0; i < cells.size(); ++i) {
      const float* c = &cellMean[i * 3];
      int best = 0;
      double bestLog = model[0].logDensity(c);
      for (int k = 1; k < clusters; ++k) {
        const double l = model[k].logDensity(c);
        if (l > bestLog) bestLog = l, best = k;
      }
      cluster[i] = best;
    }
  }
  return model;
}

// round(unit * -ln density) of a colour under the mixture, held to at most unit * MAX_COST;
// the uniform density over the RGB cube for an empty model.
int32_t colourCost(const std::vector<Gaussian>& model, const float* c, double unit) {
  if (model.empty()) return static_cast<int32_t>(std::lround(unit * 3 * std::log(256.0)));
  double top = -1e300;
  double logs[16];
  const int k = std::min<int>(static_cast<int>(model.size()), 16);
  for (int j = 0; j < k; ++j) {
    logs[j] = model[j].logDensity(c);
    top = std::max(top, logs[j]);
  }
  // At most 16 components: when even their sum cannot lift the density above the cap,
  // the cost is the cap. Components more than NEGLIGIBLE nats below the best add less
  // than a part in 10^20 to the sum and are left out; the best adds exp(0) = 1.
  if (-(top + LOG_16) >= MAX_COST) return static_cast<int32_t>(std::lround(MAX_COST * unit));
  double sum = 0;
  for (int j = 0; j < k; ++j) {
    const double d = logs[j] - top;
    if (d > -NEGLIGIBLE) sum += d == 0 ? 1.0 : std::exp(d);
  }
  const double nats = std::min(MAX_COST, std::max(0.0, -(top + std::log(sum))));
  return static_cast<int32_t>(std::lround(nats * unit));
}

}  // namespace

std::vector<int> mixtureCells(const std::vector<float>& colours) {
  const size_t entries = colours.size() / 3;
  std::vector<int> key(entries);
  for (size_t i = 0; i < entries; ++i) {
    const float* c = &colours[i * 3];
    int k = 0;
    for (int j = 0; j < 3; ++j) {
      const int v = std::max(0, std::min(255, static_cast<int>(c[j])));
      k = (k << CELL_BITS) | (v >> (8 - CELL_BITS));
    }
    key[i] = k;
  }
  return key;
}

void mixtureCostTables(const std::vector<int64_t>& countsA, const std::vector<int64_t>& countsB,
                       const std::vector<float>& colours, int components, double unit, int threads,
                       std::vector<int32_t>* costA, std::vector<int32_t>* costB,
                       const std::vector<int>* cells, int cellsPerComponent) {
  const std::vector<int> ownKeys = cells == nullptr ? mixtureCells(colours) : std::vector<int>();
  const std::vector<int>& key = cells == nullptr ? ownKeys : *cells;
  // The two fits side by side, each on one thread.
  std::vector<Gaussian> modelA, modelB;
  parallelTasks(std::min(threads, 2), 2, [&](int task) {
    if (task == 0) {
      modelA = fitMixture(countsA, colours, key, components, cellsPerComponent);
    } else {
      modelB = fitMixture(countsB, colours, key, components, cellsPerComponent);
    }
  });
  costA->resize(countsA.size());
  costB->resize(countsB.size());
  int32_t* a = costA->data();
  int32_t* b = costB->data();
  const long entriesA = static_cast<long>(countsA.size());
  const long entriesB = static_cast<long>(countsB.size());
  // Both tables in one parallel pass over palette ranges.
  parallelChunks(threads, std::max(entriesA, entriesB), [&](int, long begin, long end) {
    for (long i = begin; i < end; ++i) {
      if (i < entriesA) a[i] = colourCost(modelA, &colours[i * 3], unit);
      if (i < entriesB) b[i] = colourCost(modelB, &colours[i * 3], unit);
    }
  });
}
