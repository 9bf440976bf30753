// Uses the window-free cut layer of an installed package (the cut library, or the editor library
// that holds it too): a cut session with the watershed and both cuts on a two-colour image.
#include <cstdio>
#include <memory>

#include "cutsession.h"
#include "itimage.h"
#include "progress.h"
#include "seeds.h"

int main() {
  const int w = 32, h = 16;
  auto image = std::make_unique<ITImage>(w, h, 3, IPL_DEPTH_8U, true);
  ITImage strokes(w, h, 4, IPL_DEPTH_8U, false);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      unsigned char* p = static_cast<unsigned char*>((*image)(x, y, 0));
      p[0] = x < w / 2 ? 240 : 30;
      p[1] = 60;
      p[2] = x < w / 2 ? 30 : 240;
      const unsigned char* seed = x == 2 && y == 8       ? seeds::FOREGROUND
                                  : x == w - 3 && y == 8 ? seeds::BACKGROUND
                                                         : seeds::UNMARKED;
      for (int c = 0; c < 4; ++c) static_cast<unsigned char*>(strokes(x, y, 0))[c] = seed[c];
    }
  ITProgressScope quiet(false);
  CutSession session(std::move(image), CutSession::QUIET);
  session.setWorkingImage("");
  for (CutSession::CutKind kind : {CutSession::CUT_CLASSIC, CutSession::CUT_REFINED}) {
    session.setCut(kind);
    if (session.snap(&strokes, true, 35) != CutSession::SNAP_DONE) return 1;
    const uint8_t* labels = session.getResult().labels.get();
    int foreground = 0;
    for (int j = 0; j < w * h; ++j) foreground += labels[j];
    std::printf("cut consumer, %s cut: %d of %d pixels foreground\n",
                kind == CutSession::CUT_CLASSIC ? "classic" : "refined", foreground, w * h);
    if (labels[8 * w + 2] != 1 || labels[8 * w + w - 3] != 0 || foreground != w * h / 2) return 1;
  }
  return 0;
}
