// VornikWindow's layout: the view in the room left of the controls, the controls at the right
// edge of a window of any size, the result window clear of the editor, the status text fitted.
#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Int_Input.H>
#include <FL/Fl_Light_Button.H>
#include <FL/Fl_Menu_Bar.H>
#include <FL/Fl_Scrollbar.H>
#include <FL/Fl_Value_Slider.H>
#include <FL/fl_draw.H>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "displaywindow.h"
#include "itimage.h"
#include "secondwindow.h"
#include "vornikwindow.h"

namespace {

struct Rect {
  int x, y, w, h;
  bool overlaps(const Rect& o) const {
    return x < o.x + o.w && o.x < x + w && y < o.y + o.h && o.y < y + h;
  }
};

}  // namespace

int VornikWindow::viewRoomRight() const {
  int right = w() - (START_W - CONTROLS_X);
  // Labels stand left of their widgets, in the room the view would otherwise take.
  for (Fl_Widget* widget : std::vector<Fl_Widget*>{segChoice, cutChoice, brushSlider}) {
    if (!widget || !widget->label()) continue;
    fl_font(widget->labelfont(), widget->labelsize());
    right =
        std::min(right, widget->x() - static_cast<int>(std::ceil(fl_width(widget->label()))) - 6);
  }
  return right;
}

// The image fits when it ends left of the controls and above the bottom of the screen; it then
// keeps its full size, and the window grows to hold it when it is taller than the window.
// Otherwise the view takes the room left of the controls and below the menu, less the scroll
// bars, and shows the image scaled to fit.
void VornikWindow::placeView() {
  const ITImage* image = session->getImage();
  const int imageW = image->getWidth(), imageH = image->getHeight();
  const bool fits = imageW <= CONTROLS_X && y() + VIEW_TOP + imageH <= Fl::h();
  if (fits) {
    if (VIEW_TOP + imageH > h()) size(w(), VIEW_TOP + imageH);
    return;
  }
  enterScaledView();
}

void VornikWindow::enterScaledView() {
  const int viewW = std::max(64, viewRoomRight() - SCROLL);
  const int viewH = std::max(64, h() - VIEW_TOP - SCROLL);
  const bool wasScaled = display->getScaled();
  display->fitInto(0, VIEW_TOP, viewW, viewH);
  if (!hScroll) {
    Fl_Group* open = Fl_Group::current();
    begin();
    hScroll = new Fl_Scrollbar(0, VIEW_TOP + viewH, viewW, SCROLL);
    hScroll->type(FL_HORIZONTAL);
    hScroll->callback(scrollCb, this);
    vScroll = new Fl_Scrollbar(viewW, VIEW_TOP, SCROLL, viewH);
    vScroll->type(FL_VERTICAL);
    vScroll->callback(scrollCb, this);
    end();
    Fl_Group::current(open);
  } else {
    hScroll->resize(0, VIEW_TOP + viewH, viewW, SCROLL);
    vScroll->resize(viewW, VIEW_TOP, SCROLL, viewH);
  }
  if (!wasScaled) redraw();
  viewChanged();
}

void VornikWindow::layoutWindow() {
  const int dx = w() - START_W;
  struct Place {
    Fl_Widget* widget;
    int x, y;
  } places[] = {{snapButton, 820, 140},  {resetButton, 820, 190}, {borderButton, 820, 240},
                {edgeSlider, 930, 140},  {segChoice, 870, 310},   {cutChoice, 870, 345},
                {brushSlider, 870, 390}, {brushInput, 930, 414}};
  for (const Place& p : places)
    if (p.widget) p.widget->position(p.x + dx, p.y);
  if (menuBar) menuBar->size(w(), menuBar->h());
  if (statusBox) {
    statusBox->resize(CONTROLS_X + dx, STATUS_TOP, statusBox->w(),
                      std::max(60, h() - STATUS_TOP - 10));
    statusBox->copy_label(fitStatus(status).c_str());
  }
  if (!display) return;
  // An unscaled view that no longer fits left of the controls is scaled from now on.
  if (display->getScaled() || display->x() + display->w() > viewRoomRight()) enterScaledView();
  redraw();
}

void VornikWindow::resize(int nx, int ny, int nw, int nh) {
  const bool sized = nw != w() || nh != h();
  Fl_Double_Window::resize(nx, ny, nw, nh);
  if (!laidOut) return;
  if (sized) layoutWindow();
  // Where the editor now covers the result window, it moves clear again.
  if (w2 && Rect{x(), y(), w(), h()}.overlaps(Rect{w2->x(), w2->y(), w2->w(), w2->h()}) &&
      !(w2->x() >= x() + display->x() + display->w() && w2->y() >= y() + VIEW_TOP &&
        w2->x() + w2->w() <= x() + viewRoomRight())) {
    // The size is the user's choice now: the editor does not narrow again.
    placeResultWindow(false);
    if (resultInView) display->damage(FL_DAMAGE_CHILD);
  }
}

// Small images: right of the view, below the menu and left of the controls, at full size.
// Larger ones: right of or below the editor, whichever shows the image larger, scaled to the
// screen. When neither shows a useful size the editor narrows (when mayNarrow, and not below
// MIN_EDITOR_W) to make room beside it; failing that the result is shown in the view instead.
void VornikWindow::placeResultWindow(bool mayNarrow) {
  const ITImage* image = session->getImage();
  const int imageW = image->getWidth(), imageH = image->getHeight();
  const int screenW = Fl::w(), screenH = Fl::h();
  resultInView = false;
  if (!display->getScaled() && display->x() + 2 * imageW <= viewRoomRight() &&
      y() + VIEW_TOP + imageH <= screenH) {
    w2->place(x() + display->x() + imageW, y() + VIEW_TOP, 1.0);
    return;
  }
  struct Place {
    int x, y;
    double scale;
  };
  auto place = [&](int px, int py) {
    const double sx = static_cast<double>(screenW - px - GAP) / imageW;
    const double sy = static_cast<double>(screenH - py - GAP) / imageH;
    return Place{px, py, std::min(1.0, std::min(sx, sy))};
  };
  const int useful = std::min(std::max(imageW, imageH), USEFUL_RESULT);
  auto isUseful = [&](const Place& p) {
    return p.scale > 0 && std::max(imageW, imageH) * p.scale >= useful - 0.5;
  };
  // Below the editor leaves room for a title bar under a window manager.
  Place beside = place(x() + w() + GAP, y());
  const Place below = place(x(), y() + h() + 4 * GAP);
  if (!isUseful(beside) && !isUseful(below)) {
    const double scale = std::min(static_cast<double>(useful) / std::max(imageW, imageH),
                                  static_cast<double>(screenH - y() - GAP) / imageH);
    const int needW = static_cast<int>(std::ceil(imageW * scale));
    const int editorW = screenW - x() - 2 * GAP - needW;
    if (mayNarrow && editorW >= MIN_EDITOR_W && editorW < w()) {
      size(editorW, h());
      beside = place(x() + w() + GAP, y());
    }
  }
  const Place& best = beside.scale >= below.scale ? beside : below;
  if (!isUseful(best)) {
    resultInView = true;
    w2->hide();
    return;
  }
  const bool wasInView = !w2->shown() && session->getResult().labels;
  w2->place(best.x, best.y, best.scale);
  if (wasInView) w2->show();
}

// Greedy line breaking by the box's font; a word wider than a line is broken where it reaches
// the edge (paths have no spaces). Lines beyond the box's height are dropped and the last one
// shown ends in an ellipsis.
std::string VornikWindow::fitStatus(const std::string& text) const {
  if (!statusBox) return text;
  fl_font(statusBox->labelfont(), statusBox->labelsize());
  const double width = statusBox->w() - 8;
  const int maxLines = std::max(1, (statusBox->h() - 6) / fl_height());
  std::vector<std::string> lines(1);
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '\n') {
      lines.emplace_back();
      ++i;
      continue;
    }
    size_t end = text.find_first_of(" \n", i);
    if (end == std::string::npos) end = text.size();
    std::string word = text.substr(i, end - i);
    const bool space = end < text.size() && text[end] == ' ';
    std::string& line = lines.back();
    const std::string joined = line.empty() ? word : line + " " + word;
    if (fl_width(joined.c_str()) <= width) {
      line = joined;
    } else if (!line.empty() && fl_width(word.c_str()) <= width) {
      lines.push_back(word);
    } else {
      // Break the word at the edge, character by character (UTF-8 sequences stay whole).
      std::string rest = line.empty() ? word : line + " " + word;
      line.clear();
      lines.pop_back();
      while (!rest.empty()) {
        size_t cut = 0, next = 0;
        while (next < rest.size()) {
          size_t step = 1;
          while (next + step < rest.size() && (rest[next + step] & 0xC0) == 0x80) ++step;
          if (fl_width(rest.substr(0, next + step).c_str()) > width && next > 0) break;
          next += step;
          cut = next;
        }
        lines.push_back(rest.substr(0, cut));
        rest.erase(0, cut);
      }
    }
    i = space ? end + 1 : end;
  }
  if (static_cast<int>(lines.size()) > maxLines) {
    lines.resize(maxLines);
    std::string& last = lines.back();
    while (!last.empty() && fl_width((last + "\u2026").c_str()) > width) {
      last.pop_back();
      while (!last.empty() && (last.back() & 0xC0) == 0x80) last.pop_back();
      if (!last.empty() && (last.back() & 0xC0) == 0xC0) last.pop_back();
    }
    last += "\u2026";
  }
  std::string out;
  for (size_t k = 0; k < lines.size(); ++k) out += (k ? "\n" : "") + lines[k];
  return out;
}
