// The settings of a cut, declared once: each number's name, default and range, and the
// spellings of the methods and cuts, read by vornik-cut, the Python module and the editor.
#ifndef CUT_CUTSETTINGS_H
#define CUT_CUTSETTINGS_H

#include <iterator>
#include <string>

#include "seeds.h"

namespace vornik {

// A whole-number setting. name is the canonical spelling, as Python's keyword arguments write
// it ("edge_penalty"); the command's option is derived from it (optionName). unit is what the
// number counts, or nullptr.
struct NumberSetting {
  const char* name;
  int defaultValue;
  int lowest;
  int highest;
  const char* unit;
  const char* description;
};

// The numbers, in the order of NUMBER_SETTINGS.
enum NumberId { EDGE_PENALTY, REGION_SIZE };

// 10000 is a block of 100 x 100 pixels: a larger smallest mean shift region no longer
// pre-segments anything but merges the image into a few regions.
inline constexpr NumberSetting NUMBER_SETTINGS[] = {
    {"edge_penalty", 35, 0, 100, nullptr, "weight of the colour models"},
    {"region_size", 5, 0, 10000, "pixels", "smallest mean shift region"},
};

// The row of a number; the table lives as long as the program.
constexpr const NumberSetting& numberSetting(NumberId id) {
  return NUMBER_SETTINGS[id];
}

// A setting that takes one of a few spellings. The spelling at place k stands for the value k
// of the setting's enum (SegmentMethod, CutSession::CutKind): this header cannot name
// CutSession, which reads its defaults from here, so cutsettings.cpp checks the places against
// the enums when it is compiled.
struct ChoiceSetting {
  const char* name;
  const char* const* spellings;
  int count;
  int defaultValue;
  const char* description;
};

inline constexpr const char* SEGMENT_SPELLINGS[] = {"watershed", "meanshift", "none"};
inline constexpr const char* CUT_SPELLINGS[] = {"classic", "refined"};

// The choices, in the order of CHOICE_SETTINGS.
enum ChoiceId { SEGMENT, CUT };

// vornik-cut, the Python module and the batch command default to the refined cut, which
// follows object edges more closely; the editor keeps the classic cut (EDITOR_CUT_DEFAULT).
inline constexpr ChoiceSetting CHOICE_SETTINGS[] = {
    {"segment", SEGMENT_SPELLINGS, static_cast<int>(std::size(SEGMENT_SPELLINGS)), 0,
     "pre-segmentation"},
    {"cut", CUT_SPELLINGS, static_cast<int>(std::size(CUT_SPELLINGS)), 1, "the graph cut"},
};

// The editor's own default cut, a place among CUT_SPELLINGS: the classic cut, with which the
// editor has always started (it remembers the user's last choice; see editor/editormemory.h).
inline constexpr int EDITOR_CUT_DEFAULT = 0;

// A switch, off unless a front end turns it on by its name (the command's option of that
// name, the module's keyword set to True, a toggle of the editor).
struct FlagSetting {
  const char* name;
  bool defaultValue;
  const char* description;
};

// The switches, in the order of FLAG_SETTINGS.
enum FlagId { ONLY_STROKED_PIECES };

inline constexpr FlagSetting FLAG_SETTINGS[] = {
    {"only_stroked_pieces", false,
     "refined cut: foreground pieces without a stroke become background"},
};

// The row of a switch.
constexpr const FlagSetting& flagSetting(FlagId id) {
  return FLAG_SETTINGS[id];
}

// The row of a choice.
constexpr const ChoiceSetting& choiceSetting(ChoiceId id) {
  return CHOICE_SETTINGS[id];
}

// The box a cut may start from: its name (the command's option "--box X,Y,W,H", the module's
// keyword box=(x, y, w, h)) and what it does.
inline constexpr const char* BOX_NAME = "box";
inline constexpr const char* BOX_DESCRIPTION =
    "a rectangle around the object: outside it is background";

// Reads text as a box "X,Y,W,H": four whole decimal numbers (a sign taken on X and Y) joined
// by commas, nothing else, W and H at least 1. True with *box set, or false with *message
// "<spelledName> takes X,Y,W,H (four whole numbers, width and height at least 1), not '<text>'".
bool readBox(const std::string& text, const std::string& spelledName, seeds::Box* box,
             std::string* message);

// box clipped to a width x height image into *clipped; false with *message ("<spelledName>
// x,y,w,h lies wholly outside the W x H image" or names the width or height below 1) when no
// pixel of the image is left.
bool fitBox(const seeds::Box& box, int width, int height, const std::string& spelledName,
            seeds::Box* clipped, std::string* message);

// The outcome of reading one value of a setting. When accepted, value holds it (a number, or
// the enum value of a spelling); otherwise message says why, starting with the setting's name
// as it was given to the reading function, without a line break.
struct SettingVerdict {
  bool accepted = false;
  int value = 0;
  std::string message;
};

// The command-line option of a setting: "--" and the name with '-' for '_' ("--edge-penalty").
std::string optionName(const char* name);

// Reads text as a whole decimal number within setting's range (leading blanks and a sign are
// taken, as strtol takes them). spelledName is the setting's name as the caller's user wrote
// it ("--region-size", "region_size"); a refusal reads "<spelledName> takes a whole number [of
// <unit>] from <lowest> to <highest>, not '<text>'".
SettingVerdict readNumber(const NumberSetting& setting, const std::string& text,
                          const std::string& spelledName);

// Looks text up among setting's spellings (letter case counts). A refusal reads
// "<spelledName> takes watershed, meanshift or none, not '<text>'".
SettingVerdict readChoice(const ChoiceSetting& setting, const std::string& text,
                          const std::string& spelledName);

// The spellings as a sentence: "watershed, meanshift or none"; with markDefault the default
// one is followed by " (default)".
std::string spellingList(const ChoiceSetting& setting, bool markDefault = false);

// The setting's default spelling.
inline const char* defaultSpelling(const ChoiceSetting& setting) {
  return setting.spellings[setting.defaultValue];
}

// The setting's default as its enum. Kind must be the enum of setting.
template <typename Kind>
constexpr Kind defaultChoice(const ChoiceSetting& setting) {
  return static_cast<Kind>(setting.defaultValue);
}

// readChoice, with the value as the setting's enum: true and *value set when text is one of
// the spellings; false after *message is set otherwise. Kind must be the enum of setting.
template <typename Kind>
bool readChoice(const ChoiceSetting& setting, const std::string& text,
                const std::string& spelledName, Kind* value, std::string* message) {
  const SettingVerdict verdict = readChoice(setting, text, spelledName);
  if (!verdict.accepted) {
    *message = verdict.message;
    return false;
  }
  *value = static_cast<Kind>(verdict.value);
  return true;
}

}  // namespace vornik

#endif
