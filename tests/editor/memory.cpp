// Many cuts in one editor window keep the heap flat: results, region maps and replaced
// segmenters are released, and the border list does not pile up. (The sanitizer build's exit
// leak check covers what is lost outright.)
//
// Only what the cuts themselves keep is measured: the heap in use just before and just after
// every snap, summed over the snaps. The software GL driver grows its pools (in 65,552-byte
// blocks, at moments of its own choosing) while windows draw, so every draw is done before a
// snap starts, and the driver rasterises on this thread, so that none of its growth falls
// inside a snap.
#include <FL/Fl.H>
#include <FL/Fl_Choice.H>
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdlib>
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
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
#endif
}

TEST(EditorMemory, TwoHundredCutsDoNotGrowTheHeap) {
  if (!xtest::haveDisplay()) GTEST_SKIP() << "no X display (set DISPLAY)";
  // No rasteriser threads: the driver works only while this thread draws.
  setenv("LP_NUM_THREADS", "0", 1);
  const int viewY = 30;
  auto window = std::make_unique<VornikWindow>(xtest::discImage(40, 40, 20, 20, 11, nullptr));
  window->show();
  xtest::waitUntilDrawn();
  Fl_Choice* choice = window->getSegChoice();
  const int size = 40 * 40;

  // Every cut gets a new stroke and another method, so that segmenters, colour models,
  // identity maps and results are all replaced over and over. Returns what the heap grew by
  // during the snap.
  auto cut = [&](int i) {
    choice->picked(&choice->menu()[i % 3]);
    xtest::drag(window.get(), 1, {{20, viewY + 20 + i % 3}});
    xtest::drag(window.get(), 3, {{2 + i % 5, viewY + 3}});
    Fl::flush();
    const size_t before = heapInUse();
    window->snap();
    // The copies handed to the background writer are let go once the files are written.
    window->waitForWrites();
    return static_cast<long long>(heapInUse()) - static_cast<long long>(before);
  };
  testing::internal::CaptureStdout();
  for (int i = 0; i < 9; ++i) cut(i);
  long long growth = 0;
  for (int i = 9; i < 209; ++i) growth += cut(i);
  xtest::settle(0.02);
  const std::string out = testing::internal::GetCapturedStdout();

  EXPECT_EQ(out.find("the cut was refused"), std::string::npos);
  ASSERT_NE(window->getResults(), nullptr);
  EXPECT_LE(window->getDisplay()->getBorderCount(), 2 * size);
  // What the snaps keep is the last cut's state less the state before the first measured one:
  // a few KB either way. A leak of 1 KB per snap would add 200 KB.
  EXPECT_LT(growth, 32 * 1024) << "the snaps kept " << growth << " bytes";
}

}  // namespace
