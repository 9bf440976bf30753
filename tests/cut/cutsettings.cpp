// The settings table's readers: numbers against their ranges, the spellings of the methods and
// cuts against the enums they stand for, and the messages that refuse the rest.
#include "cutsettings.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>

#include "cutpipeline.h"
#include "cutsession.h"
#include "itimage.h"

namespace {

// One row of the table: text is read for the setting id, and value is compared only when accepted
// is true, so the refused rows carry a plain 0 there.
struct NumberCase {
  vornik::NumberId id;
  const char* text;
  bool accepted;
  int value;
};

// GoogleTest prints a failing parameter through this operator. It finds it by the argument's
// namespace, so the operator has to stay in the same namespace as NumberCase.
std::ostream& operator<<(std::ostream& out, const NumberCase& c) {
  return out << vornik::numberSetting(c.id).name << " '" << c.text << "'";
}

class ReadNumber : public ::testing::TestWithParam<NumberCase> {};

TEST_P(ReadNumber, TakesWholeNumbersWithinTheRangeOnly) {
  const NumberCase& c = GetParam();
  // The last argument is the name a refusal would use for the setting. Here it is a mere "x",
  // since only the quoted text is checked; the full wording has its own test below.
  const vornik::SettingVerdict verdict =
      vornik::readNumber(vornik::numberSetting(c.id), c.text, "x");
  EXPECT_EQ(verdict.accepted, c.accepted) << verdict.message;
  if (c.accepted) {
    EXPECT_EQ(verdict.value, c.value);
    EXPECT_EQ(verdict.message, "");
  } else {
    // The refusal must repeat the text exactly as given, in quotes: "3x" gives "not '3x'" and the
    // empty text gives "not ''".
    EXPECT_NE(verdict.message.find(std::string("not '") + c.text + "'"), std::string::npos)
        << verdict.message;
  }
}

// Each range is tried at both ends and one step beyond them. 4294967297 is 2^32 + 1: cut down to a
// 32-bit int it would be 1, which lies within 0 to 10000, so a reader that narrows before it
// compares would accept it.
INSTANTIATE_TEST_SUITE_P(
    Table, ReadNumber,
    ::testing::Values(NumberCase{vornik::EDGE_PENALTY, "35", true, 35},
                      NumberCase{vornik::EDGE_PENALTY, "0", true, 0},
                      NumberCase{vornik::EDGE_PENALTY, "100", true, 100},
                      NumberCase{vornik::EDGE_PENALTY, "-1", false, 0},
                      NumberCase{vornik::EDGE_PENALTY, "101", false, 0},
                      NumberCase{vornik::EDGE_PENALTY, "3x", false, 0},
                      NumberCase{vornik::EDGE_PENALTY, "3.5", false, 0},
                      NumberCase{vornik::EDGE_PENALTY, "", false, 0},
                      // strtol's own leniency, which the command has always had.
                      NumberCase{vornik::EDGE_PENALTY, " +7", true, 7},
                      NumberCase{vornik::REGION_SIZE, "0", true, 0},
                      NumberCase{vornik::REGION_SIZE, "10000", true, 10000},
                      NumberCase{vornik::REGION_SIZE, "10001", false, 0},
                      NumberCase{vornik::REGION_SIZE, "-1", false, 0},
                      // Beyond int and beyond long: refused, never wrapped into the range.
                      NumberCase{vornik::REGION_SIZE, "4294967297", false, 0},
                      NumberCase{vornik::REGION_SIZE, "99999999999999999999", false, 0}),
    [](const ::testing::TestParamInfo<NumberCase>& info) {
      // Several rows share a setting, so the index keeps the test names unique. GoogleTest takes
      // only letters, digits and underscores here, which binds the settings' names as well.
      return std::string(vornik::numberSetting(info.param.id).name) + "_" +
             std::to_string(info.index);
    });

TEST(CutSettings, RefusalsNameTheSettingAsSpelledWithItsRangeAndUnit) {
  // The message names the setting by the third argument, not by the table, so a caller gets its
  // own spelling back: dashes in this call, an underscore in the next. Only the region size adds a
  // unit, "of pixels".
  EXPECT_EQ(vornik::readNumber(vornik::numberSetting(vornik::EDGE_PENALTY), "101", "--edge-penalty")
                .message,
            "--edge-penalty takes a whole number from 0 to 100, not '101'");
  EXPECT_EQ(vornik::readNumber(vornik::numberSetting(vornik::REGION_SIZE), "20000", "region_size")
                .message,
            "region_size takes a whole number of pixels from 0 to 10000, not '20000'");
  // Spellings are matched with their case: "Watershed" is refused although "watershed" is a
  // method.
  EXPECT_EQ(
      vornik::readChoice(vornik::choiceSetting(vornik::SEGMENT), "Watershed", "--segment").message,
      "--segment takes watershed, meanshift or none, not 'Watershed'");
  EXPECT_EQ(vornik::readChoice(vornik::choiceSetting(vornik::CUT), "", "cut").message,
            "cut takes classic or refined, not ''");
}

TEST(CutSettings, SpellingsStandForTheirEnumValues) {
  const vornik::ChoiceSetting& segment = vornik::choiceSetting(vornik::SEGMENT);
  const vornik::ChoiceSetting& cut = vornik::choiceSetting(vornik::CUT);
  const struct {
    const char* spelling;
    SegmentMethod method;
  } methods[] = {
      {"watershed", SEGMENT_WATERSHED}, {"meanshift", SEGMENT_MEANSHIFT}, {"none", SEGMENT_NONE}};
  for (const auto& m : methods) {
    // Starts on a value other than the expected one: none starts on watershed, the other two start
    // on none. A readChoice that returned true without storing anything would fail the comparison
    // below.
    SegmentMethod method = SEGMENT_NONE == m.method ? SEGMENT_WATERSHED : SEGMENT_NONE;
    std::string message;
    EXPECT_TRUE(vornik::readChoice(segment, m.spelling, "segment", &method, &message));
    EXPECT_EQ(method, m.method) << m.spelling;
  }
  const struct {
    const char* spelling;
    CutSession::CutKind kind;
  } kinds[] = {{"classic", CutSession::CUT_CLASSIC}, {"refined", CutSession::CUT_REFINED}};
  for (const auto& k : kinds) {
    // Starts on the opposite kind for the same reason, so that the value must really have been
    // written.
    CutSession::CutKind kind =
        k.kind == CutSession::CUT_CLASSIC ? CutSession::CUT_REFINED : CutSession::CUT_CLASSIC;
    std::string message;
    EXPECT_TRUE(vornik::readChoice(cut, k.spelling, "cut", &kind, &message));
    EXPECT_EQ(kind, k.kind) << k.spelling;
  }
  // A refused spelling leaves the value as it was.
  CutSession::CutKind kept = CutSession::CUT_REFINED;
  std::string message;
  EXPECT_FALSE(vornik::readChoice(cut, "fast", "--cut", &kept, &message));
  EXPECT_EQ(kept, CutSession::CUT_REFINED);
  EXPECT_EQ(message, "--cut takes classic or refined, not 'fast'");
}

TEST(CutSettings, DefaultsAndNames) {
  EXPECT_EQ(vornik::defaultChoice<SegmentMethod>(vornik::choiceSetting(vornik::SEGMENT)),
            SEGMENT_WATERSHED);
  EXPECT_EQ(vornik::defaultChoice<CutSession::CutKind>(vornik::choiceSetting(vornik::CUT)),
            CutSession::CUT_REFINED);
  // The editor's default is a constant apart from the table's and differs from it: classic here,
  // refined in the table.
  EXPECT_EQ(vornik::EDITOR_CUT_DEFAULT, CutSession::CUT_CLASSIC);
  EXPECT_STREQ(vornik::defaultSpelling(vornik::choiceSetting(vornik::SEGMENT)), "watershed");
  EXPECT_EQ(vornik::numberSetting(vornik::EDGE_PENALTY).defaultValue, 35);
  EXPECT_EQ(vornik::numberSetting(vornik::REGION_SIZE).defaultValue, 5);
  // The second argument asks for the mark "(default)" after the default spelling; the refusals
  // above list the same spellings without it.
  EXPECT_EQ(vornik::spellingList(vornik::choiceSetting(vornik::SEGMENT), true),
            "watershed (default), meanshift or none");
  // An option's name is the setting's with two dashes in front and each underscore turned into a
  // dash.
  EXPECT_EQ(vornik::optionName("edge_penalty"), "--edge-penalty");
  EXPECT_EQ(vornik::optionName("segment"), "--segment");
  // A session starts on the table's defaults.
  CutSession session(std::make_unique<ITImage>(2, 2, 3, IPL_DEPTH_8U, true), CutSession::QUIET);
  // Nothing has been set on the session and no cut is run, so a 2 x 2 image is enough and the
  // getters show the starting values.
  EXPECT_EQ(session.getRegionSize(), vornik::numberSetting(vornik::REGION_SIZE).defaultValue);
  EXPECT_EQ(session.getMethod(),
            vornik::defaultChoice<SegmentMethod>(vornik::choiceSetting(vornik::SEGMENT)));
  EXPECT_EQ(session.getCut(),
            vornik::defaultChoice<CutSession::CutKind>(vornik::choiceSetting(vornik::CUT)));
}

}  // namespace
