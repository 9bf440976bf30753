// Pixel layout helpers shared by the plain it* functions: sample widths and the conversion of
// pixels between channel counts and depths through the four-float working pixel.
#ifndef IMBRIX_ITCONVERT_H
#define IMBRIX_ITCONVERT_H

#include <opencv2/core/types_c.h>

// Bytes per sample: 2 for IPL_DEPTH_16U/16S, 4 for IPL_DEPTH_32F/32S, 1 for every other code.
int itSampleBytes(int depth);

// True when the working-pixel conversion handles the format: 1 to 4 channels of IPL_DEPTH_8U,
// IPL_DEPTH_16U or IPL_DEPTH_32F.
bool itConvertible(int channels, int depth);

// Converts count interleaved pixels from source (sourceChannels, sourceDepth) to destination
// (destinationChannels, destinationDepth); both formats must be convertible. Integer samples are
// scaled into 0..1 (255 or 65535), float samples taken as they are; grey = 0.1875 R + 0.6875 G +
// 0.125 B; integer results are limited to 0..1, scaled and truncated, float results stored as is.
void itConvertPixels(const void* source, int sourceChannels, int sourceDepth, void* destination,
                     int destinationChannels, int destinationDepth, int count);

// Releases image's pixel block and gives it fresh's block and layout (size, channels, depth,
// origin, alignment, row bytes); fresh is left without a block. Both come from itCreateImage.
void itTakeBlock(IplImage* image, IplImage* fresh);

#endif
