// PNG files in bands of rows: the parallel encoder of the files the program writes, and the
// parallel decoder of files that carry its band index.
#include "pngbands.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "parallel.h"

namespace pngbands {

const char INDEX_CHUNK[5] = "rbIX";

namespace {

// Bands of at least this much filtered data lose next to nothing to the compressor's fresh start
// at every band.
const uint64_t MIN_BAND_BYTES = uint64_t{256} << 10;
// The stream is cut into IDAT chunks of at most this size (and at every band's end).
const size_t MAX_PIECE = size_t{1} << 20;
// zlib counts its input and output in 32-bit numbers.
const size_t MAX_ZLIB_CALL = size_t{1} << 30;
// Level 1 with run-length matching: a fraction of the default level's time, files a little
// larger. The window of 32 KiB is what the stream's header announces.
const int ZLIB_LEVEL = 1;
const int ZLIB_STRATEGY = Z_RLE;
const int ZLIB_WINDOW_BITS = 15;
const int ZLIB_MEMORY_LEVEL = 8;
// The stream's header: deflate, 32 KiB window, fastest level, no preset dictionary.
const unsigned char ZLIB_HEADER[2] = {0x78, 0x01};
const unsigned char SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// Pictures whose pixel block would reach 2 GiB are refused, as imageio does for every format.
const int64_t MAX_IMAGE_BYTES = (int64_t{1} << 31) - 1;
// What libpng refuses by default, as a reader and as a writer: wider or higher images, and
// chunks other than image data above this size. Such files are neither written nor read here.
const uint32_t MAX_WIDTH = PNG_USER_WIDTH_MAX;
const uint32_t MAX_HEIGHT = PNG_USER_HEIGHT_MAX;
const uint32_t MAX_CHUNK = PNG_USER_CHUNK_MALLOC_MAX;
const uint32_t MAX_CHUNK_LENGTH = 0x7FFFFFFFu;
// Deflate packs at most 258 bytes into two bits; a stream that claims more rows than that is
// broken, and is left to libpng before anything is allocated for it.
const uint64_t MAX_INFLATE_RATIO = 1032;
// The decoder unfilters rows in groups of about this many bytes, so that they stay in cache.
const size_t ROW_GROUP_BYTES = size_t{64} << 10;

enum RowFilter : unsigned char { NONE = 0, SUB = 1, UP = 2, AVERAGE = 3, PAETH = 4 };

bool littleEndianMachine() {
  const uint16_t probe = 1;
  unsigned char first;
  std::memcpy(&first, &probe, 1);
  return first == 1;
}

uint32_t bigEndian(const unsigned char* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

void putBigEndian(unsigned char* p, uint32_t value) {
  p[0] = static_cast<unsigned char>(value >> 24);
  p[1] = static_cast<unsigned char>(value >> 16);
  p[2] = static_cast<unsigned char>(value >> 8);
  p[3] = static_cast<unsigned char>(value);
}

bool sameType(const unsigned char* type, const char* name) {
  return std::memcmp(type, name, 4) == 0;
}

// One row of pixels as the file holds them.
struct RowShape {
  int width = 0;
  int channels = 0;
  int bytesPerSample = 0;
  size_t pixelBytes() const { return static_cast<size_t>(channels) * bytesPerSample; }
  size_t rowBytes() const { return static_cast<size_t>(width) * pixelBytes(); }
  // With the filter type byte that starts every row of the stream.
  size_t lineBytes() const { return rowBytes() + 1; }
};

int colourType(int channels) {
  static const int TYPES[] = {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                              PNG_COLOR_TYPE_RGBA};
  return TYPES[channels - 1];
}

int channelsOf(int colourType) {
  switch (colourType) {
    case PNG_COLOR_TYPE_GRAY:
      return 1;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
      return 2;
    case PNG_COLOR_TYPE_RGB:
      return 3;
    case PNG_COLOR_TYPE_RGBA:
      return 4;
    default:
      return 0;
  }
}

int bandFirstRow(int height, int bands, int band) {
  return static_cast<int>(int64_t{height} * band / bands);
}

// ---- Encoding ----

// A growing byte block, not zero-filled as a vector would be.
struct Block {
  std::unique_ptr<unsigned char[]> data;
  size_t size = 0;
  size_t capacity = 0;
  void reserve(size_t wanted) {
    if (wanted <= capacity) return;
    std::unique_ptr<unsigned char[]> grown(new unsigned char[wanted]);
    if (size > 0) std::memcpy(grown.get(), data.get(), size);
    data = std::move(grown);
    capacity = wanted;
  }
};

// One IDAT chunk's share of a band's compressed bytes, with the checksum of its type and data.
struct Piece {
  size_t begin;
  size_t length;
  uLong crc;
};

struct EncodedBand {
  int firstRow = 0;
  int endRow = 0;
  size_t filteredBytes = 0;
  uLong adler = 0;
  Block bytes;
  std::vector<Piece> pieces;
  bool ok = false;
};

// The row in the file's order: 16-bit samples most significant byte first, red before blue.
// Returns the image's own row when that is already so, else the copy made in scratch.
const unsigned char* fileOrderRow(const unsigned char* row, const RowShape& shape, bool swapRedBlue,
                                  unsigned char* scratch) {
  const bool swapBytes = shape.bytesPerSample == 2 && littleEndianMachine();
  if (!swapBytes && !swapRedBlue) return row;
  const size_t pixelBytes = shape.pixelBytes();
  const int sample = shape.bytesPerSample;
  for (int x = 0; x < shape.width; ++x) {
    const unsigned char* in = row + x * pixelBytes;
    unsigned char* out = scratch + x * pixelBytes;
    for (int c = 0; c < shape.channels; ++c) {
      const int from = swapRedBlue && c != 1 && c < 3 ? 2 - c : c;
      const unsigned char* source = in + from * sample;
      unsigned char* target = out + c * sample;
      if (swapBytes) {
        target[0] = source[1];
        target[1] = source[0];
      } else {
        target[0] = source[0];
      }
    }
  }
  return scratch;
}

// Filters the band's rows into out, one line (filter byte and row) after another: the first row
// against its own left neighbours only (Sub), so that the band needs nothing from the one above,
// every later row against the row above it (Up).
void filterBand(const ITImage& image, const RowShape& shape, bool swapRedBlue, int firstRow,
                int endRow, std::vector<unsigned char>* scratch, unsigned char* out) {
  const size_t n = shape.rowBytes();
  const size_t left = shape.pixelBytes();
  scratch->resize(2 * n);
  unsigned char* buffers[2] = {scratch->data(), scratch->data() + n};
  const unsigned char* above = nullptr;
  for (int y = firstRow; y < endRow; ++y, out += n + 1) {
    const unsigned char* row = fileOrderRow(static_cast<const unsigned char*>(image.getRow(y)),
                                            shape, swapRedBlue, buffers[(y - firstRow) & 1]);
    unsigned char* __restrict line = out + 1;
    if (above == nullptr) {
      out[0] = SUB;
      std::memcpy(line, row, left);
      for (size_t i = left; i < n; ++i)
        line[i] = static_cast<unsigned char>(row[i] - row[i - left]);
    } else {
      out[0] = UP;
      for (size_t i = 0; i < n; ++i) line[i] = static_cast<unsigned char>(row[i] - above[i]);
    }
    above = row;
  }
}

// Compresses n bytes into out with the stream's settings; flush is Z_FULL_FLUSH (the stream goes
// on, byte-aligned, with nothing referring back past this point) or Z_FINISH (the last block).
bool compressBand(z_stream* z, const unsigned char* in, size_t n, int flush, Block* out) {
  out->size = 0;
  // The bound holds for a whole stream; a full flush adds a few bytes more.
  out->reserve(deflateBound(z, static_cast<uLong>(n)) + 64);
  size_t handed = 0;
  for (;;) {
    if (z->avail_in == 0 && handed < n) {
      const size_t piece = std::min(n - handed, MAX_ZLIB_CALL);
      z->next_in = const_cast<Bytef*>(in + handed);
      z->avail_in = static_cast<uInt>(piece);
      handed += piece;
    }
    if (out->size == out->capacity) out->reserve(out->capacity + out->capacity / 2 + 64);
    const uInt room = static_cast<uInt>(std::min(out->capacity - out->size, MAX_ZLIB_CALL));
    z->next_out = out->data.get() + out->size;
    z->avail_out = room;
    const bool allHanded = handed == n;
    const int mode = allHanded ? flush : Z_NO_FLUSH;
    const int result = deflate(z, mode);
    out->size += room - z->avail_out;
    if (result == Z_STREAM_ERROR) return false;
    if (!allHanded || z->avail_in != 0) continue;
    if (mode == Z_FINISH ? result == Z_STREAM_END : z->avail_out != 0) return true;
  }
}

// Cuts the band's bytes into pieces and sums each piece's chunk checksum; the first piece of
// the first band also carries the stream's header.
void cutIntoPieces(EncodedBand* band, bool first) {
  band->pieces.clear();
  for (size_t begin = 0; begin < band->bytes.size; begin += MAX_PIECE) {
    const size_t length = std::min(MAX_PIECE, band->bytes.size - begin);
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>("IDAT"), 4);
    if (first && begin == 0) crc = crc32(crc, ZLIB_HEADER, 2);
    crc = crc32_z(crc, band->bytes.data.get() + begin, length);
    band->pieces.push_back(Piece{begin, length, crc});
  }
}

// Filters and compresses the bands [lo, hi) with one compressor, reset between bands.
void encodeBands(const ITImage& image, const RowShape& shape, bool swapRedBlue,
                 std::vector<EncodedBand>* bands, int lo, int hi) {
  z_stream z{};
  if (deflateInit2(&z, ZLIB_LEVEL, Z_DEFLATED, -ZLIB_WINDOW_BITS, ZLIB_MEMORY_LEVEL,
                   ZLIB_STRATEGY) != Z_OK)
    return;
  std::vector<unsigned char> scratch;
  std::unique_ptr<unsigned char[]> filtered;
  size_t filteredCapacity = 0;
  const int last = static_cast<int>(bands->size()) - 1;
  for (int b = lo; b < hi; ++b) {
    EncodedBand& band = (*bands)[static_cast<size_t>(b)];
    band.filteredBytes = static_cast<size_t>(band.endRow - band.firstRow) * shape.lineBytes();
    if (band.filteredBytes > filteredCapacity) {
      filtered.reset(new unsigned char[band.filteredBytes]);
      filteredCapacity = band.filteredBytes;
    }
    filterBand(image, shape, swapRedBlue, band.firstRow, band.endRow, &scratch, filtered.get());
    band.adler = adler32_z(adler32(0, nullptr, 0), filtered.get(), band.filteredBytes);
    if (!compressBand(&z, filtered.get(), band.filteredBytes, b == last ? Z_FINISH : Z_FULL_FLUSH,
                      &band.bytes))
      break;
    cutIntoPieces(&band, b == 0);
    band.ok = true;
    if (deflateReset(&z) != Z_OK) break;
  }
  deflateEnd(&z);
}

// Appends a whole chunk (length, type, data, checksum) at *at.
void putChunk(unsigned char** at, const char* type, const unsigned char* data, size_t length) {
  unsigned char* p = *at;
  putBigEndian(p, static_cast<uint32_t>(length));
  std::memcpy(p + 4, type, 4);
  if (length > 0) std::memcpy(p + 8, data, length);
  putBigEndian(p + 8 + length, static_cast<uint32_t>(crc32_z(0, p + 4, length + 4)));
  *at = p + 12 + length;
}

std::vector<unsigned char> headerData(const ITImage& image, int bits) {
  std::vector<unsigned char> ihdr(13, 0);
  putBigEndian(ihdr.data(), static_cast<uint32_t>(image.getWidth()));
  putBigEndian(ihdr.data() + 4, static_cast<uint32_t>(image.getHeight()));
  ihdr[8] = static_cast<unsigned char>(bits);
  ihdr[9] = static_cast<unsigned char>(colourType(image.getNumChannels()));
  // Compression, filter method and interlacing: all 0 (deflate, adaptive filters, none).
  return ihdr;
}

// Band count, then per band its first row and the offset of its data in the zlib stream.
// Empty when the stream is too long for the 32-bit offsets (the file is then read serially).
std::vector<unsigned char> indexData(const std::vector<EncodedBand>& bands) {
  std::vector<unsigned char> index;
  if (bands.size() < 2) return index;
  uint64_t offset = sizeof ZLIB_HEADER;
  index.resize(4 + 8 * bands.size());
  putBigEndian(index.data(), static_cast<uint32_t>(bands.size()));
  for (size_t b = 0; b < bands.size(); ++b) {
    putBigEndian(index.data() + 4 + 8 * b, static_cast<uint32_t>(bands[b].firstRow));
    putBigEndian(index.data() + 8 + 8 * b, static_cast<uint32_t>(offset));
    offset += bands[b].bytes.size;
  }
  if (offset + 4 > 0xFFFFFFFFu) index.clear();
  return index;
}

// Lays the file out: signature, header, band index, the bands' pieces as IDAT chunks (the
// stream's header before the first, the combined checksum after the last), end.
void assemble(const ITImage& image, int bits, std::vector<EncodedBand>& bands,
              std::vector<unsigned char>* out) {
  uLong adler = bands[0].adler;
  for (size_t b = 1; b < bands.size(); ++b)
    adler = adler32_combine(adler, bands[b].adler, static_cast<z_off_t>(bands[b].filteredBytes));
  unsigned char trailer[4];
  putBigEndian(trailer, static_cast<uint32_t>(adler));
  Piece& closing = bands.back().pieces.back();
  closing.crc = crc32(closing.crc, trailer, 4);

  const std::vector<unsigned char> ihdr = headerData(image, bits);
  const std::vector<unsigned char> index = indexData(bands);
  size_t total = sizeof SIGNATURE + 12 + ihdr.size() + (index.empty() ? 0 : 12 + index.size()) +
                 12 + sizeof ZLIB_HEADER + sizeof trailer;
  for (const EncodedBand& band : bands) total += 12 * band.pieces.size() + band.bytes.size;
  out->resize(total);
  unsigned char* at = out->data();
  std::memcpy(at, SIGNATURE, sizeof SIGNATURE);
  at += sizeof SIGNATURE;
  putChunk(&at, "IHDR", ihdr.data(), ihdr.size());
  if (!index.empty()) putChunk(&at, INDEX_CHUNK, index.data(), index.size());
  for (size_t b = 0; b < bands.size(); ++b) {
    for (const Piece& piece : bands[b].pieces) {
      const bool first = b == 0 && piece.begin == 0;
      const bool last = &piece == &closing;
      putBigEndian(at, static_cast<uint32_t>(piece.length + (first ? 2 : 0) + (last ? 4 : 0)));
      std::memcpy(at + 4, "IDAT", 4);
      at += 8;
      if (first) {
        std::memcpy(at, ZLIB_HEADER, sizeof ZLIB_HEADER);
        at += sizeof ZLIB_HEADER;
      }
      std::memcpy(at, bands[b].bytes.data.get() + piece.begin, piece.length);
      at += piece.length;
      if (last) {
        std::memcpy(at, trailer, sizeof trailer);
        at += sizeof trailer;
      }
      putBigEndian(at, static_cast<uint32_t>(piece.crc));
      at += 4;
    }
  }
  putChunk(&at, "IEND", nullptr, 0);
}

// ---- Decoding ----

struct IdatChunk {
  size_t streamStart;         // offset of its data in the zlib stream
  const unsigned char* type;  // its type field, followed by its data and checksum
  uint32_t length;
};

// What decoding needs of a file: the header's fields, the band index, the image data chunks.
struct BandedFile {
  uint32_t width = 0;
  uint32_t height = 0;
  int bits = 0;
  int colour = 0;
  RowShape shape;
  std::vector<uint32_t> firstRows;
  std::vector<uint32_t> offsets;
  std::vector<IdatChunk> idat;
  size_t streamLength = 0;
};

bool chunkSumAgrees(const unsigned char* type, uint32_t length) {
  return crc32_z(0, type, size_t{length} + 4) == bigEndian(type + 4 + length);
}

bool readHeader(const unsigned char* data, uint32_t length, BandedFile* file) {
  if (length != 13) return false;
  file->width = bigEndian(data);
  file->height = bigEndian(data + 4);
  file->bits = data[8];
  file->colour = data[9];
  const int channels = channelsOf(file->colour);
  if (file->width == 0 || file->width > MAX_WIDTH || file->height == 0 ||
      file->height > MAX_HEIGHT || (file->bits != 8 && file->bits != 16) || channels == 0 ||
      data[10] != 0 || data[11] != 0 || data[12] != 0)
    return false;
  file->shape.width = static_cast<int>(file->width);
  file->shape.channels = channels;
  file->shape.bytesPerSample = file->bits / 8;
  return true;
}

// The longest image data chunk that libpng accepts for this header.
uint64_t idatLimit(const BandedFile& file) {
  uint64_t rowFactor = file.shape.lineBytes();
  uint64_t limit =
      file.height > 0xFFFFFFFFu / rowFactor ? MAX_CHUNK_LENGTH : file.height * rowFactor;
  rowFactor = std::min<uint64_t>(rowFactor, 32566);
  limit += 6 + 5 * (limit / rowFactor + 1);
  return std::max<uint64_t>(std::min<uint64_t>(limit, MAX_CHUNK_LENGTH), MAX_CHUNK);
}

bool readIndex(const unsigned char* data, uint32_t length, BandedFile* file) {
  if (length < 4) return false;
  const uint32_t bands = bigEndian(data);
  if (bands == 0 || bands > file->height || length != 4 + uint64_t{8} * bands) return false;
  file->firstRows.resize(bands);
  file->offsets.resize(bands);
  for (uint32_t b = 0; b < bands; ++b) {
    file->firstRows[b] = bigEndian(data + 4 + 8 * size_t{b});
    file->offsets[b] = bigEndian(data + 8 + 8 * size_t{b});
    if (b > 0 &&
        (file->firstRows[b] <= file->firstRows[b - 1] || file->offsets[b] <= file->offsets[b - 1]))
      return false;
  }
  return file->firstRows[0] == 0 && file->firstRows.back() < file->height &&
         file->offsets[0] == sizeof ZLIB_HEADER;
}

// Walks the chunks: the header, the band index, consecutive image data chunks and the end, and
// nothing else; every chunk's checksum but those of the image data is checked here.
bool readChunks(const unsigned char* data, size_t size, BandedFile* file) {
  if (size < sizeof SIGNATURE || std::memcmp(data, SIGNATURE, sizeof SIGNATURE) != 0) return false;
  bool haveIndex = false;
  const unsigned char* index = nullptr;
  uint32_t indexLength = 0;
  for (size_t at = sizeof SIGNATURE, count = 0;; ++count) {
    if (size - at < 12) return false;
    const uint32_t length = bigEndian(data + at);
    if (length > MAX_CHUNK_LENGTH || size - at - 12 < length) return false;
    const unsigned char* type = data + at + 4;
    const unsigned char* body = type + 4;
    at += 12 + size_t{length};
    if (sameType(type, "IDAT")) {
      if (count == 0 ||
          (!file->idat.empty() && file->idat.back().type + 12 + file->idat.back().length != type))
        return false;
      if (length > idatLimit(*file)) return false;
      file->idat.push_back(IdatChunk{file->streamLength, type, length});
      file->streamLength += length;
      continue;
    }
    if (length > MAX_CHUNK || !chunkSumAgrees(type, length)) return false;
    if (count == 0) {
      if (!sameType(type, "IHDR") || !readHeader(body, length, file)) return false;
    } else if (sameType(type, "IEND")) {
      if (length != 0) return false;
      break;
    } else if (sameType(type, INDEX_CHUNK) && !haveIndex && file->idat.empty()) {
      haveIndex = true;
      index = body;
      indexLength = length;
    } else {
      return false;
    }
  }
  return haveIndex && !file->idat.empty() && readIndex(index, indexLength, file);
}

// Copies n bytes of the zlib stream from offset pos.
void copyStream(const BandedFile& file, size_t pos, size_t n, unsigned char* out) {
  for (const IdatChunk& chunk : file.idat) {
    if (n == 0) return;
    if (pos >= chunk.streamStart + chunk.length) continue;
    const size_t skip = pos - chunk.streamStart;
    const size_t take = std::min(n, chunk.length - skip);
    std::memcpy(out, chunk.type + 4 + skip, take);
    out += take;
    pos += take;
    n -= take;
  }
}

// The stream's two header bytes as the encoder writes them may differ in their level bits
// only; other windows or a preset dictionary are left to libpng.
bool streamHeaderAgrees(const BandedFile& file) {
  if (file.streamLength < size_t{file.offsets.back()} + 1 + 4) return false;
  if (uint64_t{file.height} * file.shape.lineBytes() > MAX_INFLATE_RATIO * file.streamLength + 1024)
    return false;
  unsigned char header[2];
  copyStream(file, 0, 2, header);
  return header[0] == ZLIB_HEADER[0] && (header[0] * 256 + header[1]) % 31 == 0 &&
         (header[1] & 0x20) == 0;
}

// Inflates one band's share of the stream, across chunk boundaries, from a fresh start.
class BandInflater {
 public:
  explicit BandInflater(const BandedFile& file) : file_(file) {
    ready_ = inflateInit2(&z_, -ZLIB_WINDOW_BITS) == Z_OK;
  }
  BandInflater(const BandInflater&) = delete;
  BandInflater& operator=(const BandInflater&) = delete;
  ~BandInflater() {
    if (ready_) inflateEnd(&z_);
  }

  bool start(size_t begin, size_t end) {
    if (!ready_ || inflateReset(&z_) != Z_OK) return false;
    pos_ = begin;
    end_ = end;
    ended_ = false;
    z_.avail_in = 0;
    auto after = std::upper_bound(
        file_.idat.begin(), file_.idat.end(), begin,
        [](size_t value, const IdatChunk& chunk) { return value < chunk.streamStart; });
    chunk_ = static_cast<size_t>(after - file_.idat.begin()) - 1;
    return true;
  }

  // Exactly n bytes into out: false on broken data, or when the stream or the band's share of
  // it ends first.
  bool read(unsigned char* out, size_t n) {
    z_.next_out = out;
    z_.avail_out = static_cast<uInt>(n);
    while (z_.avail_out > 0) {
      if (ended_ || (z_.avail_in == 0 && !nextInput())) return false;
      const int result = inflate(&z_, Z_NO_FLUSH);
      if (result == Z_STREAM_END) {
        ended_ = true;
      } else if (result != Z_OK && (result != Z_BUF_ERROR || z_.avail_in > 0)) {
        return false;
      }
    }
    return true;
  }

  // True when the band's share ends exactly where its rows do: for the last band at the end of
  // the stream, for the others at a byte-aligned block boundary that is not the stream's end.
  bool finish(bool lastBand) {
    unsigned char spare;
    z_.next_out = &spare;
    z_.avail_out = 1;
    while (!ended_ && (z_.avail_in > 0 || nextInput())) {
      const int result = inflate(&z_, Z_NO_FLUSH);
      if (result == Z_STREAM_END) {
        ended_ = true;
      } else if (result != Z_OK && (result != Z_BUF_ERROR || z_.avail_in > 0)) {
        return false;
      }
      if (z_.avail_out == 0) return false;
    }
    if (z_.avail_in > 0 || pos_ != end_) return false;
    // inflate's state word: unused bits of the last byte, +64 in the last block, +128 between
    // blocks, +256 inside a length or copy.
    return lastBand ? ended_ : !ended_ && (z_.data_type & 0x1FF) == 128;
  }

 private:
  bool nextInput() {
    while (pos_ < end_ && chunk_ < file_.idat.size()) {
      const IdatChunk& chunk = file_.idat[chunk_];
      const size_t chunkEnd = chunk.streamStart + chunk.length;
      if (pos_ >= chunkEnd) {
        ++chunk_;
        continue;
      }
      const size_t take = std::min({chunkEnd, end_, pos_ + MAX_ZLIB_CALL}) - pos_;
      z_.next_in = const_cast<Bytef*>(chunk.type + 4 + (pos_ - chunk.streamStart));
      z_.avail_in = static_cast<uInt>(take);
      pos_ += take;
      return true;
    }
    return false;
  }

  const BandedFile& file_;
  z_stream z_{};
  bool ready_ = false;
  bool ended_ = false;
  size_t pos_ = 0;
  size_t end_ = 0;
  size_t chunk_ = 0;
};

// Undoes one row's filter in place; above is the unfiltered row before it (zeros for the
// first row of the image). False for an unknown filter type.
bool unfilterRow(unsigned char type, unsigned char* __restrict row,
                 const unsigned char* __restrict above, size_t n, size_t left) {
  switch (type) {
    case NONE:
      return true;
    case SUB:
      for (size_t i = left; i < n; ++i) row[i] = static_cast<unsigned char>(row[i] + row[i - left]);
      return true;
    case UP:
      for (size_t i = 0; i < n; ++i) row[i] = static_cast<unsigned char>(row[i] + above[i]);
      return true;
    case AVERAGE:
      for (size_t i = 0; i < left && i < n; ++i)
        row[i] = static_cast<unsigned char>(row[i] + (above[i] >> 1));
      for (size_t i = left; i < n; ++i)
        row[i] = static_cast<unsigned char>(row[i] + ((row[i - left] + above[i]) >> 1));
      return true;
    case PAETH:
      for (size_t i = 0; i < n; ++i) {
        const int a = i >= left ? row[i - left] : 0;
        const int b = above[i];
        const int c = i >= left ? above[i - left] : 0;
        const int p = b - c;
        const int q = a - c;
        const int pa = p < 0 ? -p : p;
        const int pb = q < 0 ? -q : q;
        const int pc = p + q < 0 ? -(p + q) : p + q;
        const int predictor = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
        row[i] = static_cast<unsigned char>(row[i] + predictor);
      }
      return true;
    default:
      return false;
  }
}

// Stores an unfiltered row (the file's order) into an image row in the layout's samples, as
// libpng's transformations give them.
void storeRow(const unsigned char* in, const BandedFile& file, pngcodec::Layout layout,
              unsigned char* out) {
  const RowShape& shape = file.shape;
  const size_t n = shape.rowBytes();
  if (layout == pngcodec::Layout::NATIVE) {
    if (shape.bytesPerSample == 1 || !littleEndianMachine()) {
      std::memcpy(out, in, n);
    } else {
      for (size_t i = 0; i < n; i += 2) {
        out[i] = in[i + 1];
        out[i + 1] = in[i];
      }
    }
    return;
  }
  // Three 8-bit channels: grey replicated, alpha dropped, 16-bit samples cut to their high byte,
  // which comes first in the file.
  if (shape.channels == 3 && shape.bytesPerSample == 1) {
    std::memcpy(out, in, n);
    return;
  }
  const size_t pixel = shape.pixelBytes();
  const size_t sample = static_cast<size_t>(shape.bytesPerSample);
  const bool colour = shape.channels >= 3;
  for (int x = 0; x < shape.width; ++x, in += pixel, out += 3) {
    out[0] = in[0];
    out[1] = colour ? in[sample] : in[0];
    out[2] = colour ? in[2 * sample] : in[0];
  }
}

struct DecodedBand {
  uLong adler = 0;
  size_t bytes = 0;
  bool ok = false;
};

// Checks the image data chunks whose data starts in [from, to) of the stream.
bool idatSumsAgree(const BandedFile& file, size_t from, size_t to) {
  auto first = std::lower_bound(
      file.idat.begin(), file.idat.end(), from,
      [](const IdatChunk& chunk, size_t value) { return chunk.streamStart < value; });
  for (auto chunk = first; chunk != file.idat.end() && chunk->streamStart < to; ++chunk)
    if (!chunkSumAgrees(chunk->type, chunk->length)) return false;
  return true;
}

// Inflates, checks, unfilters and stores one band's rows.
bool decodeBand(const BandedFile& file, pngcodec::Layout layout, size_t b, BandInflater* inflater,
                std::vector<unsigned char>* buffer, ITImage* image, DecodedBand* result) {
  const size_t bands = file.offsets.size();
  const bool lastBand = b + 1 == bands;
  const size_t begin = file.offsets[b];
  const size_t end = lastBand ? file.streamLength - 4 : file.offsets[b + 1];
  const size_t sumsFrom = b == 0 ? 0 : begin;
  const size_t sumsTo = lastBand ? file.streamLength + 1 : end;
  if (!idatSumsAgree(file, sumsFrom, sumsTo) || !inflater->start(begin, end)) return false;

  const RowShape& shape = file.shape;
  const size_t n = shape.rowBytes();
  const size_t line = shape.lineBytes();
  const uint32_t firstRow = file.firstRows[b];
  const uint32_t endRow = lastBand ? file.height : file.firstRows[b + 1];
  const size_t group = std::max<size_t>(1, ROW_GROUP_BYTES / line);
  // The row above the group, then the group's lines.
  buffer->resize(n + group * line);
  unsigned char* above = buffer->data();
  unsigned char* lines = above + n;
  std::memset(above, 0, n);
  const size_t stored = static_cast<size_t>(image->getWidth()) *
                        static_cast<size_t>(image->getNumChannels()) * image->getBPC();
  const size_t padding = static_cast<size_t>(image->getSpan()) - stored;
  uLong adler = adler32(0, nullptr, 0);
  for (uint32_t y = firstRow; y < endRow;) {
    const size_t count = std::min<size_t>(group, endRow - y);
    if (!inflater->read(lines, count * line)) return false;
    adler = adler32_z(adler, lines, count * line);
    for (size_t k = 0; k < count; ++k, ++y) {
      unsigned char* row = lines + k * line + 1;
      const unsigned char type = row[-1];
      // A band's first row must not need the band above, which another thread decodes.
      if (y == firstRow && b > 0 && type != NONE && type != SUB) return false;
      if (!unfilterRow(type, row, k == 0 ? above : row - line, n, shape.pixelBytes())) return false;
      auto* target = static_cast<unsigned char*>(image->getRow(static_cast<int>(y)));
      storeRow(row, file, layout, target);
      // Only the bytes after the row's pixels get the white that a filled image has there.
      if (padding > 0) std::memset(target + stored, 0xFF, padding);
    }
    std::memcpy(above, lines + (count - 1) * line + 1, n);
  }
  if (!inflater->finish(lastBand)) return false;
  result->adler = adler;
  result->bytes = (endRow - firstRow) * line;
  return true;
}

}  // namespace

int bandCount(int width, int height, int channels, int bytesPerSample) {
  if (width <= 0 || height <= 0 || channels <= 0 || bytesPerSample <= 0) return 1;
  const uint64_t filtered =
      uint64_t(height) * (uint64_t(width) * uint64_t(channels) * uint64_t(bytesPerSample) + 1);
  const uint64_t bands = std::max<uint64_t>(1, filtered / MIN_BAND_BYTES);
  return static_cast<int>(std::min<uint64_t>(bands, static_cast<uint64_t>(height)));
}

bool encode(const ITImage& image, bool swapRedBlue, std::vector<unsigned char>* out,
            std::string* error) {
  out->clear();
  const int depth = image.getDepth();
  const int channels = image.getNumChannels();
  if ((depth != IPL_DEPTH_8U && depth != IPL_DEPTH_16U) || channels < 1 || channels > 4 ||
      image.getWidth() <= 0 || image.getHeight() <= 0) {
    *error = "only 8- and 16-bit images of 1 to 4 channels are written as PNG";
    return false;
  }
  if (static_cast<uint32_t>(image.getWidth()) > MAX_WIDTH ||
      static_cast<uint32_t>(image.getHeight()) > MAX_HEIGHT) {
    *error = "images wider or higher than " + std::to_string(MAX_WIDTH) +
             " pixels are not written as PNG";
    return false;
  }
  RowShape shape;
  shape.width = image.getWidth();
  shape.channels = channels;
  shape.bytesPerSample = depth == IPL_DEPTH_16U ? 2 : 1;
  try {
    const int count = bandCount(shape.width, image.getHeight(), channels, shape.bytesPerSample);
    std::vector<EncodedBand> bands(static_cast<size_t>(count));
    for (int b = 0; b < count; ++b) {
      bands[static_cast<size_t>(b)].firstRow = bandFirstRow(image.getHeight(), count, b);
      bands[static_cast<size_t>(b)].endRow = bandFirstRow(image.getHeight(), count, b + 1);
    }
    const bool swap = swapRedBlue && channels >= 3;
    imbrix::parallelFor(0, count,
                        [&](int lo, int hi) { encodeBands(image, shape, swap, &bands, lo, hi); });
    for (const EncodedBand& band : bands) {
      if (!band.ok) {
        *error = "the compressor failed";
        return false;
      }
    }
    assemble(image, shape.bytesPerSample * 8, bands, out);
  } catch (const std::bad_alloc&) {
    out->clear();
    *error = "out of memory";
    return false;
  }
  return true;
}

ITImage* decode(const void* data, size_t size, pngcodec::Layout layout) {
  try {
    BandedFile file;
    if (!readChunks(static_cast<const unsigned char*>(data), size, &file) ||
        !streamHeaderAgrees(file))
      return nullptr;
    const bool native = layout == pngcodec::Layout::NATIVE;
    const int channels = native ? file.shape.channels : 3;
    const int bits = native ? file.bits : 8;
    const int64_t stride = (int64_t{file.width} * channels * (bits / 8) + 7) / 8 * 8;
    if (stride * file.height > MAX_IMAGE_BYTES) return nullptr;
    auto image =
        std::make_unique<ITImage>(static_cast<int>(file.width), static_cast<int>(file.height),
                                  channels, bits == 16 ? IPL_DEPTH_16U : IPL_DEPTH_8U, false);
    const size_t bands = file.offsets.size();
    std::vector<DecodedBand> results(bands);
    imbrix::parallelFor(0, static_cast<int>(bands), [&](int lo, int hi) {
      BandInflater inflater(file);
      std::vector<unsigned char> buffer;
      for (int b = lo; b < hi; ++b) {
        DecodedBand& result = results[static_cast<size_t>(b)];
        result.ok = decodeBand(file, layout, static_cast<size_t>(b), &inflater, &buffer,
                               image.get(), &result);
        if (!result.ok) break;
      }
    });
    uLong adler = 0;
    for (size_t b = 0; b < bands; ++b) {
      if (!results[b].ok) return nullptr;
      adler =
          b == 0 ? results[b].adler
                 : adler32_combine(adler, results[b].adler, static_cast<z_off_t>(results[b].bytes));
    }
    unsigned char trailer[4];
    copyStream(file, file.streamLength - 4, 4, trailer);
    if (adler != bigEndian(trailer)) return nullptr;
    return image.release();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace pngbands
