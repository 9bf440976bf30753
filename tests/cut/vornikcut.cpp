// Tests of the vornik-cut program, run as a separate process on generated scenes: cut quality
// for each method and seed file kind, the output files, quiet mode, and every refusal.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "cutscene.h"
#include "cuttest.h"
#include "itimage.h"
#include "itimageio.h"
#include "smalldisk.h"

namespace {

using cuttest::CommandRun;
using cuttest::exists;
using cuttest::runCut;

// Every test cuts this one scene. Its size is also written out in the expectations below: the 199
// x 150 seeds, the box that starts at column 200 and the limits of the box test all have to follow
// if it changes.
const cutscene::Scene SCENE = cutscene::makeScene(200, 150);

// Writes scene.png and seeds.png (RGBA) into the current folder once per test.
class VornikCut : public ::testing::Test {
 protected:
  // The tests share the current folder, so each starts by writing its inputs afresh and deleting
  // what an earlier one may have left. Without that, a check that an output exists could pass on
  // an old file, and a check that none was written could fail on one.
  void SetUp() override {
    ASSERT_TRUE(cuttest::writeScene(SCENE, "scene.png", "seeds.png"));
    // The result of remove is ignored on purpose, as a name that is not there is the usual case.
    for (const char* name : {"VORNIK_OUT_foreground.png", "out.png", "mask.png", "alpha.png",
                             "ipltest.png", "seeds-rgb.png", "seeds-palette.png"}) {
      std::remove(name);
    }
  }
};

// One run of the program: a pre-segmentation method, a kind of seed file and a cut.
struct QualityCase {
  const char* method;
  // How the seed file is made from the RGBA seeds: empty keeps them, otherwise an ImageMagick
  // output prefix and options.
  const char* conversion;
  // Goes into the test's name and, when the seeds are converted, into the seed file's name, so it
  // must suit both.
  const char* label;
  // Rows that leave this field out run the classic cut, which is not the program's own default.
  const char* cut = "classic";
};

std::ostream& operator<<(std::ostream& out, const QualityCase& c) {
  return out << c.method << " " << c.label;
}

// VornikCut already derives from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would add a second Test base.
class CutQuality : public VornikCut, public ::testing::WithParamInterface<QualityCase> {};

TEST_P(CutQuality, MaskMatchesTheDisc) {
  const QualityCase& c = GetParam();
  std::string seeds = "seeds.png";
  // The conversion ends in an ImageMagick format prefix that is joined straight to the file name.
  // The palette row, for example, runs "convert seeds.png PNG8:seeds-palette.png".
  if (c.conversion[0] != '\0') {
    seeds = std::string("seeds-") + c.label + ".png";
    ASSERT_TRUE(cuttest::shell(std::string("convert seeds.png ") + c.conversion + seeds));
  }
  // The cut is always given, since without --cut the program would take the refined one and the
  // classic rows would not test what they say.
  const CommandRun run =
      runCut(std::string("scene.png ") + seeds + " --segment " + c.method + " --cut " + c.cut +
             " --out out.png --mask mask.png --alpha alpha.png");
  // Fatal, because the checks below read the files this run should have written.
  ASSERT_EQ(run.status, 0) << run.err;
  // The cut may stray from the exact disc by a few pixels along the edge, so the mask needs an
  // overlap of 0.95 and not equality.
  EXPECT_GE(cuttest::maskIoU("mask.png", SCENE), 0.95);

  // The cut-out shows the image where the mask is set and white elsewhere; the transparent
  // cut-out has the image's colours with alpha from the mask.
  std::unique_ptr<ITImage> image(imageio::read("scene.png"));
  std::unique_ptr<ITImage> out(imageio::read("out.png"));
  std::unique_ptr<ITImage> mask(imageio::read("mask.png"));
  std::unique_ptr<ITImage> alpha(imageio::read("alpha.png"));
  // An image that could not be read is a null pointer here, and the loops below would dereference
  // it.
  ASSERT_TRUE(image && out && mask && alpha);
  ASSERT_EQ(out->getNumChannels(), 3);
  ASSERT_EQ(mask->getNumChannels(), 1);
  ASSERT_EQ(alpha->getNumChannels(), 4);
  // Mismatches are summed and checked once at the end, so a bad output gives one failure instead
  // of one for each of up to 30000 pixels.
  long wrong = 0;
  for (int y = 0; y < SCENE.height; ++y) {
    for (int x = 0; x < SCENE.width; ++x) {
      const bool fg = mask->getByte(x, y, 0) == 255;
      // The mask may hold 0 and 255 only. A value of 128 is not foreground and is counted as wrong
      // here, and the pixel is then held to the background's rules in the other two files.
      wrong += !fg && mask->getByte(x, y, 0) != 0;
      wrong += alpha->getByte(x, y, 3) != (fg ? 255 : 0);
      for (int k = 0; k < 3; ++k) {
        // The two cut-outs treat the background differently: the plain one must be white there,
        // while the transparent one must keep the image's own colours under alpha 0. A writer that
        // blanked transparent pixels would fail the second count.
        wrong += out->getByte(x, y, k) != (fg ? image->getByte(x, y, k) : 255);
        wrong += alpha->getByte(x, y, k) != image->getByte(x, y, k);
      }
    }
  }
  EXPECT_EQ(wrong, 0);
}

// Rows with three fields run the classic cut, and a fourth field names another. A method and label
// pair may occur only once, because the two together make the test's name.
INSTANTIATE_TEST_SUITE_P(
    MethodsAndSeedFiles, CutQuality,
    ::testing::Values(
        QualityCase{"watershed", "", "rgba"}, QualityCase{"meanshift", "", "rgba"},
        QualityCase{"none", "", "rgba"},
        // Without alpha: unmarked pixels white, pure red and pure blue strokes.
        QualityCase{"watershed", "-background white -alpha remove -alpha off PNG24:", "rgb"},
        QualityCase{"none", "-background black -alpha remove -alpha off PNG24:", "rgbblack"},
        // A palette file with a transparent entry.
        QualityCase{"watershed", "PNG8:", "palette"},
        // 16 bits per sample: pure red is (65535, 0, 0, 65535).
        QualityCase{"meanshift", "-depth 16 PNG64:", "sixteen"},
        // The refined cut on every pre-segmentation.
        QualityCase{"watershed", "", "refined", "refined"},
        QualityCase{"meanshift", "", "refined", "refined"},
        QualityCase{"none", "", "refined", "refined"}),
    [](const ::testing::TestParamInfo<QualityCase>& info) {
      // Gives names such as watershed_palette or none_refined.
      return std::string(info.param.method) + "_" + info.param.label;
    });

TEST_F(VornikCut, WritesTheDefaultCutOutIntoTheCurrentFolder) {
  const CommandRun run = runCut("scene.png seeds.png");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(exists("VORNIK_OUT_foreground.png"));
  // The watershed's working image is not written.
  EXPECT_FALSE(exists("ipltest.png"));
  // The default is the refined cut, which builds no K-means models; --cut classic does.
  EXPECT_EQ(run.out.find("Performing K-Means Clustering..."), std::string::npos);
  // Kept before the next run, which writes to the same default file name. The comparison is byte
  // for byte, so it also needs two equal runs to give equal files.
  const std::string refined = cuttest::readFile("VORNIK_OUT_foreground.png");
  ASSERT_EQ(runCut("scene.png seeds.png --cut refined").status, 0);
  EXPECT_EQ(cuttest::readFile("VORNIK_OUT_foreground.png"), refined);
  const CommandRun classic = runCut("scene.png seeds.png --cut classic");
  ASSERT_EQ(classic.status, 0) << classic.err;
  // Shows that the classic cut does print this text, without which its absence from the default
  // run above would prove nothing.
  EXPECT_NE(classic.out.find("Performing K-Means Clustering..."), std::string::npos);
}

TEST_F(VornikCut, QuietPrintsNothingOnStandardOutput) {
  for (const char* method : {"watershed", "meanshift", "none"}) {
    // The option stands before the file names here, so this also covers options that come first.
    const CommandRun run = runCut(std::string("--quiet scene.png seeds.png --segment ") + method);
    ASSERT_EQ(run.status, 0) << method << ": " << run.err;
    EXPECT_EQ(run.out, "") << method;
    EXPECT_TRUE(exists("VORNIK_OUT_foreground.png")) << method;
  }
}

TEST_F(VornikCut, OptionsTakeTheirValueAfterAnEqualsSign) {
  const CommandRun run =
      runCut("scene.png seeds.png --segment=none --edge-penalty=50 --out=out.png");
  ASSERT_EQ(run.status, 0) << run.err;
  // The file can only be there if the value after the equals sign was split off and used as the
  // output name.
  EXPECT_TRUE(exists("out.png"));
}

TEST_F(VornikCut, HelpAndVersionSucceed) {
  CommandRun run = runCut("--help");
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.out.find("Usage: vornik-cut IMAGE SEEDS"), std::string::npos);
  EXPECT_NE(run.out.find("working image is not"), std::string::npos);
  run = runCut("--version");
  EXPECT_EQ(run.status, 0);
  // Searching backwards from position 0 can match at the very start only, so this asks whether the
  // output begins with the program's name.
  EXPECT_EQ(run.out.rfind("vornik-cut ", 0), 0u) << run.out;
}

// A seed file made by a transform of the scene's RGBA seeds.
enum class SeedVariant { NONE, NO_FOREGROUND, NO_BACKGROUND, NO_SEEDS, TRANSLUCENT, SMALLER };

// Builds the scene's seeds, changes them in memory as the variant asks and writes them under name;
// returns what the image writer returns.
bool writeSeedVariant(SeedVariant variant, const std::string& name) {
  std::unique_ptr<ITImage> seeds = cutscene::makeSeedImage(SCENE);
  if (variant == SeedVariant::SMALLER) {
    // One column narrower than the image but a proper seed file otherwise, so that the size is the
    // only ground for refusing it.
    std::unique_ptr<ITImage> small = cutscene::makeSeedImage(cutscene::makeScene(199, 150));
    return imageio::write(*small, name.c_str());
  }
  for (int y = 0; y < SCENE.height; ++y) {
    for (int x = 0; x < SCENE.width; ++x) {
      unsigned char* p = static_cast<unsigned char*>((*seeds)(x, y, 0));
      // A stroke is an opaque pixel with full red for foreground or full blue for background. Both
      // flags are taken before the alpha is changed below.
      const bool fg = p[3] == 255 && p[0] == 255;
      const bool bg = p[3] == 255 && p[2] == 255;
      const bool drop = (variant == SeedVariant::NO_FOREGROUND && fg) ||
                        (variant == SeedVariant::NO_BACKGROUND && bg) ||
                        (variant == SeedVariant::NO_SEEDS && (fg || bg));
      // Only the alpha is cleared and the stroke's colour stays, so a reader that went by colour
      // alone would still find the seeds and not refuse the file.
      if (drop) p[3] = 0;
      // Strokes that are almost opaque are no seeds.
      if (variant == SeedVariant::TRANSLUCENT && fg) p[3] = 254;
    }
  }
  return imageio::write(*seeds, name.c_str());
}

// One refused command line, with the exit status and the piece of error text it must give.
struct FailureCase {
  const char* label;
  SeedVariant seeds;  // written to "bad-seeds.png" when not NONE
  const char* arguments;
  // 2 when the command line itself is refused, 1 when the trouble lies with the files or the
  // strokes.
  int status;
  const char* message;  // part of the error text
};

std::ostream& operator<<(std::ostream& out, const FailureCase& c) {
  return out << c.label;
}

class Refusal : public VornikCut, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(Refusal, ExitsWithItsStatusAndWritesNothing) {
  const FailureCase& c = GetParam();
  // Rows with NONE do not name bad-seeds.png in their arguments, so nothing is written for them.
  if (c.seeds != SeedVariant::NONE) {
    ASSERT_TRUE(writeSeedVariant(c.seeds, "bad-seeds.png"));
  }
  // Written for every row although one uses it: a file whose name ends in .png but whose content
  // is plain text.
  ASSERT_TRUE(cuttest::shell("echo not an image >text.png"));
  const CommandRun run = runCut(c.arguments);
  EXPECT_EQ(run.status, c.status) << run.err;
  // The message is looked for as a part of the error text, so a row needs to give only the words
  // that tell its refusal from the others.
  EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  // SetUp deleted these names, so one that exists now was written by the refused run.
  for (const char* name : {"VORNIK_OUT_foreground.png", "out.png", "mask.png", "alpha.png"}) {
    EXPECT_FALSE(exists(name)) << name;
  }
  // Refused before the cut: not even the watershed ran.
  EXPECT_FALSE(exists("ipltest.png"));
  // Refusals go to standard error alone, even though these runs are not given --quiet.
  EXPECT_EQ(run.out, "");
}

// The box rows sit right at the image's edges. The image has columns 0 to 199, so a box starting
// at 200 just misses it; the box at row -20 with height 20 ends at row -1 and misses it from
// above, though it spans the full width. Each label becomes a test name, so it must be unique and
// hold no blanks or dashes.
INSTANTIATE_TEST_SUITE_P(
    UsageAndInput, Refusal,
    ::testing::Values(
        FailureCase{"NoArguments", SeedVariant::NONE, "", 2, "IMAGE and SEEDS are needed"},
        FailureCase{"OneArgument", SeedVariant::NONE, "scene.png", 2, "IMAGE and SEEDS"},
        FailureCase{"ThreeArguments", SeedVariant::NONE, "scene.png seeds.png extra.png", 2,
                    "extra.png"},
        FailureCase{"UnknownOption", SeedVariant::NONE, "scene.png seeds.png --fast", 2,
                    "unknown option '--fast'"},
        FailureCase{"UnknownMethod", SeedVariant::NONE, "scene.png seeds.png --segment magic", 2,
                    "--segment takes watershed, meanshift or none"},
        FailureCase{"UnknownCut", SeedVariant::NONE, "scene.png seeds.png --cut fast", 2,
                    "--cut takes classic or refined, not 'fast'"},
        FailureCase{"PenaltyAbove100", SeedVariant::NONE, "scene.png seeds.png --edge-penalty 101",
                    2, "--edge-penalty"},
        FailureCase{"PenaltyNotANumber", SeedVariant::NONE, "scene.png seeds.png --edge-penalty 3x",
                    2, "--edge-penalty"},
        FailureCase{"NegativeRegionSize", SeedVariant::NONE, "scene.png seeds.png --region-size -1",
                    2, "--region-size"},
        FailureCase{"RegionSizeAbove10000", SeedVariant::NONE,
                    "scene.png seeds.png --segment meanshift --region-size 10001", 2,
                    "--region-size takes a whole number of pixels from 0 to 10000"},
        FailureCase{"MissingValue", SeedVariant::NONE, "scene.png seeds.png --out", 2,
                    "--out needs a value"},
        FailureCase{"AlphaNotPng", SeedVariant::NONE, "scene.png seeds.png --alpha alpha.jpg", 2,
                    "must end in .png"},
        FailureCase{"OutputOverwritesImage", SeedVariant::NONE,
                    "scene.png seeds.png --out scene.png", 2, "would overwrite the input"},
        FailureCase{"OutputOverwritesSeeds", SeedVariant::NONE,
                    "scene.png seeds.png --mask ./seeds.png", 2, "would overwrite the input"},
        FailureCase{"TwoOutputsOneFile", SeedVariant::NONE,
                    "scene.png seeds.png --out out.png --mask out.png", 2, "name the same file"},
        FailureCase{"MissingImage", SeedVariant::NONE, "nothing.png seeds.png", 1,
                    "cannot read the image 'nothing.png'"},
        FailureCase{"ImageNotAnImage", SeedVariant::NONE, "text.png seeds.png", 1,
                    "cannot read the image"},
        FailureCase{"MissingSeeds", SeedVariant::NONE, "scene.png nothing.png", 1,
                    "cannot read the seeds"},
        FailureCase{"SeedsOfAnotherSize", SeedVariant::SMALLER, "scene.png bad-seeds.png", 1,
                    "the seeds are 199 x 150 pixels but the image is 200 x 150"},
        FailureCase{"NoForegroundSeed", SeedVariant::NO_FOREGROUND, "scene.png bad-seeds.png", 1,
                    "no foreground seed"},
        FailureCase{"NoBackgroundSeed", SeedVariant::NO_BACKGROUND, "scene.png bad-seeds.png", 1,
                    "no background seed"},
        FailureCase{"NoSeedAtAll", SeedVariant::NO_SEEDS, "scene.png bad-seeds.png", 1,
                    "no foreground and no background seed"},
        FailureCase{"TranslucentStrokesAreNoSeeds", SeedVariant::TRANSLUCENT,
                    "scene.png bad-seeds.png", 1, "no foreground seed"},
        FailureCase{"OutputFolderMissing", SeedVariant::NONE,
                    "scene.png seeds.png --out no/such/folder/out.png", 1, "no folder"},
        FailureCase{"OutputIsAFolder", SeedVariant::NONE, "scene.png seeds.png --out .", 1,
                    "it is a folder"},
        FailureCase{"OutputTypeUnknown", SeedVariant::NONE, "scene.png seeds.png --out out.xyz", 1,
                    "no image file of type '.xyz'"},
        FailureCase{"MaskFolderMissing", SeedVariant::NONE,
                    "scene.png seeds.png --mask no/mask.png", 1, "no folder"},
        // A box is four whole numbers, its width and height at least 1, and overlaps the image.
        FailureCase{"BoxOfThreeNumbers", SeedVariant::NONE, "scene.png --box 1,2,3", 2,
                    "--box takes X,Y,W,H (four whole numbers, width and height at least 1), "
                    "not '1,2,3'"},
        FailureCase{"BoxOfFiveNumbers", SeedVariant::NONE, "scene.png --box 1,2,3,4,5", 2,
                    "not '1,2,3,4,5'"},
        FailureCase{"BoxWidthZero", SeedVariant::NONE, "scene.png --box 10,10,0,5", 2,
                    "not '10,10,0,5'"},
        FailureCase{"BoxHeightNegative", SeedVariant::NONE, "scene.png --box 10,10,5,-5", 2,
                    "not '10,10,5,-5'"},
        FailureCase{"BoxNotANumber", SeedVariant::NONE, "scene.png --box 10,ten,5,5", 2,
                    "not '10,ten,5,5'"},
        FailureCase{"BoxWithBlanks", SeedVariant::NONE, "scene.png --box='10, 10,5,5'", 2,
                    "not '10, 10,5,5'"},
        FailureCase{"BoxTooLarge", SeedVariant::NONE, "scene.png --box 1,1,99999999999,5", 2,
                    "not '1,1,99999999999,5'"},
        FailureCase{"BoxMissingValue", SeedVariant::NONE, "scene.png --box", 2,
                    "--box needs a value"},
        FailureCase{"BoxRightOfTheImage", SeedVariant::NONE, "scene.png --box 200,0,10,10", 2,
                    "--box 200,0,10,10 lies wholly outside the 200 x 150 image"},
        FailureCase{"BoxAboveTheImage", SeedVariant::NONE, "scene.png --box=-5,-20,300,20", 2,
                    "lies wholly outside"},
        FailureCase{"BoxWithoutImage", SeedVariant::NONE, "--box 1,1,5,5", 2, "IMAGE is needed"},
        // The classic cut's colour models need a foreground stroke, box or not.
        FailureCase{"ClassicBoxWithoutForeground", SeedVariant::NONE,
                    "scene.png --box 50,20,100,110 --cut classic", 1,
                    "the classic cut needs a foreground stroke inside the box"},
        FailureCase{"ClassicBoxForegroundOutside", SeedVariant::NONE,
                    "scene.png seeds.png --box 0,0,20,20 --cut classic", 1,
                    "needs a foreground stroke inside the box"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.label; });

// A box around the disc and no seed file: the refined cut finds the disc and nothing outside
// the box, on every pre-segmentation; with strokes the classic cut takes the outside as
// background too.
TEST_F(VornikCut, BoxCutsTheDiscAndNothingOutsideIt) {
  struct Case {
    const char* arguments;
  };
  // Both ways of giving the value are used, after a blank and after an equals sign. A value that
  // starts with a minus sign must be taken as the box in both forms and not as another option.
  for (const Case& c : {Case{"scene.png --box 50,20,100,110 --segment watershed"},
                        Case{"scene.png --box=50,20,100,110 --segment meanshift"},
                        Case{"scene.png --box 50,20,100,110 --segment none"},
                        // Reaching past the image: clipped.
                        Case{"scene.png --box -50,20,200,300 --segment watershed"},
                        Case{"scene.png seeds.png --box 50,20,100,110 --cut classic"}}) {
    // Adds the row's arguments to any failure below, which would otherwise not tell which of the
    // runs it belongs to.
    SCOPED_TRACE(c.arguments);
    // The rows write the same file, so a run that wrote no mask must not be judged by the one
    // before it.
    std::remove("mask.png");
    const CommandRun run = runCut(std::string(c.arguments) + " --mask mask.png --quiet");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_GE(cuttest::maskIoU("mask.png", SCENE), 0.95);
    std::unique_ptr<ITImage> mask(imageio::read("mask.png"));
    ASSERT_TRUE(mask);
    // The clipped row is told by its text alone. A new row with "-50" anywhere in its arguments
    // would be held to that row's limits.
    const bool clipped = std::string(c.arguments).find("-50") != std::string::npos;
    long outside = 0;
    for (int y = 0; y < SCENE.height; ++y) {
      for (int x = 0; x < SCENE.width; ++x) {
        // The box 50,20,100,110 covers columns 50 to 149 and rows 20 to 129, since its far edges
        // 50 + 100 and 20 + 110 are not part of it. The clipped box ends at column -50 + 200 = 150
        // as well, but 20 + 300 = 320 lies below the last row, so it has no lower limit within the
        // image.
        const bool in = clipped ? x < 150 && y >= 20 : x >= 50 && x < 150 && y >= 20 && y < 130;
        outside += !in && mask->getByte(x, y, 0) != 0;
      }
    }
    EXPECT_EQ(outside, 0);
  }
  // A box that leaves out the disc's right part cuts it there.
  const CommandRun run = runCut("scene.png seeds.png --box 0,0,100,150 --mask mask.png --quiet");
  ASSERT_EQ(run.status, 0) << run.err;
  std::unique_ptr<ITImage> mask(imageio::read("mask.png"));
  ASSERT_TRUE(mask);
  // The box covers columns 0 to 99. In the scene's middle row, the last column inside it is still
  // foreground and the next one, which belongs to the disc too, is not.
  EXPECT_EQ(mask->getByte(99, 75, 0), 255);
  EXPECT_EQ(mask->getByte(100, 75, 0), 0);
}

// The names in the current folder that start with a dot: temporary files left behind.
std::vector<std::string> hiddenFiles() {
  std::vector<std::string> names;
  // The iterator leaves out "." and "..", so a folder without leftovers gives an empty list.
  for (const auto& entry : std::filesystem::directory_iterator("."))
    if (entry.path().filename().string()[0] == '.') names.push_back(entry.path().string());
  return names;
}

TEST_F(VornikCut, InputNamedLikeTheWorkingImageIsNotOverwritten) {
  // The name is the one the watershed's working image would have, so a run that wrote that image
  // would destroy its own input.
  ASSERT_TRUE(cuttest::shell("cp scene.png ipltest.png"));
  const std::string before = cuttest::readFile("ipltest.png");
  const CommandRun run = runCut("ipltest.png seeds.png --out out.png");
  ASSERT_EQ(run.status, 0) << run.err;
  // Compared byte for byte, so that even rewriting the file with the same picture in another
  // encoding would show.
  EXPECT_EQ(cuttest::readFile("ipltest.png"), before);
}

TEST_F(VornikCut, LargestRegionSizeIsAccepted) {
  // The upper end of the range is far larger than the scene's sides and must still run through;
  // the refusal table has 10001, the first value beyond it.
  const CommandRun run =
      runCut("--quiet scene.png seeds.png --segment meanshift --region-size 10000 --out out.png");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(exists("out.png"));
}

// Runs in one folder at the same time share no file: each writes what a lone run writes.
TEST_F(VornikCut, ParallelRunsInOneFolderGiveIdenticalOutputs) {
  // The reference: what a run writes when no other is using the folder.
  const CommandRun alone =
      runCut("--quiet scene.png seeds.png --out alone.png --mask alone-mask.png");
  ASSERT_EQ(alone.status, 0) << alone.err;
  std::string script;
  const int runs = 6;
  // Each run goes to the background with outputs and an error file of its own, numbered by i, so a
  // failure can be traced to its run.
  for (int i = 0; i < runs; ++i)
    script += cuttest::program() + " --quiet scene.png seeds.png --out par" + std::to_string(i) +
              ".png --mask par" + std::to_string(i) + "-mask.png >/dev/null 2>par" +
              std::to_string(i) + ".err & ";
  // The final wait keeps the shell alive until all the background runs have ended; without it the
  // files would be read while they are still being written. The whole script stands in single
  // quotes, so nothing in it may contain one.
  ASSERT_TRUE(cuttest::shell("sh -c '" + script + "wait'"));
  for (int i = 0; i < runs; ++i) {
    const std::string n = std::to_string(i);
    // Checked for each run because the shell's own status says nothing about the runs in the
    // background.
    EXPECT_EQ(cuttest::readFile("par" + n + ".err"), "") << i;
    EXPECT_EQ(cuttest::readFile("par" + n + ".png"), cuttest::readFile("alone.png")) << i;
    EXPECT_EQ(cuttest::readFile("par" + n + "-mask.png"), cuttest::readFile("alone-mask.png")) << i;
  }
  EXPECT_FALSE(exists("ipltest.png"));
  EXPECT_EQ(hiddenFiles(), std::vector<std::string>{});
}

// A small tmpfs, mounted when the test runs as root (skipped otherwise), with little room left.
class FullDisk : public VornikCut {
 protected:
  // The base SetUp comes first, for the scene and seeds in the current folder. The mount point is
  // then made anew, empty, before anything is mounted on it.
  void SetUp() override {
    VornikCut::SetUp();
    std::filesystem::remove_all("small");
    std::filesystem::create_directory("small");
    dir_ = std::filesystem::absolute("small").string();
    const std::string refused = disk_.mount(dir_, "16k");
    // mount returns an empty text on success and otherwise the reason, which becomes the skip
    // message. Skipping in SetUp keeps the test body from running, so it can count on the small
    // disk being there.
    if (!refused.empty()) GTEST_SKIP() << refused;
  }
  SmallDisk disk_;
  std::string dir_;
};

// The mask does not fit: the run fails with the reason, the old mask stays, and the cut-out,
// which did fit, is not written either.
TEST_F(FullDisk, RunFailsWithTheReasonAndLeavesNothingBehind) {
  // Written before the disk is filled, while there is still room for it.
  cuttest::shell("echo old mask >small/mask.png");
  // Fill the rest of the file system.
  cuttest::shell("dd if=/dev/zero of=small/filler bs=1k count=64 2>/dev/null");
  const std::string oldMask = cuttest::readFile("small/mask.png");
  // out.png goes to the current folder, outside the small disk, so only the mask meets the lack of
  // space.
  const CommandRun run = runCut("--quiet scene.png seeds.png --out out.png --mask small/mask.png");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("writing the mask 'small/mask.png' failed: no space left on device"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(cuttest::readFile("small/mask.png"), oldMask);
  // The outputs stand or fall together: a cut-out here would mean it was put in place before the
  // mask was known to be written.
  EXPECT_FALSE(exists("out.png"));
  EXPECT_EQ(hiddenFiles(), std::vector<std::string>{});
  // Every name on the small disk is listed, hidden or not, so a half-written temporary file would
  // show up as a third entry.
  std::vector<std::string> inSmall;
  for (const auto& entry : std::filesystem::directory_iterator("small"))
    inSmall.push_back(entry.path().filename().string());
  // A directory is listed in no particular order, so the names are sorted before they are
  // compared.
  std::sort(inSmall.begin(), inSmall.end());
  EXPECT_EQ(inSmall, (std::vector<std::string>{"filler", "mask.png"}));
}

}  // namespace
