// Reading values of the cut settings against their table: numbers within their ranges,
// spellings of the methods and cuts, and the messages that refuse the others.
#include "cutsettings.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "cutpipeline.h"
#include "cutsession.h"

namespace vornik {

// A spelling's place in its row is the enum value it stands for.
static_assert(SEGMENT_WATERSHED == 0 && SEGMENT_MEANSHIFT == 1 && SEGMENT_NONE == 2 &&
                  std::size(SEGMENT_SPELLINGS) == 3,
              "SEGMENT_SPELLINGS follow SegmentMethod");
static_assert(CutSession::CUT_CLASSIC == 0 && CutSession::CUT_REFINED == 1 &&
                  std::size(CUT_SPELLINGS) == 2,
              "CUT_SPELLINGS follow CutSession::CutKind");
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
  if (!text.empty()) {
    char* end = nullptr;
    errno = 0;
    const long parsed = std::strtol(text.c_str(), &end, 10);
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

std::string spellingList(const ChoiceSetting& setting, bool markDefault) {
  std::string list;
  for (int k = 0; k < setting.count; ++k) {
    if (k > 0) list += k + 1 == setting.count ? " or " : ", ";
    list += setting.spellings[k];
    if (markDefault && k == setting.defaultValue) list += " (default)";
  }
  return list;
}

}  // namespace vornik
