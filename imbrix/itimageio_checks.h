// Header checks of image files before DevIL decodes them (used by imageio and OpenILImage).
// PNG, JPEG, BMP, GIF and PCX files are checked; files of other formats always pass.
#ifndef IMBRIX_ITIMAGEIO_CHECKS_H
#define IMBRIX_ITIMAGEIO_CHECKS_H

#include "itimageio_formats.h"

// The reason to refuse the file of the expected format without decoding it ("could not open
// file", "not a GIF file", "truncated file", "image size out of range", "frame outside the
// logical screen", ...), or null when it may go to DevIL.
const char* imageFileFault(const char* name, FileFormat expected);
// The same for a complete PNG, JPEG or BMP file held in memory.
const char* imageMemoryFault(const void* data, unsigned int size);

#endif
