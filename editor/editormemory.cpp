// The editor's remembered settings in FLTK's per-user preferences, read afresh each time so that
// a changed $HOME (a test's scratch folder) is followed.
#include "editormemory.h"

#include <FL/Fl_Preferences.H>

#include <cstdlib>

namespace {

const char* const VENDOR = "vornik";
const char* const APPLICATION = "editor";

}  // namespace

EditorMemory recallEditorMemory() {
  Fl_Preferences prefs(Fl_Preferences::USER, VENDOR, APPLICATION);
  EditorMemory memory;
  prefs.get("cut", memory.cut, -1);
  prefs.get("brush", memory.brush, 0);
  char* folder = nullptr;
  if (prefs.get("folder", folder, "") && folder) memory.folder = folder;
  free(folder);
  return memory;
}

void rememberCut(int cut) {
  Fl_Preferences prefs(Fl_Preferences::USER, VENDOR, APPLICATION);
  prefs.set("cut", cut);
  prefs.flush();
}

void rememberBrush(int brush) {
  Fl_Preferences prefs(Fl_Preferences::USER, VENDOR, APPLICATION);
  prefs.set("brush", brush);
  prefs.flush();
}

void rememberFolder(const std::string& folder) {
  Fl_Preferences prefs(Fl_Preferences::USER, VENDOR, APPLICATION);
  prefs.set("folder", folder.c_str());
  prefs.flush();
}
