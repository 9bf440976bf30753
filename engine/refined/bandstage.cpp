// The pixel stage of a refined cut: the band along the region stage's boundary, its graph of
// pixel pairs split into independent pieces, and the pixel-level cuts of those pieces.
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

#include "piecesearch.h"
#include "refined/cutstate.h"
#include "seeds.h"

VORNIK_REFINED_BEGIN

namespace {

// The band's nodes and capacities.
struct BandGraph {
  explicit BandGraph(Ints* nodes) : node(*nodes) {}
  Ints& node;                    // node of every pixel, -1 outside the band (reused buffer)
  std::vector<int> bandPixel;    // pixel of every node
  std::vector<int32_t> source;   // paid when the node is foreground
  std::vector<int32_t> sink;     // paid when the node is background
  std::vector<int32_t> forward;  // pair weights to the four forward neighbours of every node
  int nodes() const { return static_cast<int>(bandPixel.size()); }
};

// The band's pieces: sets of nodes joined by pair weights.
struct BandPieces {
  std::vector<int> piece;       // piece of every node, numbered by first node
  std::vector<int> local;       // number of every node within its piece, in node order
  std::vector<int> pieceStart;  // pieces + 1 offsets of the pieces' nodes in node order
  int count() const { return static_cast<int>(pieceStart.size()) - 1; }
};

// Nodes in raster order: each row block numbers its own, then adds the count before it.
void numberBandNodes(const Bytes& inBand, const CutState& state, BandGraph* graph) {
  const int w = state.image->width, h = state.image->height;
  Ints& node = graph->node;
  node.resize(static_cast<size_t>(state.image->pixels()));
  std::vector<int> blockFirst(static_cast<size_t>(state.threads) + 1, 0);
  parallelChunks(state.threads, h, w, [&](int chunk, long y0, long y1) {
    int k = 0;
    for (long p = y0 * w; p < y1 * w; ++p) {
      node[p] = inBand[p] && state.seed[p] == seeds::KIND_UNMARKED ? k++ : -1;
    }
    blockFirst[chunk + 1] = k;
  });
  for (int c = 0; c < state.threads; ++c) blockFirst[c + 1] += blockFirst[c];
  graph->bandPixel.resize(static_cast<size_t>(blockFirst[state.threads]));
  if (graph->bandPixel.empty()) return;
  parallelChunks(state.threads, h, w, [&](int chunk, long y0, long y1) {
    const int first = blockFirst[chunk];
    for (long p = y0 * w; p < y1 * w; ++p) {
      if (node[p] < 0) continue;
      node[p] += first;
      graph->bandPixel[node[p]] = static_cast<int>(p);
    }
  });
}

// The capacities of every node in parallel: the data costs plus the pair weights to fixed
// neighbours as terminal links, and the pair weights to forward neighbours in the band.
void bandCapacities(const CutState& state, BandGraph* graph) {
  const Prepared& pr = *state.image;
  const int w = pr.width, h = pr.height, nodes = graph->nodes();
  const Ints& node = graph->node;
  graph->source.resize(static_cast<size_t>(nodes));
  graph->sink.resize(static_cast<size_t>(nodes));
  graph->forward.resize(static_cast<size_t>(nodes) * 4);
  const bool places = hasPlaceCosts(state);
  parallelChunks(state.threads, nodes, [&](int, long i0, long i1) {
    for (long i = i0; i < i1; ++i) {
      const int p = graph->bandPixel[i];
      const int x = p % w, y = p / w;
      int64_t toSource = state.costFg[pr.colourId[p]];  // paid when p is foreground
      int64_t toSink = state.costBg[pr.colourId[p]];    // paid when p is background
      if (places) {
        toSource += placeCost(state, p, x, y, true);
        toSink += placeCost(state, p, x, y, false);
      }
      for (int k = 0; k < 8; ++k) {
        const int qx = x + DX[k], qy = y + DY[k];
        if (qx < 0 || qx >= w || qy < 0 || qy >= h) continue;
        const long q = static_cast<long>(qy) * w + qx;
        if (node[q] >= 0) continue;
        const int64_t c =
            (pr.pixelPairWeight(p, q, DX[k] != 0 && DY[k] != 0) * state.gamma) >> WEIGHT_BITS;
        (state.label[q] == LABEL_FG ? toSink : toSource) += c;
      }
      graph->source[i] = static_cast<int32_t>(toSource);
      graph->sink[i] = static_cast<int32_t>(toSink);
      for (int k = 0; k < 4; ++k) {
        const int qx = x + FDX[k], qy = y + FDY[k];
        int64_t c = 0;
        if (qx >= 0 && qx < w && qy < h) {
          const long q = static_cast<long>(qy) * w + qx;
          if (node[q] >= 0) c = (pr.pixelPairWeight(p, q, FDIAG[k]) * state.gamma) >> WEIGHT_BITS;
        }
        graph->forward[i * 4 + k] = static_cast<int32_t>(c);
      }
    }
  });
}

// Union-find that keeps every set's smallest node as its root (the larger root joins the
// smaller). Node ranges join their inner links in parallel, each touching only its own nodes;
// the links between ranges follow on one thread. The sets do not depend on the order of the
// joins, and neither do the numbers below.
std::vector<int> joinLinkedNodes(const CutState& state, const BandGraph& graph) {
  const int w = state.image->width, nodes = graph.nodes();
  std::vector<int> root(static_cast<size_t>(nodes));
  auto find = [&](int i) {
    while (root[i] != i) i = root[i] = root[root[i]];
    return i;
  };
  std::vector<std::vector<std::pair<int, int>>> across(static_cast<size_t>(state.threads));
  parallelChunks(state.threads, nodes, [&](int chunk, long i0, long i1) {
    for (long i = i0; i < i1; ++i) root[i] = static_cast<int>(i);
    for (long i = i0; i < i1; ++i) {
      const int p = graph.bandPixel[i];
      for (int k = 0; k < 4; ++k) {
        if (graph.forward[i * 4 + k] <= 0) continue;
        const int j = graph.node[p + FDY[k] * w + FDX[k]];
        if (j >= i1) {
          across[chunk].emplace_back(static_cast<int>(i), j);
          continue;
        }
        const int a = find(static_cast<int>(i)), b = find(j);
        if (a != b) root[std::max(a, b)] = std::min(a, b);
      }
    }
  });
  for (const std::vector<std::pair<int, int>>& links : across) {
    for (const std::pair<int, int>& link : links) {
      const int a = find(link.first), b = find(link.second);
      if (a != b) root[std::max(a, b)] = std::min(a, b);
    }
  }
  return root;
}

// The band falls apart into pieces joined by no pair weight (around each hole and each part
// of the object). Pieces numbered by their first node (the root), counted by node ranges;
// local numbers in node order.
BandPieces splitIntoPieces(const CutState& state, const BandGraph& graph) {
  const int nodes = graph.nodes(), threads = state.threads;
  const std::vector<int> root = joinLinkedNodes(state, graph);
  BandPieces pieces;
  std::vector<int>& piece = pieces.piece;
  piece.resize(static_cast<size_t>(nodes));
  pieces.local.resize(static_cast<size_t>(nodes));
  std::vector<int> rangeFirst(static_cast<size_t>(threads) + 1, 0);
  parallelChunks(threads, nodes, [&](int chunk, long i0, long i1) {
    int roots = 0;
    for (long i = i0; i < i1; ++i) roots += root[i] == i;
    rangeFirst[chunk + 1] = roots;
  });
  for (int c = 0; c < threads; ++c) rangeFirst[c + 1] += rangeFirst[c];
  // A root's piece number first, then every node's from its root (read only).
  parallelChunks(threads, nodes, [&](int chunk, long i0, long i1) {
    int k = rangeFirst[chunk];
    for (long i = i0; i < i1; ++i) {
      if (root[i] == i) piece[i] = k++;
    }
  });
  parallelChunks(threads, nodes, [&](int, long i0, long i1) {
    for (long i = i0; i < i1; ++i) {
      int r = static_cast<int>(i);
      while (root[r] != r) r = root[r];
      if (r != i) piece[i] = piece[r];
    }
  });
  std::vector<int> size(static_cast<size_t>(rangeFirst[threads]), 0);
  for (int i = 0; i < nodes; ++i) pieces.local[i] = size[piece[i]]++;
  pieces.pieceStart.assign(size.size() + 1, 0);
  for (size_t k = 0; k < size.size(); ++k) {
    pieces.pieceStart[k + 1] = pieces.pieceStart[k] + size[k];
  }
  return pieces;
}

// The pieces' graphs: every node fills its own links (the forward ones from its own weights,
// the backward ones from its neighbours'), all nodes in parallel.
std::vector<std::unique_ptr<PieceFlow>> buildPieceFlows(const CutState& state,
                                                        const BandGraph& graph,
                                                        const BandPieces& pieces) {
  const int w = state.image->width, h = state.image->height, nodes = graph.nodes();
  std::vector<std::unique_ptr<PieceFlow>> flows(static_cast<size_t>(pieces.count()));
  for (int k = 0; k < pieces.count(); ++k) {
    flows[k] = std::make_unique<PieceFlow>(pieces.pieceStart[k + 1] - pieces.pieceStart[k]);
  }
  std::vector<int> nodeSpan(static_cast<size_t>(nodes));
  parallelChunks(state.threads, nodes, [&](int, long i0, long i1) {
    for (long i = i0; i < i1; ++i) {
      PieceFlow& flow = *flows[pieces.piece[i]];
      const int m = pieces.local[i], p = graph.bandPixel[i];
      const int x = p % w, y = p / w;
      flow.excess[m] = int64_t(graph.source[i]) - graph.sink[i];
      flow.state[m] = PieceNode();
      int span = 0;
      for (int k = 0; k < 8; ++k) {
        // Direction k >= 4 is the node's forward pair k - 4; k < 4 is the forward pair 3 - k
        // of the neighbour in direction k.
        const int qx = x + DX[k], qy = y + DY[k];
        int32_t c = 0;
        int j = -1;
        if (qx >= 0 && qx < w && qy >= 0 && qy < h) {
          const int q = graph.node[static_cast<long>(qy) * w + qx];
          if (q >= 0) {
            c = k >= 4 ? graph.forward[i * 4 + k - 4]
                       : graph.forward[static_cast<long>(q) * 4 + 3 - k];
            if (c > 0) j = pieces.local[q];
          }
        }
        flow.next[m * 8 + k] = j;
        flow.residual[m * 8 + k] = j >= 0 ? c : 0;
        if (j >= 0) span = std::max(span, std::abs(j - m));
      }
      nodeSpan[i] = span;
    }
  });
  for (int i = 0; i < nodes; ++i) {
    PieceFlow& flow = *flows[pieces.piece[i]];
    flow.span = std::max(flow.span, nodeSpan[i]);
  }
  return flows;
}

// The band's labels from the pieces' sides in one parallel pass; returns whether one changed.
bool takePieceLabels(const BandGraph& graph, const BandPieces& pieces,
                     const std::vector<std::unique_ptr<PieceFlow>>& flows, CutState* state) {
  std::vector<uint8_t> changed(static_cast<size_t>(state->threads), 0);
  parallelChunks(state->threads, graph.nodes(), [&](int chunk, long i0, long i1) {
    for (long i = i0; i < i1; ++i) {
      const uint8_t l =
          flows[pieces.piece[i]]->state[pieces.local[i]].sourceSide() ? LABEL_BG : LABEL_FG;
      uint8_t& label = state->label[graph.bandPixel[i]];
      if (label != l) changed[chunk] = 1;
      label = l;
    }
  });
  return std::find(changed.begin(), changed.end(), 1) != changed.end();
}

// Boundary pixels (a neighbour of the other label) and, when any region holds both kinds of
// seed, the pixels of those regions; then the dilation of every row by band. A missing row or
// column is stood in for by the pixel's own, which never differs from where it stands in.
void boundaryRows(const CutState& state, const std::vector<uint8_t>& regionSeeds, int band,
                  uint8_t* edge, uint8_t* rows) {
  const Prepared& pr = *state.image;
  const int w = pr.width, h = pr.height;
  const uint8_t mixed = seeds::KIND_FOREGROUND | seeds::KIND_BACKGROUND;
  const bool anyMixed =
      std::any_of(regionSeeds.begin(), regionSeeds.end(), [&](uint8_t k) { return k == mixed; });
  parallelChunks(state.threads, h, w, [&](int, long y0, long y1) {
    for (long y = y0; y < y1; ++y) {
      const uint8_t* up = &state.label[(y > 0 ? y - 1 : y) * w];
      const uint8_t* at = &state.label[y * w];
      const uint8_t* down = &state.label[(y + 1 < h ? y + 1 : y) * w];
      uint8_t* e = edge + y * w;
      auto differs = [&](int x, int xl, int xr) {
        const uint8_t l = at[x];
        return static_cast<uint8_t>((up[xl] != l) | (up[x] != l) | (up[xr] != l) | (at[xl] != l) |
                                    (at[xr] != l) | (down[xl] != l) | (down[x] != l) |
                                    (down[xr] != l));
      };
      // The inner columns in a loop of their own, which the compiler vectorises.
      e[0] = differs(0, 0, w > 1 ? 1 : 0);
      for (int x = 1; x + 1 < w; ++x) e[x] = differs(x, x - 1, x + 1);
      if (w > 1) e[w - 1] = differs(w - 1, w - 2, w - 1);
      if (anyMixed) {
        for (int x = 0; x < w; ++x) e[x] |= regionSeeds[pr.region[y * w + x]] == mixed;
      }
      uint8_t* out = rows + y * w;
      int last = -1000000;
      for (int x = 0; x < w; ++x) {
        if (e[x]) last = x;
        out[x] = x - last <= band;
      }
      last = 1000000;
      for (int x = w - 1; x >= 0; --x) {
        if (e[x]) last = x;
        if (last - x <= band) out[x] = 1;
      }
    }
  });
}

// The dilation of the rows' result by band along the columns: columns in blocks, each swept
// row by row so that the passes read whole row pieces.
void dilateColumns(const CutState& state, const uint8_t* rows, int band, Bytes* inBand) {
  const int w = state.image->width, h = state.image->height;
  parallelChunks(state.threads, w, h, [&](int, long x0, long x1) {
    std::vector<int> last(static_cast<size_t>(x1 - x0), -1000000);
    for (int y = 0; y < h; ++y) {
      const uint8_t* in = &rows[static_cast<long>(y) * w];
      uint8_t* out = &(*inBand)[static_cast<long>(y) * w];
      for (long x = x0; x < x1; ++x) {
        if (in[x]) last[x - x0] = y;
        out[x] = y - last[x - x0] <= band;
      }
    }
    std::fill(last.begin(), last.end(), 1000000);
    for (int y = h - 1; y >= 0; --y) {
      const uint8_t* in = &rows[static_cast<long>(y) * w];
      uint8_t* out = &(*inBand)[static_cast<long>(y) * w];
      for (long x = x0; x < x1; ++x) {
        if (in[x]) last[x - x0] = y;
        if (last[x - x0] - y <= band) out[x] = 1;
      }
    }
  });
}

// A small region on the boundary may straddle the object's edge anywhere inside it: all of
// its pixels join the band. Two passes over the pixels (the prepared state keeps no pixel lists
// by region): the small regions that meet the boundary are marked, then their pixels join.
void addSmallBoundaryRegions(const CutState& state, const uint8_t* edge, int regionSize,
                             Bytes* inBand) {
  const Prepared& pr = *state.image;
  const int w = pr.width, h = pr.height;
  const RegionNumbers& region = pr.region;
  std::vector<uint8_t> touched(static_cast<size_t>(pr.regionCount), 0);
  parallelChunks(state.threads, h, w, [&](int, long y0, long y1) {
    for (long p = y0 * w; p < y1 * w; ++p) {
      if (!edge[p]) continue;
      const int r = region[p];
      // Every thread stores the same value: the order of the stores changes nothing.
      if (pr.regionStart[r + 1] - pr.regionStart[r] <= regionSize)
        __atomic_store_n(&touched[r], uint8_t(1), __ATOMIC_RELAXED);
    }
  });
  parallelChunks(state.threads, h, w, [&](int, long y0, long y1) {
    for (long p = y0 * w; p < y1 * w; ++p) {
      if (touched[region[p]]) (*inBand)[p] = 1;
    }
  });
}

// The band along the current boundary: the boundary and the regions with both kinds of seed,
// dilated by band pixels, and the small regions on the boundary.
void findBand(const RefinedCutOptions& options, const std::vector<uint8_t>& regionSeeds,
              const CutState& state, Bytes* inBand) {
  const size_t n = static_cast<size_t>(state.image->pixels());
  const int band = std::max(0, options.bandWidth);
  // The boundary and the rows' dilation live in the band nodes' buffer (4 bytes per pixel),
  // which numberBandNodes fills only after the band is known.
  Ints& nodes = state.buffers->node;
  nodes.resize(n);
  uint8_t* edge = reinterpret_cast<uint8_t*>(nodes.data());
  uint8_t* rows = edge + n;
  boundaryRows(state, regionSeeds, band, edge, rows);
  dilateColumns(state, rows, band, inBand);
  if (options.bandRegionSize > 0)
    addSmallBoundaryRegions(state, edge, options.bandRegionSize, inBand);
}

}  // namespace

// Each piece is a cut of its own, solved in parallel. Each piece's minimal source side is
// unique, so the labels do not depend on how they are run.
bool cutBand(const Bytes& inBand, CutState* state) {
  BandGraph graph(&state->buffers->node);
  numberBandNodes(inBand, *state, &graph);
  state->stats.bandPixels = graph.nodes();
  if (graph.nodes() == 0) return false;
  bandCapacities(*state, &graph);
  const BandPieces pieces = splitIntoPieces(*state, graph);
  const std::vector<std::unique_ptr<PieceFlow>> flows = buildPieceFlows(*state, graph, pieces);
  solvePieces(flows, state->searchThreads);
  return takePieceLabels(graph, pieces, flows, state);
}

void cutBandRounds(const RefinedCutOptions& options, CutState* state) {
  const Prepared& pr = *state->image;
  // Seeds of every region: bit 1 foreground, bit 2 background.
  std::vector<uint8_t> regionSeeds(static_cast<size_t>(pr.regionCount), 0);
  for (const int p : state->seedPixels) regionSeeds[pr.region[p]] |= state->seed[p];
  Bytes& inBand = state->buffers->inBand;
  inBand.resize(static_cast<size_t>(pr.pixels()));
  for (int round = 0; round < std::max(1, options.bandRounds); ++round) {
    findBand(options, regionSeeds, *state, &inBand);
    ++state->stats.bandRounds;
    if (!cutBand(inBand, state)) break;
    if (round + 1 < options.bandRounds) refitModels(state);
  }
}

void cutWholeImage(CutState* state) {
  Bytes& inBand = state->buffers->inBand;
  inBand.resize(static_cast<size_t>(state->image->pixels()));
  std::fill(inBand.begin(), inBand.end(), 1);
  for (int round = 0; round < PIXEL_ROUNDS; ++round) {
    ++state->stats.bandRounds;
    const bool changed = cutBand(inBand, state);
    if (!changed && round > 0) break;
    refitModels(state);
  }
}

VORNIK_REFINED_END
