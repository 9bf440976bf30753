// The file formats imageio reads by name, how one is chosen for a file, and the readers of the
// formats the toolkit decodes itself (PNM, TGA, TIFF through libtiff). Internal to the toolkit.
#ifndef IMBRIX_ITIMAGEIO_FORMATS_H
#define IMBRIX_ITIMAGEIO_FORMATS_H

#include <cstddef>
#include <string>
#include <vector>

#include "inputfile.h"
#include "itimage.h"

// Formats that are read. DevIL decodes PNG, JPEG, BMP, GIF and PCX after their header checks;
// the others are decoded here. Every other format is refused by name.
enum class FileFormat { NONE, PNG, JPEG, BMP, GIF, PCX, PNM, TGA, TIFF };

// The format to read name as: the DevIL type code when it is not 0, else the name's extension
// (letter case ignored). NONE, with the reason in *reason ("the ICO format is not read",
// "unknown file type"), for formats that are refused.
FileFormat chooseFileFormat(const char* name, int ilType, std::string* reason);
// The extensions chooseFileFormat reads (lower case, without the dot), in the table's order.
std::vector<std::string> readExtensions();
// DevIL's type code for a format DevIL decodes; 0 for the others.
unsigned ilTypeOfFormat(FileFormat format);
// Whether the toolkit decodes the format itself rather than DevIL.
bool decodedByToolkit(FileFormat format);
// A new image of a PNM, TGA or TIFF file (opened and checked), or nullptr with the reason in
// *reason. Samples as the file holds them (1 to 4 channels of 8 or 16 bits, red, green, blue
// (alpha) order, top row first); see imageio::read for how PNM maximum values are mapped.
ITImage* readToolkitFormat(const InputFile& file, FileFormat format, std::string* reason);

// Why an image of this size, channel count and sample depth cannot be written as name (the
// DevIL type code when it is not 0, else the name's extension): a side beyond what the format's
// header holds, or samples or channels its writer would turn into a file that no reader takes
// back ("the TGA format holds at most 65535 pixels a side, not 70000 x 2"). Null when it can,
// and for formats outside the table of formats read, which the writer itself judges.
std::string writeFault(const char* name, int ilType, int width, int height, int channels,
                       int depth);

// Reads name (format from its extension) into DevIL's bound image, through the same checks and
// readers as imageio::read; false with the reason. For OpenILImage.
bool loadImageFileIntoBoundImage(const char* name, std::string* reason);

// Codes DevIL's bound image in the format of name's extension and writes it to name all or
// nothing; false with the reason (DevIL's error text, or why the file could not be written).
bool saveBoundImageToFile(const char* name, std::string* reason);

// A new image of a complete PNM file in memory (P1 to P6), or nullptr with the reason.
ITImage* decodePnm(const unsigned char* data, size_t size, std::string* reason);

#endif
