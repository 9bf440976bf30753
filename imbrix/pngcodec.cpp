// PNG files in memory: the banded encoder for what the program writes, and the decoder behind
// imageio's PNG reads, banded for files that allow it and through libpng for all others.
#include "pngcodec.h"

#include <png.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "pngbands.h"

namespace pngcodec {
namespace {

// Pictures whose pixel block would reach 2 GiB are refused, as imageio does for every format.
const int64_t MAX_IMAGE_BYTES = (int64_t{1} << 31) - 1;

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
  return pngbands::encode(image, swapRedBlue, out, error);
}

bool isPng(const void* data, size_t size) {
  return size >= 8 && png_sig_cmp(static_cast<png_const_bytep>(data), 0, 8) == 0;
}

ITImage* decode(const void* data, size_t size, Layout layout, std::string* error) {
  if (isPng(data, size))
    if (ITImage* image = pngbands::decode(data, size, layout)) return image;
  return decodeWithoutBands(data, size, layout, error);
}

ITImage* decodeWithoutBands(const void* data, size_t size, Layout layout, std::string* error) {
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
