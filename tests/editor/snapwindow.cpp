// The editor window's first "Snap It!" and the vornik-cut program write byte for byte the same
// cut-out for the same image, seeds and settings. Needs an X display (skipped without one).
#include <FL/Fl.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Menu_Item.H>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>

#include "cutscene.h"
#include "cuttest.h"
#include "displaywindow.h"
#include "itimage.h"
#include "itimageio.h"
#include "vornikwindow.h"

namespace {

struct WindowCase {
  const char* choice;  // the "Segment" entry
  const char* option;  // the command's --segment value
  int edgePenalty;
};

std::ostream& operator<<(std::ostream& out, const WindowCase& c) {
  return out << c.option << " " << c.edgePenalty;
}

class SnapWindow : public ::testing::TestWithParam<WindowCase> {
 protected:
  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || display[0] == '\0') GTEST_SKIP() << "no X display";
  }
};

TEST_P(SnapWindow, WritesTheFileTheCommandWrites) {
  const WindowCase& c = GetParam();
  const cutscene::Scene scene = cutscene::makeScene(160, 120);
  ASSERT_TRUE(cuttest::writeScene(scene, "scene.png", "seeds.png"));
  const cuttest::CommandRun run =
      cuttest::runCut(std::string("--quiet --cut classic scene.png seeds.png --out command.png "
                                  "--segment ") +
                      c.option + " --edge-penalty " + std::to_string(c.edgePenalty));
  ASSERT_EQ(run.status, 0) << run.err;
  std::remove("VORNIK_OUT_foreground.png");

  // The image as the launcher reads it; the seeds painted straight into the window's seed
  // image, marked as changed as strokes would mark them.
  ITImage* image = imageio::read("scene.png");
  ASSERT_NE(image, nullptr);
  auto window = std::make_unique<VornikWindow>(image);
  std::unique_ptr<ITImage> seeds = cutscene::makeSeedImage(scene);
  ITImage* seedImage = window->getSeedImage();
  for (int y = 0; y < scene.height; ++y) {
    std::memcpy(seedImage->getRow(y), seeds->getRow(y), 4 * static_cast<size_t>(scene.width));
  }
  window->getDisplay()->setSeedsChanged(true);
  Fl_Choice* choice = window->getSegChoice();
  const Fl_Menu_Item* item = choice->find_item(c.choice);
  ASSERT_NE(item, nullptr) << c.choice;
  choice->picked(item);
  window->setEdgePenalty(c.edgePenalty);
  window->snap();
  window->waitForWrites();
  Fl::check();

  const std::string snapFile = cuttest::readFile("VORNIK_OUT_foreground.png");
  EXPECT_FALSE(snapFile.empty());
  EXPECT_TRUE(snapFile == cuttest::readFile("command.png"));
}

INSTANTIATE_TEST_SUITE_P(Methods, SnapWindow,
                         ::testing::Values(WindowCase{"Watershed", "watershed", 35},
                                           WindowCase{"Mean Shift", "meanshift", 35},
                                           WindowCase{"None", "none", 60}),
                         [](const ::testing::TestParamInfo<WindowCase>& info) {
                           return std::string(info.param.option);
                         });

}  // namespace
