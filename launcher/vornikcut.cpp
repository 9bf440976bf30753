// vornik-cut: the headless cut-out command. Reads an image and a seed image, runs the same
// pre-segmentation, colour models, graph cut and cut-out output as the editor's "Snap It!".
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "cutoutputs.h"
#include "cutpipeline.h"
#include "cutsession.h"
#include "cutsettings.h"
#include "itimage.h"
#include "itimageio.h"
#include "safefile.h"
#include "seeds.h"

namespace {

namespace fs = std::filesystem;

constexpr int EXIT_USAGE = 2;
constexpr int EXIT_FAILED = 1;
const char* const PROGRAM = "vornik-cut";

struct Options {
  std::string image;
  std::string seeds;
  std::string out = "VORNIK_OUT_foreground.png";
  std::string mask;
  std::string alpha;
  SegmentMethod method =
      vornik::defaultChoice<SegmentMethod>(vornik::choiceSetting(vornik::SEGMENT));
  CutSession::CutKind cut =
      vornik::defaultChoice<CutSession::CutKind>(vornik::choiceSetting(vornik::CUT));
  int edgePenalty = vornik::numberSetting(vornik::EDGE_PENALTY).defaultValue;
  int regionSize = vornik::numberSetting(vornik::REGION_SIZE).defaultValue;
  bool onlyStrokedPieces = vornik::flagSetting(vornik::ONLY_STROKED_PIECES).defaultValue;
  bool quiet = false;
  bool hasBox = false;
  seeds::Box box;  // as given; clipped to the image once it is read
};

enum class Request { RUN, HELP, VERSION, USAGE_ERROR };

// The settings' lines of the help: names, ranges, defaults and spellings from the table.
void printSettingsHelp() {
  const vornik::ChoiceSetting& segment = vornik::choiceSetting(vornik::SEGMENT);
  const vornik::ChoiceSetting& cut = vornik::choiceSetting(vornik::CUT);
  const vornik::NumberSetting& penalty = vornik::numberSetting(vornik::EDGE_PENALTY);
  const vornik::NumberSetting& region = vornik::numberSetting(vornik::REGION_SIZE);
  const char* const classic = cut.spellings[CutSession::CUT_CLASSIC];
  const char* const refined = cut.spellings[CutSession::CUT_REFINED];
  const auto defaultMark = [&cut](int kind) { return cut.defaultValue == kind ? "default; " : ""; };
  std::printf("  %-18s  %s: %s\n", (vornik::optionName(segment.name) + " METHOD").c_str(),
              segment.description, vornik::spellingList(segment, true).c_str());
  std::printf(
      "  %-18s  %s: %s (%seach region by its colour\n"
      "                      against the K-means models of the strokes) or %s\n"
      "                      (%siterated colour models, smooth boundary, pixel-accurate edge)\n",
      (vornik::optionName(cut.name) + " KIND").c_str(), cut.description, classic,
      defaultMark(CutSession::CUT_CLASSIC), refined, defaultMark(CutSession::CUT_REFINED));
  std::printf(
      "  %-18s  %s, %d to %d (default %d); with\n"
      "                      %s %s the weight of smooth boundaries (0 colour only)\n",
      (vornik::optionName(penalty.name) + " N").c_str(), penalty.description, penalty.lowest,
      penalty.highest, penalty.defaultValue, vornik::optionName(cut.name).c_str(), refined);
  std::printf("  %-18s  %s in %s, %d to %d (default %d)\n",
              (vornik::optionName(region.name) + " N").c_str(), region.description, region.unit,
              region.lowest, region.highest, region.defaultValue);
  const vornik::FlagSetting& pieces = vornik::flagSetting(vornik::ONLY_STROKED_PIECES);
  std::printf("  %s\n                      %s\n", vornik::optionName(pieces.name).c_str(),
              pieces.description);
  std::printf(
      "  %-18s  %s;\n"
      "                      X,Y its top left pixel, W,H its size, clipped to the image;\n"
      "                      the refined cut needs no foreground stroke with it\n",
      (vornik::optionName(vornik::BOX_NAME) + " X,Y,W,H").c_str(), vornik::BOX_DESCRIPTION);
}

void printHelp() {
  std::printf(
      "Usage: vornik-cut IMAGE SEEDS [options]\n"
      "       vornik-cut IMAGE [SEEDS] --box X,Y,W,H [options]\n"
      "\n"
      "Cuts the foreground object out of IMAGE, as \"Snap It!\" does in the editor, and writes\n"
      "the cut-out (foreground in its own colours on white, 8-bit RGB).\n"
      "\n"
      "IMAGE  any image file the toolkit reads; it is taken as 8-bit RGB.\n"
      "SEEDS  an image of the same size holding the strokes: foreground (255, 0, 0, 255),\n"
      "       background (0, 0, 255, 255); pixels with alpha below 255 and all other colours\n"
      "       are unmarked. In a file without alpha pure red is foreground and pure blue\n"
      "       background. At least one foreground and one background pixel are needed.\n"
      "       With --box the pixels outside the box are background and SEEDS may be left\n"
      "       out: the refined cut starts from the box alone; the classic cut still needs\n"
      "       a foreground stroke inside the box.\n"
      "\n"
      "Options:\n");
  printSettingsHelp();
  std::printf(
      "  --out FILE          the cut-out (default \"VORNIK_OUT_foreground.png\" in the\n"
      "                      current folder); the type follows the extension\n"
      "  --mask FILE         also write an 8-bit grey mask: 255 foreground, 0 background\n"
      "  --alpha FILE        also write an RGBA PNG: the image with transparent background\n"
      "  --quiet             print no progress lines on standard output\n"
      "  --help              show this text\n"
      "  --version           show the version\n"
      "\n"
      "The outputs are written only when all of them are ready, each complete or not at all;\n"
      "after a failure none of them is left behind. The watershed's working image is not\n"
      "written (nothing reads it), so runs in one folder do not disturb each other.\n"
      "Exit status: 0 success, 1 failure (input unreadable, no seeds, output not written),\n"
      "2 usage error.\n");
}

void usageError(const std::string& message) {
  std::fprintf(stderr, "%s: %s\nTry 'vornik-cut --help'.\n", PROGRAM, message.c_str());
}

bool hasExtension(const std::string& path, const char* extension) {
  std::string ext = fs::path(path).extension().string();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == extension;
}

// Takes one option with a value, given as "--name VALUE" or "--name=VALUE".
bool takeValue(const std::vector<std::string>& args, size_t* i, const std::string& name,
               std::string* value, bool* matched) {
  const std::string& arg = args[*i];
  *matched = false;
  if (arg == name) {
    *matched = true;
    if (*i + 1 >= args.size()) {
      usageError("option " + name + " needs a value");
      return false;
    }
    *value = args[++*i];
    return true;
  }
  if (arg.compare(0, name.size() + 1, name + "=") == 0) {
    *matched = true;
    *value = arg.substr(name.size() + 1);
    return true;
  }
  return true;
}

// Whether args[*i] set a setting of the table: NO when it names none, FAILED after a usage
// error line when its value is missing or refused.
enum class Taken { NO, YES, FAILED };

vornik::SettingVerdict readSetting(const vornik::NumberSetting& setting, const std::string& text,
                                   const std::string& option) {
  return vornik::readNumber(setting, text, option);
}

vornik::SettingVerdict readSetting(const vornik::ChoiceSetting& setting, const std::string& text,
                                   const std::string& option) {
  return vornik::readChoice(setting, text, option);
}

// setting is a row of the table; *value receives a number, or a spelling as the row's enum.
template <typename Row, typename Value>
Taken takeSetting(const std::vector<std::string>& args, size_t* i, const Row& setting,
                  Value* value) {
  const std::string option = vornik::optionName(setting.name);
  std::string text;
  bool matched = false;
  if (!takeValue(args, i, option, &text, &matched)) return Taken::FAILED;
  if (!matched) return Taken::NO;
  const vornik::SettingVerdict verdict = readSetting(setting, text, option);
  if (!verdict.accepted) {
    usageError(verdict.message);
    return Taken::FAILED;
  }
  *value = static_cast<Value>(verdict.value);
  return Taken::YES;
}

Request parseArguments(int argc, char** argv, Options* options) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  std::vector<std::string> positional;
  bool optionsEnded = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    if (arg == "--help" || arg == "-h") return Request::HELP;
    if (arg == "--version") return Request::VERSION;
    if (arg == "--quiet" || arg == "-q") {
      options->quiet = true;
      continue;
    }
    if (arg == vornik::optionName(vornik::flagSetting(vornik::ONLY_STROKED_PIECES).name)) {
      options->onlyStrokedPieces = true;
      continue;
    }
    Taken taken = takeSetting(args, &i, vornik::choiceSetting(vornik::SEGMENT), &options->method);
    if (taken == Taken::NO) {
      taken = takeSetting(args, &i, vornik::choiceSetting(vornik::CUT), &options->cut);
    }
    if (taken == Taken::NO) {
      taken =
          takeSetting(args, &i, vornik::numberSetting(vornik::EDGE_PENALTY), &options->edgePenalty);
    }
    if (taken == Taken::NO) {
      taken =
          takeSetting(args, &i, vornik::numberSetting(vornik::REGION_SIZE), &options->regionSize);
    }
    if (taken == Taken::FAILED) return Request::USAGE_ERROR;
    if (taken == Taken::YES) continue;
    std::string value;
    bool matched = false;
    const std::string boxOption = vornik::optionName(vornik::BOX_NAME);
    if (!takeValue(args, &i, boxOption, &value, &matched)) return Request::USAGE_ERROR;
    if (matched) {
      std::string message;
      if (!vornik::readBox(value, boxOption, &options->box, &message)) {
        usageError(message);
        return Request::USAGE_ERROR;
      }
      options->hasBox = true;
      continue;
    }
    std::string* file = nullptr;
    for (auto [name, target] : {std::pair<const char*, std::string*>{"--out", &options->out},
                                {"--mask", &options->mask},
                                {"--alpha", &options->alpha}}) {
      if (!takeValue(args, &i, name, &value, &matched)) return Request::USAGE_ERROR;
      if (matched) {
        if (value.empty()) {
          usageError(std::string("option ") + name + " needs a file name");
          return Request::USAGE_ERROR;
        }
        file = target;
        break;
      }
    }
    if (file != nullptr) {
      *file = value;
      continue;
    }
    usageError("unknown option '" + arg + "'");
    return Request::USAGE_ERROR;
  }
  // With a box the seeds are optional.
  if (positional.size() != 2 && !(options->hasBox && positional.size() == 1)) {
    usageError(positional.size() < 2
                   ? (options->hasBox ? "IMAGE is needed" : "IMAGE and SEEDS are needed")
                   : "only IMAGE and SEEDS are taken, not '" + positional[2] + "'");
    return Request::USAGE_ERROR;
  }
  options->image = positional[0];
  if (positional.size() == 2) options->seeds = positional[1];
  if (!options->alpha.empty() && !hasExtension(options->alpha, ".png")) {
    usageError("--alpha writes a PNG file: its name must end in .png");
    return Request::USAGE_ERROR;
  }
  return Request::RUN;
}

// The same file on disk (both exist), or the same path once made absolute.
bool samePlace(const std::string& a, const std::string& b) {
  std::error_code error;
  if (fs::exists(a, error) && fs::exists(b, error)) return fs::equivalent(a, b, error);
  return fs::weakly_canonical(fs::absolute(a, error), error) ==
         fs::weakly_canonical(fs::absolute(b, error), error);
}

// Refuses output names that would overwrite an input or each other.
bool checkOutputNames(const Options& options) {
  const std::vector<std::pair<const char*, std::string>> outputs = {
      {"--out", options.out}, {"--mask", options.mask}, {"--alpha", options.alpha}};
  for (size_t i = 0; i < outputs.size(); ++i) {
    if (outputs[i].second.empty()) continue;
    for (const std::string& input : {options.image, options.seeds}) {
      if (input.empty()) continue;
      if (samePlace(outputs[i].second, input)) {
        usageError(std::string(outputs[i].first) + " '" + outputs[i].second +
                   "' would overwrite the input '" + input + "'");
        return false;
      }
    }
    for (size_t j = i + 1; j < outputs.size(); ++j) {
      if (!outputs[j].second.empty() && samePlace(outputs[i].second, outputs[j].second)) {
        usageError(std::string(outputs[i].first) + " and " + outputs[j].first +
                   " name the same file '" + outputs[i].second + "'");
        return false;
      }
    }
  }
  return true;
}

// Checks before the cut that path can be written: its folder exists and takes files, an
// existing file there may be replaced, and an image file of its type can be coded (a tiny
// image is coded in memory; nothing is written). Whether the disk has room is found out when
// the outputs are written.
bool checkWritable(const std::string& path) {
  std::error_code error;
  const fs::path target(path);
  fs::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  if (const char* fault = writeTargetFault(path)) {
    std::fprintf(stderr, "%s: cannot write '%s': %s\n", PROGRAM, path.c_str(), fault);
    return false;
  }
  if (!fs::is_directory(folder, error)) {
    std::fprintf(stderr, "%s: cannot write '%s': no folder '%s'\n", PROGRAM, path.c_str(),
                 folder.c_str());
    return false;
  }
  if (access(folder.c_str(), W_OK) != 0) {
    std::fprintf(stderr, "%s: cannot write '%s': %s\n", PROGRAM, path.c_str(),
                 std::strerror(errno));
    return false;
  }
  if (fs::exists(target, error) && access(path.c_str(), W_OK) != 0) {
    std::fprintf(stderr, "%s: cannot write '%s': %s\n", PROGRAM, path.c_str(),
                 std::strerror(errno));
    return false;
  }
  ITImage pixel(1, 1, 3, IPL_DEPTH_8U, true);
  std::vector<unsigned char> bytes;
  if (!imageio::encode(pixel, path.c_str(), 0, &bytes)) {
    std::fprintf(stderr, "%s: cannot write '%s': no image file of type '%s' can be written\n",
                 PROGRAM, path.c_str(), target.extension().c_str());
    return false;
  }
  return true;
}

// One output file: its option, its name, what it is called in messages and its coded bytes.
struct Output {
  const char* what;
  std::string name;
  std::vector<unsigned char> bytes;
};

// Writes every output beside its target under a temporary name, then, only when all of them
// are complete on disk, renames them over their targets, a signal meanwhile waiting for the
// last rename. A failure leaves the old files (or none) in place and removes the temporary
// ones. False after a line naming the file and the reason.
bool writeAll(std::vector<Output>& outputs) {
  std::vector<std::unique_ptr<StagedFile>> staged;
  std::vector<StagedFile*> files;
  for (Output& output : outputs) {
    staged.push_back(std::make_unique<StagedFile>(output.name));
    StagedFile& file = *staged.back();
    files.push_back(&file);
    if (!file.write(output.bytes.data(), output.bytes.size()) || !file.finish()) {
      std::fprintf(stderr, "%s: writing the %s '%s' failed: %s; nothing written\n", PROGRAM,
                   output.what, output.name.c_str(), file.error().c_str());
      return false;
    }
  }
  const StagedFile* failed = commitAll(files);
  for (size_t i = 0; i < outputs.size(); ++i) {
    if (files[i] == failed) {
      std::fprintf(stderr, "%s: writing the %s '%s' failed: %s\n", PROGRAM, outputs[i].what,
                   outputs[i].name.c_str(), failed->error().c_str());
      return false;
    }
  }
  return true;
}

// Silences standard output (the libraries' progress lines) while it lives.
class StdoutSilencer {
 public:
  explicit StdoutSilencer(bool active) {
    if (!active) return;
    std::fflush(stdout);
    std::cout.flush();
    saved_ = dup(STDOUT_FILENO);
    const int null = open("/dev/null", O_WRONLY);
    if (saved_ < 0 || null < 0 || dup2(null, STDOUT_FILENO) < 0) {
      if (null >= 0) close(null);
      if (saved_ >= 0) close(saved_);
      saved_ = -1;
      return;
    }
    close(null);
  }
  ~StdoutSilencer() {
    if (saved_ < 0) return;
    std::fflush(stdout);
    std::cout.flush();
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
  }
  StdoutSilencer(const StdoutSilencer&) = delete;
  StdoutSilencer& operator=(const StdoutSilencer&) = delete;

 private:
  int saved_ = -1;
};

// Says which seeds the seed file lacks, for a snap status of missing seeds; returns whether
// status was one. With a box the classic cut is what lacks a foreground stroke.
bool reportMissingSeeds(CutSession::SnapStatus status, bool box = false) {
  const char* missing = CutSession::missingSeedKinds(status);
  if (!missing) return false;
  if (box && status == CutSession::SNAP_NO_FOREGROUND_SEED) {
    std::fprintf(stderr,
                 "%s: the classic cut needs a foreground stroke inside the box (paint pure red "
                 "strokes, or start from the box alone with --cut refined); nothing written\n",
                 PROGRAM);
    return true;
  }
  std::fprintf(stderr,
               "%s: the seeds hold no %s seed (%s), so there is nothing to cut; nothing "
               "written\n",
               PROGRAM, missing,
               status == CutSession::SNAP_NO_SEEDS ? "paint pure red and pure blue strokes"
               : status == CutSession::SNAP_NO_FOREGROUND_SEED ? "paint pure red strokes"
                                                               : "paint pure blue strokes");
  return true;
}

// The editor's first snap with seeds on the session's image, as "Snap It!" runs it:
// pre-segmentation, colour models, graph cut. Returns the cut (empty when a step failed, after
// a line on the error stream).
vornik::CutResult runCut(CutSession* session, const ITImage& seeds, const Options& options) {
  session->chooseMethod(options.method);
  session->setRegionSize(options.regionSize);
  session->setCut(options.cut);
  session->setOnlyStrokedPieces(options.onlyStrokedPieces);
  if (options.hasBox) session->setBox(options.box);
  const CutSession::SnapStatus status = session->snap(&seeds, true, options.edgePenalty);
  if (status == CutSession::SNAP_DONE) return session->takeResult();
  if (!reportMissingSeeds(status, options.hasBox)) {
    std::fprintf(stderr, "%s: %s\n", PROGRAM,
                 status == CutSession::SNAP_NO_SEGMENTATION ? "the pre-segmentation failed"
                                                            : "the graph cut gave no result");
  }
  return {};
}

// Codes every requested output in memory: the cut-out exactly as the editor writes it (its
// 8-bit conversion), the mask and the transparent cut-out. False after a line naming the file.
bool codeOutputs(const Options& options, const vornik::CutResult& results, const ITImage& source,
                 std::vector<Output>* outputs) {
  // Built in bytes: the same file as the editor's float composition and 8-bit conversion.
  const std::unique_ptr<ITImage> cutout = whiteCutout(results, source);
  outputs->push_back({"cut-out", options.out, {}});
  if (!cutout || !imageio::encode(*cutout, options.out.c_str(), 0, &outputs->back().bytes)) {
    std::fprintf(stderr, "%s: writing the cut-out '%s' failed\n", PROGRAM, options.out.c_str());
    return false;
  }
  if (!options.mask.empty()) {
    outputs->push_back({"mask", options.mask, {}});
    const std::unique_ptr<ITImage> mask = maskImage(results);
    if (!mask || !imageio::encode(*mask, options.mask.c_str(), 0, &outputs->back().bytes)) {
      std::fprintf(stderr, "%s: writing the mask '%s' failed\n", PROGRAM, options.mask.c_str());
      return false;
    }
  }
  if (!options.alpha.empty()) {
    outputs->push_back({"transparent cut-out", options.alpha, {}});
    const std::unique_ptr<ITImage> alpha = alphaCutout(results, source);
    if (!alpha || !imageio::encode(*alpha, options.alpha.c_str(), 0, &outputs->back().bytes)) {
      std::fprintf(stderr, "%s: writing the transparent cut-out '%s' failed\n", PROGRAM,
                   options.alpha.c_str());
      return false;
    }
  }
  return true;
}

// True when the seeds have the image's size; otherwise false after a line saying both sizes.
bool reportSizeMismatch(int seedWidth, int seedHeight, int width, int height) {
  if (seedWidth == width && seedHeight == height) return true;
  std::fprintf(stderr, "%s: the seeds are %d x %d pixels but the image is %d x %d\n", PROGRAM,
               seedWidth, seedHeight, width, height);
  return false;
}

// The seed image of the run: the seed file read, or without one (a box alone) an unmarked
// image of the image's size. nullptr after a line on the error stream.
std::unique_ptr<ITImage> readSeeds(const Options& options, int width, int height) {
  if (options.seeds.empty()) {
    auto blank = std::make_unique<ITImage>(width, height, 4, IPL_DEPTH_8U, false);
    for (int y = 0; y < height; ++y) {
      unsigned char* p = static_cast<unsigned char*>(blank->getRow(y));
      for (int x = 0; x < width; ++x, p += 4) std::copy(seeds::UNMARKED, seeds::UNMARKED + 4, p);
    }
    return blank;
  }
  // The size from the seed file's header first: seeds of another size are refused before they
  // are decoded, however large they are.
  int seedWidth = 0, seedHeight = 0;
  if (imageio::readSize(options.seeds.c_str(), &seedWidth, &seedHeight) &&
      !reportSizeMismatch(seedWidth, seedHeight, width, height))
    return nullptr;
  long foreground = 0;
  long background = 0;
  std::unique_ptr<ITImage> seeds = readSeedFile(options.seeds, &foreground, &background);
  if (!seeds) {
    std::fprintf(stderr, "%s: cannot read the seeds '%s'\n", PROGRAM, options.seeds.c_str());
    return nullptr;
  }
  if (!reportSizeMismatch(seeds->getWidth(), seeds->getHeight(), width, height)) return nullptr;
  return seeds;
}

int run(Options options) {
  if (!checkOutputNames(options)) return EXIT_USAGE;
  std::unique_ptr<ITImage> image(imageio::readRGB8(options.image.c_str()));
  if (!image) {
    std::fprintf(stderr, "%s: cannot read the image '%s'\n", PROGRAM, options.image.c_str());
    return EXIT_FAILED;
  }
  const int width = image->getWidth();
  const int height = image->getHeight();
  if (options.hasBox) {
    std::string message;
    if (!vornik::fitBox(options.box, width, height, vornik::optionName(vornik::BOX_NAME),
                        &options.box, &message)) {
      usageError(message);
      return EXIT_USAGE;
    }
  }
  const std::unique_ptr<ITImage> seeds = readSeeds(options, width, height);
  if (!seeds) return EXIT_FAILED;
  if (reportMissingSeeds(
          CutSession::checkSeeds(seeds.get(), options.hasBox ? &options.box : nullptr, options.cut),
          options.hasBox))
    return EXIT_FAILED;
  for (const std::string* path : {&options.out, &options.mask, &options.alpha}) {
    if (!path->empty() && !checkWritable(*path)) return EXIT_FAILED;
  }

  CutSession session(std::move(image), CutSession::QUIET);
  // Nothing reads the watershed's working image here: it is not written at all.
  session.setWorkingImage("");
  // One cut, nothing shows the cluster colour images: keep only what the cut reads of them.
  session.setCompactModels(true);
  const ITImage& source = *session.getImage();
  std::vector<Output> outputs;
  bool ready = false;
  {
    StdoutSilencer silencer(options.quiet);
    const vornik::CutResult results = runCut(&session, *seeds, options);
    ready = !results.empty() && codeOutputs(options, results, source, &outputs);
  }
  if (!ready) return EXIT_FAILED;
  return writeAll(outputs) ? EXIT_SUCCESS : EXIT_FAILED;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  switch (parseArguments(argc, argv, &options)) {
    case Request::HELP:
      printHelp();
      return EXIT_SUCCESS;
    case Request::VERSION:
      std::printf("vornik-cut %s\n", VORNIK_VERSION);
      return EXIT_SUCCESS;
    case Request::USAGE_ERROR:
      return EXIT_USAGE;
    case Request::RUN:
      break;
  }
  // Ctrl-C while the outputs are written leaves no temporary file behind.
  removeTemporaryFilesOnSignals();
  try {
    return run(options);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "%s: not enough memory for this image\n", PROGRAM);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s: failed: %s\n", PROGRAM, error.what());
  }
  return EXIT_FAILED;
}
