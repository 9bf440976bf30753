// Tests of the all-or-nothing writes: content and mode of replaced files, links, devices, a
// full file system (a small tmpfs, mounted when the test runs as root), a writer killed half way,
// and every writer of the toolkit going through them.
#include "safefile.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "imagefiles.h"
#include "itimageio.h"
#include "smalldisk.h"
#include "tga.h"

// LeakSanitizer looks this function up by its C name, so it must stay outside the namespace. It
// returns one pattern per line, and leaks whose call stack passes through libIL.so are then not
// reported.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libIL.so\n";
}

namespace {

namespace fs = std::filesystem;

// The names in folder, temporary files included.
std::vector<std::string> namesIn(const std::string& folder) {
  // Directory iteration has no fixed order, so the names are sorted to let two listings be
  // compared as vectors.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Clears what an earlier run left behind, so that listings of the folder hold only what the test
// itself creates.
std::string freshFolder(const std::string& name) {
  fs::remove_all(name);
  fs::create_directories(name);
  return name;
}

// A noisy picture that no coder can squeeze much.
ITImage noise(int width, int height) {
  ITImage image(width, height, 3, IPL_DEPTH_8U, true);
  // A fixed start value makes the picture the same in every run.
  unsigned state = 12345;
  for (int y = 0; y < height; ++y) {
    auto* row = static_cast<unsigned char*>(image.getRow(y));
    for (int x = 0; x < width * 3; ++x) {
      state = state * 1103515245u + 12345u;
      // Takes the top byte of the state, as the low bits of such a generator repeat after short
      // periods. The unsigned multiplication wraps by definition.
      row[x] = static_cast<unsigned char>(state >> 24);
    }
  }
  return image;
}

TEST(SafeFile, ReplacesContentKeepsModeAndLeavesNoTemporaryFile) {
  const std::string dir = freshFolder("replace");
  const std::string target = dir + "/file.bin";
  writeText(target, "old content");
  // A mode that a new file would not get under the common umask of 022, so it can only survive if
  // it is carried over to the replacement.
  ASSERT_EQ(chmod(target.c_str(), 0640), 0);
  std::string reason;
  ASSERT_TRUE(writeWholeFile(target, "new", 3, &reason)) << reason;
  EXPECT_EQ(readText(target), "new");
  struct stat info;
  ASSERT_EQ(stat(target.c_str(), &info), 0);
  // The mask drops the file type bits and keeps the permissions.
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_EQ(namesIn(dir), std::vector<std::string>{"file.bin"});
}

TEST(SafeFile, NewFileGetsTheUsualMode) {
  const std::string dir = freshFolder("fresh");
  // The result depends on the umask of the process, so it is set for this one write and then
  // restored: 0666 without 022 is 0644.
  const mode_t old = umask(022);
  ASSERT_TRUE(writeWholeFile(dir + "/new.bin", "x", 1, nullptr));
  umask(old);
  struct stat info;
  ASSERT_EQ(stat((dir + "/new.bin").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0644u);
}

TEST(SafeFile, LinkIsFollowedAndKept) {
  const std::string dir = freshFolder("links");
  writeText(dir + "/real.bin", "old");
  // The link's text is relative to the folder of the link, not to the working directory.
  fs::create_symlink("real.bin", dir + "/link.bin");
  ASSERT_TRUE(writeWholeFile(dir + "/link.bin", "new", 3, nullptr));
  // Renaming a new file onto the link's own path would replace the link with a regular file.
  EXPECT_TRUE(fs::is_symlink(dir + "/link.bin"));
  EXPECT_EQ(readText(dir + "/real.bin"), "new");
}

TEST(SafeFile, DevicesAreWrittenInPlaceAndStayDevices) {
  std::string reason;
  EXPECT_TRUE(writeWholeFile("/dev/null", "x", 1, &reason)) << reason;
  EXPECT_FALSE(writeWholeFile("/dev/full", "x", 1, &reason));
  EXPECT_EQ(reason, "no space left on device");
  struct stat info;
  ASSERT_EQ(stat("/dev/full", &info), 0);
  // Still a character device: a rename over the path would have put a regular file in its place.
  EXPECT_TRUE(S_ISCHR(info.st_mode));
}

// Failures, each leaving the old file (or no file) and no temporary file behind.
struct FailureCase {
  const char* name;
  // Runs after old.bin is written and before the folder is listed, so what it creates counts as
  // part of the old state.
  std::function<void(const std::string& dir)> prepare;
  const char* target;
  // The exact reason expected. An empty one also marks the case in which the producer itself
  // returns false.
  const char* reason;
};

TEST(SafeFile, FailuresLeaveEverythingAsItWas) {
  const std::vector<FailureCase> cases = {
      {"missing folder", [](const std::string&) {}, "no/such/folder.bin",
       "no such file or directory"},
      {"target is a folder", [](const std::string& d) { fs::create_directory(d + "/sub"); }, "sub",
       "it is a folder"},
      {"producer gives up", [](const std::string&) {}, "old.bin", ""},
  };
  for (const FailureCase& c : cases) {
    const std::string dir = freshFolder("failures");
    writeText(dir + "/old.bin", "old");
    c.prepare(dir);
    const std::vector<std::string> before = namesIn(dir);
    std::string reason;
    const bool written = writeWholeFile(
        dir + "/" + c.target,
        [&c](StagedFile& file) {
          // Some data goes in before the producer gives up, so there is partial content to be
          // discarded.
          file.write("partial", 7);
          // False only for the case with an empty reason. The other two must fail because of their
          // target although the producer reports success.
          return std::string(c.reason).empty() ? false : true;
        },
        &reason);
    EXPECT_FALSE(written) << c.name;
    EXPECT_EQ(reason, c.reason) << c.name;
    EXPECT_EQ(readText(dir + "/old.bin"), "old") << c.name;
    EXPECT_EQ(namesIn(dir), before) << c.name;
  }
}

// A small tmpfs mounted for the test; skipped where mounting is not allowed (not root).
class FullDisk : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::absolute(freshFolder("small_disk")).string();
    // mount returns an empty text on success and otherwise why it failed. Skipping in SetUp keeps
    // the test body from running on the ordinary disk.
    const std::string refused = disk_.mount(dir_, "64k");
    if (!refused.empty()) GTEST_SKIP() << refused;
  }
  SmallDisk disk_;
  std::string dir_;
};

TEST_F(FullDisk, EveryWriterFailsWithTheReasonAndKeepsTheOldFile) {
  const ITImage small(4, 4, 3, IPL_DEPTH_8U, true);
  // 160 * 160 * 3 = 76800 bytes exceed the 65536 of the disk, and as noise they do not shrink to
  // fit when compressed.
  const ITImage big = noise(160, 160);  // about 77 kB of samples in every format
  struct Writer {
    const char* file;
    std::function<bool(const ITImage&, const std::string&)> write;
    const char* message;
  };
  const std::vector<Writer> writers = {
      {"out.png",
       [](const ITImage& i, const std::string& n) { return imageio::write(i, n.c_str()); },
       "imageio::write: error writing "},
      {"out.bmp",
       [](const ITImage& i, const std::string& n) { return imageio::write(i, n.c_str()); },
       "imageio::write: error writing "},
      {"out.ppm",
       [](const ITImage& i, const std::string& n) { return imageio::writeppm(i, n.c_str()); },
       "imageio::writeppm: error writing "},
      {"out.pgm",
       [](const ITImage& i, const std::string& n) { return imageio::writepgm(i, n.c_str()); },
       "imageio::writepgm: error writing "},
      {"out.hdr",
       [](const ITImage& i, const std::string& n) {
         // The list holds pointers to non-const images, hence the cast.
         std::vector<ITImage*> slices = {const_cast<ITImage*>(&i)};
         return imageio::writeAnalyze(slices, n);
       },
       "imageio::writeAnalyze: Cannot write "},
      {"out.tga",
       [](const ITImage& i, const std::string& n) {
         TgaImage record;
         record.width = i.getWidth();
         record.height = i.getHeight();
         record.channels = 3;
         // The span is passed because a row in memory may be longer than width * 3 bytes. The
         // record only points at the image's rows, so the image must outlive the call.
         record.bytesPerRow = i.getSpan();
         record.rows = static_cast<const unsigned char*>(i.getRow(0));
         return tgaWrite(n.c_str(), record, 0);
       },
       "tgaWrite: cannot write "},
  };
  for (const Writer& w : writers) {
    const std::string target = dir_ + "/" + w.file;
    // The small picture has to succeed first: it creates the old file that the failing write must
    // leave untouched.
    ASSERT_TRUE(w.write(small, target)) << w.file;
    const Bytes old = readBytes(target);
    // The disk is shared by all the writers in the list, so the listing also contains the files of
    // those that ran before.
    const std::vector<std::string> before = namesIn(dir_);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(w.write(big, target)) << w.file;
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind(w.message, 0), 0u) << err;
    EXPECT_NE(err.find(": no space left on device\n"), std::string::npos) << err;
    EXPECT_EQ(readBytes(target), old) << w.file;
    EXPECT_EQ(namesIn(dir_), before) << w.file;
  }
}

// A writer killed half way through a large file leaves the old file whole.
TEST(SafeFile, KilledWriterLeavesTheOldFile) {
  const std::string dir = freshFolder("killed");
  const std::string target = dir + "/big.bin";
  const std::string old(100000, 'o');
  writeText(target, old);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const std::string chunk(4096, 'n');
    writeWholeFile(
        target,
        [&chunk](StagedFile& file) {
          for (;;) {  // never ends: killed while writing
            if (!file.write(chunk.data(), chunk.size())) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
          }
        },
        nullptr);
    // Leaves without running the exit handlers or flushing the output buffers copied from the
    // parent, and keeps the child from going on with the tests.
    _exit(0);
  }
  // Wait until the new content is well under way, then kill the writer.
  std::string temporary;
  // Waits at most 500 * 10 ms = 5 s. At 4096 bytes a step, the tenth chunk takes the temporary
  // file past 40000 bytes.
  for (int i = 0; i < 500 && temporary.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    for (const std::string& name : namesIn(dir))
      if (name != "big.bin" && fs::file_size(dir + "/" + name) > 40000) temporary = name;
  }
  // SIGKILL cannot be caught, so no clean-up code runs in the child. For that reason only the old
  // content is checked afterwards, not the list of names.
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  // Checked only after the child is killed and reaped, so a failure here does not leave it
  // running.
  ASSERT_FALSE(temporary.empty());
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(readText(target), old);
}

// With the signal handlers of removeTemporaryFilesOnSignals, an interrupted writer removes its
// temporary file and still ends by the signal.
TEST(SafeFile, InterruptedWriterRemovesItsTemporaryFile) {
  const std::string dir = freshFolder("interrupted");
  const std::string target = dir + "/big.bin";
  writeText(target, "old");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Installed in the child only, so the signal handling of the test process itself stays as it
    // was.
    removeTemporaryFilesOnSignals();
    const std::string chunk(4096, 'n');
    writeWholeFile(
        target,
        [&chunk](StagedFile& file) {
          for (;;) {
            if (!file.write(chunk.data(), chunk.size())) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
          }
        },
        nullptr);
    _exit(0);
  }
  bool started = false;
  for (int i = 0; i < 500 && !started; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // A second name beside big.bin is the temporary file, the sign that the write has begun.
    started = namesIn(dir).size() > 1;
  }
  ASSERT_TRUE(started);
  kill(child, SIGINT);
  int status = 0;
  waitpid(child, &status, 0);
  // The handler has to clean up and then let the signal end the process. A plain exit with some
  // status would not satisfy WIFSIGNALED.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT);
  EXPECT_EQ(namesIn(dir), std::vector<std::string>{"big.bin"});
  EXPECT_EQ(readText(target), "old");
}

// A signal at any moment of a loop that creates and abandons staged files: the handler finds
// every temporary file that exists, from the moment it is created.
TEST(SafeFile, SignalAtAnyMomentOfCreatingLeavesNoTemporaryFile) {
  const std::string dir = freshFolder("creating");
  std::mt19937 random(4);
  std::uniform_int_distribution<int> micros(200, 3000);
  for (int trial = 0; trial < 200; ++trial) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      removeTemporaryFilesOnSignals();
      for (;;) StagedFile file(dir + "/x.bin");
    }
    std::this_thread::sleep_for(std::chrono::microseconds(micros(random)));
    kill(child, SIGTERM);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    ASSERT_EQ(namesIn(dir), std::vector<std::string>{}) << "trial " << trial;
  }
}

// Targets that are not regular files: /dev/null and /dev/full take the bytes in place, every
// other kind is refused without being opened (a FIFO would block the open until a reader came).
TEST(SafeFile, SpecialTargetsOtherThanNullAndFullAreRefused) {
  const std::string dir = freshFolder("special");
  ASSERT_EQ(mkfifo((dir + "/fifo.png").c_str(), 0644), 0);
  fs::create_symlink("/dev/zero", dir + "/zero.png");
  alarm(60);  // a blocking open fails the test instead of hanging it
  for (const std::string& name : {dir + "/fifo.png", dir + "/zero.png", std::string("/dev/zero")}) {
    std::string reason;
    EXPECT_FALSE(writeWholeFile(name, "x", 1, &reason)) << name;
    EXPECT_EQ(reason, "not a regular file") << name;
    EXPECT_STREQ(writeTargetFault(name), "not a regular file") << name;
  }
  alarm(0);
  struct stat info;
  ASSERT_EQ(stat((dir + "/fifo.png").c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
  EXPECT_EQ(writeTargetFault("/dev/null"), nullptr);
  EXPECT_EQ(writeTargetFault(dir + "/absent.png"), nullptr);
  EXPECT_STREQ(writeTargetFault(dir), "it is a folder");
}

}  // namespace
