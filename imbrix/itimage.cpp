// ITImage and UCImage: construction, deep copy, conversion, ROI and channel mask, cropping,
// packed data, colour texts, the depth-code table and the stream output.
#include "itimage.h"

#include <opencv2/core/core_c.h>

#include <algorithm>
#include <boost/format.hpp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <vector>

namespace {

// getDepthInfo returns the last row by position when nothing matches, so the row with code 0 must
// stay last and new depths go above it.
const depthInfo DEPTH_TABLE[] = {
    {IPL_DEPTH_1U, "IPL_DEPTH_1U", 1, 0},        {IPL_DEPTH_8U, "IPL_DEPTH_8U", 8, 0},
    {IPL_DEPTH_8S_INT, "IPL_DEPTH_8S", 8, 1},    {IPL_DEPTH_16U, "IPL_DEPTH_16U", 16, 0},
    {IPL_DEPTH_16S_INT, "IPL_DEPTH_16S", 16, 1}, {IPL_DEPTH_32S_INT, "IPL_DEPTH_32S", 32, 1},
    {IPL_DEPTH_32F, "IPL_DEPTH_32F", 32, 1},     {0, "Unknown Depth", 0, 0},
};

// Two channels also read as GRAY, which is the sequence imageio::encode accepts for one or two
// channels.
const char* colourTextFor(int channels) {
  if (channels == 4) return "RGBA";
  if (channels == 3) return "RGB";
  return "GRAY";
}

// Writes the system's white into the first width x channels samples of every row.
template <typename T>
void fillRows(ITImage* image, T white) {
  // Counts samples, not pixels: 5 pixels of 3 channels give 15. The padding bytes at the end of a
  // row are not written.
  const int n = image->getWidth() * image->getNumChannels();
  for (int y = 0; y < image->getHeight(); ++y) {
    T* row = static_cast<T*>(image->getRow(y));
    std::fill(row, row + n, white);
  }
}

}  // namespace

depthInfo getDepthInfo(int depth) {
  for (const depthInfo& row : DEPTH_TABLE)
    if (row.iplId == depth) return row;
  return DEPTH_TABLE[sizeof(DEPTH_TABLE) / sizeof(DEPTH_TABLE[0]) - 1];
}

// All constructors run preinit, allocate and postinit in this order: the pointers must be null
// before the header is built, and the colour texts depend on the channel count that allocate sets.
ITImage::ITImage() {
  preinit();
  allocate(1, 1, IPL_DEPTH_8U, 1, true);
  postinit();
}

ITImage::ITImage(int width, int height, int channels, int depth, bool fill) {
  preinit();
  allocate(width, height, depth, channels, fill);
  postinit();
}

// The copy takes over the source's rectangle and its mask image pointer, but not its channel mask,
// dataString pair or forced colour texts.
ITImage::ITImage(const ITImage& source) {
  preinit();
  // Outside an ROI nothing is copied; those samples start white rather than undefined.
  allocate(source.width, source.height, source.depth, source.nChannels, source.roi != nullptr);
  doCopy(source);
  postinit();
}

// The header arrives by value, but its imageData still points to the caller's pixels. They are
// only read here and stay the caller's to release.
ITImage::ITImage(IplImage source) {
  preinit();
  allocate(source.width, source.height, source.depth, 1, false);
  // Room for the widest pixel (4 channels of 8 bytes): the first byte is the one kept.
  unsigned char pixel[64];
  for (int y = 0; y < height; ++y) {
    unsigned char* row = static_cast<unsigned char*>(getRow(y));
    for (int x = 0; x < width; ++x) {
      iplGetPixel(&source, x, y, pixel);
      row[x] = pixel[0];
    }
  }
  postinit();
}

// maskROI is not released, because the mask image is only borrowed.
ITImage::~ITImage() {
  release();
  clearDataVariable();
}

ITImage& ITImage::operator=(const ITImage& source) {
  // Without this test release would free the very pixels that are to be copied.
  if (this == &source) return *this;
  release();
  // preinit sets dataVariable to null without freeing it, so the pair is carried across. It is
  // restored before allocate, so that it still has an owner if allocate throws. Its contents still
  // describe the old pixels.
  char** keptData = dataVariable;
  preinit();
  dataVariable = keptData;
  allocate(source.width, source.height, source.depth, source.nChannels, source.roi != nullptr);
  doCopy(source);
  postinit();
  return *this;
}

void ITImage::copy(ITImage* destination) const {
  if (destination) *destination = *this;
}

// Only the geometry is taken over: the new image has no ROI, and its colour texts are the defaults
// for the channel count.
ITImage* ITImage::emptyCopy() const {
  return new ITImage(width, height, nChannels, depth, true);
}

// Frees nothing, so an image that already owns pixels or an ROI must go through release first.
void ITImage::preinit() {
  roi = nullptr;
  imageDataOrigin = nullptr;
  imageData = nullptr;
  alphaChannel = 0;
  nChannels = 0;
  height = 0;
  width = 0;
  widthStep = 0;
  maskROI = nullptr;
  dataVariable = nullptr;
  bytesPerChannel = 0;
}

// Depth comes before channels here, the reverse of the public constructor. Rows are padded to 8
// bytes: 5 pixels of 3 channels at 8 bits need 15 bytes and get a widthStep of 16.
void ITImage::allocate(int w, int h, int d, int channels, bool fill) {
  cvInitImageHeader(this, cvSize(w, h), d, channels, IPL_ORIGIN_TL, 8);
  cvCreateData(this);
  bytesPerChannel = getDepthInfo(d).bits / 8;
  // Without fill the samples are undefined until the caller writes them.
  if (!fill) return;
  switch (d) {
    case IPL_DEPTH_8U:
      fillRows<unsigned char>(this, 255);
      break;
    case IPL_DEPTH_8S_INT:
      // 255 does not fit a signed char, so its largest value stands for white. The wider integer
      // depths below use 255, not their own maximum.
      fillRows<signed char>(this, 127);
      break;
    case IPL_DEPTH_16U:
      fillRows<unsigned short>(this, 255);
      break;
    case IPL_DEPTH_16S_INT:
      fillRows<short>(this, 255);
      break;
    case IPL_DEPTH_32S_INT:
      fillRows<int>(this, 255);
      break;
    case IPL_DEPTH_32F:
      fillRows<float>(this, 1.0f);
      break;
    case IPL_DEPTH_64F:
      fillRows<double>(this, 1.0);
      break;
    default:
      break;
  }
}

// Derives the colour texts from the channel count, so a text set by forceColorModel is lost
// whenever this runs, as after an assignment, a crop or a conversion that replaces the pixels.
void ITImage::postinit() {
  const char* text = colourTextFor(nChannels);
  // Both fields are cleared first so that RGB leaves a zero in the fourth byte. RGBA and GRAY fill
  // all four bytes and leave no terminator, which is why the getters use strnlen.
  std::memset(colorModel, 0, sizeof(colorModel));
  std::memset(channelSeq, 0, sizeof(channelSeq));
  std::memcpy(colorModel, text, std::min<size_t>(4, std::strlen(text)));
  std::memcpy(channelSeq, text, std::min<size_t>(4, std::strlen(text)));
  origin = 0;
  alphaChannel = 0;
  bytesPerChannel = getDepthInfo(depth).bits / 8;
}

// Expects this image to be freshly allocated with the source's size, depth and channels. The
// rectangle is set first because cvCopy honours the ROI of both sides and needs both regions to be
// the same size.
void ITImage::doCopy(const ITImage& source) {
  if (source.roi)
    setROI(source.roi->xOffset, source.roi->yOffset, source.roi->width, source.roi->height);
  // Only the pointer is copied, so the mask image must outlive both images.
  maskROI = source.maskROI;
  // The copy is made through a plain view of the source without channel mask or mask image,
  // so that a masked source still copies every channel of its rectangle.
  IplImage view = static_cast<const IplImage&>(source);
  IplROI viewRoi;
  if (source.roi) {
    viewRoi = *source.roi;
    viewRoi.coi = 0;
    view.roi = &viewRoi;
  }
  view.maskROI = nullptr;
  // This header copy shares the pixel block with the image, so writing through it fills the image
  // itself.
  IplImage target = static_cast<const IplImage&>(*this);
  target.maskROI = nullptr;
  cvCopy(&view, &target, nullptr);
}

// Size, depth and widthStep keep their old values, so callers must rebuild or overwrite the header
// before the image is used again.
void ITImage::release() {
  if (roi) {
    iplDeleteROI(roi);
    roi = nullptr;
  }
  if (imageDataOrigin) cvReleaseData(this);
  imageData = nullptr;
  imageDataOrigin = nullptr;
}

// The old block is released before the header copy overwrites the pointer to it. The temporary
// must have no ROI record, since its pointer is dropped without being deleted.
void ITImage::adopt(ITImage& temporary) {
  release();
  char** keptData = dataVariable;
  static_cast<IplImage&>(*this) = static_cast<const IplImage&>(temporary);
  roi = nullptr;
  maskROI = nullptr;
  dataVariable = keptData;
  // With its pointers cleared, the temporary's destructor finds nothing to free; otherwise the
  // block would be released twice.
  temporary.imageData = nullptr;
  temporary.imageDataOrigin = nullptr;
  temporary.roi = nullptr;
  postinit();
}

std::string ITImage::getColorModel() const {
  return std::string(colorModel, strnlen(colorModel, sizeof(colorModel)));
}

std::string ITImage::getChannelSeq() const {
  return std::string(channelSeq, strnlen(channelSeq, sizeof(channelSeq)));
}

void ITImage::fillData(const char* source) {
  // The source has no row padding: for 5 pixels of 3 channels, row 2 starts at byte 30 of the
  // source but at byte 32 of the image.
  const size_t rowBytes = static_cast<size_t>(width) * nChannels;
  for (int y = 0; y < height; ++y) std::memcpy(getRow(y), source + rowBytes * y, rowBytes);
}

char** ITImage::dataString() {
  const size_t rowBytes = static_cast<size_t>(width) * nChannels;
  const size_t total = rowBytes * height;
  char** pair = new char*[2];
  // The bytes have no terminating zero; their length is known only from the text in the second
  // element.
  pair[0] = new char[total];
  for (int y = 0; y < height; ++y) std::memcpy(pair[0] + rowBytes * y, getRow(y), rowBytes);
  pair[1] = new char[20];
  std::snprintf(pair[1], 20, "%d", static_cast<int>(total));
  dataVariable = pair;
  return pair;
}

// Resetting the pointer makes a second call, including the destructor's, do nothing.
void ITImage::clearDataVariable() {
  if (!dataVariable) return;
  delete[] dataVariable[0];
  delete[] dataVariable[1];
  delete[] dataVariable;
  dataVariable = nullptr;
}

// Creates a whole-image record, or clips the existing one at the right and bottom. In an image 100
// wide, offset 90 with width 30 becomes width 10, and offset 120 becomes offset 100 with width 0.
// Negative offsets are left as they are, and crop deals with them.
void ITImage::prepareROI() {
  if (!roi) {
    roi = iplCreateROI(0, 0, 0, width, height);
    return;
  }
  roi->xOffset = std::min(roi->xOffset, width);
  roi->yOffset = std::min(roi->yOffset, height);
  roi->width = std::min(roi->xOffset + roi->width, width) - roi->xOffset;
  roi->height = std::min(roi->yOffset + roi->height, height) - roi->yOffset;
}

// prepareROI serves here to make sure a record exists; its clipped values are overwritten. A
// record that was already there keeps its channel mask.
void ITImage::setROI(int x, int y, int w, int h) {
  prepareROI();
  roi->xOffset = x;
  roi->yOffset = y;
  roi->width = w;
  roi->height = h;
}

void ITImage::setROI(IplROI r) {
  setROI(r.xOffset, r.yOffset, r.width, r.height);
}

void ITImage::setROI(ITImage* mask) {
  maskROI = mask;
}

IplROI ITImage::getROI() const {
  if (roi) return *roi;
  return IplROI{0, 0, 0, width, height};
}

void ITImage::getROI(int* x, int* y, int* w, int* h) const {
  IplROI r = getROI();
  if (x) *x = r.xOffset;
  if (y) *y = r.yOffset;
  if (w) *w = r.width;
  if (h) *h = r.height;
}

// The mask image set through setROI(ITImage*) stays in place; only the rectangle and channel mask
// go.
void ITImage::clearROI() {
  if (roi) iplDeleteROI(roi);
  roi = nullptr;
}

// A refused value leaves the image unchanged. Mask 0 without an ROI creates no record, because a
// missing record already reads as 0.
void ITImage::setChannelMask(int mask) {
  if (mask < 0 || mask > nChannels) {
    std::cerr << "ITImage::setChannelMask: mask " << mask << " outside 0.." << nChannels
              << std::endl;
    return;
  }
  if (roi) {
    roi->coi = mask;
  } else if (mask != 0) {
    roi = iplCreateROI(mask, 0, 0, width, height);
  }
}

int ITImage::getChannelMask() const {
  return roi ? roi->coi : 0;
}

int ITImage::convert(int channels, int newDepth) {
  int rx, ry, rw, rh;
  // The rectangle is saved now because adopt drops the ROI.
  getROI(&rx, &ry, &rw, &rh);
  if (channels != nChannels) {
    // Checked only when the count changes, and before anything is modified, so a refused call
    // leaves the image as it was.
    if (channels != 1 && channels != 3 && channels != 4) {
      std::cerr << "ITImage::convert: Invalid num channels in dest: " << channels << std::endl;
      return 0;
    }
    ITImage temporary(width, height, channels, depth, true);
    if (channels == 3 && nChannels == 4 && depth == IPL_DEPTH_8U) {
      for (int y = 0; y < height; ++y) {
        // Both pointers restart on each row because the paddings differ: 5 pixels take 24 bytes
        // per row with four channels and 16 with three.
        const unsigned char* in = static_cast<const unsigned char*>(getRow(y));
        unsigned char* out = static_cast<unsigned char*>(temporary.getRow(y));
        for (int x = 0; x < width; ++x, in += 4, out += 3) {
          out[0] = in[0], out[1] = in[1], out[2] = in[2];
        }
      }
      adopt(temporary);
      setROI(rx, ry, rw, rh);
      return 1;
    }
    if (channels == 1)
      iplColorToGray(this, &temporary);
    else
      iplGrayToColor(this, &temporary, 0, 0, 0);
    adopt(temporary);
  }
  if (newDepth != depth) {
    // nChannels is already the new count here if the first step ran.
    ITImage temporary(width, height, nChannels, newDepth, true);
    if (newDepth == IPL_DEPTH_32F || depth == IPL_DEPTH_32F)
      iplScaleFP(this, &temporary, 0.0f, 1.0f);
    else
      iplConvert(this, &temporary);
    adopt(temporary);
  }
  setROI(rx, ry, rw, rh);
  return 1;
}

void ITImage::crop() {
  prepareROI();
  // A rectangle reaching outside the image is cut to its overlap with the image: the result is
  // the overlap alone, its first pixel the overlap's top-left one. itCropImage keeps the whole
  // rectangle instead, zeros outside the image, so after a negative offset the same pixels sit
  // that many columns or rows further on in its result.
  const int64_t right = int64_t{roi->xOffset} + roi->width;
  const int64_t bottom = int64_t{roi->yOffset} + roi->height;
  // A negative offset starts at 0 while right and bottom keep their values: offset -10 with width
  // 30 gives right 20, so 20 columns remain.
  const int x0 = std::max(0, roi->xOffset), y0 = std::max(0, roi->yOffset);
  // The lower limit of 0 covers a rectangle wholly outside: offset -50 with width 30 gives right
  // -20 and so no columns.
  const int w = static_cast<int>(std::max<int64_t>(0, std::min<int64_t>(right, width) - x0));
  const int h = static_cast<int>(std::max<int64_t>(0, std::min<int64_t>(bottom, height) - y0));
  ITImage temporary(w, h, nChannels, depth, true);
  const size_t bytes = static_cast<size_t>(nChannels) * bytesPerChannel * w;
  for (int i = 0; i < h; ++i) std::memcpy(temporary.getRow(i), (*this)(x0, y0 + i, 0), bytes);
  adopt(temporary);
}

UCImage::UCImage(int width, int height) : ITImage(width, height, 1, IPL_DEPTH_8U, true) {}

void UCImage::fill(unsigned char value) {
  for (int y = 0; y < getHeight(); ++y) std::memset(getRow(y), value, getWidth());
}

// Relabels the channels without moving a sample; imageio::encode picks the file's channel order
// from this text. A shorter text replaces only the start: BGR turns RGBA into BGRA.
void forceColorModel(ITImage* image, const char* text) {
  if (!image || !text) return;
  const size_t n = std::min<size_t>(std::strlen(text), 4);
  std::memcpy(image->colorModel, text, n);
  std::memcpy(image->channelSeq, text, n);
}

std::ostream& operator<<(std::ostream& out, const ITImage& image) {
  static boost::format format("ITImage: %dx%d, %d channels, %s");
  depthInfo info = getDepthInfo(image.getDepth());
  // The table's fallback row has code 0, so the image's own code is printed instead: depth 64
  // appears as "Unknown depth - 64".
  std::string depthText = info.iplId != 0 ? std::string(info.name)
                                          : "Unknown depth - " + std::to_string(image.getDepth());
  // Drops the arguments bound by the previous call and keeps the parsed format string.
  format.clear();
  return out << (format % image.getWidth() % image.getHeight() % image.getNumChannels() %
                 depthText);
}

std::ostream& operator<<(std::ostream& out, const IplROI& roi) {
  static boost::format format("IplROI: xOffset=%d, yOffset=%d, width=%d, height=%d");
  format.clear();
  return out << (format % roi.xOffset % roi.yOffset % roi.width % roi.height);
}
