// Tests of the per-thread switch of the progress lines.
#include "progress.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace {

std::string printed(const char* text) {
  testing::internal::CaptureStdout();
  itProgress("%s %d\n", text, 7);
  // Pushes the buffered line out before the capture is read.
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

TEST(Progress, OnByDefaultOffPerThreadAndRestoredByTheScope) {
  EXPECT_TRUE(itProgressOn());
  EXPECT_EQ(printed("flooding"), "flooding 7\n");
  {
    ITProgressScope quiet(false);
    EXPECT_FALSE(itProgressOn());
    EXPECT_EQ(printed("flooding"), "");
    bool otherThread = false;
    // A new thread starts with progress on although this one is off. join makes its result visible
    // before the check.
    std::thread([&] { otherThread = itProgressOn(); }).join();
    EXPECT_TRUE(otherThread);
    {
      ITProgressScope loud(true);
      EXPECT_EQ(printed("inner"), "inner 7\n");
    }
    EXPECT_FALSE(itProgressOn());
  }
  EXPECT_TRUE(itProgressOn());
  // The setter returns the previous state, and the two calls leave progress on again.
  EXPECT_TRUE(itSetProgressOn(false));
  EXPECT_FALSE(itSetProgressOn(true));
}

}  // namespace
