// DisplayWindow's seed strokes: marks in the seed image (brush blocks for the user, 5 x 5 blocks
// for border editing), the joins between successive drag positions, the recorded stroke points
// and their drawing, forgetting them, and the undo history of all seed edits.
#include <FL/gl.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "borderseeds.h"
#include "displaywindow.h"
#include "itimage.h"
#include "seeds.h"

void DisplayWindow::setBrushSize(int size) {
  brushSize = std::max(1, std::min(getMaxBrushSize(), size));
}

int DisplayWindow::getMaxBrushSize() const {
  return std::max(64, std::max(image->getWidth(), image->getHeight()) / 8);
}

void DisplayWindow::setSeed(int x, int y, const unsigned char* value) {
  unsigned char* pixel = static_cast<unsigned char*>((*seedImage)(x, y, 0));
  if (std::memcmp(pixel, value, 4) == 0) return;
  if (openStep) {
    SeedChange change;
    change.index = static_cast<long>(y) * seedImage->getWidth() + x;
    std::memcpy(change.before, pixel, 4);
    std::memcpy(change.after, value, 4);
    openStep->changes.push_back(change);
  }
  std::memcpy(pixel, value, 4);
}

// A size x size block whose top-left corner lies size / 2 left of and above (x, y), clipped.
void DisplayWindow::paintBlock(int x, int y, int size, const unsigned char* value) {
  const int half = size / 2;
  const int width = seedImage->getWidth();
  const int height = seedImage->getHeight();
  for (int i = 0; i < size; ++i) {
    const int r = y + i - half;
    if (r < 0 || r >= height) continue;
    for (int j = 0; j < size; ++j) {
      const int c = x + j - half;
      if (c < 0 || c >= width) continue;
      setSeed(c, r, value);
    }
  }
}

// Brush blocks along the Bresenham line from the last drag position to (x, y), both ends
// excluded: the ends are the stroke calls' own blocks.
void DisplayWindow::joinTo(int x, int y, const unsigned char* value) {
  int cx = lastX, cy = lastY;
  const int dx = std::abs(x - cx), dy = -std::abs(y - cy);
  const int sx = cx < x ? 1 : -1, sy = cy < y ? 1 : -1;
  int error = dx + dy;
  for (;;) {
    if (cx == x && cy == y) break;
    const int e2 = 2 * error;
    if (e2 >= dy) {
      error += dy;
      cx += sx;
    }
    if (e2 <= dx) {
      error += dx;
      cy += sy;
    }
    if (cx == x && cy == y) break;
    paintBlock(cx, cy, brushSize, value);
  }
}

void DisplayWindow::addLinePoint(LineKind kind, int size, int x, int y, bool newLine) {
  if (newLine || lines.empty() || lines.back().kind != kind || lines.back().size != size)
    lines.push_back(StrokeLine{kind, size, {}});
  lines.back().points.push_back(Coord{static_cast<float>(x), static_cast<float>(y)});
}

void DisplayWindow::stroke(int x, int y, bool user, const unsigned char* value,
                           std::vector<Coord>& points) {
  if (!openStep) beginEdit(user ? "stroke" : "border edit");
  const bool foreground = value == seeds::FOREGROUND;
  const int size = user ? brushSize : borderseeds::SEED_BLOCK;
  // A stroke starts at its press position: the first drag marks it too.
  if (user && dragging && lineStartPending) paintBlock(lastX, lastY, size, value);
  if (user && dragging) joinTo(x, y, value);
  paintBlock(x, y, size, value);
  points.push_back(Coord{static_cast<float>(x), static_cast<float>(y)});
  const LineKind kind =
      user ? (foreground ? LINE_FG : LINE_BG) : (foreground ? LINE_AUTO_FG : LINE_AUTO_BG);
  // Border-edit blocks are single points; a user stroke continues its line while dragging,
  // from the press position on.
  if (user && dragging && lineStartPending) {
    addLinePoint(kind, size, lastX, lastY, true);
    addLinePoint(kind, size, x, y, false);
  } else {
    addLinePoint(kind, size, x, y, !(user && dragging));
  }
  if (user) lineStartPending = false;
  if (user) {
    dragging = true;
    lastX = x;
    lastY = y;
  }
  seedsChanged = true;
  damage(FL_DAMAGE_CHILD);
}

void DisplayWindow::strokeF(int x, int y, bool user) {
  stroke(x, y, user, seeds::FOREGROUND, user ? fPoints : autoPoints);
}

void DisplayWindow::strokeB(int x, int y, bool user) {
  stroke(x, y, user, seeds::BACKGROUND, user ? bPoints : autoPoints);
}

void DisplayWindow::strokeErase(int x, int y) {
  if (!openStep) beginEdit("erase");
  if (dragging && lineStartPending) paintBlock(lastX, lastY, brushSize, seeds::UNMARKED);
  if (dragging) joinTo(x, y, seeds::UNMARKED);
  paintBlock(x, y, brushSize, seeds::UNMARKED);
  lineStartPending = false;
  dragging = true;
  lastX = x;
  lastY = y;
  dropErasedPoints();
  seedsChanged = true;
  damage(FL_DAMAGE_CHILD);
}

// A drawn point whose pixel is no longer marked goes; a line is split where points went, so
// that no segment is drawn across the erased gap. Points outside the image stay.
void DisplayWindow::dropErasedPoints() {
  const int width = seedImage->getWidth(), height = seedImage->getHeight();
  auto erased = [&](const Coord& p) {
    const int x = static_cast<int>(p.x), y = static_cast<int>(p.y);
    if (x < 0 || y < 0 || x >= width || y >= height) return false;
    return seeds::kindOf(static_cast<const unsigned char*>((*seedImage)(x, y, 0))) ==
           seeds::KIND_UNMARKED;
  };
  std::vector<StrokeLine> kept;
  for (const StrokeLine& line : lines) {
    StrokeLine piece{line.kind, line.size, {}};
    for (const Coord& p : line.points) {
      if (!erased(p)) {
        piece.points.push_back(p);
        continue;
      }
      if (!piece.points.empty()) kept.push_back(piece);
      piece.points.clear();
    }
    if (!piece.points.empty()) kept.push_back(std::move(piece));
  }
  lines = std::move(kept);
  for (std::vector<Coord>* points : {&fPoints, &bPoints, &autoPoints})
    points->erase(std::remove_if(points->begin(), points->end(), erased), points->end());
}

void DisplayWindow::showSeedImage() {
  lines.erase(std::remove_if(lines.begin(), lines.end(),
                             [](const StrokeLine& l) {
                               return l.kind == LINE_FILE_FG || l.kind == LINE_FILE_BG;
                             }),
              lines.end());
  StrokeLine fg{LINE_FILE_FG, 1, {}}, bg{LINE_FILE_BG, 1, {}};
  for (int y = 0; y < seedImage->getHeight(); ++y) {
    for (int x = 0; x < seedImage->getWidth(); ++x) {
      const seeds::Kind kind =
          seeds::kindOf(static_cast<const unsigned char*>((*seedImage)(x, y, 0)));
      const Coord c{static_cast<float>(x), static_cast<float>(y)};
      if (kind == seeds::KIND_FOREGROUND) fg.points.push_back(c);
      if (kind == seeds::KIND_BACKGROUND) bg.points.push_back(c);
    }
  }
  if (!fg.points.empty()) lines.push_back(std::move(fg));
  if (!bg.points.empty()) lines.push_back(std::move(bg));
  seedsChanged = true;
  damage(FL_DAMAGE_CHILD);
}

void DisplayWindow::drawPoints(const std::vector<Coord>& points) {
  glBegin(GL_POINTS);
  for (const Coord& p : points) {
    const Coord c = imageToNdc(p.x, p.y);
    glVertex3f(c.x, c.y, 0.0f);
  }
  glEnd();
  glFlush();
}

// Each line in its colour: its points, and between them a line as wide as the points, so a
// stroke shows as continuous as the marks it made. The user's strokes are drawn at least 5
// pixels wide, wider than a 1-pixel mark; seeds from a file exactly as large as they are.
void DisplayWindow::drawLines() {
  for (const StrokeLine& line : lines) {
    switch (line.kind) {
      case LINE_FG:
      case LINE_FILE_FG:
        glColor3f(1.0f, 0.0f, 0.0f);
        break;
      case LINE_BG:
      case LINE_FILE_BG:
        glColor3f(0.0f, 0.0f, 1.0f);
        break;
      case LINE_AUTO_FG:
        glColor3f(1.0f, 0.6f, 0.6f);
        break;
      case LINE_AUTO_BG:
        glColor3f(0.6f, 0.6f, 1.0f);
        break;
    }
    const bool file = line.kind == LINE_FILE_FG || line.kind == LINE_FILE_BG;
    const float side = static_cast<float>(file ? line.size : std::max(5, line.size));
    const float width = std::max(file ? 1.0f : 2.0f, side * static_cast<float>(zoom));
    glPointSize(width);
    drawPoints(line.points);
    if (line.points.size() > 1 && (line.kind == LINE_FG || line.kind == LINE_BG)) {
      glLineWidth(width);
      glBegin(GL_LINE_STRIP);
      for (const Coord& p : line.points) {
        const Coord c = imageToNdc(p.x, p.y);
        glVertex3f(c.x, c.y, 0.0f);
      }
      glEnd();
      glFlush();
    }
  }
  glLineWidth(1.0f);
}

void DisplayWindow::paintStrokes() {
  glDisable(GL_BLEND);
  drawLines();
  glPointSize(std::max(5.0f, 5.0f * static_cast<float>(zoom)));
  glColor3f(1.0f, 1.0f, 0.0f);
  drawPoints(borderPoints);
}

// Outside draw() GL calls need this view's context; without one (not shown yet) there is
// nothing on screen to paint over, and the next draw paints the points anyway.
void DisplayWindow::paintStrokesNow() {
  if (!shown() || !context()) return;
  make_current();
  paintStrokes();
}

void DisplayWindow::resetForeBack() {
  redrawImage = true;
  imageDrawn = false;
  seedsChanged = true;
  fPoints.clear();
  bPoints.clear();
  borderPoints.clear();
  autoPoints.clear();
  lines.clear();
  paintStrokesNow();
}

void DisplayWindow::clearBox() {
  if (hasBox) seedsChanged = true;
  hasBox = false;
  damage(FL_DAMAGE_CHILD);
}

// The box from the press pixel to (x, y), both held inside the image.
void DisplayWindow::spanBox(int x, int y) {
  const int w = seedImage->getWidth(), h = seedImage->getHeight();
  x = std::max(0, std::min(x, w - 1));
  y = std::max(0, std::min(y, h - 1));
  if (!boxMoved && x == boxStartX && y == boxStartY) return;
  boxMoved = true;
  box = seeds::Box{std::min(x, boxStartX), std::min(y, boxStartY), std::abs(x - boxStartX) + 1,
                   std::abs(y - boxStartY) + 1};
  hasBox = true;
  seedsChanged = true;
  damage(FL_DAMAGE_CHILD);
}

DisplayWindow::Drawn DisplayWindow::drawnNow() const {
  return Drawn{lines, fPoints, bPoints, autoPoints, hasBox, box};
}

void DisplayWindow::restoreDrawn(const Drawn& drawn) {
  lines = drawn.lines;
  fPoints = drawn.fPoints;
  bPoints = drawn.bPoints;
  autoPoints = drawn.autoPoints;
  hasBox = drawn.hasBox;
  box = drawn.box;
}

void DisplayWindow::beginEdit(const char* name) {
  endEdit();
  openStep = std::make_unique<EditStep>();
  openStep->name = name;
  openStep->before = drawnNow();
}

void DisplayWindow::endEdit() {
  dragging = false;
  lineStartPending = false;
  if (!openStep) return;
  std::unique_ptr<EditStep> step = std::move(openStep);
  step->after = drawnNow();
  if (step->changes.empty() && step->after.lines.size() == step->before.lines.size() &&
      step->after.fPoints.size() == step->before.fPoints.size() &&
      step->after.bPoints.size() == step->before.bPoints.size() &&
      step->after.autoPoints.size() == step->before.autoPoints.size() &&
      step->after.hasBox == step->before.hasBox &&
      (!step->after.hasBox ||
       (step->after.box.x == step->before.box.x && step->after.box.y == step->before.box.y &&
        step->after.box.width == step->before.box.width &&
        step->after.box.height == step->before.box.height)))
    return;
  step->id = nextStepId++;
  undoSteps.push_back(std::move(*step));
  redoSteps.clear();
  ++editCount;
}

// Undo writes the changes back in reverse order, so a pixel written twice in one step gets the
// value it had before the step; redo writes them forwards.
void DisplayWindow::applyStep(const EditStep& step, bool forward) {
  const int width = seedImage->getWidth();
  if (forward) {
    for (const SeedChange& c : step.changes)
      std::memcpy(
          (*seedImage)(static_cast<int>(c.index % width), static_cast<int>(c.index / width), 0),
          c.after, 4);
    restoreDrawn(step.after);
  } else {
    for (auto c = step.changes.rbegin(); c != step.changes.rend(); ++c)
      std::memcpy(
          (*seedImage)(static_cast<int>(c->index % width), static_cast<int>(c->index / width), 0),
          c->before, 4);
    restoreDrawn(step.before);
  }
  borderPoints.clear();
  seedsChanged = true;
  ++editCount;
  redrawImage = true;
  damage(FL_DAMAGE_CHILD);
}

bool DisplayWindow::undo() {
  endEdit();
  if (undoSteps.empty()) return false;
  applyStep(undoSteps.back(), false);
  redoSteps.push_back(std::move(undoSteps.back()));
  undoSteps.pop_back();
  return true;
}

bool DisplayWindow::redo() {
  endEdit();
  if (redoSteps.empty()) return false;
  applyStep(redoSteps.back(), true);
  undoSteps.push_back(std::move(redoSteps.back()));
  redoSteps.pop_back();
  return true;
}

const char* DisplayWindow::undoName() const {
  return undoSteps.empty() ? "" : undoSteps.back().name;
}

const char* DisplayWindow::redoName() const {
  return redoSteps.empty() ? "" : redoSteps.back().name;
}
