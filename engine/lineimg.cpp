// LineImg: marks the mask edge (0) and the left-right region borders of a segmented image (127)
// in a line image, interior pixels only.
#include "lineimg.h"

#include <cstdio>

namespace {

// The null test comes first because the size and format calls below dereference all three
// pointers. Mask and line image may be larger than the segmented image, whose width and height
// alone bound the loops.
bool fits(const ITImage* segImage, const ITImage* mask, const ITImage* lineImage) {
  if (!segImage || !mask || !lineImage) return false;
  const int w = segImage->getWidth(), h = segImage->getHeight();
  return segImage->getBPC() == 1 && segImage->getNumChannels() >= 3 && mask->getBPC() == 1 &&
         mask->getNumChannels() == segImage->getNumChannels() && mask->getWidth() >= w &&
         mask->getHeight() >= h && lineImage->getBPC() == 1 && lineImage->getWidth() >= w &&
         lineImage->getHeight() >= h;
}

}  // namespace

void LineImg(ITImage* segImage, ITImage* mask, ITImage* lineImage) {
  if (!fits(segImage, mask, lineImage)) {
    std::fprintf(stderr,
                 "LineImg: needs an 8-bit segmented image of 3 or more channels, a mask of its "
                 "size and channels and an 8-bit line image of its size, nothing drawn\n");
    return;
  }
  const int w = segImage->getWidth(), h = segImage->getHeight();
  const int ch = segImage->getNumChannels();
  // Steps through the mask with the segmented image's channel count, which is valid only because
  // fits() requires the two counts to be equal.
  auto white = [&](int x, int y) {
    const unsigned char* m = static_cast<const unsigned char*>(mask->getRow(y)) + x * ch;
    return m[0] == 255 && m[1] == 255 && m[2] == 255;
  };
  // Leaving out the outermost rows and columns keeps every neighbour access inside the images; a
  // width or height below 3 draws nothing.
  for (int y = 1; y < h - 1; ++y) {
    const unsigned char* seg = static_cast<const unsigned char*>(segImage->getRow(y));
    unsigned char* line = static_cast<unsigned char*>(lineImage->getRow(y));
    for (int x = 1; x < w - 1; ++x) {
      if (white(x, y)) continue;
      const unsigned char* centre = seg + x * ch;
      bool nearEdge = false, border = false;
      for (int c = x - 1; c <= x + 1; ++c) {
        if (white(c, y - 1) || white(c, y + 1) || white(c, y)) {
          nearEdge = true;
        } else {
          // At c == x the pixel is compared with itself and adds no border. Both sides of a border
          // are marked: row colours 5, 5, 9, 9 give 127 at x = 1 and x = 2.
          const unsigned char* other = seg + c * ch;
          if (other[0] != centre[0] || other[1] != centre[1] || other[2] != centre[2])
            border = true;
        }
      }
      if (nearEdge)
        line[x] = 0;
      else if (border)
        line[x] = 127;
    }
  }
}
