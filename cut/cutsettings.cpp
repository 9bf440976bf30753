// Reading values of the cut settings against their table: numbers within their ranges,
// spellings of the methods and cuts, and the messages that refuse the others.
#include "cutsettings.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "cutpipeline.h"
#include "cutsession.h"

namespace vornik {

// A spelling's place in its row is the enum value it stands for.
static_assert(SEGMENT_WATERSHED == 0 && SEGMENT_MEANSHIFT == 1 && SEGMENT_NONE == 2 &&
                  std::size(SEGMENT_SPELLINGS) == 3,
              "SEGMENT_SPELLINGS follow SegmentMethod");
// readChoice returns a spelling's place and defaultChoice casts a place to the enum, so reordering
// either side alone would silently select the other cut.
static_assert(CutSession::CUT_CLASSIC == 0 && CutSession::CUT_REFINED == 1 &&
                  std::size(CUT_SPELLINGS) == 2,
              "CUT_SPELLINGS follow CutSession::CutKind");
// REGION_SIZE is the last NumberId, so its value plus one is the row count. An id added after it
// must take its place here; the order of the rows is not checked.
static_assert(std::size(NUMBER_SETTINGS) == REGION_SIZE + 1, "one row per NumberId");
static_assert(std::size(CHOICE_SETTINGS) == CUT + 1, "one row per ChoiceId");
static_assert(std::size(FLAG_SETTINGS) == ONLY_STROKED_PIECES + 1, "one row per FlagId");

std::string optionName(const char* name) {
  std::string option = std::string("--") + name;
  for (char& c : option) {
    if (c == '_') c = '-';
  }
  return option;
}

SettingVerdict readNumber(const NumberSetting& setting, const std::string& text,
                          const std::string& spelledName) {
  SettingVerdict verdict;
  // Empty text must not reach strtol: it would give 0 with end on the terminator, which a range
  // starting at 0 would accept.
  if (!text.empty()) {
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it, so an earlier error would otherwise
    // refuse a good number.
    errno = 0;
    const long parsed = std::strtol(text.c_str(), &end, 10);
    // The end test refuses "35x", where parsing stops at the x. The range is checked while the
    // value is still a long, so the cast to int below cannot change it.
    if (errno == 0 && *end == '\0' && parsed >= setting.lowest && parsed <= setting.highest) {
      verdict.accepted = true;
      verdict.value = static_cast<int>(parsed);
      return verdict;
    }
  }
  verdict.message = spelledName + " takes a whole number" +
                    (setting.unit != nullptr ? std::string(" of ") + setting.unit : "") + " from " +
                    std::to_string(setting.lowest) + " to " + std::to_string(setting.highest) +
                    ", not '" + text + "'";
  return verdict;
}

SettingVerdict readChoice(const ChoiceSetting& setting, const std::string& text,
                          const std::string& spelledName) {
  SettingVerdict verdict;
  for (int k = 0; k < setting.count; ++k) {
    if (text == setting.spellings[k]) {
      verdict.accepted = true;
      verdict.value = k;
      return verdict;
    }
  }
  verdict.message = spelledName + " takes " + spellingList(setting) + ", not '" + text + "'";
  return verdict;
}

bool readBox(const std::string& text, const std::string& spelledName, seeds::Box* box,
             std::string* message) {
  long value[4] = {0, 0, 0, 0};
  const char* at = text.c_str();
  bool good = true;
  for (int k = 0; k < 4 && good; ++k) {
    // strtol would skip blanks and take a sign: only digits (and a sign on x and y) pass.
    const bool sign = (*at == '-' || *at == '+') && k < 2;
    // A sign is looked past but stays in the text for strtol to read. Text that ends early shows
    // its terminator here and is refused, as "1,2," is at the third value.
    good = std::isdigit(static_cast<unsigned char>(at[sign ? 1 : 0])) != 0;
    if (!good) break;
    char* end = nullptr;
    errno = 0;
    value[k] = std::strtol(at, &end, 10);
    // A long may be wider than an int, hence the limits. The first three values must end at a
    // comma and the fourth at the terminator, so "1,2,3,4,5" fails on its fourth.
    good = errno == 0 && value[k] >= INT_MIN && value[k] <= INT_MAX && *end == (k < 3 ? ',' : '\0');
    // After the fourth value this points past the terminator, but the loop ends before reading
    // there.
    at = end + 1;
  }
  if (good && value[2] >= 1 && value[3] >= 1) {
    *box = seeds::Box{static_cast<int>(value[0]), static_cast<int>(value[1]),
                      static_cast<int>(value[2]), static_cast<int>(value[3])};
    return true;
  }
  *message = spelledName +
             " takes X,Y,W,H (four whole numbers, width and height at least 1), not '" + text + "'";
  return false;
}

bool fitBox(const seeds::Box& box, int width, int height, const std::string& spelledName,
            seeds::Box* clipped, std::string* message) {
  if (seeds::clipBox(box, width, height, clipped)) return true;
  // The message quotes the box as given, before clipping, and tests its size first: an empty box
  // is reported as such wherever it lies.
  const std::string given = std::to_string(box.x) + "," + std::to_string(box.y) + "," +
                            std::to_string(box.width) + "," + std::to_string(box.height);
  *message = box.width < 1 || box.height < 1
                 ? spelledName + " " + given + " has a width or height below 1"
                 : spelledName + " " + given + " lies wholly outside the " + std::to_string(width) +
                       " x " + std::to_string(height) + " image";
  return false;
}

std::string spellingList(const ChoiceSetting& setting, bool markDefault) {
  std::string list;
  for (int k = 0; k < setting.count; ++k) {
    // The last spelling is joined by " or ", earlier ones by a comma: three give "a, b or c", two
    // give "a or b".
    if (k > 0) list += k + 1 == setting.count ? " or " : ", ";
    list += setting.spellings[k];
    if (markDefault && k == setting.defaultValue) list += " (default)";
  }
  return list;
}

}  // namespace vornik
