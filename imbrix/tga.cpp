// Our Truevision TGA codec: decoding of raw and run-length true colour, grey and colour-mapped
// files of either origin into a wanted layout, and the toolkit's writer.
#include "tga.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "inputfile.h"
#include "safefile.h"

namespace {

// Decodes TGA bytes held in memory into an image record, and codes a record back into a TGA file.
// On loading, a Decoder reads the header, settles the pixel layout, expands the stored pixels into
// one buffer in file order, then walks the wanted rows and converts each pixel. The steps share
// the Decoder's header, data position and formats, so the layout must be read before the pixels,
// and the pixels before the conversion. The record is filled in only after the last pixel has
// converted. Writing goes the other way: header and rows are built in memory and handed over as
// one block for an all-or-nothing write.
const int HEADER_BYTES = 18;
const char ID_TEXT[] = "written with libtarga";
// The terminating zero is left out of the count: the ID field is delimited by the length in the
// header, not by a terminator.
const int ID_BYTES = sizeof(ID_TEXT) - 1;

// The run-length types are the raw ones plus 8. baseType() and the type byte in tgaWrite() depend
// on this: 10 & 7 gives 2, and 2 + 8 gives 10.
enum {
  TYPE_MAPPED = 1,
  TYPE_TRUE_COLOUR = 2,
  TYPE_GREY = 3,
  TYPE_RLE_MAPPED = 9,
  TYPE_RLE_TRUE_COLOUR = 10,
  TYPE_RLE_GREY = 11
};

// Built byte by byte, low byte first, so the result does not depend on the machine's byte order
// and p may have any alignment. The bytes 0x80 0x02 give 640.
unsigned le16(const unsigned char* p) {
  return p[0] | (p[1] << 8);
}

// The header fields as plain integers, with the descriptor byte split by the accessors. baseType()
// and runLength() mean something only for the six types that readLayout() accepts; other values of
// imageType are refused there.
struct Header {
  int idLength, mapType, imageType;
  int mapFirst, mapLength, mapEntryBits;
  int width, height, pixelBits, descriptor;
  int attributeBits() const { return descriptor & 15; }
  bool rightToLeft() const { return (descriptor & 0x10) != 0; }
  bool topFirst() const { return (descriptor & 0x20) != 0; }
  int baseType() const { return imageType & 7; }
  bool runLength() const { return imageType >= TYPE_RLE_MAPPED; }
};

// Needs HEADER_BYTES readable bytes at p; Decoder checks the size before calling. Bytes 8 to 11,
// the image origin, are skipped because decoding does not use them.
Header parseHeader(const unsigned char* p) {
  Header h;
  h.idLength = p[0];
  h.mapType = p[1];
  h.imageType = p[2];
  h.mapFirst = le16(p + 3);
  h.mapLength = le16(p + 5);
  h.mapEntryBits = p[7];
  h.width = le16(p + 12);
  h.height = le16(p + 14);
  h.pixelBits = p[16];
  h.descriptor = p[17];
  return h;
}

// How a stored pixel (or colour-map entry) becomes samples: channels 1 grey, 2 grey + alpha,
// 3 RGB, 4 RGBA, each of bits 8 or 16.
struct PixelFormat {
  int bits = 0;      // bits of one stored pixel
  int channels = 0;  // decoded channels
  int sampleBits = 8;
  bool alphaBit = false;  // 16-bit 5-5-5 pixels: top bit is alpha
  bool grey = false;
};

// The stored layouts this reader knows; false for any other combination.
bool colourFormat(int bits, int attributeBits, PixelFormat* f) {
  f->bits = bits;
  f->grey = false;
  f->sampleBits = 8;
  f->alphaBit = false;
  switch (bits) {
    case 15:
      f->channels = 3;
      return true;
    case 16:
      // The top bit counts as alpha only when the header declares attribute bits; otherwise the
      // pixel decodes as plain RGB and the bit is ignored.
      f->alphaBit = attributeBits > 0;
      f->channels = f->alphaBit ? 4 : 3;
      return true;
    case 24:
      f->channels = 3;
      return true;
    case 32:
      f->channels = 4;
      return true;
    case 48:
      f->channels = 3;
      f->sampleBits = 16;
      return true;
    case 64:
      f->channels = 4;
      f->sampleBits = 16;
      return true;
    default:
      return false;
  }
}

// The grey counterpart of colourFormat(). A depth of 32 means two 16-bit samples here, but four
// 8-bit ones in colourFormat(), so the image type must pick the function before the depth is read.
bool greyFormat(int bits, int attributeBits, PixelFormat* f) {
  f->bits = bits;
  f->grey = true;
  f->sampleBits = 8;
  switch (bits) {
    case 8:
      f->channels = 1;
      return true;
    // Two bytes are grey + alpha when attribute bits are declared, else one 16-bit sample.
    case 16:
      f->channels = attributeBits > 0 ? 2 : 1;
      f->sampleBits = attributeBits > 0 ? 8 : 16;
      return true;
    case 32:
      f->channels = 2;
      f->sampleBits = 16;
      return true;
    default:
      return false;
  }
}

// Stored pixel -> samples in file order R, G, B, A (or grey, alpha).
void decodePixel(const unsigned char* p, const PixelFormat& f, unsigned* s) {
  if (f.grey) {
    if (f.sampleBits == 8) {
      s[0] = p[0];
      if (f.channels == 2) s[1] = p[1];
    } else {
      s[0] = le16(p);
      if (f.channels == 2) s[1] = le16(p + 2);
    }
    return;
  }
  switch (f.bits) {
    case 15:
    case 16: {
      unsigned v = le16(p);
      // Repeats the top three bits at the bottom so that the full range is reached: 31 becomes 248
      // | 7 = 255, where a plain shift would stop at 248. 16 becomes 128 | 4 = 132.
      auto widen = [](unsigned five) { return (five << 3) | (five >> 2); };
      s[0] = widen((v >> 10) & 31);
      s[1] = widen((v >> 5) & 31);
      s[2] = widen(v & 31);
      if (f.channels == 4) s[3] = (v & 0x8000) ? 255 : 0;
      return;
    }
    case 24:
    case 32:
      s[0] = p[2];
      s[1] = p[1];
      s[2] = p[0];
      if (f.channels == 4) s[3] = p[3];
      return;
    default:  // 48, 64
      // Same blue-first order as the 8-bit case, with two bytes per sample, so red starts at byte
      // 4 and alpha at byte 6.
      s[0] = le16(p + 4);
      s[1] = le16(p + 2);
      s[2] = le16(p);
      if (f.channels == 4) s[3] = le16(p + 6);
      return;
  }
}

// Converts decoded samples to the wanted channels and sample width. Grey of colour is
// (3 R + 11 G + 2 B) / 16 and width changes multiply by 257 or divide by 257, all computed as
// one exact fraction and truncated once.
struct Converter {
  int fileChannels, fileBits, channels, bits;
  // Takes a value in sixteenths, so that the grey weights and the width change share one division.
  // Pure red 255 as 16-bit grey is 765 * 257 / 16 = 12287; truncating to 47 first would give 47 *
  // 257 = 12079. The largest product, 16 * 255 * 257, fits easily in an unsigned.
  unsigned scale(unsigned sixteenths) const {
    if (fileBits == bits) return sixteenths / 16;
    if (fileBits < bits) return sixteenths * 257 / 16;
    return sixteenths / (16 * 257);
  }
  // s holds fileChannels samples and out receives channels samples; both are in R, G, B, A or
  // grey, alpha order. Alpha is the last file channel when the count is even, and is scaled like
  // any other sample. The grey weights add up to 16, so a colour with equal samples keeps its
  // value as grey.
  void apply(const unsigned* s, unsigned* out) const {
    const unsigned maximum = bits == 16 ? 65535 : 255;
    const bool colour = fileChannels >= 3;
    const bool alpha = fileChannels == 2 || fileChannels == 4;
    const unsigned alphaValue = alpha ? scale(16 * s[fileChannels - 1]) : maximum;
    if (channels <= 2) {
      out[0] = colour ? scale(3 * s[0] + 11 * s[1] + 2 * s[2]) : scale(16 * s[0]);
      if (channels == 2) out[1] = alphaValue;
      return;
    }
    for (int c = 0; c < 3; ++c) out[c] = scale(16 * s[colour ? c : 0]);
    if (channels == 4) out[3] = alphaValue;
  }
};

// One decoding run over bytes it does not own: data must stay valid while the object is used,
// since map_ points into it as well. After a false result, error holds the reason.
class Decoder {
 public:
  Decoder(const unsigned char* data, size_t size) : data_(data), size_(size) {}
  const char* error = nullptr;

  bool decode(int channels, bool sixteenBit, int rowOrder, int alignment, TgaImage* image) {
    if (channels < 1 || channels > 4) return refuse("wanted channel count not 1 to 4");
    if (size_ < HEADER_BYTES) return refuse("file shorter than its header");
    h_ = parseHeader(data_);
    if (!readLayout()) return false;
    std::vector<unsigned char> stored;
    if (!readStored(&stored)) return false;
    return convert(stored, channels, sixteenBit ? 16 : 8, rowOrder, alignment, image);
  }

  // The file's own channel count and sample width, from its header alone.
  bool layout(int* channels, int* sampleBits) {
    if (size_ < HEADER_BYTES) return refuse("file shorter than its header");
    h_ = parseHeader(data_);
    if (!readLayout()) return false;
    *channels = colour_.channels;
    *sampleBits = colour_.sampleBits;
    return true;
  }

 private:
  // Returns false so that a check can record its reason and leave in one statement. The reasons
  // are string literals, so callers may keep the pointer after the Decoder is gone.
  bool refuse(const char* reason) {
    error = reason;
    return false;
  }

  // Leaves position_ at the first pixel byte and fills two formats: stored_ for what each pixel
  // occupies in the file, colour_ for what decodePixel() reads. They differ only for colour-mapped
  // files, where a pixel is an index and the colour comes from the map.
  bool readLayout() {
    const int base = h_.baseType();
    if (h_.imageType != TYPE_MAPPED && h_.imageType != TYPE_TRUE_COLOUR &&
        h_.imageType != TYPE_GREY && h_.imageType != TYPE_RLE_MAPPED &&
        h_.imageType != TYPE_RLE_TRUE_COLOUR && h_.imageType != TYPE_RLE_GREY)
      return refuse("unknown image type");
    if (h_.width == 0 || h_.height == 0) return refuse("image without pixels");
    if (h_.mapType > 1) return refuse("unknown colour map type");
    position_ = HEADER_BYTES + static_cast<size_t>(h_.idLength);
    // Keeps position_ within the data, here and after the map below; readStored() subtracts it
    // from size_, which would wrap around if it were larger.
    if (position_ > size_) return refuse("image ID does not fit the file");
    // A map is stepped over even when the image type does not use it, because the pixels start
    // behind it.
    if (h_.mapType == 1) {
      const size_t entryBytes = (h_.mapEntryBits + 7) / 8;
      const size_t mapBytes = entryBytes * h_.mapLength;
      if (position_ + mapBytes > size_) return refuse("colour map does not fit the file");
      map_ = data_ + position_;
      position_ += mapBytes;
    }
    if (base == TYPE_MAPPED) {
      if (h_.mapType != 1 || h_.mapLength == 0) return refuse("colour-mapped without a map");
      if (h_.pixelBits != 8 && h_.pixelBits != 16) return refuse("unknown colour index depth");
      if (!colourFormat(h_.mapEntryBits, h_.attributeBits(), &colour_) || colour_.sampleBits != 8)
        return refuse("unknown colour map entry depth");
      stored_.bits = h_.pixelBits;
      return true;
    }
    const bool known = base == TYPE_GREY ? greyFormat(h_.pixelBits, h_.attributeBits(), &colour_)
                                         : colourFormat(h_.pixelBits, h_.attributeBits(), &colour_);
    if (!known) return refuse("unknown pixel depth");
    stored_ = colour_;
    return true;
  }

  // The stored pixels in file order, pixelBytes each, with run-length packets expanded.
  bool readStored(std::vector<unsigned char>* stored) {
    // Rounded up to whole bytes, so 15-bit pixels take two.
    const size_t pixelBytes = (stored_.bits + 7) / 8;
    const size_t pixels = static_cast<size_t>(h_.width) * h_.height;
    const size_t left = size_ - position_;
    const unsigned char* in = data_ + position_;
    // Nothing of 2 GiB or more is allocated, whatever the file claims.
    if (pixels * pixelBytes > static_cast<size_t>(INT_MAX)) return refuse("image too large");
    if (!h_.runLength()) {
      if (pixels * pixelBytes > left) return refuse("pixel data does not fit the file");
      stored->assign(in, in + pixels * pixelBytes);
      return true;
    }
    // Each packet of 1 + pixelBytes bytes yields at most 128 pixels: a larger image cannot be
    // in the file, so nothing is allocated for it.
    if (pixels / 128 > left / (1 + pixelBytes)) return refuse("pixel data does not fit the file");
    stored->resize(pixels * pixelBytes);
    unsigned char* out = stored->data();
    size_t done = 0, at = 0;
    while (done < pixels) {
      if (at >= left) return refuse("run-length data ends early");
      const unsigned packet = in[at++];
      // The low seven bits hold the count less one: 0x82 is one pixel repeated three times, 0x02
      // is three pixels stored one after another.
      const size_t count = (packet & 0x7f) + 1;
      // The limit is the whole image, not the row, so a packet that continues into the next row is
      // accepted. Comparing with what remains keeps the copies below inside the buffer.
      if (count > pixels - done) return refuse("run-length packet runs past the image");
      const size_t bytes = (packet & 0x80) ? pixelBytes : count * pixelBytes;
      if (bytes > left - at) return refuse("run-length data ends early");
      if (packet & 0x80) {
        for (size_t i = 0; i < count; ++i)
          std::copy(in + at, in + at + pixelBytes, out + (done + i) * pixelBytes);
      } else {
        std::copy(in + at, in + at + bytes, out + done * pixelBytes);
      }
      at += bytes;
      done += count;
    }
    return true;
  }

  // Walks the output in memory order and looks up the matching file pixel for each place, so row
  // order, column order and colour map are all resolved in one pass. A colour index outside the
  // map ends the run before anything is assigned to *image.
  bool convert(const std::vector<unsigned char>& stored, int channels, int bits, int rowOrder,
               int alignment, TgaImage* image) {
    const size_t align = alignment > 0 ? alignment : 1;
    // Rounds the row up to a multiple of align: 5 RGB pixels of 8 bits take 15 bytes, and with an
    // alignment of 4 the row becomes (15 + 3) / 4 * 4 = 16.
    const size_t rowBytes =
        (static_cast<size_t>(h_.width) * channels * (bits / 8) + align - 1) / align * align;
    if (rowBytes * h_.height > static_cast<size_t>(INT_MAX)) return refuse("image too large");
    const size_t pixelBytes = (stored_.bits + 7) / 8;
    const size_t mapEntryBytes = (h_.mapEntryBits + 7) / 8;
    const bool mapped = h_.baseType() == TYPE_MAPPED;
    const Converter converter{colour_.channels, colour_.sampleBits, channels, bits};

    // Zero-filled, so the padding at the end of each row has a defined value.
    std::vector<unsigned char> block(rowBytes * h_.height, 0);
    unsigned samples[4] = {0, 0, 0, 0}, out[4];
    for (int m = 0; m < h_.height; ++m) {
      // Goes through the row number counted from the top of the picture. With height 4, a
      // bottom-first file and a top-first result, memory row 0 has top 0 and comes from file row
      // 3; for a bottom-first result, top is 3 and file row 0 is used.
      const int top = rowOrder == TGA_BOTTOM_FIRST ? h_.height - 1 - m : m;
      const int fileRow = h_.topFirst() ? top : h_.height - 1 - top;
      unsigned char* row = block.data() + m * rowBytes;
      for (int x = 0; x < h_.width; ++x) {
        const int fileColumn = h_.rightToLeft() ? h_.width - 1 - x : x;
        const unsigned char* p =
            stored.data() + (static_cast<size_t>(fileRow) * h_.width + fileColumn) * pixelBytes;
        if (mapped) {
          // The map holds entries from mapFirst on: with mapFirst 10, a stored 12 selects entry 2.
          // The subtraction is signed so that a stored value below mapFirst turns negative and is
          // refused.
          const long index = static_cast<long>(pixelBytes == 1 ? p[0] : le16(p)) - h_.mapFirst;
          if (index < 0 || index >= h_.mapLength) return refuse("colour index outside the map");
          p = map_ + index * mapEntryBytes;
        }
        decodePixel(p, colour_, samples);
        converter.apply(samples, out);
        for (int c = 0; c < channels; ++c) {
          if (bits == 8) {
            row[x * channels + c] = static_cast<unsigned char>(out[c]);
          } else {
            // Stored in the machine's own byte order, as the record requires. The copy goes byte
            // by byte because row may have any alignment.
            const uint16_t v = static_cast<uint16_t>(out[c]);
            std::copy(reinterpret_cast<const unsigned char*>(&v),
                      reinterpret_cast<const unsigned char*>(&v) + 2, row + (x * channels + c) * 2);
          }
        }
      }
    }
    image->width = h_.width;
    image->height = h_.height;
    image->channels = channels;
    image->sampleBits = bits;
    image->rowOrder = rowOrder == TGA_BOTTOM_FIRST ? TGA_BOTTOM_FIRST : TGA_TOP_FIRST;
    image->alignment = static_cast<int>(align);
    image->bytesPerRow = static_cast<int>(rowBytes);
    image->block = std::move(block);
    // Taken from the record's own block after the move, so that rows points at the buffer the
    // record now owns.
    image->rows = image->block.data();
    return true;
  }

  const unsigned char* data_;
  size_t size_;
  size_t position_ = 0;
  Header h_{};
  const unsigned char* map_ = nullptr;
  PixelFormat stored_, colour_;
};

// Low byte first, the reverse of le16(). Only the low 16 bits of v are kept.
void put16(std::vector<unsigned char>& out, unsigned v) {
  out.push_back(v & 0xff);
  out.push_back((v >> 8) & 0xff);
}

// One pixel as stored in the file: blue first for colour, 16-bit samples little-endian.
void storePixel(const TgaImage& image, const unsigned char* p, std::vector<unsigned char>& out) {
  // Swaps red and blue and leaves green and alpha in place; one- and two-channel pixels skip the
  // table and keep their order.
  const int order3[4] = {2, 1, 0, 3};
  for (int c = 0; c < image.channels; ++c) {
    const int source = image.channels >= 3 ? order3[c] : c;
    if (image.sampleBits == 8) {
      out.push_back(p[source]);
    } else {
      uint16_t v;
      std::copy(p + 2 * source, p + 2 * source + 2, reinterpret_cast<unsigned char*>(&v));
      put16(out, v);
    }
  }
}

// One row as run-length packets that stay within the row.
void storeRunLengthRow(const TgaImage& image, const unsigned char* row,
                       std::vector<unsigned char>& out) {
  const size_t pixel = static_cast<size_t>(image.channels) * image.sampleBits / 8;
  // Compares whole pixels in memory form, before storePixel() reorders them; equal there means
  // equal in the file.
  auto same = [&](int a, int b) {
    return std::equal(row + a * pixel, row + (a + 1) * pixel, row + b * pixel);
  };
  // Pixels A A A B C C become a run of 3, a raw packet holding B, and a run of 2. Each pass stores
  // at least one pixel, so x always advances.
  int x = 0;
  while (x < image.width) {
    int run = 1;
    while (x + run < image.width && run < 128 && same(x, x + run)) ++run;
    if (run > 1) {
      out.push_back(static_cast<unsigned char>(0x80 | (run - 1)));
      storePixel(image, row + x * pixel, out);
      x += run;
      continue;
    }
    int raw = 1;
    // The raw packet ends before a pixel that equals its successor, leaving that pair to start a
    // run packet. The last pixel of the row has no successor and joins the raw packet if there is
    // room. Both packet kinds stop at 128 pixels, the most that seven count bits can hold.
    while (x + raw < image.width && raw < 128 &&
           !(x + raw + 1 < image.width && same(x + raw, x + raw + 1)))
      ++raw;
    out.push_back(static_cast<unsigned char>(raw - 1));
    for (int i = 0; i < raw; ++i) storePixel(image, row + (x + i) * pixel, out);
    x += raw;
  }
}

}  // namespace

// Gives no reason on failure; tgaLoadMemoryChecked() is the variant that does.
bool tgaLoadMemory(const unsigned char* data, size_t size, int channels, bool sixteenBit,
                   int rowOrder, int alignment, TgaImage* image) {
  if (!data || !image) return false;
  Decoder decoder(data, size);
  return decoder.decode(channels, sixteenBit, rowOrder, alignment, image);
}

bool tgaFileLayout(const unsigned char* data, size_t size, int* channels, int* sampleBits,
                   const char** reason) {
  if (!data || !channels || !sampleBits) return false;
  Decoder decoder(data, size);
  if (decoder.layout(channels, sampleBits)) return true;
  if (reason) *reason = decoder.error;
  return false;
}

bool tgaLoadMemoryChecked(const unsigned char* data, size_t size, int channels, bool sixteenBit,
                          int rowOrder, int alignment, TgaImage* image, const char** reason) {
  if (!data || !image) return false;
  Decoder decoder(data, size);
  if (decoder.decode(channels, sixteenBit, rowOrder, alignment, image)) return true;
  if (reason) *reason = decoder.error;
  return false;
}

bool tgaLoad(const char* name, int channels, bool sixteenBit, int rowOrder, int alignment,
             TgaImage* image) {
  if (!name || !image) return false;
  const InputFile file(name);
  std::vector<unsigned char> data;
  std::string reason;
  // When opening failed the reason comes from the file object; when only the reading failed it
  // comes from readAll(), hence the choice in the message.
  if (file.failed() || !file.readAll(&data, &reason)) {
    std::cerr << "tgaLoad: cannot open " << name << ": " << (file.failed() ? file.reason() : reason)
              << std::endl;
    return false;
  }
  Decoder decoder(data.data(), data.size());
  if (decoder.decode(channels, sixteenBit, rowOrder, alignment, image)) return true;
  std::cerr << "tgaLoad: " << (decoder.error ? decoder.error : "unreadable") << ": " << name
            << std::endl;
  return false;
}

bool tgaWrite(const char* name, const TgaImage& image, int runLength) {
  if (!name) return false;
  // Width and height go into 16-bit fields, and put16() would cut a larger number down: 65536
  // would be stored as 0. The check comes before any byte is built, so a refused record leaves an
  // existing file alone.
  if (image.width < 1 || image.width > 65535 || image.height < 1 || image.height > 65535 ||
      image.channels < 1 || image.channels > 4 ||
      (image.sampleBits != 8 && image.sampleBits != 16) || !image.rows) {
    std::cerr << "tgaWrite: unsupported image for " << name << std::endl;
    return false;
  }
  std::vector<unsigned char> out;
  out.push_back(ID_BYTES);
  out.push_back(0);  // no colour map
  out.push_back(static_cast<unsigned char>((image.channels <= 2 ? TYPE_GREY : TYPE_TRUE_COLOUR) +
                                           (runLength ? 8 : 0)));
  for (int i = 0; i < 5; ++i) out.push_back(0);  // colour map fields
  put16(out, 0);                                 // x origin
  put16(out, 0);                                 // y origin
  put16(out, image.width);
  put16(out, image.height);
  out.push_back(static_cast<unsigned char>(image.channels * image.sampleBits));
  const int rowOrder = image.rowOrder == TGA_BOTTOM_FIRST ? TGA_BOTTOM_FIRST : TGA_TOP_FIRST;
  // The attribute field has four bits: 16-bit samples declare none rather than spill into the
  // right-to-left bit.
  const int attributeBits =
      (image.channels == 2 || image.channels == 4) ? (image.sampleBits & 15) : 0;
  // The row order constants are chosen to fit here: TGA_TOP_FIRST is 2, and 2 * 16 = 0x20 is the
  // bit that topFirst() tests. Top-first 8-bit RGBA gives 0x28. Wide samples with alpha still read
  // back correctly without attribute bits, since depths 32 (grey) and 64 imply the alpha channel.
  out.push_back(static_cast<unsigned char>(rowOrder * 16 + attributeBits));
  out.insert(out.end(), ID_TEXT, ID_TEXT + ID_BYTES);

  const size_t pixel = static_cast<size_t>(image.channels) * image.sampleBits / 8;
  for (int y = 0; y < image.height; ++y) {
    const unsigned char* row = image.row(y);
    if (runLength) {
      storeRunLengthRow(image, row, out);
      continue;
    }
    // Steps by pixels within the row, so the padding that bytesPerRow may include is not written
    // to the file.
    for (int x = 0; x < image.width; ++x) storePixel(image, row + x * pixel, out);
  }
  std::string reason;
  if (writeWholeFile(name, out.data(), out.size(), &reason)) return true;
  std::cerr << "tgaWrite: cannot write " << name << ": " << reason << std::endl;
  return false;
}
