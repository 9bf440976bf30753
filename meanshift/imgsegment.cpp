// ImgSegment: define, filter and fuse with one new mean shift processor, with the progress
// lines on standard output; the processor is destroyed when any step fails.
#include "imgsegment.h"

#include <cstdio>
#include <memory>

namespace {

thread_local bool progressOn = true;

// Only reads the message through the caller's pointer; the processor dies when ImgSegment returns,
// after the text has been printed.
msImageProcessor* failed(std::unique_ptr<msImageProcessor>& processor) {
  std::printf("%s\n", processor->ErrorMessage);
  std::fflush(stdout);
  return nullptr;
}

}  // namespace

// Passing the returned value back in later restores the earlier setting.
bool setImgSegmentProgress(bool on) {
  const bool previous = progressOn;
  progressOn = on;
  return previous;
}

msImageProcessor* ImgSegment(unsigned char* data, int width, int height, int channels, int sigmaS,
                             float sigmaR, int minRegion, SpeedUpLevel speedUp,
                             float speedThreshold) {
  std::unique_ptr<msImageProcessor> processor(new msImageProcessor());
  imageType type;
  if (channels == 3) {
    type = COLOR;
  } else if (channels == 1) {
    type = GRAYSCALE;
  } else {
    std::printf("only 1 or 3 channel images are supported\n");
    std::fflush(stdout);
    return nullptr;
  }
  // Height goes before width here, the reverse of ImgSegment's own parameters; both are int, so a
  // swap would compile unnoticed.
  processor->DefineImage(data, type, height, width);
  if (processor->ErrorStatus != 0) return failed(processor);
  processor->SetSpeedThreshold(speedThreshold);

  if (progressOn) {
    std::printf("fitering image......\n");
    // Flushed so that the line shows before the filtering starts, even when standard output is
    // buffered.
    std::fflush(stdout);
  }
  processor->Filter(sigmaS, sigmaR, speedUp);
  if (processor->ErrorStatus == 1) return failed(processor);

  if (progressOn) {
    std::printf("fusing regions......\n");
    std::fflush(stdout);
  }
  // Fusion gets the same sigmaR as the filtering.
  processor->FuseRegions(sigmaR, minRegion);
  if (processor->ErrorStatus == 1) return failed(processor);
  // Gives up ownership, otherwise the unique_ptr would delete the result on return.
  return processor.release();
}
