// LineImg: draws region borders (127) and the edge of a mask (0) of a segmented image into a
// one-channel line image.
#ifndef VORNIK_LINEIMG_H
#define VORNIK_LINEIMG_H

#include "itimage.h"

// For every interior pixel (x, y) (the outermost rows and columns are never written) where mask
// is not white (white: first three bytes 255), writes lineImage (x, y) = 0 when mask is white
// anywhere in the 3 x 3 block around it, else 127 when the left or right neighbour in segImage
// differs from it in any of the first three bytes; other pixels keep their value. Only the row
// neighbours are compared, so horizontal borders stay unmarked unless the mask edge is there.
// segImage: 8-bit, at least 3 channels; mask: 8-bit, same size and channel count; lineImage:
// 8-bit, 1 channel, same size. Images that do not fit are refused with a line on standard error
// and nothing is written.
void LineImg(ITImage* segImage, ITImage* mask, ITImage* lineImage);

#endif
