// The steps of one cut-out that need no window: pre-segmentation, the identity region map, the
// border of a labelling and the cut-out image with its file. The editor and vornik-cut share them.
#ifndef CUT_CUTPIPELINE_H
#define CUT_CUTPIPELINE_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "msimageprocessor.h"
#include "watershed.h"

class ITImage;

// Pre-segmentation methods, numbered as the editor's method choice.
enum SegmentMethod { SEGMENT_WATERSHED = 0, SEGMENT_MEANSHIFT = 1, SEGMENT_NONE = 2 };

// Runs a watershed on image (3 channels, 8 bit): a new Watershed is constructed, flooded and
// fused, and its region-mean image is copied into segImage (same size and channels as image).
// Returns the object, which the caller owns (and deletes); its labels are not yet shifted, so
// the caller reads numRegions before calling getLabels(). Writes only the file the watershed
// itself writes ("ipltest.png" in the current folder). Returns nullptr, with a line on the
// error stream and segImage unchanged, when image or segImage is missing or of another size.
Watershed* segmentWatershed(const ITImage* image, ITImage* segImage);
// The same with the watershed's working image written to workingImage (empty: not written).
Watershed* segmentWatershed(const ITImage* image, ITImage* segImage,
                            const std::string& workingImage);

// Whether the two paths name one file on disk (both exist and are the same file).
bool sameFile(const std::string& a, const std::string& b);

// Mean shift pre-segmentation: SegmentImage(image, segImage, 1, 0.8f, regionSize, processor).
// processor (a newly constructed msImageProcessor owned by the caller) receives the labels and
// the region count. Returns false, with segImage and processor left unchanged, when an argument
// is missing, image is not 8-bit with 1 or 3 channels, segImage differs from it in size,
// channels or depth, or the segmenter failed (a line on the error stream in every case).
bool segmentMeanShift(const ITImage* image, ITImage* segImage, int regionSize,
                      msImageProcessor* processor);

// The region map without pre-segmentation: a new int[width * height] with entry i = i, every
// pixel its own region. The caller releases it with delete[]. nullptr for a non-positive size.
int* identityRegionMap(int width, int height);

// The border of a labelling results (width * height labels, row-major): x, y pairs in raster order
// of every pixel outside the outermost rows and columns whose 8 neighbours hold a value other
// than its own. Empty for a uniform labelling, a null array or an image under 3 x 3.
// Label is int or uint8_t, here and in the cut-out functions below.
template <typename Label>
std::vector<int> borderPixels(const Label* results, int width, int height);

// The cut-out: resultImage (3 channels, 32-bit float, image's size) takes the first three float
// samples (0..1) of image where results is non-zero and white (1, 1, 1) elsewhere. image keeps
// its channel count in the float copy made here; it is not changed. Prints a line on the error
// stream and changes nothing when an argument is missing or the sizes differ.
template <typename Label>
void composeCutout(const Label* results, const ITImage* image, ITImage* resultImage);

// The cut-out as composeCutout makes it and converting resultImage to 8 bits and back to float
// leaves it, without either image of the whole size: resultImage takes the float samples of
// the 8-bit steps, and the 8-bit cut-out (3 channels, the bytes writeCutout writes) comes back
// as a new image the caller owns. resultImage may be 8-bit (3 channels) instead: it then takes
// those bytes themselves. nullptr, with a line on the error stream and resultImage unchanged,
// where composeCutout refuses the arguments (save that the result may be 8-bit).
template <typename Label>
std::unique_ptr<ITImage> composeCutoutBytes(const Label* results, const ITImage* image,
                                            ITImage* resultImage);

// Only the bytes of that cut-out, written into bytes (8-bit, 3 channels, image's size; no
// image is made for 8-bit sources). False, with a line on the error stream and bytes
// unchanged, for other arguments or where composeCutout refuses them.
template <typename Label>
bool composeCutoutInto(const Label* results, const ITImage* image, ITImage* bytes);

// Converts resultImage to 3 channels of 8 bits, writes it to name with imageio::write (type by
// extension) and converts it back to float, so that its samples then carry 8-bit steps.
// Returns whether the file was written (imageio reports a failure on the error stream).
bool writeCutout(ITImage* resultImage, const char* name);

#endif
