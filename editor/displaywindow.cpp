// DisplayWindow: construction, the base layer as a power-of-two texture, the quad, the border
// points, coordinate mapping, layer toggles, event mapping and the reveal flags.
#include "displaywindow.h"

#include <FL/Fl.H>
#include <FL/gl.h>

#include <cmath>
#include <cstring>

#include "itimage.h"
#include "vornikwindow.h"

namespace {

// 2 raised to the ceiling of log2(side): a side that is a power of two keeps its size.
int powerOfTwoAbove(int side) {
  int size = 1;
  while (size < side) size *= 2;
  return size;
}

// GL pixel format of an image of the given channel count (two channels: grey with alpha).
GLenum formatFor(int channels) {
  switch (channels) {
    case 1:
      return GL_LUMINANCE;
    case 2:
      return GL_LUMINANCE_ALPHA;
    case 3:
      return GL_RGB;
    default:
      return GL_RGBA;
  }
}

}  // namespace

DisplayWindow::DisplayWindow(ITImage* source, ITImage* segmentation, ITImage* maskImage,
                             ITImage* lines, ITImage* seeds, ITImage* cutout, VornikWindow* editor)
    : Fl_Gl_Window(0, 0, 1000, 1000) {
  end();
  image = source;
  segImage = segmentation;
  mask = maskImage;
  lineImage = lines;
  seedImage = seeds;
  resultImage = cutout;
  owner = editor;
  borderEdit = false;
  borderCount = 0;
  resize(0, 30, image->getWidth(), image->getHeight());
  resetColorTracker();
  showSegment = showResults = redrawImage = imageDrawn = seedsChanged = false;
}

DisplayWindow::~DisplayWindow() = default;

void DisplayWindow::createTexture(const ITImage* source) {
  drawW = source->getWidth();
  drawH = source->getHeight();
  texW = powerOfTwoAbove(drawW);
  texH = powerOfTwoAbove(drawH);
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  const int channels = source->getNumChannels();
  if (channels < 1 || channels > 4) return;
  const GLenum format = channels == 3 ? GL_RGB : channels == 4 ? GL_RGBA : GL_LUMINANCE;
  glTexImage2D(GL_TEXTURE_2D, 0, format, texW, texH, 0, format, GL_UNSIGNED_BYTE, nullptr);
}

void DisplayWindow::uploadImage(const ITImage* layer) {
  const int channels = layer->getNumChannels();
  if (channels < 1 || channels > 4) return;
  GLenum type;
  switch (layer->getDepth()) {
    case IPL_DEPTH_8U:
      type = GL_UNSIGNED_BYTE;
      break;
    case IPL_DEPTH_16U:
      type = GL_UNSIGNED_SHORT;
      break;
    case IPL_DEPTH_32F:
      type = GL_FLOAT;
      break;
    default:
      return;
  }
  // Rows of an ITImage start every getSpan() bytes, a multiple of its 8-byte alignment.
  glPixelStorei(GL_UNPACK_ALIGNMENT, layer->getAlignment());
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  const int w = layer->getWidth() < drawW ? layer->getWidth() : drawW;
  const int h = layer->getHeight() < drawH ? layer->getHeight() : drawH;
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, formatFor(channels), type, layer->getImageData());
}

void DisplayWindow::drawImageQuad() {
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glEnable(GL_TEXTURE_2D);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
  glBindTexture(GL_TEXTURE_2D, texture);
  const bool blending = glIsEnabled(GL_BLEND);
  glDisable(GL_BLEND);
  const float s = static_cast<float>(drawW) / static_cast<float>(texW);
  const float t = static_cast<float>(drawH) / static_cast<float>(texH);
  glBegin(GL_QUADS);
  glTexCoord2f(0.0f, 0.0f);
  glVertex3f(-1.0f, 1.0f, 0.0f);
  glTexCoord2f(0.0f, t);
  glVertex3f(-1.0f, -1.0f, 0.0f);
  glTexCoord2f(s, t);
  glVertex3f(1.0f, -1.0f, 0.0f);
  glTexCoord2f(s, 0.0f);
  glVertex3f(1.0f, 1.0f, 0.0f);
  glEnd();
  glFlush();
  glDisable(GL_TEXTURE_2D);
  if (blending) glEnable(GL_BLEND);
}

void DisplayWindow::draw() {
  if (!valid()) glViewport(0, 0, pixel_w(), pixel_h());
  // A new context (first draw, or the window was shown again) holds no texture yet.
  const bool freshContext = !context_valid();
  if (!imageDrawn || redrawImage || freshContext || texture == 0) {
    if (texture != 0 && !freshContext) glDeleteTextures(1, &texture);
    texture = 0;
    createTexture(image);
    const ITImage* layer = showSegment ? segImage : showResults ? resultImage : image;
    uploadImage(layer);
    drawImageQuad();
    imageDrawn = true;
  } else {
    // Double buffered: the stored texture is drawn again, without uploading it again.
    drawImageQuad();
  }
  showBorder();
  paintStrokes();
  if (redrawImage) redrawImage = false;
}

void DisplayWindow::showBorder() {
  glDisable(GL_BLEND);
  glPointSize(1.0f);
  glColor3f(0.0f, 1.0f, 0.0f);
  glBegin(GL_POINTS);
  for (int i = 0; i + 1 < borderCount; i += 2) {
    const Coord c =
        transformCoord(static_cast<float>(border[i]), static_cast<float>(border[i + 1]));
    glVertex3f(c.x, c.y, 0.0f);
  }
  glEnd();
  glFlush();
}

Coord DisplayWindow::transformCoord(float x, float y) {
  const float width = static_cast<float>(mask->getWidth());
  const float height = static_cast<float>(mask->getHeight());
  Coord c;
  c.x = (x / width) * 2.0f - 1.0f;
  c.y = (-y / height) * 2.0f + 1.0f;
  return c;
}

void DisplayWindow::toggle_segment() {
  showSegment = !showSegment;
  damage(FL_DAMAGE_CHILD);
}

void DisplayWindow::toggle_results() {
  showResults = !showResults;
  damage(FL_DAMAGE_CHILD);
}

void DisplayWindow::toggle_fgMap() {
  damage(FL_DAMAGE_CHILD);
}

void DisplayWindow::markPixel(int x, int y) {
  border.push_back(x);
  border.push_back(y);
  borderCount = static_cast<int>(border.size());
}

void DisplayWindow::resetMarks() {
  borderCount = 0;
  border.clear();
  redrawImage = true;
}

int DisplayWindow::handle(int event) {
  switch (event) {
    case FL_DRAG: {
      const int x = Fl::event_x();
      const int y = Fl::event_y();
      if (borderEdit)
        strokeBorderEdit(x, y);
      else if (Fl::event_button() == FL_LEFT_MOUSE)
        strokeF(x, y, true);
      else
        strokeB(x, y, true);
      return 1;
    }
    case FL_RELEASE:
      if (borderEdit) finishBorderEdit();
      damage(FL_DAMAGE_CHILD);
      return Fl_Gl_Window::handle(event);
    case FL_PUSH:
      if (Fl::event_clicks()) owner->writeDiagnostics();
      return 1;
    default:
      return Fl_Gl_Window::handle(event);
  }
}

bool DisplayWindow::isRevealed(int value) const {
  return value >= 0 && value < 256 && revealed[value] != 0;
}

void DisplayWindow::resetColorTracker() {
  std::memset(revealed, 0, sizeof revealed);
}

void DisplayWindow::addToDisplay(int x, int y) {
  if (x < 0 || x >= image->getWidth() || y < 0 || y >= image->getHeight()) return;
  const unsigned char v = lineImage->getByte(x, y, 0);
  if (revealed[v]) return;
  revealed[v] = 1;
  const size_t pixelBytes = static_cast<size_t>(segImage->getNumChannels()) * mask->getBPC();
  for (int row = 0; row < image->getHeight(); ++row) {
    for (int col = 0; col < image->getWidth(); ++col) {
      if (lineImage->getByte(col, row, 0) != v) continue;
      std::memcpy((*mask)(col, row, 0), (*image)(col, row, 0), pixelBytes);
    }
  }
  owner->damage(FL_DAMAGE_CHILD);
}

void DisplayWindow::removeFromDisplay(int x, int y) {
  if (x < 0 || x >= image->getWidth() || y < 0 || y >= image->getHeight()) return;
  const unsigned char v = lineImage->getByte(x, y, 0);
  if (!revealed[v]) return;
  revealed[v] = 0;
  const size_t pixelBytes = static_cast<size_t>(segImage->getNumChannels()) * mask->getBPC();
  for (int row = 0; row < image->getHeight(); ++row) {
    for (int col = 0; col < image->getWidth(); ++col) {
      if (lineImage->getByte(col, row, 0) != v) continue;
      std::memset((*mask)(col, row, 0), 255, pixelBytes);
    }
  }
  owner->damage(FL_DAMAGE_CHILD);
}
