// RegionGraph: the engine's graph of regions for one cut, one node per region, driving the
// max-flow solver with 16-bit capacities and recording up to 8 neighbours per region.
#ifndef VORNIK_REGIONGRAPH_H
#define VORNIK_REGIONGRAPH_H

#include <cstdint>
#include <memory>
#include <vector>

#include "maxflow.h"

// The rule that decides which offers of a neighbour pair add an edge: every region keeps a
// table of up to 8 neighbours, and the first offer of a pair records it in both tables.
// Internal to the engine, like RegionGraph.
class NeighbourTables {
 public:
  // What one offer of a pair does.
  struct Offer {
    bool addsEdge;  // neither table recorded the pair before: the offer adds an edge
    bool recorded;  // a table records the pair now, so a later offer of it adds nothing
  };
  explicit NeighbourTables(int n) : table_(static_cast<size_t>(n) * SLOTS, -1) {}
  // Offers the pair a, b. Both tables are looked at, also when the first already records the
  // pair. When both are full and neither records the other, every offer adds a further edge.
  Offer offer(int a, int b) {
    const Look inA = look(a, b);
    const Look inB = look(b, a);
    return Offer{inA != FOUND && inB != FOUND, inA != FULL || inB != FULL};
  }

 private:
  static constexpr int SLOTS = 8;
  enum Look { FOUND, RECORDED, FULL };
  // Looks for other in node's table, slot 0 to 7: FOUND at a slot holding it, RECORDED when
  // a free slot (-1) comes first and now holds it, FULL when neither.
  Look look(int node, int other) {
    int* slot = &table_[static_cast<size_t>(node) * SLOTS];
    for (int k = 0; k < SLOTS; ++k) {
      if (slot[k] == other) return FOUND;
      if (slot[k] == -1) {
        slot[k] = other;
        return RECORDED;
      }
    }
    return FULL;
  }
  std::vector<int> table_;  // SLOTS entries per node, -1 = free
};

// Internal to the engine. Node numbers are region numbers 0 .. n - 1; callers keep them in
// range (Vornik validates its region map before building the graph).
class RegionGraph {
 public:
  // A graph of n nodes with every neighbour slot free. edgeReserve is a size hint. Without
  // tables (withTables false) the caller offers every pair exactly once through addPairEdge,
  // as with one region per pixel or a list of pairs that the tables settled before.
  RegionGraph(int n, int edgeReserve, bool withTables = true);

  // Adds source and sink capacity to the node's terminal links (the solver's residual rule,
  // in 16-bit arithmetic).
  void addTerminalWeights(int node, int16_t source, int16_t sink);

  // Offers an edge between a and b (NeighbourTables decides whether it adds one; without
  // tables every offer does). Returns true when the pair is recorded in a table (then a later
  // offer of it changes nothing), false when it is not (then every offer adds an edge).
  bool addEdge(int a, int b, int16_t capacity) {
    if (!tables_) {
      addPairEdge(a, b, capacity);
      return true;
    }
    const NeighbourTables::Offer offer = tables_->offer(a, b);
    if (offer.addsEdge) addPairEdge(a, b, capacity);
    return offer.recorded;
  }
  // Adds the edge of a pair that is offered only this once (no table is consulted). An edge
  // without capacity in either direction cannot change the flow or any side, so the solver is
  // spared it.
  void addPairEdge(int a, int b, int16_t capacity) {
    if (capacity != 0) graph_.addEdge(firstNode_ + a, firstNode_ + b, capacity, capacity);
  }

  // Runs the max-flow on every processor that VORNIK_THREADS allows (processorCount), prints
  // " Flow: %lld" with the flow total and returns the side of every node: 0 source side, 1 sink
  // side; both are the same for every thread count. The total is summed in 64 bits: each seeded
  // region lowers it by 7936, so a 32-bit total would overflow beyond about 270,000 seeded
  // regions.
  std::vector<int> solve();

 private:
  MaxFlowGraph<int16_t, int64_t> graph_;
  int firstNode_;  // solver number of node 0; nodes are created in order
  int n_;
  std::unique_ptr<NeighbourTables> tables_;  // null without tables
};

#endif
