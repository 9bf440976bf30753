// SegmentImage: mean shift pre-segmentation of an ITImage into a segmented image (every pixel
// in its region's colour), leaving the region labels and count in a caller-owned processor.
#ifndef VORNIK_SEGMENTIMAGE_H
#define VORNIK_SEGMENTIMAGE_H

#include "itimage.h"
#include "msimageprocessor.h"

// Segments image (8-bit, 1 or 3 channels; read only) with ImgSegment at spatial bandwidth
// sigmaS, range bandwidth sigmaR and smallest region size minRegion (speed-up level 1, speed
// threshold 0.2). On success the whole segmenter state moves into *processor (labels, region
// count, region colours; the caller keeps owning processor) and segImage (8-bit, at least the
// image's width and height, same channel count) receives the segmented image.
// When the segmenter fails (its message is printed on standard output), or an argument is null,
// or segImage cannot hold the result, a line goes to standard error and processor and segImage
// are left unchanged.
void SegmentImage(ITImage* image, ITImage* segImage, int sigmaS, float sigmaR, int minRegion,
                  msImageProcessor* processor);

#endif
