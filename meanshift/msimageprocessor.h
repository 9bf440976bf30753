// msImageProcessor: our mean shift image segmenter (filtering in the joint spatial-range domain,
// then region fusion), working in CIE L*u*v* for colour images and in lightness L* for grey ones.
#ifndef MODARA_MSIMAGEPROCESSOR_H
#define MODARA_MSIMAGEPROCESSOR_H

#include <vector>

enum imageType { GRAYSCALE = 0, COLOR = 1 };
enum SpeedUpLevel { NO_SPEEDUP = 0, MED_SPEEDUP = 1, HIGH_SPEEDUP = 2 };

// Use: DefineImage, optionally SetSpeedThreshold, Filter, FuseRegions, then GetResults and the
// public labels and regionCount. Every operation sets ErrorStatus (0 done, 1 refused) and, when
// refused, ErrorMessage to "msImageProcessor::<operation> Error: <reason>" and leaves the
// state as it was. ErrorMessage always points to constant text (never null).
class msImageProcessor {
 public:
  msImageProcessor();
  ~msImageProcessor();
  msImageProcessor(const msImageProcessor&) = delete;
  msImageProcessor& operator=(const msImageProcessor&) = delete;
  // Takes over the whole state of other (image, modes, labels, region colours, status);
  // other is left empty, as if newly constructed, and owns no buffer any more.
  msImageProcessor& operator=(msImageProcessor&& other);

  // Copies height x width pixels (note: height first) of 1 byte (GRAYSCALE) or 3 bytes RGB
  // (COLOR) each, row-major with no gaps; the caller keeps data. Discards earlier results.
  // Refused: data null, height or width not positive, an image too large, an unknown type.
  void DefineImage(const unsigned char* data, imageType type, int height, int width);
  // Squared joint distance (offsets in bandwidths) below which a pixel passed by a trajectory
  // shares its mode (speed-up levels 1 and 2); 0.2 until set. Refused: negative or not a number.
  void SetSpeedThreshold(float threshold);
  // Mean shift filtering with a (2 sigmaS + 1)-pixel square window and range bandwidth sigmaR
  // (L*u*v* units), then labelling of 4-connected pixels that share a mode (modes closer than
  // half of sigmaR) into labels and regionCount.
  // Speed-up 0 follows every pixel's trajectory; 1 lets pixels the trajectory passes within the
  // speed threshold share its mode; 2 also ends a trajectory at a pixel of known mode.
  // Refused: no image defined, sigmaS < 1, sigmaR not positive, an unknown level.
  void Filter(int sigmaS, float sigmaR, SpeedUpLevel speedUpLevel);
  // Merges adjacent regions whose mean modes lie closer than sigmaR, then every region of
  // fewer than minRegion pixels into its adjacent region of closest colour. Relabels densely.
  // Refused: not filtered yet, sigmaR not positive, minRegion negative.
  void FuseRegions(float sigmaR, int minRegion);
  // Fills buffer (the defined image's layout: height x width x 1 or 3 bytes) with the segmented
  // image: every pixel in its region's mean colour, 8-bit RGB or grey. Before Filter it holds
  // the defined image. Refused, buffer untouched: buffer null or no image defined.
  void GetResults(unsigned char* buffer);

  // Region of every pixel, row-major, 0 .. regionCount - 1 in raster order of first pixels;
  // null before Filter. Owned by the processor; a new array after each Filter (FuseRegions
  // rewrites it in place), released by DefineImage, a move into this processor and destruction.
  int* labels;
  int regionCount;
  int ErrorStatus;
  const char* ErrorMessage;

 private:
  bool fail(const char* message);
  void clearResults();

  int width_;
  int height_;
  int dim_;  // 1 grey, 3 colour
  bool defined_;
  bool filtered_;
  float speedThreshold_;
  std::vector<unsigned char> image_;          // the defined pixels
  std::vector<float> features_;               // L* or L*u*v* per pixel
  std::vector<float> modes_;                  // filtered features per pixel
  std::vector<double> regionMeans_;           // mean mode per region, empty until needed
  std::vector<unsigned char> regionColours_;  // dim bytes per region, empty until needed
};

#endif
