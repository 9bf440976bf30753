// PNG files in memory through libpng: the fast encoder for what the program writes and the
// decoder behind imageio's PNG reads.
#include "pngcodec.h"

#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

namespace pngcodec {
namespace {

// Pictures whose pixel block would reach 2 GiB are refused, as imageio does for every format.
const int64_t MAX_IMAGE_BYTES = (int64_t{1} << 31) - 1;

// Level 1 with the Up filter and run-length matching: a fraction of the default level's time
// for files a little larger; any PNG reader reads them.
const int ZLIB_LEVEL = 1;
const int ZLIB_STRATEGY = Z_RLE;
const int ROW_FILTER = PNG_FILTER_UP;
// Larger IDAT chunks mean fewer calls into zlib and fewer chunk headers.
const size_t COMPRESSION_BUFFER = 1 << 17;

bool littleEndianMachine() {
  const uint16_t probe = 1;
  unsigned char first;
  std::memcpy(&first, &probe, 1);
  return first == 1;
}

// libpng reports errors through these: the message is kept and control returns to the
// setjmp of the running step. Warnings are dropped.
struct Session {
  char message[200] = "";
};

void onError(png_structp png, png_const_charp text) {
  auto* session = static_cast<Session*>(png_get_error_ptr(png));
  std::snprintf(session->message, sizeof session->message, "%s", text);
  png_longjmp(png, 1);
}

void onWarning(png_structp, png_const_charp) {}

// Output: appended to a byte vector.
void appendBytes(png_structp png, png_bytep data, png_size_t count) {
  auto* out = static_cast<std::vector<unsigned char>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + count);
}

void flushNothing(png_structp) {}

// Input: a memory block read from its start; reading past the end is an error.
struct Source {
  const unsigned char* data;
  size_t size;
  size_t offset;
};

void readBytes(png_structp png, png_bytep out, png_size_t count) {
  auto* source = static_cast<Source*>(png_get_io_ptr(png));
  if (count > source->size - source->offset) png_error(png, "truncated file");
  std::memcpy(out, source->data + source->offset, count);
  source->offset += count;
}

int colourType(int channels) {
  switch (channels) {
    case 1:
      return PNG_COLOR_TYPE_GRAY;
    case 2:
      return PNG_COLOR_TYPE_GRAY_ALPHA;
    case 3:
      return PNG_COLOR_TYPE_RGB;
    default:
      return PNG_COLOR_TYPE_RGBA;
  }
}

// The libpng part of encoding. Only plain data lives in this frame, since a libpng error
// leaves it through longjmp.
bool encodeRows(png_structp png, png_infop info, const ITImage& image, bool swapRedBlue,
                std::vector<unsigned char>* out) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, out, appendBytes, flushNothing);
  const int bits = image.getDepth() == IPL_DEPTH_16U ? 16 : 8;
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.getWidth()),
               static_cast<png_uint_32>(image.getHeight()), bits,
               colourType(image.getNumChannels()), PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, ZLIB_LEVEL);
  png_set_compression_strategy(png, ZLIB_STRATEGY);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, ROW_FILTER);
  png_set_compression_buffer_size(png, COMPRESSION_BUFFER);
  png_write_info(png, info);
  // Both transformations work on libpng's copy of each row; the image stays as it is.
  if (bits == 16 && littleEndianMachine()) png_set_swap(png);
  if (swapRedBlue) png_set_bgr(png);
  for (int y = 0; y < image.getHeight(); ++y)
    png_write_row(png, static_cast<png_const_bytep>(image.getRow(y)));
  png_write_end(png, info);
  return true;
}

// What the file's header says, after the transformations of the layout are set up.
struct Header {
  png_uint_32 width;
  png_uint_32 height;
  int channels;
  int bits;
  size_t rowBytes;
};

bool readHeader(png_structp png, png_infop info, Source* source, Layout layout, Header* header) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_read_fn(png, source, readBytes);
  png_read_info(png, info);
  const int type = png_get_color_type(png, info);
  const int bits = png_get_bit_depth(png, info);
  if (layout == Layout::RGB8) {
    if (type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GRAY_ALPHA) {
      if (bits < 8) png_set_expand_gray_1_2_4_to_8(png);
      png_set_gray_to_rgb(png);
    }
    // Also drops the alpha that expanding a palette with a transparency chunk adds.
    png_set_strip_alpha(png);
    if (bits == 16) png_set_strip_16(png);
  } else {
    if (type == PNG_COLOR_TYPE_PALETTE && bits < 8) png_set_packing(png);
    if (type == PNG_COLOR_TYPE_GRAY && bits < 8) png_set_expand_gray_1_2_4_to_8(png);
    // A transparency chunk of a grey or colour file becomes an alpha channel.
    if (type != PNG_COLOR_TYPE_PALETTE && png_get_valid(png, info, PNG_INFO_tRNS))
      png_set_tRNS_to_alpha(png);
    if (bits == 16 && littleEndianMachine()) png_set_swap(png);
  }
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  header->width = png_get_image_width(png, info);
  header->height = png_get_image_height(png, info);
  header->channels = png_get_channels(png, info);
  header->bits = png_get_bit_depth(png, info);
  header->rowBytes = png_get_rowbytes(png, info);
  return true;
}

bool readRows(png_structp png, png_infop info, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_image(png, rows);
  png_read_end(png, info);
  return true;
}

struct WriteStructs {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~WriteStructs() { png_destroy_write_struct(&png, &info); }
};

struct ReadStructs {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~ReadStructs() { png_destroy_read_struct(&png, &info, nullptr); }
};

}  // namespace

bool encodable(const ITImage& image) {
  const int depth = image.getDepth();
  const int channels = image.getNumChannels();
  return (depth == IPL_DEPTH_8U || depth == IPL_DEPTH_16U) && channels >= 1 && channels <= 4;
}

bool encode(const ITImage& image, bool swapRedBlue, std::vector<unsigned char>* out,
            std::string* error) {
  out->clear();
  if (!encodable(image) || image.getWidth() <= 0 || image.getHeight() <= 0) {
    *error = "only 8- and 16-bit images of 1 to 4 channels are written as PNG";
    return false;
  }
  Session session;
  WriteStructs structs;
  structs.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &session, onError, onWarning);
  if (structs.png != nullptr) structs.info = png_create_info_struct(structs.png);
  if (structs.info == nullptr) {
    *error = "out of memory";
    return false;
  }
  // Filtered rows compress to well under their raw size; one reservation avoids most regrowth.
  out->reserve(static_cast<size_t>(image.getHeight()) * image.getWidth() * image.getNumChannels() *
               image.getBPC() / 2);
  if (!encodeRows(structs.png, structs.info, image, swapRedBlue, out)) {
    *error = session.message;
    out->clear();
    return false;
  }
  return true;
}

bool isPng(const void* data, size_t size) {
  return size >= 8 && png_sig_cmp(static_cast<png_const_bytep>(data), 0, 8) == 0;
}

ITImage* decode(const void* data, size_t size, Layout layout, std::string* error) {
  if (!isPng(data, size)) {
    *error = "not a PNG file";
    return nullptr;
  }
  Session session;
  ReadStructs structs;
  structs.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &session, onError, onWarning);
  if (structs.png != nullptr) structs.info = png_create_info_struct(structs.png);
  if (structs.info == nullptr) {
    *error = "out of memory";
    return nullptr;
  }
  Source source{static_cast<const unsigned char*>(data), size, 0};
  Header header{};
  if (!readHeader(structs.png, structs.info, &source, layout, &header)) {
    *error = session.message;
    return nullptr;
  }
  const int bytesPerSample = header.bits == 16 ? 2 : 1;
  const int64_t stride = (int64_t{header.width} * header.channels * bytesPerSample + 7) / 8 * 8;
  if (header.width == 0 || header.height == 0 || stride * header.height > MAX_IMAGE_BYTES) {
    *error = "image size out of range";
    return nullptr;
  }
  if (header.channels < 1 || header.channels > 4 || (header.bits != 8 && header.bits != 16) ||
      header.rowBytes != size_t{header.width} * header.channels * bytesPerSample) {
    *error = "unsupported pixel layout";
    return nullptr;
  }
  // Every row is overwritten, so only the bytes after each row's pixels get the white that a
  // filled image has there.
  auto image = std::make_unique<ITImage>(static_cast<int>(header.width),
                                         static_cast<int>(header.height), header.channels,
                                         header.bits == 16 ? IPL_DEPTH_16U : IPL_DEPTH_8U, false);
  const size_t padding = static_cast<size_t>(image->getSpan()) - header.rowBytes;
  std::vector<png_bytep> rows(header.height);
  for (png_uint_32 y = 0; y < header.height; ++y) {
    rows[y] = static_cast<png_bytep>(image->getRow(static_cast<int>(y)));
    if (padding > 0) std::memset(rows[y] + header.rowBytes, 0xFF, padding);
  }
  if (!readRows(structs.png, structs.info, rows.data())) {
    *error = session.message;
    return nullptr;
  }
  return image.release();
}

}  // namespace pngcodec
