// Mean shift filtering in the joint spatial-range domain with a uniform kernel.
// One trajectory per pixel in raster order, on flat arrays; the speed-ups reuse found modes.
// Speed-ups 0 and 1 run on all cores with the single-thread result.
#include "meanshiftfilter.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "parallel.h"

namespace modara {
namespace {

const int MAX_STEPS = 100;
// A trajectory has converged when its joint shift is below 1 % of the bandwidths.
const double CONVERGED_SHIFT2 = 1e-4;

// The constants of one filtering and the trajectory of one pixel, shared by the single-thread
// and the parallel filter so that both compute every trajectory with the same operations.
template <int D>
class Trajectories {
 public:
  Trajectories(const float* features, int width, int height, const MeanShiftSettings& s)
      : features_(features),
        width_(width),
        height_(height),
        hs_(s.sigmaS),
        // The window never reaches beyond the image; this also keeps its bounds from overflowing.
        reach_(std::min(hs_, std::max(width, height))),
        hr2_(s.sigmaR * s.sigmaR),
        invHs2_(1.0 / (static_cast<double>(hs_) * hs_)),
        invHr2_(1.0 / hr2_),
        // The threshold bounds the squared joint distance.
        threshold2_(s.speedThreshold),
        capture_(s.speedUp >= 1),
        captureRadius_(
            std::min(std::sqrt(threshold2_) * hs_, static_cast<double>(std::max(width, height)))) {}

  // Follows the trajectory of pixel i and leaves its last colour in colour. With a speed-up,
  // touch(j) is called for every pixel j other than i that a point of the trajectory passes
  // within the speed threshold, in the order they are met; a non-null result is a mode to
  // adopt, which ends the trajectory after that step's tests. Returns the last adopted mode or
  // null.
  template <class Touch>
  const float* follow(int i, float* colour, Touch touch) const {
    double x = i % width_, y = i / width_;
    for (int k = 0; k < D; ++k) colour[k] = features_[static_cast<long>(i) * D + k];
    const float* adopted = nullptr;
    for (int step = 0; step < MAX_STEPS && !adopted; ++step) {
      const int cx = std::min(std::max(static_cast<int>(std::floor(x + 0.5)), 0), width_ - 1);
      const int cy = std::min(std::max(static_cast<int>(std::floor(y + 0.5)), 0), height_ - 1);
      const int x0 = std::max(cx - reach_, 0), x1 = std::min(cx + reach_, width_ - 1);
      const int y0 = std::max(cy - reach_, 0), y1 = std::min(cy + reach_, height_ - 1);
      long sumX = 0, sumY = 0;
      float sum[D] = {};
      int count = 0;
      for (int yy = y0; yy <= y1; ++yy) {
        const float* p = features_ + (static_cast<long>(yy) * width_ + x0) * D;
        for (int xx = x0; xx <= x1; ++xx, p += D) {
          float d2 = 0.0f;
          for (int k = 0; k < D; ++k) {
            float diff = p[k] - colour[k];
            d2 += diff * diff;
          }
          if (!(d2 < hr2_)) continue;
          sumX += xx;
          sumY += yy;
          for (int k = 0; k < D; ++k) sum[k] += p[k];
          ++count;
        }
      }
      if (capture_) {
        // A pixel within the threshold lies within sqrt(threshold) x sigmaS of the point: when
        // that is at most half a pixel, only the nearest pixel (cx, cy) can be one.
        auto test = [&](int xx, int yy) {
          const long j = static_cast<long>(yy) * width_ + xx;
          if (j == i) return;  // the pixel itself gets the mode anyway
          const float* p = features_ + j * D;
          double joint = ((xx - x) * (xx - x) + (yy - y) * (yy - y)) * invHs2_;
          for (int k = 0; k < D; ++k) joint += (p[k] - colour[k]) * (p[k] - colour[k]) * invHr2_;
          if (!(joint < threshold2_)) return;
          if (const float* mode = touch(static_cast<int>(j))) adopted = mode;
        };
        if (captureRadius_ <= 0.5) {
          test(cx, cy);
        } else {
          const int bx0 = std::max(static_cast<int>(std::ceil(x - captureRadius_)), 0);
          const int bx1 = std::min(static_cast<int>(std::floor(x + captureRadius_)), width_ - 1);
          const int by0 = std::max(static_cast<int>(std::ceil(y - captureRadius_)), 0);
          const int by1 = std::min(static_cast<int>(std::floor(y + captureRadius_)), height_ - 1);
          for (int yy = by0; yy <= by1; ++yy)
            for (int xx = bx0; xx <= bx1; ++xx) test(xx, yy);
        }
      }
      if (adopted || count == 0) break;
      const double nx = static_cast<double>(sumX) / count, ny = static_cast<double>(sumY) / count;
      double shift2 = ((nx - x) * (nx - x) + (ny - y) * (ny - y)) * invHs2_;
      for (int k = 0; k < D; ++k) {
        float next = sum[k] / count;
        double diff = next - colour[k];
        shift2 += diff * diff * invHr2_;
        colour[k] = next;
      }
      x = nx;
      y = ny;
      if (shift2 < CONVERGED_SHIFT2) break;
    }
    return adopted;
  }

 private:
  const float* features_;
  int width_, height_;
  int hs_, reach_;
  float hr2_;
  double invHs2_, invHr2_, threshold2_;
  bool capture_;
  double captureRadius_;
};

// Gives mode to pixel i and to every pixel of the list not yet done, and marks them done.
template <int D>
void settle(int i, const float* mode, const int* touched, size_t count,
            std::vector<unsigned char>& done, float* modes) {
  float* out = modes + static_cast<long>(i) * D;
  for (int k = 0; k < D; ++k) out[k] = mode[k];
  done[i] = 1;
  for (size_t t = 0; t < count; ++t) {
    const int j = touched[t];
    if (done[j]) continue;
    float* o = modes + static_cast<long>(j) * D;
    for (int k = 0; k < D; ++k) o[k] = out[k];
    done[j] = 1;
  }
}

// One trajectory per pixel in raster order, skipping pixels that an earlier trajectory gave its
// mode to; the defining order of the filter.
template <int D>
void filterImage(const float* features, int width, int height, const MeanShiftSettings& s,
                 float* modes) {
  const int n = width * height;
  const Trajectories<D> trajectories(features, width, height, s);
  const bool adopt = s.speedUp >= 2;
  std::vector<unsigned char> done(n, 0);
  std::vector<int> captured;
  for (int i = 0; i < n; ++i) {
    if (done[i]) continue;
    float colour[D];
    captured.clear();
    const float* adopted = trajectories.follow(i, colour, [&](int j) -> const float* {
      if (!done[j]) {
        captured.push_back(j);
        return nullptr;
      }
      return adopt ? modes + static_cast<long>(j) * D : nullptr;
    });
    settle<D>(i, adopted ? adopted : colour, captured.data(), captured.size(), done, modes);
  }
}

// The trajectories that one band of rows started on its own, in raster order.
template <int D>
struct BandTrajectories {
  std::vector<float> modes;        // D per trajectory
  std::vector<size_t> firstTouch;  // per trajectory, where its touched pixels start; one more
  std::vector<int> touched;
};

// The same result on several threads, for speed-ups 0 and 1, where a trajectory depends on
// nothing but its start. Each band of rows first follows, on its own, the trajectories of the
// pixels that no earlier trajectory of the band reached, recording every pixel each one passes
// within the threshold. Then one pass in raster order replays the single-thread filter with
// these trajectories, following the few it still lacks (pixels that a trajectory of the band
// reached, but that trajectory is itself reached from an earlier band).
template <int D>
void filterImageParallel(const float* features, int width, int height, const MeanShiftSettings& s,
                         float* modes) {
  const int n = width * height;
  const Trajectories<D> trajectories(features, width, height, s);
  // Bands depend on the height only: more bands than workers keeps them all busy to the end.
  const int bands = std::min(height, 64);
  auto bandStart = [&](int b) { return static_cast<int>(static_cast<long>(height) * b / bands); };
  std::vector<BandTrajectories<D>> found(static_cast<size_t>(bands));
  std::vector<int> trajectoryOf(n, -1);  // index in its band's list, written by that band only
  std::vector<unsigned char> reached(n, 0);
  imbrix::parallelFor(0, bands, [&](int firstBand, int lastBand) {
    for (int b = firstBand; b < lastBand; ++b) {
      BandTrajectories<D>& band = found[static_cast<size_t>(b)];
      const int begin = bandStart(b) * width, end = bandStart(b + 1) * width;
      for (int i = begin; i < end; ++i) {
        if (reached[i]) continue;
        float colour[D];
        trajectoryOf[i] = static_cast<int>(band.firstTouch.size());
        band.firstTouch.push_back(band.touched.size());
        trajectories.follow(i, colour, [&](int j) -> const float* {
          band.touched.push_back(j);
          if (j >= begin && j < end) reached[j] = 1;
          return nullptr;
        });
        band.modes.insert(band.modes.end(), colour, colour + D);
      }
      band.firstTouch.push_back(band.touched.size());
    }
  });
  std::vector<unsigned char> done(n, 0);
  std::vector<int> touched;
  int band = 0;
  for (int i = 0; i < n; ++i) {
    while (i >= bandStart(band + 1) * width) ++band;
    if (done[i]) continue;
    const int t = trajectoryOf[i];
    if (t >= 0) {
      const BandTrajectories<D>& own = found[static_cast<size_t>(band)];
      const size_t first = own.firstTouch[static_cast<size_t>(t)];
      settle<D>(i, own.modes.data() + static_cast<size_t>(t) * D, own.touched.data() + first,
                own.firstTouch[static_cast<size_t>(t) + 1] - first, done, modes);
    } else {
      float colour[D];
      touched.clear();
      trajectories.follow(i, colour, [&](int j) -> const float* {
        touched.push_back(j);
        return nullptr;
      });
      settle<D>(i, colour, touched.data(), touched.size(), done, modes);
    }
  }
}

template <int D>
void filterAny(const float* features, int width, int height, const MeanShiftSettings& s,
               float* modes) {
  // Speed-up 2 lets a trajectory end on modes found before it: it stays on one thread.
  if (s.speedUp <= 1 && height > 1 && imbrix::threadCount() > 1)
    filterImageParallel<D>(features, width, height, s, modes);
  else
    filterImage<D>(features, width, height, s, modes);
}

}  // namespace

void meanShiftFilter(const float* features, int width, int height, int dim,
                     const MeanShiftSettings& settings, float* modes) {
  if (dim == 1)
    filterAny<1>(features, width, height, settings, modes);
  else
    filterAny<3>(features, width, height, settings, modes);
}

}  // namespace modara
