// VornikWindow, the editor's main window: owns the source and work images, the controls, the
// image view and the result window, and runs the segment and snap actions of a cut-out.
#ifndef EDITOR_VORNIKWINDOW_H
#define EDITOR_VORNIKWINDOW_H

#include <FL/Fl_Double_Window.H>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cutsession.h"

class Fl_Box;
class Fl_Int_Input;
class Fl_Button;
class Fl_Scrollbar;
class Fl_Choice;
class Fl_Light_Button;
class Fl_Menu_Bar;
class Fl_Value_Slider;
class DisplayWindow;
class SecondWindow;

// The file chooser's filters for images: PNG first, then every kind the image toolkit reads
// (imageio::readableExtensions), then all files: "PNG Files (*.png)\tImage Files
// (*.{png,jpg,...})\tAll Files (*)". Made when the library is loaded, so it is not for use in
// another library's static initialisers.
extern const char* const IMAGE_FILE_PATTERNS;

class VornikWindow : public Fl_Double_Window {
 public:
  // A 1000 x 700 window "Vornik Window" at (50, 50) on image, which the window owns from now on
  // (a 3-channel 8-bit image; the actions need that format). Creates the work images, the
  // controls, the image view, and the result window, which it shows at once.
  // On a screen smaller than that the window shrinks to the screen. An image that fits left of
  // the controls (x < 820) and above the bottom of the screen is shown at full size from (0, 30)
  // (the window grows downwards to hold it when it is taller than 670 rows); a larger one is
  // shown scaled to fit that room, with scroll bars, and can be zoomed. The result window sits
  // where it covers no control: right of the image when there is room, else beside or below
  // the editor, scaled to fit the screen.
  explicit VornikWindow(ITImage* image);
  // Waits for the background writer to copy what it still reads of the window's images, then
  // deletes the result window, every image, the last results and the held segmenters.
  ~VornikWindow() override;

  // Moves or resizes the window: the view takes the room left of the controls, which keep
  // their places at the window's right edge; the result window moves clear of the editor.
  void resize(int x, int y, int w, int h) override;
  // Asks the image view and the result window to redraw, then draws the controls.
  void draw() override;
  // Drags that reach this window go to the image view (in the view's coordinates).
  int handle(int event) override;

  // The file the image was read from. The editor never writes over it: when the watershed's
  // working image, a report, the cut-out or a diagnostic file has its name, that one file is
  // not written (a line on the error stream says so); all other files are written as before.
  // The status line then names the file, and export dialogs start in its folder with
  // NAME-cutout.png, NAME-mask.png or NAME-seeds.png suggested.
  void setSourceFile(const std::string& path);
  const std::string& getSourceFile() const { return sourceFile; }
  // Applies what earlier runs remembered (the last cut and brush width; see editormemory.h);
  // without a memory the window keeps its defaults (the classic cut, brush 1). The program
  // calls it on the windows it opens; windows made without it start at the defaults.
  void restoreMemory();
  // Asks with the "Load Image: " dialog (in the remembered folder) until a readable image is
  // chosen: a new 3-channel 8-bit image the caller owns, and its path in *path; nullptr when
  // the dialog was cancelled. Each refusal is said on the error stream ("<caller>: cannot read
  // <path>: <reason>") and, when status is given, in that window's status line.
  static ITImage* chooseImage(std::string* path, const char* caller,
                              VornikWindow* status = nullptr);
  void setPresegment(bool on);
  void setRegionSize(int size);
  void setEdgePenalty(int penalty);
  void toggle_segment();
  void toggle_results();
  void toggle_fgMap();
  void toggle_borderEdit();
  void hideW2();
  void addToDisplay(int x, int y);
  void removeFromDisplay(int x, int y);
  // "Reset Seeds": every seed pixel unmarked, no stroke points, no border drawn.
  void resetForeBack();
  // Whitens the mask and clears the reveal flags.
  void resetMask();

  // Runs the pre-segmenter chosen by segMethod and records the segmentation state (the cut
  // session's segment with the editor's outputs). A segmenter that fails leaves the held
  // segmentation as it was (message on the error stream).
  void segment();
  // The cut: the cut session's snap (segmentation and colour models as needed, the graph cut),
  // then border, result window and (by the background writer, after the result is shown) the
  // cut-out file. A refused cut keeps the previous result (message on the error stream and in
  // the status line). Without a foreground or without a background seed nothing is cut: the
  // status line says which is missing and the previous result stays.
  void snap();
  // Marks in the view every interior pixel whose 3 x 3 neighbourhood holds another label.
  void markBorder(const uint8_t* results, const ITImage* image);
  // Builds the cut-out on white in resultImage, shows it in the result window and hands a copy
  // to the background writer for "VORNIK_OUT_foreground.png".
  void OutputResults(const uint8_t* results, const ITImage* image);
  // Labels of the last cut (1 foreground, 0 background), width x height, row-major; owned by
  // the window and replaced by the next cut. nullptr before the first cut.
  const uint8_t* getResults();
  // Writes segImage to a file chosen by the user.
  void saveSegment();
  // Copies a segmentation image chosen by the user into segImage (the overlapping part).
  void loadSegment();
  // Line image of the segmentation and mask, written to "imgout.jpg" with segImage in
  // "segout.jpg" (the view's double click).
  void writeDiagnostics();

  // Undo and redo of seed edits (strokes, erasing, resets, border edits, loaded seeds). When
  // the seeds they lead back to were cut, that cut comes back with them (the labels, the
  // border, the result window and the overlay), byte for byte.
  void undo();
  void redo();
  // Files of the last cut and of the seeds, written at once (after pending background writes).
  // The cut-out with a transparent background (RGBA PNG), the mask (8-bit grey, 255
  // foreground), the seed image (RGBA PNG in the seed encoding vornik-cut reads). Each returns
  // whether the file was written; the status line says what happened. A name without the
  // extension gets ".png".
  bool exportCutout(const std::string& path);
  bool exportMask(const std::string& path);
  bool exportSeeds(const std::string& path);
  // Replaces the seeds by those of a seed file of the image's size (one undo step).
  bool loadSeeds(const std::string& path);
  // The same through a file dialog each, which starts in the folder of the last file chosen in
  // this window (else the image's folder) with a name suggested; cancelling does nothing.
  void chooseExportCutout();
  void chooseExportMask();
  void chooseExportSeeds();
  void chooseLoadSeeds();
  // Closing the editor (Escape, the window's close button): asks first when the seeds changed
  // since they were last exported or loaded, then waits for pending writes and hides both
  // windows. Returns whether it closed.
  bool requestClose();
  // Blocks until the background writer has written every file handed to it so far.
  void waitForWrites();
  // The status line's text, whole (the box shows it broken into lines that fit, the last one
  // ending in an ellipsis when it does not all fit).
  const std::string& getStatus() const { return status; }
  // Whether the result is shown in the view (the overlay, after each cut) instead of in the
  // result window, which the screen has no useful room for beside the editor.
  bool getResultInView() const { return resultInView; }
  void setStatus(const std::string& text);
  // Whether seed edits were made since the seeds were last exported or loaded.
  bool hasUnsavedSeeds() const;
  // Called by the view: a stroke ended; the zoom or pan changed.
  void editEnded();
  void viewChanged();

  // Read-only views of the state; the source, segmentation and colour model images, the
  // segmentation state and the last labels are the cut session's.
  ITImage* getImage() const { return session->getImage(); }
  ITImage* getMask() const { return mask; }
  ITImage* getSegImage() const { return session->getSegImage(); }
  // The line image (1 channel, the image's depth): made white at the first call, and read as
  // all white until then (at 24 MP that is 24 MB the editor holds only once it is asked for).
  ITImage* getLineImage() const;
  ITImage* getSeedImage() const { return seedImage; }
  ITImage* getFgColours() const { return session->getFgColours(); }
  ITImage* getBgColours() const { return session->getBgColours(); }
  ITImage* getResultImage() const { return resultImage; }
  DisplayWindow* getDisplay() const { return display; }
  SecondWindow* getSecondWindow() const { return w2; }
  Fl_Button* getSnapButton() const { return snapButton; }
  Fl_Button* getResetButton() const { return resetButton; }
  Fl_Light_Button* getBorderButton() const { return borderButton; }
  Fl_Value_Slider* getEdgeSlider() const { return edgeSlider; }
  Fl_Choice* getSegChoice() const { return segChoice; }
  Fl_Choice* getCutChoice() const { return cutChoice; }
  // The graph cut of the next snaps (the "Cut" choice); the held segmentation stays.
  void setCut(CutSession::CutKind kind) { session->setCut(kind); }
  // Edit/Only Stroked Pieces: the refined cut keeps only the foreground pieces that hold a
  // foreground stroke (off at the start); the next snap uses it.
  void setOnlyStrokedPieces(bool on);
  bool getOnlyStrokedPieces() const { return session->getOnlyStrokedPieces(); }
  CutSession::CutKind getCut() const { return session->getCut(); }
  Fl_Menu_Bar* getMenuBar() const { return menuBar; }
  Fl_Value_Slider* getBrushSlider() const { return brushSlider; }
  // The brush width field (typed digits, Return takes them; keys typed there stay there).
  Fl_Int_Input* getBrushInput() const { return brushInput; }
  // The eraser (Edit/Eraser, key E): drags unmark seeds of either kind instead of painting.
  void setEraser(bool on);
  bool getEraser() const;
  // The box tool (Edit/Box, key X; or Shift+drag with any tool): a drag spans a box around the
  // object, outside which everything is background; with the refined cut Snap It! needs no
  // stroke then. Turning it on turns the eraser off and the other way round.
  void setBoxTool(bool on);
  bool getBoxTool() const;
  // Switches the view's layer (View/Image, Result Overlay, Segmentation; keys I, O, S).
  void showLayer(int layer);
  // The brush width for strokes and the eraser, held between 1 and getMaxBrush() (the larger of
  // 32 and an eighth of the image's longer side); the slider and the view follow.
  void setBrushWidth(int width);
  int getMaxBrush() const;
  Fl_Box* getStatusBox() const { return statusBox; }
  Fl_Scrollbar* getHScroll() const { return hScroll; }
  Fl_Scrollbar* getVScroll() const { return vScroll; }
  bool getPresegment() const { return session->getPresegment(); }
  int getRegionSize() const { return session->getRegionSize(); }
  int getEdgePenalty() const { return edgePenalty; }
  int getSegMethod() const { return session->getMethod(); }
  int getLastSegMethod() const { return session->getLastMethod(); }
  bool getSegValid() const { return session->getSegValid(); }
  const Watershed* getWatershed() const { return session->getWatershed(); }
  const msImageProcessor* getMsProcessor() const { return session->getMsProcessor(); }

 private:
  void markTool(const char* path, bool on);
  // The layout at the start size (1000 x 700): the controls take the columns from x = 820 on,
  // the view starts below the menu; in a wider window the controls keep their distance from
  // the right edge.
  static constexpr int START_W = 1000, START_H = 700;
  static constexpr int CONTROLS_X = 820;
  static constexpr int VIEW_TOP = 30;
  static constexpr int SCROLL = 16;
  static constexpr int STATUS_TOP = 445;
  // Room kept free between windows.
  static constexpr int GAP = 10;
  // The smallest editor that still shows a view worth painting in beside the controls.
  static constexpr int MIN_EDITOR_W = 760, MIN_EDITOR_H = 560;
  // A result window is useful when its longer side shows at least this many pixels (or the
  // whole image, when that is smaller).
  static constexpr int USEFUL_RESULT = 400;
  static void snapCb(Fl_Widget*, void* window);
  static void resetCb(Fl_Widget*, void* window);
  static void edgeCb(Fl_Widget* slider, void* window);
  static void borderCb(Fl_Widget*, void* window);
  static void watershedCb(Fl_Widget*, void* window);
  static void meanShiftCb(Fl_Widget*, void* window);
  static void noneCb(Fl_Widget*, void* window);
  static void classicCutCb(Fl_Widget*, void* window);
  static void refinedCutCb(Fl_Widget*, void* window);
  static void saveMenuCb(Fl_Widget*, void* window);
  static void loadMenuCb(Fl_Widget*, void* window);
  static void quitMenuCb(Fl_Widget*, void* window);
  static void closeCb(Fl_Widget*, void* window);
  static void brushCb(Fl_Widget* slider, void* window);
  static void brushInputCb(Fl_Widget* input, void* window);
  static void scrollCb(Fl_Widget*, void* window);
  static void pollWritesCb(void* window);
  void buildControls();
  void buildMenus();
  void placeView();
  void placeResultWindow(bool mayNarrow = true);
  // The view room's right edge: left of the controls and of their labels.
  int viewRoomRight() const;
  // Places the controls at the window's right edge and the view in the room left of them.
  void layoutWindow();
  // Scaled view (with scroll bars) in the room left of the controls; an unscaled view keeps
  // its zoom of 1 at its top-left corner.
  void enterScaledView();
  std::string fitStatus(const std::string& text) const;
  // Keeps the last cut for the seeds as they are now, and brings back the one kept for them
  // (returns whether there was one).
  void keepCut();
  bool restoreKeptCut();
  void showCut();
  // Says in the status line and on the error stream which seeds a cut lacks, for a snap status
  // of missing seeds; returns whether status was one.
  bool reportMissingSeeds(CutSession::SnapStatus status);
  bool segmentNow();
  void writeInBackground(const ITImage& image, const char* name,
                         std::function<void(ITImage*)> prepare = nullptr);
  // The same for an image the writer may take as it is.
  void writeInBackground(std::unique_ptr<ITImage> image, const char* name,
                         std::function<void(ITImage*)> prepare = nullptr);
  // The same for one of the window's own images, written as it is, or (with prepare) copied on
  // the writer's thread when the file's turn comes and then prepared, so that no copy waits
  // beside the cut being shown. The image must stay unchanged until the write has ended:
  // whatever changes the images the writer may still read calls waitForReaders() first.
  void writeLater(const ITImage* image, const char* name,
                  std::function<void(ITImage*)> prepare = nullptr);
  void waitForReaders();
  // Reports finished writes in the status line while writes are pending (pollWritesCb).
  void startPolling();
  void writeSegmentationFiles();
  bool writeNow(const ITImage& image, std::string path, const char* what);
  void chooseMethod(SegmentMethod method);
  void loadImage();
  // The dialog's answer ("" when cancelled); suffix is the suggested name's ending after the
  // image's name, nullptr for a file to read.
  std::string chooseFile(const char* title, const char* patterns, const char* suffix);

  // The source image, the segmentation and colour model images, the held segmentation with
  // its settings, and the last labels.
  std::unique_ptr<CutSession> session;
  ITImage* mask;
  mutable ITImage* lineImage = nullptr;  // made by getLineImage()
  ITImage* seedImage;
  ITImage* resultImage;
  SecondWindow* w2 = nullptr;
  DisplayWindow* display = nullptr;
  Fl_Light_Button* borderButton = nullptr;
  Fl_Button* snapButton = nullptr;
  Fl_Button* resetButton = nullptr;
  Fl_Value_Slider* edgeSlider = nullptr;
  int edgePenalty = cutdefaults::EDGE_PENALTY;
  Fl_Choice* segChoice = nullptr;
  Fl_Menu_Bar* menuBar = nullptr;
  Fl_Choice* cutChoice = nullptr;
  Fl_Value_Slider* brushSlider = nullptr;
  Fl_Int_Input* brushInput = nullptr;
  // The cuts of earlier seed states, by DisplayWindow::getSeedState(): one bit per pixel, the
  // most recent KEPT_CUTS of them.
  struct KeptCut {
    int width = 0, height = 0;
    std::vector<unsigned char> bits;
  };
  static constexpr size_t KEPT_CUTS = 32;
  std::map<long, KeptCut> keptCuts;
  Fl_Box* statusBox = nullptr;
  Fl_Scrollbar* hScroll = nullptr;
  Fl_Scrollbar* vScroll = nullptr;
  std::string status;
  std::string sourceFile;
  // The folder of the last file chosen in a dialog of this window.
  std::string chooserFolder;
  // The view's edit count when the seeds were last exported or loaded.
  long savedEdits = 0;
  // A new watershed segmentation whose files (working image, region-mean image) are still to
  // be written.
  bool segmentationFilePending = false;
  // Files queued by writeLater may not have been copied yet.
  bool writerReadsImages = false;
  bool polling = false;
  // Set once the constructor placed everything: resize() lays the window out from then on.
  bool laidOut = false;
  bool resultInView = false;
};

#endif
