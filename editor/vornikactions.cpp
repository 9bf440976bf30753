// VornikWindow's cut actions: pre-segmentation, the snap with its reuse of the held segmentation
// and colour models, border marking, the cut-out output, segmentation files and diagnostics.
#include <FL/Fl.H>
#include <FL/Fl_File_Chooser.H>
#include <FL/Fl_Window.H>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "cutpipeline.h"
#include "displaywindow.h"
#include "itimage.h"
#include "itimageio.h"
#include "kmeans.h"
#include "lineimg.h"
#include "msimageprocessor.h"
#include "secondwindow.h"
#include "vornik.h"
#include "vornikwindow.h"
#include "watershed.h"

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
  segStart = std::time(nullptr);
  switch (segMethod) {
    case SEGMENT_WATERSHED: {
      Watershed* made = segmentWatershed(image, segImage);
      if (!made) {
        std::fprintf(stderr, "VornikWindow::segment: the watershed failed; nothing changed\n");
        return;
      }
      delete wshed;
      wshed = made;
      segEnd = std::time(nullptr);
      imageio::write(*segImage, "wshedResults.png");
      lastSegMethod = SEGMENT_WATERSHED;
      break;
    }
    case SEGMENT_MEANSHIFT: {
      std::unique_ptr<msImageProcessor> made(new msImageProcessor());
      if (!segmentMeanShift(image, segImage, regionSize, made.get())) {
        std::fprintf(stderr, "VornikWindow::segment: mean shift failed; nothing changed\n");
        return;
      }
      delete msProcessor;
      msProcessor = made.release();
      segEnd = std::time(nullptr);
      lastSegMethod = SEGMENT_MEANSHIFT;
      break;
    }
    default:
      segEnd = std::time(nullptr);
      break;
  }
  segValid = true;
  segRegionSize = regionSize;
  std::printf("Segmentation took %d seconds.\n\n", static_cast<int>(segEnd - segStart));
  std::fflush(stdout);
}

// Whether the segmenter that the next cut reads its region map from holds one.
bool VornikWindow::heldRegionMap() const {
  if (lastSegMethod == SEGMENT_WATERSHED) return wshed != nullptr;
  return msProcessor != nullptr && msProcessor->labels != nullptr;
}

void VornikWindow::snap() {
  BusyCursor busy(this, w2);
  const int width = image->getWidth();
  const int height = image->getHeight();

  // Colour models, with the segmentation they are built on.
  if (presegment) {
    if (segValid && segRegionSize == regionSize && heldRegionMap()) {
      if (display->getSeedsChanged())
        KMeans(segImage, seedImage, fgIndex, bgIndex, fgColours, bgColours);
    } else {
      segment();
      if (!segValid) {
        std::fprintf(stderr, "VornikWindow::snap: no segmentation; the previous result is kept\n");
        return;
      }
      KMeans(segImage, seedImage, fgIndex, bgIndex, fgColours, bgColours);
    }
  } else if (display->getSeedsChanged()) {
    KMeans(image, seedImage, fgIndex, bgIndex, fgColours, bgColours);
  }

  // Region map, count and colour image of the cut.
  std::unique_ptr<int[]> identity;
  int* regionMap = nullptr;
  int regionCount = 0;
  const ITImage* colour = segImage;
  if (!presegment) {
    identity.reset(identityRegionMap(width, height));
    regionMap = identity.get();
    regionCount = width * height;
    colour = image;
  } else if (lastSegMethod == SEGMENT_WATERSHED && wshed) {
    // Read the count first: the first getLabels() shifts the labels and raises the count.
    regionCount = wshed->numRegions;
    regionMap = wshed->getLabels();
  } else if (lastSegMethod != SEGMENT_WATERSHED && msProcessor) {
    regionMap = msProcessor->labels;
    regionCount = msProcessor->regionCount;
  }
  if (!regionMap) {
    std::fprintf(stderr, "VornikWindow::snap: no region map; the previous result is kept\n");
    return;
  }

  int* cut = Vornik(colour, fgColours, bgColours, seedImage, regionMap, regionCount, edgePenalty);
  if (!cut) {
    std::fprintf(stderr, "VornikWindow::snap: the cut was refused; the previous result is kept\n");
    return;
  }
  delete[] results;
  results = cut;

  display->resetMarks();
  markBorder(results, image);
  OutputResults(results, image);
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
  writeCutout(resultImage, "VORNIK_OUT_foreground.png");
  w2->updateImage(resultImage);
  w2->show();
}

int* VornikWindow::getResults() {
  return results;
}

void VornikWindow::saveSegment() {
  const char* chosen = fl_file_chooser("Save Segmented File as: ", "*.bmp", nullptr, 0);
  if (!chosen) return;
  const std::string path = chosen;
  imageio::write(*segImage, path.c_str());
}

void VornikWindow::loadSegment() {
  const char* chosen = fl_file_chooser("Load Segmented Image: ", "*.bmp", nullptr, 0);
  if (!chosen) return;
  const std::string path = chosen;
  std::unique_ptr<ITImage> loaded(imageio::read(path.c_str()));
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
  const int columns = std::min(loaded->getWidth(), image->getWidth());
  const size_t rowBytes =
      static_cast<size_t>(columns) * loaded->getNumChannels() * loaded->getBPC();
  for (int y = 0; y < rows; ++y)
    std::copy_n(static_cast<const char*>(loaded->getRow(y)), rowBytes,
                static_cast<char*>(segImage->getRow(y)));
  segValid = true;
}

void VornikWindow::writeDiagnostics() {
  LineImg(segImage, mask, lineImage);
  imageio::write(*lineImage, "imgout.jpg");
  imageio::write(*segImage, "segout.jpg");
}
