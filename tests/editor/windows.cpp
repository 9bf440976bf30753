// The editor's windows on a real X server: layout, what the view and the result window show,
// seed strokes and their reset, reveals and hides in the result window, and the method choice.
#include <FL/Fl_Button.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Light_Button.H>
#include <FL/Fl_Menu_Bar.H>
#include <FL/Fl_Value_Slider.H>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "displaywindow.h"
#include "itimage.h"
#include "secondwindow.h"
#include "vornikwindow.h"
#include "xscenes.h"
#include "xwindowtest.h"

namespace {

// Runs the real editor on a 64 x 48 image, feeds it mouse events, menu picks and direct calls,
// then compares both its state (seed image, point lists, flags) and pixels grabbed from its
// windows. The image opens unscaled, so one view pixel is one image pixel. Events sent to the
// editor window use its coordinates and need VIEW_Y added, while seeds, grabbed view shots and
// events sent to the result window do not. Drawing follows the event loop, so tests let it settle
// before grabbing.
const int W = 64;
const int H = 48;
// The view sits at (0, 30) of the editor window.
const int VIEW_Y = 30;

// Each test gets a fresh window, so marks, groups and choices never carry over from one test to
// the next.
class EditorWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    // The skip returns from SetUp at once and the test body does not run, but TearDown still does,
    // with window null.
    if (!xtest::haveDisplay()) GTEST_SKIP() << "no X display (set DISPLAY)";
    source = xtest::gradientImage(W, H);
    // Copied before the window receives source, so later comparisons do not depend on what the
    // window does with its own image.
    original.reset(new ITImage(*source));
    window.reset(new VornikWindow(source));
    window->show();
    xtest::waitUntilDrawn();
  }
  void TearDown() override {
    // Resetting a null pointer does nothing, which covers the skipped case. The settling below
    // needs the display, hence the second check.
    window.reset();
    if (xtest::haveDisplay()) xtest::settle(0.02);
  }

  DisplayWindow* view() { return window->getDisplay(); }
  // Seed pixel (x, y) as four bytes.
  std::string seedAt(int x, int y) {
    // The call gives the address of the pixel's first channel, and the other three follow it.
    // There is no range check, so (x, y) must lie inside the image. As text, a failed comparison
    // prints both pixels whole: "255,255,255,0" is unmarked, "255,0,0,255" foreground and
    // "0,0,255,255" background.
    const unsigned char* p = static_cast<unsigned char*>((*window->getSeedImage())(x, y, 0));
    return std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]) + "," +
           std::to_string(p[3]);
  }
  bool allSeedsUnmarked() {
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x)
        if (seedAt(x, y) != "255,255,255,0") return false;
    return true;
  }
  // Counts exact matches only. A pixel blended even one step away from the colour is not counted,
  // so comparing with W * H demands that the whole area has that colour.
  int countColour(const xtest::Shot& shot, unsigned char r, unsigned char g, unsigned char b) {
    int n = 0;
    for (int y = 0; y < shot.height; ++y)
      for (int x = 0; x < shot.width; ++x) {
        const unsigned char* p = shot.at(x, y);
        n += p[0] == r && p[1] == g && p[2] == b;
      }
    return n;
  }
  bool shotShowsImage(const xtest::Shot& shot, const ITImage& image) {
    // The size check comes first because the loops run over W x H, not over the shot's own size.
    // The helper therefore suits only images of at least that size.
    if (shot.width != image.getWidth() || shot.height != image.getHeight()) return false;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x)
        for (int c = 0; c < 3; ++c)
          if (shot.at(x, y)[c] != image.getByte(x, y, c)) return false;
    return true;
  }

  ITImage* source = nullptr;
  std::unique_ptr<ITImage> original;
  std::unique_ptr<VornikWindow> window;
};

TEST_F(EditorWindows, LayoutFollowsTheControlTable) {
  EXPECT_STREQ(window->label(), "Vornik Window");
  EXPECT_EQ(window->x(), 50);
  EXPECT_EQ(window->y(), 50);
  EXPECT_EQ(window->w(), 1000);
  EXPECT_EQ(window->h(), 700);

  // Positions are relative to the editor window, which is why the parent is checked along with
  // them.
  struct Expected {
    Fl_Widget* widget;
    int x, y, w, h;
    const char* label;
  } table[] = {
      {window->getMenuBar(), 0, 0, 1000, 25, "The Menu"},
      {window->getSnapButton(), 820, 140, 100, 40, "Snap It!"},
      {window->getResetButton(), 820, 190, 100, 40, "Reset Seeds"},
      {window->getEdgeSlider(), 930, 140, 40, 150, "Edge Penalty"},
      {window->getSegChoice(), 870, 310, 100, 25, "Segment"},
      {window->getBorderButton(), 820, 240, 100, 40, "Edit Border"},
      {window->getCutChoice(), 870, 345, 100, 25, "Cut"},
  };
  for (const Expected& e : table) {
    // The checks are the same for each row, so the trace is what tells which control failed.
    SCOPED_TRACE(e.label);
    EXPECT_EQ(e.widget->parent(), window.get());
    EXPECT_EQ(e.widget->x(), e.x);
    EXPECT_EQ(e.widget->y(), e.y);
    EXPECT_EQ(e.widget->w(), e.w);
    EXPECT_EQ(e.widget->h(), e.h);
    EXPECT_STREQ(e.widget->label(), e.label);
  }
  EXPECT_EQ(view()->parent(), window.get());
  EXPECT_EQ(view()->x(), 0);
  EXPECT_EQ(view()->y(), VIEW_Y);
  EXPECT_EQ(view()->w(), W);
  EXPECT_EQ(view()->h(), H);

  Fl_Value_Slider* slider = window->getEdgeSlider();
  EXPECT_EQ(slider->type(), FL_VERT_NICE_SLIDER);
  EXPECT_EQ(slider->minimum(), 0);
  EXPECT_EQ(slider->maximum(), 100);
  EXPECT_EQ(slider->step(), 1);
  EXPECT_EQ(slider->value(), 35);
  EXPECT_EQ(window->getEdgePenalty(), 35);
  EXPECT_EQ(window->getRegionSize(), 5);

  Fl_Choice* choice = window->getSegChoice();
  ASSERT_EQ(choice->size(), 4);  // three items and the terminator
  EXPECT_STREQ(choice->menu()[0].label(), "Watershed");
  EXPECT_STREQ(choice->menu()[1].label(), "Mean Shift");
  EXPECT_STREQ(choice->menu()[2].label(), "None");
  EXPECT_EQ(choice->value(), 0);

  // The cut choice under the method choice: the classic cut first and chosen.
  Fl_Choice* cut = window->getCutChoice();
  // Two items and the terminator, counted as for the method choice.
  ASSERT_EQ(cut->size(), 3);
  EXPECT_STREQ(cut->menu()[0].label(), "Classic");
  EXPECT_STREQ(cut->menu()[1].label(), "Refined");
  EXPECT_EQ(cut->value(), 0);
  EXPECT_EQ(window->getCut(), CutSession::CUT_CLASSIC);

  // One "File" menu holding the three entries in order.
  const Fl_Menu_Item* menu = window->getMenuBar()->menu();
  EXPECT_STREQ(menu[0].label(), "&File");
  EXPECT_STREQ(menu[1].label(), "&Save...");
  EXPECT_STREQ(menu[2].label(), "&Load");
  EXPECT_STREQ(menu[3].label(), "&Quit");
  // FLTK keeps a submenu's entries flat behind its title, and an entry with a null label closes
  // it. This one ends "File" only; it does not say that the menu bar has no further menus.
  EXPECT_EQ(menu[4].label(), nullptr);

  SecondWindow* second = window->getSecondWindow();
  EXPECT_STREQ(second->label(), "Second Window");
  EXPECT_TRUE(second->shown());
  // Without a parent it is a top-level window, so its position is on the screen and the editor's
  // own offset of 50 has to be added: (64 + 50, 50 + 30) is (114, 80).
  EXPECT_EQ(second->parent(), nullptr);
  // Right of the view, below the menu bar (which it would otherwise cover).
  EXPECT_EQ(second->x(), W + 50);
  EXPECT_EQ(second->y(), 50 + VIEW_Y);
  EXPECT_EQ(second->w(), W);
  EXPECT_EQ(second->h(), H);
}

// The chooser's filters: PNG first, then every extension of the toolkit's format table in the
// table's order, then all files.
TEST(ImageFilePatterns, ListEveryExtensionTheToolkitReads) {
  // Tabs separate the filters, and the adjacent literals join into one string. This test uses no
  // window, so it runs without a display too.
  EXPECT_STREQ(IMAGE_FILE_PATTERNS,
               "PNG Files (*.png)\t"
               "Image Files (*.{png,jpg,jpeg,jpe,jif,jfif,bmp,dib,gif,pcx,pgm,ppm,pbm,pnm,tga,"
               "vda,icb,vst,tif,tiff})\t"
               "All Files (*)");
}

TEST_F(EditorWindows, StartStateAndWorkImages) {
  EXPECT_EQ(window->getSegMethod(), 0);
  // 2 is the index of "None" in the choice. It differs from the chosen method, 0, while no
  // segmentation is held, as the next check shows.
  EXPECT_EQ(window->getLastSegMethod(), 2);
  EXPECT_FALSE(window->getSegValid());
  EXPECT_TRUE(window->getPresegment());
  EXPECT_EQ(window->getResults(), nullptr);
  EXPECT_FALSE(view()->getBorderEdit());
  EXPECT_FALSE(view()->getSeedsChanged());
  EXPECT_EQ(view()->getBorderCount(), 0);
  EXPECT_TRUE(allSeedsUnmarked());
  EXPECT_EQ(window->getSeedImage()->getNumChannels(), 4);
  EXPECT_EQ(window->getLineImage()->getNumChannels(), 1);
  // One sampled pixel stands for each work image. The 255 here is what makes the whole image a
  // single group for the result window until other line values are written.
  EXPECT_EQ(window->getLineImage()->getByte(5, 5, 0), 255);
  EXPECT_EQ(window->getResultImage()->getDepth(), IPL_DEPTH_8U);
  EXPECT_EQ(window->getResultImage()->getByte(3, 4, 2), 255);
  EXPECT_EQ(window->getMask()->getByte(7, 7, 1), 255);
}

TEST_F(EditorWindows, ViewShowsTheImageUprightPixelForPixel) {
  EXPECT_TRUE(shotShowsImage(xtest::grab(view()), *original));
  EXPECT_EQ(view()->getTexW(), W);
  EXPECT_EQ(view()->getTexH(), H);
  EXPECT_EQ(view()->getDrawW(), W);
  EXPECT_EQ(view()->getDrawH(), H);
  // Redraws that do not upload again keep showing the image.
  for (int i = 0; i < 3; ++i) {
    // FLTK only notes that a redraw is due, so without settling in between the three requests
    // could merge into one drawing.
    view()->redraw();
    xtest::settle(0.05);
  }
  EXPECT_TRUE(shotShowsImage(xtest::grab(view()), *original));
}

TEST_F(EditorWindows, ResultWindowShowsTheWhiteMaskAtFirst) {
  const xtest::Shot shot = xtest::grab(window->getSecondWindow());
  ASSERT_EQ(shot.width, W);
  // W * H is 3072, every pixel of the window.
  EXPECT_EQ(countColour(shot, 255, 255, 255), W * H);
}

TEST_F(EditorWindows, TransformCoordMapsCornersToTheViewEdges) {
  // The arguments are pixel edges, not centres: x gives 2x / W - 1 and y gives 1 - 2y / H, with y
  // turned to point up. For y = H / 4 = 12 that is 1 - 24 / 48 = 0.5. These values are exact in a
  // float, so plain equality works.
  const Coord topLeft = view()->transformCoord(0, 0);
  const Coord bottomRight = view()->transformCoord(W, H);
  EXPECT_EQ(topLeft.x, -1.0f);
  EXPECT_EQ(topLeft.y, 1.0f);
  EXPECT_EQ(bottomRight.x, 1.0f);
  EXPECT_EQ(bottomRight.y, -1.0f);
  EXPECT_EQ(view()->transformCoord(W / 2, H / 4).y, 0.5f);
}

TEST_F(EditorWindows, LeftDragMarksForegroundAndDrawsRedPoints) {
  // Window row 54 is view row 24. Both ends of the line count, so columns 20 to 30 make 11 points,
  // and the neighbours checked below show that the stroke is one pixel wide.
  xtest::drag(window.get(), 1, xtest::line(20, VIEW_Y + 24, 30, VIEW_Y + 24));
  xtest::settle(0.1);
  for (int x = 20; x <= 30; ++x) EXPECT_EQ(seedAt(x, 24), "255,0,0,255") << x;
  EXPECT_EQ(seedAt(19, 24), "255,255,255,0");
  EXPECT_EQ(seedAt(25, 23), "255,255,255,0");
  EXPECT_EQ(view()->getFPoints().size(), 11u);
  EXPECT_TRUE(view()->getBPoints().empty());
  EXPECT_TRUE(view()->getSeedsChanged());

  const xtest::Shot shot = xtest::grab(view());
  ASSERT_EQ(shot.width, W);
  // Row 23 carries no seed, yet it shows red: a drawn point covers more than the pixel it marks.
  // The screen therefore cannot stand in for the seed image when checking marks.
  EXPECT_EQ(shot.at(25, 23)[0], 255);
  EXPECT_EQ(shot.at(25, 23)[1], 0);
  EXPECT_EQ(shot.at(25, 23)[2], 0);
  // Far from the stroke the image is untouched.
  for (int c = 0; c < 3; ++c) EXPECT_EQ(shot.at(50, 5)[c], original->getByte(50, 5, c));
  EXPECT_EQ(countColour(shot, 0, 0, 255), 0);
}

TEST_F(EditorWindows, OtherButtonsMarkBackgroundAndDrawBluePoints) {
  for (int button : {2, 3}) {
    SCOPED_TRACE(button);
    // Each button gets its own row, so the second stroke cannot hide a failure of the first.
    const int y = button == 2 ? 10 : 36;
    xtest::drag(window.get(), button, xtest::line(40, VIEW_Y + y, 44, VIEW_Y + y));
    xtest::settle(0.1);
    EXPECT_EQ(seedAt(42, y), "0,0,255,255");
    const xtest::Shot shot = xtest::grab(view());
    EXPECT_EQ(shot.at(42, y - 1)[2], 255);
    EXPECT_EQ(shot.at(42, y - 1)[0], 0);
  }
  // Both strokes add to the same list: columns 40 to 44 are 5 points for each button.
  EXPECT_EQ(view()->getBPoints().size(), 10u);
}

TEST_F(EditorWindows, LastStrokeOverAPixelDecidesItsClass) {
  xtest::drag(window.get(), 1, {{10, VIEW_Y + 10}});
  xtest::drag(window.get(), 3, {{10, VIEW_Y + 10}});
  EXPECT_EQ(seedAt(10, 10), "0,0,255,255");
  // The third stroke goes back to foreground, so the result depends on order and not on one class
  // outranking the other.
  xtest::drag(window.get(), 1, {{10, VIEW_Y + 10}});
  EXPECT_EQ(seedAt(10, 10), "255,0,0,255");
}

TEST_F(EditorWindows, StrokesOnTheEdgesAndBeyondTheImage) {
  xtest::drag(window.get(), 1, {{0, VIEW_Y + 0}});
  EXPECT_EQ(seedAt(0, 0), "255,0,0,255");
  // A drag that leaves the view records its points but marks no pixel.
  view()->setSeedsChanged(false);
  xtest::drag(window.get(), 1, {{W - 1, VIEW_Y + 5}, {W + 10, VIEW_Y + 5}, {W + 20, VIEW_Y + 5}});
  EXPECT_EQ(seedAt(W - 1, 5), "255,0,0,255");
  // One point from the first stroke and three from this one. Columns 74 and 84 lie past the last
  // column, 63, and are still recorded, so a position in the point lists may be outside the image.
  EXPECT_EQ(view()->getFPoints().size(), 4u);
  // Cleared before the second drag, so it is this drag that set it.
  EXPECT_TRUE(view()->getSeedsChanged());
}

TEST_F(EditorWindows, DragStartedOutsideTheViewMarksThePixelUnderThePointer) {
  // Pressed on the window's empty area below the view, then dragged into the view.
  xtest::mouse(window.get(), FL_PUSH, 300, 600, 1);
  // The drag event, not the press, places the mark: window row 50 becomes view row 20. The count
  // of one below also shows that no line is drawn in from the place of the press.
  xtest::mouse(window.get(), FL_DRAG, 12, VIEW_Y + 20, 1);
  xtest::mouse(window.get(), FL_RELEASE, 12, VIEW_Y + 20, 1);
  EXPECT_EQ(seedAt(12, 20), "255,0,0,255");
  int marked = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) marked += seedAt(x, y) != "255,255,255,0";
  EXPECT_EQ(marked, 1);
}

TEST_F(EditorWindows, BorderEditBlocksAreClippedToTheImage) {
  // With false as the last argument the mark is a block of 5 x 5 pixels around the given one, and
  // a single entry goes to the automatic points instead of the foreground points.
  view()->strokeF(1, 1, false);
  int marked = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) marked += seedAt(x, y) == "255,0,0,255";
  EXPECT_EQ(marked, 16);  // columns and rows -1..3 clipped to 0..3
  EXPECT_EQ(view()->getAutoPoints().size(), 1u);
  EXPECT_TRUE(view()->getFPoints().empty());
}

TEST_F(EditorWindows, ResetSeedsClearsMarksPointsAndTheDrawing) {
  xtest::drag(window.get(), 1, xtest::line(10, VIEW_Y + 10, 20, VIEW_Y + 10));
  xtest::drag(window.get(), 3, xtest::line(10, VIEW_Y + 30, 20, VIEW_Y + 30));
  xtest::settle(0.1);
  // Makes sure there is a drawing to clear; otherwise the final comparison could pass without the
  // reset having done anything.
  ASSERT_GT(countColour(xtest::grab(view()), 255, 0, 0), 0);
  // Cleared so that the flag checked after the click can only come from the reset, which counts as
  // a change of the seeds even though none are left.
  view()->setSeedsChanged(false);

  Fl_Button* reset = window->getResetButton();
  xtest::click(window.get(), reset->x() + 10, reset->y() + 10);
  xtest::settle(0.15);
  EXPECT_TRUE(allSeedsUnmarked());
  EXPECT_TRUE(view()->getFPoints().empty());
  EXPECT_TRUE(view()->getBPoints().empty());
  EXPECT_TRUE(view()->getAutoPoints().empty());
  EXPECT_EQ(view()->getBorderCount(), 0);
  EXPECT_TRUE(view()->getSeedsChanged());
  EXPECT_TRUE(shotShowsImage(xtest::grab(view()), *original));
}

TEST_F(EditorWindows, ResultWindowDragsRevealAndHideTheGroup) {
  SecondWindow* second = window->getSecondWindow();
  // Before any line image every value is 255: the whole image is one group.
  xtest::drag(second, 1, {{5, 5}, {6, 6}});
  xtest::settle(0.1);
  // Groups are named by their value in the line image, not by a position, so a drag at one pixel
  // reveals all pixels with the same value.
  EXPECT_TRUE(view()->isRevealed(255));
  EXPECT_TRUE(shotShowsImage(xtest::grab(second), *original));

  xtest::drag(second, 3, {{5, 5}});
  xtest::settle(0.1);
  EXPECT_FALSE(view()->isRevealed(255));
  EXPECT_EQ(countColour(xtest::grab(second), 255, 255, 255), W * H);

  // Groups of other line values, 127 and 0 included, are tracked separately.
  ITImage* lines = window->getLineImage();
  // Three vertical bands: columns 0 to 19 hold 0, columns 20 to 39 hold 127 and the rest 255. The
  // drag at x = 30 must reveal the middle band alone, with x = 10 and x = 50 staying white.
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      *static_cast<unsigned char*>((*lines)(x, y, 0)) = x < 20 ? 0 : x < 40 ? 127 : 255;
  xtest::drag(second, 1, {{30, 10}});
  xtest::settle(0.1);
  EXPECT_TRUE(view()->isRevealed(127));
  EXPECT_FALSE(view()->isRevealed(0));
  const xtest::Shot shot = xtest::grab(second);
  EXPECT_EQ(shot.at(30, 10)[0], original->getByte(30, 10, 0));
  EXPECT_EQ(shot.at(10, 10)[0], 255);
  EXPECT_EQ(shot.at(50, 10)[1], 255);

  // Positions on the right or bottom edge are outside.
  view()->addToDisplay(W, 3);
  view()->addToDisplay(3, H);
  // Group 0 is the telling one: in a packed one-channel image, column 64 of row 3 would land on
  // the first pixel of row 4, whose value is 0.
  EXPECT_FALSE(view()->isRevealed(0));

  // Resetting the mask both forgets the revealed groups and paints their pixels white again.
  window->resetMask();
  EXPECT_FALSE(view()->isRevealed(127));
  EXPECT_EQ(window->getMask()->getByte(30, 10, 0), 255);
}

TEST_F(EditorWindows, ChoiceItemsSetTheMethodAndDropAForeignSegmentation) {
  Fl_Choice* choice = window->getSegChoice();
  const Fl_Menu_Item* items = choice->menu();
  // The steps build on each other, so their order matters. A held segmentation survives "None",
  // which does not replace it, but choosing another segmenting method drops it for good.
  struct Step {
    int item;    // picked item, or -1 for a segmentation with the chosen method
    int method;  // segMethod afterwards
    bool presegment;
    bool valid;  // segValid afterwards
  } steps[] = {
      {-1, 0, true, true},  // watershed segmentation held
      {0, 0, true, true},   // Watershed again keeps it
      {2, 2, false, true},  // None keeps it
      {0, 0, true, true},   // back to Watershed: still reused
      {1, 1, true, false},  // Mean Shift drops it
      {0, 0, true, false},  // Watershed again: the choice alone does not restore it
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.item);
    if (s.item < 0)
      window->segment();
    else
      choice->picked(&items[s.item]);
    EXPECT_EQ(window->getSegMethod(), s.method);
    EXPECT_EQ(window->getPresegment(), s.presegment);
    EXPECT_EQ(window->getSegValid(), s.valid);
  }
  // The steps segment only once, with Watershed, whose index is 0. Choosing Mean Shift without
  // segmenting leaves no trace here.
  EXPECT_EQ(window->getLastSegMethod(), 0);
  EXPECT_FALSE(window->getSegValid());
  EXPECT_EQ(choice->value(), 0);
}

TEST_F(EditorWindows, CutChoiceSetsTheCutAndKeepsTheSegmentation) {
  Fl_Choice* cut = window->getCutChoice();
  window->segment();
  ASSERT_TRUE(window->getSegValid());
  // Comparing the pointer shows that the very same segmentation object is kept, which equal
  // contents would not prove.
  const Watershed* held = window->getWatershed();
  // Starts from the classic cut, item 0, so each pick is a real change and both directions are
  // covered.
  for (const int item : {1, 0, 1}) {
    SCOPED_TRACE(item);
    cut->picked(&cut->menu()[item]);
    EXPECT_EQ(window->getCut(), item ? CutSession::CUT_REFINED : CutSession::CUT_CLASSIC);
    EXPECT_TRUE(window->getSegValid());
    EXPECT_EQ(window->getWatershed(), held);
  }
}

TEST_F(EditorWindows, SliderSetsTheEdgePenalty) {
  Fl_Value_Slider* slider = window->getEdgeSlider();
  slider->value(72.6);
  // Setting a slider's value from code does not run its callback, so it is called by hand. The
  // penalty drops the fraction: 72.6 gives 72, where rounding would give 73.
  slider->do_callback();
  EXPECT_EQ(window->getEdgePenalty(), 72);
}

TEST_F(EditorWindows, BorderButtonTogglesBorderEditMode) {
  Fl_Light_Button* button = window->getBorderButton();
  xtest::click(window.get(), button->x() + 10, button->y() + 10);
  EXPECT_TRUE(view()->getBorderEdit());
  // In border-edit mode drags collect the border stroke and paint no seed.
  xtest::mouse(window.get(), FL_PUSH, 10, VIEW_Y + 10, 1);
  xtest::mouse(window.get(), FL_DRAG, 10, VIEW_Y + 10, 1);
  xtest::mouse(window.get(), FL_DRAG, 10, VIEW_Y + 11, 1);
  // The press adds no point of its own; the two points come from the two drag events.
  EXPECT_EQ(view()->getBorderPoints().size(), 2u);
  EXPECT_EQ(seedAt(10, 10), "255,255,255,0");
  xtest::settle(0.05);
  const xtest::Shot shot = xtest::grab(view());
  // Yellow at row 9 while the points lie in rows 10 and 11: border points, too, are drawn larger
  // than one pixel.
  EXPECT_EQ(shot.at(10, 9)[0], 255);
  EXPECT_EQ(shot.at(10, 9)[1], 255);
  EXPECT_EQ(shot.at(10, 9)[2], 0);
  // Switched off again before the release, so that no cut runs.
  xtest::click(window.get(), button->x() + 10, button->y() + 10);
  EXPECT_FALSE(view()->getBorderEdit());
  // The button's light has to go out together with the mode.
  EXPECT_EQ(button->value(), 0);
}

TEST_F(EditorWindows, SaveMenuEntrySwitchesTheLayerAndWritesNothing) {
  namespace fs = std::filesystem;
  // Counts the entries of the working directory, a default-built iterator being the end. This
  // notices new files but not an overwritten one, and needs the directory left alone by others
  // meanwhile.
  const auto before = std::distance(fs::directory_iterator("."), fs::directory_iterator());
  // The path must match the labels exactly, ampersands and dots included; otherwise the lookup
  // gives null.
  const Fl_Menu_Item* save = window->getMenuBar()->find_item("&File/&Save...");
  ASSERT_NE(save, nullptr);
  window->getMenuBar()->picked(save);
  EXPECT_TRUE(view()->getShowSegment());
  EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), before);
  // The new layer (the still white segmentation image) shows at the next base-layer upload.
  window->resetForeBack();
  xtest::settle(0.1);
  EXPECT_EQ(countColour(xtest::grab(view()), 255, 255, 255), W * H);
  // Switches back to the image layer. Here too the change shows only after the base layer is
  // uploaded again.
  window->toggle_segment();
  window->resetForeBack();
  xtest::settle(0.1);
  EXPECT_TRUE(shotShowsImage(xtest::grab(view()), *original));
}

// The software renderer of the tests takes textures of any size: the texture holds the image
// without padding (a power-of-two texture of a 24 MP photo holds 64 M texels).
TEST(EditorTexture, SidesAreTheImagesOwn) {
  if (!xtest::haveDisplay()) GTEST_SKIP() << "no X display (set DISPLAY)";
  // 640 x 480 and 33 x 7 tell padding apart, as powers of two would give 1024 x 512 and 64 x 8.
  // 512 x 512 and 1 x 1 are the same either way.
  struct Case {
    int w, h, texW, texH;
  } cases[] = {{640, 480, 640, 480}, {512, 512, 512, 512}, {1, 1, 1, 1}, {33, 7, 33, 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.w);
    VornikWindow window(new ITImage(c.w, c.h, 3, IPL_DEPTH_8U, true));
    window.show();
    // The texture width stays 0 until the first upload, so that is the sign to wait for. If it
    // never comes, the checks below fail.
    xtest::settleUntil([&] { return window.getDisplay()->getTexW() != 0; }, 2.0);
    EXPECT_EQ(window.getDisplay()->getTexW(), c.texW);
    EXPECT_EQ(window.getDisplay()->getTexH(), c.texH);
    EXPECT_EQ(window.getDisplay()->getDrawW(), c.w);
    EXPECT_EQ(window.getDisplay()->getDrawH(), c.h);
  }
}

}  // namespace
