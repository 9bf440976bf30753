// Header checks of image files before DevIL decodes them (used by imageio and OpenILImage).
// Only PNG, JPEG and BMP files are checked; files of other formats always pass.
#ifndef IMBRIX_ITIMAGEIO_CHECKS_H
#define IMBRIX_ITIMAGEIO_CHECKS_H

// The reason to refuse the file without decoding it ("truncated file", "image size out of
// range"), or null when it may go to DevIL. A file that cannot be opened passes: DevIL reports it.
const char* imageFileFault(const char* name);
// The same for a complete file held in memory.
const char* imageMemoryFault(const void* data, unsigned int size);

#endif
