// The files of a cut: the cut-out on white in bytes, the grey mask, the cut-out with a
// transparent background, and seed files, stroke images and label arrays turned into the seed
// image encoding. The editor, vornik-cut and the Python module share them.
#ifndef CUT_CUTOUTPUTS_H
#define CUT_CUTOUTPUTS_H

#include <memory>
#include <string>

#include "cutresult.h"

class ITImage;

// A new 1-channel 8-bit image of the result's size: 255 where its label is non-zero, 0
// elsewhere. nullptr, with a line on the error stream, for an empty result or a non-positive
// size.
std::unique_ptr<ITImage> maskImage(const vornik::CutResult& result);

// The cut-out on white as a new 3-channel 8-bit image of image's size (image: 3 or more
// channels of 8 bits; result: its size): the first three samples of image where the label is
// non-zero, (255, 255, 255) elsewhere. The same bytes as composing the cut-out in floats and
// converting it back to 8 bits (byte b becomes b / 255.0f and then b again), without the float
// image. nullptr, with a line on the error stream, for an empty result, a result of another
// size or another kind of image.
std::unique_ptr<ITImage> whiteCutout(const vornik::CutResult& result, const ITImage& image);

// A new 4-channel 8-bit image of image's size (image: 3 or more channels of 8 bits; result: its
// size): the first three samples of image, alpha 255 where the label is non-zero and 0
// elsewhere. nullptr, with a line on the error stream, for an empty result, a result of
// another size or another kind of image.
std::unique_ptr<ITImage> alphaCutout(const vornik::CutResult& result, const ITImage& image);

// A new seed image (4 channels, 8 bits, the size of strokes) from strokes of 3 or 4 channels
// with 8 or 16-bit samples, by the rules of readSeedFile: pure opaque red is foreground, pure
// opaque blue background, everything else unmarked. *foreground and *background get the two
// seed counts. nullptr, with a line on the error stream, for other kinds of image.
std::unique_ptr<ITImage> encodeSeeds(const ITImage& strokes, long* foreground, long* background);

// A new seed image from labels, width x height signed bytes row-major: 1 foreground, 0
// background, -1 unmarked. *foreground and *background get the two seed counts. nullptr, with
// a line on the error stream, for any other value or a non-positive size.
std::unique_ptr<ITImage> seedsFromLabels(const signed char* labels, int width, int height,
                                         long* foreground, long* background);

// Reads a seed file into a new seed image (4 channels, 8 bits, the file's size): pure opaque
// red (full red, no green or blue, full alpha) is foreground, pure opaque blue background,
// everything else unmarked. Files without alpha count as opaque; 16-bit files use 65535 as
// full; grey files hold no seed. *foreground and *background get the two seed counts. nullptr
// when the file cannot be read (imageio reports why).
std::unique_ptr<ITImage> readSeedFile(const std::string& name, long* foreground, long* background);

#endif
