// What the editor remembers between runs: the last cut, brush width and folder, kept in FLTK's
// preferences under $HOME (.fltk/vornik/editor.prefs).
#ifndef EDITOR_EDITORMEMORY_H
#define EDITOR_EDITORMEMORY_H

#include <string>

struct EditorMemory {
  // The cut's place among the cut spellings, -1 when none was remembered.
  int cut = -1;
  // The brush width in image pixels, 0 when none was remembered.
  int brush = 0;
  // The folder of the last file chosen, "" when none was remembered.
  std::string folder;
};

// Reads the remembered values; a missing or unreadable file gives the "none" values.
EditorMemory recallEditorMemory();
// Each stores one value at once (the file is written before returning); a file that cannot be
// written is left as it was, silently: forgetting a preference costs the user nothing else.
void rememberCut(int cut);
void rememberBrush(int brush);
void rememberFolder(const std::string& folder);

#endif
