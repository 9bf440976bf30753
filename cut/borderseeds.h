// Border editing without a window: from a line drawn along where the cut's boundary should run,
// the side the foreground lies on and the seed blocks that pull the next cut onto the line.
#ifndef CUT_BORDERSEEDS_H
#define CUT_BORDERSEEDS_H

#include <cstdint>
#include <string>
#include <vector>

class ITImage;

namespace borderseeds {

// Seed blocks are centred this far to either side of each stroke point.
constexpr int SEED_OFFSET = 6;
// The side is judged from colours this many columns left and right of each point of a mostly
// vertical stroke, and this many rows above and below each point of a mostly horizontal one.
constexpr int SAMPLE_COLUMNS = 6;
constexpr int SAMPLE_ROWS = 7;
// Side of the square seed block painted around each returned centre (clipped to the image).
constexpr int SEED_BLOCK = 5;

// A stroke point in image pixels, as the editor's view records the pointer positions.
struct StrokePoint {
  float x;
  float y;
};

// The centre of one seed block; it may lie outside the image (its block is then clipped).
struct SeedPoint {
  int x;
  int y;
};

// What the side is judged by: the image the stroke was drawn on (3 channels of 8 bits), the
// labels of the last cut (width x height ints, row-major, 1 foreground; nullptr before any
// cut) and that cut's colour models, the foreground and background cluster colour images as
// the cut session holds them (nullptr, white or of another kind when there are none). All
// belong to the caller and are only read.
struct CutState {
  const ITImage* image = nullptr;
  const uint8_t* labels = nullptr;
  const ITImage* fgColours = nullptr;
  const ITImage* bgColours = nullptr;
};

// The seeds of one border stroke. foreground[i] and background[i] come from stroke point i; the
// editor paints foreground[0], background[0], foreground[1], ... in that order, so that where
// blocks overlap the later one wins.
struct BorderSeeds {
  // +1 when the foreground lies towards larger coordinates of the stroke, else -1.
  int side = 1;
  std::vector<SeedPoint> foreground;
  std::vector<SeedPoint> background;
  // Empty, or why nothing was placed (no image, or not 3 channels of 8 bits).
  std::string error;
};

// +1 when the foreground lies on the side of larger coordinates of stroke, else -1. dx and dy
// are the stroke's extent (widest minus narrowest truncated coordinate): with dx > dy the rows
// SAMPLE_ROWS above and below each point are compared, otherwise the columns SAMPLE_COLUMNS
// left and right. With labels and usable colour models (both images hold a colour) a sample is
// judged by the models, otherwise by its summed colour distance to every labelled foreground
// pixel (none before any cut, when every sample ties). Each point votes for the side whose
// sample looks more like foreground, a tie for the smaller side; a tie of the votes (no vote
// at all included) gives +1. Points in the image's first row or column or outside the image do
// not vote, nor do points of a vertical stroke whose sample columns leave the image; a
// horizontal stroke stops voting at its first point whose sample rows leave the image. An
// image that is not 3 channels of 8 bits gives +1.
int foregroundSide(const CutState& state, const std::vector<StrokePoint>& stroke, int dx, int dy);

// The seeds of stroke: its side by foregroundSide over its own extent, then for each point a
// foreground centre SEED_OFFSET pixels towards that side and a background centre as far
// towards the other, left and right of the point when the stroke is taller than wide (dy > dx),
// above and below it otherwise (a single point included). Coordinates are truncated towards
// zero after the offset is added. An empty stroke gives no seeds; a missing image or one that
// is not 3 channels of 8 bits gives no seeds and the reason in error. Prints nothing.
BorderSeeds placeSeeds(const CutState& state, const std::vector<StrokePoint>& stroke);

}  // namespace borderseeds

#endif
