// Conversion between 8-bit sRGB samples and CIE L*u*v* (D65 white).
// Forward through per-sample lookup tables (built once); backward in double precision.
#include "luvcolour.h"

#include <algorithm>
#include <cmath>

namespace modara {
namespace {

// Linear sRGB to CIE XYZ for the D65 white point.
const double RGB_TO_XYZ[3][3] = {{0.4124564, 0.3575761, 0.1804375},
                                 {0.2126729, 0.7151522, 0.0721750},
                                 {0.0193339, 0.1191920, 0.9503041}};
// CIE constants of the lightness curve: 216/24389 and 24389/27.
const double CIE_EPSILON = 216.0 / 24389.0;
const double CIE_KAPPA = 24389.0 / 27.0;

double decodeSrgb(double value) {
  return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
}

double lightnessOf(double y) {
  return y > CIE_EPSILON ? 116.0 * std::cbrt(y) - 16.0 : CIE_KAPPA * y;
}

double luminanceOf(double lightness) {
  if (lightness <= 0.0) return 0.0;
  if (lightness > CIE_KAPPA * CIE_EPSILON) {
    double f = (lightness + 16.0) / 116.0;
    return f * f * f;
  }
  return lightness / CIE_KAPPA;
}

// Tables shared by all conversions: the XYZ contribution of every sample value of every channel,
// the lightness of every grey sample, the white point's chromaticity and the inverse matrix.
struct Tables {
  double xyz[3][3][256];  // [output X/Y/Z][input R/G/B][sample]
  float greyLightness[256];
  double whiteU, whiteV;
  double xyzToRgb[3][3];
  // byteStart[k - 1]: the smallest linear value whose sRGB sample rounds to k (k = 1 .. 255).
  double byteStart[255];

  Tables() {
    for (int s = 0; s < 256; ++s) {
      double linear = decodeSrgb(s / 255.0);
      for (int o = 0; o < 3; ++o)
        for (int i = 0; i < 3; ++i) xyz[o][i][s] = RGB_TO_XYZ[o][i] * linear;
      greyLightness[s] = static_cast<float>(lightnessOf(linear));
      if (s > 0) byteStart[s - 1] = decodeSrgb((s - 0.5) / 255.0);
    }
    // The white is the image of RGB (1, 1, 1), so grey colours get u* = v* = 0.
    double wx = 0, wy = 0, wz = 0;
    for (int i = 0; i < 3; ++i) {
      wx += RGB_TO_XYZ[0][i];
      wy += RGB_TO_XYZ[1][i];
      wz += RGB_TO_XYZ[2][i];
    }
    double wd = wx + 15.0 * wy + 3.0 * wz;
    whiteU = 4.0 * wx / wd;
    whiteV = 9.0 * wy / wd;
    invert();
  }

  void invert() {
    const double(&m)[3][3] = RGB_TO_XYZ;
    double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                 m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                 m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) {
        // Cofactor of m[c][r] (transposed), cyclic indices give the signs.
        int r1 = (c + 1) % 3, r2 = (c + 2) % 3, c1 = (r + 1) % 3, c2 = (r + 2) % 3;
        xyzToRgb[r][c] = (m[r1][c1] * m[r2][c2] - m[r1][c2] * m[r2][c1]) / det;
      }
  }
};

const Tables& tables() {
  static const Tables instance;
  return instance;
}

// The 8-bit sRGB sample of a linear value, rounded to nearest: the number of samples whose
// rounding range starts at or below it. Below 0 and NaN give 0, above 1 gives 255.
unsigned char linearToByte(const Tables& t, double linear) {
  if (!(linear > 0.0)) return 0;
  return static_cast<unsigned char>(std::upper_bound(t.byteStart, t.byteStart + 255, linear) -
                                    t.byteStart);
}

void convertOne(const Tables& t, const unsigned char* rgb, float* luv) {
  const int r = rgb[0], g = rgb[1], b = rgb[2];
  double x = t.xyz[0][0][r] + t.xyz[0][1][g] + t.xyz[0][2][b];
  double y = t.xyz[1][0][r] + t.xyz[1][1][g] + t.xyz[1][2][b];
  double z = t.xyz[2][0][r] + t.xyz[2][1][g] + t.xyz[2][2][b];
  double lightness = lightnessOf(y);
  double d = x + 15.0 * y + 3.0 * z;
  double u = 0.0, v = 0.0;
  if (d > 0.0) {
    u = 13.0 * lightness * (4.0 * x / d - t.whiteU);
    v = 13.0 * lightness * (9.0 * y / d - t.whiteV);
  }
  luv[0] = static_cast<float>(lightness);
  luv[1] = static_cast<float>(u);
  luv[2] = static_cast<float>(v);
}

}  // namespace

void rgbToLuv(const unsigned char* rgb, int count, float* luv) {
  const Tables& t = tables();
  // Neighbouring pixels often share a colour: reuse the previous result then.
  for (int i = 0; i < count; ++i, rgb += 3, luv += 3) {
    if (i > 0 && rgb[0] == rgb[-3] && rgb[1] == rgb[-2] && rgb[2] == rgb[-1]) {
      luv[0] = luv[-3];
      luv[1] = luv[-2];
      luv[2] = luv[-1];
      continue;
    }
    convertOne(t, rgb, luv);
  }
}

void greyToLightness(const unsigned char* grey, int count, float* lightness) {
  const Tables& t = tables();
  for (int i = 0; i < count; ++i) lightness[i] = t.greyLightness[grey[i]];
}

void luvToRgb(const double* luv, unsigned char* rgb) {
  const Tables& t = tables();
  double lightness = luv[0];
  if (!(lightness > 0.0)) {
    rgb[0] = rgb[1] = rgb[2] = 0;
    return;
  }
  double y = luminanceOf(lightness);
  double up = luv[1] / (13.0 * lightness) + t.whiteU;
  double vp = luv[2] / (13.0 * lightness) + t.whiteV;
  double x = 0.0, z = 0.0;
  if (vp > 1e-12) {
    x = y * 9.0 * up / (4.0 * vp);
    z = y * (12.0 - 3.0 * up - 20.0 * vp) / (4.0 * vp);
  }
  for (int c = 0; c < 3; ++c) {
    double linear = t.xyzToRgb[c][0] * x + t.xyzToRgb[c][1] * y + t.xyzToRgb[c][2] * z;
    rgb[c] = linearToByte(t, linear);
  }
}

unsigned char lightnessToGrey(double lightness) {
  return linearToByte(tables(), luminanceOf(lightness));
}

}  // namespace modara
