// The editor's cut actions on a real X server: cut-outs of a textured disc by every method, the
// reuse of segmentation and colour models, the files written, refusals, and boundary editing.
#include <FL/Fl_Button.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_File_Chooser.H>
#include <FL/Fl_Light_Button.H>
#include <FL/Fl_Menu_Bar.H>
#include <FL/Fl_Value_Slider.H>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "displaywindow.h"
#include "imagefiles.h"
#include "itimage.h"
#include "itimageio.h"
#include "secondwindow.h"
#include "vornikwindow.h"
#include "watershed.h"
#include "xscenes.h"
#include "xwindowtest.h"

namespace {

namespace fs = std::filesystem;
using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

const int VIEW_Y = 30;
const char* const CUTOUT = "VORNIK_OUT_foreground.png";

bool contains(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

int occurrences(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class EditorActions : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!xtest::haveDisplay()) GTEST_SKIP() << "no X display (set DISPLAY)";
    for (const char* name : {CUTOUT, "wshedResults.png", "imgout.jpg", "segout.jpg", "ipltest.png"})
      fs::remove(name);
  }
  void TearDown() override {
    window.reset();
    if (xtest::haveDisplay()) xtest::settle(0.02);
  }

  void open(ITImage* image) {
    width = image->getWidth();
    height = image->getHeight();
    window.reset(new VornikWindow(image));
    window->show();
    xtest::waitUntilDrawn();
  }
  DisplayWindow* view() { return window->getDisplay(); }

  // A drag in the view, in image coordinates.
  void stroke(int button, int x0, int y0, int x1, int y1) {
    std::vector<std::pair<int, int>> path = xtest::line(x0, y0 + VIEW_Y, x1, y1 + VIEW_Y);
    xtest::drag(window.get(), button, path);
  }
  void pickMethod(int item) {
    Fl_Choice* choice = window->getSegChoice();
    choice->picked(&choice->menu()[item]);
  }
  // "Snap It!" pressed through the window; returns what was printed.
  std::string snapByButton() {
    Fl_Button* snap = window->getSnapButton();
    CaptureStdout();
    xtest::click(window.get(), snap->x() + 20, snap->y() + 20);
    // The files of the cut follow the result on the background writer.
    window->waitForWrites();
    return GetCapturedStdout();
  }
  std::vector<unsigned char> resultMask() {
    std::vector<unsigned char> mask;
    const uint8_t* results = window->getResults();
    if (results) mask.assign(results, results + width * height);
    return mask;
  }
  std::string seedAt(int x, int y) {
    const unsigned char* p = static_cast<unsigned char*>((*window->getSeedImage())(x, y, 0));
    return std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]) + "," +
           std::to_string(p[3]);
  }

  // The disc scene: a striped orange disc on a checkered green background, a cross of
  // foreground strokes inside it and a square ring of background strokes around it.
  void openDisc() {
    open(xtest::discImage(96, 96, 48, 48, 26, &disc));
    stroke(1, 36, 48, 60, 48);
    stroke(1, 48, 36, 48, 60);
    stroke(3, 8, 8, 88, 8);
    stroke(3, 88, 8, 88, 88);
    stroke(3, 88, 88, 8, 88);
    stroke(3, 8, 88, 8, 8);
  }

  std::unique_ptr<VornikWindow> window;
  std::vector<unsigned char> disc;
  int width = 0;
  int height = 0;
};

struct MethodCase {
  int item;
  const char* name;
  bool segments;  // prints the segmentation time
  bool wshedFile;
};

class EditorCutMethods : public EditorActions, public ::testing::WithParamInterface<MethodCase> {};

TEST_P(EditorCutMethods, DiscCutOutMatchesTheDisc) {
  const MethodCase& m = GetParam();
  openDisc();
  pickMethod(m.item);
  const std::string out = snapByButton();
  EXPECT_TRUE(contains(out, "** Vornik Completed **\n\n")) << out;
  EXPECT_TRUE(contains(out, "Outputting Results....\n"));
  EXPECT_EQ(contains(out, "Segmentation took "), m.segments) << out;
  EXPECT_TRUE(contains(out, "Performing K-Means Clustering...")) << out;
  EXPECT_EQ(fs::exists("wshedResults.png"), m.wshedFile);
  EXPECT_EQ(fs::exists("ipltest.png"), m.wshedFile);
  if (m.wshedFile) {
    // The working image comes from the background writer, byte for byte what the segmenter
    // writes itself.
    std::unique_ptr<ITImage> same(xtest::discImage(96, 96, 48, 48, 26, nullptr));
    Watershed own(same.get(), "own-ipltest.png");
    EXPECT_EQ(readText("ipltest.png"), readText("own-ipltest.png"));
    fs::remove("own-ipltest.png");
  }

  ASSERT_NE(window->getResults(), nullptr);
  EXPECT_GE(xtest::iou(resultMask(), disc), 0.95);
  int fileW = 0, fileH = 0;
  const std::vector<unsigned char> written = xtest::nonWhite(CUTOUT, &fileW, &fileH);
  EXPECT_EQ(fileW, 96);
  EXPECT_EQ(fileH, 96);
  EXPECT_GE(xtest::iou(written, disc), 0.95);
  EXPECT_EQ(written, resultMask());

  // The border is marked around the disc, and the result window now shows the cut-out.
  EXPECT_GT(view()->getBorderCount(), 2 * 100);
  EXPECT_FALSE(view()->getSeedsChanged());
  SecondWindow* second = window->getSecondWindow();
  EXPECT_EQ(second->getImage(), window->getResultImage());
  const xtest::Shot shot = xtest::grab(second);
  ASSERT_EQ(shot.width, 96);
  std::unique_ptr<ITImage> file(imageio::read(CUTOUT));
  ASSERT_TRUE(file);
  for (int y = 0; y < 96; y += 5)
    for (int x = 0; x < 96; x += 5)
      for (int c = 0; c < 3; ++c) ASSERT_EQ(shot.at(x, y)[c], file->getByte(x, y, c));
}

INSTANTIATE_TEST_SUITE_P(Methods, EditorCutMethods,
                         ::testing::Values(MethodCase{0, "Watershed", true, true},
                                           MethodCase{1, "MeanShift", true, false},
                                           MethodCase{2, "None", false, false}),
                         [](const ::testing::TestParamInfo<MethodCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(EditorActions, RefinedCutFromTheChoiceCutsTheDiscOnTheHeldSegmentation) {
  openDisc();
  std::string out = snapByButton();
  ASSERT_TRUE(contains(out, "Segmentation took ")) << out;
  Fl_Choice* cut = window->getCutChoice();
  cut->picked(&cut->menu()[1]);
  out = snapByButton();
  // The held segmentation is reused; the refined cut makes its own colour models.
  EXPECT_FALSE(contains(out, "Segmentation took ")) << out;
  EXPECT_FALSE(contains(out, "Performing K-Means Clustering...")) << out;
  EXPECT_TRUE(contains(out, "** Vornik Completed **")) << out;
  EXPECT_GE(xtest::iou(resultMask(), disc), 0.95);
  int fileW = 0, fileH = 0;
  EXPECT_EQ(xtest::nonWhite(CUTOUT, &fileW, &fileH), resultMask());
}

// Edit/Only Stroked Pieces switches the refined cut's rule for pieces without a stroke, and
// its tick follows the setting.
TEST_F(EditorActions, OnlyStrokedPiecesFromTheMenu) {
  openDisc();
  Fl_Menu_Bar* menu = window->getMenuBar();
  const Fl_Menu_Item* item = menu->find_item("&Edit/&Only Stroked Pieces");
  ASSERT_NE(item, nullptr);
  EXPECT_FALSE(window->getOnlyStrokedPieces());
  EXPECT_FALSE(item->value());
  menu->picked(item);
  EXPECT_TRUE(window->getOnlyStrokedPieces());
  EXPECT_TRUE(menu->find_item("&Edit/&Only Stroked Pieces")->value());
  Fl_Choice* cut = window->getCutChoice();
  cut->picked(&cut->menu()[1]);
  const std::string out = snapByButton();
  EXPECT_TRUE(contains(out, "** Vornik Completed **")) << out;
  EXPECT_GE(xtest::iou(resultMask(), disc), 0.95);
  window->setOnlyStrokedPieces(false);
  EXPECT_FALSE(menu->find_item("&Edit/&Only Stroked Pieces")->value());
}

TEST_F(EditorActions, LaterCutsReuseSegmentationAndColourModels) {
  openDisc();
  std::string out = snapByButton();
  ASSERT_TRUE(contains(out, "Segmentation took ")) << out;
  const std::vector<unsigned char> first = resultMask();
  fs::remove("wshedResults.png");

  // No new stroke: neither the segmentation nor K-means runs, the cut comes out the same.
  out = snapByButton();
  EXPECT_FALSE(contains(out, "Segmentation took ")) << out;
  EXPECT_FALSE(contains(out, "Performing K-Means Clustering...")) << out;
  EXPECT_TRUE(contains(out, "** Vornik Completed **")) << out;
  EXPECT_FALSE(fs::exists("wshedResults.png"));
  EXPECT_EQ(resultMask(), first);

  // A new edge penalty alone still reruns only the cut.
  window->getEdgeSlider()->value(50);
  window->getEdgeSlider()->do_callback();
  out = snapByButton();
  EXPECT_FALSE(contains(out, "Performing K-Means Clustering...")) << out;
  EXPECT_TRUE(contains(out, "** Vornik Completed **")) << out;

  // A new stroke rebuilds the colour models on the held segmentation.
  stroke(3, 20, 20, 24, 24);
  out = snapByButton();
  EXPECT_FALSE(contains(out, "Segmentation took ")) << out;
  EXPECT_TRUE(contains(out, "Performing K-Means Clustering...")) << out;

  // Another region size makes a new segmentation.
  window->setRegionSize(9);
  out = snapByButton();
  EXPECT_TRUE(contains(out, "Segmentation took ")) << out;
}

TEST_F(EditorActions, CutWithoutPresegmentationReusesTheColourModelsWhileNoStrokeIsAdded) {
  openDisc();
  pickMethod(2);
  std::string out = snapByButton();
  ASSERT_TRUE(contains(out, "Performing K-Means Clustering...")) << out;
  out = snapByButton();
  EXPECT_FALSE(contains(out, "Performing K-Means Clustering...")) << out;
  EXPECT_FALSE(contains(out, "Segmentation took ")) << out;
  EXPECT_GE(xtest::iou(resultMask(), disc), 0.95);
}

TEST_F(EditorActions, AllBackgroundResultWritesAnAllWhiteFile) {
  open(xtest::discImage(16, 16, 8, 8, 4, nullptr));
  std::vector<uint8_t> background(16 * 16, 0);
  CaptureStdout();
  window->markBorder(background.data(), window->getImage());
  window->OutputResults(background.data(), window->getImage());
  window->waitForWrites();
  EXPECT_TRUE(contains(GetCapturedStdout(), "Outputting Results....\n"));
  std::unique_ptr<ITImage> file(imageio::read(CUTOUT));
  ASSERT_TRUE(file);
  ASSERT_EQ(file->getWidth(), 16);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x)
      for (int c = 0; c < 3; ++c) ASSERT_EQ(file->getByte(x, y, c), 255) << x << "," << y;
  // A uniform labelling has no border.
  EXPECT_EQ(view()->getBorderCount(), 0);
}

std::string fileBytes(const char* name) {
  std::FILE* f = std::fopen(name, "rb");
  std::string bytes;
  if (!f) return bytes;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) bytes.append(buffer, n);
  std::fclose(f);
  return bytes;
}

// Seeds of one kind only (or none) would label everything alike: the snap cuts nothing, says
// what is missing, and the previous labels, file and result window stay.
TEST_F(EditorActions, SnapWithoutSeedsOfBothKindsKeepsThePreviousResult) {
  open(xtest::discImage(96, 96, 48, 48, 26, &disc));
  pickMethod(2);
  CaptureStderr();
  std::string out = snapByButton();
  EXPECT_TRUE(contains(GetCapturedStderr(), "VornikWindow::snap: no seeds"));
  EXPECT_FALSE(contains(out, "Vornik Completed")) << out;
  EXPECT_EQ(window->getResults(), nullptr);
  EXPECT_FALSE(fs::exists(CUTOUT));
  EXPECT_TRUE(contains(window->getStatus(), "no seeds")) << window->getStatus();

  stroke(1, 36, 48, 60, 48);
  stroke(3, 8, 8, 88, 8);
  ASSERT_TRUE(contains(snapByButton(), "** Vornik Completed **"));
  const std::vector<unsigned char> first = resultMask();
  const std::string firstFile = fileBytes(CUTOUT);
  ASSERT_FALSE(firstFile.empty());
  ASSERT_TRUE(contains(window->getStatus(), "% foreground")) << window->getStatus();

  struct Case {
    int button;
    const char* missing;
  } cases[] = {{3, "no foreground seed"}, {1, "no background seed"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.missing);
    window->resetForeBack();
    stroke(c.button, 20, 20, 30, 20);
    CaptureStderr();
    out = snapByButton();
    EXPECT_TRUE(contains(GetCapturedStderr(), c.missing));
    EXPECT_FALSE(contains(out, "Vornik Completed")) << out;
    EXPECT_TRUE(contains(window->getStatus(), c.missing)) << window->getStatus();
    EXPECT_EQ(resultMask(), first);
    EXPECT_EQ(fileBytes(CUTOUT), firstFile);
    EXPECT_EQ(window->getSecondWindow()->getImage(), window->getResultImage());
  }
}

// The editor never writes over the file it has open: with the image read from the watershed's
// working file and, once more, from the cut-out's file, a cut leaves that file as it was and
// writes the others.
TEST_F(EditorActions, OpenFileIsNeverWrittenOver) {
  for (const char* openFile : {"ipltest.png", CUTOUT}) {
    for (const char* name : {"ipltest.png", CUTOUT}) fs::remove(name);
    {
      std::unique_ptr<ITImage> disc(xtest::discImage(96, 96, 48, 48, 26, nullptr));
      ASSERT_TRUE(imageio::write(*disc, openFile));
    }
    const std::string before = readText(openFile);
    openDisc();
    window->setSourceFile(openFile);
    CaptureStderr();
    const std::string out = snapByButton();
    const std::string err = GetCapturedStderr();
    ASSERT_TRUE(contains(out, "** Vornik Completed **")) << out;
    EXPECT_EQ(readText(openFile), before) << openFile;
    EXPECT_TRUE(contains(err, (std::string(openFile) + " is not written").c_str())) << err;
    for (const char* other : {"ipltest.png", CUTOUT, "wshedResults.png"}) {
      if (std::string(other) != openFile) {
        EXPECT_TRUE(fs::exists(other)) << other;
      }
    }
    window.reset();
    xtest::settle(0.02);
  }
}

TEST_F(EditorActions, RefusedCutKeepsThePreviousResult) {
  // The engine cuts only 3-channel colour images.
  ITImage* rgba = new ITImage(24, 24, 4, IPL_DEPTH_8U, true);
  open(rgba);
  pickMethod(2);
  stroke(1, 5, 5, 10, 5);
  stroke(3, 5, 20, 10, 20);
  CaptureStderr();
  const std::string out = snapByButton();
  const std::string err = GetCapturedStderr();
  EXPECT_TRUE(contains(err, "VornikWindow::snap: the cut was refused")) << err;
  EXPECT_FALSE(contains(out, "** Vornik Completed **")) << out;
  EXPECT_EQ(window->getResults(), nullptr);
  EXPECT_FALSE(fs::exists(CUTOUT));
  EXPECT_EQ(window->getSecondWindow()->getImage(), window->getMask());
}

TEST_F(EditorActions, DoubleClickWritesTheLineAndSegmentationDiagnostics) {
  openDisc();
  snapByButton();
  xtest::mouse(window.get(), FL_PUSH, 40, VIEW_Y + 40, 1, 0);
  xtest::mouse(window.get(), FL_RELEASE, 40, VIEW_Y + 40, 1, 0);
  EXPECT_FALSE(fs::exists("imgout.jpg"));
  xtest::mouse(window.get(), FL_PUSH, 40, VIEW_Y + 40, 1, 1);
  xtest::mouse(window.get(), FL_RELEASE, 40, VIEW_Y + 40, 1, 1);
  EXPECT_TRUE(fs::exists("imgout.jpg"));
  EXPECT_TRUE(fs::exists("segout.jpg"));
  std::unique_ptr<ITImage> lines(imageio::read("imgout.jpg"));
  ASSERT_TRUE(lines);
  EXPECT_EQ(lines->getWidth(), 96);
}

// Two textured halves split by a vertical line at x = 32 or a horizontal one at y = 24; after a
// first cut (without pre-segmentation) the foreground is exactly the foreground half.
struct Halves {
  bool vertical;
  bool foregroundFirst;  // foreground left (vertical) or top (horizontal)
};

class BorderEditing : public EditorActions {
 protected:
  void openHalves(Halves h, bool cutFirst = true) {
    split = h;
    open(xtest::sceneImage(
        64, 48,
        [h](int x, int y) {
          const bool first = h.vertical ? x < 32 : y < 24;
          return first == h.foregroundFirst;
        },
        &truth));
    pickMethod(2);
    // Seeds deep inside each half.
    const bool fgFirst = h.foregroundFirst;
    if (h.vertical) {
      stroke(fgFirst ? 1 : 3, 10, 10, 10, 38);
      stroke(fgFirst ? 3 : 1, 54, 10, 54, 38);
    } else {
      stroke(fgFirst ? 1 : 3, 10, 8, 54, 8);
      stroke(fgFirst ? 3 : 1, 10, 40, 54, 40);
    }
    if (!cutFirst) return;
    const std::string out = snapByButton();
    ASSERT_TRUE(contains(out, "** Vornik Completed **")) << out;
    ASSERT_EQ(resultMask(), truth);
  }
  void borderMode() {
    Fl_Light_Button* button = window->getBorderButton();
    xtest::click(window.get(), button->x() + 10, button->y() + 10);
    ASSERT_TRUE(view()->getBorderEdit());
  }
  Halves split{};
  std::vector<unsigned char> truth;
};

struct EditCase {
  const char* name;
  Halves halves;
  int x0, y0, x1, y1;  // the border stroke
  int fgDx, fgDy;      // where the foreground seeds go, relative to each stroke point
  bool keepsCut;       // the new seeds all fall in their own half
};

class BorderEditCases : public BorderEditing, public ::testing::WithParamInterface<EditCase> {};

TEST_P(BorderEditCases, SeedsGoOnTheSideOfTheForegroundAndTheCutRunsAgain) {
  const EditCase& c = GetParam();
  openHalves(c.halves);
  borderMode();
  const std::vector<std::pair<int, int>> path = xtest::line(c.x0, c.y0, c.x1, c.y1);
  xtest::mouse(window.get(), FL_PUSH, c.x0, c.y0 + VIEW_Y, 1);
  for (const auto& p : path) xtest::mouse(window.get(), FL_DRAG, p.first, p.second + VIEW_Y, 1);
  ASSERT_EQ(view()->getBorderPoints().size(), path.size());
  CaptureStdout();
  xtest::mouse(window.get(), FL_RELEASE, c.x1, c.y1 + VIEW_Y, 1);
  const std::string out = GetCapturedStdout();

  EXPECT_EQ(occurrences(out, "** Vornik Completed **"), 1) << out;
  EXPECT_TRUE(contains(out, "Performing K-Means Clustering...")) << out;
  EXPECT_TRUE(view()->getBorderPoints().empty());
  EXPECT_EQ(view()->getAutoPoints().size(), 2 * path.size());
  for (const auto& p : path) {
    SCOPED_TRACE(std::to_string(p.first) + "," + std::to_string(p.second));
    // 5 x 5 blocks: centre and corners.
    for (int d : {-2, 0, 2}) {
      const int ex = c.fgDx ? 0 : d, ey = c.fgDy ? 0 : d;
      EXPECT_EQ(seedAt(p.first + c.fgDx + ex, p.second + c.fgDy + ey), "255,0,0,255");
      EXPECT_EQ(seedAt(p.first - c.fgDx + ex, p.second - c.fgDy + ey), "0,0,255,255");
    }
  }
  if (c.keepsCut) {
    EXPECT_EQ(resultMask(), truth);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Strokes, BorderEditCases,
    ::testing::Values(
        EditCase{"VerticalForegroundLeft", {true, true}, 30, 10, 30, 38, -6, 0, true},
        EditCase{"VerticalForegroundRight", {true, false}, 33, 10, 33, 38, 6, 0, true},
        EditCase{"HorizontalForegroundTop", {false, true}, 10, 22, 50, 22, 0, -6, true},
        EditCase{"HorizontalForegroundBottom", {false, false}, 10, 26, 50, 26, 0, 6, true},
        // One point: the side comes from the columns left and right, the seeds go above and
        // below (foreground left of (30, 20) gives -1: foreground 6 rows up).
        EditCase{"SinglePoint", {true, true}, 30, 20, 30, 20, 0, -6, false}),
    [](const ::testing::TestParamInfo<EditCase>& info) { return std::string(info.param.name); });

struct SideCase {
  const char* name;
  std::vector<std::pair<int, int>> points;
  int expected;
};

class FindFSideCases : public BorderEditing, public ::testing::WithParamInterface<SideCase> {};

TEST_P(FindFSideCases, VotesOfTheSampledColours) {
  const SideCase& c = GetParam();
  openHalves({true, true});
  int minX = 1 << 20, maxX = -minX, minY = minX, maxY = -minX;
  for (const auto& p : c.points) {
    view()->strokeBorderEdit(p.first, p.second);
    minX = std::min(minX, p.first);
    maxX = std::max(maxX, p.first);
    minY = std::min(minY, p.second);
    maxY = std::max(maxY, p.second);
  }
  EXPECT_EQ(view()->findFSide(maxX - minX, maxY - minY), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Sides, FindFSideCases,
    ::testing::Values(
        SideCase{"VerticalLeftOfTheBoundary", {{30, 10}, {30, 20}, {30, 30}}, -1},
        SideCase{"VerticalRightOfTheBoundary", {{34, 10}, {34, 20}, {34, 30}}, -1},
        // Sample columns outside the image cast no vote; no vote at all gives +1.
        SideCase{"SampleColumnsOutside", {{3, 10}, {3, 20}, {3, 30}, {3, 40}}, 1},
        SideCase{"PointsOutsideTheImage", {{0, 10}, {64, 20}, {70, 30}}, 1},
        // A mostly horizontal stroke starting in rows 1..7 ends the scan before any vote.
        SideCase{"HorizontalNearTheTop", {{10, 5}, {30, 20}, {50, 20}}, 1}),
    [](const ::testing::TestParamInfo<SideCase>& info) { return std::string(info.param.name); });

TEST_F(BorderEditing, RefinedCutRunsAfterABorderStroke) {
  openHalves({true, true});
  Fl_Choice* cut = window->getCutChoice();
  cut->picked(&cut->menu()[1]);
  borderMode();
  const std::vector<std::pair<int, int>> path = xtest::line(30, 10, 30, 38);
  xtest::mouse(window.get(), FL_PUSH, 30, 10 + VIEW_Y, 1);
  for (const auto& p : path) xtest::mouse(window.get(), FL_DRAG, p.first, p.second + VIEW_Y, 1);
  CaptureStdout();
  xtest::mouse(window.get(), FL_RELEASE, 30, 38 + VIEW_Y, 1);
  const std::string out = GetCapturedStdout();
  EXPECT_EQ(occurrences(out, "** Vornik Completed **"), 1) << out;
  EXPECT_FALSE(contains(out, "Performing K-Means Clustering...")) << out;
  EXPECT_EQ(resultMask(), truth);
}

TEST_F(BorderEditing, EditBeforeAnyCutCutsFirst) {
  openHalves({true, true}, false);
  ASSERT_EQ(window->getResults(), nullptr);
  borderMode();
  CaptureStdout();
  xtest::drag(window.get(), 1, xtest::line(30, 10 + VIEW_Y, 30, 38 + VIEW_Y));
  const std::string out = GetCapturedStdout();
  EXPECT_EQ(occurrences(out, "** Vornik Completed **"), 2) << out;
  ASSERT_NE(window->getResults(), nullptr);
  EXPECT_EQ(seedAt(24, 20), "255,0,0,255");
  EXPECT_EQ(seedAt(36, 20), "0,0,255,255");
  EXPECT_EQ(resultMask(), truth);
}

TEST_F(BorderEditing, ReleaseWithoutStrokeRunsNoCut) {
  openHalves({true, true});
  borderMode();
  view()->setSeedsChanged(false);
  CaptureStdout();
  xtest::mouse(window.get(), FL_PUSH, 20, 20 + VIEW_Y, 1);
  xtest::mouse(window.get(), FL_RELEASE, 20, 20 + VIEW_Y, 1);
  const std::string out = GetCapturedStdout();
  EXPECT_FALSE(contains(out, "Vornik Completed")) << out;
  EXPECT_TRUE(view()->getSeedsChanged());
}

// The file choosers of saveSegment and loadSegment, answered from inside the event loop as
// soon as they are shown: the name is set in the chooser and the chooser is closed with it.
class SegmentFiles : public EditorActions {
 protected:
  struct Answer {
    std::string title;
    std::vector<std::string> names;  // one per appearance of the chooser, in order
    size_t given = 0;
    bool seenBefore = false;
    Window answered = 0;  // the X window of the chooser answered last
  };
  // The chooser is answered once it has been seen on two polls in a row: while it is still
  // being shown it rescans its folder and runs timeouts, and an answer given then is lost (or
  // trips over the chooser's own file name buffer). A chooser still open in the same X window
  // after its answer (a busy machine can swallow the hide), or open again once every answer is
  // given, is closed again with the last answer. The poll goes on until TearDown, so a chooser
  // never waits for an answer that no poll will give.
  static void answerNow(void* data) {
    Answer* answer = static_cast<Answer*>(data);
    bool seen = false;
    for (Fl_Window* w = Fl::first_window(); w; w = Fl::next_window(w)) {
      if (!w->label() || answer->title != w->label() || !w->visible()) continue;
      // The chooser's window carries its chooser as callback data.
      Fl_File_Chooser* chooser = static_cast<Fl_File_Chooser*>(w->user_data());
      const bool allGiven = answer->given >= answer->names.size();
      if (answer->given > 0 && (allGiven || fl_xid(w) == answer->answered)) {
        chooser->value(answer->names[answer->given - 1].c_str());
        chooser->hide();
        break;
      }
      if (allGiven) break;
      seen = true;
      if (!answer->seenBefore) break;
      answer->answered = fl_xid(w);
      chooser->value(answer->names[answer->given].c_str());
      chooser->hide();
      ++answer->given;
      seen = false;
      break;
    }
    answer->seenBefore = seen;
    Fl::repeat_timeout(0.05, answerNow, data);
  }
  // FLTK's own chooser, whose window this answers: the desktop's dialog is not FLTK's.
  void SetUp() override {
    Fl::option(Fl::OPTION_FNFC_USES_GTK, false);
    EditorActions::SetUp();
  }
  void answerChooser(const char* title, const std::vector<std::string>& names) {
    answer.title = title;
    for (const std::string& name : names)
      answer.names.push_back((fs::current_path() / name).string());
    Fl::add_timeout(0.05, answerNow, &answer);
  }
  void answerChooser(const char* title, const std::string& name) {
    answerChooser(title, std::vector<std::string>{name});
  }
  void TearDown() override {
    Fl::remove_timeout(answerNow, &answer);
    EditorActions::TearDown();
    Fl::option(Fl::OPTION_FNFC_USES_GTK, true);
  }
  Answer answer;
};

TEST_F(SegmentFiles, SaveWritesTheSegmentationImage) {
  openDisc();
  window->segment();
  fs::remove("saved.bmp");
  answerChooser("Save Segmented File as: ", "saved.bmp");
  window->saveSegment();
  ASSERT_EQ(answer.given, 1u);
  std::unique_ptr<ITImage> saved(imageio::read("saved.bmp"));
  ASSERT_TRUE(saved);
  ASSERT_EQ(saved->getWidth(), 96);
  for (int y = 0; y < 96; y += 7)
    for (int x = 0; x < 96; x += 7)
      for (int c = 0; c < 3; ++c)
        ASSERT_EQ(saved->getByte(x, y, c), window->getSegImage()->getByte(x, y, c));
}

TEST_F(SegmentFiles, LoadCopiesTheOverlapAndMarksTheSegmentationHeld) {
  openDisc();
  ITImage small(40, 30, 3, IPL_DEPTH_8U, true);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x)
      for (int c = 0; c < 3; ++c) *static_cast<unsigned char*>(small(x, y, c)) = 7 + c;
  ASSERT_TRUE(imageio::write(small, "small.bmp"));
  answerChooser("Load Segmented Image: ", "small.bmp");
  window->loadSegment();
  EXPECT_TRUE(window->getSegValid());
  const ITImage* seg = window->getSegImage();
  EXPECT_EQ(seg->getByte(39, 29, 2), 9);
  EXPECT_EQ(seg->getByte(40, 29, 0), 255);
  EXPECT_EQ(seg->getByte(39, 30, 0), 255);

  // No segmentation has run: the next cut segments first instead of lacking a region map.
  const std::string out = snapByButton();
  EXPECT_TRUE(contains(out, "Segmentation took ")) << out;
  EXPECT_TRUE(contains(out, "** Vornik Completed **")) << out;
}

TEST_F(SegmentFiles, LoadOfAnUnreadableFileChangesNothing) {
  openDisc();
  {
    std::FILE* f = std::fopen("broken.bmp", "w");
    std::fputs("not an image", f);
    std::fclose(f);
  }
  answerChooser("Load Segmented Image: ", "broken.bmp");
  CaptureStdout();
  window->loadSegment();
  const std::string out = GetCapturedStdout();
  EXPECT_TRUE(contains(out, "Err: Image not loaded")) << out;
  EXPECT_FALSE(window->getSegValid());
  EXPECT_EQ(window->getSegImage()->getByte(3, 3, 0), 255);
}

TEST_F(SegmentFiles, LoadOfAnotherSampleDepthChangesNothing) {
  openDisc();
  ASSERT_EQ(std::system("convert -size 30x30 xc:'#102030' -depth 16 PNG48:deep.png"), 0);
  answerChooser("Load Segmented Image: ", "deep.png");
  CaptureStderr();
  window->loadSegment();
  const std::string err = GetCapturedStderr();
  EXPECT_EQ(answer.given, 1u);
  EXPECT_TRUE(contains(err, "VornikWindow::loadSegment: ")) << err;
  EXPECT_FALSE(window->getSegValid());
  EXPECT_EQ(window->getSegImage()->getByte(3, 3, 0), 255);
}

TEST_F(SegmentFiles, LoadMenuOpensAnotherImageInANewWindow) {
  openDisc();
  // A grey PNG made by another program; an unreadable file is refused and asked for again.
  ASSERT_EQ(std::system("convert -size 20x10 gradient:white-black -depth 8 -type Grayscale "
                        "PNG8:grey.png"),
            0);
  {
    std::FILE* f = std::fopen("junk.png", "w");
    std::fputs("no picture", f);
    std::fclose(f);
  }
  answerChooser("Load Image: ", std::vector<std::string>{"junk.png", "grey.png"});
  CaptureStderr();
  const Fl_Menu_Item* load = window->getMenuBar()->find_item("&File/&Load");
  ASSERT_NE(load, nullptr);
  window->getMenuBar()->picked(load);
  const std::string err = GetCapturedStderr();
  EXPECT_EQ(answer.given, 2u);
  EXPECT_TRUE(contains(err, "junk.png")) << err;

  VornikWindow* opened = nullptr;
  for (Fl_Window* w = Fl::first_window(); w; w = Fl::next_window(w))
    if (w != window.get() && dynamic_cast<VornikWindow*>(w)) opened = static_cast<VornikWindow*>(w);
  ASSERT_NE(opened, nullptr);
  std::unique_ptr<VornikWindow> owned(opened);
  EXPECT_FALSE(window->visible());
  EXPECT_FALSE(window->getSecondWindow()->visible());
  EXPECT_TRUE(opened->visible());
  EXPECT_TRUE(opened->getSecondWindow()->visible());
  const ITImage* image = opened->getImage();
  EXPECT_EQ(image->getWidth(), 20);
  EXPECT_EQ(image->getHeight(), 10);
  EXPECT_EQ(image->getNumChannels(), 3);
  EXPECT_EQ(image->getDepth(), IPL_DEPTH_8U);
  EXPECT_EQ(image->getByte(5, 0, 0), image->getByte(5, 0, 2));
  EXPECT_EQ(image->getByte(5, 0, 0), 255);
  EXPECT_EQ(image->getByte(5, 9, 1), 0);
  // The old window keeps its images.
  EXPECT_EQ(window->getImage()->getWidth(), 96);
}

}  // namespace
