// Helpers for tests that drive real FLTK windows on an X server: the display check, event
// pumping, mouse events through FLTK's own dispatcher, and window screenshots through Xlib.
#ifndef TESTS_SUPPORT_XWINDOWTEST_H
#define TESTS_SUPPORT_XWINDOWTEST_H

#include <FL/Fl.H>
#include <FL/Fl_Window.H>
#include <FL/x.H>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <utility>
#include <vector>

namespace xtest {

// True when DISPLAY names an X server we can open; FLTK is then connected to it.
inline bool haveDisplay() {
  static int ok = -1;
  if (ok < 0) {
    const char* name = std::getenv("DISPLAY");
    Display* probe = (name && *name) ? XOpenDisplay(nullptr) : nullptr;
    ok = probe != nullptr;
    if (probe) {
      // FLTK connects before the probe lets go: an X server that resets when its last client
      // leaves would refuse the connection that follows at once.
      fl_open_display();
      XCloseDisplay(probe);
    }
  }
  return ok == 1;
}

// A rectangle in screen or window coordinates, for the tests of window placement.
struct Rect {
  int x, y, w, h;
  bool overlaps(const Rect& o) const {
    return x < o.x + o.w && o.x < x + w && y < o.y + o.h && o.y < y + h;
  }
  bool inside(int width, int height) const {
    return x >= 0 && y >= 0 && x + w <= width && y + h <= height;
  }
};

// Lets FLTK handle pending events and redraws for about the given time.
inline void settle(double seconds = 0.15) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  do {
    Fl::flush();
    XSync(fl_display, False);
    Fl::wait(0.01);
  } while (std::chrono::steady_clock::now() < end);
  Fl::flush();
  XSync(fl_display, False);
}

// Pumps events until done() holds or the time runs out; returns done().
template <typename Done>
bool settleUntil(Done done, double seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done() && std::chrono::steady_clock::now() < end) settle(0.02);
  return done();
}

// Waits until every shown window and its subwindows are on screen (their first expose came) and
// no redraw is pending (giving up after the time, for very busy machines), then a little longer.
inline bool waitUntilDrawn(double seconds = 5.0) {
  for (Fl_Window* w = Fl::first_window(); w; w = Fl::next_window(w)) {
    w->wait_for_expose();
    for (int i = 0; i < w->children(); ++i)
      if (Fl_Window* sub = w->child(i)->as_window())
        if (sub->shown()) sub->wait_for_expose();
  }
  auto drawn = [] {
    for (Fl_Window* w = Fl::first_window(); w; w = Fl::next_window(w)) {
      if (w->damage()) return false;
      for (int i = 0; i < w->children(); ++i)
        if (Fl_Window* sub = w->child(i)->as_window())
          if (sub->damage()) return false;
    }
    return true;
  };
  const bool done = settleUntil(drawn, seconds);
  settle(0.05);
  return done;
}

// An RGB screenshot of what a window shows on the X server.
struct Shot {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> rgb;
  const unsigned char* at(int x, int y) const {
    return &rgb[(static_cast<size_t>(y) * width + x) * 3];
  }
};

inline int maskShift(unsigned long mask) {
  int shift = 0;
  while (mask && !(mask & 1)) {
    mask >>= 1;
    ++shift;
  }
  return shift;
}

inline Shot grab(Fl_Window* window) {
  Shot shot;
  settle(0.05);
  XImage* image =
      XGetImage(fl_display, fl_xid(window), 0, 0, window->w(), window->h(), AllPlanes, ZPixmap);
  if (!image) return shot;
  shot.width = window->w();
  shot.height = window->h();
  shot.rgb.resize(static_cast<size_t>(shot.width) * shot.height * 3);
  const int rs = maskShift(image->red_mask), gs = maskShift(image->green_mask),
            bs = maskShift(image->blue_mask);
  for (int y = 0; y < shot.height; ++y) {
    for (int x = 0; x < shot.width; ++x) {
      const unsigned long p = XGetPixel(image, x, y);
      unsigned char* out = &shot.rgb[(static_cast<size_t>(y) * shot.width + x) * 3];
      out[0] = static_cast<unsigned char>((p & image->red_mask) >> rs);
      out[1] = static_cast<unsigned char>((p & image->green_mask) >> gs);
      out[2] = static_cast<unsigned char>((p & image->blue_mask) >> bs);
    }
  }
  XDestroyImage(image);
  return shot;
}

// One mouse event at (x, y) in the top-level window's coordinates, dispatched by FLTK exactly as
// an event from the X server would be (pushed widget, subwindow coordinates, and so on).
inline int mouse(Fl_Window* top, int event, int x, int y, int button, int clicks = 0) {
  Fl::e_x = x;
  Fl::e_y = y;
  Fl::e_x_root = top->x() + x;
  Fl::e_y_root = top->y() + y;
  Fl::e_keysym = FL_Button + button;
  const int held = button == 1 ? FL_BUTTON1 : button == 2 ? FL_BUTTON2 : FL_BUTTON3;
  Fl::e_state = event == FL_RELEASE ? 0 : held;
  Fl::e_clicks = clicks;
  Fl::e_is_click = 0;
  return Fl::handle(event, top);
}

// Press at the first point, a drag event at every point, release at the last.
inline void drag(Fl_Window* top, int button, const std::vector<std::pair<int, int>>& path) {
  if (path.empty()) return;
  mouse(top, FL_PUSH, path.front().first, path.front().second, button);
  for (const auto& p : path) mouse(top, FL_DRAG, p.first, p.second, button);
  mouse(top, FL_RELEASE, path.back().first, path.back().second, button);
}

// A straight path from (x0, y0) to (x1, y1), one point per pixel step.
inline std::vector<std::pair<int, int>> line(int x0, int y0, int x1, int y1) {
  std::vector<std::pair<int, int>> path;
  const int steps = std::max(std::abs(x1 - x0), std::abs(y1 - y0));
  for (int i = 0; i <= steps; ++i) {
    const double t = steps ? static_cast<double>(i) / steps : 0.0;
    path.emplace_back(x0 + static_cast<int>((x1 - x0) * t + (x1 >= x0 ? 0.5 : -0.5)),
                      y0 + static_cast<int>((y1 - y0) * t + (y1 >= y0 ? 0.5 : -0.5)));
  }
  return path;
}

// A left click at (x, y) of the top-level window.
inline void click(Fl_Window* top, int x, int y) {
  mouse(top, FL_PUSH, x, y, 1);
  mouse(top, FL_RELEASE, x, y, 1);
}

}  // namespace xtest

#endif
