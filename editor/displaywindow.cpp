// DisplayWindow: construction, the base layer as a texture of the image's size, the quad, the
// border points, coordinate mapping, layer toggles, event mapping and the reveal flags.
#include "displaywindow.h"

#include <FL/Fl.H>
#include <FL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "itimage.h"

namespace {

// 2 raised to the ceiling of log2(side): a side that is a power of two keeps its size.
int powerOfTwoAbove(int side) {
  // Doubles from 1 until side fits: 640 gives 1024, 512 stays 512, and a side of 1 or less gives
  // 1.
  int size = 1;
  while (size < side) size *= 2;
  return size;
}

// Whether the current context takes textures of any size (OpenGL 2.0 on, or the extension
// before it); older ones need sides that are powers of two.
bool anySizeTextures() {
  const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
  if (version && std::atoi(version) >= 2) return true;
  const char* extensions = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
  return extensions && std::strstr(extensions, "GL_ARB_texture_non_power_of_two");
}

// GL pixel format of an image of the given channel count (two channels: grey with alpha).
GLenum formatFor(int channels) {
  // The default branch stands for four channels, because uploadImage turns away counts outside 1
  // to 4 before asking.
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
                             ITImage* lines, ITImage* seeds, ITImage* cutout, VornikWindow*)
    : Fl_Gl_Window(0, 0, 1000, 1000) {
  end();
  image = source;
  segImage = segmentation;
  mask = maskImage;
  lineImage = lines;
  seedImage = seeds;
  resultImage = cutout;
  borderEdit = false;
  borderCount = 0;
  resize(0, 30, image->getWidth(), image->getHeight());
  resetColorTracker();
  showSegment = showResults = redrawImage = imageDrawn = seedsChanged = false;
}

DisplayWindow::~DisplayWindow() = default;

void DisplayWindow::setHooks(DisplayHooks newHooks) {
  hooks = std::move(newHooks);
}

void DisplayWindow::createTexture(const ITImage* source) {
  drawW = source->getWidth();
  drawH = source->getHeight();
  // The image's own sides where the context allows: rounded up to powers of two, a 24 MP photo's
  // texture would hold 64 M texels, almost three times its pixels.
  const bool exact = anySizeTextures();
  texW = exact ? drawW : powerOfTwoAbove(drawW);
  texH = exact ? drawH : powerOfTwoAbove(drawH);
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

// Relies on createTexture having set texture, drawW and drawH. A layer with an unsupported depth
// or channel count is not uploaded, which leaves the reserved storage without defined content.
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
  // Texels replace the current colour; the default mode would multiply the image by whatever
  // colour was set last, such as the green of showBorder.
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
  glBindTexture(GL_TEXTURE_2D, texture);
  const bool blending = glIsEnabled(GL_BLEND);
  glDisable(GL_BLEND);
  // Only the filled part of the texture may be shown: for 640 x 480 in 1024 x 512, s is 0.625 and
  // t is 0.9375.
  const float s = static_cast<float>(drawW) / static_cast<float>(texW);
  const float t = static_cast<float>(drawH) / static_cast<float>(texH);
  // The image's corners: the view's corners unless the view is scaled.
  float left = -1.0f, top = 1.0f, right = 1.0f, bottom = -1.0f;
  if (scaled) {
    const Coord a = corner(0.0f, 0.0f);
    const Coord b = corner(static_cast<float>(drawW), static_cast<float>(drawH));
    left = a.x;
    top = a.y;
    right = b.x;
    bottom = b.y;
  }
  glBegin(GL_QUADS);
  // Row 0 of the image was uploaded first and lies at t = 0, so that coordinate goes with the top
  // edge and the picture stands upright.
  glTexCoord2f(0.0f, 0.0f);
  glVertex3f(left, top, 0.0f);
  glTexCoord2f(0.0f, t);
  glVertex3f(left, bottom, 0.0f);
  glTexCoord2f(s, t);
  glVertex3f(right, bottom, 0.0f);
  glTexCoord2f(s, 0.0f);
  glVertex3f(right, top, 0.0f);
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
    // The texture always has the image's size and channels, so a new layer is uploaded into
    // the one the context holds: a texture made anew for every upload (the software renderer
    // frees the old one only later) held two of the image's size for a while.
    if (freshContext || texture == 0) {
      texture = 0;
      createTexture(image);
    }
    const ITImage* shown = image;
    if (showSegment) {
      shown = segImage;
    } else if (layer == LAYER_OVERLAY) {
      composeOverlay();
      if (overlay) shown = overlay.get();
    } else if (showResults) {
      shown = resultImage;
    }
    uploadImage(shown);
    drawImageQuad();
    imageDrawn = true;
  } else {
    // Double buffered: the stored texture is drawn again, without uploading it again.
    drawImageQuad();
  }
  showBorder();
  paintStrokes();
  drawBox();
  drawBrushOutline();
  if (redrawImage) redrawImage = false;
}

// Background pixels at 35 % of their brightness with a blue tint, so that the kept part stands
// out at once; integer arithmetic, so the same bytes on every machine.
void DisplayWindow::composeOverlay() {
  const borderseeds::CutState cut = cutState();
  if (!cut.labels || image->getNumChannels() < 3 || image->getDepth() != IPL_DEPTH_8U) {
    overlay.reset();
    return;
  }
  const int w = image->getWidth(), h = image->getHeight();
  if (!overlay) overlay = std::make_unique<ITImage>(w, h, 3, IPL_DEPTH_8U, true);
  const int channels = image->getNumChannels();
  for (int y = 0; y < h; ++y) {
    const unsigned char* in = static_cast<const unsigned char*>(image->getRow(y));
    unsigned char* out = static_cast<unsigned char*>(overlay->getRow(y));
    const uint8_t* labels = cut.labels + static_cast<long>(y) * w;
    for (int x = 0; x < w; ++x, in += channels, out += 3) {
      if (labels[x]) {
        out[0] = in[0];
        out[1] = in[1];
        out[2] = in[2];
      } else {
        out[0] = static_cast<unsigned char>(in[0] * 35 / 100);
        out[1] = static_cast<unsigned char>(in[1] * 35 / 100);
        out[2] = static_cast<unsigned char>(in[2] * 35 / 100 + 60);
      }
    }
  }
}

// A square of the brush's side around the image pixel under the pointer, where a stroke would
// mark: black and white, so it shows on any colour. A brush under 4 view pixels needs none (the
// pointer shows where it marks), and an outline would cover the strokes it paints.
void DisplayWindow::drawBrushOutline() {
  if (!pointerIn || borderEdit || boxTool || brushSize * (scaled ? zoom : 1.0) < 4.0) return;
  int x, y;
  viewToImage(pointerVX, pointerVY, &x, &y);
  const float left = static_cast<float>(x - brushSize / 2);
  const float top = static_cast<float>(y - brushSize / 2);
  const float side = static_cast<float>(brushSize);
  const Coord a = scaled ? corner(left, top) : transformCoord(left, top);
  const Coord b =
      scaled ? corner(left + side, top + side) : transformCoord(left + side, top + side);
  // One view pixel in normalised device coordinates: the black square lies one pixel outside
  // the light one. Lines one pixel wide only (wide lines cost the software renderer memory).
  const float px = 2.0f / static_cast<float>(std::max(1, w()));
  const float py = 2.0f / static_cast<float>(std::max(1, h()));
  for (int pass = 0; pass < 2; ++pass) {
    const float grow = pass == 0 ? 1.0f : 0.0f;
    if (pass == 0)
      glColor3f(0.0f, 0.0f, 0.0f);
    else if (erasing)
      glColor3f(1.0f, 1.0f, 0.0f);
    else
      glColor3f(1.0f, 1.0f, 1.0f);
    glBegin(GL_LINE_LOOP);
    glVertex3f(a.x - grow * px, a.y + grow * py, 0.0f);
    glVertex3f(b.x + grow * px, a.y + grow * py, 0.0f);
    glVertex3f(b.x + grow * px, b.y - grow * py, 0.0f);
    glVertex3f(a.x - grow * px, b.y - grow * py, 0.0f);
    glEnd();
  }
  glLineWidth(1.0f);
  glFlush();
}

// The box's outline, pixel-exact at every zoom: a light line on the view pixels along the
// inside of its edge and a black one on those just outside, so that it shows on any colour and
// the pixels it holds are the ones within the light line.
void DisplayWindow::drawBox() {
  if (!hasBox) return;
  // The view pixels [vx0, vx1) x [vy0, vy1) that show the box's image pixels.
  const double z = scaled ? zoom : 1.0, px0 = scaled ? panX : 0.0, py0 = scaled ? panY : 0.0;
  const int vx0 = static_cast<int>(std::lround((box.x - px0) * z));
  const int vy0 = static_cast<int>(std::lround((box.y - py0) * z));
  const int vx1 = std::max(vx0 + 1, static_cast<int>(std::lround((box.x + box.width - px0) * z)));
  const int vy1 = std::max(vy0 + 1, static_cast<int>(std::lround((box.y + box.height - py0) * z)));
  // The centre of view pixel (vx, vy) in normalised device coordinates.
  const auto at = [this](int vx, int vy) {
    return Coord{static_cast<float>((vx + 0.5) / std::max(1, w()) * 2.0 - 1.0),
                 static_cast<float>(1.0 - (vy + 0.5) / std::max(1, h()) * 2.0)};
  };
  glDisable(GL_BLEND);
  glLineWidth(1.0f);
  for (int pass = 0; pass < 2; ++pass) {
    const int grow = pass == 0 ? 1 : 0;
    if (pass == 0)
      glColor3f(0.0f, 0.0f, 0.0f);
    else
      glColor3f(0.0f, 1.0f, 1.0f);
    const Coord a = at(vx0 - grow, vy0 - grow), b = at(vx1 - 1 + grow, vy1 - 1 + grow);
    const Coord corners[4] = {a, Coord{b.x, a.y}, b, Coord{a.x, b.y}};
    glPointSize(1.0f);
    // Points at the corners too: a line loop may leave out its last pixel.
    for (const GLenum mode : {GL_LINE_LOOP, GL_POINTS}) {
      glBegin(mode);
      for (const Coord& c : corners) glVertex3f(c.x, c.y, 0.0f);
      glEnd();
    }
  }
  glFlush();
}

void DisplayWindow::showBorder() {
  glDisable(GL_BLEND);
  // A point grows with the zoom to cover its image pixel: 4 view pixels at zoom 4, but still 1 at
  // zoom 0.3.
  glPointSize(std::max(1.0f, static_cast<float>(zoom)));
  glColor3f(0.0f, 1.0f, 0.0f);
  glBegin(GL_POINTS);
  for (int i = 0; i + 1 < borderCount; i += 2) {
    const Coord c = imageToNdc(static_cast<float>(border[i]), static_cast<float>(border[i + 1]));
    glVertex3f(c.x, c.y, 0.0f);
  }
  glEnd();
  glFlush();
}

// Maps 0..width to -1..1 and 0..height to 1..-1, with y negated because GL's axis points up. At a
// width of 200, x = 50 gives -0.5.
Coord DisplayWindow::transformCoord(float x, float y) {
  const float width = static_cast<float>(mask->getWidth());
  const float height = static_cast<float>(mask->getHeight());
  Coord c;
  c.x = (x / width) * 2.0f - 1.0f;
  c.y = (-y / height) * 2.0f + 1.0f;
  return c;
}

void DisplayWindow::setLayer(ViewLayer shown) {
  layer = shown;
  showSegment = shown == LAYER_SEGMENTATION;
  refreshLayer();
}

void DisplayWindow::refreshLayer() {
  redrawImage = true;
  damage(FL_DAMAGE_CHILD);
}

void DisplayWindow::toggle_segment() {
  setLayer(showSegment ? LAYER_IMAGE : LAYER_SEGMENTATION);
}

void DisplayWindow::toggle_results() {
  showResults = !showResults;
  refreshLayer();
}

void DisplayWindow::toggle_fgMap() {
  damage(FL_DAMAGE_CHILD);
}

void DisplayWindow::markPixel(int x, int y) {
  border.push_back(x);
  border.push_back(y);
  // Counts ints, not points: each marked pixel adds 2.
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
      if (panning) {
        panTo(panStartX - (Fl::event_x() - panStartVX) / zoom,
              panStartY - (Fl::event_y() - panStartVY) / zoom);
        return 1;
      }
      int x, y;
      viewToImage(Fl::event_x(), Fl::event_y(), &x, &y);
      if (boxing) {
        spanBox(x, y);
        return 1;
      }
      pointerIn = true;
      pointerVX = Fl::event_x();
      pointerVY = Fl::event_y();
      if (borderEdit)
        strokeBorderEdit(x, y);
      else if (erasing)
        strokeErase(x, y);
      else if (Fl::event_button() == FL_LEFT_MOUSE)
        strokeF(x, y, true);
      else
        strokeB(x, y, true);
      return 1;
    }
    case FL_RELEASE:
      // The outline comes back with the next move: drawn over the stroke just made, it would
      // hide its end.
      pointerIn = false;
      if (panning) {
        panning = false;
        return 1;
      }
      if (boxing) {
        int x, y;
        viewToImage(Fl::event_x(), Fl::event_y(), &x, &y);
        spanBox(x, y);
        boxing = false;
      } else if (borderEdit) {
        finishBorderEdit();
      } else if (dragging && !lineStartPending) {
        // Under load the window system may hand over only the latest pointer position, so the
        // stroke ends where the button was released.
        int x, y;
        viewToImage(Fl::event_x(), Fl::event_y(), &x, &y);
        if (x != lastX || y != lastY) {
          if (erasing)
            strokeErase(x, y);
          else if (Fl::event_button() == FL_LEFT_MOUSE)
            strokeF(x, y, true);
          else
            strokeB(x, y, true);
        }
      }
      endEdit();
      if (hooks.editEnded) hooks.editEnded();
      damage(FL_DAMAGE_CHILD);
      return Fl_Gl_Window::handle(event);
    case FL_PUSH:
      // The keyboard leaves a field (the brush width) for the view, so that the keys of the
      // menus and buttons (Enter snaps) work again after a click into the image.
      if (Fl::focus() != this) Fl::focus(this);
      // A scaled view pans with the middle button instead of painting with it.
      if (scaled && Fl::event_button() == FL_MIDDLE_MOUSE) {
        panning = true;
        panStartVX = Fl::event_x();
        panStartVY = Fl::event_y();
        panStartX = panX;
        panStartY = panY;
        return 1;
      }
      if (Fl::event_clicks() && hooks.doubleClick) hooks.doubleClick();
      if (!borderEdit && (boxTool || (Fl::event_state() & FL_SHIFT))) {
        // A new box: it replaces the old one once the pointer leaves the press pixel.
        beginEdit("box");
        int x, y;
        viewToImage(Fl::event_x(), Fl::event_y(), &x, &y);
        boxStartX = std::max(0, std::min(x, seedImage->getWidth() - 1));
        boxStartY = std::max(0, std::min(y, seedImage->getHeight() - 1));
        boxing = true;
        boxMoved = false;
        return 1;
      }
      if (!borderEdit) {
        // A new stroke: the first drag is joined to the press position.
        beginEdit(erasing ? "erase" : "stroke");
        viewToImage(Fl::event_x(), Fl::event_y(), &lastX, &lastY);
        dragging = true;
        lineStartPending = true;
      }
      return 1;
    case FL_ENTER:
    case FL_MOVE:
      pointerIn = true;
      pointerVX = Fl::event_x();
      pointerVY = Fl::event_y();
      damage(FL_DAMAGE_CHILD);
      Fl_Gl_Window::handle(event);
      return 1;
    case FL_LEAVE:
      pointerIn = false;
      damage(FL_DAMAGE_CHILD);
      return Fl_Gl_Window::handle(event);
    case FL_MOUSEWHEEL:
      if (Fl::event_dy() == 0 || (!scaled && Fl::event_dy() > 0))
        return Fl_Gl_Window::handle(event);
      zoomBy(Fl::event_dy() < 0 ? 1.25 : 0.8, Fl::event_x(), Fl::event_y());
      return 1;
    default:
      return Fl_Gl_Window::handle(event);
  }
}

void DisplayWindow::fitInto(int x, int y, int w, int h) {
  const bool zoomed = scaled && zoom != fitZoom;
  scaled = true;
  resize(x, y, w, h);
  fitZoom = std::min(1.0, std::min(static_cast<double>(w) / image->getWidth(),
                                   static_cast<double>(h) / image->getHeight()));
  if (!zoomed) {
    zoomFit();
    return;
  }
  zoom = clampZoom(zoom);
  panTo(panX, panY);
}

double DisplayWindow::clampZoom(double value) const {
  return std::max(fitZoom, std::min(16.0, value));
}

void DisplayWindow::zoomBy(double factor, double vx, double vy) {
  if (!scaled && factor > 1.0 && hooks.scaleView) hooks.scaleView();
  if (!scaled) return;
  const double ix = panX + vx / zoom;
  const double iy = panY + vy / zoom;
  zoom = clampZoom(zoom * factor);
  panTo(ix - vx / zoom, iy - vy / zoom);
}

void DisplayWindow::zoomTo(double value) {
  if (!scaled && value > 1.0 && hooks.scaleView) hooks.scaleView();
  if (!scaled) return;
  // About the view's centre.
  zoomBy(value / zoom, w() / 2.0, h() / 2.0);
}

void DisplayWindow::zoomFit() {
  if (!scaled) return;
  zoom = fitZoom;
  panTo(0.0, 0.0);
}

void DisplayWindow::zoom100() {
  zoomTo(1.0);
}

void DisplayWindow::panTo(double x, double y) {
  // The view shows w() / zoom image pixels: a 400-pixel view at zoom 2 shows 200, so a 1000-pixel
  // image pans up to 800. An image smaller than that stays at 0.
  const double maxX = std::max(0.0, image->getWidth() - w() / zoom);
  const double maxY = std::max(0.0, image->getHeight() - h() / zoom);
  panX = std::max(0.0, std::min(maxX, x));
  panY = std::max(0.0, std::min(maxY, y));
  viewChanged();
}

void DisplayWindow::viewChanged() {
  damage(FL_DAMAGE_CHILD);
  if (hooks.viewChanged) hooks.viewChanged();
}

// Scaled, it maps the centre of the view pixel: with pan 10 and zoom 4, vx = 7 gives 11.875, hence
// pixel 11. It uses floor because a cast would turn -0.6, just outside the image, into pixel 0.
void DisplayWindow::viewToImage(int vx, int vy, int* x, int* y) const {
  if (!scaled) {
    *x = vx;
    *y = vy;
    return;
  }
  *x = static_cast<int>(std::floor(panX + (vx + 0.5) / zoom));
  *y = static_cast<int>(std::floor(panY + (vy + 0.5) / zoom));
}

// The view position of image position (x, y) in normalised device coordinates.
Coord DisplayWindow::corner(float x, float y) const {
  // Goes through view pixels first, then scales by the view's size rather than the image's.
  // Results beyond -1..1 are normal for a panned image, and GL clips them.
  const double vx = (x - panX) * zoom;
  const double vy = (y - panY) * zoom;
  return Coord{static_cast<float>(vx / w() * 2.0 - 1.0), static_cast<float>(1.0 - vy / h() * 2.0)};
}

// Unscaled, exactly transformCoord; scaled, the centre of the pixel, so that points land on the
// pixels they stand for at every zoom.
Coord DisplayWindow::imageToNdc(float x, float y) const {
  if (!scaled) {
    const float width = static_cast<float>(mask->getWidth());
    const float height = static_cast<float>(mask->getHeight());
    return Coord{(x / width) * 2.0f - 1.0f, (-y / height) * 2.0f + 1.0f};
  }
  return corner(x + 0.5f, y + 0.5f);
}

bool DisplayWindow::isRevealed(int value) const {
  return value >= 0 && value < 256 && revealed[value] != 0;
}

void DisplayWindow::resetColorTracker() {
  // Clears the flags only; pixels already copied into mask stay there.
  std::memset(revealed, 0, sizeof revealed);
}

void DisplayWindow::addToDisplay(int x, int y) {
  if (x < 0 || x >= image->getWidth() || y < 0 || y >= image->getHeight()) return;
  const unsigned char v = lineValue(x, y);
  if (revealed[v]) return;
  revealed[v] = 1;
  setMaskWhere(v, true);
}

void DisplayWindow::removeFromDisplay(int x, int y) {
  if (x < 0 || x >= image->getWidth() || y < 0 || y >= image->getHeight()) return;
  const unsigned char v = lineValue(x, y);
  if (!revealed[v]) return;
  revealed[v] = 0;
  setMaskWhere(v, false);
}

unsigned char DisplayWindow::lineValue(int x, int y) const {
  return lineImage ? lineImage->getByte(x, y, 0) : 255;
}

// The mask pixels whose line value is value: the image's (reveal) or white.
void DisplayWindow::setMaskWhere(unsigned char value, bool reveal) {
  const size_t pixelBytes = static_cast<size_t>(segImage->getNumChannels()) * mask->getBPC();
  for (int row = 0; row < image->getHeight(); ++row) {
    for (int col = 0; col < image->getWidth(); ++col) {
      if (lineValue(col, row) != value) continue;
      if (reveal) {
        std::memcpy((*mask)(col, row, 0), (*image)(col, row, 0), pixelBytes);
      } else {
        std::memset((*mask)(col, row, 0), 255, pixelBytes);
      }
    }
  }
  if (hooks.redrawOwner) hooks.redrawOwner();
}
