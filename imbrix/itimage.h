// ITImage, the image buffer of the whole system: an IPL image header that owns its pixels.
// Also UCImage (one 8-bit channel), the depth-code table and the stream output of images and ROIs.
#ifndef IMBRIX_ITIMAGE_H
#define IMBRIX_ITIMAGE_H

#include <ostream>
#include <string>

#include "ipl.h"

// One row of the depth-code table. iplId is 0 for codes the table does not know.
struct depthInfo {
  int iplId;
  const char* name;
  int bits;
  int isSigned;
};

// The description of an IPL depth code; the "Unknown Depth" row (iplId 0, bits 0) for any
// code outside the table.
depthInfo getDepthInfo(int depth);

// Width x height pixels of 1 to 4 interleaved channels; rows aligned to 8 bytes, row 0 at the
// top. The image owns its pixel block and its ROI record; a mask image is only borrowed.
//
// Sizes, depths and channel counts are handed to the OpenCV core unchecked: a header it refuses
// (negative size, unknown depth, channel count outside 1..4) makes it throw cv::Exception out
// of the constructor. Code that builds images from outside input checks the sizes first.
class ITImage : public IplImage {
 public:
  // 1 x 1, one channel, 8-bit, white.
  ITImage();
  // White when fill is true (255 at integer depths, 1.0 at IPL_DEPTH_32F), else uninitialised.
  // Note the order: channels before depth.
  ITImage(int width, int height, int channels, int depth, bool fill);
  // Deep copy of the pixels of the source's ROI (the whole image without one).
  ITImage(const ITImage& source);
  // Single-channel copy of a bare header, pixel by pixel through iplGetPixel.
  explicit ITImage(IplImage source);
  ~ITImage();
  // Releases this image's ROI and pixels, then becomes a deep copy of the source.
  // Assigning an image to itself changes nothing.
  ITImage& operator=(const ITImage& source);

  // Assigns this image to the destination.
  void copy(ITImage* destination) const;
  // A new white image of the same size, channels and depth; the caller deletes it.
  ITImage* emptyCopy() const;

  int getWidth() const { return width; }
  int getHeight() const { return height; }
  int getNumChannels() const { return nChannels; }
  int getDepth() const { return depth; }
  int getBPC() const { return bytesPerChannel; }
  int getSpan() const { return widthStep; }
  int getAlignment() const { return align; }
  int getOrigin() const { return origin; }
  int getAlphaChannel() const { return alphaChannel; }
  // The text of the field, at most 4 characters ("RGB", "RGBA", "GRAY", or a forced sequence).
  std::string getColorModel() const;
  std::string getChannelSeq() const;

  // Unchecked pixel access: the caller keeps 0 <= x < width, 0 <= y < height, 0 <= c < channels.
  void* getImageData() const { return imageData; }
  void* getRow(int y) const { return imageData + static_cast<long>(y) * widthStep; }
  void* operator()(int x, int y, int c) const {
    return imageData + static_cast<long>(y) * widthStep +
           (static_cast<long>(x) * nChannels + c) * bytesPerChannel;
  }
  unsigned char getByte(int x, int y, int c) const {
    return *static_cast<unsigned char*>((*this)(x, y, c));
  }

  // Copies width x channels bytes per row from a packed buffer of width x height x channels.
  void fillData(const char* source);
  // Builds a packed copy of the rows and its byte count as decimal text; returns the pair.
  // The image owns the pair until clearDataVariable().
  char** dataString();
  void clearDataVariable();

  // Region of interest. The rectangle forms store the values unclipped.
  void setROI(int x, int y, int width, int height);
  void setROI(IplROI roi);
  void setROI(ITImage* mask);
  IplROI getROI() const;
  void getROI(int* x, int* y, int* width, int* height) const;
  void clearROI();
  // Channel mask (the ROI's coi), 0 to the channel count.
  void setChannelMask(int mask);
  int getChannelMask() const;

  // Changes the channel count (1, 3 or 4) and then the depth. Returns 1 when done, 0 when the
  // channel count is refused (with a message on the error stream). Afterwards the image has
  // an ROI (the whole image when it had none) with channel mask 0.
  int convert(int channels, int depth);
  // Keeps only the part of the ROI rectangle inside the image (no pixels when they do not
  // overlap); no ROI afterwards. Unlike itCropImage, nothing outside the image is kept.
  void crop();

  // Plain-function operations applied to this image.
  void copyInto(ITImage* destination, int x, int y) const;
  void flipHorizontal();
  void flipVertical();
  void swapChannels(int a, int b);
  void patternFill(int count, const void* pattern);

 protected:
  int bytesPerChannel;
  char** dataVariable;

 private:
  void preinit();
  void allocate(int width, int height, int depth, int channels, bool fill);
  void postinit();
  void doCopy(const ITImage& source);
  void prepareROI();
  void release();
  // Takes over the temporary's pixel block and geometry; the temporary is left without pixels.
  void adopt(ITImage& temporary);
};

// Single-channel 8-bit image.
class UCImage : public ITImage {
 public:
  UCImage(int width, int height);
  UCImage(const UCImage& source) = default;
  UCImage& operator=(const UCImage& source) = default;
  ~UCImage() = default;
  unsigned char* getRow(int y) const { return static_cast<unsigned char*>(ITImage::getRow(y)); }
  unsigned char& operator()(int x, int y) { return getRow(y)[x]; }
  unsigned char* getImageData() const {
    return static_cast<unsigned char*>(ITImage::getImageData());
  }
  void fill(unsigned char value);
};

// Overwrites the start of both colour texts with at most 4 characters of text; null does nothing.
void forceColorModel(ITImage* image, const char* text);

// "ITImage: %dx%d, %d channels, %s" and "IplROI: xOffset=%d, yOffset=%d, width=%d, height=%d".
// Each shares one formatter among all calls: not for two threads at once.
std::ostream& operator<<(std::ostream& out, const ITImage& image);
std::ostream& operator<<(std::ostream& out, const IplROI& roi);

#endif
