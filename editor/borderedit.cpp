// DisplayWindow's border editing: the stroke drawn along the wanted boundary, turned into seeds
// on both sides by the cut layer's borderseeds and followed by a new cut.
#include <vector>

#include "borderseeds.h"
#include "displaywindow.h"

void DisplayWindow::strokeBorderEdit(int x, int y) {
  borderPoints.push_back(Coord{static_cast<float>(x), static_cast<float>(y)});
  damage(FL_DAMAGE_CHILD);
}

void DisplayWindow::finishBorderEdit() {
  redrawImage = true;
  imageDrawn = false;
  seedsChanged = true;
  if (!borderPoints.empty()) fixBorder();
  borderPoints.clear();
  endEdit();
  paintStrokesNow();
}

borderseeds::CutState DisplayWindow::cutState() const {
  borderseeds::CutState state;
  if (hooks.cutState) state = hooks.cutState();
  state.image = image;
  return state;
}

std::vector<borderseeds::StrokePoint> DisplayWindow::borderStroke() const {
  std::vector<borderseeds::StrokePoint> stroke;
  stroke.reserve(borderPoints.size());
  for (const Coord& p : borderPoints) stroke.push_back(borderseeds::StrokePoint{p.x, p.y});
  return stroke;
}

void DisplayWindow::fixBorder() {
  if (borderPoints.empty()) return;
  // The side is judged against the current foreground: without a cut there is none yet, so cut
  // with the seeds painted so far first.
  if (!cutState().labels && hooks.snap) hooks.snap();
  // The seeds placed here are one undo step, shown in paler colours.
  beginEdit("border edit");
  const borderseeds::BorderSeeds seeds = borderseeds::placeSeeds(cutState(), borderStroke());
  for (size_t i = 0; i < seeds.foreground.size(); ++i) {
    strokeF(seeds.foreground[i].x, seeds.foreground[i].y, false);
    strokeB(seeds.background[i].x, seeds.background[i].y, false);
  }
  endEdit();
  if (hooks.snap) hooks.snap();
}

int DisplayWindow::findFSide(int dx, int dy) {
  return borderseeds::foregroundSide(cutState(), borderStroke(), dx, dy);
}
