// VornikWindow's cut actions: pre-segmentation, the snap with its reuse of the held segmentation
// and colour models, border marking, the cut-out output, segmentation files and diagnostics.
#include <FL/Fl.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Window.H>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cutoutputs.h"
#include "cutpipeline.h"
#include "cutsettings.h"
#include "displaywindow.h"
#include "editormemory.h"
#include "filechooser.h"
#include "imagewriter.h"
#include "itimage.h"
#include "itimageio.h"
#include "lineimg.h"
#include "secondwindow.h"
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

std::string withPng(std::string path) {
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) path += ".png";
  return path;
}

bool endsWithPng(const std::string& path) {
  if (path.size() < 4) return false;
  std::string tail = path.substr(path.size() - 4);
  std::transform(tail.begin(), tail.end(), tail.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return tail == ".png";
}

}  // namespace

// Runs the segmenter with the status line telling so. True when a new watershed came out, whose
// region-mean image is then still to be written.
bool VornikWindow::segmentNow() {
  BusyCursor busy(this, w2);
  setStatus("Segmenting\u2026");
  Fl::flush();
  // The segmentation calls no image file routine (the watershed's working image goes to the
  // background writer afterwards), so it runs while earlier files are still being written.
  const Watershed* before = session->getWatershed();
  waitForReaders();  // the segmentation image changes
  if (!session->segment()) {
    setStatus("The segmentation failed (see the error output); nothing changed.");
    return false;
  }
  return session->getWatershed() != before && session->getWatershed() != nullptr;
}

void VornikWindow::segment() {
  if (segmentNow()) writeSegmentationFiles();
  setStatus("Segmented.");
}

void VornikWindow::snap() {
  display->endEdit();
  // Without seeds of both kinds the cut could only label everything alike: say what is missing
  // and keep the previous result (before any segmentation, which would be wasted).
  const seeds::Box* box = display->getBox();
  if (reportMissingSeeds(CutSession::checkSeeds(seedImage, box, session->getCut()))) return;
  if (box) {
    session->setBox(*box);
  } else {
    session->clearBox();
  }
  BusyCursor busy(this, w2);
  // The time the user waits: the segmentation, the cut and the drawing of the result.
  const auto start = std::chrono::steady_clock::now();
  bool seedsChanged = display->getSeedsChanged();
  if (session->getPresegment() && !session->getSegValid()) {
    if (segmentNow()) segmentationFilePending = true;
    if (!session->getSegValid()) {
      std::fprintf(stderr, "VornikWindow::snap: no segmentation; the previous result is kept\n");
      return;
    }
    // A new segmentation needs new colour models, as the cut session would build them.
    seedsChanged = true;
  }
  setStatus("Cutting\u2026");
  Fl::flush();
  const Watershed* before = session->getWatershed();
  waitForReaders();  // the snap may segment again
  const CutSession::SnapStatus result = session->snap(seedImage, seedsChanged, edgePenalty);
  if (session->getWatershed() != before && session->getWatershed()) segmentationFilePending = true;
  if (reportMissingSeeds(result)) return;
  const char* refusal = nullptr;
  switch (result) {
    case CutSession::SNAP_DONE:
    case CutSession::SNAP_NO_SEEDS:
    case CutSession::SNAP_NO_FOREGROUND_SEED:
    case CutSession::SNAP_NO_BACKGROUND_SEED:
      break;
    case CutSession::SNAP_NO_SEGMENTATION:
      refusal = "no segmentation";
      break;
    case CutSession::SNAP_NO_REGION_MAP:
      refusal = "no region map";
      break;
    case CutSession::SNAP_REFUSED:
      refusal = "the cut was refused";
      break;
  }
  if (refusal) {
    std::fprintf(stderr, "VornikWindow::snap: %s; the previous result is kept\n", refusal);
    setStatus(std::string("Nothing cut: ") + refusal +
              " (see the error output). The previous result is kept.");
    if (segmentationFilePending) writeSegmentationFiles();
    segmentationFilePending = false;
    return;
  }
  showCut();
  keepCut();
  display->setSeedsChanged(false);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  const vornik::CutResult& cut = session->getResult();
  const long pixels = cut.pixels();
  const long inside = cut.foregroundCount();
  long regions = pixels;
  if (session->getPresegment()) {
    if (session->getLastMethod() == SEGMENT_WATERSHED && session->getWatershed())
      // Not numRegions, which the first getLabels() raised by one.
      regions = session->getWatershed()->regionCount();
    else if (session->getMsProcessor())
      regions = session->getMsProcessor()->regionCount;
  }
  char text[160];
  std::snprintf(
      text, sizeof text, "Cut: %ld regions in %.2f s, %.1f %% foreground.%s", regions, seconds,
      pixels ? 100.0 * static_cast<double>(inside) / pixels : 0.0,
      resultInView ? " The result is shown over the image (I shows the image alone)." : "");
  setStatus(text);
  printLine("** Vornik Completed **\n\n");
}

// The encode works on a copy taken here, so the editor may change its images meanwhile.
void VornikWindow::writeInBackground(const ITImage& image, const char* name,
                                     std::function<void(ITImage*)> prepare) {
  writeInBackground(std::make_unique<ITImage>(image), name, std::move(prepare));
}

void VornikWindow::writeInBackground(std::unique_ptr<ITImage> image, const char* name,
                                     std::function<void(ITImage*)> prepare) {
  // Never over the file the image was read from (the session says so on the error stream).
  if (!session->mayWrite(name)) return;
  ImageWriter::instance().write(std::move(image), name, std::move(prepare));
  startPolling();
}

void VornikWindow::startPolling() {
  if (!polling) {
    polling = true;
    Fl::add_timeout(0.2, pollWritesCb, this);
  }
}

// The files of a new watershed, in the order the segmentation made them: its working image
// (the smoothed gradient, the bytes the segmenter would have written itself) and its
// region-mean image, both copied on the writer's thread (see writeLater).
void VornikWindow::writeSegmentationFiles() {
  writeLater(session->getImage(), Watershed::WORKING_IMAGE, Watershed::smoothGradient);
  writeLater(session->getSegImage(), "wshedResults.png");
}

void VornikWindow::writeLater(const ITImage* image, const char* name,
                              std::function<void(ITImage*)> prepare) {
  writerReadsImages = true;
  // Whatever changes the window's images waits for every write to end (waitForReaders), so an
  // image written as it is needs no copy.
  if (!prepare) {
    if (!session->mayWrite(name)) return;
    ImageWriter::instance().writeBorrowed(image, name);
    startPolling();
    return;
  }
  writeInBackground(std::make_unique<ITImage>(), name,
                    [image, prepare = std::move(prepare)](ITImage* copy) {
                      *copy = *image;
                      if (prepare) prepare(copy);
                    });
}

void VornikWindow::waitForReaders() {
  if (writerReadsImages) waitForWrites();
}

// Reports background writes that failed in the status line, while writes are pending.
void VornikWindow::pollWritesCb(void* window) {
  VornikWindow* editor = static_cast<VornikWindow*>(window);
  for (const ImageWriter::Finished& done : ImageWriter::instance().takeFinished()) {
    if (!done.written) editor->setStatus("Could not write " + done.name + ".");
  }
  if (ImageWriter::instance().busy()) {
    Fl::repeat_timeout(0.2, pollWritesCb, window);
  } else {
    Fl::remove_timeout(pollWritesCb, window);
    editor->polling = false;
  }
}

// Says why nothing was written when the folder refuses the file, before any byte is written.
bool VornikWindow::writeNow(const ITImage& image, std::string path, const char* what) {
  waitForWrites();
  const std::string problem = writeProblem(path);
  if (problem.empty() && writeImageWhole(image, path)) {
    setStatus(std::string("Exported ") + what + " to " + path + ".");
    return true;
  }
  const std::string reason = problem.empty() ? "see the error output" : problem;
  std::fprintf(stderr, "VornikWindow::export: cannot write %s: %s\n", path.c_str(), reason.c_str());
  setStatus(std::string("Could not write ") + what + " to " + path + ": " + reason +
            ". Nothing was written.");
  return false;
}

bool VornikWindow::exportCutout(const std::string& path) {
  if (session->getResult().empty()) {
    setStatus("Nothing to export yet: Snap It! first.");
    return false;
  }
  const std::unique_ptr<ITImage> alpha = alphaCutout(session->getResult(), *session->getImage());
  if (!alpha) {
    setStatus("This image gives no transparent cut-out (see the error output).");
    return false;
  }
  const std::string name = endsWithPng(path) ? path : path + ".png";
  return writeNow(*alpha, name, "the cut-out");
}

bool VornikWindow::exportMask(const std::string& path) {
  if (session->getResult().empty()) {
    setStatus("Nothing to export yet: Snap It! first.");
    return false;
  }
  const std::unique_ptr<ITImage> mask = maskImage(session->getResult());
  if (!mask) return false;
  return writeNow(*mask, withPng(path), "the mask");
}

bool VornikWindow::exportSeeds(const std::string& path) {
  display->endEdit();
  const std::string name = endsWithPng(path) ? path : path + ".png";
  if (!writeNow(*seedImage, name, "the seeds")) return false;
  savedEdits = display->getEditCount();
  return true;
}

bool VornikWindow::loadSeeds(const std::string& path) {
  waitForWrites();
  long foreground = 0, background = 0;
  std::unique_ptr<ITImage> loaded = readSeedFile(path, &foreground, &background);
  if (!loaded) {
    const std::string problem = readProblem(path);
    setStatus("Cannot read the seeds " + path + ": " +
              (problem.empty() ? "not an image this program reads" : problem) + ".");
    return false;
  }
  if (loaded->getWidth() != seedImage->getWidth() ||
      loaded->getHeight() != seedImage->getHeight()) {
    char text[200];
    std::snprintf(text, sizeof text,
                  "The seeds are %d x %d pixels but the image is %d x %d; "
                  "nothing loaded.",
                  loaded->getWidth(), loaded->getHeight(), seedImage->getWidth(),
                  seedImage->getHeight());
    setStatus(text);
    return false;
  }
  display->beginEdit("loaded seeds");
  for (int y = 0; y < seedImage->getHeight(); ++y)
    for (int x = 0; x < seedImage->getWidth(); ++x)
      display->setSeed(x, y, static_cast<const unsigned char*>((*loaded)(x, y, 0)));
  display->resetForeBack();
  display->showSeedImage();
  display->endEdit();
  savedEdits = display->getEditCount();
  damage(FL_DAMAGE_CHILD);
  char text[200];
  std::snprintf(text, sizeof text, "Loaded %ld foreground and %ld background seeds from %s.",
                foreground, background, path.c_str());
  setStatus(text);
  return true;
}

// The dialog starts in the folder of the last file chosen in this window, else in the image's
// own folder, with NAME-suffix.png suggested for a file to write.
std::string VornikWindow::chooseFile(const char* title, const char* patterns, const char* suffix) {
  FileQuestion question;
  question.title = title;
  question.patterns = patterns;
  question.folder = !chooserFolder.empty() ? chooserFolder
                    : !sourceFile.empty()  ? folderOf(sourceFile)
                                           : std::string();
  question.save = suffix != nullptr;
  if (suffix) {
    const std::string stem = stemOf(sourceFile);
    question.name = (stem.empty() ? std::string("image") : stem) + suffix;
  }
  std::string problem;
  const std::string path = askForFile(question, &problem);
  if (path.empty()) {
    if (!problem.empty()) setStatus(std::string("The file dialog failed: ") + problem + ".");
    return path;
  }
  chooserFolder = folderOf(path);
  rememberFolder(chooserFolder);
  return path;
}

void VornikWindow::chooseExportCutout() {
  const std::string path = chooseFile("Export Cut-out as: ", "PNG Files (*.png)", "-cutout.png");
  if (!path.empty()) exportCutout(path);
}

void VornikWindow::chooseExportMask() {
  const std::string path =
      chooseFile("Export Mask as: ", "PNG Files (*.png)\tAll Files (*)", "-mask.png");
  if (!path.empty()) exportMask(path);
}

void VornikWindow::chooseExportSeeds() {
  const std::string path = chooseFile("Export Seeds as: ", "PNG Files (*.png)", "-seeds.png");
  if (!path.empty()) exportSeeds(path);
}

void VornikWindow::chooseLoadSeeds() {
  const std::string path = chooseFile("Load Seeds: ", IMAGE_FILE_PATTERNS, nullptr);
  if (!path.empty()) loadSeeds(path);
}

void VornikWindow::markBorder(const uint8_t* labels, const ITImage* source) {
  const std::vector<int> points = borderPixels(labels, source->getWidth(), source->getHeight());
  for (size_t i = 0; i + 1 < points.size(); i += 2) display->markPixel(points[i], points[i + 1]);
}

// The result is drawn first; the files follow on the background writer, the segmentation's
// region-mean image (when a watershed was just made) before the cut-out, in that order.
void VornikWindow::OutputResults(const uint8_t* labels, const ITImage* source) {
  printLine("Outputting Results....\n");
  // resultImage (8 bits) takes the file's bytes; the writer copies it when the file's turn
  // comes, so a cut-out still to be written is waited for first.
  waitForReaders();
  const bool composed = composeCutoutInto(labels, source, resultImage);
  w2->updateImage(resultImage);
  if (!resultInView) w2->show();
  display->damage(FL_DAMAGE_CHILD);
  Fl::flush();
  if (segmentationFilePending) writeSegmentationFiles();
  segmentationFilePending = false;
  if (composed) writeLater(resultImage, "VORNIK_OUT_foreground.png");
}

// The border, the result window, the overlay and the cut-out file of the session's result.
void VornikWindow::showCut() {
  ITImage* image = session->getImage();
  display->resetMarks();
  markBorder(getResults(), image);
  OutputResults(getResults(), image);
  // Without room for the result window the result shows over the image in the view.
  if (resultInView) display->setLayer(DisplayWindow::LAYER_OVERLAY);
  display->refreshLayer();
  damage(FL_DAMAGE_CHILD);
}

void VornikWindow::keepCut() {
  const vornik::CutResult& cut = session->getResult();
  if (cut.empty()) return;
  KeptCut kept;
  kept.width = cut.width;
  kept.height = cut.height;
  kept.bits.assign((static_cast<size_t>(cut.pixels()) + 7) / 8, 0);
  for (long i = 0; i < cut.pixels(); ++i)
    if (cut.labels[i]) kept.bits[i / 8] |= static_cast<unsigned char>(1u << (i % 8));
  keptCuts[display->getSeedState()] = std::move(kept);
  // The oldest states go first: ids grow with every edit.
  while (keptCuts.size() > KEPT_CUTS) keptCuts.erase(keptCuts.begin());
}

bool VornikWindow::restoreKeptCut() {
  const auto found = keptCuts.find(display->getSeedState());
  if (found == keptCuts.end()) return false;
  const KeptCut& kept = found->second;
  vornik::CutResult cut;
  cut.width = kept.width;
  cut.height = kept.height;
  cut.labels = std::make_unique<uint8_t[]>(static_cast<size_t>(cut.pixels()));
  for (long i = 0; i < cut.pixels(); ++i) cut.labels[i] = (kept.bits[i / 8] >> (i % 8)) & 1;
  session->restoreResult(std::move(cut));
  showCut();
  return true;
}

const uint8_t* VornikWindow::getResults() {
  return session->getResult().labels.get();
}

bool VornikWindow::reportMissingSeeds(CutSession::SnapStatus status) {
  const char* missing = status == CutSession::SNAP_NO_SEEDS             ? "no seeds"
                        : status == CutSession::SNAP_NO_FOREGROUND_SEED ? "no foreground seed"
                        : status == CutSession::SNAP_NO_BACKGROUND_SEED ? "no background seed"
                                                                        : nullptr;
  if (!missing) return false;
  if (display->getBox() && status == CutSession::SNAP_NO_FOREGROUND_SEED) {
    // The classic cut's colour models come from the strokes; only the refined cut starts from
    // the box alone.
    std::fprintf(stderr,
                 "VornikWindow::snap: the classic cut needs a foreground stroke inside the box; "
                 "nothing cut, the previous result is kept\n");
    setStatus(
        "Nothing cut: the classic cut needs a foreground stroke inside the box. Paint the "
        "object with the left button, or choose the refined cut to start from the box alone.");
    return true;
  }
  const bool noForeground = status != CutSession::SNAP_NO_BACKGROUND_SEED;
  const bool noBackground = status != CutSession::SNAP_NO_FOREGROUND_SEED;
  std::fprintf(stderr, "VornikWindow::snap: %s; nothing cut, the previous result is kept\n",
               missing);
  setStatus(std::string("Nothing cut: ") + missing +
            (noForeground ? ". Paint the object with the left button" : "") +
            (noBackground ? ". Paint the background with the right button" : "") +
            ". The previous result is kept.");
  return true;
}

void VornikWindow::saveSegment() {
  const std::string path = chooseFile("Save Segmented File as: ", "*.bmp", "-segments.bmp");
  if (path.empty()) return;
  writeNow(*session->getSegImage(), path, "the segmentation");
}

void VornikWindow::loadSegment() {
  const std::string path = chooseFile("Load Segmented Image: ", "*.bmp", nullptr);
  if (path.empty()) return;
  waitForWrites();
  std::unique_ptr<ITImage> loaded(imageio::read(path.c_str()));
  ITImage* segImage = session->getSegImage();
  if (!loaded) {
    printLine("Err: Image not loaded");
    setStatus("Cannot read " + path + "; no segmentation loaded.");
    return;
  }
  if (loaded->getDepth() != segImage->getDepth()) {
    std::fprintf(stderr, "VornikWindow::loadSegment: %s has another sample depth; nothing loaded\n",
                 path.c_str());
    setStatus(path + " has another sample depth than the segmentation; nothing loaded.");
    return;
  }
  // Another channel count is converted, so that pixels land on pixels.
  if (loaded->getNumChannels() != segImage->getNumChannels() &&
      !loaded->convert(segImage->getNumChannels(), segImage->getDepth())) {
    std::fprintf(stderr, "VornikWindow::loadSegment: %s cannot be converted; nothing loaded\n",
                 path.c_str());
    setStatus(path + " cannot be converted to the segmentation's channels; nothing loaded.");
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
  setStatus("Loaded the segmentation from " + path + ".");
}

void VornikWindow::writeDiagnostics() {
  LineImg(session->getSegImage(), mask, getLineImage());
  waitForWrites();
  const bool lines = !session->mayWrite("imgout.jpg") || imageio::write(*lineImage, "imgout.jpg");
  const bool segmentation =
      !session->mayWrite("segout.jpg") || imageio::write(*session->getSegImage(), "segout.jpg");
  setStatus(lines && segmentation ? "Wrote the diagnostic files imgout.jpg and segout.jpg."
                                  : "Could not write imgout.jpg or segout.jpg (see the error "
                                    "output).");
}

void VornikWindow::setSourceFile(const std::string& path) {
  session->setKeptFile(path);
  sourceFile = path;
  const ITImage* image = session->getImage();
  setStatus("Opened " + path + " (" + std::to_string(image->getWidth()) + " x " +
            std::to_string(image->getHeight()) + "). " + status);
}

void VornikWindow::restoreMemory() {
  const EditorMemory memory = recallEditorMemory();
  if (memory.cut >= 0 && memory.cut < vornik::choiceSetting(vornik::CUT).count) {
    setCut(static_cast<CutSession::CutKind>(memory.cut));
    cutChoice->value(memory.cut);
  }
  if (memory.brush > 0) setBrushWidth(memory.brush);
}
