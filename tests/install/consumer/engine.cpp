// Uses the toolkit and the engine of an installed package: an image written and read back,
// colour models and one graph cut on a two-colour image with a seed in each half.
#include <cstdio>
#include <memory>

#include "itimage.h"
#include "itimageio.h"
#include "kmeans.h"
#include "progress.h"
#include "vornik.h"

int main(int argc, char** argv) {
  // Status 2 means a wrong call; 1 means that a step or the result failed.
  if (argc != 2) return 2;
  const int w = 8, h = 4;
  ITImage image(w, h, 3, IPL_DEPTH_8U, true);
  ITImage seeds(w, h, 4, IPL_DEPTH_8U, true);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      unsigned char* p = static_cast<unsigned char*>(image(x, y, 0));
      p[0] = x < w / 2 ? 250 : 10;
      p[1] = 20;
      p[2] = x < w / 2 ? 10 : 250;
      // Zero alpha leaves the pixel without a seed. The two seeds are set after this loop, which
      // would otherwise clear them.
      static_cast<unsigned char*>(seeds(x, y, 0))[3] = 0;
    }
  const unsigned char fg[4] = {255, 0, 0, 255}, bg[4] = {0, 0, 255, 255};
  for (int c = 0; c < 4; ++c) {
    static_cast<unsigned char*>(seeds(0, 0, 0))[c] = fg[c];
    static_cast<unsigned char*>(seeds(w - 1, h - 1, 0))[c] = bg[c];
  }
  if (!imageio::write(image, argv[1])) return 1;
  // The steps below work on this copy, so the cut also depends on the file having kept its
  // colours.
  std::unique_ptr<ITImage> back(imageio::read(argv[1]));
  if (!back || back->getWidth() != w || back->getHeight() != h) return 1;

  ITImage fgIndex(w, h, 1, IPL_DEPTH_8U, true), bgIndex(w, h, 1, IPL_DEPTH_8U, true);
  ITImage fgColours(w, h, 3, IPL_DEPTH_8U, true), bgColours(w, h, 3, IPL_DEPTH_8U, true);
  itSetProgressOn(false);
  KMeans(back.get(), &seeds, &fgIndex, &bgIndex, &fgColours, &bgColours);
  std::unique_ptr<int[]> map(new int[w * h]);
  // Each pixel gets its own number, so the cut works on w * h single pixels and no watershed is
  // needed.
  for (int j = 0; j < w * h; ++j) map[j] = j;
  // The returned array is owned here; null means that there is no result.
  std::unique_ptr<int[]> labels(
      Vornik(back.get(), &fgColours, &bgColours, &seeds, map.get(), w * h, 35));
  if (!labels) return 1;
  int foreground = 0;
  for (int j = 0; j < w * h; ++j) foreground += labels[j];
  std::printf("engine consumer: %d of %d pixels foreground\n", foreground, w * h);
  // Entries 0 and 31 are the seeded corners, and the foreground must be exactly 16 of 32 pixels.
  return labels[0] == 1 && labels[w * h - 1] == 0 && foreground == w * h / 2 ? 0 : 1;
}
