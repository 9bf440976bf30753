// SecondWindow: the result window's placement, row-by-row drawing of an ITImage of any depth
// and channel count, and the drag events that reveal or hide groups of the mask.
#include "secondwindow.h"

#include <FL/Fl.H>
#include <FL/fl_draw.H>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include "itimage.h"

namespace {

// Float sample in [0, 1] times 255, truncated; NaN counts as 0.
unsigned char floatToByte(float v) {
  // The negated test also catches NaN, for which every comparison is false.
  if (!(v > 0.0f)) return 0;
  if (v >= 1.0f) return 255;
  return static_cast<unsigned char>(v * 255.0f);
}

}  // namespace

SecondWindow::SecondWindow(ITImage* shown, VornikWindow*)
    : Fl_Window(1050, 1050, 1000, 1000, "Second Window"), image(shown) {
  // Closes the group that the Fl_Window constructor opened, so widgets created later do not become
  // its children.
  end();
  resize(image->getWidth() + 50, 50, image->getWidth(), image->getHeight());
}

SecondWindow::~SecondWindow() = default;

void SecondWindow::setRevealHooks(std::function<void(int, int)> revealGroup,
                                  std::function<void(int, int)> hideGroup) {
  revealHook = std::move(revealGroup);
  hideHook = std::move(hideGroup);
}

void SecondWindow::place(int px, int py, double factor) {
  // The lower bound keeps the divisions by scale in handle() and scaledRowToRGB() away from zero.
  scale = std::max(0.01, std::min(1.0, factor));
  // A 40-pixel side at scale 0.01 rounds to 0 and is raised to 1.
  resize(px, py, std::max(1, static_cast<int>(std::lround(image->getWidth() * scale))),
         std::max(1, static_cast<int>(std::lround(image->getHeight() * scale))));
}

void SecondWindow::draw() {
  if (scale == 1.0) {
    drawImageRows(0, 0, image);
    return;
  }
  // Sized at every draw because updateImage() may have brought in an image of another width.
  sourceRow.resize(3 * static_cast<size_t>(image->getWidth()));
  fl_draw_image(scaledRowToRGB, this, 0, 0, w(), h(), 3);
}

// Nearest sampling: window pixel (x, y) shows image pixel (x / scale, y / scale).
void SecondWindow::scaledRowToRGB(void* data, int x, int y, int n, unsigned char* buffer) {
  SecondWindow* window = static_cast<SecondWindow*>(data);
  const ITImage* shown = window->image;
  // updateImage() leaves the window's size alone, so the window can reach past a smaller image: at
  // scale 0.5, window row 7 asks for row 14, which a 10-row image holds to 9.
  const int row = std::min(shown->getHeight() - 1, static_cast<int>(y / window->scale));
  rowToRGB(const_cast<ITImage*>(shown), 0, row, shown->getWidth(), window->sourceRow.data());
  for (int i = 0; i < n; ++i) {
    const int column = std::min(shown->getWidth() - 1, static_cast<int>((x + i) / window->scale));
    for (int c = 0; c < 3; ++c) buffer[3 * i + c] = window->sourceRow[3 * column + c];
  }
}

void SecondWindow::drawImageRows(int x, int y, ITImage* rows) {
  fl_draw_image(rowToRGB, rows, x, y, rows->getWidth(), rows->getHeight(), 3);
}

int SecondWindow::handle(int event) {
  if (event == FL_DRAG) {
    // At scale 0.5 a pointer at 120 means image column 240. A drag can leave the window, so the
    // hooks may get coordinates outside the image.
    const int x = static_cast<int>(Fl::event_x() / scale);
    const int y = static_cast<int>(Fl::event_y() / scale);
    const std::function<void(int, int)>& act =
        Fl::event_button() == FL_LEFT_MOUSE ? revealHook : hideHook;
    if (act) act(x, y);
  }
  return Fl_Window::handle(event);
}

void SecondWindow::updateImage(ITImage* shown) {
  image = shown;
  // draw() ignores the damage bits and repaints the whole image, so any bit will do here.
  damage(FL_DAMAGE_CHILD);
}

void SecondWindow::rowToRGB(void* data, int x, int y, int n, unsigned char* buffer) {
  const ITImage* source = static_cast<const ITImage*>(data);
  const int channels = source->getNumChannels();
  // With one or two channels, sample 0 fills all three outputs and a second channel is ignored.
  const bool colour = channels >= 3;
  const int bpc = source->getBPC();
  const unsigned char* row = static_cast<const unsigned char*>(source->getRow(y));
  for (int i = 0; i < n; ++i) {
    // Steps in bytes: a pixel of three 16-bit channels takes 6.
    const unsigned char* pixel = row + static_cast<long>(x + i) * channels * bpc;
    unsigned char rgb[3];
    for (int c = 0; c < 3; ++c) {
      const int sample = colour ? c : 0;
      switch (bpc) {
        case 1:
          rgb[c] = pixel[sample];
          break;
        case 2:
          // Keeps the high byte, so 65535 becomes 255 and 256 becomes 1.
          rgb[c] = static_cast<unsigned char>(
              reinterpret_cast<const std::uint16_t*>(pixel)[sample] >> 8);
          break;
        case 4:
          // Four bytes per channel can also mean integers, so the depth decides; returning leaves
          // the buffer untouched.
          if (source->getDepth() != IPL_DEPTH_32F) return;
          rgb[c] = floatToByte(reinterpret_cast<const float*>(pixel)[sample]);
          break;
        default:
          return;
      }
    }
    buffer[3 * i] = rgb[0];
    buffer[3 * i + 1] = rgb[1];
    buffer[3 * i + 2] = rgb[2];
  }
}
