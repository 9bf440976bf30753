// Tests of the shared cut pipeline steps (region map, border, cut-out and its file), and that
// the vornik-cut program writes byte for byte the file that the editor's snap sequence writes.
#include "cutpipeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "cutscene.h"
#include "cutsession.h"
#include "cuttest.h"
#include "itimage.h"
#include "itimageio.h"
#include "kmeans.h"
#include "msimageprocessor.h"
#include "seeds.h"
#include "vornik.h"
#include "watershed.h"

namespace {

// The 5 x 3 size makes 15 labels, 0 to 14, so the region count that goes with this map is width
// times height, as the uncut "none" method uses it.
TEST(IdentityRegionMap, EveryPixelIsItsOwnRegion) {
  std::unique_ptr<int[]> map(identityRegionMap(5, 3));
  ASSERT_NE(map, nullptr);
  for (int i = 0; i < 15; ++i) EXPECT_EQ(map[i], i);
}

// Region numbers are ints, so the pixel count must fit one: 70000 x 70000 is 4,900,000,000, above
// the 2,147,483,647 a 32-bit int holds. A zero or negative side is refused the same way, with a
// null pointer that the caller has to check.
TEST(IdentityRegionMap, RefusesSizesWithoutPixelsOrBeyondInt) {
  EXPECT_EQ(identityRegionMap(0, 4), nullptr);
  EXPECT_EQ(identityRegionMap(4, -1), nullptr);
  EXPECT_EQ(identityRegionMap(70000, 70000), nullptr);
}

// One labelling and the border expected from it. The labels run row by row, so results must hold
// width times height entries; the border is a flat list in which entries 2i and 2i + 1 are one
// pixel's x and y.
struct BorderCase {
  const char* label;
  int width, height;
  std::vector<int> results;
  std::vector<int> border;  // x, y pairs
};

// GoogleTest prints a failing parameter through this operator; without it the message would show
// the raw bytes of the struct.
std::ostream& operator<<(std::ostream& out, const BorderCase& c) {
  return out << c.label;
}

class BorderPixels : public ::testing::TestWithParam<BorderCase> {};

// The vectors are compared whole, so the order of the pixels counts as well as the set: row by
// row, and left to right in a row. In VerticalEdge the label changes between columns 2 and 3, and
// the interior rows are 1 and 2, which gives (2,1), (3,1), (2,2), (3,2).
TEST_P(BorderPixels, MarksInteriorPixelsWhereTheLabelChanges) {
  const BorderCase& c = GetParam();
  EXPECT_EQ(borderPixels(c.results.data(), c.width, c.height), c.border);
}

// The label doubles as the test's name, so each one has to be unique and made of letters and
// digits. In the 3 x 3 case (1,1) is the one interior pixel, and it is marked because the pixel
// above it differs; a 2 x 2 image has no interior at all.
INSTANTIATE_TEST_SUITE_P(
    Labellings, BorderPixels,
    ::testing::Values(
        BorderCase{"Uniform", 4, 3, std::vector<int>(12, 1), {}},
        // Left three columns background, right three foreground: both sides are marked.
        BorderCase{"VerticalEdge",
                   6,
                   4,
                   {0, 0, 0, 1, 1, 1, 0, 0, 0, 1, 1, 1, 0, 0, 0, 1, 1, 1, 0, 0, 0, 1, 1, 1},
                   {2, 1, 3, 1, 2, 2, 3, 2}},
        // A change in a corner reaches the interior only through the diagonal neighbour.
        BorderCase{"CornerPixel", 4, 4, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {1, 1}},
        // A change along the outer row is not marked on the outer row itself.
        BorderCase{"OuterRowOnly", 3, 3, {0, 1, 0, 0, 0, 0, 0, 0, 0}, {1, 1}},
        BorderCase{"TooSmall", 2, 2, {0, 1, 1, 0}, {}}),
    [](const ::testing::TestParamInfo<BorderCase>& info) { return info.param.label; });

TEST(BorderPixels, NoLabelsGiveNoBorder) {
  EXPECT_TRUE(borderPixels(static_cast<const uint8_t*>(nullptr), 5, 5).empty());
}

// A 3 x 2 image of distinct colours with the given channel count (alpha 7 when present).
std::unique_ptr<ITImage> smallImage(int channels) {
  // The samples run from (10, 200, 0) at the top left to (91, 140, 7) at the bottom right. None
  // comes near 255, so a foreground pixel can't be mistaken for the white background in the tests
  // that use this image.
  auto image = std::make_unique<ITImage>(3, 2, channels, IPL_DEPTH_8U, false);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 3; ++x) {
      unsigned char* p = static_cast<unsigned char*>((*image)(x, y, 0));
      p[0] = static_cast<unsigned char>(10 + 40 * x + y);
      p[1] = static_cast<unsigned char>(200 - 30 * x);
      p[2] = static_cast<unsigned char>(5 * y + x);
      if (channels == 4) p[3] = 7;
    }
  }
  return image;
}

// The parameter is the channel count of the source image; the result has three channels in either
// case.
class ComposeCutout : public ::testing::TestWithParam<int> {};

TEST_P(ComposeCutout, ForegroundKeepsItsColoursAndBackgroundTurnsWhite) {
  std::unique_ptr<ITImage> image = smallImage(GetParam());
  // The label 2 on the last pixel checks that any non-zero label counts as foreground, not just 1.
  const int results[6] = {1, 0, 1, 0, 0, 2};
  ITImage resultImage(3, 2, 3, IPL_DEPTH_32F, false);
  composeCutout(results, image.get(), &resultImage);
  // Exactly the samples of the image converted to float, channel count kept.
  ITImage floats(*image);
  // The conversion works in place, hence the copy: the bytes of the source are still needed below
  // for the comparison with the file. The floats are then compared for exact equality, so
  // composeCutout must scale the samples just as the toolkit's own conversion does.
  floats.convert(GetParam(), IPL_DEPTH_32F);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 3; ++x) {
      // Three channels are compared even for a four-channel source, because alpha has no place in
      // the result.
      for (int k = 0; k < 3; ++k) {
        const float v = *static_cast<float*>(resultImage(x, y, k));
        const float expected = results[3 * y + x] ? *static_cast<float*>(floats(x, y, k)) : 1.0f;
        EXPECT_EQ(v, expected) << x << "," << y << "," << k;
      }
    }
  }
  // The file carries the image's bytes on the foreground, white elsewhere, and the result
  // image is float again with the same values.
  ASSERT_TRUE(writeCutout(&resultImage, "cutout.png"));
  EXPECT_EQ(resultImage.getDepth(), IPL_DEPTH_32F);
  EXPECT_EQ(resultImage.getNumChannels(), 3);
  // The reader returns a raw pointer that the caller owns, and null when loading fails, so it is
  // wrapped at once and checked before use.
  std::unique_ptr<ITImage> file(imageio::read("cutout.png"));
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(file->getNumChannels(), 3);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 3; ++x) {
      for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(file->getByte(x, y, k), results[3 * y + x] ? image->getByte(x, y, k) : 255);
        // A tolerance is used here because the expected value comes from a division in this test:
        // a byte of 10, for example, stands for 10 / 255, about 0.0392.
        EXPECT_NEAR(*static_cast<float*>(resultImage(x, y, k)), file->getByte(x, y, k) / 255.0f,
                    1e-6f);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Channels, ComposeCutout, ::testing::Values(3, 4));

// The source is converted before the call, and the expected values are read from that same float
// image. A second scaling by 255 inside composeCutout would make nearly every foreground sample
// differ.
TEST(ComposeCutout, FloatSourceIsTakenAsItIs) {
  std::unique_ptr<ITImage> image = smallImage(3);
  image->convert(3, IPL_DEPTH_32F);
  const int results[6] = {0, 1, 1, 1, 1, 0};
  ITImage resultImage(3, 2, 3, IPL_DEPTH_32F, false);
  composeCutout(results, image.get(), &resultImage);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 3; ++x) {
      for (int k = 0; k < 3; ++k) {
        const float expected = results[3 * y + x] ? *static_cast<float*>((*image)(x, y, k)) : 1.0f;
        EXPECT_EQ(*static_cast<float*>(resultImage(x, y, k)), expected);
      }
    }
  }
}

// The result is 4 wide and the source 3, so one index would address different pixels in the two.
TEST(ComposeCutout, ResultOfAnotherSizeIsLeftAlone) {
  std::unique_ptr<ITImage> image = smallImage(3);
  const int results[6] = {1, 1, 1, 1, 1, 1};
  ITImage resultImage(4, 2, 3, IPL_DEPTH_32F, true);
  composeCutout(results, image.get(), &resultImage);
  // All labels are foreground, so composing would have put the source's first sample here, 10 /
  // 255 or about 0.04. Finding 1.0 shows that nothing was copied.
  EXPECT_EQ(*static_cast<float*>(resultImage(0, 0, 0)), 1.0f);
}

// composeCutoutBytes against what the editor did before it: composeCutout, then resultImage
// converted to 8 bits (the file's bytes) and back to float (what the result window shows), on
// every byte value and on sources of other depths; an 8-bit result image takes the file's bytes.
struct CutoutBytesCase {
  int depth;
  int channels;
  int shownDepth;
};

class ComposeCutoutBytes : public ::testing::TestWithParam<CutoutBytesCase> {};

TEST_P(ComposeCutoutBytes, GivesTheSamplesOfTheFloatCutoutAndItsConversions) {
  const int w = 256, h = 2, channels = GetParam().channels;
  ITImage image(w, h, channels, IPL_DEPTH_8U, false);
  std::vector<int> results(w * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      for (int c = 0; c < channels; ++c)
        static_cast<unsigned char*>(image(x, y, 0))[c] = static_cast<unsigned char>(x + 85 * c);
      results[y * w + x] = (x + y) % 3 != 0;
    }
  image.convert(channels, GetParam().depth);
  ITImage expected(w, h, 3, IPL_DEPTH_32F, false);
  composeCutout(results.data(), &image, &expected);
  expected.convert(3, IPL_DEPTH_8U);
  const ITImage expectedBytes(expected);
  expected.convert(3, IPL_DEPTH_32F);

  const int shownDepth = GetParam().shownDepth;
  ITImage shown(w, h, 3, shownDepth, false);
  const std::unique_ptr<ITImage> bytes = composeCutoutBytes(results.data(), &image, &shown);
  ASSERT_NE(bytes, nullptr);
  ASSERT_EQ(bytes->getDepth(), IPL_DEPTH_8U);
  ASSERT_EQ(bytes->getNumChannels(), 3);
  EXPECT_EQ(shown.getDepth(), shownDepth);
  const ITImage& shownExpected = shownDepth == IPL_DEPTH_8U ? expectedBytes : expected;
  const size_t shownRow = 3 * static_cast<size_t>(w) * shown.getBPC();
  for (int y = 0; y < h; ++y) {
    EXPECT_EQ(std::memcmp(bytes->getRow(y), expectedBytes.getRow(y), 3 * w), 0) << "row " << y;
    EXPECT_EQ(std::memcmp(shown.getRow(y), shownExpected.getRow(y), shownRow), 0) << "row " << y;
  }
}

INSTANTIATE_TEST_SUITE_P(Sources, ComposeCutoutBytes,
                         ::testing::Values(CutoutBytesCase{IPL_DEPTH_8U, 3, IPL_DEPTH_32F},
                                           CutoutBytesCase{IPL_DEPTH_8U, 4, IPL_DEPTH_32F},
                                           CutoutBytesCase{IPL_DEPTH_16U, 3, IPL_DEPTH_32F},
                                           CutoutBytesCase{IPL_DEPTH_32F, 3, IPL_DEPTH_32F},
                                           CutoutBytesCase{IPL_DEPTH_8U, 3, IPL_DEPTH_8U},
                                           CutoutBytesCase{IPL_DEPTH_8U, 4, IPL_DEPTH_8U},
                                           CutoutBytesCase{IPL_DEPTH_16U, 3, IPL_DEPTH_8U},
                                           CutoutBytesCase{IPL_DEPTH_32F, 3, IPL_DEPTH_8U}));

TEST(ComposeCutoutBytes, ResultOfAnotherSizeGivesNothing) {
  std::unique_ptr<ITImage> image = smallImage(3);
  const int results[6] = {1, 1, 1, 1, 1, 1};
  ITImage resultImage(4, 2, 3, IPL_DEPTH_32F, true);
  EXPECT_EQ(composeCutoutBytes(results, image.get(), &resultImage), nullptr);
  EXPECT_EQ(*static_cast<float*>(resultImage(0, 0, 0)), 1.0f);
}

// The image has to come back as three-channel float on the failure path too, since a caller may go
// on using it after an unsuccessful write.
TEST(WriteCutout, FailedWriteIsReportedAndKeepsTheFloatImage) {
  ITImage resultImage(3, 2, 3, IPL_DEPTH_32F, true);
  EXPECT_FALSE(writeCutout(&resultImage, "no/such/folder/cutout.png"));
  EXPECT_EQ(resultImage.getDepth(), IPL_DEPTH_32F);
  EXPECT_EQ(resultImage.getNumChannels(), 3);
}

// The refusal is a null pointer instead of a Watershed, which is why callers check the result
// before reading regions from it.
TEST(SegmentWatershed, RefusesAnImageOfAnotherDepth) {
  ITImage image(8, 8, 3, IPL_DEPTH_32F, true);
  ITImage segImage(8, 8, 3, IPL_DEPTH_32F, true);
  EXPECT_EQ(segmentWatershed(&image, &segImage), nullptr);
}

// Every method hands the cut a map whose numbers all lie below its count, and the colour image
// the cut must read.
class SessionRegionMap : public testing::TestWithParam<SegmentMethod> {};

// The segmentation has to succeed before the region map is asked for, because the map describes
// the segmentation the session holds.
TEST_P(SessionRegionMap, GivesRegionNumbersBelowTheCount) {
  const cutscene::Scene scene = cutscene::makeScene(48, 40);
  CutSession session(cutscene::makeImage(scene), CutSession::QUIET);
  session.chooseMethod(GetParam());
  ASSERT_TRUE(session.segment());
  // This owns the labels when no segmentation is used: map.labels then points into it, so it must
  // outlive the map.
  std::unique_ptr<int[]> identity;
  const RegionMap map = session.regionMap(&identity);
  ASSERT_NE(map.labels, nullptr);
  const ITImage* image = session.getImage();
  // Without a segmentation the cut reads the original image; the other methods give it the
  // segmented one, whose colours belong to the regions in the map.
  EXPECT_EQ(map.colour, GetParam() == SEGMENT_NONE ? image : session.getSegImage());
  const int pixels = image->getWidth() * image->getHeight();
  if (GetParam() == SEGMENT_NONE) {
    EXPECT_EQ(map.count, pixels);
    EXPECT_EQ(map.labels, identity.get());
  }
  // These are assertions, so the loop stops at the first label out of range and doesn't report
  // each pixel of a bad map.
  for (int i = 0; i < pixels; ++i) {
    ASSERT_GE(map.labels[i], 0);
    ASSERT_LT(map.labels[i], map.count);
  }
  if (GetParam() == SEGMENT_WATERSHED) {
    // The count was read before the one-time label shift raised it; a later map of the same
    // segmentation carries the raised count with the same labels.
    EXPECT_EQ(session.getWatershed()->numRegions, map.count + 1);
    // With 20 regions, say, the first map has a count of 20 and numRegions then becomes 21, which
    // is the count of this second map. Both maps point to the same label array, so the labels are
    // not copied.
    const RegionMap later = session.regionMap(&identity);
    EXPECT_EQ(later.labels, map.labels);
    EXPECT_EQ(later.count, map.count + 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Methods, SessionRegionMap,
                         testing::Values(SEGMENT_WATERSHED, SEGMENT_MEANSHIFT, SEGMENT_NONE));

// The file the image came from is never written over: when it is named like the watershed's
// working image or the report, that one file is left alone and the others are written.
TEST(CutSession, NeverWritesOverTheKeptFile) {
  const cutscene::Scene scene = cutscene::makeScene(48, 40);
  struct Case {
    const char* kept;
    const char* working;
  };
  // The first case keeps the working image, so just the report is expected; the second keeps the
  // report, so just work.png is expected. The third keeps nothing, expects both files, and also
  // puts the working image in a subfolder.
  for (const Case& c : {Case{"ipltest.png", "ipltest.png"}, Case{"wshedResults.png", "work.png"},
                        Case{"", "work/gradient.png"}}) {
    // Files left by an earlier case would satisfy the existence checks below, so they are removed
    // first; a name that doesn't exist does no harm here.
    for (const char* name : {"ipltest.png", "wshedResults.png", "work.png", "work/gradient.png"})
      std::remove(name);
    std::filesystem::create_directories("work");
    // The kept file holds a line of text and no picture, so any image written over it would change
    // its bytes.
    if (c.kept[0] != 0) cuttest::shell(std::string("echo the picture being cut >") + c.kept);
    const std::string before = c.kept[0] != 0 ? cuttest::readFile(c.kept) : "";
    CutSession session(cutscene::makeImage(scene), CutSession::REPORT);
    // Both names must be set before segment(), because the files are written during that call.
    session.setWorkingImage(c.working);
    session.setKeptFile(c.kept);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    ASSERT_TRUE(session.segment());
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    if (c.kept[0] != 0) {
      EXPECT_EQ(cuttest::readFile(c.kept), before) << c.kept;
      EXPECT_NE(err.find(std::string(c.kept) + " is not written"), std::string::npos) << err;
    }
    // The kept name is skipped, since that file exists whether or not the session wrote it. In the
    // third case the kept name is empty and matches neither, so both are checked.
    for (const char* written : {c.working, "wshedResults.png"}) {
      if (std::string(written) != c.kept) {
        EXPECT_TRUE(cuttest::exists(written)) << written;
      }
    }
  }
}

// The old file is removed first, so its absence afterwards says something about this run. The
// region count shows that the flood did its work without the file.
TEST(Watershed, EmptyWorkingImageNameWritesNoFile) {
  const cutscene::Scene scene = cutscene::makeScene(32, 24);
  std::unique_ptr<ITImage> image = cutscene::makeImage(scene);
  std::remove("ipltest.png");
  testing::internal::CaptureStdout();
  Watershed ws(image.get(), "");
  ws.flood();
  testing::internal::GetCapturedStdout();
  EXPECT_FALSE(cuttest::exists("ipltest.png"));
  EXPECT_GT(ws.numRegions, 0);
}

// The refined cut on every pre-segmentation: the disc comes out whole; switching between the
// cuts keeps the held segmentation, and each cut then gives what it gives alone.
class SessionCutKinds : public testing::TestWithParam<SegmentMethod> {};

TEST_P(SessionCutKinds, RefinedCutsTheDiscAndSwitchingKeepsTheSegmentation) {
  const cutscene::Scene scene = cutscene::makeScene(160, 120);
  std::unique_ptr<ITImage> seeds = cutscene::makeSeedImage(scene);
  const int pixels = scene.width * scene.height;
  auto labelsOf = [&](const CutSession& session) {
    return std::vector<int>(session.getResult().labels.get(),
                            session.getResult().labels.get() + pixels);
  };
  testing::internal::CaptureStdout();
  CutSession classicAlone(cutscene::makeImage(scene), CutSession::QUIET);
  classicAlone.setCut(CutSession::CUT_CLASSIC);
  classicAlone.chooseMethod(GetParam());
  ASSERT_EQ(classicAlone.snap(seeds.get(), true, 35), CutSession::SNAP_DONE);

  CutSession session(cutscene::makeImage(scene), CutSession::QUIET);
  session.chooseMethod(GetParam());
  // A session starts on the settings' default, the refined cut.
  EXPECT_EQ(session.getCut(), CutSession::CUT_REFINED);
  ASSERT_EQ(session.snap(seeds.get(), true, 35), CutSession::SNAP_DONE);
  const std::vector<int> refined = labelsOf(session);
  const Watershed* held = session.getWatershed();
  const msImageProcessor* heldMs = session.getMsProcessor();
  session.setCut(CutSession::CUT_CLASSIC);
  ASSERT_EQ(session.snap(seeds.get(), false, 35), CutSession::SNAP_DONE);
  const std::vector<int> classic = labelsOf(session);
  session.setCut(CutSession::CUT_REFINED);
  ASSERT_EQ(session.snap(seeds.get(), false, 35), CutSession::SNAP_DONE);
  testing::internal::GetCapturedStdout();

  EXPECT_EQ(session.getWatershed(), held);
  EXPECT_EQ(session.getMsProcessor(), heldMs);
  EXPECT_TRUE(classic == labelsOf(classicAlone));
  EXPECT_TRUE(labelsOf(session) == refined);
  long both = 0, either = 0;
  for (int y = 0; y < scene.height; ++y) {
    for (int x = 0; x < scene.width; ++x) {
      const bool a = refined[y * scene.width + x] != 0, b = scene.inside(x, y);
      both += a && b;
      either += a || b;
    }
  }
  EXPECT_GE(static_cast<double>(both) / either, 0.95);
}

INSTANTIATE_TEST_SUITE_P(Methods, SessionCutKinds,
                         testing::Values(SEGMENT_WATERSHED, SEGMENT_MEANSHIFT, SEGMENT_NONE));

// A cut needs a foreground and a background seed: without either the session says which is
// missing before it segments anything, and keeps the last result; with both it cuts again.
struct MissingSeedsCase {
  const char* name;
  bool keepForeground;
  bool keepBackground;
  CutSession::SnapStatus status;
};

class SessionSeeds : public testing::TestWithParam<MissingSeedsCase> {};

TEST_P(SessionSeeds, SnapWithoutBothKindsCutsNothing) {
  const MissingSeedsCase& c = GetParam();
  const cutscene::Scene scene = cutscene::makeScene(64, 48);
  const std::unique_ptr<ITImage> both = cutscene::makeSeedImage(scene);
  ITImage seeds(*both);
  for (int y = 0; y < seeds.getHeight(); ++y) {
    for (int x = 0; x < seeds.getWidth(); ++x) {
      unsigned char* p = static_cast<unsigned char*>(seeds(x, y, 0));
      const seeds::Kind kind = seeds::kindOf(p);
      if ((kind == seeds::KIND_FOREGROUND && !c.keepForeground) ||
          (kind == seeds::KIND_BACKGROUND && !c.keepBackground))
        std::memcpy(p, seeds::UNMARKED, 4);
    }
  }
  EXPECT_EQ(CutSession::checkSeeds(&seeds), c.status);
  for (CutSession::CutKind kind : {CutSession::CUT_CLASSIC, CutSession::CUT_REFINED}) {
    CutSession session(cutscene::makeImage(scene), CutSession::QUIET);
    session.setCut(kind);
    testing::internal::CaptureStdout();
    EXPECT_EQ(session.snap(&seeds, true, 35), c.status);
    EXPECT_FALSE(session.getSegValid()) << "segmented although nothing could be cut";
    EXPECT_TRUE(session.getResult().empty());
    ASSERT_EQ(session.snap(both.get(), true, 35), CutSession::SNAP_DONE);
    const std::vector<int> before(session.getResult().labels.get(),
                                  session.getResult().labels.get() + session.getResult().pixels());
    EXPECT_EQ(session.snap(&seeds, true, 35), c.status);
    ASSERT_TRUE(session.getResult().hasSize(scene.width, scene.height));
    EXPECT_TRUE(std::equal(before.begin(), before.end(), session.getResult().labels.get()));
    testing::internal::GetCapturedStdout();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, SessionSeeds,
    testing::Values(
        MissingSeedsCase{"none", false, false, CutSession::SNAP_NO_SEEDS},
        MissingSeedsCase{"backgroundOnly", false, true, CutSession::SNAP_NO_FOREGROUND_SEED},
        MissingSeedsCase{"foregroundOnly", true, false, CutSession::SNAP_NO_BACKGROUND_SEED}),
    [](const testing::TestParamInfo<MissingSeedsCase>& info) { return info.param.name; });

// A box makes its outside background seeds: the refined cut then snaps without a foreground
// stroke, the classic cut still needs one (and says so before it segments); a box that covers
// the whole image adds no background.
struct BoxCase {
  const char* name;
  CutSession::CutKind kind;
  bool keepForeground;
  bool keepBackground;
  seeds::Box box;
  CutSession::SnapStatus status;
};

class SessionBox : public testing::TestWithParam<BoxCase> {};

// The scene's seeds with the strokes of the kinds not kept taken away.
ITImage seedsKeeping(const cutscene::Scene& scene, bool foreground, bool background) {
  ITImage seeds(*cutscene::makeSeedImage(scene));
  for (int y = 0; y < seeds.getHeight(); ++y) {
    for (int x = 0; x < seeds.getWidth(); ++x) {
      unsigned char* p = static_cast<unsigned char*>(seeds(x, y, 0));
      const seeds::Kind kind = seeds::kindOf(p);
      if ((kind == seeds::KIND_FOREGROUND && !foreground) ||
          (kind == seeds::KIND_BACKGROUND && !background))
        std::memcpy(p, seeds::UNMARKED, 4);
    }
  }
  return seeds;
}

TEST_P(SessionBox, OutsideIsBackgroundAndOnlyTheRefinedCutNeedsNoForegroundStroke) {
  const BoxCase& c = GetParam();
  const cutscene::Scene scene = cutscene::makeScene(96, 72);
  const ITImage seeds = seedsKeeping(scene, c.keepForeground, c.keepBackground);
  EXPECT_EQ(CutSession::checkSeeds(&seeds, &c.box, c.kind), c.status);
  CutSession session(cutscene::makeImage(scene), CutSession::QUIET);
  session.setCut(c.kind);
  ASSERT_TRUE(session.setBox(c.box));
  testing::internal::CaptureStdout();
  EXPECT_EQ(session.snap(&seeds, true, 35), c.status);
  testing::internal::GetCapturedStdout();
  if (c.status != CutSession::SNAP_DONE) {
    EXPECT_FALSE(session.getSegValid()) << "segmented although nothing could be cut";
    EXPECT_TRUE(session.getResult().empty());
    return;
  }
  const vornik::CutResult& result = session.getResult();
  ASSERT_TRUE(result.hasSize(scene.width, scene.height));
  long both = 0, either = 0, outside = 0;
  for (int y = 0; y < scene.height; ++y) {
    for (int x = 0; x < scene.width; ++x) {
      const bool fg = result.labels[y * scene.width + x] != 0, disc = scene.inside(x, y);
      const bool in =
          x >= c.box.x && x < c.box.x + c.box.width && y >= c.box.y && y < c.box.y + c.box.height;
      both += fg && disc;
      either += fg || disc;
      outside += fg && !in;
    }
  }
  EXPECT_GT(static_cast<double>(both) / either, 0.9);
  EXPECT_EQ(outside, 0);
}

// The disc (radius 21.6 at 48, 36) with a margin; the whole image.
constexpr seeds::Box AROUND{22, 10, 52, 52};
constexpr seeds::Box WHOLE{0, 0, 96, 72};

INSTANTIATE_TEST_SUITE_P(
    Kinds, SessionBox,
    testing::Values(BoxCase{"refinedBoxAlone", CutSession::CUT_REFINED, false, false, AROUND,
                            CutSession::SNAP_DONE},
                    BoxCase{"refinedBoxAndStrokes", CutSession::CUT_REFINED, true, true, AROUND,
                            CutSession::SNAP_DONE},
                    BoxCase{"classicBoxAlone", CutSession::CUT_CLASSIC, false, false, AROUND,
                            CutSession::SNAP_NO_FOREGROUND_SEED},
                    BoxCase{"classicBoxAndBackgroundStrokes", CutSession::CUT_CLASSIC, false, true,
                            AROUND, CutSession::SNAP_NO_FOREGROUND_SEED},
                    BoxCase{"classicBoxAndForegroundStrokes", CutSession::CUT_CLASSIC, true, false,
                            AROUND, CutSession::SNAP_DONE},
                    BoxCase{"refinedWholeImageBoxAlone", CutSession::CUT_REFINED, false, false,
                            WHOLE, CutSession::SNAP_NO_SEEDS},
                    BoxCase{"refinedWholeImageBoxAndBackgroundStrokes", CutSession::CUT_REFINED,
                            false, true, WHOLE, CutSession::SNAP_DONE}),
    [](const testing::TestParamInfo<BoxCase>& info) { return info.param.name; });

// A box is clipped to the image or refused when nothing of it is inside; clearing it brings
// back the need for both kinds of stroke; a new box reaches the classic cut's colour models
// even when the strokes stay the same.
TEST(SessionBox, SetClearAndChangeTheBox) {
  const cutscene::Scene scene = cutscene::makeScene(96, 72);
  const ITImage none = seedsKeeping(scene, false, false);
  const ITImage foreground = seedsKeeping(scene, true, false);
  CutSession session(cutscene::makeImage(scene), CutSession::QUIET);
  EXPECT_EQ(session.getBox(), nullptr);
  EXPECT_FALSE(session.setBox(seeds::Box{96, 0, 5, 5}));
  EXPECT_FALSE(session.setBox(seeds::Box{10, 10, 0, 5}));
  EXPECT_EQ(session.getBox(), nullptr);
  ASSERT_TRUE(session.setBox(seeds::Box{-10, 60, 200, 40}));
  ASSERT_NE(session.getBox(), nullptr);
  EXPECT_EQ(session.getBox()->x, 0);
  EXPECT_EQ(session.getBox()->y, 60);
  EXPECT_EQ(session.getBox()->width, 96);
  EXPECT_EQ(session.getBox()->height, 12);
  session.setCut(CutSession::CUT_REFINED);
  testing::internal::CaptureStdout();
  EXPECT_EQ(session.snap(&none, true, 35), CutSession::SNAP_DONE);
  session.clearBox();
  EXPECT_EQ(session.getBox(), nullptr);
  EXPECT_EQ(session.snap(&none, true, 35), CutSession::SNAP_NO_SEEDS);

  // The classic cut with one set of strokes under two boxes: the second snap counts the seeds
  // as unchanged, yet cuts as a fresh session with the second box does.
  const seeds::Box first{22, 10, 52, 52}, second{10, 4, 76, 64};
  session.setCut(CutSession::CUT_CLASSIC);
  ASSERT_TRUE(session.setBox(first));
  ASSERT_EQ(session.snap(&foreground, true, 35), CutSession::SNAP_DONE);
  ASSERT_TRUE(session.setBox(second));
  ASSERT_EQ(session.snap(&foreground, false, 35), CutSession::SNAP_DONE);
  CutSession fresh(cutscene::makeImage(scene), CutSession::QUIET);
  fresh.setCut(CutSession::CUT_CLASSIC);
  ASSERT_TRUE(fresh.setBox(second));
  ASSERT_EQ(fresh.snap(&foreground, true, 35), CutSession::SNAP_DONE);
  testing::internal::GetCapturedStdout();
  const long n = session.getResult().pixels();
  EXPECT_TRUE(std::equal(session.getResult().labels.get(), session.getResult().labels.get() + n,
                         fresh.getResult().labels.get()));
  // The background model is built from the seeds around the second box.
  const ITImage& kept = *session.getBgColours();
  const ITImage& made = *fresh.getBgColours();
  long differing = 0;
  for (int y = 0; y < kept.getHeight(); ++y) {
    differing +=
        std::memcmp(kept.getRow(y), made.getRow(y), 3 * static_cast<size_t>(kept.getWidth())) != 0;
  }
  EXPECT_EQ(differing, 0);
}

TEST(SessionSeeds, SeedsOfAnotherSizeAreRefused) {
  const cutscene::Scene scene = cutscene::makeScene(64, 48);
  const std::unique_ptr<ITImage> seeds = cutscene::makeSeedImage(cutscene::makeScene(48, 64));
  CutSession session(cutscene::makeImage(scene), CutSession::QUIET);
  testing::internal::CaptureStderr();
  EXPECT_EQ(session.snap(seeds.get(), true, 35), CutSession::SNAP_REFUSED);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("CutSession::snap"), std::string::npos);
  EXPECT_TRUE(session.getResult().empty());
}

// A snap that the cut refuses keeps the last labels, also for the classic cut, whose labels are
// written over the last ones: a 4-channel image, which neither cut takes, after a result was
// restored into the session.
TEST(SessionSeeds, ARefusedCutKeepsTheLastLabels) {
  const cutscene::Scene scene = cutscene::makeScene(64, 48);
  const std::unique_ptr<ITImage> seeds = cutscene::makeSeedImage(scene);
  for (const CutSession::CutKind kind : {CutSession::CUT_CLASSIC, CutSession::CUT_REFINED}) {
    CutSession session(std::make_unique<ITImage>(64, 48, 4, IPL_DEPTH_8U, true), CutSession::QUIET);
    session.chooseMethod(SEGMENT_NONE);
    session.setCut(kind);
    vornik::CutResult last;
    last.width = 64;
    last.height = 48;
    last.labels = std::make_unique<uint8_t[]>(64 * 48);
    for (int i = 0; i < 64 * 48; ++i) last.labels[i] = i % 3 == 0;
    session.restoreResult(std::move(last));
    testing::internal::CaptureStderr();
    EXPECT_EQ(session.snap(seeds.get(), true, 35), CutSession::SNAP_REFUSED) << kind;
    testing::internal::GetCapturedStderr();
    const vornik::CutResult& kept = session.getResult();
    ASSERT_TRUE(kept.hasSize(64, 48)) << kind;
    for (int i = 0; i < 64 * 48; ++i) ASSERT_EQ(kept.labels[i], i % 3 == 0 ? 1 : 0) << kind;
  }
}

// A classic snap after new strokes reuses what the region graph read of the held regions at
// the first snap; it cuts as a new session that segments and cuts with those strokes at once.
// After a segmentation image is loaded from outside, the regions' colours are read afresh.
class ClassicLaterSnaps : public testing::TestWithParam<SegmentMethod> {};

TEST_P(ClassicLaterSnaps, CutAsAFreshSession) {
  const cutscene::Scene scene = cutscene::makeScene(96, 72);
  const std::unique_ptr<ITImage> first = cutscene::makeSeedImage(scene);
  ITImage later(*first);
  for (int x = 0; x < scene.width; ++x) std::memcpy(later(x, 12, 0), seeds::BACKGROUND, 4);
  for (int x = 30; x < 60; ++x) std::memcpy(later(x, 36, 0), seeds::FOREGROUND, 4);
  auto labelsOf = [](const CutSession& session) {
    const vornik::CutResult& r = session.getResult();
    return std::vector<int>(r.labels.get(), r.labels.get() + r.pixels());
  };
  testing::internal::CaptureStdout();
  CutSession session(cutscene::makeImage(scene), CutSession::QUIET);
  session.chooseMethod(GetParam());
  session.setCut(CutSession::CUT_CLASSIC);
  ASSERT_EQ(session.snap(first.get(), true, 35), CutSession::SNAP_DONE);
  ASSERT_EQ(session.snap(&later, true, 35), CutSession::SNAP_DONE);
  CutSession fresh(cutscene::makeImage(scene), CutSession::QUIET);
  fresh.chooseMethod(GetParam());
  fresh.setCut(CutSession::CUT_CLASSIC);
  ASSERT_EQ(fresh.snap(&later, true, 35), CutSession::SNAP_DONE);
  EXPECT_TRUE(labelsOf(session) == labelsOf(fresh));

  testing::internal::GetCapturedStdout();

  // New region colours (the segmentation image replaced from outside, as Load Segment does):
  // the next snap cuts (flow and labels) as a call that reads them afresh.
  if (GetParam() != SEGMENT_NONE) {
    ITImage* colours = session.getSegImage();
    for (int y = 0; y < colours->getHeight(); ++y)
      std::memset(colours->getRow(y), 128, static_cast<size_t>(colours->getWidth()) * 3);
    session.markSegmentationValid();
    testing::internal::CaptureStdout();
    ASSERT_EQ(session.snap(&later, false, 35), CutSession::SNAP_DONE);
    const std::string snapped = testing::internal::GetCapturedStdout();
    std::unique_ptr<int[]> identity;
    const RegionMap map = session.regionMap(&identity);
    testing::internal::CaptureStdout();
    std::unique_ptr<int[]> direct(Vornik(map.colour, session.getFgColours(), session.getBgColours(),
                                         &later, map.labels, map.count, 35));
    EXPECT_EQ(snapped, testing::internal::GetCapturedStdout());
    ASSERT_NE(direct, nullptr);
    EXPECT_TRUE(std::equal(direct.get(), direct.get() + scene.width * scene.height,
                           session.getResult().labels.get()));
  }
}

INSTANTIATE_TEST_SUITE_P(Methods, ClassicLaterSnaps,
                         testing::Values(SEGMENT_WATERSHED, SEGMENT_MEANSHIFT, SEGMENT_NONE));

// Several objects of one colour with a stroke on one: the refined cut keeps them all, unless
// it is told to keep only the pieces that hold a foreground stroke.
TEST(SessionPieces, OnlyStrokedPiecesKeepsTheStrokedObjectAlone) {
  const int w = 120, h = 80;
  auto image = std::make_unique<ITImage>(w, h, 3, IPL_DEPTH_8U, false);
  ITImage seeds(w, h, 4, IPL_DEPTH_8U, false);
  std::vector<bool> object(static_cast<size_t>(w) * h);
  const int centres[3][2] = {{25, 40}, {60, 40}, {95, 40}};
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      bool inside = false;
      for (const auto& c : centres) inside = inside || std::hypot(x - c[0], y - c[1]) < 12;
      object[static_cast<size_t>(y) * w + x] = inside;
      unsigned char* p = static_cast<unsigned char*>((*image)(x, y, 0));
      const int n = (x * 7 + y * 13) % 9;
      p[0] = static_cast<unsigned char>(inside ? 210 + n : 40 + n);
      p[1] = static_cast<unsigned char>(inside ? 150 + n : 70 + n);
      p[2] = static_cast<unsigned char>(inside ? 40 + n : 140 + n);
      const bool fg = std::abs(x - 25) < 4 && std::abs(y - 40) < 2;
      const bool bg = y < 4;
      std::memcpy(seeds(x, y, 0),
                  fg   ? seeds::FOREGROUND
                  : bg ? seeds::BACKGROUND
                       : seeds::UNMARKED,
                  4);
    }
  }
  for (const bool only : {false, true}) {
    CutSession session(std::make_unique<ITImage>(*image), CutSession::QUIET);
    session.setWorkingImage("");
    session.setCut(CutSession::CUT_REFINED);
    session.setOnlyStrokedPieces(only);
    testing::internal::CaptureStdout();
    ASSERT_EQ(session.snap(&seeds, true, 35), CutSession::SNAP_DONE);
    testing::internal::GetCapturedStdout();
    const uint8_t* labels = session.getResult().labels.get();
    for (int k = 0; k < 3; ++k) {
      const int centre = centres[k][1] * w + centres[k][0];
      EXPECT_EQ(labels[centre], k == 0 || !only ? 1 : 0) << "object " << k << " only " << only;
    }
    long wrong = 0;
    for (int i = 0; i < w * h; ++i) {
      const bool want = object[i] && (!only || i % w < 45);
      wrong += (labels[i] != 0) != want;
    }
    EXPECT_LT(wrong, w * h / 100) << "only " << only;
  }
}

// Compact colour models give the cut the same cluster lists: the same labels on a first snap,
// on a later snap that reuses the models, and after new strokes.
class CompactModels : public testing::TestWithParam<SegmentMethod> {};

TEST_P(CompactModels, CutAsTheFullSizeModels) {
  const cutscene::Scene scene = cutscene::makeScene(64, 48);
  std::unique_ptr<ITImage> seeds = cutscene::makeSeedImage(scene);
  CutSession full(cutscene::makeImage(scene), CutSession::QUIET);
  CutSession compact(cutscene::makeImage(scene), CutSession::QUIET);
  full.setCut(CutSession::CUT_CLASSIC);
  compact.setCut(CutSession::CUT_CLASSIC);
  compact.setCompactModels(true);
  const int pixels = scene.width * scene.height;
  for (CutSession* session : {&full, &compact}) session->chooseMethod(GetParam());
  struct Snap {
    bool seedsChanged;
    int edgePenalty;
  };
  for (const Snap& snap : {Snap{true, 35}, Snap{false, 80}, Snap{true, 20}}) {
    if (snap.seedsChanged && snap.edgePenalty == 20) {
      // A new background stroke over the disc's edge.
      for (int x = 0; x < scene.width; ++x) std::memcpy((*seeds)(x, 10, 0), seeds::BACKGROUND, 4);
    }
    testing::internal::CaptureStdout();
    ASSERT_EQ(full.snap(seeds.get(), snap.seedsChanged, snap.edgePenalty), CutSession::SNAP_DONE);
    ASSERT_EQ(compact.snap(seeds.get(), snap.seedsChanged, snap.edgePenalty),
              CutSession::SNAP_DONE);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(
        std::vector<int>(full.getResult().labels.get(), full.getResult().labels.get() + pixels),
        std::vector<int>(compact.getResult().labels.get(),
                         compact.getResult().labels.get() + pixels));
    EXPECT_LE(compact.getFgColours()->getWidth(), 64);
    EXPECT_EQ(compact.getFgColours()->getHeight(), 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Methods, CompactModels,
                         testing::Values(SEGMENT_WATERSHED, SEGMENT_MEANSHIFT, SEGMENT_NONE));

// The refusal comes back as false, which leaves the caller to stop before it reads labels from the
// processor.
TEST(SegmentMeanShift, RefusesAFourChannelImage) {
  ITImage image(8, 8, 4, IPL_DEPTH_8U, true);
  ITImage segImage(8, 8, 4, IPL_DEPTH_8U, true);
  msImageProcessor processor;
  EXPECT_FALSE(segmentMeanShift(&image, &segImage, 5, &processor));
}

// The editor's first snap, step by step as VornikWindow::snap runs it: segmentation, region
// map (count read before the labels), colour models, cut, cut-out file.
void snapLikeTheEditor(const ITImage& image, const ITImage& seedImage, SegmentMethod method,
                       int edgePenalty, const char* name) {
  const int w = image.getWidth(), h = image.getHeight();
  ITImage segImage(image);
  // The three owners are declared outside the branches because regionMap points into whichever one
  // is filled, and the cut reads it further down.
  std::unique_ptr<Watershed> wshed;
  std::unique_ptr<msImageProcessor> processor;
  std::unique_ptr<int[]> identity;
  const ITImage* colour = &segImage;
  int* regionMap = nullptr;
  int regionCount = 0;
  if (method == SEGMENT_WATERSHED) {
    wshed.reset(segmentWatershed(&image, &segImage));
    ASSERT_NE(wshed, nullptr);
    // Asking for the labels raises numRegions by one, so swapping these two lines would pass the
    // cut a different count.
    regionCount = wshed->numRegions;
    regionMap = wshed->getLabels();
  } else if (method == SEGMENT_MEANSHIFT) {
    processor = std::make_unique<msImageProcessor>();
    ASSERT_TRUE(segmentMeanShift(&image, &segImage, 5, processor.get()));
    regionMap = processor->labels;
    regionCount = processor->regionCount;
  } else {
    identity.reset(identityRegionMap(w, h));
    colour = &image;
    regionMap = identity.get();
    regionCount = w * h;
  }
  ITImage fgIndex(w, h, 1, IPL_DEPTH_8U, true), bgIndex(w, h, 1, IPL_DEPTH_8U, true);
  ITImage fgColours(w, h, 3, IPL_DEPTH_8U, true), bgColours(w, h, 3, IPL_DEPTH_8U, true);
  // The strokes are copied because KMeans and Vornik take the seed image through a non-const
  // pointer, while the caller's image is const here.
  ITImage seeds(seedImage);
  KMeans(const_cast<ITImage*>(colour), &seeds, &fgIndex, &bgIndex, &fgColours, &bgColours);
  std::unique_ptr<int[]> results(
      Vornik(colour, &fgColours, &bgColours, &seeds, regionMap, regionCount, edgePenalty));
  ASSERT_NE(results, nullptr);
  ITImage resultImage(w, h, 3, IPL_DEPTH_32F, true);
  // The pixels come from the original image and not from colour, which may be the segmented one,
  // so the cut-out shows the picture's own colours.
  composeCutout(results.get(), &image, &resultImage);
  ASSERT_TRUE(writeCutout(&resultImage, name));
}

// The same method twice: as the value the library takes and as the word the program's --segment
// option takes. The two must agree, or the test would compare different cuts.
struct SameFileCase {
  SegmentMethod method;
  const char* option;
  int edgePenalty;
};

std::ostream& operator<<(std::ostream& out, const SameFileCase& c) {
  return out << c.option << " " << c.edgePenalty;
}

class CommandAndSnap : public ::testing::TestWithParam<SameFileCase> {};

TEST_P(CommandAndSnap, WriteIdenticalFiles) {
  const SameFileCase& c = GetParam();
  const cutscene::Scene scene = cutscene::makeScene(160, 120);
  ASSERT_TRUE(cuttest::writeScene(scene, "scene.png", "seeds.png"));
  // The editor works on the image as read from the file.
  std::unique_ptr<ITImage> image(imageio::read("scene.png"));
  std::unique_ptr<ITImage> seeds = cutscene::makeSeedImage(scene);
  ASSERT_NE(image, nullptr);
  snapLikeTheEditor(*image, *seeds, c.method, c.edgePenalty, "snap.png");
  const cuttest::CommandRun run = cuttest::runCut(
      std::string("--cut classic scene.png seeds.png --out command.png --segment ") + c.option +
      " --edge-penalty " + std::to_string(c.edgePenalty));
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string snapFile = cuttest::readFile("snap.png");
  EXPECT_FALSE(snapFile.empty());
  EXPECT_TRUE(snapFile == cuttest::readFile("command.png"));
}

INSTANTIATE_TEST_SUITE_P(Methods, CommandAndSnap,
                         ::testing::Values(SameFileCase{SEGMENT_WATERSHED, "watershed", 35},
                                           SameFileCase{SEGMENT_MEANSHIFT, "meanshift", 35},
                                           SameFileCase{SEGMENT_NONE, "none", 35},
                                           SameFileCase{SEGMENT_NONE, "none", 90}),
                         [](const ::testing::TestParamInfo<SameFileCase>& info) {
                           // The penalty is part of the name because test names must be unique:
                           // "none" occurs twice, as none_35 and none_90.
                           return std::string(info.param.option) + "_" +
                                  std::to_string(info.param.edgePenalty);
                         });

}  // namespace
