// _vornik: the C++ side of the vornik Python module. Turns NumPy arrays into toolkit images,
// runs the window-free cut with the GIL released, and reads and writes image files through the
// toolkit, raising Python exceptions with the toolkit's own messages.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "cutoutputs.h"
#include "cutpipeline.h"
#include "cutsession.h"
#include "cutsettings.h"
#include "itimage.h"
#include "itimageio.h"
#include "progress.h"

namespace py = pybind11;

namespace {

// DevIL keeps one bound image for the whole process: every file operation takes this lock.
// While it is held, the toolkit's error stream is collected so that the message can travel
// with the exception; the cut never writes to that stream on valid input.
std::mutex fileLock;

class ErrorCapture {
 public:
  ErrorCapture() : saved(std::cerr.rdbuf(text.rdbuf())) {}
  ~ErrorCapture() { std::cerr.rdbuf(saved); }
  ErrorCapture(const ErrorCapture&) = delete;
  ErrorCapture& operator=(const ErrorCapture&) = delete;
  // The first line collected, without its line break.
  std::string message() const {
    std::string all = text.str();
    const size_t end = all.find('\n');
    return end == std::string::npos ? all : all.substr(0, end);
  }

 private:
  std::ostringstream text;
  std::streambuf* saved;
};

struct OSErrorWithMessage : std::runtime_error {
  using std::runtime_error::runtime_error;
};

int depthOf(const py::dtype& dtype) {
  if (dtype.is(py::dtype::of<uint8_t>())) return IPL_DEPTH_8U;
  if (dtype.is(py::dtype::of<uint16_t>())) return IPL_DEPTH_16U;
  if (dtype.is(py::dtype::of<float>())) return IPL_DEPTH_32F;
  return 0;
}

// A new toolkit image holding the pixels of a C-contiguous array of H x W or H x W x C samples.
std::unique_ptr<ITImage> imageFromArray(const py::array& array, int depth) {
  const int height = static_cast<int>(array.shape(0));
  const int width = static_cast<int>(array.shape(1));
  const int channels = array.ndim() == 3 ? static_cast<int>(array.shape(2)) : 1;
  auto image = std::make_unique<ITImage>(width, height, channels, depth, false);
  const size_t rowBytes = static_cast<size_t>(width) * channels * image->getBPC();
  const char* data = static_cast<const char*>(array.data());
  for (int y = 0; y < height; ++y) {
    std::memcpy(image->getRow(y), data + rowBytes * y, rowBytes);
  }
  return image;
}

// A new array with the pixels of image: H x W for one channel, else H x W x C.
py::array arrayFromImage(const ITImage& image) {
  const int height = image.getHeight();
  const int width = image.getWidth();
  const int channels = image.getNumChannels();
  py::dtype dtype;
  switch (image.getDepth()) {
    case IPL_DEPTH_8U:
      dtype = py::dtype::of<uint8_t>();
      break;
    case IPL_DEPTH_16U:
      dtype = py::dtype::of<uint16_t>();
      break;
    case IPL_DEPTH_32F:
      dtype = py::dtype::of<float>();
      break;
    default:
      throw std::invalid_argument("vornik.read_image: the file's sample type " +
                                  std::to_string(image.getDepth()) + " has no NumPy type here");
  }
  std::vector<py::ssize_t> shape = {height, width};
  if (channels > 1) shape.push_back(channels);
  py::array array(dtype, shape);
  const size_t rowBytes = static_cast<size_t>(width) * channels * image.getBPC();
  char* out = static_cast<char*>(array.mutable_data());
  for (int y = 0; y < height; ++y) std::memcpy(out + rowBytes * y, image.getRow(y), rowBytes);
  return array;
}

py::array readImage(const std::string& path, bool rgb) {
  std::unique_ptr<ITImage> image;
  std::string message;
  {
    py::gil_scoped_release release;
    std::lock_guard<std::mutex> lock(fileLock);
    ErrorCapture capture;
    image.reset(rgb ? imageio::readRGB8(path.c_str()) : imageio::read(path.c_str()));
    message = capture.message();
  }
  if (!image) {
    throw OSErrorWithMessage(message.empty() ? "imageio::read: Failed to load " + path : message);
  }
  return arrayFromImage(*image);
}

py::array readSeeds(const std::string& path) {
  std::unique_ptr<ITImage> seeds;
  std::string message;
  {
    py::gil_scoped_release release;
    std::lock_guard<std::mutex> lock(fileLock);
    ErrorCapture capture;
    long foreground = 0, background = 0;
    seeds = readSeedFile(path, &foreground, &background);
    message = capture.message();
  }
  if (!seeds) {
    throw OSErrorWithMessage(message.empty() ? "imageio::read: Failed to load " + path : message);
  }
  return arrayFromImage(*seeds);
}

// Refuses, with ValueError naming function, an array that is not C-contiguous or whose first two
// sides are not 1 to 2^31 - 1 pixels together: every pixel block below is copied row by row from
// the array's buffer, which only a C-contiguous array lays out that way.
void requirePixels(const char* function, const char* what, const py::array& array) {
  if (!(array.flags() & py::array::c_style)) {
    throw std::invalid_argument(std::string(function) + ": " + what + " must be C-contiguous");
  }
  const py::ssize_t height = array.shape(0), width = array.shape(1);
  if (height < 1 || width < 1 || height > INT_MAX / width) {
    throw std::invalid_argument(std::string(function) + ": " + what + " of " +
                                std::to_string(height) + " x " + std::to_string(width) +
                                " pixels: needs 1 to 2^31 - 1 pixels");
  }
}

// Refuses, with ValueError, float samples that are not numbers from 0.0 to 1.0.
void requireUnitSamples(const py::array& array) {
  const float* samples = static_cast<const float*>(array.data());
  for (py::ssize_t j = 0; j < array.size(); ++j) {
    if (!(samples[j] >= 0.0f && samples[j] <= 1.0f)) {
      std::ostringstream text;
      text << "vornik.write_image: float32 samples must be numbers from 0.0 to 1.0, not "
           << samples[j];
      throw std::invalid_argument(text.str());
    }
  }
}

// array: C-contiguous H x W or H x W x C (C = 1 to 4) uint8, uint16 or float32. Float samples
// are written as 8 bits by the toolkit's rule (1.0 is 255, rounded to the nearest): no format
// written here holds float samples that the toolkit's readers take back. ValueError for any
// other array, OSError with the writer's message when the file cannot be written.
void writeImage(const std::string& path, const py::array& array) {
  const int depth = depthOf(array.dtype());
  if (depth == 0 || (array.ndim() != 2 && array.ndim() != 3) ||
      (array.ndim() == 3 && (array.shape(2) < 1 || array.shape(2) > 4))) {
    throw std::invalid_argument(
        "vornik.write_image: needs an H x W or H x W x C (C = 1 to 4) array of "
        "uint8, uint16 or float32");
  }
  requirePixels("vornik.write_image", "array", array);
  if (depth == IPL_DEPTH_32F) requireUnitSamples(array);
  std::string message;
  bool written = false;
  {
    py::gil_scoped_release release;
    std::unique_ptr<ITImage> image = imageFromArray(array, depth);
    if (depth == IPL_DEPTH_32F) {
      image->convert(image->getNumChannels(), IPL_DEPTH_8U);
      image->clearROI();
    }
    std::lock_guard<std::mutex> lock(fileLock);
    ErrorCapture capture;
    written = imageio::write(*image, path.c_str());
    message = capture.message();
  }
  if (!written) {
    throw OSErrorWithMessage(message.empty() ? "imageio::write: error writing " + path : message);
  }
}

// The settings table as Python data: for each setting by its name, its default and either its
// range ("lowest", "highest", "unit", None for a plain number) or its "spellings" (a tuple in
// the enum's order), and its "description".
py::dict settings() {
  py::dict all;
  for (const vornik::NumberSetting& setting : vornik::NUMBER_SETTINGS) {
    py::dict row;
    row["default"] = setting.defaultValue;
    row["lowest"] = setting.lowest;
    row["highest"] = setting.highest;
    row["unit"] = setting.unit != nullptr ? py::object(py::str(setting.unit)) : py::none();
    row["description"] = setting.description;
    all[setting.name] = row;
  }
  for (const vornik::ChoiceSetting& setting : vornik::CHOICE_SETTINGS) {
    py::list spellings;
    for (int k = 0; k < setting.count; ++k) spellings.append(setting.spellings[k]);
    py::dict row;
    row["default"] = vornik::defaultSpelling(setting);
    row["spellings"] = py::tuple(spellings);
    row["description"] = setting.description;
    all[setting.name] = row;
  }
  for (const vornik::FlagSetting& setting : vornik::FLAG_SETTINGS) {
    py::dict row;
    row["default"] = setting.defaultValue;
    row["description"] = setting.description;
    all[setting.name] = row;
  }
  return all;
}

// Reads text as a value of the setting called name, as vornik-cut reads its option: returns
// (accepted, message), the message naming the setting as spelled. ValueError for a name that
// is no setting.
py::tuple checkSetting(const std::string& name, const std::string& text,
                       const std::string& spelled) {
  for (const vornik::NumberSetting& setting : vornik::NUMBER_SETTINGS) {
    if (name != setting.name) continue;
    const vornik::SettingVerdict verdict = vornik::readNumber(setting, text, spelled);
    return py::make_tuple(verdict.accepted, verdict.message);
  }
  for (const vornik::ChoiceSetting& setting : vornik::CHOICE_SETTINGS) {
    if (name != setting.name) continue;
    const vornik::SettingVerdict verdict = vornik::readChoice(setting, text, spelled);
    return py::make_tuple(verdict.accepted, verdict.message);
  }
  throw std::invalid_argument("vornik: no setting '" + name + "'");
}

// The extensions the toolkit reads, with the dot (".png", ...), in the toolkit's order.
py::tuple imageExtensions() {
  py::list extensions;
  for (const std::string& extension : imageio::readableExtensions()) {
    extensions.append("." + extension);
  }
  return py::tuple(extensions);
}

// A spelling of a choice as its enum; ValueError with the table's message otherwise.
template <typename Kind>
Kind choiceOf(vornik::ChoiceId id, const std::string& text) {
  const vornik::ChoiceSetting& setting = vornik::choiceSetting(id);
  Kind value{};
  std::string message;
  if (!vornik::readChoice(setting, text, setting.name, &value, &message)) {
    throw std::invalid_argument("vornik.cut: " + message);
  }
  return value;
}

// A number checked against its row; ValueError with the table's message otherwise.
int numberOf(vornik::NumberId id, int value) {
  const vornik::NumberSetting& setting = vornik::numberSetting(id);
  const vornik::SettingVerdict verdict =
      vornik::readNumber(setting, std::to_string(value), setting.name);
  if (!verdict.accepted) throw std::invalid_argument("vornik.cut: " + verdict.message);
  return verdict.value;
}

// A box as Python gives it ((x, y, w, h) or None; the Python side has checked the types).
using BoxArgument = std::optional<std::tuple<int, int, int, int>>;

// The box clipped to a width x height image, or none; ValueError naming function for a box
// with a width or height below 1 or wholly outside the image.
std::optional<seeds::Box> boxOf(const char* function, const BoxArgument& given, int width,
                                int height) {
  if (!given) return std::nullopt;
  const auto [x, y, w, h] = *given;
  seeds::Box clipped;
  std::string message;
  if (!vornik::fitBox(seeds::Box{x, y, w, h}, width, height, vornik::BOX_NAME, &clipped, &message))
    throw std::invalid_argument(std::string(function) + ": " + message);
  return clipped;
}

// ValueError naming function for a seed status of missing seeds; with a box the classic cut is
// what lacks a foreground stroke.
void refuseMissingSeeds(const char* function, CutSession::SnapStatus status, bool box) {
  const char* missing = CutSession::missingSeedKinds(status);
  if (!missing) return;
  if (box && status == CutSession::SNAP_NO_FOREGROUND_SEED) {
    throw std::invalid_argument(std::string(function) +
                                ": the classic cut needs a foreground stroke inside the box "
                                "(cut=\"refined\" starts from the box alone)");
  }
  throw std::invalid_argument(std::string(function) + ": the seeds hold no " + missing +
                              " seed, so there is nothing to cut");
}

// The pieces of one cut, made and run without the GIL.
struct CutJob {
  std::unique_ptr<ITImage> image;
  std::unique_ptr<ITImage> seeds;
  long foreground = 0;
  long background = 0;
  // What the seeds lack (CutSession::checkSeeds), SNAP_DONE when they hold both kinds.
  CutSession::SnapStatus seedStatus = CutSession::SNAP_DONE;
  std::string problem;
  vornik::CutResult result;
  std::optional<seeds::Box> box;
};

void runCut(CutJob* job, SegmentMethod method, CutSession::CutKind kind, int edgePenalty,
            int regionSize, bool onlyStrokedPieces, bool verbose) {
  ITProgressScope progress(verbose);
  CutSession session(std::move(job->image), CutSession::QUIET);
  // Concurrent cuts must not share one working file; the Python module writes none.
  session.setWorkingImage("");
  session.chooseMethod(method);
  session.setRegionSize(regionSize);
  session.setCut(kind);
  session.setOnlyStrokedPieces(onlyStrokedPieces);
  if (job->box) session.setBox(*job->box);
  const CutSession::SnapStatus status = session.snap(job->seeds.get(), true, edgePenalty);
  if (verbose) std::fflush(stdout);
  if (status != CutSession::SNAP_DONE) {
    job->problem = status == CutSession::SNAP_NO_SEGMENTATION ? "the pre-segmentation failed"
                                                              : "the graph cut gave no result";
    return;
  }
  job->result = session.takeResult();
}

// Refuses, with ValueError naming function, an image that is not a C-contiguous H x W x 3 uint8
// array of 1 to 2^31 - 1 pixels.
void requireRGB8(const char* function, const py::array& image) {
  if (image.ndim() != 3 || image.shape(2) != 3 || depthOf(image.dtype()) != IPL_DEPTH_8U) {
    throw std::invalid_argument(std::string(function) +
                                ": image must be a C-contiguous H x W x 3 uint8 array");
  }
  requirePixels(function, "image", image);
}

// image: C-contiguous H x W x 3 uint8; seeds: C-contiguous H x W x 4 uint8 strokes or H x W
// int8 labels; box: (x, y, w, h) or None. The Python side has checked shapes and types; they
// are checked again here.
py::array_t<bool> cut(const py::array& image, const py::array& seeds, const std::string& segment,
                      const std::string& cutKind, int edgePenalty, int regionSize,
                      bool onlyStrokedPieces, bool verbose, const BoxArgument& box) {
  const SegmentMethod method = choiceOf<SegmentMethod>(vornik::SEGMENT, segment);
  const CutSession::CutKind kind = choiceOf<CutSession::CutKind>(vornik::CUT, cutKind);
  edgePenalty = numberOf(vornik::EDGE_PENALTY, edgePenalty);
  regionSize = numberOf(vornik::REGION_SIZE, regionSize);
  requireRGB8("vornik.cut", image);
  const bool labels = seeds.ndim() == 2;
  if (seeds.ndim() < 2 || !(seeds.flags() & py::array::c_style) ||
      seeds.shape(0) != image.shape(0) || seeds.shape(1) != image.shape(1) ||
      !(labels
            ? seeds.dtype().is(py::dtype::of<int8_t>())
            : seeds.ndim() == 3 && seeds.shape(2) == 4 && depthOf(seeds.dtype()) == IPL_DEPTH_8U)) {
    throw std::invalid_argument(
        "vornik.cut: seeds must be a C-contiguous H x W x 4 uint8 or H x W int8 array of the "
        "image's size");
  }
  const int height = static_cast<int>(image.shape(0));
  const int width = static_cast<int>(image.shape(1));
  CutJob job;
  job.box = boxOf("vornik.cut", box, width, height);
  {
    py::gil_scoped_release release;
    job.image = imageFromArray(image, IPL_DEPTH_8U);
    if (labels) {
      job.seeds = seedsFromLabels(static_cast<const signed char*>(seeds.data()), width, height,
                                  &job.foreground, &job.background);
    } else {
      std::unique_ptr<ITImage> strokes = imageFromArray(seeds, IPL_DEPTH_8U);
      job.seeds = encodeSeeds(*strokes, &job.foreground, &job.background);
    }
    if (job.seeds) {
      job.seedStatus = CutSession::checkSeeds(job.seeds.get(), job.box ? &*job.box : nullptr, kind);
    }
    if (job.seeds && job.seedStatus == CutSession::SNAP_DONE) {
      runCut(&job, method, kind, edgePenalty, regionSize, onlyStrokedPieces, verbose);
    }
  }
  if (!job.seeds) {
    throw std::invalid_argument(
        "vornik.cut: seed labels must be 1 (foreground), 0 (background) "
        "or -1 (unmarked)");
  }
  refuseMissingSeeds("vornik.cut", job.seedStatus, job.box.has_value());
  if (job.result.empty()) throw std::runtime_error("vornik.cut: " + job.problem);
  py::array_t<bool> mask({height, width});
  bool* out = mask.mutable_data();
  const long pixels = static_cast<long>(width) * height;
  for (long j = 0; j < pixels; ++j) out[j] = job.result.labels[j] != 0;
  return mask;
}

// The cut-out on white, as the cut-out file holds it: 8-bit RGB, foreground pixels in their own
// colours. image: C-contiguous H x W x 3 uint8; mask: C-contiguous H x W bool of the image's
// size. ValueError for any other array.
py::array cutoutOnWhite(const py::array& image, const py::array& mask) {
  requireRGB8("vornik.cutout", image);
  if (mask.ndim() != 2 || !mask.dtype().is(py::dtype::of<bool>()) ||
      !(mask.flags() & py::array::c_style) || mask.shape(0) != image.shape(0) ||
      mask.shape(1) != image.shape(1)) {
    throw std::invalid_argument(
        "vornik.cutout: mask must be a C-contiguous H x W bool array of the image's size");
  }
  std::unique_ptr<ITImage> result;
  {
    py::gil_scoped_release release;
    std::unique_ptr<ITImage> source = imageFromArray(image, IPL_DEPTH_8U);
    vornik::CutResult labels;
    labels.height = static_cast<int>(mask.shape(0));
    labels.width = static_cast<int>(mask.shape(1));
    labels.labels.reset(new uint8_t[labels.pixels()]);
    const bool* flags = static_cast<const bool*>(mask.data());
    for (long j = 0; j < labels.pixels(); ++j) labels.labels[j] = flags[j] ? 1 : 0;
    result = whiteCutout(labels, *source);
  }
  if (!result) throw std::invalid_argument("vornik.cutout: no cut-out of this image");
  return arrayFromImage(*result);
}

// A seed image (the seed encoding) of a C-contiguous H x W x 4 uint8 strokes or H x W int8
// labels array of width x height, as the cut reads its seeds; null for labels other than 1, 0
// and -1. Runs without the GIL; the caller has checked the array's shape and type.
std::unique_ptr<ITImage> seedImageOf(const py::array& seeds, int width, int height) {
  long foreground = 0, background = 0;
  if (seeds.ndim() == 2) {
    return seedsFromLabels(static_cast<const signed char*>(seeds.data()), width, height,
                           &foreground, &background);
  }
  std::unique_ptr<ITImage> strokes = imageFromArray(seeds, IPL_DEPTH_8U);
  return encodeSeeds(*strokes, &foreground, &background);
}

// Whether two seed images (the seed encoding, one size) mark the same pixels the same way.
bool sameSeeds(const ITImage& a, const ITImage& b) {
  const size_t rowBytes = static_cast<size_t>(a.getWidth()) * 4;
  for (int y = 0; y < a.getHeight(); ++y) {
    if (std::memcmp(a.getRow(y), b.getRow(y), rowBytes) != 0) return false;
  }
  return true;
}

// One image cut again and again as the editor cuts it: one CutSession holds the image, the
// pre-segmentation and the prepared cutters between cuts. The session is no object for two
// threads at once: a cut while another runs raises RuntimeError instead of waiting, so that the
// misuse shows instead of changing which seeds a cut sees. The GIL is released while it cuts.
class Session {
 public:
  // image: C-contiguous H x W x 3 uint8 (copied; later changes to the array are not seen).
  // segment, region_size: as cut() takes them, fixed for the session. ValueError otherwise.
  Session(const py::array& image, const std::string& segment, int regionSize) {
    const SegmentMethod method = choiceOf<SegmentMethod>(vornik::SEGMENT, segment);
    regionSize = numberOf(vornik::REGION_SIZE, regionSize);
    requireRGB8("vornik.Session", image);
    height = static_cast<int>(image.shape(0));
    width = static_cast<int>(image.shape(1));
    py::gil_scoped_release release;
    session = std::make_unique<CutSession>(imageFromArray(image, IPL_DEPTH_8U), CutSession::QUIET);
    // Sessions of several threads must not share one working file; the module writes none.
    session->setWorkingImage("");
    session->chooseMethod(method);
    session->setRegionSize(regionSize);
  }

  // One cut with seeds (as cut() takes them, the image's size) by cutKind and edgePenalty;
  // returns the mask (H x W bool). The seeds count as changed unless they equal those of the
  // last cut that succeeded. Raises ValueError as cut() does, RuntimeError when the
  // segmentation or the cut fails or another thread is cutting with this session.
  py::array_t<bool> cut(const py::array& seeds, const std::string& cutKind, int edgePenalty,
                        bool onlyStrokedPieces, bool verbose, const BoxArgument& boxGiven) {
    const CutSession::CutKind kind = choiceOf<CutSession::CutKind>(vornik::CUT, cutKind);
    edgePenalty = numberOf(vornik::EDGE_PENALTY, edgePenalty);
    const bool labels = seeds.ndim() == 2;
    if (!(seeds.flags() & py::array::c_style) || seeds.shape(0) != height ||
        seeds.shape(1) != width ||
        !(labels ? seeds.dtype().is(py::dtype::of<int8_t>())
                 : seeds.ndim() == 3 && seeds.shape(2) == 4 &&
                       depthOf(seeds.dtype()) == IPL_DEPTH_8U)) {
      throw std::invalid_argument(
          "vornik.Session.cut: seeds must be a C-contiguous H x W x 4 uint8 or H x W int8 array "
          "of the image's size");
    }
    const std::optional<seeds::Box> box = boxOf("vornik.Session.cut", boxGiven, width, height);
    std::unique_lock<std::mutex> lock(busy, std::try_to_lock);
    if (!lock.owns_lock()) {
      throw std::runtime_error(
          "vornik.Session.cut: another thread is cutting with this session; give each thread a "
          "Session of its own");
    }
    bool validLabels = true;
    CutSession::SnapStatus status = CutSession::SNAP_DONE;
    vornik::CutResult result;
    {
      py::gil_scoped_release release;
      std::unique_ptr<ITImage> seedImage = seedImageOf(seeds, width, height);
      validLabels = seedImage != nullptr;
      if (seedImage) status = CutSession::checkSeeds(seedImage.get(), box ? &*box : nullptr, kind);
      if (seedImage && status == CutSession::SNAP_DONE) {
        ITProgressScope progress(verbose);
        const bool changed = !lastSeeds || !sameSeeds(*lastSeeds, *seedImage);
        session->setCut(kind);
        session->setOnlyStrokedPieces(onlyStrokedPieces);
        if (box) {
          session->setBox(*box);
        } else {
          session->clearBox();
        }
        status = session->snap(seedImage.get(), changed, edgePenalty);
        if (verbose) std::fflush(stdout);
        // Seeds of a failed snap may not have reached the colour models: the next cut counts
        // its seeds as changed.
        lastSeeds.reset();
        if (status == CutSession::SNAP_DONE) {
          // The session keeps its result: the next cut corrects it.
          const vornik::CutResult& kept = session->getResult();
          result.width = kept.width;
          result.height = kept.height;
          result.labels.reset(new uint8_t[static_cast<size_t>(kept.pixels())]);
          std::copy(kept.labels.get(), kept.labels.get() + kept.pixels(), result.labels.get());
          lastSeeds = std::move(seedImage);
        }
      }
    }
    if (!validLabels) {
      throw std::invalid_argument(
          "vornik.Session.cut: seed labels must be 1 (foreground), 0 (background) or -1 "
          "(unmarked)");
    }
    refuseMissingSeeds("vornik.Session.cut", status, box.has_value());
    if (status != CutSession::SNAP_DONE) {
      throw std::runtime_error(std::string("vornik.Session.cut: ") +
                               (status == CutSession::SNAP_NO_SEGMENTATION
                                    ? "the pre-segmentation failed"
                                    : "the graph cut gave no result"));
    }
    py::array_t<bool> mask({height, width});
    bool* out = mask.mutable_data();
    const long pixels = static_cast<long>(width) * height;
    for (long j = 0; j < pixels; ++j) out[j] = result.labels[j] != 0;
    return mask;
  }

 private:
  std::unique_ptr<CutSession> session;
  // The seeds of the last cut that succeeded, null before it.
  std::unique_ptr<ITImage> lastSeeds;
  std::mutex busy;
  int width = 0;
  int height = 0;
};

}  // namespace

PYBIND11_MODULE(_vornik, m) {
  m.doc() = "The C++ side of the vornik module; use the functions of vornik itself.";
  py::register_exception_translator([](std::exception_ptr error) {
    try {
      if (error) std::rethrow_exception(error);
    } catch (const OSErrorWithMessage& e) {
      // The message may hold a path that is no UTF-8: decoded as the file system's names are.
      py::object message = py::reinterpret_steal<py::object>(PyUnicode_DecodeFSDefault(e.what()));
      if (message) PyErr_SetObject(PyExc_OSError, message.ptr());
    }
  });
  m.def("cut", &cut, py::arg("image"), py::arg("seeds"), py::arg("segment"), py::arg("cut"),
        py::arg("edge_penalty"), py::arg("region_size"), py::arg("only_stroked_pieces"),
        py::arg("verbose"), py::arg("box") = py::none());
  m.def("settings", &settings);
  m.def("check_setting", &checkSetting, py::arg("name"), py::arg("text"), py::arg("spelled"));
  m.def("image_extensions", &imageExtensions);
  m.def("cutout_on_white", &cutoutOnWhite, py::arg("image"), py::arg("mask"));
  m.def("read_image", &readImage, py::arg("path"), py::arg("rgb"));
  m.def("read_seeds", &readSeeds, py::arg("path"));
  m.def("write_image", &writeImage, py::arg("path"), py::arg("array"));
  py::class_<Session>(m, "Session")
      .def(py::init<const py::array&, const std::string&, int>(), py::arg("image"),
           py::arg("segment"), py::arg("region_size"))
      .def("cut", &Session::cut, py::arg("seeds"), py::arg("cut"), py::arg("edge_penalty"),
           py::arg("only_stroked_pieces"), py::arg("verbose"), py::arg("box") = py::none());
}
