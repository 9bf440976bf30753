// RegionGraph: one solver node per region, neighbour tables that let the first offer of a pair
// decide its edge, and the cut read back as a side per node.
#include "regiongraph.h"

#include <cstdio>

RegionGraph::RegionGraph(int n, int edgeReserve, bool withTables)
    : graph_(n, edgeReserve),
      n_(n),
      neighbourTable_(withTables ? static_cast<size_t>(n) * SLOTS : 0, -1) {
  firstNode_ = graph_.addNodes(n);
}

void RegionGraph::addTerminalWeights(int node, int16_t source, int16_t sink) {
  graph_.addTerminalWeights(firstNode_ + node, source, sink);
}

bool RegionGraph::findOrRecord(int node, int other) {
  int* slot = &neighbourTable_[static_cast<size_t>(node) * SLOTS];
  for (int k = 0; k < SLOTS; ++k) {
    if (slot[k] == other) return true;
    if (slot[k] == -1) {
      slot[k] = other;
      return false;
    }
  }
  return false;
}

void RegionGraph::addEdge(int a, int b, int16_t capacity) {
  if (neighbourTable_.empty()) {  // built without tables: the caller offers each pair once
    addPairEdge(a, b, capacity);
    return;
  }
  // Both tables are looked at, also when the first already records the pair.
  bool foundInA = findOrRecord(a, b);
  bool foundInB = findOrRecord(b, a);
  // An edge without capacity in either direction cannot change the flow or any side, so
  // the solver is spared it; the pair is recorded all the same.
  if (!foundInA && !foundInB && capacity != 0) {
    graph_.addEdge(firstNode_ + a, firstNode_ + b, capacity, capacity);
  }
}

std::vector<int> RegionGraph::solve() {
  int flow = graph_.maxflow();
  std::printf(" Flow: %d\n", flow);
  std::vector<int> side(static_cast<size_t>(n_));
  for (int i = 0; i < n_; ++i) {
    side[i] = graph_.isSourceSide(firstNode_ + i) ? 0 : 1;
  }
  return side;
}
