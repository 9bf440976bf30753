// The editor's file dialogs: FLTK's native chooser with the patterns converted and FLTK's own
// chooser's name field made to keep typed paths; and the checks behind the status messages.
#include "filechooser.h"

#include <FL/Fl.H>
#include <FL/Fl_File_Chooser.H>
#include <FL/Fl_File_Input.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Native_File_Chooser.H>
#include <FL/Fl_Return_Button.H>
#include <FL/Fl_Window.H>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

namespace {

// FLTK's own chooser reacts to every change of its name field: at each '/' it changes folder
// and writes the field anew, and completes names as they are typed, so that a typed path comes
// out reordered. Taking the field only at Return (or OK) keeps what was typed. It also hands a
// typed relative name back as it stands, which the native chooser then reads against the
// current folder: the field is made absolute against the folder the chooser shows first.
struct OpenChooser {
  Fl_File_Chooser* chooser = nullptr;
  Fl_File_Input* field = nullptr;
  // The callbacks replaced by absoluteFirst, keyed by their widget.
  std::vector<std::pair<Fl_Widget*, std::pair<Fl_Callback*, void*>>> replaced;
};
OpenChooser openChooser;

void absoluteFirst(Fl_Widget* widget, void*) {
  Fl_File_Input* field = openChooser.field;
  const char* folder = openChooser.chooser ? openChooser.chooser->directory() : nullptr;
  if (field && folder && *folder && field->value()[0] && field->value()[0] != '/') {
    const std::string absolute = std::string(folder) + "/" + field->value();
    field->value(absolute.c_str());
  }
  for (const auto& entry : openChooser.replaced)
    if (entry.first == widget) entry.second.first(widget, entry.second.second);
}

void takeOver(Fl_Widget* widget) {
  for (const auto& entry : openChooser.replaced)
    if (entry.first == widget) return;
  openChooser.replaced.push_back({widget, {widget->callback(), widget->user_data()}});
  widget->callback(absoluteFirst);
}

// Returns whether group holds the name field (and so is FLTK's chooser); takes over the field
// and the OK button.
bool keepTypedNames(Fl_Group* group) {
  bool found = false;
  for (int i = 0; i < group->children(); ++i) {
    Fl_Widget* child = group->child(i);
    if (Fl_File_Input* field = dynamic_cast<Fl_File_Input*>(child)) {
      field->when(FL_WHEN_ENTER_KEY_ALWAYS);
      openChooser.field = field;
      takeOver(field);
      found = true;
    } else if (dynamic_cast<Fl_Return_Button*>(child)) {
      takeOver(child);
    } else if (Fl_Group* inner = child->as_group()) {
      found = keepTypedNames(inner) || found;
    }
  }
  return found;
}

// Runs from the event loop while a dialog is open.
void keepTypedNamesCb(void*) {
  if (openChooser.field) return;
  for (Fl_Window* window = Fl::first_window(); window; window = Fl::next_window(window)) {
    if (!window->modal() || !window->shown() || !keepTypedNames(window)) continue;
    // The chooser's window carries the chooser as its callback data.
    openChooser.chooser = static_cast<Fl_File_Chooser*>(window->user_data());
    return;
  }
}

std::string systemReason(int error) {
  return std::strerror(error);
}

}  // namespace

std::string nativeFilter(const char* patterns) {
  // "Name (pattern)" entries separated by tabs become "Name\tpattern" lines.
  std::string out, entry;
  const std::string text = patterns ? patterns : "";
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\t', start);
    if (end == std::string::npos) end = text.size();
    entry = text.substr(start, end - start);
    const size_t open = entry.rfind(" (");
    if (!entry.empty()) {
      if (!out.empty()) out += '\n';
      if (open != std::string::npos && entry.back() == ')')
        out += entry.substr(0, open) + '\t' + entry.substr(open + 2, entry.size() - open - 3);
      else
        out += entry;
    }
    start = end + 1;
  }
  return out;
}

std::string askForFile(const FileQuestion& question, std::string* problem) {
  if (problem) problem->clear();
  Fl_Native_File_Chooser chooser;
  chooser.title(question.title);
  chooser.type(question.save ? Fl_Native_File_Chooser::BROWSE_SAVE_FILE
                             : Fl_Native_File_Chooser::BROWSE_FILE);
  const std::string filter = nativeFilter(question.patterns);
  chooser.filter(filter.c_str());
  // Without a folder the desktop's dialog would start in its list of recent files, where a
  // typed name searches instead of naming a file.
  std::string folder = question.folder;
  if (folder.empty()) {
    char here[4096];
    if (getcwd(here, sizeof here)) folder = here;
  }
  if (!folder.empty()) chooser.directory(folder.c_str());
  // FLTK's own chooser takes the suggested name as a path: give it the folder too.
  if (!question.name.empty()) {
    const std::string preset = folder.empty() ? question.name : folder + "/" + question.name;
    chooser.preset_file(preset.c_str());
  }
  chooser.options(question.save ? Fl_Native_File_Chooser::SAVEAS_CONFIRM
                                : Fl_Native_File_Chooser::NO_OPTIONS);
  openChooser = OpenChooser();
  Fl::add_check(keepTypedNamesCb);
  const int answer = chooser.show();
  Fl::remove_check(keepTypedNamesCb);
  openChooser = OpenChooser();
  if (answer == 0 && chooser.filename() && *chooser.filename()) return chooser.filename();
  if (answer < 0 && problem) *problem = chooser.errmsg() ? chooser.errmsg() : "the dialog failed";
  return "";
}

std::string readProblem(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return errno == ENOENT ? "no such file" : systemReason(errno);
  if (S_ISDIR(info.st_mode)) return "a folder, not a file";
  if (access(path.c_str(), R_OK) != 0) return systemReason(errno);
  return "";
}

std::string writeProblem(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return "a folder, not a file";
  const std::string folder = folderOf(path);
  if (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
    return "the folder " + folder + " does not exist";
  // access() sees a read-only file system even for root, whom permissions do not stop.
  if (access(folder.c_str(), W_OK | X_OK) != 0) return systemReason(errno);
  return "";
}

std::string folderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string stemOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.find_last_of('.');
  if (dot != std::string::npos && dot > 0) name.erase(dot);
  return name;
}
