// Test oracle: a graph with explicit source and sink solved by Boost Graph's
// boykov_kolmogorov_max_flow, and the set of nodes reachable from the source afterwards.
#ifndef VORNIK_TESTS_BOOST_MAXFLOW_ORACLE_H
#define VORNIK_TESTS_BOOST_MAXFLOW_ORACLE_H

#include <vector>

// The files that include this header are built without -Wmaybe-uninitialized (see the
// CMake lists): GCC reports a false positive inside Boost Graph where the solver is inlined,
// outside the reach of a pragma around these includes.
#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/boykov_kolmogorov_max_flow.hpp>

// Nodes 0 .. n - 1 plus a source (n) and a sink (n + 1). Capacities are non-negative values of
// Cap. Also used by the engine benchmark, with the capacity type our solver is measured at.
template <typename Cap>
class BasicBoostMaxFlow {
 public:
  using Traits = boost::adjacency_list_traits<boost::vecS, boost::vecS, boost::directedS>;
  using Graph = boost::adjacency_list<
      boost::vecS, boost::vecS, boost::directedS,
      boost::property<
          boost::vertex_color_t, boost::default_color_type,
          boost::property<boost::vertex_distance_t, long,
                          boost::property<boost::vertex_predecessor_t, Traits::edge_descriptor>>>,
      boost::property<
          boost::edge_capacity_t, Cap,
          boost::property<boost::edge_residual_capacity_t, Cap,
                          boost::property<boost::edge_reverse_t, Traits::edge_descriptor>>>>;

  explicit BasicBoostMaxFlow(int n) : n_(n), graph_(n + 2) {}

  void addEdge(int i, int j, Cap cap, Cap revCap) {
    auto capacity = boost::get(boost::edge_capacity, graph_);
    auto reverse = boost::get(boost::edge_reverse, graph_);
    auto forward = boost::add_edge(i, j, graph_).first;
    auto backward = boost::add_edge(j, i, graph_).first;
    capacity[forward] = cap;
    capacity[backward] = revCap;
    reverse[forward] = backward;
    reverse[backward] = forward;
  }
  void addSource(int i, Cap cap) { addEdge(n_, i, cap, 0); }
  void addSink(int i, Cap cap) { addEdge(i, n_ + 1, cap, 0); }

  long maxflow() { return boost::boykov_kolmogorov_max_flow(graph_, n_, n_ + 1); }

  // After maxflow(): for every node, whether it is reachable from the source through edges
  // with residual capacity.
  std::vector<bool> reachable() const {
    auto residual = boost::get(boost::edge_residual_capacity, graph_);
    std::vector<bool> seen(n_ + 2, false);
    std::vector<int> stack{n_};
    seen[n_] = true;
    while (!stack.empty()) {
      int v = stack.back();
      stack.pop_back();
      for (auto range = boost::out_edges(v, graph_); range.first != range.second; ++range.first) {
        int u = static_cast<int>(boost::target(*range.first, graph_));
        if (!seen[u] && residual[*range.first] > 0) {
          seen[u] = true;
          stack.push_back(u);
        }
      }
    }
    seen.resize(n_);
    return seen;
  }

 private:
  int n_;
  Graph graph_;
};

using BoostMaxFlow = BasicBoostMaxFlow<long>;

#endif
