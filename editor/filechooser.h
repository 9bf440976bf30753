// The editor's file dialogs and file checks: one question to the desktop's dialog (or FLTK's
// own, made to take typed paths whole), and the reasons a file cannot be read or written.
#ifndef EDITOR_FILECHOOSER_H
#define EDITOR_FILECHOOSER_H

#include <string>

// What a file dialog asks. patterns are in the editor's chooser form ("PNG Files
// (*.png)\tAll Files (*)"); folder is where the dialog starts ("" for the current folder);
// name is the suggested file name ("" for none); save asks for a file to write (one that need
// not exist) instead of one to read.
struct FileQuestion {
  const char* title = "";
  const char* patterns = "";
  std::string folder;
  std::string name;
  bool save = false;
};

// Shows the dialog and blocks until it is answered. Returns the chosen path, "" when the user
// cancelled or the dialog failed; on failure *problem (when given) says why, else it is
// cleared. Where no desktop dialog is installed FLTK's own chooser is used, and its name field
// takes what is typed as it stands until Return (it would otherwise rewrite the field at every
// '/', which garbles typed paths).
std::string askForFile(const FileQuestion& question, std::string* problem = nullptr);

// The patterns in the form of FLTK's native dialog: "PNG Files\t*.png\nAll Files\t*".
std::string nativeFilter(const char* patterns);

// Why path cannot be read as a file: "" when it can, else a short reason ("no such file",
// "a folder", the system's message for the access error).
std::string readProblem(const std::string& path);
// Why a new file cannot be written at path: "" when nothing stands in the way that can be seen
// before writing, else a short reason ("the folder /x does not exist", "a folder", the system's
// message for the folder's access error, such as "Read-only file system").
std::string writeProblem(const std::string& path);

// The folder part of path ("." for a bare name, "/" for a file in the root); the file name
// without folder and extension ("cup" for "/a/cup.png").
std::string folderOf(const std::string& path);
std::string stemOf(const std::string& path);

#endif
