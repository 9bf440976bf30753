// Our IPL layer: the image operations of the Intel Image Processing Library that the toolkit
// and the watershed call, with IPL's names and argument orders, on OpenCV's IplImage headers.
#ifndef IMBRIX_IPL_H
#define IMBRIX_IPL_H

#include <opencv2/core/types_c.h>

// The signed depth codes carry the sign bit (0x80000000); these are the int values that the
// depth field of a header holds, usable in switch labels and tables.
constexpr int IPL_DEPTH_8S_INT = static_cast<int>(IPL_DEPTH_8S);
constexpr int IPL_DEPTH_16S_INT = static_cast<int>(IPL_DEPTH_16S);
constexpr int IPL_DEPTH_32S_INT = static_cast<int>(IPL_DEPTH_32S);

// Choices of this layer where IPL leaves them to the implementation:
// - grey = 0.299 R + 0.587 G + 0.114 B (ITU-R BT.601), rounded to nearest, at every depth;
// - integer results saturate to the destination's range; float to integer rounds to nearest;
// - iplScaleFP maps [0, max of the integer depth] linearly onto [min, max] and back, so that
//   8-bit 0 <-> 0.0 and 255 <-> 1.0 exactly; floats outside the range saturate;
// - blur and convolution replicate the border pixels and round to nearest (halves up).
// The operations that work in place accept the same header as source and destination.

// Pixel block for the header's size, channels, depth and alignment; filled with fill when
// doFill is non-zero. A null imageDataOrigin afterwards means the allocation failed.
void iplAllocateImage(IplImage* image, int doFill, int fill);
void iplAllocateImageFP(IplImage* image, int doFill, float fill);
// Releases the pixel block; imageData and imageDataOrigin become null.
void iplDeallocateImage(IplImage* image);

// A new ROI record (coi, x, y, width, height); released with iplDeleteROI.
IplROI* iplCreateROI(int coi, int xOffset, int yOffset, int width, int height);
void iplSetROI(IplROI* roi, int coi, int xOffset, int yOffset, int width, int height);
void iplDeleteROI(IplROI* roi);

// Colour (3 or 4 channels, alpha ignored) to one grey channel of the same depth.
void iplColorToGray(IplImage* source, IplImage* destination);
// Grey (1 channel) to 3 or 4 channels; each colour channel receives grey, alpha is left as
// the destination held it. A source that already has 3 or 4 channels gives its own first three. The fractions are accepted for IPL's signature; 0, 0, 0 means plain grey.
void iplGrayToColor(IplImage* source, IplImage* destination, float fractionR, float fractionG,
                    float fractionB);
// Integer <-> IPL_DEPTH_32F with the integer range mapped linearly onto [minVal, maxVal].
void iplScaleFP(IplImage* source, IplImage* destination, float minVal, float maxVal);
// Between two integer depths: values kept, saturated to the destination's range.
void iplConvert(IplImage* source, IplImage* destination);
// Copies the bytes of pixel (x, y) into pixel.
void iplGetPixel(IplImage* image, int x, int y, void* pixel);

// An integer kernel of nCols x nRows values given row by row, anchored at (anchorX, anchorY),
// results shifted right by nShiftR bits. Released with iplDeleteConvKernel.
IplConvKernel* iplCreateConvKernel(int nCols, int nRows, int anchorX, int anchorY, int* values,
                                   int nShiftR);
void iplDeleteConvKernel(IplConvKernel* kernel);

// 8-bit, per channel: the mean of the nCols x nRows neighbourhood anchored at (anchorX, anchorY).
void iplBlur(IplImage* source, IplImage* destination, int nCols, int nRows, int anchorX,
             int anchorY);

// How iplConvolve2D combines the responses of several kernels.
enum { IPL_SUM = 0, IPL_SUMSQ = 1, IPL_SUMSQROOT = 2, IPL_MAX = 3, IPL_MIN = 4 };
// 8-bit, per channel: the kernels' responses combined (2: square root of the sum of squares),
// held to 0..255.
void iplConvolve2D(IplImage* source, IplImage* destination, IplConvKernel** kernels, int nKernels,
                   int combineMethod);

#endif
