// ImgSegment: the library's entry that runs the mean shift segmenter's fixed sequence (define,
// filter, fuse) on a packed 8-bit image and hands back the processor holding the result.
#ifndef MODARA_IMGSEGMENT_H
#define MODARA_IMGSEGMENT_H

#include "msimageprocessor.h"

// Segments width x height pixels of channels (1 grey or 3 RGB) bytes each, row-major with no gaps
// between rows; the caller keeps data. Prints "fitering image......" before filtering and
// "fusing regions......" before fusion on standard output.
// Returns a new processor holding labels, region count and region colours; the caller deletes
// it. Returns null on failure after printing the reason on standard output: "only 1 or 3
// channel images are supported" for any other channel count (data is not read), or the
// processor's error message when it refused the image, the filtering or the fusion.
msImageProcessor* ImgSegment(unsigned char* data, int width, int height, int channels, int sigmaS,
                             float sigmaR, int minRegion, SpeedUpLevel speedUp,
                             float speedThreshold);

// Switches the two progress lines of ImgSegment on or off for calls on the calling thread (on
// by default); returns the former setting. The failure messages are printed either way.
bool setImgSegmentProgress(bool on);

#endif
