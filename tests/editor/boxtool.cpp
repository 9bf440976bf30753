// The box tool on a real X server: a drag spans a box of exactly the pixels under the pointer at
// every zoom, drawn as an outline along them; the refined cut snaps from the box alone and the
// classic cut asks for a foreground stroke; a new drag, undo, redo and Reset Seeds.
#include <FL/Fl_Choice.H>
#include <FL/Fl_Menu_Bar.H>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "displaywindow.h"
#include "editortest.h"
#include "itimage.h"
#include "seeds.h"
#include "vornikwindow.h"
#include "xscenes.h"
#include "xwindowtest.h"

namespace {

const int VIEW_Y = 30;

// One key press, handed to the window as the X server's would be.
int key(Fl_Window* window, int keysym, const char* text) {
  Fl::e_keysym = keysym;
  Fl::e_text = const_cast<char*>(text);
  Fl::e_length = static_cast<int>(std::strlen(text));
  Fl::e_state = 0;
  return Fl::handle(FL_KEYBOARD, window);
}

std::string boxText(const seeds::Box* box) {
  if (!box) return "none";
  return std::to_string(box->x) + "," + std::to_string(box->y) + "," +
         std::to_string(box->width) + "," + std::to_string(box->height);
}

class BoxTool : public EditorTest {
 protected:
  static constexpr int W = 120, H = 90;
  void openDisc() { open(xtest::discImage(W, H, 60, 45, 28, &disc)); }
  // A drag in view coordinates (the view's own), with the left button.
  void dragInView(int vx0, int vy0, int vx1, int vy1) {
    const int ox = view()->x(), oy = view()->y();
    xtest::drag(window.get(), 1, xtest::line(ox + vx0, oy + vy0, ox + vx1, oy + vy1));
  }
  void pickCut(int item) {
    Fl_Choice* choice = window->getCutChoice();
    choice->picked(&choice->menu()[item]);
  }
  void snap() {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    window->snap();
    window->waitForWrites();
    testing::internal::GetCapturedStdout();
    errors = testing::internal::GetCapturedStderr();
  }
  std::vector<int> labels() {
    const uint8_t* l = window->getResults();
    return l ? std::vector<int>(l, l + W * H) : std::vector<int>();
  }
  // The outline at the view pixels of box corner (vx, vy): light (cyan) on it, black one view
  // pixel further out (dx, dy: the outward direction).
  void expectCorner(const xtest::Shot& shot, int vx, int vy, int dx, int dy) {
    const unsigned char* on = shot.at(vx, vy);
    EXPECT_TRUE(on[0] < 40 && on[1] > 200 && on[2] > 200)
        << vx << "," << vy << ": " << int(on[0]) << " " << int(on[1]) << " " << int(on[2]);
    const unsigned char* out = shot.at(vx + dx, vy + dy);
    EXPECT_TRUE(out[0] < 40 && out[1] < 40 && out[2] < 40)
        << vx + dx << "," << vy + dy << ": " << int(out[0]) << " " << int(out[1]) << " "
        << int(out[2]);
  }
  // The view once it shows the outline at view pixel (vx, vy) (a busy software renderer may
  // take a while), or as it is after a few seconds.
  xtest::Shot shotWithOutlineAt(int vx, int vy) {
    view()->redraw();
    xtest::Shot shot;
    xtest::settleUntil(
        [&] {
          shot = xtest::grab(view());
          const unsigned char* p = shot.at(vx, vy);
          return p[0] < 40 && p[1] > 200 && p[2] > 200;
        },
        5.0);
    return shot;
  }
  std::vector<unsigned char> disc;
  std::string errors;
};

// Key X turns the box tool on; a drag spans the box from the press pixel to the release pixel,
// both included, and leaves the seed image unmarked; the outline lies on the box's edge
// pixels; the refined cut then gives the disc and nothing outside the box.
TEST_F(BoxTool, DragABoxAndSnapWithTheRefinedCut) {
  openDisc();
  ASSERT_FALSE(view()->getScaled());
  key(window.get(), 'x', "x");
  ASSERT_TRUE(window->getBoxTool());
  dragInView(25, 10, 95, 80);
  EXPECT_EQ(boxText(view()->getBox()), "25,10,71,71");
  EXPECT_NE(window->getStatus().find("Box from 25,10, 71 x 71 pixels"), std::string::npos)
      << window->getStatus();
  std::vector<unsigned char> seedBytes = xtest::seedBytes(*window->getSeedImage());
  for (size_t i = 0; i < seedBytes.size(); i += 4) {
    ASSERT_EQ(seeds::kindOf(&seedBytes[i]), seeds::KIND_UNMARKED) << i / 4;
  }
  const xtest::Shot shot = shotWithOutlineAt(25, 10);
  expectCorner(shot, 25, 10, -1, -1);
  expectCorner(shot, 95, 80, 1, 1);
  expectCorner(shot, 95, 10, 1, -1);
  expectCorner(shot, 25, 80, -1, 1);

  pickCut(1);
  ASSERT_EQ(window->getCut(), CutSession::CUT_REFINED);
  snap();
  const std::vector<int> cut = labels();
  ASSERT_FALSE(cut.empty()) << window->getStatus() << errors;
  long both = 0, either = 0, outside = 0;
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) {
      const bool fg = cut[y * W + x] != 0, in = disc[y * W + x] != 0;
      both += fg && in;
      either += fg || in;
      outside += fg && (x < 25 || x > 95 || y < 10 || y > 80);
    }
  }
  EXPECT_GT(static_cast<double>(both) / either, 0.95);
  EXPECT_EQ(outside, 0);

  // The classic cut needs a foreground stroke: it says so and keeps the result.
  pickCut(0);
  snap();
  EXPECT_NE(window->getStatus().find("classic cut needs a foreground stroke inside the box"),
            std::string::npos)
      << window->getStatus();
  EXPECT_EQ(labels(), cut);
}

// A new drag replaces the box; undo and redo step between the boxes; Reset Seeds takes the box
// away with the strokes and undo brings it back; a click that does not move keeps the box.
TEST_F(BoxTool, NewDragUndoRedoAndResetHandleTheBoxLikeAStroke) {
  openDisc();
  window->setBoxTool(true);
  dragInView(25, 10, 95, 80);
  dragInView(90, 70, 40, 20);  // from the lower right: the same kind of box
  EXPECT_EQ(boxText(view()->getBox()), "40,20,51,51");
  xtest::click(window.get(), view()->x() + 5, view()->y() + 5);
  EXPECT_EQ(boxText(view()->getBox()), "40,20,51,51");
  ASSERT_TRUE(view()->undo());
  EXPECT_EQ(boxText(view()->getBox()), "25,10,71,71");
  ASSERT_TRUE(view()->redo());
  EXPECT_EQ(boxText(view()->getBox()), "40,20,51,51");
  // A drag past the view's edge stops at the image's.
  dragInView(100, 60, 300, 300);
  EXPECT_EQ(boxText(view()->getBox()), "100,60,20,30");

  // Strokes with the brush again, then Reset Seeds: no box, no strokes; undo brings both.
  window->setBoxTool(false);
  const int ox = view()->x(), oy = view()->y();
  xtest::drag(window.get(), 1, xtest::line(ox + 50, oy + 45, ox + 70, oy + 45));
  const std::vector<unsigned char> stroked = xtest::seedBytes(*window->getSeedImage());
  window->resetForeBack();
  EXPECT_EQ(view()->getBox(), nullptr);
  ASSERT_TRUE(view()->undo());
  EXPECT_EQ(boxText(view()->getBox()), "100,60,20,30");
  EXPECT_EQ(xtest::seedBytes(*window->getSeedImage()), stroked);
  // With the brush, a drag with Shift held spans a box and paints nothing.
  window->setBoxTool(false);
  const std::vector<unsigned char> before = xtest::seedBytes(*window->getSeedImage());
  const auto shifted = [&](int event, int vx, int vy) {
    Fl::e_x = ox + vx;
    Fl::e_y = oy + vy;
    Fl::e_x_root = window->x() + Fl::e_x;
    Fl::e_y_root = window->y() + Fl::e_y;
    Fl::e_keysym = FL_Button + 1;
    Fl::e_state = FL_SHIFT | (event == FL_RELEASE ? 0 : FL_BUTTON1);
    Fl::e_clicks = 0;
    Fl::handle(event, window.get());
  };
  shifted(FL_PUSH, 10, 12);
  for (const auto& p : xtest::line(10, 12, 30, 40)) shifted(FL_DRAG, p.first, p.second);
  shifted(FL_RELEASE, 30, 40);
  EXPECT_EQ(boxText(view()->getBox()), "10,12,21,29");
  EXPECT_EQ(xtest::seedBytes(*window->getSeedImage()), before);
  // The eraser and the box tool exclude each other.
  window->setBoxTool(true);
  window->setEraser(true);
  EXPECT_FALSE(window->getBoxTool());
  window->setBoxTool(true);
  EXPECT_FALSE(window->getEraser());
}

// Zoomed in, the box holds exactly the image pixels under the press and the release, and its
// outline lies on the view pixels of those pixels' outer edges.
TEST_F(BoxTool, BoxIsPixelExactWhenZoomed) {
  openDisc();
  window->setBoxTool(true);
  for (double zoom : {3.0, 5.5}) {
    SCOPED_TRACE(zoom);
    view()->zoomTo(zoom);
    ASSERT_TRUE(view()->getScaled());
    const double z = view()->getZoom();
    const int vx0 = 37, vy0 = 23, vx1 = 161, vy1 = 140;
    int x0, y0, x1, y1;
    view()->viewToImage(vx0, vy0, &x0, &y0);
    view()->viewToImage(vx1, vy1, &x1, &y1);
    dragInView(vx0, vy0, vx1, vy1);
    const std::string expected = std::to_string(x0) + "," + std::to_string(y0) + "," +
                                 std::to_string(x1 - x0 + 1) + "," + std::to_string(y1 - y0 + 1);
    ASSERT_EQ(boxText(view()->getBox()), expected);
    // The first view pixel of the box's left column and top row, and the last of its right
    // column and bottom row.
    const int left = static_cast<int>(std::lround((x0 - view()->getPanX()) * z));
    const int top = static_cast<int>(std::lround((y0 - view()->getPanY()) * z));
    const int right = static_cast<int>(std::lround((x1 + 1 - view()->getPanX()) * z)) - 1;
    const int bottom = static_cast<int>(std::lround((y1 + 1 - view()->getPanY()) * z)) - 1;
    const xtest::Shot shot = shotWithOutlineAt(right, bottom);
    expectCorner(shot, left, top, -1, -1);
    expectCorner(shot, right, bottom, 1, 1);
    // Both lines lie within the pixels the pointer was over.
    EXPECT_LE(left, vx0);
    EXPECT_GT(left + z, vx0);
    EXPECT_GE(right, vx1);
    EXPECT_LT(right - z, vx1);
  }
}

}  // namespace
