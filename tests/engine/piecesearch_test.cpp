// Tests of the refined cut's max-flow searches (band pieces and graphs of any shape): whole or
// split into blocks that are solved apart and then joined, on any number of threads, they must
// find exactly the minimal source side that the general max-flow search finds on the same
// graph.
#include "piecesearch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "maxflow.h"

namespace {

constexpr int DX[8] = {-1, 0, 1, -1, 1, -1, 0, 1};
constexpr int DY[8] = {-1, -1, -1, 0, 0, 1, 1, 1};

uint32_t mix(uint32_t a, uint32_t b) {
  uint32_t h = a * 374761393u + b * 668265263u + 0x9e3779b9u;
  h = (h ^ (h >> 13)) * 1274126177u;
  return h ^ (h >> 16);
}

// A piece on a w x h grid: the nodes where inside(x, y) holds, numbered in raster order, with
// an 8-neighbour link of capacity link(x, y, k) (k >= 4: to the forward neighbour) and the
// terminal excess excess(x, y).
struct Grid {
  int w, h;
  std::vector<int> number;  // node of every cell, -1 outside
  std::vector<int64_t> excess;
  std::vector<int32_t> forward;  // 4 per node, directions 4..7
};

template <typename Inside, typename Link, typename Excess>
Grid makeGrid(int w, int h, Inside inside, Link link, Excess excess) {
  Grid g{w, h, std::vector<int>(static_cast<size_t>(w) * h, -1), {}, {}};
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      if (!inside(x, y)) continue;
      g.number[y * w + x] = static_cast<int>(g.excess.size());
      g.excess.push_back(excess(x, y));
    }
  }
  g.forward.assign(g.excess.size() * 4, 0);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const int m = g.number[y * w + x];
      if (m < 0) continue;
      for (int k = 4; k < 8; ++k) {
        const int qx = x + DX[k], qy = y + DY[k];
        if (qx < 0 || qx >= w || qy >= h || g.number[qy * w + qx] < 0) continue;
        g.forward[m * 4 + k - 4] = link(x, y, k);
      }
    }
  }
  return g;
}

// Calls link(m, k, j, c) for every forward link of capacity c > 0 from node m to node j in
// direction k.
template <typename Link>
void forEachLink(const Grid& g, Link link) {
  for (int y = 0; y < g.h; ++y) {
    for (int x = 0; x < g.w; ++x) {
      const int m = g.number[y * g.w + x];
      if (m < 0) continue;
      for (int k = 4; k < 8; ++k) {
        const int32_t c = g.forward[m * 4 + k - 4];
        if (c > 0) link(m, k, g.number[(y + DY[k]) * g.w + x + DX[k]], c);
      }
    }
  }
}

std::unique_ptr<PieceFlow> flowOf(const Grid& g) {
  const int size = static_cast<int>(g.excess.size());
  auto flow = std::make_unique<PieceFlow>(size);
  for (int m = 0; m < size; ++m) {
    flow->excess[m] = g.excess[m];
    flow->state[m] = PieceNode();
    for (int k = 0; k < 8; ++k) {
      flow->next[m * 8 + k] = -1;
      flow->residual[m * 8 + k] = 0;
    }
  }
  forEachLink(g, [&](int m, int k, int j, int32_t c) {
    flow->next[m * 8 + k] = j;
    flow->residual[m * 8 + k] = c;
    flow->next[j * 8 + 7 - k] = m;
    flow->residual[j * 8 + 7 - k] = c;
    flow->span = std::max(flow->span, j - m);
  });
  return flow;
}

// The minimal source side by the general max-flow search.
std::vector<uint8_t> reference(const Grid& g) {
  const int size = static_cast<int>(g.excess.size());
  MaxFlowGraph<int64_t, int64_t> graph(size, size * 4);
  graph.addNodes(size);
  for (int m = 0; m < size; ++m) {
    graph.addTerminalWeights(m, std::max<int64_t>(g.excess[m], 0),
                             std::max<int64_t>(-g.excess[m], 0));
  }
  forEachLink(g, [&](int m, int, int j, int32_t c) { graph.addEdge(m, j, c, c); });
  graph.maxflow();
  std::vector<uint8_t> side(static_cast<size_t>(size));
  for (int m = 0; m < size; ++m) side[m] = graph.isSourceSide(m);
  return side;
}

struct Scene {
  std::string name;
  Grid grid;
};

std::vector<Scene> scenes() {
  std::vector<Scene> all;
  // A band: strong links, small noisy excesses, the outer rows tied hard to their sides, and a
  // weak edge that wanders across it; flow crosses every block seam.
  all.push_back({"band", makeGrid(
                             60, 300, [](int x, int y) { return (x + y / 7) % 60 < 40; },
                             [](int x, int y, int k) {
                               const int edge = 20 + (y / 13) % 7;
                               const bool across = (x < edge) != (x + DX[k] >= edge);
                               return across ? 1500 + int(mix(x, y * 8 + k) % 1000) : 200000;
                             },
                             [](int x, int y) {
                               const int64_t noise = int64_t(mix(x, y) % 10001) - 5000;
                               if (x == 0) return int64_t(900000);
                               if (x == 59 || (x + y / 7) % 60 == 39) return int64_t(-900000);
                               return noise;
                             })});
  // Random capacities and excesses, many links missing (the graph falls apart in places).
  all.push_back({"random", makeGrid(
                               97, 131, [](int x, int y) { return mix(x, y) % 11 != 0; },
                               [](int x, int y, int k) {
                                 const uint32_t r = mix(x * 8 + k, y);
                                 return r % 5 == 0 ? 0 : int32_t(r % 3000);
                               },
                               [](int x, int y) { return int64_t(mix(y, x) % 4001) - 2000; })});
  // A one-pixel snake through many stripes: the flow must travel along all of it.
  all.push_back(
      {"snake", makeGrid(
                    40, 200, [](int x, int y) { return y % 4 != 0 || x == ((y / 4) % 2 ? 0 : 39); },
                    [](int, int, int) { return 1000; },
                    [](int x, int y) {
                      if (y == 1 && x == 5) return int64_t(500000);
                      if (y == 198 && x == 7) return int64_t(-500000);
                      return int64_t(0);
                    })});
  // Excess only: nothing can flow, every node with excess is on the source side.
  all.push_back({"one sign", makeGrid(
                                 50, 50, [](int, int) { return true; },
                                 [](int x, int y, int k) { return int32_t(mix(x, y + k) % 100); },
                                 [](int x, int y) { return int64_t(mix(x, y) % 3); })});
  return all;
}

TEST(PieceSearch, EverySplitAndThreadCountFindsTheReferenceSide) {
  struct Split {
    int nodes, levels;
  };
  const Split splits[] = {{1 << 20, 0}, {2048, 5}, {64, 1}, {64, 3}, {50, 5}, {7, 5}};
  for (const Scene& scene : scenes()) {
    const std::vector<uint8_t> expected = reference(scene.grid);
    for (const Split& split : splits) {
      for (const int threads : {1, 4}) {
        std::vector<std::unique_ptr<PieceFlow>> flows;
        flows.push_back(flowOf(scene.grid));
        flows.push_back(flowOf(scene.grid));  // two pieces solved side by side
        solvePieces(flows, threads, split.nodes, split.levels);
        for (const auto& flow : flows) {
          int wrong = 0;
          for (int m = 0; m < flow->size(); ++m)
            wrong += flow->state[m].sourceSide() != expected[m];
          EXPECT_EQ(wrong, 0) << scene.name << ", blocks of " << split.nodes << " to depth "
                              << split.levels << ", " << threads << " threads";
        }
      }
    }
  }
}

// A graph of any shape: node v joined to a few nodes after it (up to reach), some joins of
// 64-bit capacity far above 2^31, and every node's excess drawn from [-limit, limit].
struct General {
  int nodes;
  std::vector<int> from, to;
  std::vector<int64_t> capacity, excess;
};

General makeGeneral(int nodes, int reach, int64_t scale, uint32_t seed) {
  General g{nodes, {}, {}, {}, {}};
  for (int v = 0; v < nodes; ++v) {
    g.excess.push_back(int64_t(mix(v, seed) % 2001) * scale / 1000 - scale);
    for (int k = 1; k <= reach && v + k < nodes; ++k) {
      const uint32_t r = mix(v * 64 + k, seed + 1);
      if (r % 3 == 0) continue;
      g.from.push_back(v);
      g.to.push_back(v + k);
      g.capacity.push_back(int64_t(r % 1000) * scale / 700);
    }
  }
  return g;
}

std::unique_ptr<RegionFlow> flowOf(const General& g) {
  auto flow = std::make_unique<RegionFlow>();
  flow->start.assign(static_cast<size_t>(g.nodes) + 1, 0);
  for (size_t e = 0; e < g.from.size(); ++e) {
    ++flow->start[g.from[e] + 1];
    ++flow->start[g.to[e] + 1];
  }
  for (int v = 0; v < g.nodes; ++v) flow->start[v + 1] += flow->start[v];
  const size_t arcs = static_cast<size_t>(flow->start[g.nodes]);
  flow->head.resize(arcs);
  flow->sister.resize(arcs);
  flow->residual.resize(arcs);
  std::vector<int> at(flow->start.begin(), flow->start.end() - 1);
  for (size_t e = 0; e < g.from.size(); ++e) {
    const int i = at[g.from[e]]++, j = at[g.to[e]]++;
    flow->head[i] = g.to[e];
    flow->head[j] = g.from[e];
    flow->sister[i] = j;
    flow->sister[j] = i;
    flow->residual[i] = flow->residual[j] = g.capacity[e];
    flow->span = std::max(flow->span, g.to[e] - g.from[e]);
  }
  flow->excess = g.excess;
  flow->state.reset(new PieceNode[static_cast<size_t>(g.nodes)]);
  return flow;
}

TEST(PieceSearch, GraphsOfAnyShapeFindTheReferenceSide) {
  struct Case {
    int nodes, reach;
    int64_t scale;
  };
  const Case cases[] = {{5000, 3, 1000}, {3000, 40, 1000}, {4000, 8, int64_t(1) << 36}};
  for (const Case& c : cases) {
    const General g = makeGeneral(c.nodes, c.reach, c.scale, static_cast<uint32_t>(c.reach));
    MaxFlowGraph<int64_t, int64_t> graph(c.nodes, static_cast<int>(g.from.size()));
    graph.addNodes(c.nodes);
    for (int v = 0; v < c.nodes; ++v) {
      graph.addTerminalWeights(v, std::max<int64_t>(g.excess[v], 0),
                               std::max<int64_t>(-g.excess[v], 0));
    }
    for (size_t e = 0; e < g.from.size(); ++e) {
      graph.addEdge(g.from[e], g.to[e], g.capacity[e], g.capacity[e]);
    }
    graph.maxflow();
    for (const int splitNodes : {1 << 20, 512, 100}) {
      for (const int threads : {1, 4}) {
        std::unique_ptr<RegionFlow> flow = flowOf(g);
        solveRegions(flow.get(), threads, splitNodes, 5);
        int wrong = 0;
        for (int v = 0; v < c.nodes; ++v)
          wrong += flow->state[v].sourceSide() != graph.isSourceSide(v);
        EXPECT_EQ(wrong, 0) << c.nodes << " nodes, reach " << c.reach << ", blocks of "
                            << splitNodes << ", " << threads << " threads";
      }
    }
  }
}

}  // namespace
