#include "piecesearch.h"

#include <algorithm>
#include <climits>
#include <vector>

#include "workerpool.h"

namespace {

// The arcs of a piece of the band: 8 slots per node, the reverse of slot k at the neighbour's
// slot 7 - k.
struct GridArcs {
  using Cap = int32_t;
  explicit GridArcs(PieceFlow* flow) : next(flow->next.get()), residual(flow->residual.get()) {}
  int begin(int v) const { return v * 8; }
  int end(int v) const { return v * 8 + 8; }
  int to(int a) const { return next[a]; }
  static int reverse(int a, int j) { return j * 8 + 7 - (a & 7); }
  const int* next;
  Cap* residual;
};

// The arcs of a graph in compressed rows.
struct ListArcs {
  using Cap = int64_t;
  explicit ListArcs(RegionFlow* flow)
      : first(flow->start.data()),
        head(flow->head.data()),
        sister(flow->sister.data()),
        residual(flow->residual.data()) {}
  int begin(int v) const { return first[v]; }
  int end(int v) const { return first[v + 1]; }
  int to(int a) const { return head[a]; }
  int reverse(int a, int) const { return sister[a]; }
  const int* first;
  const int* head;
  const int* sister;
  Cap* residual;
};

GridArcs arcsOf(PieceFlow* flow) {
  return GridArcs(flow);
}
ListArcs arcsOf(RegionFlow* flow) {
  return ListArcs(flow);
}
int64_t* excessOf(PieceFlow* flow) {
  return flow->excess.get();
}
int64_t* excessOf(RegionFlow* flow) {
  return flow->excess.data();
}

// A push of the terminal excesses of the nodes [lo, hi) towards their deficits along the links
// between them: levels by breadth-first search from the nodes with a deficit backwards along
// links with residual, then the nodes from the highest level down push their excess to
// neighbours one level lower, as far as the links allow. A push of f along a link with that
// much residual moves f from one node's terminal capacity to the other's and lowers every
// cut's cost by the same amount, so the minimum cuts stay the same; the search after it only
// has less flow left to route, and much of it already sits next to the cut.
template <typename Arcs>
void pushWave(const Arcs& arcs, int64_t* excess, int lo, int hi) {
  std::vector<int> level(static_cast<size_t>(hi - lo), -1), order;
  order.reserve(static_cast<size_t>(hi - lo));
  for (int m = lo; m < hi; ++m) {
    if (excess[m] < 0) {
      level[m - lo] = 0;
      order.push_back(m);
    }
  }
  for (size_t head = 0; head < order.size(); ++head) {
    const int u = order[head];
    for (int a = arcs.begin(u); a < arcs.end(u); ++a) {
      const int v = arcs.to(a);
      if (v < lo || v >= hi || level[v - lo] >= 0 || arcs.residual[arcs.reverse(a, v)] <= 0) {
        continue;
      }
      level[v - lo] = level[u - lo] + 1;
      order.push_back(v);
    }
  }
  for (size_t at = order.size(); at-- > 0;) {
    const int u = order[at];
    if (excess[u] <= 0) continue;
    for (int a = arcs.begin(u); a < arcs.end(u) && excess[u] > 0; ++a) {
      const int v = arcs.to(a);
      if (v < lo || v >= hi || level[v - lo] != level[u - lo] - 1 || arcs.residual[a] <= 0) {
        continue;
      }
      const auto f =
          static_cast<typename Arcs::Cap>(std::min<int64_t>(excess[u], arcs.residual[a]));
      arcs.residual[a] -= f;
      arcs.residual[arcs.reverse(a, v)] += f;
      excess[u] -= f;
      excess[v] += f;
    }
  }
}

// Maximum flow on the nodes [lo, hi) of a piece and the links between them, in place: two
// search trees grow from the nodes with excess and with deficit, a path is augmented where they
// meet, and the orphans it leaves are adopted again (shortest known way to the terminal first)
// or freed, until the trees cannot meet. Links to nodes outside the range are neither read nor
// written, so disjoint ranges of one piece can be solved at the same time; what a search leaves
// is a valid flow of the whole piece, with trees that are complete within its range.
//
// A search over [lo, hi) made of two finished searches over [lo, mid) and [mid, hi) goes on
// from their flows and trees: only the links across mid are new, so it starts from the nodes
// beside mid alone. After a search over the whole piece, the source tree is the minimal source
// side of the minimum cut, which does not depend on the flows that came before.
template <typename Arcs>
class PieceSearch {
 public:
  // A first search over [lo, hi) (mid = -1), or one that joins [lo, mid) and [mid, hi).
  template <typename Flow>
  PieceSearch(Flow* flow, int lo, int hi, int mid)
      : arcs_(arcsOf(flow)),
        excess_(excessOf(flow)),
        nodes_(flow->state.get()),
        lo_(lo),
        hi_(hi),
        mid_(mid),
        span_(flow->span) {}

  void run();

 private:
  using Node = PieceNode;
  static constexpr int TERMINAL = PieceNode::TERMINAL;
  static constexpr int ORPHAN = PieceNode::ORPHAN;
  static constexpr int NONE = PieceNode::NONE;
  static constexpr uint8_t SOURCE_TREE = 0;
  static constexpr uint8_t SINK_TREE = 1;
  Node& node(int v) { return nodes_[v]; }
  const Node& node(int v) const { return nodes_[v]; }
  using Cap = typename Arcs::Cap;
  // The node link a leads to, or -1 when it leads out of the range (or nowhere).
  int head(int a) const {
    const int j = arcs_.to(a);
    return j >= lo_ && j < hi_ ? j : -1;
  }
  // The reverse of link a, which leads to node j.
  int sister(int a, int j) const { return arcs_.reverse(a, j); }
  void start();
  void setActive(int v);
  int nextActive();
  void setOrphan(int v) {
    node(v).parent = ORPHAN;
    orphans_.push_back(v);
  }
  int grow(int v, int* sourceNode, int* sinkNode);
  void augment(int sourceNode, int sinkNode, int link);
  template <uint8_t TREE>
  void adopt(int v);

  Arcs arcs_;
  int64_t* excess_;
  Node* nodes_;
  int lo_, hi_, mid_, span_;
  std::vector<int> orphans_;
  int firstActive_ = NONE;
  int lastActive_ = NONE;
  int time_ = 0;
};

// A first search makes every node with excess or deficit the root of its tree. A joining
// search activates the tree nodes with a link across mid (they lie within span of it) and
// starts its clock after every time its halves used.
template <typename Arcs>
void PieceSearch<Arcs>::start() {
  if (mid_ < 0) {
    for (int v = lo_; v < hi_; ++v) {
      if (excess_[v] == 0) continue;
      Node& n = node(v);
      n.tree = excess_[v] > 0 ? SOURCE_TREE : SINK_TREE;
      n.parent = TERMINAL;
      n.dist = 1;
      setActive(v);
    }
    return;
  }
  for (int v = lo_; v < hi_; ++v) time_ = std::max(time_, node(v).ts);
  ++time_;
  const int first = std::max(lo_, mid_ - span_), last = std::min(hi_, mid_ + span_);
  for (int v = first; v < last; ++v) {
    if (node(v).parent == NONE) continue;
    for (int a = arcs_.begin(v); a < arcs_.end(v); ++a) {
      const int u = head(a);
      if (u >= 0 && (u < mid_) != (v < mid_)) {
        setActive(v);
        break;
      }
    }
  }
}

template <typename Arcs>
void PieceSearch<Arcs>::setActive(int v) {
  Node& n = node(v);
  if (n.next != NONE) return;
  if (lastActive_ != NONE) {
    node(lastActive_).next = v;
  } else {
    firstActive_ = v;
  }
  lastActive_ = v;
  n.next = v;
}

template <typename Arcs>
int PieceSearch<Arcs>::nextActive() {
  while (firstActive_ != NONE) {
    const int v = firstActive_;
    Node& n = node(v);
    if (n.next == v) {
      firstActive_ = lastActive_ = NONE;
    } else {
      firstActive_ = n.next;
    }
    n.next = NONE;
    if (n.parent != NONE) return v;
  }
  return NONE;
}

// Scans the links of active node v. When the trees meet, stores the two meeting nodes and
// returns the link from the source-tree node to the sink-tree node; otherwise returns -1.
template <typename Arcs>
int PieceSearch<Arcs>::grow(int v, int* sourceNode, int* sinkNode) {
  const Node& nv = node(v);
  const bool source = nv.tree == SOURCE_TREE;
  for (int a = arcs_.begin(v); a < arcs_.end(v); ++a) {
    const int u = head(a);
    if (u < 0) continue;
    const int back = sister(a, u);
    // The source tree grows along links with residual, the sink tree against them.
    if ((source ? arcs_.residual[a] : arcs_.residual[back]) <= 0) continue;
    Node& nu = node(u);
    if (nu.parent == NONE) {
      nu.tree = nv.tree;
      nu.parent = back;
      nu.ts = nv.ts;
      nu.dist = nv.dist + 1;
      setActive(u);
    } else if (nu.tree != nv.tree) {
      *sourceNode = source ? v : u;
      *sinkNode = source ? u : v;
      return source ? a : back;
    } else if (nu.ts <= nv.ts && nu.dist > nv.dist) {
      // u is in the same tree: take the shorter way to the terminal.
      nu.parent = back;
      nu.ts = nv.ts;
      nu.dist = nv.dist + 1;
    }
  }
  return -1;
}

// Pushes the bottleneck along source -> ... -> sourceNode -link-> sinkNode -> ... -> sink;
// nodes whose link to their parent is saturated become orphans, and so do roots whose
// terminal excess is used up.
template <typename Arcs>
void PieceSearch<Arcs>::augment(int sourceNode, int sinkNode, int link) {
  int64_t f = arcs_.residual[link];
  int x = sourceNode;
  for (int p; (p = node(x).parent) != TERMINAL;) {
    const int u = arcs_.to(p);
    f = std::min<int64_t>(f, arcs_.residual[sister(p, u)]);
    x = u;
  }
  f = std::min(f, excess_[x]);
  for (x = sinkNode; node(x).parent != TERMINAL; x = arcs_.to(node(x).parent)) {
    f = std::min<int64_t>(f, arcs_.residual[node(x).parent]);
  }
  f = std::min(f, -excess_[x]);
  const Cap g = static_cast<Cap>(f);  // at most the meeting link's residual
  arcs_.residual[link] -= g;
  arcs_.residual[sister(link, sinkNode)] += g;
  for (x = sourceNode;;) {
    const int p = node(x).parent;
    if (p == TERMINAL) {
      excess_[x] -= g;
      if (excess_[x] == 0) setOrphan(x);
      break;
    }
    const int u = arcs_.to(p), down = sister(p, u);  // the flow runs u -> x
    arcs_.residual[down] -= g;
    arcs_.residual[p] += g;
    if (arcs_.residual[down] == 0) setOrphan(x);
    x = u;
  }
  for (x = sinkNode;;) {
    const int p = node(x).parent;
    if (p == TERMINAL) {
      excess_[x] += g;
      if (excess_[x] == 0) setOrphan(x);
      break;
    }
    const int u = arcs_.to(p);  // the flow runs x -> u
    arcs_.residual[p] -= g;
    arcs_.residual[sister(p, u)] += g;
    if (arcs_.residual[p] == 0) setOrphan(x);
    x = u;
  }
}

// Finds a new parent for orphan v of tree TREE whose own way leads to the terminal, preferring
// the shortest; otherwise frees v, makes its children orphans and its possible parents active.
template <typename Arcs>
template <uint8_t TREE>
void PieceSearch<Arcs>::adopt(int v) {
  // In the source tree the way runs from the parent to v, along the parent's link to v.
  auto towardsTerminal = [&](int a, int u) {
    return TREE == SOURCE_TREE ? arcs_.residual[sister(a, u)] : arcs_.residual[a];
  };
  constexpr int FAR = INT_MAX;
  int best = NONE, bestDist = FAR;
  for (int a = arcs_.begin(v); a < arcs_.end(v); ++a) {
    const int u = head(a);
    if (u < 0 || towardsTerminal(a, u) <= 0) continue;
    const Node& nu = node(u);
    if (nu.tree != TREE || nu.parent == NONE) continue;
    // Length of u's way to the terminal; FAR when it ends in an orphan.
    int d = 0, j = u;
    for (;;) {
      Node& nj = node(j);
      if (nj.ts == time_) {
        d += nj.dist;
        break;
      }
      ++d;
      if (nj.parent == TERMINAL) {
        nj.ts = time_;
        nj.dist = 1;
        break;
      }
      if (nj.parent == ORPHAN) {
        d = FAR;
        break;
      }
      j = arcs_.to(nj.parent);
    }
    if (d == FAR) continue;
    if (d < bestDist) {
      best = a;
      bestDist = d;
    }
    for (j = u; node(j).ts != time_; j = arcs_.to(node(j).parent)) {
      node(j).ts = time_;
      node(j).dist = d--;
    }
  }
  Node& nv = node(v);
  if (best != NONE) {
    nv.parent = best;
    nv.ts = time_;
    nv.dist = bestDist + 1;
    return;
  }
  for (int a = arcs_.begin(v); a < arcs_.end(v); ++a) {
    const int u = head(a);
    if (u < 0) continue;
    const Node& nu = node(u);
    if (nu.tree != TREE || nu.parent == NONE) continue;
    if (towardsTerminal(a, u) > 0) setActive(u);
    if (nu.parent >= 0 && arcs_.to(nu.parent) == v) setOrphan(u);
  }
  nv.parent = NONE;
}

template <typename Arcs>
void PieceSearch<Arcs>::run() {
  start();
  int current = NONE;
  for (;;) {
    int v = current;
    if (v != NONE) {
      node(v).next = NONE;
      if (node(v).parent == NONE) v = NONE;
    }
    if (v == NONE && (v = nextActive()) == NONE) break;
    int sourceNode = NONE, sinkNode = NONE;
    const int link = grow(v, &sourceNode, &sinkNode);
    ++time_;
    if (link < 0) {
      current = NONE;
      continue;
    }
    // Keep scanning v next time: it may have more paths.
    node(v).next = v;
    current = v;
    augment(sourceNode, sinkNode, link);
    // Orphans last found first (see MaxFlowGraph::adoptOrphans).
    while (!orphans_.empty()) {
      const int o = orphans_.back();
      orphans_.pop_back();
      if (node(o).tree == SOURCE_TREE) {
        adopt<SOURCE_TREE>(o);
      } else {
        adopt<SINK_TREE>(o);
      }
    }
  }
}

// Searches in steps: a graph split to depth L runs its blocks of depth L in step 0, each after
// a push of its excesses, and in every later step joins them by pairs, the whole graph in step
// L; every graph too small to split runs whole in step 0. The searches of one step run on
// parallel threads, largest first; the blocks of one step are disjoint, so no step depends on
// timing.
template <typename Flow>
void solveInSteps(Flow* const* flows, int count, int threads, int splitNodes, int splitLevels) {
  splitNodes = std::max(1, splitNodes);
  std::vector<int> depth(static_cast<size_t>(count), 0);
  int steps = 1;
  for (int k = 0; k < count; ++k) {
    int size = flows[k]->size();
    while (depth[k] < splitLevels && size >= 2 * splitNodes) {
      ++depth[k];
      size /= 2;
    }
    steps = std::max(steps, depth[k] + 1);
  }
  struct Search {
    int graph, lo, hi, mid;  // mid -1: a first search
  };
  for (int step = 0; step < steps; ++step) {
    std::vector<Search> searches;
    for (int k = 0; k < count; ++k) {
      if (step > depth[k]) continue;
      const long blocks = 1L << (depth[k] - step), size = flows[k]->size();
      for (long b = 0; b < blocks; ++b) {
        searches.push_back(Search{
            k, static_cast<int>(size * b / blocks), static_cast<int>(size * (b + 1) / blocks),
            step == 0 ? -1 : static_cast<int>(size * (2 * b + 1) / (2 * blocks))});
      }
    }
    std::stable_sort(searches.begin(), searches.end(),
                     [](const Search& a, const Search& b) { return a.hi - a.lo > b.hi - b.lo; });
    parallelTasks(threads, static_cast<int>(searches.size()), [&](int task) {
      const Search& job = searches[task];
      Flow* flow = flows[job.graph];
      if (job.mid < 0) pushWave(arcsOf(flow), excessOf(flow), job.lo, job.hi);
      PieceSearch<decltype(arcsOf(flow))> search(flow, job.lo, job.hi, job.mid);
      search.run();
    });
  }
}

}  // namespace

void solvePieces(const std::vector<std::unique_ptr<PieceFlow>>& flows, int threads, int splitNodes,
                 int splitLevels) {
  std::vector<PieceFlow*> all;
  all.reserve(flows.size());
  for (const std::unique_ptr<PieceFlow>& flow : flows) all.push_back(flow.get());
  solveInSteps(all.data(), static_cast<int>(all.size()), threads, splitNodes, splitLevels);
}

void solveRegions(RegionFlow* flow, int threads, int splitNodes, int splitLevels) {
  solveInSteps(&flow, 1, threads, splitNodes, splitLevels);
}
