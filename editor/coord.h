// Coord, a plain pair of floats (x, then y) used by the image view: image positions of stroke
// points and view positions in normalised device coordinates.
#ifndef EDITOR_COORD_H
#define EDITOR_COORD_H

struct Coord {
  float x;
  float y;
};

#endif
