// The plain-function image interface: it* functions on bare IplImage headers (create, read and
// write by file type, ROI and channel mask, copies with conversion, flips, fills, crop,
// deinterlace).
#ifndef IMBRIX_ITFUNCTIONS_H
#define IMBRIX_ITFUNCTIONS_H

#include "ipl.h"

// Shared rules of this interface:
// - A header made by itCreateImage or itReadImage belongs to the caller, who releases it with
//   itDestroyImage; its pixel block and its ROI record belong to the header. A mask image
//   (maskROI) is never touched.
// - The functions that replace a pixel block (itCopyImage, itConvertImage, itCropImage and the
//   readers) release the old one with iplDeallocateImage: they take headers whose blocks were
//   made by this interface or by iplAllocateImage, not ITImage objects (whose blocks come from
//   the OpenCV core).
// - Pixels are interleaved; row y starts at imageData + y * widthStep.
// - Sample width: 1 byte for 8-bit depths, 2 for IPL_DEPTH_16U/16S, 4 for IPL_DEPTH_32F/32S.
//   Conversions between formats and pattern fills handle IPL_DEPTH_8U, IPL_DEPTH_16U and
//   IPL_DEPTH_32F with 1 to 4 channels; with any other format they change nothing.
// - The channel mask is the ROI's coi read as bits (bit k selects channel k); no ROI = mask 0.
// - No function throws or reports failure except itCreateImage and itReadImage (null).
//   Refused arguments leave everything unchanged.
// - Every function keeps its working storage per call: different images may be processed on
//   different threads at the same time.

// File types: 1 TGA ("tga"), 2 ("jpg jpeg") and 3 ("hdr pic") have no codec and do nothing.
enum { IT_FILE_NONE = 0, IT_FILE_TGA = 1, IT_FILE_JPEG = 2, IT_FILE_HDR = 3 };

// The file type of a name: the text after its last "." (the whole name without one) compared,
// ignoring case, with the extension words of types 1, 2, 3 in that order; 1 when none matches.
int itFileType(const char* name);

// A new header with a zero-filled pixel block (rows rounded up to align bytes) and no ROI, or
// null when the block cannot be made (negative size, unknown depth, no memory).
IplImage* itCreateImage(int width, int height, int channels, int depth, int origin, int align);
// Releases the pixel block, the ROI record and the header. Null does nothing.
void itDestroyImage(IplImage* image);

// A new header holding the file's pixels in the given channel count (1 to 4), depth
// (IPL_DEPTH_8U or IPL_DEPTH_16U for TGA), row order (origin 1 = bottom row first in memory)
// and row alignment; type 0 takes the type from the name. Null when nothing could be read.
IplImage* itReadImage(const char* name, int type, int channels, int depth, int origin, int align);
// Fills a header that has no pixel block (its channels, depth, origin and align say what is
// wanted) from the file; when the type's reader fails the other readers are tried. The header
// has no pixel block afterwards when nothing could be read.
void itReadImageInto(const char* name, int type, IplImage* image);
// Writes the image as the type (0 = from the name) says; TGA takes IPL_DEPTH_8U and
// IPL_DEPTH_16U, any other depth writes nothing.
void itWriteImage(const char* name, int type, const IplImage* image);

// Sets the ROI rectangle (creating the record when there is none); the mask becomes 0.
void itSetROI(IplImage* image, int x, int y, int width, int height);
// The ROI rectangle, or 0, 0, width, height without ROI. Null pointers are skipped.
void itGetROI(const IplImage* image, int* x, int* y, int* width, int* height);
// Releases the ROI record.
void itClearROI(IplImage* image);
// Stores the mask in the ROI (a whole-image ROI is created when there is none).
void itSetChannelMask(IplImage* image, int mask);
// The ROI's mask, 0 without ROI.
int itGetChannelMask(const IplImage* image);

// Makes the destination an exact copy of the source: its block is replaced by a zero-filled
// one when the layout differs, its ROI mirrors the source's (none when the source has none).
void itCopyImage(const IplImage* source, IplImage* destination);
// Writes the source with its top-left pixel at (x, y) of the destination (x, y may be negative),
// clipped to the destination, converting channels and depth when they differ: grey =
// 0.1875 R + 0.6875 G + 0.125 B; integer samples limited to 0..1, scaled and truncated; float
// samples stored as they are. With a destination mask only the selected channels are written.
void itCopyImageInto(const IplImage* source, IplImage* destination, int x, int y);
// Re-lays the pixels into a new block of the given channels (1 to 4) and depth, converting as
// itCopyImageInto does. The ROI and mask are kept as they are.
void itConvertImage(IplImage* image, int channels, int depth);

// Mirrors every row (pixel x <-> width - 1 - x).
void itFlipImageHorizontal(IplImage* image);
// Row y <-> row height - 1 - y.
void itFlipImageVertical(IplImage* image);
// Exchanges channels a and b in every pixel; nothing when either is outside the image or a == b.
void itSwapChannels(IplImage* image, int a, int b);
// Visits every sample in order with a running index n; samples of masked-in channels receive
// pattern[n % count] (bytes at IPL_DEPTH_8U, 16-bit values at IPL_DEPTH_16U, floats at
// IPL_DEPTH_32F). Mask 0, count 0 or a null pattern write nothing.
void itFillImage(IplImage* image, unsigned int count, const void* pattern);
// imageData + y * widthStep.
void* itGetImageRow(const IplImage* image, int y);
// Keeps only the ROI rectangle (parts outside the image become 0) and drops the ROI.
// Without ROI, or with an empty rectangle, nothing changes.
void itCropImage(IplImage* image);

// Copies the first frame into firstOut and the second into secondOut, then corrects lines where
// the frames differ (8-bit: pixels of odd rows; 16-bit: whole rows). Float frames are copied and
// reported on standard output as unsupported.
void itDeinterlaceImage(const IplImage* first, const IplImage* second, IplImage* secondOut,
                        IplImage* firstOut);

#endif
