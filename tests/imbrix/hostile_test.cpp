// The hostile and awkward files of tests/imbrix/hostile (made by scripts/make-hostile-files) read
// by name through every reader: imageio::read, imageio::readRGB8, OpenILImage, ImageDir and the
// vornik-cut command, as its image and as its seeds. Each file either reads as ImageMagick reads
// it (upright, as -auto-orient gives it) or is refused with one line naming the file and the
// reason. Special files (FIFOs, sockets, devices, directories) and files too large cannot live
// in the repository: those are made in the scratch folder while the tests run.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "imagedir.h"
#include "imagefiles.h"
#include "itimageio.h"
#include "openilimage.h"

extern "C" const char* __lsan_default_suppressions() {
  return "leak:libIL.so\n";
}

namespace {

const std::string HOSTILE = std::string(VORNIK_SOURCE_DIR) + "/tests/imbrix/hostile/";

struct HostileCase {
  const char* file;
  const char* reason;  // the refusal's reason, or null for a file that reads
  int channels;        // of a file that reads: as imageio::read gives it
  int depth;
  const char* map;  // ImageMagick's map for the same samples ("rgb", "gray"), null: no compare
};

void PrintTo(const HostileCase& c, std::ostream* out) {
  *out << c.file;
}

const HostileCase CASES[] = {
    // Valid files that DevIL read wrongly or not at all: our PNM and TGA codecs read them.
    {"im16.ppm", nullptr, 3, IPL_DEPTH_16U, "rgb"},
    {"im16.pgm", nullptr, 1, IPL_DEPTH_16U, "gray"},
    {"maxval1000.pgm", nullptr, 1, IPL_DEPTH_16U, "gray"},
    {"maxval7.ppm", nullptr, 3, IPL_DEPTH_8U, "rgb"},
    {"plain.pbm", nullptr, 1, IPL_DEPTH_8U, "gray"},
    {"im.tga", nullptr, 3, IPL_DEPTH_8U, "rgb"},
    {"im.tif", nullptr, 3, IPL_DEPTH_8U, "rgb"},
    {"im.pcx", nullptr, 3, IPL_DEPTH_8U, "rgb"},
    {"im.png", nullptr, 3, IPL_DEPTH_8U, "rgb"},
    {"im.gif", nullptr, 1, IPL_DEPTH_8U, nullptr},  // colour indices
    // PNM cut short, claiming enormous sizes, two newlines (once a hang), a value too large.
    {"truncated.pgm", "truncated file", 0, 0, nullptr},
    {"truncated.ppm", "truncated file", 0, 0, nullptr},
    {"truncated16.ppm", "truncated file", 0, 0, nullptr},
    {"oversized.pgm", "image size out of range", 0, 0, nullptr},
    {"oversized.ppm", "image size out of range", 0, 0, nullptr},
    {"newlines.pgm", "truncated file", 0, 0, nullptr},
    {"newlines.ppm", "truncated file", 0, 0, nullptr},
    {"above_maxval.pgm", "sample above the maximum value", 0, 0, nullptr},
    // GIF: frame beyond the screen (once a crash), a 65535 x 65535 screen (once 6 GB), LZW data
    // that is corrupt or ends early (once undefined pixels).
    {"frame_outside.gif", "frame outside the logical screen", 0, 0, nullptr},
    {"huge_screen.gif", "image size out of range", 0, 0, nullptr},
    {"corrupt_lzw.gif", "corrupt image data", 0, 0, nullptr},
    {"short_lzw.gif", "truncated file", 0, 0, nullptr},
    // Formats DevIL cannot decode safely, refused by name.
    {"multisize.ico", "the ICO format is not read", 0, 0, nullptr},
    {"texture.wal", "the WAL format is not read", 0, 0, nullptr},
    {"huge.hdr", "the HDR format is not read", 0, 0, nullptr},
    {"truncated.sgi", "the SGI format is not read", 0, 0, nullptr},
    // TGA of 65535 x 65535 run-length pixels in 82 bytes; PCX and TIFF cut short or too large.
    {"rle_huge.tga", "image too large", 0, 0, nullptr},
    {"truncated.pcx", "truncated file", 0, 0, nullptr},
    {"truncated.tif", "corrupt image data", 0, 0, nullptr},
    {"truncated_directory.tif", "not a TIFF file", 0, 0, nullptr},
    {"huge.tif", "image size out of range", 0, 0, nullptr},
    {"noextension", "unknown file type (the name has no extension)", 0, 0, nullptr},
};

class HostileFile : public testing::TestWithParam<HostileCase> {
 protected:
  // The file copied into the scratch folder under its own name.
  std::string copy() {
    const std::string name = GetParam().file;
    writeBytes(name, readBytes(HOSTILE + name));
    return name;
  }
  std::string expectedLine(const std::string& name) {
    return "imageio::read: Failed to load " + name + ": " + GetParam().reason;
  }
};

TEST_P(HostileFile, ImageioReadsItLikeImageMagickOrRefusesIt) {
  const HostileCase& c = GetParam();
  const std::string name = copy();
  testing::internal::CaptureStderr();
  std::unique_ptr<ITImage> image(imageio::read(name.c_str()));
  std::unique_ptr<ITImage> rgb(imageio::readRGB8(name.c_str()));
  const std::string err = testing::internal::GetCapturedStderr();
  if (c.reason != nullptr) {
    EXPECT_EQ(image, nullptr);
    EXPECT_EQ(rgb, nullptr);
    // One line from each reader, starting with the file and the reason.
    const std::string line = expectedLine(name);
    EXPECT_EQ(err.rfind(line, 0), 0u) << err;
    EXPECT_NE(err.find("\n" + line), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << err;
    return;
  }
  EXPECT_EQ(err, "");
  ASSERT_NE(image, nullptr);
  ASSERT_NE(rgb, nullptr);
  EXPECT_EQ(image->getNumChannels(), c.channels);
  EXPECT_EQ(image->getDepth(), c.depth);
  const std::string depth = c.depth == IPL_DEPTH_16U ? "16" : "8";
  if (c.map != nullptr) {
    EXPECT_EQ(packedSamples(*image), commandOutput("convert " + name + " -auto-orient -depth " +
                                                   depth + " " + c.map + ":-"));
  }
  EXPECT_EQ(packedSamples(*rgb), commandOutput("convert " + name + " -auto-orient -depth 8 rgb:-"));
}

TEST_P(HostileFile, OpenILImageAndImageDirTakeTheSamePath) {
  const HostileCase& c = GetParam();
  const std::string name = copy();
  writeBytes("dir0_" + name, readBytes(name));
  testing::internal::CaptureStderr();
  OpenILImage devil(name);
  ITImage fromDevil = devil;
  ImageDir dir(".", "dir%d_" + name, 0);
  bool dirThrew = false;
  try {
    dir.get(0);
  } catch (const std::runtime_error&) {
    dirThrew = true;
  }
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(dir.size(), 1);
  if (c.reason != nullptr) {
    EXPECT_EQ(err.rfind(std::string("OpenILImage::OpenILImage: ") + c.reason, 0), 0u) << err;
    EXPECT_TRUE(dirThrew);
    return;
  }
  EXPECT_FALSE(dirThrew);
  std::unique_ptr<ITImage> image(imageio::read(name.c_str()));
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(packedSamples(fromDevil), packedSamples(*image));
  EXPECT_EQ(packedSamples(dir.get(0)), packedSamples(*image));
}

// The size from the header alone is the size the readers give.
TEST_P(HostileFile, ReadSizeIsTheSizeOfTheImageRead) {
  const HostileCase& c = GetParam();
  if (c.reason != nullptr) return;
  const std::string name = copy();
  testing::internal::CaptureStderr();
  std::unique_ptr<ITImage> image(imageio::read(name.c_str()));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_NE(image, nullptr);
  int width = 0, height = 0;
  ASSERT_TRUE(imageio::readSize(name.c_str(), &width, &height));
  EXPECT_EQ(width, image->getWidth());
  EXPECT_EQ(height, image->getHeight());
}

// The command, with the file as its image and as its seeds: exit 1 with the reader's line for
// a refused file, never a crash or a hang. The image goes with the size in the file's header,
// so that the seeds are decoded; seeds whose header claims a size too large for any image are
// refused by that size before decoding.
TEST_P(HostileFile, CommandRefusesItAsImageAndAsSeeds) {
  const HostileCase& c = GetParam();
  if (c.reason == nullptr) return;  // the cut of readable files is tested with the command
  const std::string name = copy();
  const std::string command = std::string(VORNIK_BIN_DIR) + "/vornik-cut --quiet ";
  int width = 8, height = 8;
  const bool sized = imageio::readSize(name.c_str(), &width, &height);
  const bool huge = sized && int64_t{width} * height > 4096 * 4096;
  const std::string size = huge ? "8x8" : std::to_string(width) + "x" + std::to_string(height);
  ASSERT_TRUE(runCommand("convert -size " + size + " xc:red good.png"));
  for (const std::string& arguments : {name + " good.png", "good.png " + name}) {
    const std::string err =
        commandText(command + arguments + " --out cut.png 2>&1 >/dev/null; echo status $?");
    const std::string line = huge && arguments.rfind("good", 0) == 0
                                 ? "vornik-cut: the seeds are " + std::to_string(width) + " x " +
                                       std::to_string(height) + " pixels but the image is 8 x 8"
                                 : expectedLine(name);
    EXPECT_NE(err.find(line), std::string::npos) << arguments << ": " << err;
    EXPECT_NE(err.find("status 1"), std::string::npos) << arguments << ": " << err;
    EXPECT_FALSE(fileExists("cut.png"));
  }
}

INSTANTIATE_TEST_SUITE_P(Files, HostileFile, testing::ValuesIn(CASES),
                         [](const testing::TestParamInfo<HostileCase>& info) {
                           std::string name = info.param.file;
                           for (char& ch : name)
                             if (ch == '.') ch = '_';
                           return name;
                         });

// Seeds of 26000 x 26000 pixels in 82 KB, for an image of 64 x 48: refused by the size in
// their header, before 2 GB are decoded, with the command's own words.
TEST(HugeSeeds, AreRefusedByTheirHeaderBeforeDecoding) {
  writeBytes("huge_seeds.png", readBytes(HOSTILE + "huge_seeds.png"));
  int width = 0, height = 0;
  ASSERT_TRUE(imageio::readSize("huge_seeds.png", &width, &height));
  EXPECT_EQ(width, 26000);
  EXPECT_EQ(height, 26000);
  ASSERT_TRUE(runCommand("convert -size 64x48 xc:gray small.png"));
  const std::string err = commandText(std::string(VORNIK_BIN_DIR) +
                                      "/vornik-cut --quiet small.png huge_seeds.png --out "
                                      "cut.png 2>&1 >/dev/null; echo status $?");
  EXPECT_EQ(err,
            "vornik-cut: the seeds are 26000 x 26000 pixels but the image is 64 x 48\nstatus 1\n");
  EXPECT_FALSE(fileExists("cut.png"));
}

// Names that are not regular files, or too large to read: each is refused by name before
// anything could block or allocate, by every reader and by the command.
struct SpecialCase {
  const char* what;
  const char* file;
  std::function<void(const std::string& name)> make;
  const char* reason;
};

void PrintTo(const SpecialCase& c, std::ostream* out) {
  *out << c.what;
}

void makeSocket(const std::string& name) {
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", name.c_str());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  close(fd);  // the socket file stays
}

const SpecialCase SPECIAL_CASES[] = {
    {"fifo", "fifo.png", [](const std::string& n) { ASSERT_EQ(mkfifo(n.c_str(), 0644), 0); },
     "not a regular file"},
    {"fifo_pgm", "fifo.pgm", [](const std::string& n) { ASSERT_EQ(mkfifo(n.c_str(), 0644), 0); },
     "not a regular file"},
    {"socket", "socket.tif", makeSocket, "not a regular file"},
    {"endless_device", "zero.png",
     [](const std::string& n) { std::filesystem::create_symlink("/dev/zero", n); },
     "not a regular file"},
    {"device_jpeg", "zero.jpg",
     [](const std::string& n) { std::filesystem::create_symlink("/dev/zero", n); },
     "not a regular file"},
    {"directory", "folder.png", [](const std::string& n) { std::filesystem::create_directory(n); },
     "is a directory"},
    {"link_to_directory", "folderlink.tga",
     [](const std::string& n) {
       std::filesystem::create_directory(n + ".d");
       std::filesystem::create_symlink(n + ".d", n);
     },
     "is a directory"},
    // Sparse: 16 GiB and one byte of nothing, beyond the largest file read whole.
    {"too_large", "sparse.png",
     [](const std::string& n) {
       std::FILE* f = std::fopen(n.c_str(), "wb");
       ASSERT_NE(f, nullptr);
       ASSERT_EQ(ftruncate(fileno(f), (off_t{1} << 34) + 1), 0);
       std::fclose(f);
     },
     "file too large"},
};

class SpecialFile : public testing::TestWithParam<SpecialCase> {
 protected:
  void SetUp() override {
    std::filesystem::remove_all(name());
    std::filesystem::remove_all(name() + ".d");
    GetParam().make(name());
  }
  void TearDown() override {
    std::filesystem::remove_all(name());
    std::filesystem::remove_all(name() + ".d");
  }
  std::string name() const { return GetParam().file; }
};

TEST_P(SpecialFile, EveryReaderRefusesItByName) {
  const SpecialCase& c = GetParam();
  // A reader that blocks in open() or reads without end fails the test instead of hanging it.
  alarm(60);
  testing::internal::CaptureStderr();
  std::unique_ptr<ITImage> image(imageio::read(name().c_str()));
  std::unique_ptr<ITImage> rgb(imageio::readRGB8(name().c_str()));
  OpenILImage devil(name());
  const std::string err = testing::internal::GetCapturedStderr();
  alarm(0);
  EXPECT_EQ(image, nullptr);
  EXPECT_EQ(rgb, nullptr);
  const std::string line = "imageio::read: Failed to load " + name() + ": " + c.reason + "\n";
  EXPECT_EQ(err, line + line + "OpenILImage::OpenILImage: " + c.reason + "\n");
}

// As the command's image, its seeds and its output: exit 1 with the reason, never a hang.
TEST_P(SpecialFile, CommandRefusesItAsInputAndAsOutput) {
  const SpecialCase& c = GetParam();
  const std::string command = "timeout 60 " + std::string(VORNIK_BIN_DIR) + "/vornik-cut --quiet ";
  ASSERT_TRUE(runCommand("convert -size 8x8 xc:red good.png"));
  const std::string read = "imageio::read: Failed to load " + name() + ": " + c.reason;
  for (const std::string& arguments : {name() + " good.png", "good.png " + name()}) {
    const std::string err =
        commandText(command + arguments + " --out cut.png 2>&1 >/dev/null; echo status $?");
    EXPECT_NE(err.find(read), std::string::npos) << arguments << ": " << err;
    EXPECT_NE(err.find("status 1"), std::string::npos) << arguments << ": " << err;
    EXPECT_FALSE(fileExists("cut.png"));
  }
  if (c.reason == std::string("file too large")) return;  // a regular file, replaced as any other
  ASSERT_TRUE(runCommand("convert -size 8x8 xc:red -fill blue -draw 'point 0,0' seeds.png"));
  const std::string err = commandText(command + "good.png seeds.png --out " + name() +
                                      " 2>&1 >/dev/null; echo status $?");
  const std::string refusal =
      c.reason == std::string("is a directory") ? "it is a folder" : c.reason;
  EXPECT_NE(err.find("vornik-cut: cannot write '" + name() + "': " + refusal), std::string::npos)
      << err;
  EXPECT_NE(err.find("status 1"), std::string::npos) << err;
}

INSTANTIATE_TEST_SUITE_P(Names, SpecialFile, testing::ValuesIn(SPECIAL_CASES),
                         [](const testing::TestParamInfo<SpecialCase>& info) {
                           return std::string(info.param.what);
                         });

}  // namespace
