// The region stage of a refined cut: the seed pixels leave their regions for two seed nodes,
// the region graph is built once, and region-level cuts alternate with model refits until the
// region labels settle.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <vector>

#include "piecesearch.h"
#include "refined/cutstate.h"
#include "refined/pairsums.h"
#include "seeds.h"

VORNIK_REFINED_BEGIN

namespace {

using RegionEdge = Prepared::RegionEdge;

// The seed pixels by region, palette entry and seed kind, to take away from their region's
// label's counts.
struct SeedRun {
  int region;
  int32_t colour;
  int32_t pixels;
  uint8_t kind;
};

// What the rounds of the region stage share besides the cut state; the largest arrays are the
// cutter's reused buffers.
struct RegionStage {
  RegionStage(int regions, CutBuffers* buffers)
      : count(regions),
        edgeWeight(buffers->edgeWeight),
        flow(buffers->regionFlow),
        arcCapacity(buffers->arcCapacity),
        countedLabel(static_cast<size_t>(regions), 2),
        regionLabel(static_cast<size_t>(regions), 2),
        costF(static_cast<size_t>(regions)),
        costB(static_cast<size_t>(regions)) {}
  int count;                         // regions; the seed nodes are count and count + 1
  std::vector<int64_t>& edgeWeight;  // border weights of edges without their seed pixels
  std::vector<RegionEdge> extra;     // borders of the seed nodes, sorted by (a, b)
  RegionFlow& flow;                  // the region graph; only the terminal excesses change
  std::vector<int64_t>& arcCapacity;
  std::vector<SeedRun, DefaultInit<SeedRun>> seedRuns;  // written in parallel when sized
  std::vector<int64_t> seedCountFg, seedCountBg;      // seed pixels by palette entry
  std::vector<int64_t> regionCountFg, regionCountBg;  // model counts by region label
  std::vector<uint8_t> countedLabel;  // the label each region is counted with (2: none)
  std::vector<uint8_t> regionLabel;   // 2 before the first round
  std::vector<int64_t> costF, costB;  // data costs of the regions in one round
  std::vector<int64_t> placeF, placeB;  // costs by place of the regions (empty: none)
};

// The index in edges of the border between regions a and b.
int edgeIndex(const Prepared& pr, const std::vector<int>& edgesFrom, int a, int b) {
  if (a > b) std::swap(a, b);
  const RegionEdge* first = &pr.edges[edgesFrom[a]];
  const RegionEdge* last = pr.edges.data() + edgesFrom[a + 1];
  return static_cast<int>(
      std::lower_bound(first, last, b, [](const RegionEdge& e, int v) { return e.b < v; }) -
      pr.edges.data());
}

// All foreground seeds form one node tied to the foreground, all background seeds one tied to
// the background, so that a region that straddles the object's boundary is not forced to one
// side by a stroke that touches it. The border weights of the seed pixels move with them.
// Ranges of the seed pixels run in parallel: the borders' weights are integers taken away
// atomically, and the seed nodes' borders are summed per range, then joined and sorted, so
// neither depends on the split.
void moveSeedBorders(const CutState& state, RegionStage* stage) {
  const Prepared& pr = *state.image;
  const int w = pr.width, h = pr.height, count = stage->count;
  const int seedFg = count, seedBg = count + 1;
  std::vector<int64_t>& edgeWeight = stage->edgeWeight;
  edgeWeight.resize(pr.edges.size());
  parallelChunks(state.threads, static_cast<long>(pr.edges.size()), [&](int, long e0, long e1) {
    for (long e = e0; e < e1; ++e) edgeWeight[e] = pr.edges[e].weight;
  });
  auto nodeOf = [&](long p) {
    const uint8_t k = state.seed[p];
    return k == seeds::KIND_FOREGROUND   ? seedFg
           : k == seeds::KIND_BACKGROUND ? seedBg
                                         : pr.region[p];
  };
  const std::vector<int>& seedPixels = state.seedPixels;
  std::vector<std::unique_ptr<PairSums>> partial(static_cast<size_t>(state.threads));
  parallelChunks(state.threads, static_cast<long>(seedPixels.size()), 8,
                 [&](int chunk, long i0, long i1) {
                   auto seedEdges = std::make_unique<PairSums>(1024);
                   for (long i = i0; i < i1; ++i) {
                     const int p = seedPixels[i];
                     const int x = p % w, y = p / w;
                     for (int k = 0; k < 8; ++k) {
                       const int qx = x + DX[k], qy = y + DY[k];
                       if (qx < 0 || qx >= w || qy < 0 || qy >= h) continue;
                       const long q = static_cast<long>(qy) * w + qx;
                       // A pair of two seed pixels is met from both; take it from its earlier
                       // pixel.
                       if (state.seed[q] != seeds::KIND_UNMARKED && q < p) continue;
                       const bool across = pr.region[p] != pr.region[q];
                       const int a = nodeOf(p), b = nodeOf(q);
                       if (!across && a == b) continue;
                       const int64_t weight = pr.regionPairWeight(p, q, DX[k] != 0 && DY[k] != 0);
                       if (across) {
                         const int e = edgeIndex(pr, pr.edgesFrom, pr.region[p], pr.region[q]);
                         __atomic_fetch_sub(&edgeWeight[e], weight, __ATOMIC_RELAXED);
                       }
                       if (a != b) seedEdges->add(pairKey(a, b), weight);
                     }
                   }
                   partial[chunk] = std::move(seedEdges);
                 });
  PairSums seedEdges(1024);
  for (const std::unique_ptr<PairSums>& part : partial) {
    if (part) part->forEach([&](uint64_t key, int64_t value) { seedEdges.add(key, value); });
  }
  seedEdges.forEach([&](uint64_t key, int64_t value) {
    stage->extra.push_back(
        RegionEdge{static_cast<int>(key >> 32), static_cast<int>(key & 0xffffffffu), value});
  });
  std::sort(stage->extra.begin(), stage->extra.end(), [](const RegionEdge& x, const RegionEdge& y) {
    return x.a != y.a ? x.a < y.a : x.b < y.b;
  });
}

// The region graph's arcs in compressed rows: every border of the prepared regions as a pair
// of arcs in the order of edges, whatever its weight in this cut.
void buildRegionArcs(const Prepared& pr, int count, CutBuffers* buffers) {
  RegionFlow& flow = buffers->regionFlow;
  std::vector<int>& start = flow.start;
  start.assign(static_cast<size_t>(count) + 1, 0);
  for (const RegionEdge& e : pr.edges) {
    ++start[pr.regionNode[e.a] + 1];
    ++start[pr.regionNode[e.b] + 1];
  }
  for (int v = 0; v < count; ++v) start[v + 1] += start[v];
  const size_t arcs = static_cast<size_t>(start[count]);
  flow.head.resize(arcs);
  flow.sister.resize(arcs);
  buffers->arcEdge.resize(arcs);
  flow.span = 0;
  std::vector<int> at(start.begin(), start.end() - 1);
  for (size_t e = 0; e < pr.edges.size(); ++e) {
    const int u = pr.regionNode[pr.edges[e].a], v = pr.regionNode[pr.edges[e].b];
    const int i = at[u]++, j = at[v]++;
    flow.head[i] = v;
    flow.head[j] = u;
    flow.sister[i] = j;
    flow.sister[j] = i;
    buffers->arcEdge[i] = buffers->arcEdge[j] = static_cast<int>(e);
    flow.span = std::max(flow.span, std::abs(u - v));
  }
  flow.state.reset(new PieceNode[static_cast<size_t>(count)]);
  buffers->regionArcs = true;
}

// The region graph of this cut: the arcs (built by the first cut of the cutter) with the
// capacities of the borders' weights without their seed pixels. A border without capacity
// keeps its arcs: a search never moves flow along an arc without residual in either
// direction, so the minimum cut, and its minimal source side, stay those of the graph
// without them.
void buildRegionGraph(const CutState& state, RegionStage* stage) {
  const Prepared& pr = *state.image;
  const int count = stage->count;
  if (!state.buffers->regionArcs) buildRegionArcs(pr, count, state.buffers);
  RegionFlow& flow = stage->flow;
  const std::vector<int>& arcEdge = state.buffers->arcEdge;
  const long arcs = static_cast<long>(arcEdge.size());
  stage->arcCapacity.resize(static_cast<size_t>(arcs));
  parallelChunks(state.threads, arcs, [&](int, long a0, long a1) {
    for (long a = a0; a < a1; ++a) {
      const int64_t capacity = (stage->edgeWeight[arcEdge[a]] * state.gamma) >> WEIGHT_BITS;
      stage->arcCapacity[a] = std::max<int64_t>(0, capacity);
    }
  });
  flow.residual.resize(static_cast<size_t>(arcs));
  flow.excess.resize(static_cast<size_t>(count));
}

// The seed pixels count for their seed's label, not for their region's: the counts of each
// kind, and the runs to take away from their region's label's counts. Neighbours in raster
// order along a stroke mostly share all three, and join one run. Ranges of the seed pixels
// count their runs, then write them in parallel (a run is not joined across two ranges, which
// changes no count); the counts of each kind are summed from the runs.
void countSeedColours(const CutState& state, RegionStage* stage) {
  const Prepared& pr = *state.image;
  const std::vector<int>& seedPixels = state.seedPixels;
  const int chunks = state.threads;
  // Whether seed pixel i starts a run in a range that begins at i0.
  auto startsRun = [&](long i, long i0) {
    if (i == i0) return true;
    const int p = seedPixels[i], o = seedPixels[i - 1];
    return pr.region[p] != pr.region[o] || pr.colourId[p] != pr.colourId[o] ||
           state.seed[p] != state.seed[o];
  };
  std::vector<long> first(static_cast<size_t>(chunks) + 1, 0);
  parallelChunks(chunks, static_cast<long>(seedPixels.size()), [&](int chunk, long i0, long i1) {
    long runs = 0;
    for (long i = i0; i < i1; ++i) runs += startsRun(i, i0);
    first[chunk + 1] = runs;
  });
  for (int c = 0; c < chunks; ++c) first[c + 1] += first[c];
  auto& runs = stage->seedRuns;
  runs.resize(static_cast<size_t>(first[chunks]));
  parallelChunks(chunks, static_cast<long>(seedPixels.size()), [&](int chunk, long i0, long i1) {
    SeedRun* run = runs.data() + first[chunk] - 1;
    for (long i = i0; i < i1; ++i) {
      const int p = seedPixels[i];
      if (startsRun(i, i0)) {
        *++run = SeedRun{pr.region[p], pr.colourId[p], 0, state.seed[p]};
      }
      ++run->pixels;
    }
  });
  stage->seedCountFg.assign(pr.bins(), 0);
  stage->seedCountBg.assign(pr.bins(), 0);
  for (const SeedRun& run : runs) {
    (run.kind == seeds::KIND_FOREGROUND ? stage->seedCountFg : stage->seedCountBg)[run.colour] +=
        run.pixels;
  }
}

// The terminal excesses of one round: every region's data costs without its seed pixels (their
// runs taken away in parallel with atomic steps; the costs are integers, so the order they are
// taken away in changes nothing), plus the seed nodes' borders. The seed nodes never change sides,
// so their borders enter as terminal capacities of the regions they touch: the same cuts, without
// two nodes joined to every stroke's regions (which the search would scan again and again).
void setRegionExcesses(const CutState& state, RegionStage* stage) {
  const Prepared& pr = *state.image;
  const int count = stage->count, seedFg = count;
  std::vector<int64_t>& costF = stage->costF;
  std::vector<int64_t>& costB = stage->costB;
  parallelChunks(state.threads, count, pr.pixels() / count, [&](int, long r0, long r1) {
    for (long r = r0; r < r1; ++r) {
      int64_t f = 0, b = 0;
      for (int k = pr.regionRunStart[r]; k < pr.regionRunStart[r + 1]; ++k) {
        const int32_t id = pr.runColour(k), pixels = pr.runPixels(k);
        f += int64_t(state.costFg[id]) * pixels;
        b += int64_t(state.costBg[id]) * pixels;
      }
      costF[r] = f;
      costB[r] = b;
    }
  });
  if (!stage->placeF.empty()) {
    parallelChunks(state.threads, count, [&](int, long r0, long r1) {
      for (long r = r0; r < r1; ++r) {
        costF[r] += stage->placeF[r];
        costB[r] += stage->placeB[r];
      }
    });
  }
  const auto& runs = stage->seedRuns;
  parallelChunks(state.threads, static_cast<long>(runs.size()), [&](int, long i0, long i1) {
    for (long i = i0; i < i1; ++i) {
      const SeedRun& run = runs[i];
      __atomic_fetch_sub(&costF[run.region], int64_t(state.costFg[run.colour]) * run.pixels,
                         __ATOMIC_RELAXED);
      __atomic_fetch_sub(&costB[run.region], int64_t(state.costBg[run.colour]) * run.pixels,
                         __ATOMIC_RELAXED);
    }
  });
  for (const RegionEdge& e : stage->extra) {
    const int64_t c = (e.weight * state.gamma) >> WEIGHT_BITS;
    if (c <= 0 || e.a >= count) continue;  // a pair of seed pixels is never cut
    (e.b == seedFg ? costB : costF)[e.a] += c;
  }
  parallelChunks(state.threads, count, [&](int, long r0, long r1) {
    for (long r = r0; r < r1; ++r) stage->flow.excess[pr.regionNode[r]] = costF[r] - costB[r];
  });
}

// The costs by place of every region's unseeded pixels. They do not change between rounds.
// Ranges of pixels run in parallel; each adds a run of pixels of one region at a time, with
// an atomic step. The costs are whole numbers, so their sums do not depend on the order.
void sumRegionPlaces(const CutState& state, RegionStage* stage) {
  if (!hasPlaceCosts(state)) return;
  const Prepared& pr = *state.image;
  const int w = pr.width;
  stage->placeF.assign(static_cast<size_t>(stage->count), 0);
  stage->placeB.assign(static_cast<size_t>(stage->count), 0);
  int64_t* placeF = stage->placeF.data();
  int64_t* placeB = stage->placeB.data();
  parallelChunks(state.threads, pr.pixels(), [&](int, long begin, long end) {
    long region = -1;
    int64_t f = 0, b = 0;
    const auto flush = [&] {
      if (region < 0) return;
      __atomic_fetch_add(&placeF[region], f, __ATOMIC_RELAXED);
      __atomic_fetch_add(&placeB[region], b, __ATOMIC_RELAXED);
    };
    int x = static_cast<int>(begin % w), y = static_cast<int>(begin / w);
    for (long p = begin; p < end; ++p) {
      if (state.seed[p] == seeds::KIND_UNMARKED) {
        const long r = pr.region[p];
        if (r != region) {
          flush();
          region = r;
          f = b = 0;
        }
        f += placeCost(state, p, x, y, true);
        b += placeCost(state, p, x, y, false);
      }
      if (++x == w) {
        x = 0;
        ++y;
      }
    }
    flush();
  });
}

// One region-level cut; returns whether a region label changed.
bool solveRegionRound(const CutState& state, RegionStage* stage) {
  const Prepared& pr = *state.image;
  RegionFlow& flow = stage->flow;
  setRegionExcesses(state, stage);
  std::copy(stage->arcCapacity.begin(), stage->arcCapacity.end(), flow.residual.begin());
  std::fill(flow.state.get(), flow.state.get() + stage->count, PieceNode());
  solveRegions(&flow, state.searchThreads);
  bool changed = false;
  for (int r = 0; r < stage->count; ++r) {
    const uint8_t l = flow.state[pr.regionNode[r]].sourceSide() ? LABEL_BG : LABEL_FG;
    if (stage->regionLabel[r] != l) changed = true;
    stage->regionLabel[r] = l;
  }
  return changed;
}

// The first counts by region label take every region: in parallel over region ranges, each
// with counts of its own that are summed afterwards.
void countAllRegions(const CutState& state, RegionStage* stage) {
  const Prepared& pr = *state.image;
  const size_t bins = pr.bins();
  std::vector<std::vector<int64_t>> partial(static_cast<size_t>(state.threads));
  parallelChunks(state.threads, stage->count, pr.pixels() / stage->count,
                 [&](int chunk, long r0, long r1) {
                   std::vector<int64_t> counts(bins * 2, 0);
                   for (long r = r0; r < r1; ++r) {
                     int64_t* into = &counts[stage->regionLabel[r] == LABEL_FG ? 0 : bins];
                     for (int k = pr.regionRunStart[r]; k < pr.regionRunStart[r + 1]; ++k) {
                       into[pr.runColour(k)] += pr.runPixels(k);
                     }
                     stage->countedLabel[r] = stage->regionLabel[r];
                   }
                   partial[chunk].swap(counts);
                 });
  sumPartialCounts(state.threads, bins, partial, &stage->regionCountFg, &stage->regionCountBg);
}

// New models from the region labels, counted by palette entry: the counts by region label
// change only by the regions that changed sides; the seed pixels count for their seed.
void refitFromRegions(RegionStage* stage, CutState* state) {
  const Prepared& pr = *state->image;
  if (stage->regionCountFg.empty()) countAllRegions(*state, stage);
  for (int r = 0; r < stage->count; ++r) {
    const uint8_t label = stage->regionLabel[r], counted = stage->countedLabel[r];
    if (counted == label) continue;
    const int first = pr.regionRunStart[r], end = pr.regionRunStart[r + 1];
    if (counted != 2) {
      std::vector<int64_t>& from =
          counted == LABEL_FG ? stage->regionCountFg : stage->regionCountBg;
      for (int k = first; k < end; ++k) from[pr.runColour(k)] -= pr.runPixels(k);
    }
    std::vector<int64_t>& into = label == LABEL_FG ? stage->regionCountFg : stage->regionCountBg;
    for (int k = first; k < end; ++k) into[pr.runColour(k)] += pr.runPixels(k);
    stage->countedLabel[r] = label;
  }
  std::vector<int64_t> countFg = stage->regionCountFg, countBg = stage->regionCountBg;
  for (size_t i = 0; i < countFg.size(); ++i) {
    countFg[i] += stage->seedCountFg[i];
    countBg[i] += stage->seedCountBg[i];
  }
  for (const SeedRun& run : stage->seedRuns) {
    (stage->regionLabel[run.region] == LABEL_FG ? countFg : countBg)[run.colour] -= run.pixels;
  }
  fitModels(*state, std::move(countFg), std::move(countBg), &state->costFg, &state->costBg);
}

// The energy that the rounds lower, of the region labels under the current models: the data
// costs of every pixel (the seed pixels' under their seed's label), the seed nodes' borders
// with regions of the other label, and the borders between regions of different labels.
int64_t regionEnergy(const CutState& state, RegionStage* stage) {
  const Prepared& pr = *state.image;
  setRegionExcesses(state, stage);
  int64_t energy = 0;
  for (int r = 0; r < stage->count; ++r) {
    energy += stage->regionLabel[r] == LABEL_FG ? stage->costF[r] : stage->costB[r];
  }
  for (size_t e = 0; e < pr.edges.size(); ++e) {
    if (stage->regionLabel[pr.edges[e].a] == stage->regionLabel[pr.edges[e].b]) continue;
    energy += std::max<int64_t>(0, (stage->edgeWeight[e] * state.gamma) >> WEIGHT_BITS);
  }
  for (const int p : state.seedPixels) {
    const int32_t id = pr.colourId[p];
    energy += state.seed[p] == seeds::KIND_FOREGROUND ? state.costFg[id] : state.costBg[id];
  }
  return energy;
}

// Region-level cuts, each after models re-estimated from the labels of the one before, until
// the labels settle or the rounds run out; the models then fit the labels.
void regionRounds(const RefinedCutOptions& options, CutState* state, RegionStage* stage) {
  const int rounds = std::max(1, options.maxRegionRounds);
  for (int round = 0; round < rounds; ++round) {
    ++state->stats.regionRounds;
    if (!solveRegionRound(*state, stage)) break;
    refitFromRegions(stage, state);
  }
}

// Whether the region labels differ from the previous labelling on at most share of the
// image's unseeded pixels: the correction then changed the last result only locally, and a
// start from that result is not worth its rounds.
bool closeToPrevious(double share, const CutState& state, const RegionStage& stage) {
  if (!(share > 0)) return false;
  const Prepared& pr = *state.image;
  std::vector<long> partial(static_cast<size_t>(state.threads), 0);
  parallelChunks(state.threads, pr.pixels(), [&](int chunk, long p0, long p1) {
    long differ = 0;
    for (long p = p0; p < p1; ++p) {
      if (state.seed[p] != seeds::KIND_UNMARKED) continue;
      differ += (stage.regionLabel[pr.region[p]] == LABEL_FG) != (state.previous[p] != 0);
    }
    partial[chunk] = differ;
  });
  long differ = 0;
  for (const long d : partial) differ += d;
  return static_cast<double>(differ) <= share * static_cast<double>(pr.pixels());
}

// The rounds again from the models that start() sets; the labelling of the lower energy stays,
// with its models (the energy is the same function of labels and models for both).
template <typename Start>
void roundsFromAnotherStart(const RefinedCutOptions& options, Start start, CutState* state,
                            RegionStage* stage) {
  const int64_t first = regionEnergy(*state, stage);
  const std::vector<uint8_t> firstLabels = stage->regionLabel;
  const std::vector<int32_t> firstFg = state->costFg, firstBg = state->costBg;
  stage->regionLabel.assign(stage->regionLabel.size(), 2);
  stage->countedLabel.assign(stage->countedLabel.size(), 2);
  stage->regionCountFg.clear();
  stage->regionCountBg.clear();
  start(state);
  regionRounds(options, state, stage);
  if (regionEnergy(*state, stage) >= first) {
    stage->regionLabel = firstLabels;
    state->costFg = firstFg;
    state->costBg = firstBg;
  }
}

// Every pixel takes its seed's label, or its region's.
void labelFromRegions(const RegionStage& stage, CutState* state) {
  CutState& s = *state;
  const Prepared& pr = *s.image;
  parallelChunks(s.threads, pr.pixels(), [&](int, long p0, long p1) {
    for (long p = p0; p < p1; ++p) {
      const uint8_t k = s.seed[p];
      s.label[p] = k == seeds::KIND_FOREGROUND   ? LABEL_FG
                   : k == seeds::KIND_BACKGROUND ? LABEL_BG
                                                 : stage.regionLabel[pr.region[p]];
    }
  });
}

}  // namespace

// regionMs covers the region graph, its rounds and the pixels' labels, not the seed nodes'
// borders before them.
void cutRegions(const RefinedCutOptions& options, CutState* state) {
  RegionStage stage(state->image->regionCount, state->buffers);
  state->stats.regions = stage.count;
  moveSeedBorders(*state, &stage);
  const auto start = std::chrono::steady_clock::now();
  buildRegionGraph(*state, &stage);
  countSeedColours(*state, &stage);
  sumRegionPlaces(*state, &stage);
  regionRounds(options, state, &stage);
  if (state->previous && options.previousStart == PREVIOUS_OR_FRESH &&
      !closeToPrevious(options.previousSkipShare, *state, stage)) {
    roundsFromAnotherStart(
        options, [](CutState* s) { startFromPrevious(s); }, state, &stage);
  } else if (options.backgroundStart == START_BOTH) {
    roundsFromAnotherStart(
        options, [](CutState* s) { startModels(START_EVERY_PIXEL, s); }, state, &stage);
  }
  labelFromRegions(stage, state);
  state->stats.regionMs = msSince(start);
}

VORNIK_REFINED_END
