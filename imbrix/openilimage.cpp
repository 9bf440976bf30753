// OpenILImage: one DevIL image owned by an object, with conversions to and from ITImage.
// DevIL itself is started by the toolkit when the library is loaded (devil.cpp).
#include "openilimage.h"

#include <IL/il.h>
#include <IL/ilu.h>

#include <cstdint>
#include <cstring>
#include <iostream>

#include "devil.h"
#include "itimageio_formats.h"

namespace {

// Channel sequences in table order, with their channel counts and DevIL formats.
struct ColourRow {
  const char* sequence;
  int channels;
  ILenum format;
};
const ColourRow COLOUR_TABLE[] = {
    {"RGBA", 4, IL_RGBA}, {"RGB", 3, IL_RGB},        {"BGRA", 4, IL_BGRA},
    {"BGR", 3, IL_BGR},   {"GRAY", 1, IL_LUMINANCE},
};

const int64_t MAX_IMAGE_BYTES = (int64_t{1} << 31) - 1;

}  // namespace

OpenILImage::idHandler::idHandler() : name(0) {
  ilGenImages(1, &name);
}

OpenILImage::idHandler::~idHandler() {
  ilDeleteImages(1, &name);
}

OpenILImage::OpenILImage(const std::string& name) {
  bind();
  // The same checks and readers as imageio::read: formats DevIL cannot decode safely are
  // refused, PNM, TGA and TIFF files are decoded by the toolkit and handed to DevIL.
  std::string reason;
  if (!loadImageFileIntoBoundImage(name.c_str(), &reason))
    std::cerr << "OpenILImage::OpenILImage: " << reason << std::endl;
}

OpenILImage::OpenILImage(const ITImage& image) {
  bind();
  ILenum ilType = devil::depthToIlType(image.getDepth());
  if (ilType == 0) {
    std::cerr << "OpenILImage::OpenILImage: Depth " << image.getDepth() << " is unsupported"
              << std::endl;
    return;
  }
  std::string sequence = image.getChannelSeq();
  const ColourRow* found = nullptr;
  for (const ColourRow& row : COLOUR_TABLE) {
    if (sequence == row.sequence) {
      found = &row;
      break;
    }
  }
  if (found == nullptr) {
    std::cerr << "OpenILImage::OpenILImage: Color sequence " << sequence << " is unsupported"
              << std::endl;
    return;
  }
  int channels = image.getNumChannels();
  if (found->channels > 2 && found->channels != channels)
    std::cerr << "OpenILImage::OpenILImage: " << found->channels << " is incorrect of format "
              << sequence << std::endl;
  // A two-channel grey image carries its second sample as alpha.
  ILenum format =
      found->format == IL_LUMINANCE && channels == 2 ? IL_LUMINANCE_ALPHA : found->format;
  int width = image.getWidth();
  int height = image.getHeight();
  int64_t rowBytes = int64_t{width} * channels * image.getBPC();
  // DevIL's fourth argument is the channel count; the sample type gives the bytes.
  ilTexImage(width, height, 1, static_cast<ILubyte>(channels), format, ilType, nullptr);
  ILubyte* data = ilGetData();
  if (data != nullptr && ilGetInteger(IL_IMAGE_SIZE_OF_DATA) >= rowBytes * height) {
    // DevIL takes the first row of a new image as the bottom row.
    for (int i = 0; i < height; ++i)
      std::memcpy(data + i * rowBytes, image.getRow(height - 1 - i), static_cast<size_t>(rowBytes));
  }
  ILenum err = ilGetError();
  if (err != IL_NO_ERROR)
    std::cerr << "OpenILImage::OpenILImage: " << iluErrorString(err) << std::endl;
}

OpenILImage::OpenILImage(unsigned int ilName) {
  bind();
  ilCopyImage(ilName);
}

OpenILImage::OpenILImage(const OpenILImage& other) {
  *this = other;
}

OpenILImage& OpenILImage::operator=(const OpenILImage& other) {
  if (this != &other) {
    bind();
    ilCopyImage(other.handle);
  }
  return *this;
}

void OpenILImage::bind() const {
  ilBindImage(handle);
}

bool OpenILImage::write(std::string name) const {
  bind();
  // Coded in memory, then written all or nothing.
  std::string reason;
  if (!saveBoundImageToFile(name.c_str(), &reason)) {
    std::cerr << "OpenILImage::write: error writing " << name << ": " << reason << std::endl;
    return false;
  }
  return true;
}

OpenILImage::operator ITImage() const {
  bind();
  ILinfo info;
  iluGetImageInfo(&info);
  int depth = devil::ilTypeToDepth(info.Type);
  int bytesPerSample = getDepthInfo(depth).bits / 8;
  // The record's Bpp counts channels, not bytes: take the pixel's byte count from DevIL.
  int bytesPerPixel = ilGetInteger(IL_IMAGE_BYTES_PER_PIXEL);
  int channels = bytesPerSample > 0 ? bytesPerPixel / bytesPerSample : 0;
  int64_t rowBytes = int64_t{bytesPerPixel} * info.Width;
  if (depth == 0 || channels < 1 || channels > 4 || channels * bytesPerSample != bytesPerPixel ||
      info.Width == 0 || info.Height == 0 ||
      (rowBytes + 7) / 8 * 8 * info.Height > MAX_IMAGE_BYTES) {
    std::cerr << "OpenILImage::operator ITImage: Unsupported image of " << info.Width << "x"
              << info.Height << " pixels, " << bytesPerPixel << " bytes per pixel, type "
              << info.Type << std::endl;
    return ITImage();
  }
  if (channels == 4) ilConvertImage(IL_RGBA, info.Type);
  if (channels == 3) ilConvertImage(IL_RGB, info.Type);
  const ILubyte* data = ilGetData();
  int width = static_cast<int>(info.Width);
  int height = static_cast<int>(info.Height);
  ITImage image(width, height, channels, depth, true);
  if (data == nullptr || ilGetInteger(IL_IMAGE_SIZE_OF_DATA) < rowBytes * height) return image;
  bool upperLeft = info.Origin == IL_ORIGIN_UPPER_LEFT;
  for (int y = 0; y < height; ++y) {
    int source = upperLeft ? y : height - 1 - y;
    std::memcpy(image.getRow(y), data + source * rowBytes, static_cast<size_t>(rowBytes));
  }
  return image;
}
