// VornikWindow's cut actions: pre-segmentation, the snap with its reuse of the held segmentation
// and colour models, border marking, the cut-out output, segmentation files and diagnostics.
#include <FL/Fl.H>
#include <FL/Fl_File_Chooser.H>
#include <FL/Fl_Window.H>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cutpipeline.h"
#include "displaywindow.h"
#include "itimage.h"
#include "itimageio.h"
#include "lineimg.h"
#include "secondwindow.h"
#include "vornikwindow.h"

namespace {

// The wait cursor over both windows while an action blocks the event loop; nested actions (a
// snap that segments) keep it until the outermost one ends.
class BusyCursor {
 public:
  BusyCursor(Fl_Window* editor, Fl_Window* result) : editor_(editor), result_(result) {
    if (depth_++ > 0) return;
    set(FL_CURSOR_WAIT);
    Fl::flush();
  }
  ~BusyCursor() {
    if (--depth_ == 0) set(FL_CURSOR_DEFAULT);
  }
  BusyCursor(const BusyCursor&) = delete;
  BusyCursor& operator=(const BusyCursor&) = delete;

 private:
  void set(Fl_Cursor cursor) {
    if (editor_ && editor_->shown()) editor_->cursor(cursor);
    if (result_ && result_->shown()) result_->cursor(cursor);
  }
  static int depth_;
  Fl_Window* editor_;
  Fl_Window* result_;
};

int BusyCursor::depth_ = 0;

void printLine(const char* text) {
  std::fputs(text, stdout);
  std::fflush(stdout);
}

}  // namespace

void VornikWindow::segment() {
  BusyCursor busy(this, w2);
  session->segment();
}

void VornikWindow::snap() {
  BusyCursor busy(this, w2);
  switch (session->snap(seedImage, display->getSeedsChanged(), edgePenalty)) {
    case CutSession::SNAP_DONE:
      break;
    case CutSession::SNAP_NO_SEGMENTATION:
      std::fprintf(stderr, "VornikWindow::snap: no segmentation; the previous result is kept\n");
      return;
    case CutSession::SNAP_NO_REGION_MAP:
      std::fprintf(stderr, "VornikWindow::snap: no region map; the previous result is kept\n");
      return;
    case CutSession::SNAP_REFUSED:
      std::fprintf(stderr,
                   "VornikWindow::snap: the cut was refused; the previous result is kept\n");
      return;
  }
  ITImage* image = session->getImage();
  display->resetMarks();
  markBorder(session->getResults(), image);
  OutputResults(session->getResults(), image);
  display->setSeedsChanged(false);
  damage(FL_DAMAGE_CHILD);
  printLine("** Vornik Completed **\n\n");
}

void VornikWindow::markBorder(int* labels, const ITImage* source) {
  const std::vector<int> points = borderPixels(labels, source->getWidth(), source->getHeight());
  for (size_t i = 0; i + 1 < points.size(); i += 2) display->markPixel(points[i], points[i + 1]);
}

void VornikWindow::OutputResults(int* labels, const ITImage* source) {
  printLine("Outputting Results....\n");
  composeCutout(labels, source, resultImage);
  if (session->mayWrite("VORNIK_OUT_foreground.png")) {
    writeCutout(resultImage, "VORNIK_OUT_foreground.png");
  } else {
    // The same 8-bit steps as a written cut-out, so that the result window shows the same.
    resultImage->convert(3, IPL_DEPTH_8U);
    resultImage->convert(3, IPL_DEPTH_32F);
  }
  w2->updateImage(resultImage);
  w2->show();
}

int* VornikWindow::getResults() {
  return session->getResults();
}

void VornikWindow::saveSegment() {
  const char* chosen = fl_file_chooser("Save Segmented File as: ", "*.bmp", nullptr, 0);
  if (!chosen) return;
  const std::string path = chosen;
  imageio::write(*session->getSegImage(), path.c_str());
}

void VornikWindow::loadSegment() {
  const char* chosen = fl_file_chooser("Load Segmented Image: ", "*.bmp", nullptr, 0);
  if (!chosen) return;
  const std::string path = chosen;
  std::unique_ptr<ITImage> loaded(imageio::read(path.c_str()));
  ITImage* segImage = session->getSegImage();
  if (!loaded) {
    printLine("Err: Image not loaded");
    return;
  }
  if (loaded->getDepth() != segImage->getDepth()) {
    std::fprintf(stderr, "VornikWindow::loadSegment: %s has another sample depth; nothing loaded\n",
                 path.c_str());
    return;
  }
  // Another channel count is converted, so that pixels land on pixels.
  if (loaded->getNumChannels() != segImage->getNumChannels() &&
      !loaded->convert(segImage->getNumChannels(), segImage->getDepth())) {
    std::fprintf(stderr, "VornikWindow::loadSegment: %s cannot be converted; nothing loaded\n",
                 path.c_str());
    return;
  }
  // Only the part that overlaps segImage is copied.
  const int rows = std::min(loaded->getHeight(), segImage->getHeight());
  const int columns = std::min(loaded->getWidth(), segImage->getWidth());
  const size_t rowBytes =
      static_cast<size_t>(columns) * loaded->getNumChannels() * loaded->getBPC();
  for (int y = 0; y < rows; ++y)
    std::copy_n(static_cast<const char*>(loaded->getRow(y)), rowBytes,
                static_cast<char*>(segImage->getRow(y)));
  session->markSegmentationValid();
}

void VornikWindow::writeDiagnostics() {
  LineImg(session->getSegImage(), mask, lineImage);
  if (session->mayWrite("imgout.jpg")) imageio::write(*lineImage, "imgout.jpg");
  if (session->mayWrite("segout.jpg")) imageio::write(*session->getSegImage(), "segout.jpg");
}

void VornikWindow::setSourceFile(const std::string& path) {
  session->setKeptFile(path);
}
