// SecondWindow, the editor's result window: shows the mask (before the first cut) or the
// cut-out image with plain FLTK image drawing, and turns drags into reveals and hides.
#ifndef EDITOR_SECONDWINDOW_H
#define EDITOR_SECONDWINDOW_H

#include <FL/Fl_Window.H>

#include <functional>
#include <vector>

class ITImage;
class VornikWindow;

class SecondWindow : public Fl_Window {
 public:
  // A top-level window titled "Second Window" of image's size, placed at (image width + 50, 50),
  // right of the editor's image view. image stays with the caller and must outlive the window;
  // owner is the editor that holds it, reached only through the hooks of setRevealHooks. The
  // window is not shown here.
  SecondWindow(ITImage* image, VornikWindow* owner);
  // Destroys the window; the image stays with its owner.
  ~SecondWindow() override;

  // What drags ask of the editor: reveal or hide the group under image pixel (x, y). Unset,
  // drags change nothing.
  void setRevealHooks(std::function<void(int, int)> revealGroup,
                      std::function<void(int, int)> hideGroup);

  // Moves the window to (x, y) and shows the image scaled by scale (at most 1): the window
  // takes the scaled size, and drags are mapped back to image pixels.
  void place(int x, int y, double scale);
  double getScale() const { return scale; }

  // Draws the image at (0, 0), scaled when place() asked for it.
  void draw() override;
  // A drag with the left button reveals the group under the pointer (the reveal hook), any
  // other button hides it (the hide hook); then every event goes to the base window.
  int handle(int event) override;

  // Shows another image (owned by the caller) from the next draw on and requests a redraw.
  void updateImage(ITImage* image);
  // The image currently shown.
  ITImage* getImage() const { return image; }

  // Row callback of fl_draw_image: writes n RGB triples for the pixels of row y starting at
  // column x of the ITImage behind data. 8-bit samples are taken as they are, 16-bit shifted
  // right by 8, float clamped to [0, 1], times 255, truncated; 1 or 2 channels give grey. Other
  // depths write nothing.
  static void rowToRGB(void* data, int x, int y, int n, unsigned char* buffer);

 private:
  void drawImageRows(int x, int y, ITImage* image);

  static void scaledRowToRGB(void* data, int x, int y, int n, unsigned char* buffer);

  ITImage* image;
  std::function<void(int, int)> revealHook;
  std::function<void(int, int)> hideHook;
  double scale = 1.0;
  std::vector<unsigned char> sourceRow;
};

#endif
