// RegionGraph: one solver node per region, neighbour tables that let the first offer of a pair
// decide its edge, and the cut read back as a side per node.
#include "regiongraph.h"

#include <cstdio>

#include "progress.h"
#include "workerpool.h"

RegionGraph::RegionGraph(int n, int edgeReserve, bool withTables)
    : graph_(n, edgeReserve),
      n_(n),
      tables_(withTables ? std::make_unique<NeighbourTables>(n) : nullptr) {
  firstNode_ = graph_.addNodes(n);
}

void RegionGraph::addTerminalWeights(int node, int16_t source, int16_t sink) {
  graph_.addTerminalWeights(firstNode_ + node, source, sink);
}

std::vector<int> RegionGraph::solve() {
  // On every processor: the minimal source side and the flow total are unique, so the labels
  // are the same for every thread count.
  const long long flow = graph_.maxflow(processorCount());
  itProgress(" Flow: %lld\n", flow);
  std::vector<int> side(static_cast<size_t>(n_));
  for (int i = 0; i < n_; ++i) {
    side[i] = graph_.isSourceSide(firstNode_ + i) ? 0 : 1;
  }
  return side;
}
