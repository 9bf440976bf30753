// Benchmark of the cut-out engine: the max-flow solver against Boost's Boykov-Kolmogorov solver
// on 8-connected grid graphs, Vornik on region maps, and KMeans by number of seed colours.
// Every case runs once in a child process of its own, so its peak memory is its own.
// Usage: bench_engine_bench [case-name ...]   (no argument: all cases)
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "benchscenes.h"
#include "boost_maxflow_oracle.h"
#include "itimage.h"
#include "kmeans.h"
#include "maxflow.h"
#include "seeds.h"
#include "vornik.h"

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM").
long statusKiB(const char* field) {
  long value = 0;
  FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return 0;
  char line[256];
  const size_t n = std::strlen(field);
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::strncmp(line, field, n) == 0 && line[n] == ':') value = std::atol(line + n + 1);
  }
  std::fclose(f);
  return value;
}

// Peak memory of the measured part only: the peak resident set is reset (clear_refs 5) once
// the inputs are prepared, and the resident set at that moment is the baseline.
class MemoryMark {
 public:
  MemoryMark() {
    FILE* f = std::fopen("/proc/self/clear_refs", "w");
    if (f != nullptr) {
      std::fputs("5", f);
      std::fclose(f);
    }
    base_ = statusKiB("VmRSS");
  }
  long peakAboveBase() const { return statusKiB("VmHWM") - base_; }

 private:
  long base_;
};

// ---------------------------------------------------------------- synthetic photo

// ---------------------------------------------------------------- solver case

// An 8-connected grid with contrast-sensitive weights exp(-beta |dI|^2), 16-bit capacities and
// hard seeds.
struct GridProblem {
  int w = 0, h = 0;
  struct Edge {
    int i, j;
    int16_t cap;
  };
  std::vector<Edge> edges;
  std::vector<int16_t> source, sink;
};

// The hard scenes: a large object covering most of the picture, its colour little different
// from the background's and both under heavy per-pixel noise, with the usual strokes. The
// contrast weights are then similar everywhere and the seeds far apart, so augmenting paths are
// long and many, and every augmentation leaves many orphans.
struct HardScene {
  float objectNoise, backgroundNoise;
  float contrast;  // difference of the object's and the background's mean colour
  double lambda;   // weight of the contrast terms
};

std::vector<unsigned char> noisyObject(int w, int h, const HardScene& scene, unsigned seed) {
  std::vector<unsigned char> rgb(static_cast<size_t>(w) * h * 3);
  std::mt19937 rng(seed);
  std::normal_distribution<float> unit(0.0f, 1.0f);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      float ex = (x - 0.5f * w) / (0.42f * w), ey = (y - 0.5f * h) / (0.4f * h);
      // A wavy outline, so that the cut is not a plain ellipse.
      float wobble = 0.08f * std::sin(9.0f * std::atan2(ey, ex));
      bool inside = ex * ex + ey * ey < (1.0f + wobble) * (1.0f + wobble);
      float base[3] = {120.0f + 30.0f * x / w, 120.0f, 125.0f - 20.0f * y / h};
      float noise = inside ? scene.objectNoise : scene.backgroundNoise;
      unsigned char* p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
      for (int i = 0; i < 3; ++i) {
        float c = base[i] + (inside ? scene.contrast * (i == 0 ? 1.0f : -0.5f) : 0.0f);
        p[i] = static_cast<unsigned char>(std::clamp(c + noise * unit(rng), 0.0f, 255.0f));
      }
    }
  }
  return rgb;
}

GridProblem gridProblem(int w, int h, const HardScene* scene = nullptr) {
  GridProblem g;
  g.w = w;
  g.h = h;
  std::vector<unsigned char> rgb =
      scene ? noisyObject(w, h, *scene, 7) : benchscenes::photo(w, h, 7);
  std::vector<unsigned char> seed = benchscenes::strokes(w, h);
  const int n = w * h;
  auto diff2 = [&](int a, int b) {
    float s = 0;
    for (int c = 0; c < 3; ++c) {
      float d = static_cast<float>(rgb[3 * a + c]) - rgb[3 * b + c];
      s += d * d;
    }
    return s;
  };
  const int dx[4] = {1, -1, 0, 1}, dy[4] = {0, 1, 1, 1};
  double beta = 0;
  long count = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      for (int k = 0; k < 4; ++k) {
        int qx = x + dx[k], qy = y + dy[k];
        if (qx < 0 || qx >= w || qy >= h) continue;
        beta += diff2(y * w + x, qy * w + qx);
        ++count;
      }
    }
  }
  beta = 1.0 / (2.0 * beta / count);
  const double lambda = scene ? scene->lambda : 50.0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      for (int k = 0; k < 4; ++k) {
        int qx = x + dx[k], qy = y + dy[k];
        if (qx < 0 || qx >= w || qy >= h) continue;
        double dist = (dx[k] != 0 && dy[k] != 0) ? std::sqrt(2.0) : 1.0;
        double wgt = lambda * std::exp(-beta * diff2(y * w + x, qy * w + qx)) / dist;
        g.edges.push_back({y * w + x, qy * w + qx, static_cast<int16_t>(wgt)});
      }
    }
  }
  // Data terms from the distance to the mean colours of the two seed sets.
  double mean[2][3] = {};
  long seeds[2] = {0, 0};
  for (int i = 0; i < n; ++i) {
    if (seed[i] == 0) continue;
    for (int c = 0; c < 3; ++c) mean[seed[i] - 1][c] += rgb[3 * i + c];
    ++seeds[seed[i] - 1];
  }
  for (int s = 0; s < 2; ++s)
    for (int c = 0; c < 3; ++c) mean[s][c] /= std::max(1L, seeds[s]);
  const int16_t hard = static_cast<int16_t>(8 * lambda + 1);
  for (int i = 0; i < n; ++i) {
    if (seed[i] == 1) {
      g.source.push_back(hard);
      g.sink.push_back(0);
    } else if (seed[i] == 2) {
      g.source.push_back(0);
      g.sink.push_back(hard);
    } else {
      double d[2];
      for (int s = 0; s < 2; ++s) {
        double a = 0;
        for (int c = 0; c < 3; ++c)
          a += (rgb[3 * i + c] - mean[s][c]) * (rgb[3 * i + c] - mean[s][c]);
        d[s] = std::sqrt(a) + 1.0;
      }
      // -ln of a two-class likelihood from the distances, scaled.
      double pf = d[1] / (d[0] + d[1]);
      g.source.push_back(static_cast<int16_t>(-10.0 * std::log(std::max(1e-3, 1 - pf))));
      g.sink.push_back(static_cast<int16_t>(-10.0 * std::log(std::max(1e-3, pf))));
    }
  }
  return g;
}

struct Measure {
  double ms = 0;
  long value = 0;    // flow, or a checksum
  long peakKiB = 0;  // peak resident memory of the measured part above its start
};

Measure runOurs(const GridProblem& p) {
  MemoryMark mark;
  auto start = Clock::now();
  const int n = p.w * p.h;
  MaxFlowGraph<int16_t, int> g(n, static_cast<int>(p.edges.size()));
  g.addNodes(n);
  for (const auto& e : p.edges) g.addEdge(e.i, e.j, e.cap, e.cap);
  for (int i = 0; i < n; ++i) g.addTerminalWeights(i, p.source[i], p.sink[i]);
  Measure m;
  m.value = g.maxflow();
  m.ms = msSince(start);
  m.peakKiB = mark.peakAboveBase();
  long side = 0;
  for (int i = 0; i < n; ++i) side += g.isSourceSide(i);
  std::fprintf(stderr, "  ours: %ld source-side nodes\n", side);
  return m;
}

Measure runBoost(const GridProblem& p) {
  MemoryMark mark;
  auto start = Clock::now();
  const int n = p.w * p.h;
  BasicBoostMaxFlow<int> g(n);
  for (const auto& e : p.edges) g.addEdge(e.i, e.j, e.cap, e.cap);
  for (int i = 0; i < n; ++i) {
    if (p.source[i] > 0) g.addSource(i, p.source[i]);
    if (p.sink[i] > 0) g.addSink(i, p.sink[i]);
  }
  Measure m;
  m.value = g.maxflow();
  m.ms = msSince(start);
  m.peakKiB = mark.peakAboveBase();
  return m;
}

// ---------------------------------------------------------------- Vornik and KMeans cases

std::unique_ptr<ITImage> rgbImage(const std::vector<unsigned char>& rgb, int w, int h) {
  auto image = std::make_unique<ITImage>(w, h, 3, IPL_DEPTH_8U, false);
  for (int y = 0; y < h; ++y)
    std::memcpy(image->getRow(y), &rgb[static_cast<size_t>(y) * w * 3], static_cast<size_t>(w) * 3);
  return image;
}

std::unique_ptr<ITImage> seedImage(const std::vector<unsigned char>& s, int w, int h) {
  auto image = std::make_unique<ITImage>(w, h, 4, IPL_DEPTH_8U, false);
  for (int y = 0; y < h; ++y) {
    unsigned char* row = static_cast<unsigned char*>(image->getRow(y));
    for (int x = 0; x < w; ++x) {
      static const unsigned char* const SEED[3] = {seeds::UNMARKED, seeds::FOREGROUND,
                                                   seeds::BACKGROUND};
      std::memcpy(row + 4 * x, SEED[s[static_cast<size_t>(y) * w + x]], 4);
    }
  }
  return image;
}

// About `regions` jittered Voronoi cells; the image becomes one colour per cell.
std::vector<int> voronoiMap(int w, int h, int regions, std::vector<unsigned char>* rgb) {
  const int side = static_cast<int>(std::sqrt(static_cast<double>(regions)));
  const double cw = static_cast<double>(w) / side, ch = static_cast<double>(h) / side;
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> u(0.1, 0.9);
  std::vector<double> sx(side * side), sy(side * side);
  for (int j = 0; j < side; ++j)
    for (int i = 0; i < side; ++i) {
      sx[j * side + i] = (i + u(rng)) * cw;
      sy[j * side + i] = (j + u(rng)) * ch;
    }
  std::vector<int> map(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int ci = std::min(side - 1, static_cast<int>(x / cw)),
          cj = std::min(side - 1, static_cast<int>(y / ch));
      double best = 1e30;
      int label = 0;
      for (int j = std::max(0, cj - 1); j <= std::min(side - 1, cj + 1); ++j)
        for (int i = std::max(0, ci - 1); i <= std::min(side - 1, ci + 1); ++i) {
          double d = (x - sx[j * side + i]) * (x - sx[j * side + i]) +
                     (y - sy[j * side + i]) * (y - sy[j * side + i]);
          if (d < best) {
            best = d;
            label = j * side + i;
          }
        }
      map[static_cast<size_t>(y) * w + x] = label;
    }
  std::vector<unsigned char> flat(*rgb);
  for (size_t j = 0; j < map.size(); ++j) {
    int site = static_cast<int>(sy[map[j]]) * w + static_cast<int>(sx[map[j]]);
    std::memcpy(&flat[j * 3], &(*rgb)[static_cast<size_t>(site) * 3], 3);
  }
  rgb->swap(flat);
  return map;
}

Measure runVornik(int regions) {
  const int w = 1024, h = 1024;
  std::vector<unsigned char> rgb = benchscenes::photo(w, h, 11);
  std::vector<int> map;
  int count = w * h;
  if (regions > 0) {
    map = voronoiMap(w, h, regions, &rgb);
    count = *std::max_element(map.begin(), map.end()) + 1;
  } else {
    map.resize(static_cast<size_t>(w) * h);
    for (size_t j = 0; j < map.size(); ++j) map[j] = static_cast<int>(j);
  }
  auto image = rgbImage(rgb, w, h);
  auto seeds = seedImage(benchscenes::strokes(w, h), w, h);
  ITImage fgIndex(w, h, 1, IPL_DEPTH_8U, true), bgIndex(w, h, 1, IPL_DEPTH_8U, true);
  ITImage fgColours(w, h, 3, IPL_DEPTH_8U, true), bgColours(w, h, 3, IPL_DEPTH_8U, true);
  KMeans(image.get(), seeds.get(), &fgIndex, &bgIndex, &fgColours, &bgColours);
  MemoryMark mark;
  auto start = Clock::now();
  int* result = Vornik(image.get(), &fgColours, &bgColours, seeds.get(), map.data(), count, 35);
  Measure m;
  m.ms = msSince(start);
  m.peakKiB = mark.peakAboveBase();
  for (size_t j = 0; j < map.size(); ++j) m.value += result[j];
  delete[] result;
  std::fprintf(stderr, "  %d regions\n", count);
  return m;
}

Measure runKMeans(int colours) {
  const int w = 1024, h = 1024;
  std::mt19937 rng(5);
  // Distinct colours per class; the two classes draw from different halves of the cube.
  std::vector<uint32_t> keys(1u << 24);
  for (uint32_t k = 0; k < keys.size(); ++k) keys[k] = k;
  std::shuffle(keys.begin(), keys.end(), rng);
  std::vector<unsigned char> rgb(static_cast<size_t>(w) * h * 3);
  std::vector<unsigned char> s(static_cast<size_t>(w) * h, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      size_t j = static_cast<size_t>(y) * w + x;
      int cls = y < h / 3 ? 1 : y >= 2 * h / 3 ? 2 : 0;
      uint32_t key = cls == 0 ? keys[j % (1u << 23)] : keys[(cls - 1) * colours + j % colours];
      rgb[3 * j] = key >> 16;
      rgb[3 * j + 1] = (key >> 8) & 0xff;
      rgb[3 * j + 2] = key & 0xff;
      s[j] = static_cast<unsigned char>(cls);
    }
  std::vector<uint32_t>().swap(keys);
  auto image = rgbImage(rgb, w, h);
  auto seeds = seedImage(s, w, h);
  ITImage fgIndex(w, h, 1, IPL_DEPTH_8U, true), bgIndex(w, h, 1, IPL_DEPTH_8U, true);
  ITImage fgColours(w, h, 3, IPL_DEPTH_8U, true), bgColours(w, h, 3, IPL_DEPTH_8U, true);
  MemoryMark mark;
  auto start = Clock::now();
  KMeans(image.get(), seeds.get(), &fgIndex, &bgIndex, &fgColours, &bgColours);
  Measure m;
  m.ms = msSince(start);
  m.peakKiB = mark.peakAboveBase();
  for (int y = 0; y < h; ++y) m.value += static_cast<unsigned char*>(fgIndex.getRow(y))[0];
  return m;
}

// KMeans on the photo with its strokes: photo colours, the usual case. The check column
// holds the numbers of distinct foreground and background seed colours (fg * 1000000 + bg).
Measure runKMeansPhoto() {
  const int w = 1024, h = 1024;
  std::vector<unsigned char> rgb = benchscenes::photo(w, h, 11), s = benchscenes::strokes(w, h);
  auto image = rgbImage(rgb, w, h);
  auto seeds = seedImage(s, w, h);
  ITImage fgIndex(w, h, 1, IPL_DEPTH_8U, true), bgIndex(w, h, 1, IPL_DEPTH_8U, true);
  ITImage fgColours(w, h, 3, IPL_DEPTH_8U, true), bgColours(w, h, 3, IPL_DEPTH_8U, true);
  std::vector<uint32_t> fg, bg;
  for (size_t j = 0; j < s.size(); ++j) {
    uint32_t key = (rgb[3 * j] << 16) | (rgb[3 * j + 1] << 8) | rgb[3 * j + 2];
    if (s[j] == 1) fg.push_back(key);
    if (s[j] == 2) bg.push_back(key);
  }
  for (auto* v : {&fg, &bg}) {
    std::sort(v->begin(), v->end());
    v->erase(std::unique(v->begin(), v->end()), v->end());
  }
  MemoryMark mark;
  auto start = Clock::now();
  KMeans(image.get(), seeds.get(), &fgIndex, &bgIndex, &fgColours, &bgColours);
  Measure m;
  m.ms = msSince(start);
  m.peakKiB = mark.peakAboveBase();
  m.value = static_cast<long>(fg.size()) * 1000000 + static_cast<long>(bg.size());
  return m;
}

// ---------------------------------------------------------------- driver

struct Case {
  std::string name;
  std::function<Measure()> run;
};

struct Result {
  Measure m;
  bool ok;
};

// Runs a case in a child process of its own.
Result runIsolated(const Case& c) {
  int fd[2];
  Result r{};
  if (pipe(fd) != 0) return r;
  std::fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    close(fd[0]);
    // The progress lines of the engine go to /dev/null; the table stays readable.
    if (std::freopen("/dev/null", "w", stdout) == nullptr) _exit(2);
    Result out{c.run(), true};
    ssize_t written = write(fd[1], &out, sizeof out);
    _exit(written == sizeof out ? 0 : 1);
  }
  close(fd[1]);
  ssize_t got = read(fd[0], &r, sizeof r);
  close(fd[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (got != sizeof r || !WIFEXITED(status) || WEXITSTATUS(status) != 0) r.ok = false;
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  // Solver cases: the edge list is prepared untimed; the time covers building the solver's
  // graph from it and solving.
  std::vector<Case> cases;
  const std::pair<int, int> grids[] = {{640, 480}, {1632, 1224}};
  for (auto [w, h] : grids) {
    std::string size = std::to_string(w) + "x" + std::to_string(h);
    cases.push_back({"solver-ours-" + size, [w = w, h = h] {
                       GridProblem p = gridProblem(w, h);
                       return runOurs(p);
                     }});
    cases.push_back({"solver-boost-" + size, [w = w, h = h] {
                       GridProblem p = gridProblem(w, h);
                       return runBoost(p);
                     }});
  }
  // The hard scenes, each solved by both.
  struct Hard {
    const char* name;
    int w, h;
    HardScene scene;
  };
  const Hard hards[] = {
      {"noisy-object", 640, 480, {30.0f, 15.0f, 25.0f, 50.0}},
      {"noisy-object", 1280, 960, {30.0f, 15.0f, 25.0f, 50.0}},
      {"low-contrast", 512, 384, {20.0f, 20.0f, 10.0f, 50.0}},
      {"smooth-noisy", 512, 384, {35.0f, 25.0f, 20.0f, 120.0}},
  };
  std::vector<std::string> pairs;
  for (auto [w, h] : grids) pairs.push_back(std::to_string(w) + "x" + std::to_string(h));
  for (const Hard& hard : hards) {
    std::string name = std::string("hard-") + hard.name + "-" + std::to_string(hard.w) + "x" +
                       std::to_string(hard.h);
    pairs.push_back(name);
    cases.push_back({"solver-ours-" + name, [hard] {
                       GridProblem p = gridProblem(hard.w, hard.h, &hard.scene);
                       return runOurs(p);
                     }});
    cases.push_back({"solver-boost-" + name, [hard] {
                       GridProblem p = gridProblem(hard.w, hard.h, &hard.scene);
                       return runBoost(p);
                     }});
  }
  cases.push_back({"vornik-identity-1MP", [] { return runVornik(0); }});
  cases.push_back({"vornik-5000-regions-1MP", [] { return runVornik(5000); }});
  for (int colours : {1000, 10000, 100000}) {
    cases.push_back({"kmeans-" + std::to_string(colours) + "-colours-1MP",
                     [colours] { return runKMeans(colours); }});
  }
  cases.push_back({"kmeans-photo-strokes-1MP", [] { return runKMeansPhoto(); }});

  std::vector<std::string> wanted(argv + 1, argv + argc);
  std::printf("%-44s %12s %12s %14s\n", "case", "time (ms)", "peak (MiB)", "flow / check");
  std::vector<std::pair<std::string, Result>> done;
  for (const Case& c : cases) {
    if (!wanted.empty() && std::find(wanted.begin(), wanted.end(), c.name) == wanted.end())
      continue;
    Result r = runIsolated(c);
    done.push_back({c.name, r});
    if (!r.ok) {
      std::printf("%-44s %12s\n", c.name.c_str(), "failed");
      continue;
    }
    std::printf("%-44s %12.1f %12.1f %14ld\n", c.name.c_str(), r.m.ms, r.m.peakKiB / 1024.0,
                r.m.value);
    std::fflush(stdout);
  }
  // Ratios of the solver pairs.
  for (const std::string& size : pairs) {
    const Result* ours = nullptr;
    const Result* boost = nullptr;
    for (const auto& d : done) {
      if (d.first == "solver-ours-" + size) ours = &d.second;
      if (d.first == "solver-boost-" + size) boost = &d.second;
    }
    if (ours && boost && ours->ok && boost->ok) {
      std::printf("solver %-34s Boost/ours time %.2fx, same flow: %s\n", size.c_str(),
                  boost->m.ms / ours->m.ms, ours->m.value == boost->m.value ? "yes" : "NO");
    }
  }
  return 0;
}
