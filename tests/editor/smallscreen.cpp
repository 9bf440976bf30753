// The editor on a 1280 x 800 screen of its own (an Xvfb this program starts): large images leave
// every control, its label and the menu bar uncovered, and the result window keeps a useful size
// or gives way to the result in the view.
#include <gtest/gtest.h>
// After the test framework: the drawing header brings in X11, whose None is a macro.
#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Light_Button.H>
#include <FL/Fl_Menu_Bar.H>
#include <FL/Fl_Scrollbar.H>
#include <FL/Fl_Value_Slider.H>
#include <FL/fl_draw.H>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "displaywindow.h"
#include "secondwindow.h"
#include "vornikwindow.h"
#include "xscenes.h"
#include "xwindowtest.h"

namespace {

const int SCREEN_W = 1280, SCREEN_H = 800;

// Starts "Xvfb -screen 0 1280x800x24" on the first free display and points DISPLAY at it, before
// FLTK connects; stops it at the end. Without Xvfb (or without any display to begin with, as in
// a build without X) DISPLAY is left as it was and the tests skip.
class OwnScreen : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* given = std::getenv("DISPLAY");
    if (!given || !*given) return;
    int fds[2];
    if (pipe(fds) != 0) return;
    pid = fork();
    if (pid == 0) {
      close(fds[0]);
      const std::string fd = std::to_string(fds[1]);
      const std::string screen = std::to_string(SCREEN_W) + "x" + std::to_string(SCREEN_H) + "x24";
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten",
             "tcp", "-noreset", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (number.empty()) return;
    setenv("DISPLAY", (":" + number).c_str(), 1);
    ready = true;
  }
  void TearDown() override {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
  static bool ready;

 private:
  pid_t pid = -1;
};
bool OwnScreen::ready = false;

const ::testing::Environment* const screen = ::testing::AddGlobalTestEnvironment(new OwnScreen);

using xtest::Rect;

// The widget with its label (left of it, for the choices and the brush), in screen coordinates.
Rect onScreen(const VornikWindow& window, const Fl_Widget* widget) {
  Rect r{window.x() + widget->x(), window.y() + widget->y(), widget->w(), widget->h()};
  if ((widget->align() & FL_ALIGN_LEFT) && !(widget->align() & FL_ALIGN_INSIDE) &&
      widget->label()) {
    fl_font(widget->labelfont(), widget->labelsize());
    const int labelW = static_cast<int>(fl_width(widget->label())) + 2;
    r.x -= labelW;
    r.w += labelW;
  }
  return r;
}

class SmallScreen : public ::testing::TestWithParam<std::pair<int, int>> {
 protected:
  void SetUp() override {
    if (!OwnScreen::ready || !xtest::haveDisplay())
      GTEST_SKIP() << "no Xvfb of " << SCREEN_W << " x " << SCREEN_H;
    ASSERT_EQ(Fl::w(), SCREEN_W);
    ASSERT_EQ(Fl::h(), SCREEN_H);
  }
  void TearDown() override {
    window.reset();
    if (xtest::haveDisplay()) xtest::settle(0.02);
  }
  std::unique_ptr<VornikWindow> window;
};

TEST_P(SmallScreen, NoWindowCoversAControlAndTheResultStaysUseful) {
  const int imageW = GetParam().first, imageH = GetParam().second;
  window.reset(new VornikWindow(xtest::gradientImage(imageW, imageH)));
  window->show();
  xtest::waitUntilDrawn();
  const VornikWindow& editor = *window;
  EXPECT_TRUE(Rect({editor.x(), editor.y(), editor.w(), editor.h()}).inside(SCREEN_W, SCREEN_H));
  const std::vector<const Fl_Widget*> controls = {
      editor.getMenuBar(),      editor.getSnapButton(),  editor.getResetButton(),
      editor.getBorderButton(), editor.getEdgeSlider(),  editor.getSegChoice(),
      editor.getCutChoice(),    editor.getBrushSlider(), editor.getStatusBox()};
  // The view and its scroll bars leave the controls and their labels alone.
  const DisplayWindow* view = editor.getDisplay();
  for (const Fl_Widget* part :
       std::vector<const Fl_Widget*>{view, editor.getHScroll(), editor.getVScroll()}) {
    ASSERT_NE(part, nullptr);
    for (const Fl_Widget* control : controls) {
      if (control == editor.getMenuBar()) continue;
      EXPECT_FALSE(onScreen(editor, part).overlaps(onScreen(editor, control)))
          << (control->label() ? control->label() : "status");
    }
  }
  SecondWindow* second = editor.getSecondWindow();
  if (editor.getResultInView()) {
    EXPECT_FALSE(second->shown());
    return;
  }
  ASSERT_TRUE(second->shown());
  const Rect result{second->x(), second->y(), second->w(), second->h()};
  EXPECT_TRUE(result.inside(SCREEN_W, SCREEN_H));
  for (const Fl_Widget* control : controls)
    EXPECT_FALSE(result.overlaps(onScreen(editor, control)))
        << (control->label() ? control->label() : "status");
  EXPECT_GE(std::max(result.w, result.h), 400) << result.w << " x " << result.h;
}

INSTANTIATE_TEST_SUITE_P(Images, SmallScreen,
                         ::testing::Values(std::make_pair(6000, 4000), std::make_pair(3000, 2000),
                                           std::make_pair(2000, 3000), std::make_pair(900, 600)),
                         [](const ::testing::TestParamInfo<std::pair<int, int>>& info) {
                           return std::to_string(info.param.first) + "x" +
                                  std::to_string(info.param.second);
                         });

// A status text longer than its box, with a path too long for one line, stays inside the box:
// broken into lines of the box's width, the last one ending in an ellipsis.
TEST_F(SmallScreen, LongStatusFitsItsBox) {
  window.reset(new VornikWindow(xtest::gradientImage(300, 200)));
  window->show();
  xtest::waitUntilDrawn();
  std::string text = "Exported the cut-out to /" + std::string(120, 'a') + "/b.png.";
  for (int i = 0; i < 60; ++i) text += " More words to fill the box.";
  window->setStatus(text);
  xtest::waitUntilDrawn();
  EXPECT_EQ(window->getStatus(), text);
  const Fl_Box* box = window->getStatusBox();
  const std::string shown = box->label();
  fl_font(box->labelfont(), box->labelsize());
  int lines = 0;
  size_t start = 0;
  while (start <= shown.size()) {
    size_t end = shown.find('\n', start);
    if (end == std::string::npos) end = shown.size();
    EXPECT_LE(fl_width(shown.substr(start, end - start).c_str()), box->w() - 8);
    ++lines;
    start = end + 1;
  }
  EXPECT_LE(lines * fl_height(), box->h());
  EXPECT_EQ(shown.substr(shown.size() - 3), "\u2026");
  // Nothing of it is drawn outside the box: the window's pixels right of the box and below it
  // are the background's.
  const xtest::Shot shot = xtest::grab(window.get());
  const unsigned char* background = shot.at(box->x() + box->w() + 3, box->y() - 5);
  for (int y = box->y(); y < std::min(shot.height, box->y() + box->h()); ++y)
    for (int x = box->x() + box->w() + 1; x < shot.width; ++x)
      ASSERT_TRUE(std::equal(background, background + 3, shot.at(x, y))) << x << "," << y;
}

}  // namespace
