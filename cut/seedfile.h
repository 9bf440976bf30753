// Seed images made from seed files, pixel arrays and label arrays: the rules by which the
// vornik-cut command and the Python module turn strokes into the seed image encoding.
#ifndef CUT_SEEDFILE_H
#define CUT_SEEDFILE_H

#include <memory>

#include "itimage.h"

// How many seed pixels of each kind a seed image holds.
struct SeedCounts {
  long foreground = 0;
  long background = 0;
};

// The seed image (4 channels, 8 bit, the size of strokes) of an image of 3 or 4 channels with
// 8 or 16-bit samples: pure red (full, 0, 0) is foreground, pure blue (0, 0, full) background,
// each only when opaque (no alpha, or alpha at the full value); every other pixel is unmarked.
// Counts the seeds into counts. nullptr, with a line on the error stream, for other layouts.
std::unique_ptr<ITImage> encodeSeeds(const ITImage& strokes, SeedCounts* counts);

// The seed image of labels, width x height signed bytes row-major: 1 foreground, 0
// background, -1 unmarked. nullptr, with a line on the error stream, for any other value or
// a non-positive size.
std::unique_ptr<ITImage> seedsFromLabels(const signed char* labels, int width, int height,
                                         SeedCounts* counts);

// Reads a seed file with imageio and encodes it as encodeSeeds does. Colour files of 8 or 16
// bits are read with their alpha; one-channel files may hold palette indices, so they are read
// again as RGB (without alpha); grey with alpha holds no seed colour (all unmarked). nullptr
// when the file cannot be read (imageio reports why on the error stream).
std::unique_ptr<ITImage> readSeedFile(const char* name, SeedCounts* counts);

#endif
