// A test fixture with one editor window on the X display: skipped without a display; open()
// shows a window on an image (which the window takes) and waits until it is drawn.
#ifndef VORNIK_TESTS_EDITORTEST_H
#define VORNIK_TESTS_EDITORTEST_H

#include <gtest/gtest.h>

#include <memory>

#include "displaywindow.h"
#include "vornikwindow.h"
#include "xwindowtest.h"

class EditorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!xtest::haveDisplay()) GTEST_SKIP() << "no X display (set DISPLAY)";
  }
  void TearDown() override {
    window.reset();
    if (xtest::haveDisplay()) xtest::settle(0.02);
  }
  void open(ITImage* image) {
    window.reset(new VornikWindow(image));
    window->show();
    xtest::waitUntilDrawn();
  }
  DisplayWindow* view() { return window->getDisplay(); }

  std::unique_ptr<VornikWindow> window;
};

#endif
