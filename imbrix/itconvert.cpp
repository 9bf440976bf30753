// Channel and depth conversion of the plain it* functions: the working-pixel conversion, the
// copy of one image into another at an offset, and the conversion of an image in place.
#include "itconvert.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "itfunctions.h"

namespace {

// Integer samples map onto 0..1 by their depth's maximum; floats are taken as they are.
template <typename T>
float toWorking(T v) {
  if constexpr (std::is_same_v<T, uint8_t>) return v / 255.0f;
  if constexpr (std::is_same_v<T, uint16_t>) return v / 65535.0f;
  if constexpr (std::is_same_v<T, float>) return v;
}

// Integer destinations: limited to 0..1 (NaN counts as 0), scaled, truncated toward zero.
template <typename T>
T fromWorking(float v) {
  // Float destinations skip the limiting below, so values outside 0..1 and NaN pass through
  // unchanged.
  if constexpr (std::is_same_v<T, float>) {
    return v;
  } else {
    const float scale = std::is_same_v<T, uint8_t> ? 255.0f : 65535.0f;
    // Written as a negated comparison because every comparison with NaN is false: v < 0 would let
    // NaN through to the integer cast, whose result is then undefined.
    if (!(v > 0.0f)) v = 0.0f;
    if (v > 1.0f) v = 1.0f;
    // With an 8-bit destination 0.5 becomes 127.5 and is stored as 127, while 1.0 gives 255.
    return static_cast<T>(v * scale);
  }
}

// The weights are exact binary fractions; summing in double keeps grey(v, v, v) == v exactly,
// so that truncation does not turn an equal-channel pixel one step darker.
float grey(float r, float g, float b) {
  // These weights sum to 1 but differ from those ipl.h states for iplColorToGray: pure 8-bit red
  // gives 47 here (0.1875 * 255 = 47.8) and 76 there, so the two greys are not interchangeable.
  return static_cast<float>(0.1875 * static_cast<double>(r) + 0.6875 * static_cast<double>(g) +
                            0.125 * static_cast<double>(b));
}

// Each pixel passes through r, g, b, a in working range, so any of the 1 to 4 channel layouts
// converts to any other. sc and dc are channel counts and also the steps of the two pointers, so
// pixels must be packed without gaps.
template <typename S, typename D>
void convertTyped(const S* in, int sc, D* out, int dc, int count) {
  for (int i = 0; i < count; ++i, in += sc, out += dc) {
    // A source without alpha counts as opaque: 1.0 is stored as 255 in an 8-bit alpha channel.
    float r, g, b, a = 1.0f;
    if (sc >= 3) {
      r = toWorking(in[0]);
      g = toWorking(in[1]);
      b = toWorking(in[2]);
      if (sc == 4) a = toWorking(in[3]);
    } else {
      // One or two channels mean grey, or grey followed by alpha, so alpha sits at index 1 here
      // and at index 3 in a four-channel pixel.
      r = g = b = toWorking(in[0]);
      if (sc == 2) a = toWorking(in[1]);
    }
    if (dc <= 2) {
      out[0] = fromWorking<D>(grey(r, g, b));
      if (dc == 2) out[1] = fromWorking<D>(a);
    } else {
      out[0] = fromWorking<D>(r);
      out[1] = fromWorking<D>(g);
      out[2] = fromWorking<D>(b);
      if (dc == 4) out[3] = fromWorking<D>(a);
    }
  }
}

// Second half of the type dispatch: itConvertPixels has fixed the source type, and dd picks the
// destination type here.
template <typename S>
void convertFrom(const S* in, int sc, void* out, int dc, int dd, int count) {
  switch (dd) {
    case IPL_DEPTH_8U:
      convertTyped(in, sc, static_cast<uint8_t*>(out), dc, count);
      break;
    case IPL_DEPTH_16U:
      convertTyped(in, sc, static_cast<uint16_t*>(out), dc, count);
      break;
    case IPL_DEPTH_32F:
      convertTyped(in, sc, static_cast<float*>(out), dc, count);
      break;
    default:
      break;
  }
}

// Equal formats allow a plain byte copy, which also serves depths that itConvertible refuses, such
// as signed 16-bit.
bool sameFormat(const IplImage* a, const IplImage* b) {
  return a->nChannels == b->nChannels && a->depth == b->depth;
}

int pixelBytes(const IplImage* image) {
  return image->nChannels * itSampleBytes(image->depth);
}

// Steps by widthStep rather than width times pixel size, because rows may end in alignment
// padding.
const unsigned char* rowOf(const IplImage* image, long y) {
  return reinterpret_cast<const unsigned char*>(image->imageData) + y * image->widthStep;
}

}  // namespace

int itSampleBytes(int depth) {
  switch (depth) {
    case IPL_DEPTH_16U:
    case IPL_DEPTH_16S_INT:
      return 2;
    case IPL_DEPTH_32F:
    case IPL_DEPTH_32S_INT:
      return 4;
    default:
      return 1;
  }
}

// The callers test this before they write, so an unsupported format leaves the destination as it
// was.
bool itConvertible(int channels, int depth) {
  return channels >= 1 && channels <= 4 &&
         (depth == IPL_DEPTH_8U || depth == IPL_DEPTH_16U || depth == IPL_DEPTH_32F);
}

// count is in pixels, not samples or bytes, and both sides are one packed run; callers with padded
// rows therefore convert row by row.
void itConvertPixels(const void* source, int sourceChannels, int sourceDepth, void* destination,
                     int destinationChannels, int destinationDepth, int count) {
  if (!itConvertible(sourceChannels, sourceDepth) ||
      !itConvertible(destinationChannels, destinationDepth))
    return;
  switch (sourceDepth) {
    case IPL_DEPTH_8U:
      convertFrom(static_cast<const uint8_t*>(source), sourceChannels, destination,
                  destinationChannels, destinationDepth, count);
      break;
    case IPL_DEPTH_16U:
      convertFrom(static_cast<const uint16_t*>(source), sourceChannels, destination,
                  destinationChannels, destinationDepth, count);
      break;
    case IPL_DEPTH_32F:
      convertFrom(static_cast<const float*>(source), sourceChannels, destination,
                  destinationChannels, destinationDepth, count);
      break;
    default:
      break;
  }
}

// Places the source's top left corner at (x, y) of the destination; either may be negative, and
// whatever falls outside is clipped.
void itCopyImageInto(const IplImage* source, IplImage* destination, int x, int y) {
  if (!source || !destination || !source->imageData || !destination->imageData) return;
  const bool convert = !sameFormat(source, destination);
  if (convert && (!itConvertible(source->nChannels, source->depth) ||
                  !itConvertible(destination->nChannels, destination->depth)))
    return;
  // With x = -2, a source 5 wide and a destination 10 wide, firstRead is 2, firstWritten is 0 and
  // count is min(3, 10) - 0 = 3.
  const long firstWritten = std::max(x, 0), firstRead = std::max(-static_cast<long>(x), 0L);
  const long count =
      std::min(static_cast<long>(x) + source->width, static_cast<long>(destination->width)) -
      firstWritten;
  // Rows are counted in the source and land on r + y: with y = -1, source height 4 and destination
  // height 2, rows 1 and 2 go to rows 0 and 1.
  const long rowBegin = std::max(-static_cast<long>(y), 0L);
  const long rowEnd =
      std::min(static_cast<long>(source->height), static_cast<long>(destination->height) - y);
  if (count <= 0 || rowBegin >= rowEnd) return;

  // An image copied into itself at an offset would read rows it has already overwritten.
  std::vector<unsigned char> snapshot;
  const unsigned char* sourceBlock = reinterpret_cast<const unsigned char*>(source->imageData);
  // Compares pixel pointers, not headers, so two headers sharing one block also get the snapshot.
  if (source->imageData == destination->imageData) {
    snapshot.assign(sourceBlock, sourceBlock + static_cast<size_t>(source->widthStep) *
                                                   static_cast<size_t>(source->height));
    sourceBlock = snapshot.data();
  }

  const int sourcePixel = pixelBytes(source), destinationPixel = pixelBytes(destination);
  const int channels = destination->nChannels, sample = itSampleBytes(destination->depth);
  const int mask = itGetChannelMask(destination);
  // Holds one converted row, reused for each r, so that the channel mask can be applied after
  // conversion.
  std::vector<unsigned char> converted(convert ? count * destinationPixel : 0);
  for (long r = rowBegin; r < rowEnd; ++r) {
    const unsigned char* in = sourceBlock + r * source->widthStep + firstRead * sourcePixel;
    if (convert) {
      itConvertPixels(in, source->nChannels, source->depth, converted.data(), channels,
                      destination->depth, static_cast<int>(count));
      in = converted.data();
    }
    unsigned char* out =
        const_cast<unsigned char*>(rowOf(destination, r + y)) + firstWritten * destinationPixel;
    // A mask of 0 means no restriction here, and the clipped row is copied whole.
    if (mask == 0) {
      std::memcpy(out, in, count * destinationPixel);
      continue;
    }
    // Bit c of the mask lets channel c be written; with mask 5 on four channels, channels 0 and 2
    // change while 1 and 3 keep their values.
    for (long i = 0; i < count; ++i, in += destinationPixel, out += destinationPixel)
      for (int c = 0; c < channels; ++c)
        if (mask & (1 << c)) std::memcpy(out + c * sample, in + c * sample, sample);
  }
}

// The caller's header stays valid but its pixel block is replaced, so pointers into the old pixels
// must not be kept. When the formats already match, the pixels still move to a new block.
void itConvertImage(IplImage* image, int channels, int depth) {
  if (!image || !image->imageData) return;
  const bool convert = image->nChannels != channels || image->depth != depth;
  if (convert &&
      (!itConvertible(image->nChannels, image->depth) || !itConvertible(channels, depth)))
    return;
  std::unique_ptr<IplImage, void (*)(IplImage*)> fresh(
      itCreateImage(image->width, image->height, channels, depth, image->origin, image->align),
      itDestroyImage);
  // The image has not been touched yet, so a failed creation leaves it intact.
  if (!fresh) return;
  // Pixel bytes only, without padding, since the two images may have different row steps.
  const size_t rowBytes = static_cast<size_t>(image->width) * pixelBytes(image);
  for (int y = 0; y < image->height; ++y) {
    void* out = itGetImageRow(fresh.get(), y);
    if (convert)
      itConvertPixels(rowOf(image, y), image->nChannels, image->depth, out, channels, depth,
                      image->width);
    else
      std::memcpy(out, rowOf(image, y), rowBytes);
  }
  itTakeBlock(image, fresh.get());
}

// Moves the pixel block and its describing fields from fresh to image, releasing the old block
// first. The two must be different headers, and the caller still has to release the header of
// fresh.
void itTakeBlock(IplImage* image, IplImage* fresh) {
  iplDeallocateImage(image);
  image->imageData = fresh->imageData;
  image->imageDataOrigin = fresh->imageDataOrigin;
  image->width = fresh->width;
  image->height = fresh->height;
  image->nChannels = fresh->nChannels;
  image->depth = fresh->depth;
  image->origin = fresh->origin;
  image->align = fresh->align;
  image->widthStep = fresh->widthStep;
  image->imageSize = fresh->imageSize;
  // Ownership has passed to image; without clearing these, destroying fresh would release the
  // block that image now uses.
  fresh->imageData = nullptr;
  fresh->imageDataOrigin = nullptr;
}
