// The brush, the eraser and the views on a real X server: the width typed or changed by keys,
// keys in the width field kept from the menus, erasing seeds of both kinds, undo and redo that
// bring back the seeds and the cut that went with them byte for byte, and the view's layers.
#include <FL/Fl_Button.H>
#include <FL/Fl_Int_Input.H>
#include <FL/Fl_Menu_Bar.H>
#include <FL/Fl_Value_Slider.H>
#include <gtest/gtest.h>

#include <cstring>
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

// One key press as the X server would hand it to FLTK: the keyboard event goes to the widget
// with the focus and, unused there, to the menus as a shortcut.
int key(Fl_Window* window, int keysym, const char* text, int state = 0) {
  Fl::e_keysym = keysym;
  Fl::e_text = const_cast<char*>(text);
  Fl::e_length = static_cast<int>(std::strlen(text));
  Fl::e_state = state;
  return Fl::handle(FL_KEYBOARD, window);
}

class BrushAndViews : public EditorTest {
 protected:
  void openDisc() { open(xtest::discImage(120, 90, 60, 45, 28, &disc)); }
  void stroke(int button, int x0, int y0, int x1, int y1) {
    xtest::drag(window.get(), button, xtest::line(x0, y0 + VIEW_Y, x1, y1 + VIEW_Y));
  }
  void snap() {
    testing::internal::CaptureStdout();
    window->snap();
    window->waitForWrites();
    testing::internal::GetCapturedStdout();
  }
  std::vector<unsigned char> seedBytes() { return xtest::seedBytes(*window->getSeedImage()); }
  std::vector<int> labels() {
    const uint8_t* l = window->getResults();
    return l ? std::vector<int>(l, l + 120 * 90) : std::vector<int>();
  }
  std::string seedAt(int x, int y) {
    const unsigned char* p = static_cast<unsigned char*>((*window->getSeedImage())(x, y, 0));
    return std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]) + "," +
           std::to_string(p[3]);
  }
  std::vector<unsigned char> disc;
};

TEST_F(BrushAndViews, WidthIsTypedOrChangedByKeysWithinOneToAnEighthOfTheLongerSide) {
  open(xtest::gradientImage(2400, 1600));
  EXPECT_EQ(window->getMaxBrush(), 300);
  EXPECT_EQ(window->getBrushSlider()->maximum(), 300);
  // Typed into the field: digits, and keys the field refuses, stay there; Return takes the
  // number. "1" and "0" would zoom and "i" switch the view if they reached the menus.
  Fl_Int_Input* field = window->getBrushInput();
  field->take_focus();
  field->value("");
  const double zoom = view()->getZoom();
  key(window.get(), '1', "1");
  key(window.get(), '2', "2");
  key(window.get(), '0', "0");
  key(window.get(), 'i', "i");
  key(window.get(), ']', "]");
  EXPECT_DOUBLE_EQ(view()->getZoom(), zoom);
  EXPECT_EQ(view()->getBrushSize(), 1);
  key(window.get(), FL_Enter, "\r");
  EXPECT_EQ(view()->getBrushSize(), 120);
  // Return gave the keyboard back to the window, where Enter snaps again.
  EXPECT_NE(Fl::focus(), field);
  EXPECT_EQ(window->getBrushSlider()->value(), 120);
  EXPECT_EQ(window->getSnapButton()->value(), 0);
  // Beyond the range it stops at the largest width.
  field->take_focus();
  field->value("5000");
  key(window.get(), FL_Enter, "\r");
  EXPECT_EQ(view()->getBrushSize(), 300);
  EXPECT_STREQ(field->value(), "300");
  // [ and ] (with the focus away from the field) narrow and widen it, never below 1.
  Fl::focus(window.get());
  key(window.get(), '[', "[");
  EXPECT_EQ(view()->getBrushSize(), 240);
  key(window.get(), ']', "]");
  EXPECT_EQ(view()->getBrushSize(), 300);
  window->setBrushWidth(1);
  key(window.get(), '[', "[");
  EXPECT_EQ(view()->getBrushSize(), 1);
  key(window.get(), ']', "]");
  EXPECT_EQ(view()->getBrushSize(), 2);
}

// The eraser unmarks seeds of both kinds under its block; undo and redo then walk back and
// forth through the seeds and the cuts made on them, each one restored exactly.
TEST_F(BrushAndViews, EraserAndUndoRestoreSeedsAndResultByteForByte) {
  openDisc();
  stroke(1, 45, 45, 75, 45);
  stroke(3, 5, 5, 115, 5);
  stroke(3, 5, 85, 115, 85);
  snap();
  const std::vector<unsigned char> seeds1 = seedBytes();
  const std::vector<int> cut1 = labels();
  ASSERT_FALSE(cut1.empty());
  // A background stroke across the disc takes part of it away.
  stroke(3, 60, 20, 60, 70);
  snap();
  const std::vector<unsigned char> seeds2 = seedBytes();
  const std::vector<int> cut2 = labels();
  ASSERT_NE(cut2, cut1);
  // Erasing with a wide brush over the crossing removes seeds of both kinds there.
  window->setBrushWidth(9);
  window->setEraser(true);
  stroke(1, 60, 40, 60, 50);
  EXPECT_EQ(seedAt(60, 45), "255,255,255,0");  // was foreground and background
  EXPECT_EQ(seedAt(56, 45), "255,255,255,0");
  EXPECT_EQ(seedAt(50, 45), "255,0,0,255");  // outside the block: kept
  EXPECT_EQ(seedAt(60, 30), "0,0,255,255");
  window->setEraser(false);
  snap();
  const std::vector<unsigned char> seeds3 = seedBytes();
  const std::vector<int> cut3 = labels();
  ASSERT_NE(seeds3, seeds2);

  struct Step {
    bool undo;
    const std::vector<unsigned char>* seeds;
    const std::vector<int>* cut;
  } steps[] = {{true, &seeds2, &cut2},
               {true, &seeds1, &cut1},
               {false, &seeds2, &cut2},
               {false, &seeds3, &cut3}};
  int n = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(n++);
    if (s.undo)
      window->undo();
    else
      window->redo();
    EXPECT_EQ(seedBytes(), *s.seeds);
    EXPECT_EQ(labels(), *s.cut);
    EXPECT_NE(window->getStatus().find("cut of these seeds is back"), std::string::npos)
        << window->getStatus();
  }
  // The result window shows the restored cut too: cut3's foreground on white.
  window->undo();
  ITImage* shown = window->getSecondWindow()->getImage();
  int background = 0;
  for (int y = 0; y < 90; ++y)
    for (int x = 0; x < 120; ++x) {
      const unsigned char* p = static_cast<const unsigned char*>((*shown)(x, y, 0));
      const bool white = p[0] == 255 && p[1] == 255 && p[2] == 255;
      background += white;
      ASSERT_EQ(white, cut2[y * 120 + x] == 0) << x << "," << y;
    }
  EXPECT_GT(background, 0);
}

// The layers switch at once from the menu and by their keys; the overlay dims the background of
// the last cut and leaves its foreground as it is.
TEST_F(BrushAndViews, LayersSwitchAtOnceAndTheOverlayDimsTheBackground) {
  openDisc();
  ITImage original(*window->getImage());
  stroke(1, 45, 45, 75, 45);
  stroke(3, 5, 5, 115, 5);
  stroke(3, 5, 85, 115, 85);
  snap();
  const std::vector<int> cut = labels();
  Fl::focus(window.get());
  key(window.get(), 'o', "o");
  EXPECT_EQ(view()->getLayer(), DisplayWindow::LAYER_OVERLAY);
  xtest::waitUntilDrawn();
  const xtest::Shot shot = xtest::grab(view());
  int checked = 0;
  // Away from the border (drawn over it) and the strokes.
  for (const auto& p :
       std::vector<std::pair<int, int>>{{60, 30}, {60, 60}, {10, 45}, {110, 45}, {20, 70}}) {
    const int x = p.first, y = p.second;
    const unsigned char* px = shot.at(x, y);
    for (int c = 0; c < 3; ++c) {
      const int in = original.getByte(x, y, c);
      const int expected = cut[y * 120 + x] ? in : in * 35 / 100 + (c == 2 ? 60 : 0);
      EXPECT_EQ(px[c], expected) << x << "," << y << " channel " << c;
    }
    ++checked;
  }
  EXPECT_EQ(checked, 5);
  EXPECT_TRUE(cut[45 * 120 + 60]);
  EXPECT_FALSE(cut[45 * 120 + 10]);
  // File/Save... shows the segmentation at once, without another cut or stroke.
  Fl_Menu_Bar* menu = window->getMenuBar();
  menu->picked(menu->find_item("&File/&Save..."));
  EXPECT_EQ(view()->getLayer(), DisplayWindow::LAYER_SEGMENTATION);
  xtest::waitUntilDrawn();
  const xtest::Shot seg = xtest::grab(view());
  const ITImage* segImage = window->getSegImage();
  for (int c = 0; c < 3; ++c) EXPECT_EQ(seg.at(20, 70)[c], segImage->getByte(20, 70, c));
  key(window.get(), 'i', "i");
  EXPECT_EQ(view()->getLayer(), DisplayWindow::LAYER_IMAGE);
  xtest::waitUntilDrawn();
  for (int c = 0; c < 3; ++c)
    EXPECT_EQ(xtest::grab(view()).at(20, 70)[c], original.getByte(20, 70, c));
}

}  // namespace
