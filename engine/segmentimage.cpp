// SegmentImage: packs the image, runs ImgSegment, moves the segmenter state into the caller's
// processor and unpacks the segmented image into segImage.
#include "segmentimage.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "imgsegment.h"
#include "progress.h"

void SegmentImage(ITImage* image, ITImage* segImage, int sigmaS, float sigmaR, int minRegion,
                  msImageProcessor* processor) {
  if (image == nullptr || segImage == nullptr || processor == nullptr) {
    std::fprintf(stderr, "SegmentImage: no image, segmented image or processor, nothing done\n");
    return;
  }
  const int w = image->getWidth(), h = image->getHeight(), ch = image->getNumChannels();
  // The segmented rows are w x ch bytes: segImage must hold them.
  if (segImage->getWidth() < w || segImage->getHeight() < h || segImage->getNumChannels() != ch ||
      segImage->getBPC() != 1) {
    std::fprintf(stderr,
                 "SegmentImage: the segmented image must be 8-bit with the image's channels and "
                 "at least its size, nothing done\n");
    return;
  }
  const std::size_t rowBytes = static_cast<size_t>(w) * ch;
  std::vector<unsigned char> packed(rowBytes * h);
  for (int y = 0; y < h; ++y) std::memcpy(&packed[rowBytes * y], image->getRow(y), rowBytes);

  std::unique_ptr<msImageProcessor> result;
  {
    // The segmenter prints its progress lines when this thread prints the toolkit's.
    struct ProgressLikeToolkit {
      bool before = setImgSegmentProgress(itProgressOn());
      ~ProgressLikeToolkit() { setImgSegmentProgress(before); }
    } progress;
    result.reset(ImgSegment(packed.data(), w, h, ch, sigmaS, sigmaR, minRegion, MED_SPEEDUP, 0.2f));
  }
  if (!result) {
    std::fprintf(stderr,
                 "SegmentImage: mean shift segmentation failed; processor and segmented image "
                 "left unchanged\n");
    return;
  }
  // The emptied processor keeps no buffer after the move, so deleting it frees nothing moved.
  *processor = std::move(*result);
  result.reset();

  std::vector<unsigned char> segmented(rowBytes * h);
  processor->GetResults(segmented.data());
  for (int y = 0; y < h; ++y) std::memcpy(segImage->getRow(y), &segmented[rowBytes * y], rowBytes);
}
