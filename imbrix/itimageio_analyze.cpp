// imageio's Analyze 7.5 side: a stack of equally sized images as one volume, a 348-byte
// little-endian header file (".hdr") and a data file (".img") of the slices, bottom row first.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>

#include "inputfile.h"
#include "itimageio.h"
#include "safefile.h"

namespace {

// The value has two uses: it is the length of the header in bytes, and it is the number stored in
// the header's first field, which readAnalyze checks before it uses any other field.
const int HEADER_SIZE = 348;
// Upper bound for one slice in memory, with rows counted at their padded length. It does not limit
// the whole volume, since each slice is an image of its own.
const int64_t MAX_IMAGE_BYTES = (int64_t{1} << 31) - 1;
const int MAX_DIM = 32767;  // dim[] holds signed 16-bit values

// Offsets of the header fields this code writes or reads.
enum HeaderOffset {
  SIZEOF_HDR = 0,
  EXTENTS = 32,
  REGULAR = 38,
  // Element i lies at DIM + 2 * i, so width, height and slice count are at 42, 44 and 46.
  DIM = 40,  // int16[8]
  VOX_UNITS = 56,
  CAL_UNITS = 60,
  DATATYPE = 70,
  BITPIX = 72,
  PIXDIM = 76,  // float32[8]
  GLMAX = 140,
  GLMIN = 144,
  ORIENT = 252,
};

// Analyze sample types.
enum Datatype {
  DT_NONE = 0,
  DT_UCHAR = 2,
  DT_SHORT = 4,
  DT_INT = 8,
  DT_FLOAT = 16,
  DT_DOUBLE = 64,
  DT_RGB = 128
};

// One row ties a header's datatype code to the image layout that holds it; bitpix covers all
// channels of a pixel, hence 24 for three 8-bit samples.
struct SampleType {
  int datatype;
  int bitpix;
  int channels;
  int depth;
};
// Used in both directions: writeAnalyze looks up by depth, readAnalyze by datatype. The signed
// depths have their top bit set and are unsigned constants, so the braces need the explicit casts
// to int.
const SampleType SAMPLE_TYPES[] = {
    {DT_UCHAR, 8, 1, IPL_DEPTH_8U},
    {DT_SHORT, 16, 1, static_cast<int>(IPL_DEPTH_16S)},
    {DT_INT, 32, 1, static_cast<int>(IPL_DEPTH_32S)},
    {DT_FLOAT, 32, 1, IPL_DEPTH_32F},
    {DT_DOUBLE, 64, 1, IPL_DEPTH_64F},
    {DT_RGB, 24, 3, IPL_DEPTH_8U},
};

// Stores the low byte first whatever the host's byte order: 300 (0x012C) becomes 2C 01. Bits above
// the sixteenth are dropped silently, so callers must check the range first.
void putInt16(unsigned char* header, int offset, int value) {
  auto v = static_cast<uint16_t>(value);
  header[offset] = static_cast<unsigned char>(v & 0xFF);
  header[offset + 1] = static_cast<unsigned char>(v >> 8);
}

void putInt32(unsigned char* header, int offset, int32_t value) {
  auto v = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) header[offset + i] = static_cast<unsigned char>(v >> (8 * i));
}

// Copies the bit pattern instead of converting the number: 1.0f is 0x3F800000 and is stored as 00
// 00 80 3F.
void putFloat32(unsigned char* header, int offset, float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, 4);
  putInt32(header, offset, static_cast<int32_t>(bits));
}

int getInt16(const unsigned char* header, int offset) {
  // The cast restores the sign: bytes FF FF combine to 65535 and come back as -1, which lets
  // readAnalyze recognise negative dimensions.
  return static_cast<int16_t>(header[offset] | (header[offset + 1] << 8));
}

int32_t getInt32(const unsigned char* header, int offset) {
  uint32_t v = 0;
  // Each byte is widened to unsigned before the shift, because a byte of 0x80 or more moved up 24
  // bits would not fit a signed int.
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(header[offset + i]) << (8 * i);
  return static_cast<int32_t>(v);
}

// Bytes of one sample of an IPL depth (8 for IPL_DEPTH_64F, 0 for IPL_DEPTH_1U).
int sampleBytes(int depth) {
  // The mask removes the sign flag in the top bit of the signed depths, so IPL_DEPTH_16S gives 16
  // / 8 = 2 just as the unsigned depth does.
  return (depth & 0xFF) / 8;
}

// Needs a name of at least four characters: with a shorter one the subtraction wraps round and
// compare throws. Both public operations check the length first. The match is case-sensitive.
bool endsWithHdr(const std::string& name) {
  return name.compare(name.size() - 4, 4, ".hdr") == 0;
}

// The data file's name: the header's name less its last four characters, then ".img".
std::string dataFileName(const std::string& name) {
  return name.substr(0, name.size() - 4) + ".img";
}

// The 348 header bytes of a volume of count images of this size and sample type.
void buildHeader(unsigned char* header, int width, int height, int count, int datatype,
                 int bitpix) {
  // Fields not set below stay zero; among them is the orient byte, for which readAnalyze expects
  // 0.
  std::memset(header, 0, HEADER_SIZE);
  putInt32(header, SIZEOF_HDR, HEADER_SIZE);
  putInt32(header, EXTENTS, 16384);
  header[REGULAR] = 'r';
  // The first element is the number of dimensions. The fourth dimension is 1, the value
  // readAnalyze tests for to tell a 3d volume from a 4d one.
  const int dim[8] = {4, width, height, count, 1, 0, 0, 0};
  for (int i = 0; i < 8; ++i) putInt16(header, DIM + 2 * i, dim[i]);
  header[VOX_UNITS] = ' ';
  header[CAL_UNITS] = ' ';
  putInt16(header, DATATYPE, datatype);
  putInt16(header, BITPIX, bitpix);
  for (int i = 1; i <= 3; ++i) putFloat32(header, PIXDIM + 4 * i, 1.0f);
  putInt32(header, GLMAX, 255);
  putInt32(header, GLMIN, 0);
}

// Reports every image that differs from the first; true when all agree.
bool imagesAgree(const std::vector<ITImage*>& images) {
  const ITImage& first = *images[0];
  bool agree = true;
  for (const ITImage* image : images) {
    if (image->getNumChannels() != first.getNumChannels()) {
      std::cerr << "imageio::writeAnalyze: Images don't all have same number of channels"
                << std::endl;
      agree = false;
    }
    if (image->getWidth() != first.getWidth()) {
      std::cerr << "imageio::writeAnalyze: Images don't all have same width" << std::endl;
      agree = false;
    }
    if (image->getHeight() != first.getHeight()) {
      std::cerr << "imageio::writeAnalyze: Images don't all have same height" << std::endl;
      agree = false;
    }
    if (image->getDepth() != first.getDepth()) {
      std::cerr << "imageio::writeAnalyze: Images vary in depth" << std::endl;
      agree = false;
    }
  }
  return agree;
}

// Reads one slice, rows bottom-up; null when the file ends or fails first.
std::unique_ptr<ITImage> readSlice(std::ifstream& in, int width, int height, int channels,
                                   int depth) {
  auto slice = std::make_unique<ITImage>(width, height, channels, depth, false);
  std::streamsize rowBytes = static_cast<std::streamsize>(width) * channels * sampleBytes(depth);
  // Rows are read one at a time because the file packs them without gaps, while rows in memory may
  // be padded.
  for (int y = height - 1; y >= 0; --y)
    if (!in.read(static_cast<char*>(slice->getRow(y)), rowBytes)) return nullptr;
  return slice;
}

}  // namespace

bool imageio::writeAnalyze(const std::vector<ITImage*>& images, const std::string& name) {
  if (name.size() < 4) {
    std::cerr << "imageio::writeAnalyze: Name too short for a .hdr file: " << name << std::endl;
    return false;
  }
  // Only a warning: "scan.dat" is accepted and gives a header in scan.dat with its data in
  // scan.img.
  if (!endsWithHdr(name))
    std::cerr << "imageio::writeAnalyze: Not a .hdr file: " << name << std::endl;
  const std::string imgFileName = dataFileName(name);
  if (imgFileName == name) {  // "x.img": the data would overwrite the header
    std::cerr << "imageio::writeAnalyze: Nothing written, the header would be its own data file: "
              << name << std::endl;
    return false;
  }
  if (images.empty()) {
    std::cerr << "imageio::writeAnalyze: No images to write" << std::endl;
    return false;
  }
  for (const ITImage* image : images) {
    if (image == nullptr) {
      std::cerr << "imageio::writeAnalyze: The list holds a null image" << std::endl;
      return false;
    }
  }
  if (!imagesAgree(images)) {
    std::cerr << "imageio::writeAnalyze: Nothing written, the slices of a volume must agree"
              << std::endl;
    return false;
  }
  const ITImage& first = *images[0];
  int width = first.getWidth();
  int height = first.getHeight();
  int channels = first.getNumChannels();
  int depth = first.getDepth();
  // Without this check a width of 40000 would be stored in 16 bits and read back as -25536.
  if (width > MAX_DIM || height > MAX_DIM || images.size() > static_cast<size_t>(MAX_DIM)) {
    std::cerr << "imageio::writeAnalyze: Nothing written, " << width << "x" << height << "x"
              << images.size() << " does not fit the header's 16-bit dimensions" << std::endl;
    return false;
  }

  int datatype = DT_NONE;
  int bitpix = 0;
  if (channels == 3 && depth == IPL_DEPTH_8U) {
    datatype = DT_RGB;
    bitpix = 24;
  } else if (channels == 1) {
    for (const SampleType& type : SAMPLE_TYPES) {
      if (type.channels == 1 && type.depth == depth) {
        datatype = type.datatype;
        bitpix = type.bitpix;
        break;
      }
    }
  } else {
    std::cerr << "imageio::writeAnalyze: Only unsigned byte supported for 3 channel" << std::endl;
  }

  unsigned char header[HEADER_SIZE];
  buildHeader(header, width, height, static_cast<int>(images.size()), datatype, bitpix);
  // Both files are written in full under temporary names before either replaces its old
  // version, so a failure leaves the old volume (or none) in place.
  StagedFile hdr(name);
  StagedFile img(imgFileName);
  hdr.write(header, HEADER_SIZE);
  const size_t rowBytes = static_cast<size_t>(width) * channels * sampleBytes(depth);
  // Once a write has failed the inner condition is false from the start, so the remaining images
  // are passed over without further writes.
  for (const ITImage* image : images)
    for (int y = height - 1; y >= 0 && !img.failed(); --y) img.write(image->getRow(y), rowBytes);
  // Finishing and committing are separate loops on purpose. In a single loop the new header would
  // replace the old one before it was known whether the data file could be completed.
  for (StagedFile* file : {&hdr, &img}) {
    if (!file->finish()) {
      std::cerr << "imageio::writeAnalyze: Cannot write " << (file == &img ? imgFileName : name)
                << ": " << file->error() << std::endl;
      return false;
    }
  }
  for (StagedFile* file : {&hdr, &img}) {
    if (!file->commit()) {
      std::cerr << "imageio::writeAnalyze: Cannot write " << (file == &img ? imgFileName : name)
                << ": " << file->error() << std::endl;
      return false;
    }
  }
  return true;
}

void imageio::readAnalyze(std::vector<ITImage*>& images, const std::string& name) {
  if (name.size() < 4) {
    std::cerr << "imageio::readAnalyze: Name too short for a .hdr file: " << name << std::endl;
    return;
  }
  if (!endsWithHdr(name)) std::cerr << "imageio::readAnalyze: Not a .hdr file" << std::endl;
  const std::string imgFileName = dataFileName(name);

  unsigned char header[HEADER_SIZE];
  const InputFile hdrFile(name.c_str());
  std::ifstream hdr;
  if (!hdrFile.failed()) hdr.open(hdrFile.path(), std::ios::in | std::ios::binary);
  // Reading from a stream that was never opened fails too, so this one test covers a missing file,
  // an unreadable one and one shorter than the header.
  if (!hdr.read(reinterpret_cast<char*>(header), HEADER_SIZE)) {
    std::cerr << "imageio::readAnalyze: Cannot read a 348-byte header from " << name
              << ", no slices read" << std::endl;
    return;
  }
  // This also turns away big-endian headers: their 348 is stored as 00 00 01 5C, which reads here
  // as 1543569408.
  if (getInt32(header, SIZEOF_HDR) != HEADER_SIZE) {
    std::cerr << "imageio::readAnalyze: " << name << " is not an Analyze header (sizeof_hdr "
              << getInt32(header, SIZEOF_HDR) << "), no slices read" << std::endl;
    return;
  }

  int datatype = getInt16(header, DATATYPE);
  int bitpix = getInt16(header, BITPIX);
  int channels = 1;
  int depth = 0;
  if (datatype == DT_RGB) {
    channels = 3;
    if (bitpix == 24)
      depth = IPL_DEPTH_8U;
    else
      std::cerr << "imageio::readAnalyze: Only unsigned byte supported for 3 channel" << std::endl;
  } else {
    // For one-channel data the datatype alone decides the sample size; bitpix is not consulted. A
    // depth still 0 after this marks a type that cannot be read.
    for (const SampleType& type : SAMPLE_TYPES)
      if (type.channels == 1 && type.datatype == datatype) depth = type.depth;
  }
  // A warning, not a refusal: the other one-channel types in the table are still read.
  if (!((datatype == DT_UCHAR && bitpix == 8) || (datatype == DT_RGB && bitpix == 24)))
    std::cerr << "imageio::readAnalyze: Support only written for uchar, 1 or 3 channel images"
              << std::endl;

  int width = getInt16(header, DIM + 2);
  int height = getInt16(header, DIM + 4);
  int slices = getInt16(header, DIM + 6);
  if (getInt16(header, DIM + 8) != 1)
    std::cerr << "imageio::readAnalyze: Support only written for 3d images, not 4d" << std::endl;
  if (header[ORIENT] != 0)
    std::cerr << "imageio::readAnalyze: Support only written for orient 0" << std::endl;

  // Has to come before the size arithmetic, since depth 0 would give slices of 0 bytes and a
  // division by zero further down.
  if (depth == 0) {
    std::cerr << "imageio::readAnalyze: Unknown datatype " << datatype << " with bitpix " << bitpix
              << ", no slices read" << std::endl;
    return;
  }
  int64_t rowBytes = int64_t{width} * channels * sampleBytes(depth);
  // Rounds the row up to a multiple of 8 to allow for padding in memory: 5 RGB pixels take 15
  // bytes in the file and count as 16 here. The stride serves only the limit check; file sizes use
  // rowBytes.
  int64_t stride = (rowBytes + 7) / 8 * 8;
  // A slice count of 0 passes and appends nothing. Width and height must be positive, which also
  // keeps sliceBytes above zero.
  if (width <= 0 || height <= 0 || slices < 0 || stride * height > MAX_IMAGE_BYTES) {
    std::cerr << "imageio::readAnalyze: Bad dimensions " << width << "x" << height << "x" << slices
              << " in " << name << ", no slices read" << std::endl;
    return;
  }

  const InputFile imgFile(imgFileName.c_str());
  std::ifstream img;
  if (!imgFile.failed()) img.open(imgFile.path(), std::ios::in | std::ios::binary);
  if (!img.is_open()) {
    std::cerr << "imageio::readAnalyze: Cannot open " << imgFileName << ", no slices read"
              << std::endl;
    return;
  }
  int64_t fileBytes = imgFile.size();
  int64_t sliceBytes = rowBytes * height;
  // Takes the smaller of what the header promises and what the file holds. With 12-byte slices, a
  // header count of 5 and 40 data bytes, 40 / 12 gives 3 slices; with 100 bytes it stays at 5 and
  // the rest is ignored.
  int64_t whole = std::min<int64_t>(slices, fileBytes / sliceBytes);
  if (fileBytes != sliceBytes * slices)
    std::cerr << "imageio::readAnalyze: " << imgFileName << " holds " << fileBytes
              << " bytes, the header describes " << sliceBytes * slices << "; reading " << whole
              << " whole slices" << std::endl;
  for (int64_t i = 0; i < whole; ++i) {
    std::unique_ptr<ITImage> next = readSlice(img, width, height, channels, depth);
    // Slices appended before the error stay in the list, so the caller may be left with part of
    // the volume.
    if (!next) {
      std::cerr << "imageio::readAnalyze: Read error in slice " << i << " of " << imgFileName
                << std::endl;
      return;
    }
    // release gives up ownership, so from here the caller must delete the image.
    images.push_back(next.release());
  }
}
