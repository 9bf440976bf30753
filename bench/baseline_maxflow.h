// BaselineMaxFlowGraph: the classic cut's max-flow solver as it was before the block search, kept
// unchanged as the benchmarks' baseline (two search trees, augmentation, adoption of orphans).
#ifndef VORNIK_BENCH_BASELINE_MAXFLOW_H
#define VORNIK_BENCH_BASELINE_MAXFLOW_H

#include <algorithm>
#include <climits>
#include <cstdio>
#include <memory>
#include <vector>

// A directed graph with two implicit terminals, the source and the sink. Nodes are numbered
// 0, 1, ... in the order they are added; each edge joins two nodes with a capacity in each
// direction; each node carries a terminal residual: positive means capacity from the source
// to the node, negative capacity from the node to the sink.
//
// Cap is the capacity type (a signed integer or floating type), Flow the type of the flow
// total. Capacity arithmetic is done in Cap: with a 16-bit Cap, terminal sums wrap to 16 bits.
// The forward plus the reverse capacity of one edge must fit in Cap, and edge capacities are
// non-negative (terminal capacities may be negative).
//
// Use: add the nodes, edges and terminal capacities, then call maxflow() once; afterwards
// isSourceSide() tells the side of every node. The graph cannot be changed after maxflow().
// Misuse (a node number out of range, changes after maxflow()) is refused with a message on
// standard error and changes nothing. Allocation failures throw std::bad_alloc.
//
// Internally nodes and arcs live in flat arrays indexed by integers; the arcs of a node are
// stored contiguously (in slots reserved per node, or packed once when maxflow() starts if
// some node outgrew its slots) and every arc keeps the residual of its reverse arc beside
// its own, so growth and adoption read only the scanned node's arcs.
template <typename Cap, typename Flow>
class BaselineMaxFlowGraph {
 public:
  // Reserves room for about nodeReserve nodes and edgeReserve edges (both may grow later).
  // The ratio of the two sets how many arc slots each node gets up front; a graph whose nodes
  // stay within their slots (such as a grid) needs no rearrangement before solving.
  BaselineMaxFlowGraph(int nodeReserve, int edgeReserve) {
    if (nodeReserve > 0) {
      nodes_.reserve(static_cast<size_t>(nodeReserve) + 1);
      if (edgeReserve > 0) {
        long slots = (2L * edgeReserve + nodeReserve - 1) / nodeReserve;
        slotsPerNode_ = static_cast<int>(slots < MAX_SLOTS ? slots : MAX_SLOTS);
        growArcs(static_cast<long>(nodeReserve) * slotsPerNode_);
      }
    }
    irregular_ = slotsPerNode_ == 0;
  }

  // Adds count nodes with terminal residual 0; returns the number of the first one
  // (or -1, with a message, when count is negative, too large or the graph is solved).
  int addNodes(int count) {
    const long total = static_cast<long>(nodes_.size()) + (count > 0 ? count : 0);
    if (count < 0 || solved_ || total > INT_MAX / 2 ||
        (!irregular_ && total * slotsPerNode_ > INT_MAX / 2)) {
      std::fprintf(stderr, "BaselineMaxFlowGraph::addNodes: refused %d nodes\n", count);
      return -1;
    }
    const int first = static_cast<int>(nodes_.size());
    nodes_.resize(static_cast<size_t>(total));
    if (!irregular_) {
      growArcs(total * slotsPerNode_);
      for (int i = first; i < static_cast<int>(total); ++i) {
        nodes_[i].first = nodes_[i].end = i * slotsPerNode_;
      }
    }
    return first;
  }

  // Adds an edge from node i to node j with capacity cap (i to j) and revCap (j to i).
  // Self-loops carry no flow and are dropped.
  void addEdge(int i, int j, Cap cap, Cap revCap) {
    if (solved_ || !validNode(i) || !validNode(j)) {
      std::fprintf(stderr, "BaselineMaxFlowGraph::addEdge: refused edge %d-%d\n", i, j);
      return;
    }
    if (i == j) return;
    ++edgeCount_;
    if (!irregular_) {
      Node& ni = nodes_[i];
      Node& nj = nodes_[j];
      if (ni.end - ni.first < slotsPerNode_ && nj.end - nj.first < slotsPerNode_) {
        const int a = ni.end++, b = nj.end++;
        arcs_[a] = Arc{j, b, cap, revCap};
        arcs_[b] = Arc{i, a, revCap, cap};
        return;
      }
      irregular_ = true;  // from now on edges wait in a list until maxflow()
    }
    pending_.push_back(Edge{i, j, cap, revCap});
  }
  // Adds terminal capacities to node i. With r the node's terminal residual: when r > 0,
  // source becomes source + r, otherwise sink becomes sink - r; the flow total grows by the
  // smaller of source and sink, and the residual becomes source - sink. All in Cap arithmetic.
  void addTerminalWeights(int i, Cap source, Cap sink) {
    if (solved_ || !validNode(i)) {
      std::fprintf(stderr, "BaselineMaxFlowGraph::addTerminalWeights: refused node %d\n", i);
      return;
    }
    Cap r = nodes_[i].trcap;
    if (r > 0) {
      source = static_cast<Cap>(source + r);
    } else {
      sink = static_cast<Cap>(sink - r);
    }
    flow_ += source < sink ? source : sink;
    nodes_[i].trcap = static_cast<Cap>(source - sink);
  }

  // Computes the maximum flow and returns the flow total: the terminal contributions of
  // addTerminalWeights plus the flow pushed from source to sink. A second call returns the
  // same total without work.
  Flow maxflow();

  // After maxflow(): true exactly when node i can be reached from the source through arcs
  // with remaining capacity. Every other node (also one that can neither be reached from the
  // source nor reach the sink) is on the sink side. False before maxflow() or out of range.
  bool isSourceSide(int i) const {
    return solved_ && validNode(i) && nodes_[i].parent != NONE && nodes_[i].tree == SOURCE_TREE;
  }

  int edgeCount() const { return edgeCount_; }

 private:
  // Parent codes besides an arc index.
  static constexpr int TERMINAL = -1;
  static constexpr int ORPHAN = -2;
  static constexpr int NONE = -3;  // free node, in no tree
  static constexpr int INFINITE_DIST = INT_MAX;
  static constexpr unsigned char SOURCE_TREE = 0;
  static constexpr unsigned char SINK_TREE = 1;
  static constexpr int MAX_SLOTS = 64;

  struct Edge {
    int from, to;
    Cap cap, revCap;
  };
  struct Node {
    int first = 0;  // the arcs of the node are [first, end)
    int end = 0;
    int parent = NONE;  // arc from this node to its parent, or TERMINAL / ORPHAN / NONE
    int next = NONE;    // next active node, itself when last, NONE when not active
    int ts = 0;         // time at which dist was known to be correct
    int dist = 0;       // distance to the terminal along the parents
    Cap trcap = 0;      // terminal residual
    unsigned char tree = SOURCE_TREE;
  };
  struct Arc {
    int head;    // node the arc points to
    int sister;  // the reverse arc
    Cap rcap;    // residual of this arc
    Cap revcap;  // residual of the sister, kept here so scans stay local
  };

  bool validNode(int i) const { return i >= 0 && i < static_cast<int>(nodes_.size()); }

  void growArcs(long count);
  void buildArcs();
  void setActive(int i) {
    if (nodes_[i].next == NONE) {
      if (lastActive_ != NONE) {
        nodes_[lastActive_].next = i;
      } else {
        firstActive_ = i;
      }
      lastActive_ = i;
      nodes_[i].next = i;
    }
  }
  // Pops the next active node that is in a tree; NONE when there is none.
  int nextActive() {
    while (firstActive_ != NONE) {
      int i = firstActive_;
      int next = nodes_[i].next;
      if (next == i) {
        firstActive_ = lastActive_ = NONE;
      } else {
        firstActive_ = next;
      }
      nodes_[i].next = NONE;
      if (nodes_[i].parent != NONE) {
        return i;
      }
    }
    return NONE;
  }
  void setOrphan(int i) {
    nodes_[i].parent = ORPHAN;
    orphans_.push_back(i);
  }
  int grow(int i, int* sourceNode, int* sinkNode);
  void augment(int sourceNode, int sinkNode, int arc);
  void adoptOrphans();
  template <unsigned char TREE>
  void adopt(int i);

  std::vector<Node> nodes_;
  // Arc slots: node i owns [i * slotsPerNode_, (i + 1) * slotsPerNode_) while the graph is
  // regular; after a rearrangement the arcs of each node are packed one after the other.
  std::unique_ptr<Arc[]> arcs_;
  long arcCapacity_ = 0;
  int slotsPerNode_ = 0;
  bool irregular_ = false;
  std::vector<Edge> pending_;  // edges that did not fit their nodes' slots
  int edgeCount_ = 0;
  std::vector<int> orphans_;
  Flow flow_ = 0;
  bool solved_ = false;
  int firstActive_ = NONE;
  int lastActive_ = NONE;
  int time_ = 0;
};

// Makes room for count arc slots, keeping the ones in use. New slots are not initialised:
// the memory is touched only where arcs are stored.
template <typename Cap, typename Flow>
void BaselineMaxFlowGraph<Cap, Flow>::growArcs(long count) {
  if (count <= arcCapacity_) return;
  long capacity = arcCapacity_ > 0 ? arcCapacity_ : 16;
  while (capacity < count) capacity *= 2;
  std::unique_ptr<Arc[]> arcs(new Arc[static_cast<size_t>(capacity)]);
  for (int i = 0; i < static_cast<int>(nodes_.size()); ++i) {
    std::copy(&arcs_[nodes_[i].first], &arcs_[nodes_[i].end], &arcs[nodes_[i].first]);
  }
  arcs_ = std::move(arcs);
  arcCapacity_ = capacity;
}

// Packs the arcs of every node one after the other: the arcs already in slots first, then
// those of the waiting edges. Run once by maxflow() when some edge did not fit its slots.
template <typename Cap, typename Flow>
void BaselineMaxFlowGraph<Cap, Flow>::buildArcs() {
  const int n = static_cast<int>(nodes_.size());
  std::vector<int> start(static_cast<size_t>(n) + 1, 0);
  for (int i = 0; i < n; ++i) start[i + 1] = nodes_[i].end - nodes_[i].first;
  for (const Edge& e : pending_) {
    ++start[e.from + 1];
    ++start[e.to + 1];
  }
  for (int i = 0; i < n; ++i) start[i + 1] += start[i];
  std::unique_ptr<Arc[]> arcs(new Arc[static_cast<size_t>(start[n]) + 1]);
  // Slot arcs keep their order; sister indices move with them.
  const int k = slotsPerNode_;
  auto moved = [&](int old) { return start[old / k] + old % k; };
  for (int i = 0; i < n; ++i) {
    int to = start[i];
    for (int a = nodes_[i].first; a < nodes_[i].end; ++a, ++to) {
      arcs[to] = arcs_[a];
      arcs[to].sister = moved(arcs_[a].sister);
    }
    nodes_[i].first = start[i];
    nodes_[i].end = to;
  }
  for (const Edge& e : pending_) {
    int a = nodes_[e.from].end++;
    int b = nodes_[e.to].end++;
    arcs[a] = Arc{e.to, b, e.cap, e.revCap};
    arcs[b] = Arc{e.from, a, e.revCap, e.cap};
  }
  arcs_ = std::move(arcs);
  arcCapacity_ = start[n] + 1;
  std::vector<Edge>().swap(pending_);
}

// Scans the arcs of active node i. When a path is found, stores its two meeting nodes and
// returns the arc from the source-tree node to the sink-tree node; otherwise returns NONE.
template <typename Cap, typename Flow>
int BaselineMaxFlowGraph<Cap, Flow>::grow(int i, int* sourceNode, int* sinkNode) {
  Node* nodes = nodes_.data();
  const Arc* arcs = arcs_.get();
  Node& ni = nodes[i];
  const int end = ni.end;
  if (ni.tree == SOURCE_TREE) {
    for (int a = ni.first; a < end; ++a) {
      if (arcs[a].rcap <= 0) continue;
      int j = arcs[a].head;
      Node& nj = nodes[j];
      if (nj.parent == NONE) {
        nj.tree = SOURCE_TREE;
        nj.parent = arcs[a].sister;
        nj.ts = ni.ts;
        nj.dist = ni.dist + 1;
        setActive(j);
      } else if (nj.tree == SINK_TREE) {
        *sourceNode = i;
        *sinkNode = j;
        return a;
      } else if (nj.ts <= ni.ts && nj.dist > ni.dist) {
        // j is in the source tree too: take the shorter way to the terminal.
        nj.parent = arcs[a].sister;
        nj.ts = ni.ts;
        nj.dist = ni.dist + 1;
      }
    }
  } else {
    for (int a = ni.first; a < end; ++a) {
      if (arcs[a].revcap <= 0) continue;
      int j = arcs[a].head;
      Node& nj = nodes[j];
      if (nj.parent == NONE) {
        nj.tree = SINK_TREE;
        nj.parent = arcs[a].sister;
        nj.ts = ni.ts;
        nj.dist = ni.dist + 1;
        setActive(j);
      } else if (nj.tree == SOURCE_TREE) {
        *sourceNode = j;
        *sinkNode = i;
        return arcs[a].sister;
      } else if (nj.ts <= ni.ts && nj.dist > ni.dist) {
        nj.parent = arcs[a].sister;
        nj.ts = ni.ts;
        nj.dist = ni.dist + 1;
      }
    }
  }
  return NONE;
}

// Pushes the bottleneck along source -> ... -> sourceNode -arc-> sinkNode -> ... -> sink;
// nodes whose link to their parent is saturated become orphans.
template <typename Cap, typename Flow>
void BaselineMaxFlowGraph<Cap, Flow>::augment(int sourceNode, int sinkNode, int arc) {
  Node* nodes = nodes_.data();
  Arc* arcs = arcs_.get();
  Cap bottleneck = arcs[arc].rcap;
  int i = sourceNode;
  for (int p; (p = nodes[i].parent) != TERMINAL; i = arcs[p].head) {
    if (arcs[p].revcap < bottleneck) bottleneck = arcs[p].revcap;
  }
  if (nodes[i].trcap < bottleneck) bottleneck = nodes[i].trcap;
  i = sinkNode;
  for (int p; (p = nodes[i].parent) != TERMINAL; i = arcs[p].head) {
    if (arcs[p].rcap < bottleneck) bottleneck = arcs[p].rcap;
  }
  if (-nodes[i].trcap < bottleneck) bottleneck = static_cast<Cap>(-nodes[i].trcap);

  const Cap f = bottleneck;
  Arc& m = arcs[arc];
  m.rcap -= f;
  m.revcap += f;
  arcs[m.sister].rcap += f;
  arcs[m.sister].revcap -= f;
  for (i = sourceNode;;) {
    int p = nodes[i].parent;
    if (p == TERMINAL) break;
    Arc& a = arcs[p];  // from i to its parent; the flow runs parent -> i
    a.rcap += f;
    a.revcap -= f;
    arcs[a.sister].rcap -= f;
    arcs[a.sister].revcap += f;
    int next = a.head;
    if (a.revcap == 0) setOrphan(i);
    i = next;
  }
  nodes[i].trcap -= f;
  if (nodes[i].trcap == 0) setOrphan(i);
  for (i = sinkNode;;) {
    int p = nodes[i].parent;
    if (p == TERMINAL) break;
    Arc& a = arcs[p];  // from i to its parent; the flow runs i -> parent
    a.rcap -= f;
    a.revcap += f;
    arcs[a.sister].rcap += f;
    arcs[a.sister].revcap -= f;
    int next = a.head;
    if (a.rcap == 0) setOrphan(i);
    i = next;
  }
  nodes[i].trcap += f;
  if (nodes[i].trcap == 0) setOrphan(i);
  flow_ += f;
}

// Finds a new parent for orphan i of tree TREE whose own way leads to the terminal, preferring
// the shortest; otherwise frees i, makes its children orphans and its possible parents active.
// In the source tree the way runs from the parent to i, so the sister arc (j -> i) must have
// residual; in the sink tree it runs from i to the parent, along the arc itself.
template <typename Cap, typename Flow>
template <unsigned char TREE>
void BaselineMaxFlowGraph<Cap, Flow>::adopt(int i) {
  Node* nodes = nodes_.data();
  const Arc* arcs = arcs_.get();
  auto towardsTerminal = [](const Arc& arc) { return TREE == SOURCE_TREE ? arc.revcap : arc.rcap; };
  const int begin = nodes[i].first, end = nodes[i].end;
  int best = NONE;
  int bestDist = INFINITE_DIST;
  for (int a = begin; a < end; ++a) {
    if (towardsTerminal(arcs[a]) <= 0) continue;
    int j = arcs[a].head;
    if (nodes[j].tree != TREE || nodes[j].parent == NONE) continue;
    // Length of j's way to the terminal; INFINITE_DIST when it ends in an orphan.
    int d = 0;
    int k = j;
    for (;;) {
      if (nodes[k].ts == time_) {
        d += nodes[k].dist;
        break;
      }
      int p = nodes[k].parent;
      ++d;
      if (p == TERMINAL) {
        nodes[k].ts = time_;
        nodes[k].dist = 1;
        break;
      }
      if (p == ORPHAN) {
        d = INFINITE_DIST;
        break;
      }
      k = arcs[p].head;
    }
    if (d == INFINITE_DIST) continue;
    if (d < bestDist) {
      best = a;
      bestDist = d;
    }
    for (k = j; nodes[k].ts != time_; k = arcs[nodes[k].parent].head) {
      nodes[k].ts = time_;
      nodes[k].dist = d--;
    }
  }
  if (best != NONE) {
    nodes[i].parent = best;
    nodes[i].ts = time_;
    nodes[i].dist = bestDist + 1;
    return;
  }
  for (int a = begin; a < end; ++a) {
    int j = arcs[a].head;
    int p = nodes[j].parent;
    if (nodes[j].tree != TREE || p == NONE) continue;
    if (towardsTerminal(arcs[a]) > 0) setActive(j);
    if (p >= 0 && arcs[p].head == i) setOrphan(j);
  }
  nodes[i].parent = NONE;
}

// Orphans are adopted last found first: the children that a freed orphan leaves are handled
// right after it, while its part of the tree is fresh in the distance marks, and the orphans of
// an augmentation are taken from the terminal ends of the path inwards. On grids with long
// paths this makes fewer and shorter searches than first-found-first. The order changes the
// trees only, not the flow or the sides: every maximum flow leaves the same nodes reachable
// from the source.
template <typename Cap, typename Flow>
void BaselineMaxFlowGraph<Cap, Flow>::adoptOrphans() {
  while (!orphans_.empty()) {
    int i = orphans_.back();
    orphans_.pop_back();
    if (nodes_[i].tree == SOURCE_TREE) {
      adopt<SOURCE_TREE>(i);
    } else {
      adopt<SINK_TREE>(i);
    }
  }
}

template <typename Cap, typename Flow>
Flow BaselineMaxFlowGraph<Cap, Flow>::maxflow() {
  if (solved_) return flow_;
  solved_ = true;
  const int n = static_cast<int>(nodes_.size());
  if (irregular_) buildArcs();
  for (int i = 0; i < n; ++i) {
    Node& node = nodes_[i];
    if (node.trcap != 0) {
      node.tree = node.trcap > 0 ? SOURCE_TREE : SINK_TREE;
      node.parent = TERMINAL;
      node.ts = 0;
      node.dist = 1;
      setActive(i);
    }
  }
  int current = NONE;
  for (;;) {
    int i = current;
    if (i != NONE) {
      nodes_[i].next = NONE;
      if (nodes_[i].parent == NONE) i = NONE;
    }
    if (i == NONE && (i = nextActive()) == NONE) break;
    int sourceNode = NONE, sinkNode = NONE;
    int arc = grow(i, &sourceNode, &sinkNode);
    ++time_;
    if (arc == NONE) {
      current = NONE;
      continue;
    }
    // Keep scanning i next time: it may have more paths.
    nodes_[i].next = i;
    current = i;
    augment(sourceNode, sinkNode, arc);
    adoptOrphans();
  }
  return flow_;
}

#endif
