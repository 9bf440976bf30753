// Minimum cuts of the refined cut's graphs: the pieces of its pixel band (8-neighbour links)
// and its region graph (any shape), each with a terminal excess at every node, solved by two
// search trees that meet across the cut; large graphs first in blocks of consecutive nodes on
// several threads, then joined.
#ifndef VORNIK_PIECESEARCH_H
#define VORNIK_PIECESEARCH_H

#include <cstdint>
#include <memory>
#include <vector>

// Search state of one node of a graph (see PieceSearch); kept between the searches of a graph.
struct PieceNode {
  static constexpr int TERMINAL = -1;
  static constexpr int ORPHAN = -2;
  static constexpr int NONE = -3;  // free node, in no tree
  int parent = NONE;               // arc from the node to its parent, or a code
  int next = NONE;                 // next active node, itself when last, NONE when not active
  int ts = 0;                      // time at which dist was known to be correct
  int dist = 0;                    // distance to the terminal along the parents
  uint8_t tree = 0;                // 0 source tree, 1 sink tree
  // After a search over the whole graph: whether the node is on the minimal source side of the
  // minimum cut (reached from the source).
  bool sourceSide() const { return parent != NONE && tree == 0; }
};

// A piece of the pixel band as a graph of 8-neighbour links: residual capacities of the links
// and the terminal excess of every node (> 0 from the source, < 0 to the sink), with the
// search state of every node. Capacities stay far below 2^31 (a data cost of at most
// 60 * COST_UNIT plus eight pair weights of at most the smoothness weight at edge penalty 100;
// a link's two residuals always sum to twice its capacity); excesses are 64-bit. The arrays are
// filled by the caller (each node its own entries, so that they can be filled in parallel).
struct PieceFlow {
  explicit PieceFlow(int size)
      : count(size),
        next(new int[static_cast<size_t>(size) * 8]),
        residual(new int32_t[static_cast<size_t>(size) * 8]),
        excess(new int64_t[static_cast<size_t>(size)]),
        state(new PieceNode[static_cast<size_t>(size)]) {}
  int size() const { return count; }
  int count;
  std::unique_ptr<int[]> next;          // neighbour in each of the 8 directions, -1 for none
  std::unique_ptr<int32_t[]> residual;  // residual capacity towards that neighbour
  std::unique_ptr<int64_t[]> excess;
  std::unique_ptr<PieceNode[]> state;
  int span = 0;  // the largest difference of two linked nodes' numbers
};

// A graph of any shape in compressed rows (the refined cut's region graph): the arcs of node v
// are [start[v], start[v + 1]), arc a leads to head[a] and its reverse is sister[a]; 64-bit
// residual capacities and excesses, and the search state of every node. Filled by the caller.
struct RegionFlow {
  int size() const { return static_cast<int>(excess.size()); }
  std::vector<int> start, head, sister;
  std::vector<int64_t> residual, excess;
  std::unique_ptr<PieceNode[]> state;
  int span = 0;  // the largest difference of two linked nodes' numbers
};

// Finds the minimal source side of every piece's minimum cut (read with state[m].sourceSide()) on
// up to threads threads. A piece of at least 2 * splitNodes nodes is first solved in 2^L blocks of
// consecutive nodes (L at most splitLevels, blocks of at least splitNodes nodes), each after a
// push of its excesses, and the blocks are then joined by pairs up to the whole piece. Most of
// the flow of a band stays within a stripe of it, so the joins have little left to do. The
// result is the same for every thread count and split (the minimal source side is unique).
void solvePieces(const std::vector<std::unique_ptr<PieceFlow>>& flows, int threads,
                 int splitNodes = 2048, int splitLevels = 5);
// The same for one graph of any shape; its nodes should be numbered so that consecutive numbers
// lie near each other (such as regions in the raster order of their first pixels).
void solveRegions(RegionFlow* flow, int threads, int splitNodes = 2048, int splitLevels = 5);

#endif
