// Mean shift filtering in the joint spatial-range domain with a uniform kernel.
// One trajectory per pixel in raster order, on flat arrays; the speed-ups reuse found modes.
#include "meanshiftfilter.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace modara {
namespace {

const int MAX_STEPS = 100;
// A trajectory has converged when its joint shift is below 1 % of the bandwidths.
const double CONVERGED_SHIFT2 = 1e-4;

template <int D>
void filterImage(const float* features, int width, int height, const MeanShiftSettings& s,
                 float* modes) {
  const int n = width * height;
  const int hs = s.sigmaS;
  // The window never reaches beyond the image; this also keeps its bounds from overflowing.
  const int reach = std::min(hs, std::max(width, height));
  const float hr2 = s.sigmaR * s.sigmaR;
  const double invHs2 = 1.0 / (static_cast<double>(hs) * hs);
  const double invHr2 = 1.0 / hr2;
  // The threshold bounds the squared joint distance.
  const double threshold2 = s.speedThreshold;
  const bool capture = s.speedUp >= 1;
  const bool adopt = s.speedUp >= 2;
  const double captureRadius =
      std::min(std::sqrt(threshold2) * hs, static_cast<double>(std::max(width, height)));

  std::vector<unsigned char> done(n, 0);
  std::vector<int> captured;
  for (int i = 0; i < n; ++i) {
    if (done[i]) continue;
    double x = i % width, y = i / width;
    float colour[D];
    for (int k = 0; k < D; ++k) colour[k] = features[static_cast<long>(i) * D + k];
    captured.clear();
    const float* adopted = nullptr;

    for (int step = 0; step < MAX_STEPS && !adopted; ++step) {
      const int cx = std::min(std::max(static_cast<int>(std::floor(x + 0.5)), 0), width - 1);
      const int cy = std::min(std::max(static_cast<int>(std::floor(y + 0.5)), 0), height - 1);
      const int x0 = std::max(cx - reach, 0), x1 = std::min(cx + reach, width - 1);
      const int y0 = std::max(cy - reach, 0), y1 = std::min(cy + reach, height - 1);
      long sumX = 0, sumY = 0;
      float sum[D] = {};
      int count = 0;
      for (int yy = y0; yy <= y1; ++yy) {
        const float* p = features + (static_cast<long>(yy) * width + x0) * D;
        for (int xx = x0; xx <= x1; ++xx, p += D) {
          float d2 = 0.0f;
          for (int k = 0; k < D; ++k) {
            float diff = p[k] - colour[k];
            d2 += diff * diff;
          }
          if (!(d2 < hr2)) continue;
          sumX += xx;
          sumY += yy;
          for (int k = 0; k < D; ++k) sum[k] += p[k];
          ++count;
        }
      }
      if (capture) {
        // A pixel within the threshold lies within sqrt(threshold) x sigmaS of the point: when
        // that is at most half a pixel, only the nearest pixel (cx, cy) can be one.
        auto test = [&](int xx, int yy) {
          const long j = static_cast<long>(yy) * width + xx;
          if (j == i) return;  // the pixel itself gets the mode anyway
          const float* p = features + j * D;
          double joint = ((xx - x) * (xx - x) + (yy - y) * (yy - y)) * invHs2;
          for (int k = 0; k < D; ++k) joint += (p[k] - colour[k]) * (p[k] - colour[k]) * invHr2;
          if (!(joint < threshold2)) return;
          if (!done[j])
            captured.push_back(static_cast<int>(j));
          else if (adopt)
            adopted = modes + j * D;
        };
        if (captureRadius <= 0.5) {
          test(cx, cy);
        } else {
          const int bx0 = std::max(static_cast<int>(std::ceil(x - captureRadius)), 0);
          const int bx1 = std::min(static_cast<int>(std::floor(x + captureRadius)), width - 1);
          const int by0 = std::max(static_cast<int>(std::ceil(y - captureRadius)), 0);
          const int by1 = std::min(static_cast<int>(std::floor(y + captureRadius)), height - 1);
          for (int yy = by0; yy <= by1; ++yy)
            for (int xx = bx0; xx <= bx1; ++xx) test(xx, yy);
        }
      }
      if (adopted || count == 0) break;
      const double nx = static_cast<double>(sumX) / count, ny = static_cast<double>(sumY) / count;
      double shift2 = ((nx - x) * (nx - x) + (ny - y) * (ny - y)) * invHs2;
      for (int k = 0; k < D; ++k) {
        float next = sum[k] / count;
        double diff = next - colour[k];
        shift2 += diff * diff * invHr2;
        colour[k] = next;
      }
      x = nx;
      y = ny;
      if (shift2 < CONVERGED_SHIFT2) break;
    }

    const float* mode = adopted ? adopted : colour;
    float* out = modes + static_cast<long>(i) * D;
    for (int k = 0; k < D; ++k) out[k] = mode[k];
    done[i] = 1;
    for (int j : captured) {
      if (done[j]) continue;
      float* o = modes + static_cast<long>(j) * D;
      for (int k = 0; k < D; ++k) o[k] = out[k];
      done[j] = 1;
    }
  }
}

}  // namespace

void meanShiftFilter(const float* features, int width, int height, int dim,
                     const MeanShiftSettings& settings, float* modes) {
  if (dim == 1)
    filterImage<1>(features, width, height, settings, modes);
  else
    filterImage<3>(features, width, height, settings, modes);
}

}  // namespace modara
