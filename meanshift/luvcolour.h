// Conversion between 8-bit sRGB samples and CIE L*u*v* (D65 white), the range space in which
// the mean shift segmenter compares colours. Grey samples map to the lightness L* alone.
#ifndef MODARA_LUVCOLOUR_H
#define MODARA_LUVCOLOUR_H

namespace modara {

// Converts count packed RGB pixels (3 bytes each) into count L*u*v* triples (3 floats each).
// L* lies in 0..100; u* and v* are 0 for every grey colour (up to rounding).
void rgbToLuv(const unsigned char* rgb, int count, float* luv);

// Converts count grey samples into their lightness L* (0..100), the same value the grey colour
// (g, g, g) gets from rgbToLuv.
void greyToLightness(const unsigned char* grey, int count, float* lightness);

// The 8-bit sRGB colour of an L*u*v* triple, rounded to nearest; colours outside the sRGB gamut
// are clipped to it. A colour that came from rgbToLuv comes back unchanged.
void luvToRgb(const double* luv, unsigned char* rgb);

// The 8-bit grey sample of a lightness, rounded to nearest and clipped to 0..255.
unsigned char lightnessToGrey(double lightness);

}  // namespace modara

#endif
