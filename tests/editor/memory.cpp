// Many cuts in one editor window keep the heap flat: results, region maps and replaced
// segmenters are released, and the border list does not pile up. (The sanitizer build's exit
// leak check covers what is lost outright.)
#include <FL/Fl_Choice.H>
#include <gtest/gtest.h>
#include <malloc.h>

#include <memory>
#include <string>

#include "displaywindow.h"
#include "vornikwindow.h"
#include "xscenes.h"
#include "xwindowtest.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__has_feature)
#if defined(__SANITIZE_ADDRESS__) || __has_feature(address_sanitizer)
#define VORNIK_TEST_ASAN 1
// Exported by the sanitizer runtime (GCC ships no header for it).
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);
#endif
#endif

namespace {

// Bytes the program holds on the heap right now (the sanitizer's count when it owns the heap,
// which leaves out its quarantine of freed blocks).
size_t heapInUse() {
#if defined(VORNIK_TEST_ASAN)
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

TEST(EditorMemory, TwoHundredCutsDoNotGrowTheHeap) {
  if (!xtest::haveDisplay()) GTEST_SKIP() << "no X display (set DISPLAY)";
  const int viewY = 30;
  auto window = std::make_unique<VornikWindow>(xtest::discImage(40, 40, 20, 20, 11, nullptr));
  window->show();
  xtest::waitUntilDrawn();
  Fl_Choice* choice = window->getSegChoice();
  const int size = 40 * 40;

  // Every cut gets a new stroke and another method, so that segmenters, colour models,
  // identity maps and results are all replaced over and over.
  auto cut = [&](int i) {
    choice->picked(&choice->menu()[i % 3]);
    xtest::drag(window.get(), 1, {{20, viewY + 20 + i % 3}});
    xtest::drag(window.get(), 3, {{2 + i % 5, viewY + 3}});
    window->snap();
  };
  testing::internal::CaptureStdout();
  for (int i = 0; i < 9; ++i) cut(i);
  const size_t before = heapInUse();
  for (int i = 9; i < 209; ++i) cut(i);
  xtest::settle(0.02);
  const size_t after = heapInUse();
  const std::string out = testing::internal::GetCapturedStdout();

  EXPECT_EQ(out.find("the cut was refused"), std::string::npos);
  ASSERT_NE(window->getResults(), nullptr);
  EXPECT_LE(window->getDisplay()->getBorderCount(), 2 * size);
  // Strokes add two points per cut; everything else must be released. A single leaked results
  // array, region map or segmenter per cut would add far more than this.
  EXPECT_LT(after, before + 64 * 1024) << "before " << before << " after " << after;
}

}  // namespace
