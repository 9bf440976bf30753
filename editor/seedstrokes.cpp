// DisplayWindow's seed strokes: marks in the seed image (1 pixel for the user, 5 x 5 blocks for
// border editing), the recorded stroke points and their drawing, and forgetting them.
#include <FL/gl.h>

#include <cstring>

#include "displaywindow.h"
#include "itimage.h"
#include "seeds.h"

void DisplayWindow::stroke(int x, int y, bool user, const unsigned char* value,
                           std::vector<Coord>& points) {
  const int size = user ? 1 : 5;
  const int half = size / 2;
  const int width = seedImage->getWidth();
  const int height = seedImage->getHeight();
  for (int i = 0; i < size; ++i) {
    const int r = y + i - half;
    if (r < 0 || r >= height) continue;
    for (int j = 0; j < size; ++j) {
      const int c = x + j - half;
      if (c < 0 || c >= width) continue;
      std::memcpy((*seedImage)(c, r, 0), value, 4);
    }
  }
  points.push_back(Coord{static_cast<float>(x), static_cast<float>(y)});
  seedsChanged = true;
  damage(FL_DAMAGE_CHILD);
}

void DisplayWindow::strokeF(int x, int y, bool user) {
  stroke(x, y, user, seeds::FOREGROUND, user ? fPoints : autoPoints);
}

void DisplayWindow::strokeB(int x, int y, bool user) {
  stroke(x, y, user, seeds::BACKGROUND, user ? bPoints : autoPoints);
}

void DisplayWindow::drawPoints(const std::vector<Coord>& points) {
  glBegin(GL_POINTS);
  for (const Coord& p : points) {
    const Coord c = transformCoord(p.x, p.y);
    glVertex3f(c.x, c.y, 0.0f);
  }
  glEnd();
  glFlush();
}

void DisplayWindow::paintStrokes() {
  glDisable(GL_BLEND);
  glPointSize(5.0f);
  glColor3f(1.0f, 0.0f, 0.0f);
  drawPoints(fPoints);
  glColor3f(0.0f, 0.0f, 1.0f);
  drawPoints(bPoints);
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
  paintStrokesNow();
}
