// VornikWindow: construction, controls and their callbacks, menu entries, drawing, event
// forwarding and the small state setters. The cut actions live in vornikactions.cpp.
#include "vornikwindow.h"

#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_File_Chooser.H>
#include <FL/Fl_Light_Button.H>
#include <FL/Fl_Menu_Bar.H>
#include <FL/Fl_Value_Slider.H>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "displaywindow.h"
#include "itimage.h"
#include "itimageio.h"
#include "secondwindow.h"
#include "seeds.h"

namespace {

// The packed buffer of an unmarked seed image of width x height.
std::vector<char> unmarkedSeeds(int width, int height) {
  std::vector<char> packed(static_cast<size_t>(width) * height * 4);
  for (size_t i = 0; i < packed.size(); i += 4) {
    for (int k = 0; k < 4; ++k) packed[i + k] = static_cast<char>(seeds::UNMARKED[k]);
  }
  return packed;
}

}  // namespace

VornikWindow::VornikWindow(ITImage* source)
    : Fl_Double_Window(50, 50, 1000, 700, "Vornik Window"),
      session(std::make_unique<CutSession>(std::unique_ptr<ITImage>(source), CutSession::REPORT)) {
  const ITImage* image = session->getImage();
  const int w = image->getWidth();
  const int h = image->getHeight();
  const int channels = image->getNumChannels();
  const int depth = image->getDepth();
  mask = new ITImage(w, h, channels, depth, true);
  lineImage = new ITImage(w, h, 1, depth, true);
  seedImage = new ITImage(w, h, 4, IPL_DEPTH_8U, true);
  seedImage->fillData(unmarkedSeeds(w, h).data());
  resultImage = new ITImage(w, h, 3, IPL_DEPTH_32F, true);

  begin();
  buildControls();
  end();

  // A separate top-level window: it must not join a group that is still open around us.
  Fl_Group* open = Fl_Group::current();
  Fl_Group::current(nullptr);
  w2 = new SecondWindow(mask, this);
  Fl_Group::current(open);
  w2->show();
}

void VornikWindow::buildControls() {
  menuBar = new Fl_Menu_Bar(0, 0, 1000, 25, "The Menu");
  menuBar->add("&File/&Save...", 0, saveMenuCb, this, 0);
  menuBar->add("&File/&Load", 0, loadMenuCb, this, 0);
  menuBar->add("File/&Quit", 0, quitMenuCb, this, 0);

  snapButton = new Fl_Button(820, 140, 100, 40, "Snap It!");
  snapButton->callback(snapCb, this);
  snapButton->show();
  session->setRegionSize(cutdefaults::REGION_SIZE);

  resetButton = new Fl_Button(820, 190, 100, 40, "Reset Seeds");
  resetButton->callback(resetCb, this);
  resetButton->show();

  edgeSlider = new Fl_Value_Slider(930, 140, 40, 150, "Edge Penalty");
  edgeSlider->type(FL_VERT_NICE_SLIDER);
  edgeSlider->bounds(0, 100);
  edgeSlider->step(1);
  edgeSlider->value(cutdefaults::EDGE_PENALTY);
  edgePenalty = cutdefaults::EDGE_PENALTY;
  edgeSlider->callback(edgeCb, this);

  segChoice = new Fl_Choice(870, 310, 100, 25, "Segment");
  segChoice->add("Watershed", 0, watershedCb, this, 0);
  segChoice->add("Mean Shift", 0, meanShiftCb, this, 0);
  segChoice->add("None", 0, noneCb, this, 0);
  segChoice->value(SEGMENT_WATERSHED);
  segChoice->show();
  session->setMethod(SEGMENT_WATERSHED);

  display = new DisplayWindow(session->getImage(), session->getSegImage(), mask, lineImage,
                              seedImage, resultImage, this);

  borderButton = new Fl_Light_Button(820, 240, 100, 40, "Edit Border");
  display->setBorderEdit(false);
  borderButton->callback(borderCb, this);
  borderButton->show();

  // Which graph cut a snap runs, under the "Segment" choice; the classic cut stays the
  // default. Changing it keeps the held segmentation.
  cutChoice = new Fl_Choice(870, 345, 100, 25, "Cut");
  cutChoice->add("Classic", 0, classicCutCb, this, 0);
  cutChoice->add("Refined", 0, refinedCutCb, this, 0);
  cutChoice->value(CutSession::CUT_CLASSIC);
  cutChoice->show();
  session->setCut(CutSession::CUT_CLASSIC);
}

VornikWindow::~VornikWindow() {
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
  seedImage->fillData(unmarkedSeeds(seedImage->getWidth(), seedImage->getHeight()).data());
  display->resetForeBack();
  display->resetMarks();
  damage(FL_DAMAGE_CHILD);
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
}

void VornikWindow::refinedCutCb(Fl_Widget*, void* window) {
  static_cast<VornikWindow*>(window)->setCut(CutSession::CUT_REFINED);
}

void VornikWindow::saveMenuCb(Fl_Widget*, void* window) {
  static_cast<VornikWindow*>(window)->toggle_segment();
}

void VornikWindow::loadMenuCb(Fl_Widget*, void* window) {
  static_cast<VornikWindow*>(window)->loadImage();
}

void VornikWindow::quitMenuCb(Fl_Widget*, void*) {
  std::exit(0);
}

// "&File/&Load": asks until a readable image is chosen or the chooser is cancelled; the image
// arrives as 3 channels of 8 bits, whatever the file holds.
void VornikWindow::loadImage() {
  ITImage* loaded = nullptr;
  std::string path;
  while (!loaded) {
    const char* chosen = fl_file_chooser("Load Image: ", "*.png", nullptr, 0);
    if (!chosen) return;
    path = chosen;
    loaded = imageio::readRGB8(path.c_str());
    if (!loaded)
      std::fprintf(stderr, "VornikWindow::load: cannot read %s; choose another image\n",
                   path.c_str());
  }
  hide();
  hideW2();
  VornikWindow* next = new VornikWindow(loaded);
  next->setSourceFile(path);
  next->show();
}
