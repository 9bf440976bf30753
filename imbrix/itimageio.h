// imageio: the toolkit's image file reader and writer, static operations only. Common formats go
// through DevIL/ILU; PNM greymaps and pixmaps and Analyze 7.5 volumes are handled here directly.
#ifndef IMBRIX_ITIMAGEIO_H
#define IMBRIX_ITIMAGEIO_H

#include <string>
#include <vector>

#include "itimage.h"

// Shared rules of every operation below:
// - failures print one line on the error stream starting with the operation's qualified name
//   and give a neutral result (no image, false, nothing appended);
// - images returned by pointer are created with new and owned by the caller;
// - DevIL keeps a process-wide bound image: never call these from two threads at once.
class imageio {
 public:
  // Reads an image file, the format taken from the name's extension: PNG, JPEG, BMP, GIF and
  // PCX through DevIL after checks of their headers (and of the data where DevIL would not
  // notice it is short or broken), PNM (P1 to P6) and TGA through the toolkit's own codecs,
  // TIFF through libtiff. Every other extension, and a name without one, is refused by name
  // ("the ICO format is not read"). Samples arrive in red, green, blue (alpha) order, top row
  // first, at the file's sample depth (TIFF: 8 bits); palette files arrive as one channel of
  // colour indices. PNM samples of a maximum other than 255 or 65535 are scaled: below 255 to
  // 8 bits as floor(v * 255 / max), above to 16 bits as round(v * 65535 / max). Returns a new
  // image or nullptr after "imageio::read: Failed to load <name>: <reason>"; files cut short
  // ("truncated file"), claiming more pixels than their bytes can code or than 2 GiB of
  // samples ("image size out of range") or with broken data are refused before anything is
  // decoded or allocated for them.
  static ITImage* read(const char* name);
  // As read(name), with a DevIL file type code of one of the formats above (0: the extension
  // decides); other codes are refused.
  static ITImage* read(const char* name, int type);
  static ITImage* read(const std::string& name);
  // Reads a complete PNG, JPEG or BMP file held in memory (size bytes); DevIL tells the type
  // from the content. nullptr after "imageio::read: Failed to load image from memory: <reason>".
  static ITImage* read(const void* data, unsigned int size);
  // Reads the same files as read(name) as 3 channels of 8-bit RGB: palettes expanded, alpha
  // dropped, grey replicated, 16-bit samples v scaled to v / 257 (truncated). Same failures.
  static ITImage* readRGB8(const char* name);
  // The width and height read would give the file named, taken from its header alone (nothing
  // is decoded), so that a size can be compared before a large file is read. False, printing
  // nothing, when the file cannot be opened or its header gives no size; read then says why.
  static bool readSize(const char* name, int* width, int* height);
  // The extensions read(name) takes, in lower case without the dot ("png", "jpg", ...), from the
  // toolkit's one table of formats; file choosers and batch lists are made from it. Letter case
  // of a file's extension does not matter to read(name).
  static std::vector<std::string> readableExtensions();

  // Writes the image in the format of the name's extension (type 0) or of the DevIL type code.
  // The channel sequence picks the pixel layout ("RGBA", "BGRA", "RGB", "BGR", "GRAY"); an
  // unknown sequence on a 3-channel image is written as RGB after a warning. Replaces an
  // existing file all or nothing: the file is coded in memory, written beside the target under
  // a temporary name and renamed over it only when complete, so a failed or interrupted write
  // leaves the old file as it was. Returns false after
  // "imageio::write: error writing <name>: <reason>" ("no space left on device" when the disk
  // is full).
  static bool write(const ITImage& image, const char* name);
  static bool write(const ITImage& image, const char* name, int type);
  static bool write(const ITImage* image, const char* name);
  // Codes the image exactly as write(image, name, type) would write it, into *bytes (replaced),
  // without touching any file; the name only chooses the format. Same failures as write.
  static bool encode(const ITImage& image, const char* name, int type,
                     std::vector<unsigned char>* bytes);

  // Reads a binary ("P5", 8-bit) or plain ("P2") greymap into a new one-channel 8-bit image and
  // prints the first pixel's value on standard output (no newline). Plain values are kept as
  // written, held to 0..255. Comments are accepted between the magic number and the width.
  // Returns nullptr, printing nothing, for any other variant, a bad header or a short raster.
  static ITImage* readpgm(const char* name);
  // Writes a plain greymap ("P2", maximum 256) of a 1-channel 8-bit image, or of the grey value
  // 0.299 R + 0.587 G + 0.114 B (integer part) of a 3-channel one. False when the image is not
  // 8-bit with 1 or 3 channels (with a message) or the file cannot be written.
  static bool writepgm(const ITImage& image, const char* name);
  // Writes a plain pixmap ("P3", maximum 256); a 1-channel image gives grey pixels. Same
  // failures as writepgm.
  static bool writeppm(const ITImage& image, const char* name);

  // Writes the equally sized images as one Analyze 7.5 volume: the 348-byte header to name
  // (expected to end in ".hdr") and the slices, bottom row first, to name less its last four
  // characters + ".img". Returns false with a message when the list is empty, holds images of
  // different size, channels or depth, a size does not fit the header, or a file fails.
  static bool writeAnalyze(const std::vector<ITImage*>& images, const std::string& name);
  // Appends the slices of the volume whose header is name to images (new images, owned by the
  // caller). Problems are reported on the error stream; only slices read whole are appended.
  static void readAnalyze(std::vector<ITImage*>& images, const std::string& name);
};

#endif
