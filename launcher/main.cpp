// The program's entry: picks an image with a file chooser (or takes the one named on the command
// line), opens the editor window on it and runs the event loop until every window is hidden.
#include <FL/Fl.H>
#include <FL/x.H>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "imagewriter.h"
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

void printUsage() {
  std::printf(
      "Usage: VornikMain [IMAGE]\n"
      "Opens the cut-out editor on IMAGE, or asks for an image with a file chooser when none\n"
      "is given. Paint the object with the left mouse button and the background with the\n"
      "right one, then press \"Snap It!\"; the cut-out is written to\n"
      "VORNIK_OUT_foreground.png in the current folder, and the Export menu writes a\n"
      "transparent cut-out, the mask and the seeds.\n"
      "\n"
      "  -h, --help   print this help and exit\n"
      "\n"
      "and the window system's standard options:\n%s\n",
      Fl::help);
}

}  // namespace

int main(int argc, char** argv) {
  const char* named = nullptr;
  // The look FLTK programs share; a -scheme option replaces it.
  Fl::scheme("plastic");
  for (int i = 1; i < argc;) {
    if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
      printUsage();
      return 0;
    }
    // FLTK's own options (-display, -geometry, -scheme, -title, ...) go to FLTK, before the
    // image or after it; it takes what it knows and moves i past it.
    if (Fl::arg(argc, argv, i) != 0) continue;
    if (argv[i][0] == '-' && argv[i][1] != '\0') {
      std::fprintf(stderr, "VornikMain: unknown option %s (try --help)\n", argv[i]);
      return 2;
    }
    if (named) {
      std::fprintf(stderr, "VornikMain: one image at a time (try --help)\n");
      return 2;
    }
    named = argv[i++];
  }
  if (!openDisplay()) return 1;
  ITImage* image = nullptr;
  std::string path;
  if (named) {
    path = named;
    image = imageio::readRGB8(named);
    if (!image) {
      std::fprintf(stderr, "VornikMain: cannot read %s\n", named);
      return 1;
    }
  }
  // Ask until a readable image is chosen; cancelling ends the program quietly.
  if (!image) image = VornikWindow::chooseImage(&path, "VornikMain");
  if (!image) return 0;
  // The window owns the image and lives until the process ends.
  VornikWindow* window = new VornikWindow(image);
  window->setSourceFile(path);
  window->restoreMemory();
  // With the arguments, the window takes FLTK's options that apply to it (-geometry, -title,
  // -iconic, the colours).
  window->show(argc, argv);
  Fl::run();
  // Files of the last cut may still be on their way to the disk.
  ImageWriter::instance().waitIdle();
  return 0;
}
