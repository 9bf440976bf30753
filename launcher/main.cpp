// The program's entry: picks an image with a file chooser, opens the editor window on it and
// runs the event loop until every window is hidden.
#include <FL/Fl.H>
#include <FL/Fl_File_Chooser.H>
#include <FL/x.H>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "itimage.h"
#include "itimageio.h"
#include "vornikwindow.h"

namespace {

// FLTK reports a display it cannot open through Fl::fatal; say what is missing instead.
void noDisplay(const char* format, ...) {
  char reason[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(reason, sizeof reason, format, args);
  va_end(args);
  std::fprintf(stderr,
               "VornikMain: no window system to show the editor on (%s); "
               "set DISPLAY to a running X server\n",
               reason);
  std::exit(1);
}

bool openDisplay() {
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) {
    std::fprintf(stderr, "VornikMain: DISPLAY is not set; the editor needs a running X server\n");
    return false;
  }
  void (*fatal)(const char*, ...) = Fl::fatal;
  Fl::fatal = noDisplay;
  fl_open_display();
  Fl::fatal = fatal;
  return true;
}

}  // namespace

int main(int, char**) {
  if (!openDisplay()) return 1;
  // Ask until a readable image is chosen; cancelling ends the program quietly.
  ITImage* image = nullptr;
  std::string path;
  while (!image) {
    const char* chosen = fl_file_chooser("Load Image: ", "*.png", nullptr, 0);
    if (!chosen) return 0;
    path = chosen;
    image = imageio::readRGB8(path.c_str());
    if (!image)
      std::fprintf(stderr, "VornikMain: cannot read %s; choose another image\n", path.c_str());
  }
  // The window owns the image and lives until the process ends.
  VornikWindow* window = new VornikWindow(image);
  window->setSourceFile(path);
  Fl::scheme("plastic");
  window->show();
  Fl::run();
  return 0;
}
