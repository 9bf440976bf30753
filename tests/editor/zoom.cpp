// The editor on an image larger than its window, on a real X server: the scaled view beside the
// controls, the result window clear of them, strokes and the drawn border on the right image
// pixels at every zoom and pan, and a cut.
#include <FL/Fl_Button.H>
#include <FL/Fl_Menu_Bar.H>
#include <FL/Fl_Scrollbar.H>
#include <FL/Fl_Value_Slider.H>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "displaywindow.h"
#include "editortest.h"
#include "itimage.h"
#include "secondwindow.h"
#include "vornikwindow.h"
#include "xscenes.h"
#include "xwindowtest.h"

namespace {

const int VIEW_Y = 30;

using xtest::Rect;

Rect screenRect(const Fl_Window* w) {
  return Rect{w->x(), w->y(), w->w(), w->h()};
}

class LargeImage : public EditorTest {
 protected:
  bool seedIs(int x, int y, const unsigned char* value) {
    const unsigned char* p = static_cast<unsigned char*>((*window->getSeedImage())(x, y, 0));
    return p[0] == value[0] && p[1] == value[1] && p[2] == value[2] && p[3] == value[3];
  }
};

const unsigned char FG[4] = {255, 0, 0, 255};
const unsigned char NONE[4] = {255, 255, 255, 0};

TEST_F(LargeImage, OpensScaledBesideTheControlsAndTheResultWindowKeepsClear) {
  open(xtest::gradientImage(2400, 1600));
  // The editor as usual, within the screen.
  EXPECT_EQ(window->x(), 50);
  EXPECT_EQ(window->y(), 50);
  EXPECT_EQ(window->w(), 1000);
  EXPECT_EQ(window->h(), 700);
  EXPECT_TRUE(screenRect(window.get()).inside(Fl::w(), Fl::h()));
  // The view fits left of the controls and inside the window, with its scroll bars.
  ASSERT_TRUE(view()->getScaled());
  EXPECT_LE(view()->x() + view()->w(), 820);
  EXPECT_LE(view()->y() + view()->h(), window->h());
  EXPECT_NEAR(view()->getZoom(), std::min(view()->w() / 2400.0, view()->h() / 1600.0), 1e-9);
  ASSERT_NE(window->getHScroll(), nullptr);
  EXPECT_LE(window->getVScroll()->x() + window->getVScroll()->w(), 820);
  EXPECT_EQ(window->getSnapButton()->x(), 820);
  // The result window lies within the screen and over no part of the editor.
  SecondWindow* second = window->getSecondWindow();
  EXPECT_TRUE(second->shown());
  EXPECT_TRUE(screenRect(second).inside(Fl::w(), Fl::h()));
  EXPECT_FALSE(screenRect(second).overlaps(screenRect(window.get())));
  EXPECT_LT(second->getScale(), 1.0);
  // The whole image is on screen: its far corner shows in the view's far corner.
  const xtest::Shot shot = xtest::grab(view());
  const int cornerX = static_cast<int>(2399 * view()->getZoom());
  const int cornerY = static_cast<int>(1599 * view()->getZoom());
  ASSERT_LT(cornerX, shot.width);
  ASSERT_LT(cornerY, shot.height);
}

// A stroke at a zoomed and panned position marks the image pixels under the pointer, and is
// drawn where it was made.
TEST_F(LargeImage, StrokesMarkThePixelsUnderThePointerAtEveryZoom) {
  open(xtest::gradientImage(2400, 1600));
  struct Case {
    double zoom;
    double panX, panY;
  } cases[] = {{0.0, 0, 0}, {1.0, 1000, 700}, {4.0, 2000, 1400}, {2.5, 123.4, 56.7}};
  int row = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.zoom);
    if (c.zoom == 0.0)
      view()->zoomFit();
    else
      view()->zoomTo(c.zoom);
    view()->panTo(c.panX, c.panY);
    const double zoom = view()->getZoom();
    const double panX = view()->getPanX(), panY = view()->getPanY();
    // A horizontal stroke in the view, at its own row.
    const int vy = 40 + 25 * row++;
    const int vx0 = 100, vx1 = 160;
    xtest::drag(window.get(), 1, xtest::line(vx0, VIEW_Y + vy, vx1, VIEW_Y + vy));
    xtest::waitUntilDrawn();
    const int iy = static_cast<int>(std::floor(panY + (vy + 0.5) / zoom));
    const int ix0 = static_cast<int>(std::floor(panX + (vx0 + 0.5) / zoom));
    const int ix1 = static_cast<int>(std::floor(panX + (vx1 + 0.5) / zoom));
    for (int x = ix0; x <= ix1; ++x) EXPECT_TRUE(seedIs(x, iy, FG)) << x << "," << iy;
    EXPECT_TRUE(seedIs(ix0 - 1, iy, NONE));
    EXPECT_TRUE(seedIs(ix1 + 1, iy, NONE));
    EXPECT_TRUE(seedIs((ix0 + ix1) / 2, iy - 1, NONE));
    EXPECT_TRUE(seedIs((ix0 + ix1) / 2, iy + 1, NONE));
    // Drawn over the pixels it marked.
    const xtest::Shot shot = xtest::grab(view());
    const int mid = (vx0 + vx1) / 2;
    const unsigned char* p = shot.at(mid, vy);
    EXPECT_EQ(p[0], 255);
    EXPECT_EQ(p[1], 0);
    EXPECT_EQ(p[2], 0);
  }
}

TEST_F(LargeImage, WheelAndKeysZoomAboutThePointerAndScrollBarsPan) {
  open(xtest::gradientImage(2400, 1600));
  const double fit = view()->getZoom();
  // The wheel keeps the image point under the pointer (one that the pan can keep there: the
  // image, shown less tall than the view at the fit, fills its height after one step).
  int beforeX, beforeY;
  view()->viewToImage(300, 2, &beforeX, &beforeY);
  Fl::e_x = 300;
  Fl::e_y = 2;
  Fl::e_dy = -1;
  view()->handle(FL_MOUSEWHEEL);
  EXPECT_NEAR(view()->getZoom(), fit * 1.25, 1e-9);
  int afterX, afterY;
  view()->viewToImage(300, 2, &afterX, &afterY);
  EXPECT_NEAR(afterX, beforeX, 1);
  EXPECT_NEAR(afterY, beforeY, 1);
  // The menu entries: 100 %, fit, in and out; never below the fit.
  Fl_Menu_Bar* menu = window->getMenuBar();
  menu->picked(menu->find_item("&View/&100 %"));
  EXPECT_DOUBLE_EQ(view()->getZoom(), 1.0);
  menu->picked(menu->find_item("&View/Zoom &In"));
  EXPECT_DOUBLE_EQ(view()->getZoom(), 1.25);
  menu->picked(menu->find_item("&View/&Fit"));
  EXPECT_DOUBLE_EQ(view()->getZoom(), fit);
  menu->picked(menu->find_item("&View/Zoom &Out"));
  EXPECT_DOUBLE_EQ(view()->getZoom(), fit);
  // The scroll bars follow the pan and move it.
  view()->zoomTo(1.0);
  view()->panTo(900, 500);
  EXPECT_EQ(window->getHScroll()->value(), 900);
  EXPECT_EQ(window->getVScroll()->value(), 500);
  window->getHScroll()->value(300);
  window->getHScroll()->do_callback();
  EXPECT_DOUBLE_EQ(view()->getPanX(), 300.0);
  EXPECT_DOUBLE_EQ(view()->getPanY(), 500.0);
  // A middle drag pans by the pointer's way in image pixels.
  xtest::mouse(window.get(), FL_PUSH, 400, VIEW_Y + 300, 2);
  xtest::mouse(window.get(), FL_DRAG, 350, VIEW_Y + 260, 2);
  xtest::mouse(window.get(), FL_RELEASE, 350, VIEW_Y + 260, 2);
  EXPECT_DOUBLE_EQ(view()->getPanX(), 350.0);
  EXPECT_DOUBLE_EQ(view()->getPanY(), 540.0);
  // Panning marks nothing.
  for (int y = 0; y < 1600; y += 7)
    for (int x = 0; x < 2400; x += 7) ASSERT_TRUE(seedIs(x, y, NONE)) << x << "," << y;
}

TEST_F(LargeImage, SnapCutsAndTheBorderIsDrawnOnItsPixels) {
  std::vector<unsigned char> disc;
  open(xtest::discImage(2400, 1600, 1200, 800, 500, &disc));
  view()->zoomFit();
  const double zoom = view()->getZoom();
  auto at = [&](double ix, double iy) {
    return std::make_pair(static_cast<int>(ix * zoom), VIEW_Y + static_cast<int>(iy * zoom));
  };
  auto strokeThrough = [&](int button, std::vector<std::pair<double, double>> points) {
    std::vector<std::pair<int, int>> path;
    for (const auto& p : points) path.push_back(at(p.first, p.second));
    xtest::drag(window.get(), button, path);
  };
  window->getBrushSlider()->value(9);
  window->getBrushSlider()->do_callback();
  strokeThrough(1, {{900, 800}, {1500, 800}});
  strokeThrough(1, {{1200, 500}, {1200, 1100}});
  strokeThrough(3, {{100, 100}, {2300, 100}, {2300, 1500}, {100, 1500}, {100, 100}});
  Fl_Button* snap = window->getSnapButton();
  testing::internal::CaptureStdout();
  xtest::click(window.get(), snap->x() + 20, snap->y() + 20);
  window->waitForWrites();
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(out.find("** Vornik Completed **") != std::string::npos) << out;
  const uint8_t* results = window->getResults();
  ASSERT_NE(results, nullptr);
  std::vector<unsigned char> cut(results, results + 2400 * 1600);
  EXPECT_GE(xtest::iou(cut, disc), 0.95);
  EXPECT_NE(window->getStatus().find("% foreground"), std::string::npos) << window->getStatus();

  // At 100 % the border's points are drawn green on their own pixels.
  view()->zoomTo(1.0);
  view()->panTo(1200 - view()->w() / 2.0, 300 - view()->h() / 2.0);
  xtest::waitUntilDrawn();
  const xtest::Shot shot = xtest::grab(view());
  const std::vector<Coord> none;
  int checked = 0, green = 0;
  const std::vector<int> border = [&] {
    std::vector<int> b;
    for (int y = 290; y < 310; ++y)
      for (int x = 1100; x < 1300; ++x) {
        const int v = results[y * 2400 + x];
        if (results[y * 2400 + x - 1] != v || results[y * 2400 + x + 1] != v ||
            results[(y - 1) * 2400 + x] != v || results[(y + 1) * 2400 + x] != v) {
          b.push_back(x);
          b.push_back(y);
        }
      }
    return b;
  }();
  for (size_t i = 0; i + 1 < border.size(); i += 2) {
    const int vx = static_cast<int>(border[i] - view()->getPanX());
    const int vy = static_cast<int>(border[i + 1] - view()->getPanY());
    if (vx < 0 || vy < 0 || vx >= shot.width || vy >= shot.height) continue;
    ++checked;
    const unsigned char* p = shot.at(vx, vy);
    green += p[0] == 0 && p[1] == 255 && p[2] == 0;
  }
  ASSERT_GT(checked, 20);
  EXPECT_EQ(green, checked);
}

}  // namespace

namespace {

// A 240 x 180 image fits the window unscaled; zooming in gives the view the room left of the
// controls, and at every zoom up to 16 a stroke marks exactly the pixels under the pointer.
class SmallImageZoom : public LargeImage {};

TEST_F(SmallImageZoom, ZoomInUpToSixteenMapsStrokesToExactPixels) {
  open(xtest::gradientImage(240, 180));
  ASSERT_FALSE(view()->getScaled());
  Fl_Menu_Bar* menu = window->getMenuBar();
  menu->picked(menu->find_item("&View/Zoom &In"));
  ASSERT_TRUE(view()->getScaled());
  EXPECT_DOUBLE_EQ(view()->getZoom(), 1.25);
  EXPECT_GT(view()->w(), 240);
  for (int i = 0; i < 20; ++i) menu->picked(menu->find_item("&View/Zoom &In"));
  EXPECT_DOUBLE_EQ(view()->getZoom(), 16.0);
  struct Case {
    double zoom, panX, panY;
    int vx0, vx1, vy;  // a horizontal stroke in view pixels
    int x0, x1, y;     // the image pixels it must mark, and no others
  } cases[] = {
      // 16 view pixels per image pixel: view 15 is still pixel 0, view 16 pixel 1.
      {16.0, 0, 0, 15, 16, 40, 0, 1, 2},
      {16.0, 100, 80, 8, 8 + 16 * 4, 200, 100, 104, 92},
      {3.0, 0, 0, 30, 59, 100, 10, 19, 33},
      {1.0, 0, 0, 5, 9, 150, 5, 9, 150},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.zoom);
    window->resetForeBack();
    view()->zoomTo(c.zoom);
    view()->panTo(c.panX, c.panY);
    ASSERT_DOUBLE_EQ(view()->getZoom(), c.zoom);
    xtest::drag(window.get(), 1, xtest::line(c.vx0, VIEW_Y + c.vy, c.vx1, VIEW_Y + c.vy));
    int marked = 0;
    for (int y = 0; y < 180; ++y)
      for (int x = 0; x < 240; ++x) marked += seedIs(x, y, FG);
    EXPECT_EQ(marked, c.x1 - c.x0 + 1);
    for (int x = c.x0; x <= c.x1; ++x) EXPECT_TRUE(seedIs(x, c.y, FG)) << x << "," << c.y;
  }
}

}  // namespace

namespace {

// A larger window: the controls keep their distance from the right edge, the view takes the
// room that grew, the result window moves clear of the editor.
TEST_F(LargeImage, ResizedWindowGrowsTheViewAndKeepsTheControlsAtTheRightEdge) {
  open(xtest::gradientImage(2400, 1600));
  const int viewW = view()->w(), viewH = view()->h();
  window->resize(50, 50, 1300, 900);
  xtest::waitUntilDrawn();
  EXPECT_EQ(window->w(), 1300);
  EXPECT_EQ(window->getSnapButton()->x(), 1300 - 180);
  EXPECT_EQ(window->getSnapButton()->y(), 140);
  EXPECT_EQ(window->getEdgeSlider()->x(), 1300 - 70);
  EXPECT_EQ(window->getMenuBar()->w(), 1300);
  EXPECT_EQ(view()->w(), viewW + 300);
  EXPECT_EQ(view()->h(), viewH + 200);
  EXPECT_EQ(window->getVScroll()->x(), view()->x() + view()->w());
  EXPECT_NEAR(view()->getZoom(), std::min(view()->w() / 2400.0, view()->h() / 1600.0), 1e-9);
  // No useful room is left beside the wider editor on this screen: the result is shown in the
  // view instead.
  SecondWindow* second = window->getSecondWindow();
  if (second->shown()) {
    EXPECT_FALSE(screenRect(second).overlaps(screenRect(window.get())));
  } else {
    EXPECT_TRUE(window->getResultInView());
  }
}

}  // namespace
