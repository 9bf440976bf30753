// DisplayWindow, the editor's OpenGL image view: draws the base layer as a texture, the border of
// the last cut and the stroke points over it, and turns mouse events into strokes and edits.
#ifndef EDITOR_DISPLAYWINDOW_H
#define EDITOR_DISPLAYWINDOW_H

#include <FL/Fl_Gl_Window.H>

#include <vector>

#include "coord.h"

class ITImage;
class VornikWindow;

// The view has exactly the source image's size, so one image pixel covers one view pixel. All
// images are the editor window's; the view only refers to them and never deletes them.
//
// Seed image encoding (4 channels, 8-bit, R G B A): unmarked (255, 255, 255, 0), foreground
// (255, 0, 0, 255), background (0, 0, 255, 255). Only strokeF and strokeB write marks.
class DisplayWindow : public Fl_Gl_Window {
 public:
  // Builds the view as a child of the current group at (0, 30) with image's size; the group is
  // closed again before returning, so later widgets go to the caller's group.
  DisplayWindow(ITImage* image, ITImage* segImage, ITImage* mask, ITImage* lineImage,
                ITImage* seedImage, ITImage* resultImage, VornikWindow* owner);
  ~DisplayWindow() override;

  // Draws the base layer (uploaded again only when asked for, else the stored texture), the
  // border points in green and the stroke points.
  void draw() override;
  // Drag: a seed stroke (left button foreground, other buttons background) or, in border-edit
  // mode, a border-edit point. Release: ends a border edit. A double press writes the line and
  // segmentation diagnostics. Other events go to the base window.
  int handle(int event) override;

  // Image position (x, y) in normalised device coordinates: row 0 at the top edge.
  Coord transformCoord(float x, float y);

  // Flip the base layer between image and segImage / resultImage; shows at the next upload.
  void toggle_segment();
  void toggle_results();
  void toggle_fgMap();

  // Border list of the last cut: markPixel appends one point, resetMarks empties the list and
  // asks for a base-layer upload at the next draw. The list grows as needed.
  void markPixel(int x, int y);
  void resetMarks();
  void showBorder();

  // Seed strokes. user true: a 1-pixel mark recorded in fPoints / bPoints; false: a 5 x 5 block
  // (border editing) recorded in autoPoints. Blocks are clipped to the image; the point is
  // recorded even when no pixel lies inside.
  void strokeF(int x, int y, bool user);
  void strokeB(int x, int y, bool user);
  void paintStrokes();
  // Forgets all stroke points and asks for a base-layer upload; the seed image is the owner's.
  void resetForeBack();

  // Border editing: collect the stroke, turn it into seeds on both sides and cut again.
  void strokeBorderEdit(int x, int y);
  void fixBorder();
  // +1 when the foreground lies on the side of larger coordinates of the stroke, else -1.
  int findFSide(int dx, int dy);

  // Reveal (copy from image into mask) or hide (whiten in mask) all pixels whose line-image
  // value equals the one under (x, y); positions outside the image change nothing.
  void addToDisplay(int x, int y);
  void removeFromDisplay(int x, int y);
  void resetColorTracker();

  // Read-only state, and the flags the owner's actions set.
  bool getSeedsChanged() const { return seedsChanged; }
  void setSeedsChanged(bool changed) { seedsChanged = changed; }
  bool getBorderEdit() const { return borderEdit; }
  void setBorderEdit(bool on) { borderEdit = on; }
  bool getShowSegment() const { return showSegment; }
  bool isRevealed(int value) const;
  const std::vector<Coord>& getFPoints() const { return fPoints; }
  const std::vector<Coord>& getBPoints() const { return bPoints; }
  const std::vector<Coord>& getBorderPoints() const { return borderPoints; }
  const std::vector<Coord>& getAutoPoints() const { return autoPoints; }
  // Ints (x, y pairs) in the last cut's border.
  int getBorderCount() const { return borderCount; }
  // Texture geometry of the last upload: drawn size and power-of-two texture size.
  int getTexW() const { return texW; }
  int getTexH() const { return texH; }
  int getDrawW() const { return drawW; }
  int getDrawH() const { return drawH; }

 private:
  void stroke(int x, int y, bool user, const unsigned char* value, std::vector<Coord>& points);
  void finishBorderEdit();
  void paintStrokesNow();
  void createTexture(const ITImage* image);
  void uploadImage(const ITImage* layer);
  void drawImageQuad();
  void drawPoints(const std::vector<Coord>& points);

  ITImage* image;
  ITImage* segImage;
  ITImage* mask;
  ITImage* lineImage;
  ITImage* seedImage;
  ITImage* resultImage;
  std::vector<Coord> fPoints;
  std::vector<Coord> bPoints;
  std::vector<Coord> borderPoints;
  std::vector<Coord> autoPoints;
  // One flag per line-image byte value, so every value 0..255 can be tracked.
  unsigned char revealed[256];
  VornikWindow* owner;
  bool showSegment;
  bool showResults;
  bool redrawImage;
  bool imageDrawn;
  bool seedsChanged;
  bool borderEdit;
  std::vector<int> border;
  int borderCount;

  // Texture state of this view's GL context.
  unsigned int texture = 0;
  int drawW = 0;
  int drawH = 0;
  int texW = 0;
  int texH = 0;
};

#endif
