// The plain it* functions on bare IplImage headers: creation, files by type, ROI and mask,
// whole copy, flips, channel swap, pattern fill, row access and crop.
#include "itfunctions.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "itconvert.h"
#include "tga.h"

namespace {

// Indexed by file type, so the order must follow the IT_FILE_ values; entry 0 is empty and matches
// nothing. Each entry is a list of words separated by white space.
const char* const EXTENSIONS[] = {"", "tga", "jpg jpeg", "hdr pic"};
const int MAX_EXTENSION_WORDS = 16;

bool sameText(const std::string& a, const std::string& b) {
  // Equal lengths are settled first, so the loop can index b with a's positions. The casts to
  // unsigned char matter because std::tolower is undefined for negative char values.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// The type is used as an index without a check, so callers must pass 0 to 3. The list is walked
// word by word: for "JPEG" and type 2, "jpg" fails on length and "jpeg" then matches.
bool typeMatches(int type, const std::string& extension) {
  const char* list = EXTENSIONS[type];
  int words = 0;
  while (*list && words < MAX_EXTENSION_WORDS) {
    while (*list == ' ' || *list == '\t' || *list == '\n' || *list == '\r') ++list;
    const char* start = list;
    while (*list && *list != ' ' && *list != '\t' && *list != '\n' && *list != '\r') ++list;
    // White space at the end of a list leaves an empty word. Stopping here keeps a name such as
    // "photo.", whose extension is empty, from matching it.
    if (list == start) break;
    ++words;
    if (sameText(std::string(start, list), extension)) return true;
  }
  return false;
}

bool filled(const IplImage* image) {
  return image->imageDataOrigin != nullptr;
}

// On entry the header's channels, depth, origin and align state what is wanted. Size and channel
// count are then taken from the loaded record, while the depth stays as requested.
void readTga(const char* name, IplImage* image) {
  // Float headers are not read; the codec has only 8- and 16-bit samples.
  if (image->depth != IPL_DEPTH_8U && image->depth != IPL_DEPTH_16U) return;
  TgaImage record;
  const int rowOrder = image->origin == 1 ? TGA_BOTTOM_FIRST : TGA_TOP_FIRST;
  if (!tgaLoad(name, image->nChannels, image->depth == IPL_DEPTH_16U, rowOrder, image->align,
               &record)) {
    // Null pointers make filled() report failure to itReadImageInto. Nothing is released here,
    // which relies on the header arriving without a pixel block.
    image->imageData = nullptr;
    image->imageDataOrigin = nullptr;
    return;
  }
  // The size and channel count must be in the header before the allocation, which works from them.
  image->width = record.width;
  image->height = record.height;
  image->nChannels = record.channels;
  iplAllocateImage(image, 0, 0);
  if (!filled(image)) return;
  // The record and the new block may pad their rows differently; the smaller row length keeps each
  // copy inside both.
  const size_t rowBytes = std::min<size_t>(image->widthStep, record.bytesPerRow);
  for (int y = 0; y < record.height; ++y)
    std::memcpy(itGetImageRow(image, y), record.row(y), rowBytes);
}

void writeTga(const char* name, const IplImage* image) {
  if (image->depth != IPL_DEPTH_8U && image->depth != IPL_DEPTH_16U) return;
  if (!image->imageData) return;
  TgaImage record;
  record.width = image->width;
  record.height = image->height;
  record.channels = image->nChannels;
  record.sampleBits = image->depth == IPL_DEPTH_16U ? 16 : 8;
  record.rowOrder = image->origin == 1 ? TGA_BOTTOM_FIRST : TGA_TOP_FIRST;
  record.alignment = image->align;
  record.bytesPerRow = image->widthStep;
  // The record only points at the image's own rows, with no copy made, so the image must stay
  // unchanged until tgaWrite returns.
  record.rows = reinterpret_cast<const unsigned char*>(image->imageData);
  tgaWrite(name, record, 0);
}

// Readers and writers by file type; types 2 and 3 have no codec.
void readByType(int type, const char* name, IplImage* image) {
  // Any other type leaves the header as it was, so a caller that sees filled() still false can go
  // on to another reader.
  if (type == IT_FILE_TGA) readTga(name, image);
}

void writeByType(int type, const char* name, const IplImage* image) {
  if (type == IT_FILE_TGA) writeTga(name, image);
}

// Float images need the separate float allocator. Both calls ask for a fill with 0, which gives
// the zeroed block that itCreateImage promises and itCropImage depends on.
void allocateLike(IplImage* image) {
  if (image->depth == IPL_DEPTH_32F)
    iplAllocateImageFP(image, 1, 0.0f);
  else
    iplAllocateImage(image, 1, 0);
}

template <typename T>
void fillTyped(IplImage* image, unsigned int count, const T* pattern, int mask) {
  const int channels = image->nChannels;
  // n also counts masked-out samples and runs on across rows, so the pattern position depends on
  // the sample's place alone. With 3 channels, mask 5 and count 2, pixel 0 gets pattern[0] in
  // channels 0 and 2, and pixel 1 gets pattern[1] in both.
  unsigned long n = 0;
  for (int y = 0; y < image->height; ++y) {
    T* row = static_cast<T*>(itGetImageRow(image, y));
    for (long i = 0; i < static_cast<long>(image->width) * channels; ++i, ++n)
      if (mask & (1 << (i % channels))) row[i] = pattern[n % count];
  }
}

}  // namespace

// The result is never IT_FILE_NONE, so callers that resolve type 0 here pass their range check.
// "scan.JPG" gives 2; "dir.v2/scan" yields the extension "v2/scan", matches nothing and gives 1.
int itFileType(const char* name) {
  if (!name) return IT_FILE_TGA;
  std::string text(name);
  const size_t dot = text.rfind('.');
  const std::string extension = dot == std::string::npos ? text : text.substr(dot + 1);
  for (int type = IT_FILE_TGA; type <= IT_FILE_HDR; ++type)
    if (typeMatches(type, extension)) return type;
  return IT_FILE_TGA;
}

IplImage* itCreateImage(int width, int height, int channels, int depth, int origin, int align) {
  auto image = std::make_unique<IplImage>();
  // Zeroing leaves the ROI and pixel pointers null, which the allocation check below and
  // itDestroyImage rely on.
  std::memset(image.get(), 0, sizeof(IplImage));
  // nSize makes the header acceptable to the OpenCV core as well.
  image->nSize = sizeof(IplImage);
  image->width = width;
  image->height = height;
  image->nChannels = channels;
  image->depth = depth;
  image->origin = origin;
  image->align = align;
  allocateLike(image.get());
  // On failure the unique_ptr still owns the header and deletes it; release() hands it to the
  // caller only once a block exists.
  if (!filled(image.get())) return nullptr;
  return image.release();
}

// The ROI record is released separately from the pixels and must go before the header that points
// to it. The header is deleted as a plain IplImage, matching how itCreateImage makes it.
void itDestroyImage(IplImage* image) {
  if (!image) return;
  iplDeallocateImage(image);
  if (image->roi) iplDeleteROI(image->roi);
  delete image;
}

IplImage* itReadImage(const char* name, int type, int channels, int depth, int origin, int align) {
  // Creating a 1 by 1 image and emptying it yields a complete header without pixels, as
  // itReadImageInto expects, and stops on an unusable format before the file is touched.
  IplImage* image = itCreateImage(1, 1, channels, depth, origin, align);
  if (!image) return nullptr;
  iplDeallocateImage(image);
  itReadImageInto(name, type, image);
  if (filled(image)) return image;
  itDestroyImage(image);
  return nullptr;
}

void itReadImageInto(const char* name, int type, IplImage* image) {
  if (!name || !image) return;
  if (type == IT_FILE_NONE) type = itFileType(name);
  if (type < IT_FILE_TGA || type > IT_FILE_HDR) return;
  readByType(type, name, image);
  if (filled(image)) return;
  // A TGA file named "x.jpg" still loads: type 2 has no reader, its own entry is skipped here, and
  // the TGA reader is tried next. Type 3 goes through both entries.
  for (int other : {IT_FILE_JPEG, IT_FILE_TGA}) {
    if (other == type) continue;
    readByType(other, name, image);
    if (filled(image)) {
      itConvertImage(image, image->nChannels, image->depth);
      return;
    }
  }
}

// Unlike reading, writing has no second attempt with another type: types 2 and 3 pass the range
// check but write nothing.
void itWriteImage(const char* name, int type, const IplImage* image) {
  if (!name || !image) return;
  if (type == IT_FILE_NONE) type = itFileType(name);
  if (type < IT_FILE_TGA || type > IT_FILE_HDR) return;
  writeByType(type, name, image);
}

void itSetROI(IplImage* image, int x, int y, int width, int height) {
  if (!image) return;
  // Both branches pass 0 as the channel selection, so a mask set earlier is lost. Call
  // itSetChannelMask after itSetROI, not before.
  if (image->roi)
    iplSetROI(image->roi, 0, x, y, width, height);
  else
    image->roi = iplCreateROI(0, x, y, width, height);
}

void itGetROI(const IplImage* image, int* x, int* y, int* width, int* height) {
  if (!image) return;
  // A local record stands in when the image has no ROI, so asking for the rectangle never creates
  // one. A stored rectangle is returned as it is, without clipping.
  const IplROI whole{0, 0, 0, image->width, image->height};
  const IplROI& roi = image->roi ? *image->roi : whole;
  if (x) *x = roi.xOffset;
  if (y) *y = roi.yOffset;
  if (width) *width = roi.width;
  if (height) *height = roi.height;
}

void itClearROI(IplImage* image) {
  if (!image || !image->roi) return;
  iplDeleteROI(image->roi);
  image->roi = nullptr;
}

// An existing rectangle is kept and only the mask replaced. The value is not checked against the
// channel count; mask 5 selects channels 0 and 2.
void itSetChannelMask(IplImage* image, int mask) {
  if (!image) return;
  if (!image->roi) image->roi = iplCreateROI(0, 0, 0, image->width, image->height);
  image->roi->coi = mask;
}

int itGetChannelMask(const IplImage* image) {
  return image && image->roi ? image->roi->coi : 0;
}

void itCopyImage(const IplImage* source, IplImage* destination) {
  if (!source || !destination || source == destination || !source->imageData) return;
  if (destination->align != source->align || destination->height != source->height ||
      destination->width != source->width || destination->nChannels != source->nChannels ||
      destination->widthStep != source->widthStep || destination->depth != source->depth ||
      !destination->imageData) {
    // The old block goes while the header still describes it. The layout fields must then all be
    // set before allocateLike, which reads them.
    iplDeallocateImage(destination);
    destination->align = source->align;
    destination->height = source->height;
    destination->width = source->width;
    destination->nChannels = source->nChannels;
    destination->widthStep = source->widthStep;
    destination->depth = source->depth;
    destination->origin = source->origin;
    allocateLike(destination);
    if (!destination->imageData) return;
  }
  // An existing ROI record is reused rather than replaced, and the channel mask travels with the
  // rectangle.
  if (source->roi) {
    const IplROI& r = *source->roi;
    if (destination->roi)
      iplSetROI(destination->roi, r.coi, r.xOffset, r.yOffset, r.width, r.height);
    else
      destination->roi = iplCreateROI(r.coi, r.xOffset, r.yOffset, r.width, r.height);
  } else {
    itClearROI(destination);
  }
  // Row by row: a source with an unusual row stride gets the allocator's stride here.
  const size_t rowBytes = std::min(source->widthStep, destination->widthStep);
  for (int y = 0; y < source->height; ++y)
    std::memcpy(itGetImageRow(destination, y), itGetImageRow(source, y), rowBytes);
}

void itFlipImageHorizontal(IplImage* image) {
  if (!image || !image->imageData) return;
  // Pixels are swapped as blocks of bytes, so sample values do not matter. Half the width is
  // enough: with width 5, pixels 0 and 4 then 1 and 3 change places, and pixel 2 stays.
  const int pixel = image->nChannels * itSampleBytes(image->depth);
  for (int y = 0; y < image->height; ++y) {
    char* row = static_cast<char*>(itGetImageRow(image, y));
    for (int x = 0; x < image->width / 2; ++x)
      std::swap_ranges(row + static_cast<long>(x) * pixel, row + static_cast<long>(x + 1) * pixel,
                       row + static_cast<long>(image->width - 1 - x) * pixel);
  }
}

void itFlipImageVertical(IplImage* image) {
  if (!image || !image->imageData) return;
  for (int y = 0; y < image->height / 2; ++y) {
    char* top = static_cast<char*>(itGetImageRow(image, y));
    // Whole strides are exchanged, padding included. With an odd height the middle row is not
    // touched.
    std::swap_ranges(top, top + image->widthStep,
                     static_cast<char*>(itGetImageRow(image, image->height - 1 - y)));
  }
}

void itSwapChannels(IplImage* image, int a, int b) {
  if (!image || !image->imageData) return;
  // Refusing a == b also keeps std::swap_ranges from getting two identical ranges, which it does
  // not allow.
  if (a < 0 || b < 0 || a >= image->nChannels || b >= image->nChannels || a == b) return;
  const int sample = itSampleBytes(image->depth), pixel = image->nChannels * sample;
  for (int y = 0; y < image->height; ++y) {
    char* p = static_cast<char*>(itGetImageRow(image, y));
    for (int x = 0; x < image->width; ++x, p += pixel)
      std::swap_ranges(p + a * sample, p + (a + 1) * sample, p + b * sample);
  }
}

void itFillImage(IplImage* image, unsigned int count, const void* pattern) {
  if (!image || !image->imageData || count == 0 || !pattern) return;
  // Mask 0 means that nothing is filled, so an image without ROI needs itSetChannelMask first; 7
  // fills all of three channels.
  const int mask = itGetChannelMask(image);
  if (mask == 0) return;
  // The depth decides how the pattern is read, so the caller must supply values as wide as the
  // image's samples.
  switch (image->depth) {
    case IPL_DEPTH_8U:
      fillTyped(image, count, static_cast<const uint8_t*>(pattern), mask);
      break;
    case IPL_DEPTH_16U:
      fillTyped(image, count, static_cast<const uint16_t*>(pattern), mask);
      break;
    case IPL_DEPTH_32F:
      fillTyped(image, count, static_cast<const float*>(pattern), mask);
      break;
    default:
      break;
  }
}

// y is not checked against the height; callers keep it within 0 to height - 1.
void* itGetImageRow(const IplImage* image, int y) {
  if (!image || !image->imageData) return nullptr;
  return image->imageData + static_cast<long>(y) * image->widthStep;
}

void itCropImage(IplImage* image) {
  if (!image || !image->roi || !image->imageData) return;
  const IplROI roi = *image->roi;
  // The offsets are negated below, and INT_MIN has no positive counterpart in int.
  if (roi.width <= 0 || roi.height <= 0 || roi.xOffset == INT_MIN || roi.yOffset == INT_MIN) return;
  IplImage* fresh = itCreateImage(roi.width, roi.height, image->nChannels, image->depth,
                                  image->origin, image->align);
  if (!fresh) return;
  // Negative offsets move the rectangle's corner to the origin: with an ROI at (10, 20), source
  // pixel (10, 20) lands on (0, 0). Places the source does not reach keep the zeros of the new
  // block.
  itCopyImageInto(image, fresh, -roi.xOffset, -roi.yOffset);
  itTakeBlock(image, fresh);
  // The rectangle refers to the old size, so it goes, and the channel mask with it. Destroying
  // fresh then frees only its header, as its block now belongs to image.
  itClearROI(image);
  itDestroyImage(fresh);
}
