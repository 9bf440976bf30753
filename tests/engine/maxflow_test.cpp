// Tests of MaxFlowGraph: the terminal residual rule in 16-bit arithmetic, the side of every
// node, and flows and cuts checked against Boost Graph's Boykov-Kolmogorov solver, also when
// the graph is solved in blocks on several threads.
#include "maxflow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "boost_maxflow_oracle.h"
#include "workerpool.h"

namespace {

using Graph16 = MaxFlowGraph<int16_t, int>;

struct TerminalCase {
  const char* name;
  std::vector<std::pair<int, int>> calls;  // (source, sink) in call order
  int flow;
  bool sourceSide;
};

class TerminalRule : public testing::TestWithParam<TerminalCase> {};

TEST_P(TerminalRule, AddsWithWrapAndGivesFlowAndSide) {
  const TerminalCase& c = GetParam();
  Graph16 g(1, 0);
  g.addNodes(1);
  for (auto [s, t] : c.calls)
    g.addTerminalWeights(0, static_cast<int16_t>(s), static_cast<int16_t>(t));
  EXPECT_EQ(g.maxflow(), c.flow);
  EXPECT_EQ(g.isSourceSide(0), c.sourceSide);
}

INSTANTIATE_TEST_SUITE_P(
    MaxFlowGraph, TerminalRule,
    testing::Values(TerminalCase{"MoreSource", {{5, 3}}, 3, true},
                    TerminalCase{"MoreSink", {{3, 5}}, 3, false},
                    TerminalCase{"EqualLeavesNodeUnattached", {{4, 4}}, 4, false},
                    TerminalCase{"PositiveResidualAddsToSource", {{5, 3}, {0, 4}}, 5, false},
                    TerminalCase{"NegativeResidualAddsToSink", {{3, 5}, {4, 0}}, 5, true},
                    TerminalCase{"NarrowedForegroundSeed", {{-7936, 0}}, -7936, false},
                    TerminalCase{"NarrowedBackgroundSeed", {{0, -7936}}, -7936, true},
                    TerminalCase{"SourceSumWrapsTo16Bits", {{30000, 0}, {30000, 0}}, -5536, false},
                    TerminalCase{"SinkSumWrapsTo16Bits", {{0, 20000}, {0, 20000}}, -25536, true}),
    [](const testing::TestParamInfo<TerminalCase>& info) { return info.param.name; });

TEST(MaxFlowGraph, SeededPairLowersFlowBy7936EachAndPushesTheEdge) {
  Graph16 g(2, 1);
  g.addNodes(2);
  g.addTerminalWeights(0, -7936, 0);  // residual -7936: capacity to the sink
  g.addTerminalWeights(1, 0, -7936);  // residual +7936: capacity from the source
  g.addEdge(0, 1, 1, 1);
  EXPECT_EQ(g.maxflow(), -2 * 7936 + 1);
  EXPECT_FALSE(g.isSourceSide(0));
  EXPECT_TRUE(g.isSourceSide(1));
}

TEST(MaxFlowGraph, SideIsReachabilityFromTheSource) {
  // 0: source only, feeds 1 (no sink anywhere near); 2: sink only; 3: isolated;
  // 4 -> 5 -> sink saturated by a bottleneck at 4 -> 5.
  MaxFlowGraph<int, long> g(6, 3);
  g.addNodes(6);
  g.addTerminalWeights(0, 5, 0);
  g.addEdge(0, 1, 3, 0);
  g.addTerminalWeights(2, 0, 5);
  g.addTerminalWeights(4, 10, 0);
  g.addEdge(4, 5, 2, 7);
  g.addTerminalWeights(5, 0, 4);
  EXPECT_EQ(g.maxflow(), 2);
  std::vector<bool> expected = {true, true, false, false, true, false};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(g.isSourceSide(i), expected[i]) << "node " << i;
}

TEST(MaxFlowGraph, RefusesBadNodesAndChangesAfterSolving) {
  MaxFlowGraph<int, long> g(2, 1);
  EXPECT_EQ(g.addNodes(-1), -1);
  EXPECT_EQ(g.addNodes(2), 0);
  EXPECT_FALSE(g.isSourceSide(0));  // not solved yet
  testing::internal::CaptureStderr();
  g.addEdge(0, 2, 1, 1);
  g.addEdge(-1, 0, 1, 1);
  g.addTerminalWeights(5, 1, 0);
  std::string messages = testing::internal::GetCapturedStderr();
  EXPECT_NE(messages.find("MaxFlowGraph::addEdge: "), std::string::npos);
  EXPECT_NE(messages.find("MaxFlowGraph::addTerminalWeights: "), std::string::npos);
  EXPECT_EQ(g.edgeCount(), 0);
  g.addTerminalWeights(0, 4, 0);
  g.addEdge(0, 1, 3, 0);
  g.addTerminalWeights(1, 0, 9);
  EXPECT_EQ(g.maxflow(), 3);
  testing::internal::CaptureStderr();
  g.addTerminalWeights(0, 0, 100);
  EXPECT_FALSE(testing::internal::GetCapturedStderr().empty());
  EXPECT_EQ(g.maxflow(), 3);
  EXPECT_FALSE(g.isSourceSide(7));
}

// A graph description that can be given to both solvers.
struct Problem {
  int n = 0;
  struct Edge {
    int i, j;
    long cap, revCap;
  };
  std::vector<Edge> edges;
  std::vector<long> source, sink;  // non-negative totals per node
};

Problem randomGraph(std::mt19937& rng, int maxCap) {
  Problem p;
  p.n = std::uniform_int_distribution<int>(2, 60)(rng);
  const int m = std::uniform_int_distribution<int>(0, 5 * p.n)(rng);
  std::uniform_int_distribution<int> node(0, p.n - 1), cap(0, maxCap), coin(0, 3);
  for (int e = 0; e < m; ++e) {
    int i = node(rng), j = node(rng);
    if (i == j) continue;
    p.edges.push_back({i, j, coin(rng) ? cap(rng) : 0, coin(rng) ? cap(rng) : 0});
  }
  for (int i = 0; i < p.n; ++i) {
    p.source.push_back(coin(rng) == 0 ? cap(rng) : 0);
    p.sink.push_back(coin(rng) == 0 ? cap(rng) : 0);
  }
  return p;
}

// The 8-neighbour edges of a w x h grid of shades, each pair once, both ways
// maxCap / (1 + d^2 / spread) for a shade difference d.
void addContrastEdges(const std::vector<int>& level, int w, int h, int maxCap, int spread,
                      Problem* p) {
  const int dx[4] = {1, -1, 0, 1}, dy[4] = {0, 1, 1, 1};
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      for (int k = 0; k < 4; ++k) {
        int qx = x + dx[k], qy = y + dy[k];
        if (qx < 0 || qx >= w || qy >= h) continue;
        int d = level[y * w + x] - level[qy * w + qx];
        long c = maxCap / (1 + d * d / spread);
        p->edges.push_back({y * w + x, qy * w + qx, c, c});
      }
    }
  }
}

// An 8-connected grid with contrast-like weights and a few strong seeds.
Problem gridGraph(std::mt19937& rng, int w, int h, int maxCap) {
  Problem p;
  p.n = w * h;
  std::vector<int> level(p.n);
  std::uniform_int_distribution<int> shade(0, 255), coin(0, 9);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) level[y * w + x] = (x < w / 2 ? 60 : 190) + shade(rng) / 8;
  }
  addContrastEdges(level, w, h, maxCap, 16, &p);
  for (int i = 0; i < p.n; ++i) {
    int c = coin(rng);
    long data = level[i] < 128 ? 3 : 1;
    p.source.push_back(c == 0 ? 8 * maxCap : data);
    p.sink.push_back(c == 1 ? 8 * maxCap : 4 - data);
  }
  return p;
}

// A large noisy object of nearly the background's shade, seeded hard only by a small cross
// at its centre (source) and a frame at the border (sink): long augmenting paths and many
// orphans per augmentation.
Problem noisyObjectGraph(std::mt19937& rng, int w, int h, int maxCap) {
  Problem p;
  p.n = w * h;
  std::vector<int> level(p.n);
  std::normal_distribution<double> noise(0.0, 12.0);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      double ex = (x - 0.5 * w) / (0.4 * w), ey = (y - 0.5 * h) / (0.4 * h);
      level[y * w + x] = static_cast<int>((ex * ex + ey * ey < 1 ? 130 : 120) + noise(rng));
    }
  }
  addContrastEdges(level, w, h, maxCap, 64, &p);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      bool cross = (std::abs(x - w / 2) <= 1 && std::abs(y - h / 2) < h / 5) ||
                   (std::abs(y - h / 2) <= 1 && std::abs(x - w / 2) < w / 5);
      bool frame = x < 2 || y < 2 || x >= w - 2 || y >= h - 2;
      int i = y * w + x;
      long data = level[i] > 125 ? 2 : 1;
      p.source.push_back(cross ? 8 * maxCap : data);
      p.sink.push_back(frame ? 8 * maxCap : 3 - data);
    }
  }
  return p;
}

struct Outcome {
  long flow;
  std::vector<bool> sourceSide;
};

// How the graph is sized up front: exact hints (every node keeps to its arc slots unless
// its degree is above average), no hints (arcs packed when solving), or hints far too small
// (slots grow with the nodes, nodes added one at a time).
enum class Reserve { EXACT, NONE, TOO_SMALL };

// How the solve is split: the blocks' size and levels and the thread count (see maxflow()).
struct Split {
  int threads = 1;
  int nodes = MaxFlowGraph<int, long>::SPLIT_NODES;
  int levels = MaxFlowGraph<int, long>::SPLIT_LEVELS;
};

template <typename Cap, typename Flow>
Outcome solveOurs(const Problem& p, Reserve reserve, Split split = Split()) {
  const int edges = static_cast<int>(p.edges.size());
  MaxFlowGraph<Cap, Flow> g(reserve == Reserve::EXACT  ? p.n
                            : reserve == Reserve::NONE ? 0
                                                       : 1,
                            reserve == Reserve::EXACT  ? edges
                            : reserve == Reserve::NONE ? 0
                                                       : 4);
  if (reserve == Reserve::TOO_SMALL) {
    for (int i = 0; i < p.n; ++i) g.addNodes(1);
  } else {
    g.addNodes(p.n);
  }
  for (const auto& e : p.edges)
    g.addEdge(e.i, e.j, static_cast<Cap>(e.cap), static_cast<Cap>(e.revCap));
  for (int i = 0; i < p.n; ++i)
    g.addTerminalWeights(i, static_cast<Cap>(p.source[i]), static_cast<Cap>(p.sink[i]));
  Outcome o;
  o.flow = static_cast<long>(g.maxflow(split.threads, split.nodes, split.levels));
  for (int i = 0; i < p.n; ++i) o.sourceSide.push_back(g.isSourceSide(i));
  return o;
}

Outcome solveBoost(const Problem& p) {
  BoostMaxFlow g(p.n);
  for (const auto& e : p.edges) g.addEdge(e.i, e.j, e.cap, e.revCap);
  for (int i = 0; i < p.n; ++i) {
    g.addSource(i, p.source[i]);
    g.addSink(i, p.sink[i]);
  }
  Outcome o;
  o.flow = g.maxflow();
  o.sourceSide = g.reachable();
  return o;
}

// Capacity of the cut that separates the given source side from the rest.
long cutCapacity(const Problem& p, const std::vector<bool>& sourceSide) {
  long total = 0;
  for (int i = 0; i < p.n; ++i) total += sourceSide[i] ? p.sink[i] : p.source[i];
  for (const auto& e : p.edges) {
    if (sourceSide[e.i] && !sourceSide[e.j]) total += e.cap;
    if (sourceSide[e.j] && !sourceSide[e.i]) total += e.revCap;
  }
  return total;
}

template <typename Cap, typename Flow>
void expectSameAsBoost(const Problem& p, const char* what, int index) {
  Outcome boost = solveBoost(p);
  for (Reserve reserve : {Reserve::EXACT, Reserve::NONE, Reserve::TOO_SMALL}) {
    Outcome ours = solveOurs<Cap, Flow>(p, reserve);
    const int mode = static_cast<int>(reserve);
    ASSERT_EQ(ours.flow, boost.flow) << what << " " << index << " reserve " << mode;
    EXPECT_EQ(cutCapacity(p, ours.sourceSide), ours.flow) << what << " " << index;
    EXPECT_EQ(ours.sourceSide, boost.sourceSide) << what << " " << index << " reserve " << mode;
  }
}

template <typename T>
class AgainstBoost : public testing::Test {};
struct Int16Caps {
  using Cap = int16_t;
  using Flow = int;
  static constexpr int MAX_CAP = 40;  // sums stay far from the 16-bit wrap
};
struct IntCaps {
  using Cap = int;
  using Flow = long;
  static constexpr int MAX_CAP = 100000;
};
struct DoubleCaps {
  using Cap = double;
  using Flow = double;
  static constexpr int MAX_CAP = 1000;  // whole numbers: exact in double
};
using CapacityTypes = testing::Types<Int16Caps, IntCaps, DoubleCaps>;
TYPED_TEST_SUITE(AgainstBoost, CapacityTypes);

TYPED_TEST(AgainstBoost, RandomGraphsHaveTheSameFlowAndMinimalSourceSide) {
  std::mt19937 rng(12345);
  for (int k = 0; k < 400; ++k) {
    Problem p = randomGraph(rng, TypeParam::MAX_CAP);
    expectSameAsBoost<typename TypeParam::Cap, typename TypeParam::Flow>(p, "random graph", k);
  }
}

TYPED_TEST(AgainstBoost, GridGraphsHaveTheSameFlowAndMinimalSourceSide) {
  std::mt19937 rng(777);
  const std::pair<int, int> sizes[] = {{1, 1}, {2, 3}, {17, 9}, {64, 48}, {100, 75}};
  int k = 0;
  for (auto [w, h] : sizes) {
    for (int repeat = 0; repeat < 3; ++repeat) {
      Problem p = gridGraph(rng, w, h, TypeParam::MAX_CAP / 10);
      expectSameAsBoost<typename TypeParam::Cap, typename TypeParam::Flow>(p, "grid", k++);
    }
  }
}

TYPED_TEST(AgainstBoost, NoisyObjectsWithFarSeedsHaveTheSameFlowAndMinimalSourceSide) {
  std::mt19937 rng(4242);
  const std::pair<int, int> sizes[] = {{30, 20}, {90, 70}, {160, 120}};
  int k = 0;
  for (auto [w, h] : sizes) {
    Problem p = noisyObjectGraph(rng, w, h, TypeParam::MAX_CAP / 4);
    expectSameAsBoost<typename TypeParam::Cap, typename TypeParam::Flow>(p, "noisy object", k++);
  }
}

// ---------------------------------------------------------------- the block search

// Splits that cut even small graphs into many blocks (down to one node each), on one thread
// and on several; the last is the default split on all processors.
const Split SPLITS[] = {{1, 1, 6},
                        {4, 1, 6},
                        {1, 3, 2},
                        {3, 3, 3},
                        {8, 5, 4},
                        {2, 16, 1},
                        {processorCount(), MaxFlowGraph<int, long>::SPLIT_NODES,
                         MaxFlowGraph<int, long>::SPLIT_LEVELS}};

template <typename Cap, typename Flow>
void expectSplitsSameAsBoost(const Problem& p, const char* what, int index) {
  const Outcome boost = solveBoost(p);
  for (const Split& split : SPLITS) {
    for (Reserve reserve : {Reserve::EXACT, Reserve::NONE}) {
      const Outcome ours = solveOurs<Cap, Flow>(p, reserve, split);
      ASSERT_EQ(ours.flow, boost.flow) << what << " " << index << " split " << split.nodes << "/"
                                       << split.levels << " threads " << split.threads;
      EXPECT_EQ(ours.sourceSide, boost.sourceSide)
          << what << " " << index << " split " << split.nodes << "/" << split.levels << " threads "
          << split.threads;
    }
  }
}

// Random arcs join far blocks (span of nearly the whole graph); grids join neighbouring
// ones; the noisy objects carry their flow across many blocks.
TYPED_TEST(AgainstBoost, GraphsSolvedInBlocksHaveTheSameFlowAndMinimalSourceSide) {
  using Cap = typename TypeParam::Cap;
  using Flow = typename TypeParam::Flow;
  std::mt19937 rng(2027);
  for (int k = 0; k < 150; ++k) {
    expectSplitsSameAsBoost<Cap, Flow>(randomGraph(rng, TypeParam::MAX_CAP), "random graph", k);
  }
  const std::pair<int, int> sizes[] = {{17, 9}, {64, 48}};
  int k = 0;
  for (auto [w, h] : sizes) {
    expectSplitsSameAsBoost<Cap, Flow>(gridGraph(rng, w, h, TypeParam::MAX_CAP / 10), "grid", k);
    expectSplitsSameAsBoost<Cap, Flow>(noisyObjectGraph(rng, w, h, TypeParam::MAX_CAP / 4),
                                       "noisy object", k);
    ++k;
  }
}

// Graphs of the classic cut's size and kind (16-bit capacities, 64-bit flow): the default
// split on one thread and on all.
TEST(MaxFlowGraphBlocks, LargeGridsHaveTheSameFlowAndMinimalSourceSideAsBoost) {
  std::mt19937 rng(99);
  const Problem problems[] = {noisyObjectGraph(rng, 400, 300, 10), gridGraph(rng, 300, 200, 4)};
  for (const Problem& p : problems) {
    const Outcome boost = solveBoost(p);
    for (int threads : {1, processorCount()}) {
      Split split;
      split.threads = threads;
      const Outcome ours = solveOurs<int16_t, int64_t>(p, Reserve::EXACT, split);
      ASSERT_EQ(ours.flow, boost.flow) << p.n << " nodes, threads " << threads;
      EXPECT_EQ(ours.sourceSide, boost.sourceSide) << p.n << " nodes, threads " << threads;
    }
  }
}

// Shapes where a wrong join shows: parts that meet no other block, nothing to push, every node
// on one side, one path through every block (in both numberings) and arcs between the first
// and the last block only.
struct ShapeCase {
  const char* name;
  Problem (*make)();
};

Problem chainGraph(bool backwards) {
  Problem p;
  p.n = 64;
  for (int i = 0; i + 1 < p.n; ++i) {
    // The narrowest link is the 41st: the minimal source side is the part before it.
    const long cap = i == 40 ? 3 : 5 + i % 7;
    p.edges.push_back({i, i + 1, cap, cap});
  }
  p.source.assign(p.n, 0);
  p.sink.assign(p.n, 0);
  p.source[backwards ? p.n - 1 : 0] = 100;
  p.sink[backwards ? 0 : p.n - 1] = 100;
  return p;
}

const ShapeCase SHAPES[] = {
    {"DisconnectedParts",
     [] {
       // Two paths inside the first and the last quarter, a pair across the middle, and
       // nodes without edges that carry terminal capacity only.
       Problem p;
       p.n = 40;
       p.source.assign(p.n, 0);
       p.sink.assign(p.n, 0);
       for (int i = 0; i < 9; ++i) p.edges.push_back({i, i + 1, 4, 2});
       for (int i = 30; i < 39; ++i) p.edges.push_back({i, i + 1, 1, 6});
       p.edges.push_back({19, 20, 7, 7});
       p.source[0] = p.sink[9] = p.source[39] = p.sink[30] = 10;
       p.source[19] = p.sink[20] = 9;
       p.source[25] = 5;
       p.sink[26] = 5;
       p.source[27] = p.sink[27] = 3;
       return p;
     }},
    {"ZeroCapacities",
     [] {
       Problem p;
       p.n = 30;
       for (int i = 0; i + 1 < p.n; ++i) p.edges.push_back({i, i + 1, 0, 0});
       for (int i = 0; i < p.n; ++i) {
         p.source.push_back(i % 3 == 0 ? 4 : 0);
         p.sink.push_back(i % 3 == 1 ? 4 : 0);
       }
       return p;
     }},
    {"AllSource",
     [] {
       Problem p = chainGraph(false);
       for (int i = 0; i < p.n; ++i) {
         p.source[i] = 9;
         p.sink[i] = i % 5;
       }
       return p;
     }},
    {"AllSink",
     [] {
       Problem p = chainGraph(false);
       for (int i = 0; i < p.n; ++i) {
         p.source[i] = i % 5;
         p.sink[i] = 9;
       }
       return p;
     }},
    {"PathThroughEveryBlock", [] { return chainGraph(false); }},
    {"PathThroughEveryBlockNumberedBackwards", [] { return chainGraph(true); }},
    {"ArcsBetweenFirstAndLastBlockOnly",
     [] {
       Problem p;
       p.n = 48;
       p.source.assign(p.n, 0);
       p.sink.assign(p.n, 0);
       for (int i = 0; i < 8; ++i) {
         p.edges.push_back({i, p.n - 1 - i, 2 + i, 1});
         p.edges.push_back({p.n - 1 - i, (i + 1) % 8, 3, 3});
         p.source[i] = 4;
         p.sink[p.n - 1 - i] = 5;
       }
       return p;
     }},
};

class BlockShapes : public testing::TestWithParam<ShapeCase> {};

TEST_P(BlockShapes, HaveTheSameFlowAndMinimalSourceSideAsBoost) {
  expectSplitsSameAsBoost<int16_t, int64_t>(GetParam().make(), GetParam().name, 0);
}

INSTANTIATE_TEST_SUITE_P(MaxFlowGraphBlocks, BlockShapes, testing::ValuesIn(SHAPES),
                         [](const testing::TestParamInfo<ShapeCase>& info) {
                           return info.param.name;
                         });

TEST(MaxFlowGraphBlocks, ChainSourceSideIsThePartBeforeTheNarrowestLink) {
  const Problem p = chainGraph(false);
  const Outcome ours = solveOurs<int16_t, int64_t>(p, Reserve::EXACT, Split{4, 1, 6});
  EXPECT_EQ(ours.flow, 3);
  for (int i = 0; i < p.n; ++i) EXPECT_EQ(ours.sourceSide[i], i <= 40) << "node " << i;
}

// With 16-bit capacities, terminal sums wrap to 16 bits (the classic cut's seed weight is such a
// wrap): every node of a grid gets two terminal calls whose sum wraps for many of them. The
// wrapped residuals, solved in blocks, give Boost's flow and side for those residuals.
TEST(MaxFlowGraphBlocks, WrappedTerminalSumsAreSolvedAsTheirResiduals) {
  const int w = 40, h = 30, n = w * h;
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> big(-32000, 32000), edge(0, 30);
  std::vector<std::pair<int16_t, int16_t>> calls[2];
  Problem residuals;  // what the calls leave, as non-negative totals for Boost
  residuals.n = n;
  long constant = 0;  // the part of the flow total the calls add at once
  for (int i = 0; i < n; ++i) {
    int16_t r = 0;
    for (auto& call : calls) {
      call.emplace_back(static_cast<int16_t>(big(rng)), static_cast<int16_t>(big(rng)));
      int16_t source = call.back().first, sink = call.back().second;
      if (r > 0) {
        source = static_cast<int16_t>(source + r);
      } else {
        sink = static_cast<int16_t>(sink - r);
      }
      constant += std::min(source, sink);
      r = static_cast<int16_t>(source - sink);
    }
    residuals.source.push_back(r > 0 ? r : 0);
    residuals.sink.push_back(r < 0 ? -r : 0);
  }
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      if (x + 1 < w) residuals.edges.push_back({y * w + x, y * w + x + 1, edge(rng), edge(rng)});
      if (y + 1 < h) residuals.edges.push_back({y * w + x, y * w + x + w, edge(rng), edge(rng)});
    }
  }
  const Outcome boost = solveBoost(residuals);
  for (const Split& split : SPLITS) {
    MaxFlowGraph<int16_t, int64_t> g(n, static_cast<int>(residuals.edges.size()));
    g.addNodes(n);
    for (const auto& e : residuals.edges)
      g.addEdge(e.i, e.j, static_cast<int16_t>(e.cap), static_cast<int16_t>(e.revCap));
    for (const auto& call : calls)
      for (int i = 0; i < n; ++i) g.addTerminalWeights(i, call[i].first, call[i].second);
    ASSERT_EQ(g.maxflow(split.threads, split.nodes, split.levels), boost.flow + constant)
        << "split " << split.nodes << "/" << split.levels << " threads " << split.threads;
    for (int i = 0; i < n; ++i) ASSERT_EQ(g.isSourceSide(i), boost.sourceSide[i]) << "node " << i;
  }
}

}  // namespace
