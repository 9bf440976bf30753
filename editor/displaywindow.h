// DisplayWindow, the editor's OpenGL image view: draws the base layer as a texture, the border of
// the last cut and the stroke points over it, and turns mouse events into strokes and edits.
#ifndef EDITOR_DISPLAYWINDOW_H
#define EDITOR_DISPLAYWINDOW_H

#include <FL/Fl_Gl_Window.H>

#include <functional>
#include <memory>
#include <vector>

#include "borderseeds.h"
#include "coord.h"
#include "seeds.h"

class ITImage;
class VornikWindow;

// What the view asks of the window that holds it. The window sets them right after it builds
// the view; one left unset does nothing (cutState: no labels and no colour models).
struct DisplayHooks {
  // A press-to-release ended (a stroke, a border edit, or a click).
  std::function<void()> editEnded;
  // The zoom or the pan changed.
  std::function<void()> viewChanged;
  // A double press in the view.
  std::function<void()> doubleClick;
  // Run a cut with the seeds as they are now.
  std::function<void()> snap;
  // The labels and colour models of the last cut; the view fills in its own image.
  std::function<borderseeds::CutState()> cutState;
  // The mask changed (reveal or hide): the holding window redraws.
  std::function<void()> redrawOwner;
  // A zoom was asked of an unscaled view: the holder gives it a room with fitInto, at a zoom
  // of 1 with the image at the view's top-left corner, so that nothing moves before the zoom.
  std::function<void()> scaleView;
};

// The view has exactly the source image's size, so one image pixel covers one view pixel, unless
// the editor window gives it another room with fitInto() (an image too large for the window):
// then it shows the image scaled (zoom, in view pixels per image pixel) and shifted (pan, the
// image position at the view's top-left corner), and every mouse position is mapped back to
// the image pixel under it. All images are the editor window's; the view only refers to them
// and never deletes them.
//
// Seed image encoding (4 channels, 8-bit, R G B A): unmarked (255, 255, 255, 0), foreground
// (255, 0, 0, 255), background (0, 0, 255, 255). Marks are written by strokeF, strokeB, the
// joins between successive drag positions, and the undoable edits (reset, loaded seeds, undo
// and redo), which all record what they change so that undo restores the seed image exactly.
class DisplayWindow : public Fl_Gl_Window {
 public:
  // Builds the view as a child of the current group at (0, 30) with image's size; the group is
  // closed again before returning, so later widgets go to the caller's group. owner is the
  // window that holds the view; the view keeps no pointer to it and reaches it only through
  // the hooks it installs with setHooks.
  DisplayWindow(ITImage* image, ITImage* segImage, ITImage* mask, ITImage* lineImage,
                ITImage* seedImage, ITImage* resultImage, VornikWindow* owner);
  ~DisplayWindow() override;

  // Replaces the calls the view makes to its holder (see DisplayHooks).
  void setHooks(DisplayHooks hooks);

  // Draws the base layer (uploaded again only when asked for, else the stored texture), the
  // border points in green and the stroke points.
  void draw() override;
  // Drag: a seed stroke (left button foreground, other buttons background) or, in border-edit
  // mode, a border-edit point. Release: ends a border edit. A double press writes the line and
  // segmentation diagnostics. Other events go to the base window.
  int handle(int event) override;

  // Image position (x, y) in normalised device coordinates: row 0 at the top edge.
  Coord transformCoord(float x, float y);

  // What the base layer shows: the image, the result over the image (the background of the
  // last cut dimmed and tinted blue, the foreground as it is; the image alone before any cut),
  // or the segmentation image. Every switch shows at once.
  enum ViewLayer { LAYER_IMAGE, LAYER_OVERLAY, LAYER_SEGMENTATION };
  void setLayer(ViewLayer layer);
  ViewLayer getLayer() const { return layer; }
  // Flip the base layer between the image and segImage / resultImage, at once.
  void toggle_segment();
  void toggle_results();
  void toggle_fgMap();
  // Asks for a new upload of the base layer at the next draw (the result changed).
  void refreshLayer();

  // Border list of the last cut: markPixel appends one point, resetMarks empties the list and
  // asks for a base-layer upload at the next draw. The list grows as needed.
  void markPixel(int x, int y);
  void resetMarks();
  void showBorder();

  // Seed strokes. user true: a block of the brush size (1 pixel by default) recorded in fPoints
  // / bPoints; false: a 5 x 5 block (border editing) recorded in autoPoints. Blocks are clipped
  // to the image; the point is recorded even when no pixel lies inside.
  void strokeF(int x, int y, bool user);
  void strokeB(int x, int y, bool user);
  void paintStrokes();
  // Forgets all stroke points and asks for a base-layer upload; the seed image is the owner's.
  void resetForeBack();

  // Border editing: collect the stroke, turn it into seeds on both sides and cut again.
  // fixBorder cuts first when there is no cut yet (the side is judged against its foreground),
  // paints borderseeds::placeSeeds' blocks as one undo step and cuts again (hooks.snap).
  void strokeBorderEdit(int x, int y);
  void fixBorder();
  // +1 when the foreground lies on the side of larger coordinates of the stroke, else -1:
  // borderseeds::foregroundSide of the collected stroke and the last cut (hooks.cutState).
  int findFSide(int dx, int dy);

  // The line image from now on (the owner's); without one every line value reads 255.
  void setLineImage(ITImage* lines) { lineImage = lines; }
  // Reveal (copy from image into mask) or hide (whiten in mask) all pixels whose line-image
  // value equals the one under (x, y); positions outside the image change nothing.
  void addToDisplay(int x, int y);
  void removeFromDisplay(int x, int y);
  void resetColorTracker();

  // Eraser mode: a drag with any button unmarks the seeds under a brush-sized block (one undo
  // step per drag) and drops the drawn stroke points it covers.
  void setEraser(bool on) { erasing = on; }
  bool getEraser() const { return erasing; }
  void strokeErase(int x, int y);
  // Box tool: a drag with any button (or a drag with Shift held in any mode) spans a rectangle
  // of image pixels from the press to the pointer, both included and held inside the image; it
  // replaces the box, as one undo step. Every pixel outside the box is background at the next
  // snap (the owner hands getBox() to the cut). A click that does not move keeps the box.
  void setBoxTool(bool on) { boxTool = on; }
  bool getBoxTool() const { return boxTool; }
  // The box (inside the image), or nullptr when there is none.
  const seeds::Box* getBox() const { return hasBox ? &box : nullptr; }
  // Removes the box, recorded in the open step (Reset Seeds clears it with the strokes).
  void clearBox();
  // Brush side in image pixels for user strokes, 1 to getMaxBrushSize() (the larger of 64 and
  // an eighth of the image's longer side; 1 at start).
  void setBrushSize(int size);
  int getMaxBrushSize() const;
  int getBrushSize() const { return brushSize; }

  // An id of the seeds as the undo history has them now: 0 before any edit, else the id of the
  // last step applied (each closed step gets its own). The owner keys what it keeps per state
  // of the seeds (the cut that went with them) by it.
  long getSeedState() const { return undoSteps.empty() ? 0 : undoSteps.back().id; }
  // Undo history. An edit (one stroke from press to release, a reset, a border edit, loaded
  // seeds) is one step. beginEdit opens a step (closing an open one first); every seed pixel
  // written while it is open is recorded; endEdit closes it (a step that changed nothing and
  // drew nothing is dropped). undo/redo restore the seed image and the drawn strokes of the
  // step before or after; they return false when there is nothing to undo or redo.
  void beginEdit(const char* name);
  void endEdit();
  bool undo();
  bool redo();
  bool canUndo() const { return !undoSteps.empty(); }
  bool canRedo() const { return !redoSteps.empty(); }
  // The name of the step the next undo / redo would apply, "" when there is none.
  const char* undoName() const;
  const char* redoName() const;
  // Counts every closed, undone or redone step; the owner compares it with the count at the
  // last export of the seeds.
  long getEditCount() const { return editCount; }
  // Writes one seed pixel (x, y inside the image) as part of the open step.
  void setSeed(int x, int y, const unsigned char* value);
  // Shows the marks of the whole seed image as drawn points (after loading a seed file).
  void showSeedImage();

  // Scaled view (see the class comment): the view moves to (x, y, w, h) of the editor window
  // and shows the whole image scaled to fit (never above 100 %); a view zoomed away from its
  // fit keeps its zoom and pan (held inside the new room).
  void fitInto(int x, int y, int w, int h);
  bool getScaled() const { return scaled; }
  double getZoom() const { return zoom; }
  double getFitZoom() const { return fitZoom; }
  double getPanX() const { return panX; }
  double getPanY() const { return panY; }
  // Zoom by factor about the view position (vx, vy), which keeps showing the same image point;
  // the zoom stays between the fit and 16 view pixels per image pixel. An unscaled view asks
  // its holder for a room first (hooks.scaleView) and stays as it is without one.
  void zoomBy(double factor, double vx, double vy);
  void zoomTo(double value);
  void zoomFit();
  void zoom100();
  // Shows image position (x, y) at the view's top-left corner, held inside the image.
  void panTo(double x, double y);
  // The image pixel under view position (vx, vy); it may lie outside the image.
  void viewToImage(int vx, int vy, int* x, int* y) const;
  // Image position (x, y) in normalised device coordinates of the current zoom and pan; equal
  // to transformCoord when the view is not scaled.
  Coord imageToNdc(float x, float y) const;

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
  // Texture geometry of the last upload: drawn size and texture size (the drawn size where the
  // context takes textures of any size, else rounded up to powers of two).
  int getTexW() const { return texW; }
  int getTexH() const { return texH; }
  int getDrawW() const { return drawW; }
  int getDrawH() const { return drawH; }

 private:
  // What is drawn of the seeds: the strokes as lines of points. Kinds: user foreground and
  // background, the paler seeds of border editing, and seed pixels loaded from a file.
  enum LineKind { LINE_FG, LINE_BG, LINE_AUTO_FG, LINE_AUTO_BG, LINE_FILE_FG, LINE_FILE_BG };
  struct StrokeLine {
    LineKind kind;
    int size;
    std::vector<Coord> points;
  };
  struct Drawn {
    std::vector<StrokeLine> lines;
    std::vector<Coord> fPoints, bPoints, autoPoints;
    bool hasBox = false;
    seeds::Box box;
  };
  struct SeedChange {
    long index;
    unsigned char before[4];
    unsigned char after[4];
  };
  struct EditStep {
    const char* name;
    long id = 0;
    std::vector<SeedChange> changes;
    Drawn before, after;
  };

  void stroke(int x, int y, bool user, const unsigned char* value, std::vector<Coord>& points);
  void paintBlock(int x, int y, int size, const unsigned char* value);
  void joinTo(int x, int y, const unsigned char* value);
  void addLinePoint(LineKind kind, int size, int x, int y, bool newLine);
  Drawn drawnNow() const;
  void restoreDrawn(const Drawn& drawn);
  void applyStep(const EditStep& step, bool forward);
  void drawLines();
  double clampZoom(double value) const;
  Coord corner(float x, float y) const;
  void viewChanged();
  void finishBorderEdit();
  borderseeds::CutState cutState() const;
  std::vector<borderseeds::StrokePoint> borderStroke() const;
  void paintStrokesNow();
  void createTexture(const ITImage* image);
  void uploadImage(const ITImage* layer);
  void drawImageQuad();
  void drawPoints(const std::vector<Coord>& points);
  void dropErasedPoints();
  void drawBrushOutline();
  void drawBox();
  void spanBox(int x, int y);
  void composeOverlay();
  unsigned char lineValue(int x, int y) const;
  void setMaskWhere(unsigned char value, bool reveal);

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
  DisplayHooks hooks;
  bool showSegment;
  bool showResults;
  bool redrawImage;
  bool imageDrawn;
  bool seedsChanged;
  bool borderEdit;
  std::vector<int> border;
  int borderCount;

  int brushSize = 1;
  bool erasing = false;
  bool boxTool = false;
  bool hasBox = false;
  seeds::Box box;
  // The box drag in progress: its press pixel, and whether the pointer has left it.
  bool boxing = false;
  bool boxMoved = false;
  int boxStartX = 0, boxStartY = 0;
  ViewLayer layer = LAYER_IMAGE;
  // The overlay layer's pixels, made at each upload of that layer.
  std::unique_ptr<ITImage> overlay;
  // The pointer over the view, for the brush outline.
  bool pointerIn = false;
  int pointerVX = 0, pointerVY = 0;
  long nextStepId = 1;
  std::vector<StrokeLine> lines;
  // The drag in progress: its last image position (joins go from there), its line, whether it
  // pans the view instead.
  bool dragging = false;
  bool lineStartPending = false;
  int lastX = 0, lastY = 0;
  bool panning = false;
  int panStartVX = 0, panStartVY = 0;
  double panStartX = 0.0, panStartY = 0.0;
  std::unique_ptr<EditStep> openStep;
  std::vector<EditStep> undoSteps;
  std::vector<EditStep> redoSteps;
  long editCount = 0;
  bool scaled = false;
  double zoom = 1.0;
  double fitZoom = 1.0;
  double panX = 0.0;
  double panY = 0.0;

  // Texture state of this view's GL context.
  unsigned int texture = 0;
  int drawW = 0;
  int drawH = 0;
  int texW = 0;
  int texH = 0;
};

#endif
