// The ITImage members that apply the plain it* functions to the image itself: copy into another
// image at an offset, flips, channel swap and pattern fill.
#include "itfunctions.h"
#include "itimage.h"

void ITImage::copyInto(ITImage* destination, int x, int y) const {
  if (!destination) return;
  // The destination always has an ROI afterwards: a whole-image one, or its own clipped.
  destination->prepareROI();
  itCopyImageInto(this, destination, x, y);
}

void ITImage::flipHorizontal() {
  itFlipImageHorizontal(this);
}

void ITImage::flipVertical() {
  itFlipImageVertical(this);
}

void ITImage::swapChannels(int a, int b) {
  itSwapChannels(this, a, b);
}

void ITImage::patternFill(int count, const void* pattern) {
  // A negative count is outside the contract like 0; it must not become a huge unsigned length.
  if (count < 1) return;
  itFillImage(this, static_cast<unsigned int>(count), pattern);
}
