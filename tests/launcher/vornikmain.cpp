// VornikMain as a user runs it on an X server: the chooser answered by typing, strokes dragged
// with the pointer, "Snap It!" clicked, the files and lines it produces, cancel and failures.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "itimage.h"
#include "itimageio.h"
#include "xprocess.h"
#include "xscenes.h"

namespace {

namespace fs = std::filesystem;

bool contains(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

const std::string PROGRAM = std::string(VORNIK_BIN_DIR) + "/VornikMain";
const std::string LSAN =
    std::string("suppressions=") + VORNIK_SOURCE_DIR + "/tests/support/lsan.supp";
// Where the program's windows sit on the screen (no window manager moves them).
const int EDITOR_X = 50, EDITOR_Y = 50;
const int VIEW_X = EDITOR_X, VIEW_Y = EDITOR_Y + 30;

class VornikMainRun : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::absolute(fs::path("run-") +=
                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    fs::create_directories(root / "home");
    fs::create_directories(root / "images");
    images = root / "images";
  }
  void TearDown() override {
    if (pid > 0) xtest::waitExit(pid, 0.1);
  }

  void start(const std::vector<std::pair<std::string, const char*>>& extraEnv = {},
             const std::vector<std::string>& args = {}) {
    home = (root / "home").string();
    std::vector<std::pair<std::string, const char*>> env = {{"HOME", home.c_str()}};
    // The sanitizer build checks for leaks at exit; the window system's own are not ours.
    // Its report of used suppressions would be output of its own: keep it quiet.
    const char* given = std::getenv("LSAN_OPTIONS");
    lsan = (given && contains(given, "suppressions") ? std::string(given) : LSAN) +
           ":print_suppressions=0";
    env.emplace_back("LSAN_OPTIONS", lsan.c_str());
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    pid = xtest::startProgram(PROGRAM, images.string(), env, (root / "out.txt").string(),
                              (root / "err.txt").string(), args);
    ASSERT_GT(pid, 0);
  }
  // Waits for a window with exactly this title and gives it the keyboard.
  bool focusWindow(const std::string& title) {
    return xtest::shell("xdotool search --sync --onlyvisible --name \"^" + title +
                        "$\" windowfocus --sync sleep 0.3");
  }
  // Types the image's whole path (the desktop's dialog takes a bare name as a search in its
  // list): the dialog needs a moment after it appears before it takes keys.
  bool answerChooser(const std::string& name) {
    return focusWindow("Load Image: ") &&
           xtest::shell("sleep 1; xdotool type --delay 40 " + (images / name).string() +
                        "; sleep 0.5; xdotool key Return");
  }
  int finish(double seconds = 20) {
    const int status = xtest::waitExit(pid, seconds);
    pid = -1;
    return status;
  }
  std::string out() { return xtest::readFile((root / "out.txt").string()); }
  std::string err() { return xtest::readFile((root / "err.txt").string()); }

  static bool haveDisplay() {
    const char* display = std::getenv("DISPLAY");
    return display && *display;
  }

  fs::path root, images;
  std::string home, lsan;
  pid_t pid = -1;
};

// An xdotool command line that drags with the button through the points (view coordinates).
std::string dragCommand(int button, const std::vector<std::pair<int, int>>& points) {
  std::string c = "xdotool mousemove " + std::to_string(VIEW_X + points[0].first) + " " +
                  std::to_string(VIEW_Y + points[0].second) + " mousedown " +
                  std::to_string(button);
  for (const auto& p : points)
    c += " mousemove " + std::to_string(VIEW_X + p.first) + " " + std::to_string(VIEW_Y + p.second);
  return c + " mouseup " + std::to_string(button);
}

std::vector<std::pair<int, int>> segment(int x0, int y0, int x1, int y1, int step) {
  std::vector<std::pair<int, int>> points;
  const int n = std::max(std::abs(x1 - x0), std::abs(y1 - y0)) / step;
  for (int i = 0; i <= n; ++i)
    points.emplace_back(x0 + (x1 - x0) * i / (n ? n : 1), y0 + (y1 - y0) * i / (n ? n : 1));
  return points;
}

TEST_F(VornikMainRun, CutsTheDiscOutEndToEnd) {
  if (!haveDisplay()) GTEST_SKIP() << "no X display (set DISPLAY)";
  std::vector<unsigned char> disc;
  std::unique_ptr<ITImage> scene(xtest::discImage(160, 120, 80, 60, 40, &disc));
  ASSERT_TRUE(imageio::write(*scene, (images / "disc.png").c_str()));
  start();
  ASSERT_TRUE(answerChooser("disc.png")) << err();
  ASSERT_TRUE(xtest::shell("xdotool search --sync --onlyvisible --name \"^Vornik Window$\""))
      << err();
  ASSERT_TRUE(xtest::shell("xdotool search --sync --onlyvisible --name \"^Second Window$\""));
  xtest::shell("sleep 0.5");

  // Foreground: a cross inside the disc; background: dabs along a frame near the image's edges
  // (strokes are continuous, so each dab is a short stroke of its own).
  ASSERT_TRUE(xtest::shell(dragCommand(1, segment(60, 60, 100, 60, 1))));
  ASSERT_TRUE(xtest::shell(dragCommand(1, segment(80, 40, 80, 80, 1))));
  std::string dabs;
  for (int x = 6; x <= 150; x += 12) {
    dabs += dragCommand(3, segment(x, 6, x + 3, 6, 1)) + "; ";
    dabs += dragCommand(3, segment(x, 114, x + 3, 114, 1)) + "; ";
  }
  for (int y = 6; y <= 110; y += 12) {
    dabs += dragCommand(3, segment(6, y, 6, y + 3, 1)) + "; ";
    dabs += dragCommand(3, segment(154, y, 154, y + 3, 1)) + "; ";
  }
  ASSERT_TRUE(xtest::shell(dabs + "true", 60));
  // "Snap It!" at (820, 140) of the editor window, 100 x 40.
  ASSERT_TRUE(xtest::shell("xdotool mousemove " + std::to_string(EDITOR_X + 870) + " " +
                           std::to_string(EDITOR_Y + 160) + " click 1"));
  ASSERT_TRUE(xtest::waitFor([&] { return contains(out(), "** Vornik Completed **"); }, 60))
      << out() << err();

  // File/Quit through the menu's mnemonics; the strokes were not exported, so it asks first
  // (Return picks "Quit").
  ASSERT_TRUE(focusWindow("Vornik Window"));
  xtest::shell("xdotool key alt+f sleep 0.3 key q");
  ASSERT_TRUE(focusWindow("Quit\\?")) << err();
  xtest::shell("xdotool key Return");
  EXPECT_EQ(finish(), 0) << err();

  const std::string printed = out();
  for (const char* line : {"Segmentation took ", "Performing K-Means Clustering...",
                           "Outputting Results....\n", "** Vornik Completed **\n\n"})
    EXPECT_TRUE(contains(printed, line)) << line << "\n" << printed;
  EXPECT_LT(printed.find("Segmentation took "), printed.find("** Vornik Completed **"));
  for (const char* file : {"wshedResults.png", "VORNIK_OUT_foreground.png"})
    EXPECT_TRUE(fs::exists(images / file)) << file;
  int w = 0, h = 0;
  const std::vector<unsigned char> cut =
      xtest::nonWhite((images / "VORNIK_OUT_foreground.png").c_str(), &w, &h);
  EXPECT_EQ(w, 160);
  EXPECT_EQ(h, 120);
  EXPECT_GE(xtest::iou(cut, disc), 0.95);
}

TEST_F(VornikMainRun, CancellingTheChooserEndsQuietly) {
  if (!haveDisplay()) GTEST_SKIP() << "no X display (set DISPLAY)";
  start();
  ASSERT_TRUE(focusWindow("Load Image: "));
  xtest::shell("sleep 1; xdotool key Escape");
  EXPECT_EQ(finish(), 0);
  EXPECT_EQ(out(), "");
  EXPECT_EQ(err(), "");
  EXPECT_FALSE(fs::exists(images / "VORNIK_OUT_foreground.png"));
}

TEST_F(VornikMainRun, UnreadableFileAsksAgain) {
  if (!haveDisplay()) GTEST_SKIP() << "no X display (set DISPLAY)";
  {
    std::FILE* f = std::fopen((images / "broken.png").c_str(), "w");
    std::fputs("not a picture", f);
    std::fclose(f);
  }
  start();
  ASSERT_TRUE(answerChooser("broken.png"));
  ASSERT_TRUE(xtest::waitFor([&] { return contains(err(), "VornikMain: cannot read "); }, 20))
      << err();
  // The chooser is back; cancelling it now ends the program.
  ASSERT_TRUE(focusWindow("Load Image: "));
  xtest::shell("sleep 1; xdotool key Escape");
  EXPECT_EQ(finish(), 0);
  EXPECT_TRUE(contains(err(), "broken.png")) << err();
  EXPECT_EQ(out(), "");
}

// An image named on the command line opens without the chooser. Escape closes the editor at once
// while nothing was painted; after a stroke it asks first, and Escape in the question keeps it.
TEST_F(VornikMainRun, OpensTheImageNamedOnTheCommandLine) {
  if (!haveDisplay()) GTEST_SKIP() << "no X display (set DISPLAY)";
  std::unique_ptr<ITImage> scene(xtest::discImage(160, 120, 80, 60, 40, nullptr));
  ASSERT_TRUE(imageio::write(*scene, (images / "disc.png").c_str()));
  start({}, {"disc.png"});
  ASSERT_TRUE(focusWindow("Vornik Window")) << err();
  EXPECT_FALSE(xtest::shell("xdotool search --onlyvisible --name \"^Load Image: $\"", 2));
  xtest::shell("xdotool key Escape");
  EXPECT_EQ(finish(), 0) << err();
  EXPECT_EQ(out(), "");

  start({}, {(images / "disc.png").string()});
  ASSERT_TRUE(focusWindow("Vornik Window")) << err();
  ASSERT_TRUE(xtest::shell(dragCommand(1, segment(60, 60, 100, 60, 1))));
  ASSERT_TRUE(focusWindow("Vornik Window"));
  xtest::shell("xdotool key Escape");
  ASSERT_TRUE(focusWindow("Close the editor\\?")) << err();
  xtest::shell("xdotool key Escape");  // Cancel
  ASSERT_TRUE(focusWindow("Vornik Window"));
  xtest::shell("xdotool key Escape");
  ASSERT_TRUE(focusWindow("Close the editor\\?")) << err();
  xtest::shell("xdotool key Return");  // Close
  EXPECT_EQ(finish(), 0) << err();
}

TEST_F(VornikMainRun, HelpAndWrongArguments) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* out;
    const char* err;
  } cases[] = {{{"--help"}, 0, "Usage: VornikMain [IMAGE]", ""},
               {{"-h"}, 0, "Usage: VornikMain [IMAGE]", ""},
               {{"--help"}, 0, "-di[splay] host:n.n", ""},
               {{"--frobnicate"}, 2, "", "VornikMain: unknown option --frobnicate"},
               {{"a.png", "b.png"}, 2, "", "VornikMain: one image at a time"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    start({}, c.args);
    EXPECT_EQ(finish(), c.status);
    EXPECT_TRUE(contains(out(), c.out)) << out();
    EXPECT_TRUE(contains(err(), c.err)) << err();
  }
  if (!haveDisplay()) return;
  start({}, {"missing.png"});
  EXPECT_EQ(finish(), 1);
  EXPECT_TRUE(contains(err(), "VornikMain: cannot read missing.png")) << err();
}

// No display, or one that is not there (in DISPLAY or given by FLTK's -display option).
TEST_F(VornikMainRun, WithoutADisplayItSaysSoAndFails) {
  struct Case {
    const char* display;
    std::vector<std::string> args;
    const char* err;
  } cases[] = {{nullptr, {}, "DISPLAY is not set"},
               {":97", {}, ":97"},
               {nullptr, {"-display", ":97"}, ":97"},
               {nullptr, {"-di", ":96", "disc.png"}, ":96"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.display ? c.display : c.args.empty() ? "unset" : c.args[1].c_str());
    start({{"DISPLAY", c.display}}, c.args);
    EXPECT_EQ(finish(), 1);
    EXPECT_TRUE(contains(err(), "VornikMain: ")) << err();
    EXPECT_TRUE(contains(err(), "X server")) << err();
    EXPECT_TRUE(contains(err(), c.err)) << err();
  }
}

// FLTK's standard options reach FLTK, before the image or after it: the display to open, the
// editor's title and its place on the screen.
TEST_F(VornikMainRun, TakesTheWindowSystemsStandardOptions) {
  if (!haveDisplay()) GTEST_SKIP() << "no X display (set DISPLAY)";
  std::unique_ptr<ITImage> scene(xtest::discImage(160, 120, 80, 60, 40, nullptr));
  ASSERT_TRUE(imageio::write(*scene, (images / "disc.png").c_str()));
  const std::string display = std::getenv("DISPLAY");
  start({{"DISPLAY", nullptr}},
        {"-display", display, "disc.png", "-title", "Cut me", "-geometry", "+300+200"});
  ASSERT_TRUE(focusWindow("Cut me")) << err();
  EXPECT_TRUE(
      xtest::shell("xdotool search --onlyvisible --name \"^Cut me$\" getwindowgeometry "
                   "| grep -q \"Position: 300,200 \""));
  xtest::shell("xdotool key Escape");
  EXPECT_EQ(finish(), 0) << err();
  EXPECT_EQ(out(), "");
}

}  // namespace
