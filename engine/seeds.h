// The seed image encoding that the engine reads and the editor, the cut layer and the batch
// command write: a 4-channel 8-bit image of the source's size, one of three colours per pixel.
#ifndef VORNIK_SEEDS_H
#define VORNIK_SEEDS_H

namespace seeds {

// A foreground stroke pixel: opaque red.
constexpr unsigned char FOREGROUND[4] = {255, 0, 0, 255};
// A background stroke pixel: opaque blue.
constexpr unsigned char BACKGROUND[4] = {0, 0, 255, 255};
// An unmarked pixel: transparent white, the fill of a new seed image.
constexpr unsigned char UNMARKED[4] = {255, 255, 255, 0};

// What a seed pixel says about its pixel.
enum Kind { KIND_UNMARKED = 0, KIND_FOREGROUND = 1, KIND_BACKGROUND = 2 };

// The engine's reading of a seed pixel (4 bytes): opaque with a full red sample is foreground,
// opaque with a full blue sample (and red below 255) is background, anything else unmarked.
// The strokes only ever write the two exact colours; this rule decides for other files.
constexpr Kind kindOf(const unsigned char* pixel) {
  return pixel[3] != 255   ? KIND_UNMARKED
         : pixel[0] == 255 ? KIND_FOREGROUND
         : pixel[2] == 255 ? KIND_BACKGROUND
                           : KIND_UNMARKED;
}

// A rectangle around the object: columns x .. x + width - 1 and rows y .. y + height - 1 of the
// image. A cut given one takes every pixel outside it as a background seed, whatever its seed
// pixel says; inside it the seed pixels count as usual.
struct Box {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// box clipped to a width x height image; false when nothing of it is left (an empty box or one
// wholly outside), *clipped then unchanged.
constexpr bool clipBox(const Box& box, int width, int height, Box* clipped) {
  const long x0 = box.x < 0 ? 0 : box.x, y0 = box.y < 0 ? 0 : box.y;
  const long x1 = static_cast<long>(box.x) + box.width, y1 = static_cast<long>(box.y) + box.height;
  const long right = x1 < width ? x1 : width, bottom = y1 < height ? y1 : height;
  if (box.width < 1 || box.height < 1 || x0 >= right || y0 >= bottom) return false;
  *clipped = Box{static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(right - x0),
                 static_cast<int>(bottom - y0)};
  return true;
}

// The exact stroke colours, as the batch command reads seed files: only (255, 0, 0, 255) and
// (0, 0, 255, 255) are seeds.
constexpr bool isForeground(const unsigned char* p) {
  return p[0] == 255 && p[1] == 0 && p[2] == 0 && p[3] == 255;
}
constexpr bool isBackground(const unsigned char* p) {
  return p[0] == 0 && p[1] == 0 && p[2] == 255 && p[3] == 255;
}

}  // namespace seeds

#endif
