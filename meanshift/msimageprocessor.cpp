// msImageProcessor: image definition, mean shift filtering, region fusion and the segmented
// image, with the error status and message of every operation.
#include "msimageprocessor.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "luvcolour.h"
#include "meanshiftfilter.h"
#include "regionfusion.h"

namespace {

// Runs the segmentation as a chain of guarded steps over shared members: DefineImage stores the
// pixels and their colour-space features, Filter turns features into modes and labels, FuseRegions
// rewrites the labels, and GetResults paints each pixel from its region. Each public operation
// resets the error status first, then checks its arguments and the defined_ and filtered_ flags.
// New results are built in locals or by helpers and reach the members only after the allocations
// that could throw. Region means and colours are caches, emptied when the labels change and
// refilled on demand.
const char NO_ERROR[] = "";
// Pixels that share a mode after filtering differ by far less than this part of sigmaR.
const float SAME_MODE_FRACTION = 0.5f;

// The finite test turns away NaN and infinity, which would spoil the distance comparisons that use
// a bandwidth; zero is refused as well.
bool positiveNumber(float value) {
  return std::isfinite(value) && value > 0.0f;
}

// The 8-bit colour (RGB or grey) of every region from its mean mode.
std::vector<unsigned char> coloursOf(const std::vector<double>& means, int dim) {
  // Means lie dim to a region, so 12 values with dim 3 give 4 regions; dim must not be zero, which
  // holds because GetResults gets here only after filtering.
  const size_t count = means.size() / dim;
  std::vector<unsigned char> colours(count * dim);
  for (size_t r = 0; r < count; ++r) {
    if (dim == 3)
      modara::luvToRgb(&means[r * 3], &colours[r * 3]);
    else
      colours[r] = modara::lightnessToGrey(means[r]);
  }
  return colours;
}

}  // namespace

msImageProcessor::msImageProcessor()
    : labels(nullptr),
      regionCount(0),
      ErrorStatus(0),
      ErrorMessage(NO_ERROR),
      width_(0),
      height_(0),
      dim_(0),
      defined_(false),
      filtered_(false),
      speedThreshold_(0.2f) {}

msImageProcessor::~msImageProcessor() {
  delete[] labels;
}

msImageProcessor& msImageProcessor::operator=(msImageProcessor&& other) {
  // Without this test a self-move would delete its own labels and then empty itself.
  if (this == &other) return *this;
  delete[] labels;
  labels = other.labels;
  regionCount = other.regionCount;
  ErrorStatus = other.ErrorStatus;
  ErrorMessage = other.ErrorMessage;
  width_ = other.width_;
  height_ = other.height_;
  dim_ = other.dim_;
  defined_ = other.defined_;
  filtered_ = other.filtered_;
  speedThreshold_ = other.speedThreshold_;
  image_ = std::move(other.image_);
  features_ = std::move(other.features_);
  modes_ = std::move(other.modes_);
  regionMeans_ = std::move(other.regionMeans_);
  regionColours_ = std::move(other.regionColours_);

  // Only one object may own the label array; were the pointer left in both, each destructor would
  // delete it.
  other.labels = nullptr;
  other.regionCount = 0;
  other.ErrorStatus = 0;
  other.ErrorMessage = NO_ERROR;
  other.width_ = other.height_ = other.dim_ = 0;
  other.defined_ = other.filtered_ = false;
  other.speedThreshold_ = 0.2f;
  // A moved-from vector is valid but its content is unspecified, so clearing is what makes other
  // truly empty.
  other.image_.clear();
  other.features_.clear();
  other.modes_.clear();
  other.regionMeans_.clear();
  other.regionColours_.clear();
  return *this;
}

// Stores the pointer, not a copy of the text, so message must outlive the object; the callers here
// pass string literals.
bool msImageProcessor::fail(const char* message) {
  ErrorStatus = 1;
  ErrorMessage = message;
  return false;
}

// Drops everything derived from the image but keeps the image, its features and the speed
// threshold.
void msImageProcessor::clearResults() {
  delete[] labels;
  labels = nullptr;
  regionCount = 0;
  filtered_ = false;
  modes_.clear();
  regionMeans_.clear();
  regionColours_.clear();
}

void msImageProcessor::DefineImage(const unsigned char* data, imageType type, int height,
                                   int width) {
  ErrorStatus = 0;
  ErrorMessage = NO_ERROR;
  if (data == nullptr) {
    fail("msImageProcessor::DefineImage Error: the image data is null.");
    return;
  }
  if (type != GRAYSCALE && type != COLOR) {
    fail("msImageProcessor::DefineImage Error: the image type must be GRAYSCALE or COLOR.");
    return;
  }
  if (height <= 0 || width <= 0) {
    fail("msImageProcessor::DefineImage Error: the height and the width must be positive.");
    return;
  }
  const int dim = type == COLOR ? 3 : 1;
  // Pixel numbers, sample offsets and the framed label image of the fusion use ints: keep
  // 4 x width x height within their range.
  if (static_cast<long long>(height) * width > INT_MAX / 4) {
    fail("msImageProcessor::DefineImage Error: the image is too large.");
    return;
  }
  const int n = width * height;
  try {
    std::vector<unsigned char> image(data, data + static_cast<size_t>(n) * dim);
    std::vector<float> features(static_cast<size_t>(n) * dim);
    if (dim == 3)
      modara::rgbToLuv(image.data(), n, features.data());
    else
      modara::greyToLightness(image.data(), n, features.data());
    // Old results go only now, after both allocations and the conversion, so running out of memory
    // leaves the earlier image and its labels usable.
    clearResults();
    image_ = std::move(image);
    features_ = std::move(features);
  } catch (const std::bad_alloc&) {
    fail("msImageProcessor::DefineImage Error: not enough memory for the image.");
    return;
  }
  width_ = width;
  height_ = height;
  dim_ = dim;
  defined_ = true;
}

void msImageProcessor::SetSpeedThreshold(float threshold) {
  ErrorStatus = 0;
  ErrorMessage = NO_ERROR;
  // Zero is accepted here, unlike for the bandwidths. The new value affects the next Filter and
  // leaves existing results alone.
  if (!(std::isfinite(threshold) && threshold >= 0.0f)) {
    fail("msImageProcessor::SetSpeedThreshold Error: the threshold must be a number >= 0.");
    return;
  }
  speedThreshold_ = threshold;
}

void msImageProcessor::Filter(int sigmaS, float sigmaR, SpeedUpLevel speedUpLevel) {
  ErrorStatus = 0;
  ErrorMessage = NO_ERROR;
  if (!defined_) {
    fail("msImageProcessor::Filter Error: no image has been defined.");
    return;
  }
  if (sigmaS < 1) {
    fail("msImageProcessor::Filter Error: the spatial bandwidth must be at least 1.");
    return;
  }
  if (!positiveNumber(sigmaR)) {
    fail("msImageProcessor::Filter Error: the range bandwidth must be positive.");
    return;
  }
  if (speedUpLevel != NO_SPEEDUP && speedUpLevel != MED_SPEEDUP && speedUpLevel != HIGH_SPEEDUP) {
    fail("msImageProcessor::Filter Error: the speed-up level must be 0, 1 or 2.");
    return;
  }
  const int n = width_ * height_;
  try {
    // Filtering always starts from the features, not from earlier modes, so Filter can be repeated
    // with other settings without defining the image again.
    std::vector<float> modes(features_.size());
    modara::MeanShiftSettings settings{sigmaS, sigmaR, static_cast<int>(speedUpLevel),
                                       speedThreshold_};
    modara::meanShiftFilter(features_.data(), width_, height_, dim_, settings, modes.data());
    std::unique_ptr<int[]> newLabels(new int[n]);
    // The tolerance scales with the bandwidth: sigmaR 6.5 joins neighbouring pixels whose modes
    // differ by less than 3.25.
    int count = modara::labelModes(modes.data(), width_, height_, dim_, SAME_MODE_FRACTION * sigmaR,
                                   newLabels.get());
    // From here on nothing allocates, so labels, count and modes change together or not at all.
    delete[] labels;
    labels = newLabels.release();
    regionCount = count;
    modes_ = std::move(modes);
    regionMeans_.clear();  // found when first needed
    regionColours_.clear();
  } catch (const std::bad_alloc&) {
    fail("msImageProcessor::Filter Error: not enough memory for filtering.");
    return;
  }
  filtered_ = true;
}

void msImageProcessor::FuseRegions(float sigmaR, int minRegion) {
  ErrorStatus = 0;
  ErrorMessage = NO_ERROR;
  if (!filtered_) {
    fail("msImageProcessor::FuseRegions Error: the image has not been filtered.");
    return;
  }
  if (!positiveNumber(sigmaR)) {
    fail("msImageProcessor::FuseRegions Error: the range bandwidth must be positive.");
    return;
  }
  if (minRegion < 0) {
    fail("msImageProcessor::FuseRegions Error: the smallest region size must not be negative.");
    return;
  }
  try {
    // fuseRegions writes labels only once it can no longer fail.
    std::vector<double> means;
    // The modes stay unchanged while the labels are both input and output, so a second call goes
    // on from the regions already fused.
    int count = modara::fuseRegions(modes_.data(), width_, height_, dim_, sigmaR, minRegion, labels,
                                    regionCount, means);
    regionCount = count;
    regionMeans_ = std::move(means);
    // The cached colours belong to the old region numbers and would be indexed wrongly by the new
    // labels.
    regionColours_.clear();
  } catch (const std::bad_alloc&) {
    fail("msImageProcessor::FuseRegions Error: not enough memory for region fusion.");
  }
}

void msImageProcessor::GetResults(unsigned char* buffer) {
  ErrorStatus = 0;
  ErrorMessage = NO_ERROR;
  if (buffer == nullptr) {
    fail("msImageProcessor::GetResults Error: the output buffer is null.");
    return;
  }
  if (!defined_) {
    fail("msImageProcessor::GetResults Error: no image has been defined.");
    return;
  }
  const int n = width_ * height_;
  if (!filtered_) {
    std::memcpy(buffer, image_.data(), image_.size());
    return;
  }
  if (regionColours_.empty()) {
    try {
      // Means are missing after Filter alone; after FuseRegions they are already there and only
      // the colours are computed.
      if (regionMeans_.empty())
        regionMeans_ = modara::regionMeans(modes_.data(), labels, n, dim_, regionCount);
      regionColours_ = coloursOf(regionMeans_, dim_);
    } catch (const std::bad_alloc&) {
      fail("msImageProcessor::GetResults Error: not enough memory for the region colours.");
      return;
    }
  }
  const unsigned char* colours = regionColours_.data();
  if (dim_ == 3) {
    for (int i = 0; i < n; ++i) {
      // Colours are packed three bytes to a region, so label 5 starts at byte 15.
      const unsigned char* c = colours + static_cast<size_t>(labels[i]) * 3;
      buffer[3 * static_cast<size_t>(i)] = c[0];
      buffer[3 * static_cast<size_t>(i) + 1] = c[1];
      buffer[3 * static_cast<size_t>(i) + 2] = c[2];
    }
  } else {
    for (int i = 0; i < n; ++i) buffer[i] = colours[labels[i]];
  }
}
