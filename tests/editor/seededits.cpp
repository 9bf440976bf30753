// The editor's seed edits and files on a real X server: continuous strokes and the brush, undo
// and redo that restore the seed image exactly, the exports read back by ImageMagick and by
// vornik-cut, loading seeds, border-edit seeds drawn paler, and the question before closing.
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Light_Button.H>
#include <FL/Fl_Menu_Bar.H>
#include <FL/Fl_Value_Slider.H>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "borderseeds.h"
#include "displaywindow.h"
#include "editortest.h"
#include "itimage.h"
#include "itimageio.h"
#include "secondwindow.h"
#include "seeds.h"
#include "vornikwindow.h"
#include "xscenes.h"
#include "xwindowtest.h"

namespace {

namespace fs = std::filesystem;
const int VIEW_Y = 30;

std::string run(const std::string& command) {
  std::string out;
  if (std::FILE* p = popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, p)) out += buffer;
    pclose(p);
  }
  return out;
}

class SeedEdits : public EditorTest {
 protected:
  void TearDown() override {
    Fl::remove_timeout(answerDialog, this);
    EditorTest::TearDown();
  }
  void stroke(int button, const std::vector<std::pair<int, int>>& points) {
    std::vector<std::pair<int, int>> path;
    for (const auto& p : points) path.emplace_back(p.first, p.second + VIEW_Y);
    xtest::drag(window.get(), button, path);
  }
  std::vector<unsigned char> seeds() { return xtest::seedBytes(*window->getSeedImage()); }
  bool isForeground(int x, int y) {
    const unsigned char* p = static_cast<unsigned char*>((*window->getSeedImage())(x, y, 0));
    return p[0] == 255 && p[1] == 0 && p[2] == 0 && p[3] == 255;
  }
  void openDiscWithStrokes() {
    open(xtest::discImage(96, 96, 48, 48, 26, &disc));
    stroke(1, {{36, 48}, {60, 48}});
    stroke(1, {{48, 36}, {48, 60}});
    stroke(3, {{8, 8}, {88, 8}, {88, 88}, {8, 88}, {8, 8}});
  }
  // The sample orange with its seed file, cut once.
  void openFruitAfterACut() {
    ITImage* fruit = imageio::readRGB8(VORNIK_SOURCE_DIR "/samples/fruit.png");
    ASSERT_NE(fruit, nullptr);
    open(fruit);
    ASSERT_TRUE(window->loadSeeds(VORNIK_SOURCE_DIR "/samples/fruit-seeds.png"));
    snap();
    ASSERT_NE(window->getResults(), nullptr);
  }
  void snap() {
    Fl_Button* button = window->getSnapButton();
    testing::internal::CaptureStdout();
    xtest::click(window.get(), button->x() + 20, button->y() + 20);
    window->waitForWrites();
    testing::internal::GetCapturedStdout();
  }

  // Presses the button labelled answer in the dialog titled title as soon as it shows.
  static void answerDialog(void* data) {
    SeedEdits* self = static_cast<SeedEdits*>(data);
    for (Fl_Window* w = Fl::first_window(); w; w = Fl::next_window(w)) {
      if (!w->label() || self->dialogTitle != w->label() || !w->visible()) continue;
      for (int i = 0; i < w->children(); ++i) {
        Fl_Widget* child = w->child(i);
        if (child->label() && self->dialogAnswer == child->label() && child->visible()) {
          ++self->dialogsAnswered;
          child->do_callback();
          return;
        }
      }
    }
    Fl::repeat_timeout(0.05, answerDialog, data);
  }
  void answer(const char* title, const char* button) {
    dialogTitle = title;
    dialogAnswer = button;
    Fl::add_timeout(0.05, answerDialog, this);
  }

  std::vector<unsigned char> disc;
  std::string dialogTitle, dialogAnswer;
  int dialogsAnswered = 0;
};

// Drag positions far apart, as a quick hand or a busy machine delivers them: every pixel on the
// way between them is marked, 8-connected, and nothing beside the line.
TEST_F(SeedEdits, FastStrokeIsContinuous) {
  open(xtest::gradientImage(64, 48));
  stroke(1, {{3, 5}, {40, 30}, {60, 2}});
  EXPECT_EQ(view()->getFPoints().size(), 3u);
  for (const auto& seg : std::vector<std::pair<std::pair<int, int>, std::pair<int, int>>>{
           {{3, 5}, {40, 30}}, {{40, 30}, {60, 2}}}) {
    const int x0 = seg.first.first, y0 = seg.first.second;
    const int x1 = seg.second.first, y1 = seg.second.second;
    const int steps = std::max(std::abs(x1 - x0), std::abs(y1 - y0));
    for (int i = 0; i <= steps; ++i) {
      // Every step along the longer axis has a marked pixel within half a pixel of the line.
      const double t = static_cast<double>(i) / steps;
      const double x = x0 + (x1 - x0) * t, y = y0 + (y1 - y0) * t;
      bool marked = false;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          const int px = static_cast<int>(std::lround(x)) + dx;
          const int py = static_cast<int>(std::lround(y)) + dy;
          if (std::abs(px - x) <= 1.0 && std::abs(py - y) <= 1.0 && isForeground(px, py))
            marked = true;
        }
      EXPECT_TRUE(marked) << x << "," << y;
    }
  }
  // One pixel wide: about one mark per step of the longer axis.
  int marked = 0;
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) marked += isForeground(x, y);
  EXPECT_EQ(marked, 37 + 28 + 1);
  // A press without a drag marks nothing; a drag back to the press position marks it.
  const std::vector<unsigned char> before = seeds();
  xtest::mouse(window.get(), FL_PUSH, 10, VIEW_Y + 40, 1);
  xtest::mouse(window.get(), FL_RELEASE, 10, VIEW_Y + 40, 1);
  EXPECT_EQ(seeds(), before);
}

TEST_F(SeedEdits, BrushSizeSetsTheBlockOfUserStrokes) {
  open(xtest::gradientImage(64, 48));
  EXPECT_EQ(window->getBrushSlider()->value(), 1);
  EXPECT_EQ(view()->getBrushSize(), 1);
  window->getBrushSlider()->value(5);
  window->getBrushSlider()->do_callback();
  stroke(1, {{20, 20}, {30, 20}});
  for (int x = 18; x <= 32; ++x)
    for (int y = 18; y <= 22; ++y) EXPECT_TRUE(isForeground(x, y)) << x << "," << y;
  EXPECT_FALSE(isForeground(17, 20));
  EXPECT_FALSE(isForeground(25, 23));
  EXPECT_FALSE(isForeground(25, 17));
}

// Every edit is one step; undoing steps back restores each earlier seed image byte for byte,
// redo brings them back, and a new edit after an undo drops what could be redone.
TEST_F(SeedEdits, UndoAndRedoRestoreTheSeedImageExactly) {
  open(xtest::sceneImage(
      64, 48, [](int x, int) { return x < 32; }, nullptr));
  Fl_Choice* choice = window->getSegChoice();
  choice->picked(&choice->menu()[2]);
  std::vector<std::vector<unsigned char>> states{seeds()};
  stroke(1, {{10, 10}, {10, 38}});
  states.push_back(seeds());
  stroke(3, {{54, 10}, {54, 38}});
  states.push_back(seeds());
  stroke(3, {{12, 20}, {20, 24}});  // background over foreground
  states.push_back(seeds());
  snap();
  // A border edit: its seeds are one step, drawn paler than hand strokes.
  xtest::click(window.get(), window->getBorderButton()->x() + 5,
               window->getBorderButton()->y() + 5);
  stroke(1, {{30, 10}, {30, 38}});
  xtest::click(window.get(), window->getBorderButton()->x() + 5,
               window->getBorderButton()->y() + 5);
  EXPECT_FALSE(view()->getAutoPoints().empty());
  states.push_back(seeds());
  xtest::waitUntilDrawn();
  {
    const xtest::Shot shot = xtest::grab(view());
    int pale = 0;
    for (int y = 0; y < shot.height; ++y)
      for (int x = 0; x < shot.width; ++x) {
        const unsigned char* p = shot.at(x, y);
        pale += p[0] == 255 && p[1] == 153 && p[2] == 153;
      }
    EXPECT_GT(pale, 0);
  }
  window->resetForeBack();
  states.push_back(seeds());
  const size_t fPoints = view()->getFPoints().size();
  EXPECT_EQ(fPoints, 0u);

  Fl_Menu_Bar* menu = window->getMenuBar();
  const Fl_Menu_Item* undo = menu->find_item("&Edit/&Undo");
  const Fl_Menu_Item* redo = menu->find_item("&Edit/&Redo");
  ASSERT_NE(undo, nullptr);
  ASSERT_NE(redo, nullptr);
  EXPECT_EQ(undo->shortcut(), FL_CTRL + 'z');
  EXPECT_EQ(redo->shortcut(), FL_CTRL + FL_SHIFT + 'z');
  for (size_t i = states.size() - 1; i-- > 0;) {
    SCOPED_TRACE(i);
    view()->setSeedsChanged(false);
    menu->picked(undo);
    EXPECT_TRUE(seeds() == states[i]);
    EXPECT_TRUE(view()->getSeedsChanged());
  }
  EXPECT_TRUE(view()->getFPoints().empty());
  EXPECT_TRUE(view()->getAutoPoints().empty());
  menu->picked(undo);  // nothing left
  EXPECT_TRUE(seeds() == states[0]);
  for (size_t i = 1; i < states.size(); ++i) {
    SCOPED_TRACE(i);
    menu->picked(redo);
    EXPECT_TRUE(seeds() == states[i]);
  }
  // Undoing the reset brings the border-edit seeds back.
  menu->picked(undo);
  EXPECT_TRUE(seeds() == states[states.size() - 2]);
  EXPECT_FALSE(view()->getAutoPoints().empty());
  stroke(1, {{5, 5}, {6, 6}});
  EXPECT_FALSE(view()->canRedo());
  // The key through FLTK's shortcut handling.
  Fl::e_keysym = 'z';
  Fl::e_state = FL_CTRL;
  Fl::e_text = const_cast<char*>("z");
  Fl::e_length = 1;
  Fl::handle(FL_SHORTCUT, window.get());
  Fl::e_state = 0;
  EXPECT_TRUE(seeds() == states[states.size() - 2]);
}

TEST_F(SeedEdits, ExportsWriteFilesOtherProgramsRead) {
  openDiscWithStrokes();
  // Nothing to export before a cut; the status line says so.
  EXPECT_FALSE(window->exportCutout("early.png"));
  EXPECT_FALSE(fs::exists("early.png"));
  EXPECT_NE(window->getStatus().find("Snap It!"), std::string::npos);
  snap();
  const uint8_t* results = window->getResults();
  ASSERT_NE(results, nullptr);
  long inside = 0;
  for (int i = 0; i < 96 * 96; ++i) inside += results[i];

  for (const char* name : {"cutout.png", "mask.png", "seeds.png"}) fs::remove(name);
  ASSERT_TRUE(window->exportCutout("cutout.png"));
  ASSERT_TRUE(window->exportMask("mask"));  // the extension is added
  ASSERT_TRUE(window->exportSeeds("seeds.png"));
  EXPECT_EQ(run("identify -format '%w %h %[channels] %z' cutout.png"), "96 96 srgba 8");
  EXPECT_EQ(run("identify -format '%w %h %[channels] %z' mask.png"), "96 96 gray 8");
  EXPECT_EQ(run("identify -format '%w %h %[channels] %z' seeds.png"), "96 96 srgba 8");
  // The alpha is the cut: opaque foreground in its own colours, transparent elsewhere.
  const std::string opaque =
      run("convert cutout.png -alpha extract -format '%[fx:mean*w*h]' info:");
  EXPECT_EQ(std::atol(opaque.c_str()), inside) << opaque;
  const std::string white = run("convert mask.png -format '%[fx:mean*w*h]' info:");
  EXPECT_EQ(std::atol(white.c_str()), inside) << white;
  std::unique_ptr<ITImage> cut(imageio::read("cutout.png"));
  ASSERT_TRUE(cut);
  const ITImage* image = window->getImage();
  for (int y = 0; y < 96; y += 3)
    for (int x = 0; x < 96; x += 3) {
      if (!results[y * 96 + x]) continue;
      for (int c = 0; c < 3; ++c) ASSERT_EQ(cut->getByte(x, y, c), image->getByte(x, y, c));
    }
  // The seeds resume in batch: vornik-cut on the image and the exported seeds cuts the same.
  ASSERT_TRUE(imageio::write(*image, "disc.png"));
  const std::string command = std::string(VORNIK_BIN_DIR) +
                              "/vornik-cut --quiet --cut classic disc.png seeds.png "
                              "--out batch.png --mask batchmask.png";
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(run("compare -metric AE mask.png batchmask.png null: 2>&1"), "0");
  EXPECT_FALSE(window->hasUnsavedSeeds());
  // A file that cannot be written is reported in the window.
  EXPECT_FALSE(window->exportMask("no-such-folder/mask.png"));
  EXPECT_NE(window->getStatus().find("Could not write"), std::string::npos) << window->getStatus();
}

TEST_F(SeedEdits, LoadedSeedsReplaceTheStrokesAndAreOneUndoStep) {
  openDiscWithStrokes();
  const std::vector<unsigned char> painted = seeds();
  ASSERT_TRUE(window->exportSeeds("painted.png"));
  window->resetForeBack();
  stroke(1, {{70, 70}, {75, 75}});
  const std::vector<unsigned char> other = seeds();
  ASSERT_TRUE(window->loadSeeds("painted.png"));
  EXPECT_TRUE(seeds() == painted);
  EXPECT_FALSE(window->hasUnsavedSeeds());
  xtest::waitUntilDrawn();
  // Loaded seeds are drawn.
  const xtest::Shot shot = xtest::grab(view());
  EXPECT_EQ(shot.at(48, 40)[0], 255);
  EXPECT_EQ(shot.at(48, 40)[1], 0);
  window->undo();
  EXPECT_TRUE(seeds() == other);
  // A seed file of another size or an unreadable one changes nothing.
  ASSERT_EQ(std::system("convert -size 20x20 xc:red PNG32:small.png"), 0);
  EXPECT_FALSE(window->loadSeeds("small.png"));
  EXPECT_FALSE(window->loadSeeds("missing.png"));
  EXPECT_TRUE(seeds() == other);
  EXPECT_NE(window->getStatus().find("Cannot read"), std::string::npos);
}

// Border strokes along the shaded half of the sample orange: the side of the foreground comes
// from the cut's colour models, which tell the dark rim of the orange from the dark wood.
TEST_F(SeedEdits, BorderEditFindsTheForegroundSideOnShadedEdges) {
  ASSERT_NO_FATAL_FAILURE(openFruitAfterACut());
  const uint8_t* results = window->getResults();
  struct Case {
    const char* name;
    int x0, y0, x1, y1;
  } cases[] = {{"right", 173, 78, 173, 112},
               {"lower right", 166, 116, 152, 136},
               {"bottom", 100, 147, 136, 147},
               {"left", 63, 75, 63, 110}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    view()->resetForeBack();
    const std::vector<std::pair<int, int>> path = xtest::line(c.x0, c.y0, c.x1, c.y1);
    for (const auto& p : path) view()->strokeBorderEdit(p.first, p.second);
    const int dx = std::abs(c.x1 - c.x0), dy = std::abs(c.y1 - c.y0);
    // The truth: the cut's label a little beyond each end of the stroke on the positive side.
    const int mx = (c.x0 + c.x1) / 2, my = (c.y0 + c.y1) / 2;
    const int px = dy > dx ? mx + 10 : mx, py = dy > dx ? my : my + 10;
    const int expected = results[py * 240 + px] ? 1 : -1;
    EXPECT_EQ(view()->findFSide(dx, dy), expected);
  }
}

// Edit Border paints the cut layer's seeds for the stroke it collected, judged by the last
// cut's labels and colour models: 5 x 5 blocks, foreground then background for each point in
// the stroke's order (later blocks over earlier ones), as one undo step. The stroke runs down
// inside the orange's right edge and back up along it, 12 columns apart, so that blocks of the
// two runs overlap and only that order gives the seed image.
TEST_F(SeedEdits, BorderEditPaintsTheCutLayersSeeds) {
  ASSERT_NO_FATAL_FAILURE(openFruitAfterACut());
  const std::vector<unsigned char> before = seeds();
  const size_t autoBefore = view()->getAutoPoints().size();

  std::vector<std::pair<int, int>> path = xtest::line(161, 80, 161, 112);
  for (const auto& p : xtest::line(173, 112, 173, 80)) path.push_back(p);
  xtest::click(window.get(), window->getBorderButton()->x() + 5,
               window->getBorderButton()->y() + 5);
  ASSERT_TRUE(view()->getBorderEdit());
  xtest::mouse(window.get(), FL_PUSH, path.front().first, path.front().second + VIEW_Y, 1);
  for (const auto& p : path) xtest::mouse(window.get(), FL_DRAG, p.first, p.second + VIEW_Y, 1);
  std::vector<borderseeds::StrokePoint> stroke;
  for (const Coord& p : view()->getBorderPoints()) stroke.push_back({p.x, p.y});
  ASSERT_EQ(stroke.size(), path.size());
  const borderseeds::BorderSeeds expected = borderseeds::placeSeeds(
      {window->getImage(), window->getResults(), window->getFgColours(), window->getBgColours()},
      stroke);
  testing::internal::CaptureStdout();
  xtest::mouse(window.get(), FL_RELEASE, path.back().first, path.back().second + VIEW_Y, 1);
  window->waitForWrites();
  testing::internal::GetCapturedStdout();

  const std::vector<Coord>& placed = view()->getAutoPoints();
  ASSERT_EQ(placed.size(), autoBefore + 2 * stroke.size());
  // The seed image the blocks give when painted in that order over the seeds before.
  std::vector<unsigned char> replay = before;
  const int width = window->getImage()->getWidth(), height = window->getImage()->getHeight();
  auto paint = [&](const borderseeds::SeedPoint& centre, const unsigned char* value) {
    const int half = borderseeds::SEED_BLOCK / 2;
    for (int y = centre.y - half; y <= centre.y + half; ++y)
      for (int x = centre.x - half; x <= centre.x + half; ++x)
        if (x >= 0 && y >= 0 && x < width && y < height)
          std::memcpy(&replay[4 * (static_cast<size_t>(y) * width + x)], value, 4);
  };
  for (size_t i = 0; i < stroke.size(); ++i) {
    SCOPED_TRACE(i);
    const Coord& f = placed[autoBefore + 2 * i];
    const Coord& b = placed[autoBefore + 2 * i + 1];
    EXPECT_EQ(f.x, expected.foreground[i].x);
    EXPECT_EQ(f.y, expected.foreground[i].y);
    EXPECT_EQ(b.x, expected.background[i].x);
    EXPECT_EQ(b.y, expected.background[i].y);
    paint(expected.foreground[i], seeds::FOREGROUND);
    paint(expected.background[i], seeds::BACKGROUND);
  }
  EXPECT_TRUE(seeds() == replay);
  EXPECT_STREQ(view()->undoName(), "border edit");
  window->undo();
  EXPECT_TRUE(seeds() == before);
}

TEST_F(SeedEdits, ClosingWithUnexportedSeedsAsksFirst) {
  open(xtest::gradientImage(64, 48));
  // Nothing painted: closes at once.
  EXPECT_TRUE(window->requestClose());
  EXPECT_FALSE(window->shown());
  EXPECT_EQ(dialogsAnswered, 0);
  window->show();
  xtest::waitUntilDrawn();
  stroke(1, {{10, 10}, {20, 10}});
  ASSERT_TRUE(window->hasUnsavedSeeds());
  // Escape goes to the window's callback, which asks; "Cancel" keeps the editor.
  answer("Close the editor?", "Cancel");
  window->do_callback();
  EXPECT_EQ(dialogsAnswered, 1);
  EXPECT_TRUE(window->shown());
  answer("Close the editor?", "Close");
  EXPECT_TRUE(window->requestClose());
  EXPECT_EQ(dialogsAnswered, 2);
  EXPECT_FALSE(window->shown());
  EXPECT_FALSE(window->getSecondWindow()->shown());
}

}  // namespace
