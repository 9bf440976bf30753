// VornikWindow: construction, controls and their callbacks, menu entries, drawing, event
// forwarding and the small state setters. The cut actions live in vornikactions.cpp.
#include "vornikwindow.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Int_Input.H>
#include <FL/Fl_Light_Button.H>
#include <FL/Fl_Menu_Bar.H>
#include <FL/Fl_Scrollbar.H>
#include <FL/Fl_Value_Slider.H>
#include <FL/fl_ask.H>
#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "cutsettings.h"
#include "displaywindow.h"
#include "editormemory.h"
#include "filechooser.h"
#include "imagewriter.h"
#include "itimage.h"
#include "itimageio.h"
#include "secondwindow.h"
#include "seeds.h"

namespace fs = std::filesystem;

namespace {

// The packed buffer of an unmarked seed image of width x height.
std::vector<char> unmarkedSeeds(int width, int height) {
  std::vector<char> packed(static_cast<size_t>(width) * height * 4);
  for (size_t i = 0; i < packed.size(); i += 4) {
    for (int k = 0; k < 4; ++k) packed[i + k] = static_cast<char>(seeds::UNMARKED[k]);
  }
  return packed;
}

std::string imageFilePatterns() {
  std::string patterns = "PNG Files (*.png)\tImage Files (*.{";
  const std::vector<std::string> extensions = imageio::readableExtensions();
  for (size_t k = 0; k < extensions.size(); ++k) {
    if (k > 0) patterns += ',';
    patterns += extensions[k];
  }
  return patterns + "})\tAll Files (*)";
}

const std::string IMAGE_FILE_PATTERN_TEXT = imageFilePatterns();

// The brush width field keeps every plain key typed into it, the ones it refuses (letters,
// brackets) too: they would otherwise reach the menus as shortcuts and switch views or tools
// while the user types a width.
class BrushField : public Fl_Int_Input {
 public:
  BrushField(int x, int y, int w, int h, const char* label) : Fl_Int_Input(x, y, w, h, label) {}
  int handle(int event) override {
    const int used = Fl_Int_Input::handle(event);
    if (event != FL_KEYBOARD || used) return used;
    const bool plain = !(Fl::event_state() & (FL_CTRL | FL_ALT | FL_META));
    return plain && Fl::event_length() > 0 && Fl::event_key() != FL_Escape ? 1 : 0;
  }
};

}  // namespace

const char* const IMAGE_FILE_PATTERNS = IMAGE_FILE_PATTERN_TEXT.c_str();

namespace {

// Blocks of a megabyte and more are mapped afresh and returned to the system when freed. By
// default the allocator raises that threshold to the largest block freed so far (up to 32 MB),
// and from then on serves such blocks from its heaps, which keep their pages once freed: at
// 24 MP the buffers that a segmentation and a snap free stayed resident beside the next
// snap's (about 6 bytes per pixel at the peak). The threshold is process-wide; set before the
// window's first large block.
std::unique_ptr<CutSession> editorSession(ITImage* source) {
  static const bool fixed = mallopt(M_MMAP_THRESHOLD, 1 << 20) == 1;
  (void)fixed;
  return std::make_unique<CutSession>(std::unique_ptr<ITImage>(source), CutSession::REPORT_LINES);
}

}  // namespace

VornikWindow::VornikWindow(ITImage* source)
    : Fl_Double_Window(50, 50, START_W, START_H, "Vornik Window"), session(editorSession(source)) {
  // The editor reads the colour models only as cluster lists (border edits): compact models
  // give the same lists without two full-size images.
  session->setCompactModels(true);
  // A screen smaller than the window: the window shrinks to it (before any child exists, so
  // that nothing is rescaled).
  const int screenW = Fl::w(), screenH = Fl::h();
  if (screenW < x() + w() || screenH < y() + h()) {
    const int fitW = std::min(w(), screenW), fitH = std::min(h(), screenH);
    resize(std::min(x(), screenW - fitW), std::min(y(), screenH - fitH), fitW, fitH);
  }
  const ITImage* image = session->getImage();
  const int w = image->getWidth();
  const int h = image->getHeight();
  const int channels = image->getNumChannels();
  const int depth = image->getDepth();
  mask = new ITImage(w, h, channels, depth, true);
  seedImage = new ITImage(w, h, 4, IPL_DEPTH_8U, true);
  seedImage->fillData(unmarkedSeeds(w, h).data());
  // The cut-out shown holds the bytes of its file: 8 bits, as the result is.
  resultImage = new ITImage(w, h, 3, IPL_DEPTH_8U, true);

  begin();
  buildControls();
  end();

  // A separate top-level window: it must not join a group that is still open around us.
  Fl_Group* open = Fl_Group::current();
  Fl_Group::current(nullptr);
  w2 = new SecondWindow(mask, this);
  w2->setRevealHooks([this](int x, int y) { addToDisplay(x, y); },
                     [this](int x, int y) { removeFromDisplay(x, y); });
  Fl_Group::current(open);
  // The window can be resized (a window manager's frame does it); the controls are laid out
  // by layoutWindow, not scaled.
  resizable(nullptr);
  size_range(MIN_EDITOR_W, MIN_EDITOR_H);
  laidOut = true;
  placeResultWindow();
  if (!resultInView) w2->show();
  callback(closeCb, this);
  setStatus(display->getScaled()
                ? "Paint foreground (left button) and background (right button), or drag a box "
                  "(X), then Snap It! Wheel or +/- zooms, 0 fits, 1 is 100 %; middle button or "
                  "scroll bars pan."
                : "Paint foreground (left button) and background (other buttons), or drag a box "
                  "around the object (X), then Snap It!");
}

void VornikWindow::buildMenus() {
  using W = VornikWindow;
  menuBar->add(
      "&Edit/&Undo", FL_CTRL + 'z', [](Fl_Widget*, void* data) { static_cast<W*>(data)->undo(); },
      this, 0);
  menuBar->add(
      "&Edit/&Redo", FL_CTRL + FL_SHIFT + 'z',
      [](Fl_Widget*, void* data) { static_cast<W*>(data)->redo(); }, this, 0);
  menuBar->add(
      "&Edit/&Load Seeds...", 0,
      [](Fl_Widget*, void* data) { static_cast<W*>(data)->chooseLoadSeeds(); }, this, 0);
  menuBar->add(
      "E&xport/&Cut-out (transparent PNG)...", FL_CTRL + 'e',
      [](Fl_Widget*, void* data) { static_cast<W*>(data)->chooseExportCutout(); }, this, 0);
  menuBar->add(
      "E&xport/&Mask...", FL_CTRL + 'm',
      [](Fl_Widget*, void* data) { static_cast<W*>(data)->chooseExportMask(); }, this, 0);
  menuBar->add(
      "E&xport/&Seeds...", FL_CTRL + 's',
      [](Fl_Widget*, void* data) { static_cast<W*>(data)->chooseExportSeeds(); }, this, 0);
  menuBar->add(
      "&View/Zoom &In", '+',
      [](Fl_Widget*, void* data) {
        DisplayWindow* view = static_cast<W*>(data)->display;
        view->zoomBy(1.25, view->w() / 2.0, view->h() / 2.0);
      },
      this, 0);
  menuBar->add(
      "&View/Zoom &Out", '-',
      [](Fl_Widget*, void* data) {
        DisplayWindow* view = static_cast<W*>(data)->display;
        view->zoomBy(0.8, view->w() / 2.0, view->h() / 2.0);
      },
      this, 0);
  // The layers and the tools, each with a key of its own; single keys, since the brush width
  // field keeps every key typed into it.
  menuBar->add(
      "&View/&Image", 'i',
      [](Fl_Widget*, void* data) { static_cast<W*>(data)->showLayer(DisplayWindow::LAYER_IMAGE); },
      this, 0);
  menuBar->add(
      "&View/Result &Overlay", 'o',
      [](Fl_Widget*, void* data) {
        static_cast<W*>(data)->showLayer(DisplayWindow::LAYER_OVERLAY);
      },
      this, 0);
  menuBar->add(
      "&View/&Segmentation", 's',
      [](Fl_Widget*, void* data) {
        static_cast<W*>(data)->showLayer(DisplayWindow::LAYER_SEGMENTATION);
      },
      this, FL_MENU_DIVIDER);
  menuBar->add(
      "&Edit/&Eraser", 'e',
      [](Fl_Widget*, void* data) {
        W* editor = static_cast<W*>(data);
        editor->setEraser(!editor->getEraser());
      },
      this, FL_MENU_TOGGLE);
  menuBar->add(
      "&Edit/Bo&x", 'x',
      [](Fl_Widget*, void* data) {
        W* editor = static_cast<W*>(data);
        editor->setBoxTool(!editor->getBoxTool());
      },
      this, FL_MENU_TOGGLE);
  menuBar->add(
      "&Edit/&Only Stroked Pieces", 0,
      [](Fl_Widget*, void* data) {
        W* editor = static_cast<W*>(data);
        editor->setOnlyStrokedPieces(!editor->getOnlyStrokedPieces());
      },
      this, FL_MENU_TOGGLE);
  menuBar->add(
      "&Edit/Brush &Smaller", '[',
      [](Fl_Widget*, void* data) {
        W* editor = static_cast<W*>(data);
        editor->setBrushWidth(std::max(1, editor->display->getBrushSize() * 4 / 5));
        rememberBrush(editor->display->getBrushSize());
      },
      this, 0);
  menuBar->add(
      "&Edit/Brush &Larger", ']',
      [](Fl_Widget*, void* data) {
        W* editor = static_cast<W*>(data);
        const int size = editor->display->getBrushSize();
        editor->setBrushWidth(std::max(size + 1, size * 5 / 4));
        rememberBrush(editor->display->getBrushSize());
      },
      this, 0);
  menuBar->add(
      "&View/&Fit", '0', [](Fl_Widget*, void* data) { static_cast<W*>(data)->display->zoomFit(); },
      this, 0);
  menuBar->add(
      "&View/&100 %", '1',
      [](Fl_Widget*, void* data) { static_cast<W*>(data)->display->zoom100(); }, this, 0);
}

void VornikWindow::buildControls() {
  menuBar = new Fl_Menu_Bar(0, 0, w(), 25, "The Menu");
  menuBar->add("&File/&Save...", 0, saveMenuCb, this, 0);
  menuBar->add("&File/&Load", 0, loadMenuCb, this, 0);
  menuBar->add("File/&Quit", 0, quitMenuCb, this, 0);
  buildMenus();

  snapButton = new Fl_Button(820, 140, 100, 40, "Snap It!");
  snapButton->callback(snapCb, this);
  snapButton->shortcut(FL_Enter);
  snapButton->show();
  session->setRegionSize(cutdefaults::REGION_SIZE);

  resetButton = new Fl_Button(820, 190, 100, 40, "Reset Seeds");
  resetButton->callback(resetCb, this);
  resetButton->shortcut(FL_CTRL + 'r');
  resetButton->show();

  edgeSlider = new Fl_Value_Slider(930, 140, 40, 150, "Edge Penalty");
  edgeSlider->type(FL_VERT_NICE_SLIDER);
  const vornik::NumberSetting& penalty = vornik::numberSetting(vornik::EDGE_PENALTY);
  edgeSlider->bounds(penalty.lowest, penalty.highest);
  edgeSlider->step(1);
  edgeSlider->value(penalty.defaultValue);
  edgePenalty = penalty.defaultValue;
  edgeSlider->callback(edgeCb, this);

  segChoice = new Fl_Choice(870, 310, 100, 25, "Segment");
  segChoice->add("Watershed", 0, watershedCb, this, 0);
  segChoice->add("Mean Shift", 0, meanShiftCb, this, 0);
  segChoice->add("None", 0, noneCb, this, 0);
  // The items stand in SegmentMethod's order, as the settings' spellings do.
  const SegmentMethod method =
      vornik::defaultChoice<SegmentMethod>(vornik::choiceSetting(vornik::SEGMENT));
  segChoice->value(method);
  segChoice->show();
  session->setMethod(method);
  // The watershed's working image is written by the background writer after the segmentation
  // (writeSegmentationFiles), not inside it, so that the cut is shown first.
  session->setWorkingImage("");

  display = new DisplayWindow(session->getImage(), session->getSegImage(), mask, lineImage,
                              seedImage, resultImage, this);
  DisplayHooks hooks;
  hooks.editEnded = [this] { editEnded(); };
  hooks.viewChanged = [this] { viewChanged(); };
  hooks.doubleClick = [this] { writeDiagnostics(); };
  hooks.snap = [this] { snap(); };
  hooks.cutState = [this] {
    return borderseeds::CutState{getImage(), getResults(), getFgColours(), getBgColours()};
  };
  hooks.redrawOwner = [this] { damage(FL_DAMAGE_CHILD); };
  hooks.scaleView = [this] { enterScaledView(); };
  display->setHooks(std::move(hooks));

  borderButton = new Fl_Light_Button(820, 240, 100, 40, "Edit Border");
  display->setBorderEdit(false);
  borderButton->callback(borderCb, this);
  borderButton->shortcut('b');
  borderButton->show();

  // Which graph cut a snap runs, under the "Segment" choice, its items in CutSession::CutKind's
  // order; the editor's default (the classic cut) is chosen. Changing it keeps the held
  // segmentation.
  cutChoice = new Fl_Choice(870, 345, 100, 25, "Cut");
  cutChoice->add("Classic", 0, classicCutCb, this, 0);
  cutChoice->add("Refined", 0, refinedCutCb, this, 0);
  const CutSession::CutKind kind = static_cast<CutSession::CutKind>(vornik::EDITOR_CUT_DEFAULT);
  cutChoice->value(kind);
  cutChoice->show();
  session->setCut(kind);

  // Below the method choices: the brush size, then the status line down to the bottom.
  brushSlider = new Fl_Value_Slider(870, 390, 100, 20, "Brush");
  brushSlider->type(FL_HOR_NICE_SLIDER);
  brushSlider->align(FL_ALIGN_LEFT);
  brushSlider->bounds(1, getMaxBrush());
  brushSlider->step(1);
  brushSlider->value(1);
  brushSlider->callback(brushCb, this);
  // The width typed in digits, taken at Return or when the field is left.
  brushInput = new BrushField(930, 414, 40, 22, "Width");
  brushInput->labelsize(12);
  brushInput->textsize(12);
  brushInput->value("1");
  brushInput->when(FL_WHEN_ENTER_KEY_ALWAYS | FL_WHEN_RELEASE);
  brushInput->callback(brushInputCb, this);
  statusBox = new Fl_Box(CONTROLS_X, STATUS_TOP, 170, std::max(60, h() - STATUS_TOP - 10));
  statusBox->box(FL_THIN_DOWN_BOX);
  // The text is broken into lines that fit (fitStatus); clipping keeps every stroke of it in.
  statusBox->align(FL_ALIGN_INSIDE | FL_ALIGN_TOP | FL_ALIGN_LEFT | FL_ALIGN_CLIP);
  statusBox->labelsize(12);
  placeView();
}

VornikWindow::~VornikWindow() {
  Fl::remove_timeout(pollWritesCb, this);
  // Queued files may still be copied from the window's images.
  waitForReaders();
  // The field loses the focus while the window's children go: that is no width to take.
  if (brushInput) brushInput->when(FL_WHEN_NEVER);
  delete w2;
  w2 = nullptr;
  delete mask;
  delete lineImage;
  delete seedImage;
  delete resultImage;
  // The session goes with the members, the view (a child widget) with the base window after
  // it; the view never touches the images again.
}

void VornikWindow::draw() {
  if (w2) w2->damage(FL_DAMAGE_CHILD);
  if (display) display->damage(FL_DAMAGE_CHILD);
  Fl_Double_Window::draw();
}

int VornikWindow::handle(int event) {
  if (event == FL_SHOW) {
    // The result window lies over this window's free area right of the image: keep it on top
    // once this window appears, or it would stay hidden beneath until the first cut.
    const int used = Fl_Double_Window::handle(event);
    if (w2 && w2->shown() && shown()) w2->show();
    return used;
  }
  // A stroke whose press did not reach the view ends here.
  if (event == FL_RELEASE && display) display->endEdit();
  if (event != FL_DRAG) return Fl_Double_Window::handle(event);
  // A drag that began outside the view arrives here in this window's coordinates; the view
  // reads the pointer as its own pixel position, so shift the position for the call.
  const int saveX = Fl::e_x;
  const int saveY = Fl::e_y;
  Fl::e_x -= display->x();
  Fl::e_y -= display->y();
  const int used = display->handle(event);
  Fl::e_x = saveX;
  Fl::e_y = saveY;
  return used;
}

void VornikWindow::setPresegment(bool on) {
  session->setPresegment(on);
}
void VornikWindow::setRegionSize(int size) {
  session->setRegionSize(size);
}
void VornikWindow::setEdgePenalty(int penalty) {
  edgePenalty = penalty;
}
void VornikWindow::toggle_segment() {
  display->toggle_segment();
}
void VornikWindow::toggle_results() {
  display->toggle_results();
}
void VornikWindow::toggle_fgMap() {
  display->toggle_fgMap();
}
void VornikWindow::toggle_borderEdit() {
  display->setBorderEdit(!display->getBorderEdit());
}
void VornikWindow::hideW2() {
  w2->hide();
}
void VornikWindow::addToDisplay(int x, int y) {
  display->addToDisplay(x, y);
}
void VornikWindow::removeFromDisplay(int x, int y) {
  display->removeFromDisplay(x, y);
}

void VornikWindow::resetForeBack() {
  // Recorded pixel by pixel for undo, then filled as a whole.
  display->beginEdit("reset");
  display->clearBox();
  const unsigned char* unmarked = seeds::UNMARKED;
  for (int y = 0; y < seedImage->getHeight(); ++y)
    for (int x = 0; x < seedImage->getWidth(); ++x) display->setSeed(x, y, unmarked);
  seedImage->fillData(unmarkedSeeds(seedImage->getWidth(), seedImage->getHeight()).data());
  display->resetForeBack();
  display->endEdit();
  display->resetMarks();
  damage(FL_DAMAGE_CHILD);
}

ITImage* VornikWindow::getLineImage() const {
  if (!lineImage) {
    const ITImage* image = session->getImage();
    lineImage = new ITImage(image->getWidth(), image->getHeight(), 1, image->getDepth(), true);
    display->setLineImage(lineImage);
  }
  return lineImage;
}

void VornikWindow::resetMask() {
  const size_t rowBytes =
      static_cast<size_t>(mask->getWidth()) * mask->getNumChannels() * mask->getBPC();
  for (int y = 0; y < mask->getHeight(); ++y) {
    unsigned char* row = static_cast<unsigned char*>(mask->getRow(y));
    for (size_t i = 0; i < rowBytes; ++i) row[i] = 255;
  }
  display->resetColorTracker();
  damage(FL_DAMAGE_CHILD);
}

void VornikWindow::chooseMethod(SegmentMethod method) {
  session->chooseMethod(method);
}

void VornikWindow::snapCb(Fl_Widget*, void* window) {
  static_cast<VornikWindow*>(window)->snap();
}

void VornikWindow::resetCb(Fl_Widget*, void* window) {
  static_cast<VornikWindow*>(window)->resetForeBack();
}

void VornikWindow::edgeCb(Fl_Widget* slider, void* window) {
  static_cast<VornikWindow*>(window)->setEdgePenalty(
      static_cast<int>(static_cast<Fl_Value_Slider*>(slider)->value()));
}

void VornikWindow::borderCb(Fl_Widget*, void* window) {
  static_cast<VornikWindow*>(window)->toggle_borderEdit();
}

void VornikWindow::watershedCb(Fl_Widget*, void* window) {
  static_cast<VornikWindow*>(window)->chooseMethod(SEGMENT_WATERSHED);
}

void VornikWindow::meanShiftCb(Fl_Widget*, void* window) {
  static_cast<VornikWindow*>(window)->chooseMethod(SEGMENT_MEANSHIFT);
}

void VornikWindow::noneCb(Fl_Widget*, void* window) {
  static_cast<VornikWindow*>(window)->chooseMethod(SEGMENT_NONE);
}

void VornikWindow::classicCutCb(Fl_Widget*, void* window) {
  static_cast<VornikWindow*>(window)->setCut(CutSession::CUT_CLASSIC);
  rememberCut(CutSession::CUT_CLASSIC);
}

void VornikWindow::refinedCutCb(Fl_Widget*, void* window) {
  static_cast<VornikWindow*>(window)->setCut(CutSession::CUT_REFINED);
  rememberCut(CutSession::CUT_REFINED);
}

void VornikWindow::saveMenuCb(Fl_Widget*, void* window) {
  static_cast<VornikWindow*>(window)->toggle_segment();
}

void VornikWindow::loadMenuCb(Fl_Widget*, void* window) {
  static_cast<VornikWindow*>(window)->loadImage();
}

// Ends the process with status 0 once the user agreed (unsaved seeds) and the files are written.
void VornikWindow::quitMenuCb(Fl_Widget*, void* window) {
  VornikWindow* editor = static_cast<VornikWindow*>(window);
  if (editor->hasUnsavedSeeds()) fl_message_title("Quit?");
  if (editor->hasUnsavedSeeds() &&
      fl_choice("The seeds were changed since they were last exported.\nQuit anyway?", "Cancel",
                "Quit", nullptr) != 1)
    return;
  editor->waitForWrites();
  std::exit(0);
}

// Escape and the window's close button.
void VornikWindow::closeCb(Fl_Widget*, void* window) {
  static_cast<VornikWindow*>(window)->requestClose();
}

void VornikWindow::brushCb(Fl_Widget* slider, void* window) {
  const int width = static_cast<int>(static_cast<Fl_Value_Slider*>(slider)->value());
  static_cast<VornikWindow*>(window)->setBrushWidth(width);
  rememberBrush(width);
}

void VornikWindow::brushInputCb(Fl_Widget* input, void* window) {
  VornikWindow* editor = static_cast<VornikWindow*>(window);
  const int width = std::atoi(static_cast<Fl_Int_Input*>(input)->value());
  editor->setBrushWidth(width);
  rememberBrush(editor->display->getBrushSize());
  char text[120];
  std::snprintf(text, sizeof text, "Brush %d pixels wide (1 to %d; [ and ] change it).",
                editor->display->getBrushSize(), editor->getMaxBrush());
  editor->setStatus(text);
  // Return took the width: the keyboard goes back to the window, so that Enter snaps again.
  if (Fl::event() == FL_KEYBOARD) Fl::focus(editor);
}

void VornikWindow::setOnlyStrokedPieces(bool on) {
  session->setOnlyStrokedPieces(on);
  if (Fl_Menu_Item* item =
          const_cast<Fl_Menu_Item*>(menuBar->find_item("&Edit/&Only Stroked Pieces"))) {
    if (on) {
      item->set();
    } else {
      item->clear();
    }
  }
  setStatus(on ? "Only stroked pieces: pieces without a foreground stroke become background "
                 "(refined cut)."
               : "Every piece the colours support is kept (refined cut).");
}

// Shows whether the tool of the menu item called path is on.
void VornikWindow::markTool(const char* path, bool on) {
  if (Fl_Menu_Item* item = const_cast<Fl_Menu_Item*>(menuBar->find_item(path)))
    on ? item->set() : item->clear();
}

void VornikWindow::setBoxTool(bool on) {
  if (on && display->getEraser()) {
    display->setEraser(false);
    markTool("&Edit/&Eraser", false);
  }
  display->setBoxTool(on);
  markTool("&Edit/Bo&x", on);
  setStatus(on ? "Box: drag a rectangle around the object; outside it is background. The refined "
                 "cut snaps from the box alone (X paints again; Shift+drag boxes in any mode)."
               : "Brush: left button paints foreground, right button background.");
}

bool VornikWindow::getBoxTool() const {
  return display->getBoxTool();
}

void VornikWindow::setEraser(bool on) {
  if (on && display->getBoxTool()) {
    display->setBoxTool(false);
    markTool("&Edit/Bo&x", false);
  }
  display->setEraser(on);
  markTool("&Edit/&Eraser", on);
  setStatus(on ? "Eraser: drag with any button to remove seeds of either kind (E paints again)."
               : "Brush: left button paints foreground, right button background.");
}

bool VornikWindow::getEraser() const {
  return display->getEraser();
}

void VornikWindow::showLayer(int layer) {
  display->setLayer(static_cast<DisplayWindow::ViewLayer>(layer));
  if (layer == DisplayWindow::LAYER_OVERLAY && session->getResult().empty())
    setStatus("No cut yet: the overlay shows the image until Snap It! cuts.");
}

int VornikWindow::getMaxBrush() const {
  const ITImage* image = session->getImage();
  return std::max(32, std::max(image->getWidth(), image->getHeight()) / 8);
}

void VornikWindow::setBrushWidth(int width) {
  width = std::max(1, std::min(getMaxBrush(), width));
  brushSlider->value(width);
  display->setBrushSize(width);
  if (brushInput) brushInput->value(std::to_string(width).c_str());
  display->damage(FL_DAMAGE_CHILD);
}

void VornikWindow::scrollCb(Fl_Widget*, void* window) {
  VornikWindow* editor = static_cast<VornikWindow*>(window);
  editor->display->panTo(editor->hScroll->value(), editor->vScroll->value());
}

void VornikWindow::viewChanged() {
  if (!hScroll || !vScroll || !display) return;
  const ITImage* image = session->getImage();
  const double zoom = display->getZoom();
  const int shownW = std::min(image->getWidth(), static_cast<int>(display->w() / zoom));
  const int shownH = std::min(image->getHeight(), static_cast<int>(display->h() / zoom));
  hScroll->value(static_cast<int>(std::lround(display->getPanX())), shownW, 0, image->getWidth());
  vScroll->value(static_cast<int>(std::lround(display->getPanY())), shownH, 0, image->getHeight());
}

void VornikWindow::editEnded() {
  if (!display->canUndo() || !display->getSeedsChanged()) return;
  const seeds::Box* box = display->getBox();
  if (!box || std::strcmp(display->undoName(), "box") != 0) {
    setStatus("Ctrl+Z undoes the last edit.");
    return;
  }
  char text[240];
  std::snprintf(text, sizeof text,
                "Box from %d,%d, %d x %d pixels: everything outside it is background. %s "
                "Ctrl+Z undoes it.",
                box->x, box->y, box->width, box->height,
                session->getCut() == CutSession::CUT_REFINED
                    ? "Snap It! cuts from it alone."
                    : "The classic cut needs a foreground stroke inside it (Refined needs none).");
  setStatus(text);
}

void VornikWindow::setStatus(const std::string& text) {
  status = text;
  if (statusBox) {
    statusBox->copy_label(fitStatus(status).c_str());
    statusBox->redraw();
  }
}

bool VornikWindow::hasUnsavedSeeds() const {
  return display && display->getEditCount() != savedEdits;
}

bool VornikWindow::requestClose() {
  if (hasUnsavedSeeds()) {
    fl_message_title("Close the editor?");
    const int answer =
        fl_choice("The seeds were changed since they were last exported.\nClose the editor anyway?",
                  "Cancel", "Close", "Export Seeds...");
    if (answer == 0) return false;
    if (answer == 2) {
      chooseExportSeeds();
      if (hasUnsavedSeeds()) return false;
    }
  }
  waitForWrites();
  if (w2) w2->hide();
  hide();
  return true;
}

void VornikWindow::waitForWrites() {
  ImageWriter::instance().waitIdle();
  writerReadsImages = false;
  pollWritesCb(this);
}

void VornikWindow::undo() {
  const std::string name = display->undoName();
  if (!display->undo()) {
    setStatus("Nothing to undo.");
    return;
  }
  if (restoreKeptCut())
    setStatus("Undone: " + name + "; the cut of these seeds is back.");
  else
    setStatus("Undone: " + name + ". Snap It! cuts with the seeds as they are now.");
  damage(FL_DAMAGE_CHILD);
}

void VornikWindow::redo() {
  const std::string name = display->redoName();
  if (!display->redo()) {
    setStatus("Nothing to redo.");
    return;
  }
  setStatus(restoreKeptCut() ? "Redone: " + name + "; the cut of these seeds is back."
                             : "Redone: " + name + ".");
  damage(FL_DAMAGE_CHILD);
}

ITImage* VornikWindow::chooseImage(std::string* path, const char* caller, VornikWindow* status) {
  FileQuestion question;
  question.title = "Load Image: ";
  question.patterns = IMAGE_FILE_PATTERNS;
  question.folder = recallEditorMemory().folder;
  // A remembered folder that is gone: the dialog starts in the current folder.
  if (!question.folder.empty() && !fs::is_directory(question.folder)) question.folder.clear();
  for (;;) {
    std::string problem;
    *path = askForFile(question, &problem);
    if (path->empty()) {
      if (!problem.empty()) std::fprintf(stderr, "%s: %s\n", caller, problem.c_str());
      return nullptr;
    }
    question.folder = folderOf(*path);
    rememberFolder(question.folder);
    if (status) status->waitForWrites();
    if (ITImage* loaded = imageio::readRGB8(path->c_str())) return loaded;
    std::string reason = readProblem(*path);
    if (reason.empty()) reason = "not an image this program reads";
    std::fprintf(stderr, "%s: cannot read %s: %s; choose another image\n", caller, path->c_str(),
                 reason.c_str());
    if (status) status->setStatus("Cannot read " + *path + ": " + reason + ".");
  }
}

// "&File/&Load": the image arrives as 3 channels of 8 bits, whatever the file holds.
void VornikWindow::loadImage() {
  std::string path;
  ITImage* loaded = chooseImage(&path, "VornikWindow::load", this);
  if (!loaded) return;
  hide();
  hideW2();
  VornikWindow* next = new VornikWindow(loaded);
  next->setSourceFile(path);
  next->restoreMemory();
  next->show();
}
