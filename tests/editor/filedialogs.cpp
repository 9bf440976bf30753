// The editor's files as a user handles them on a real X server: paths typed whole into the file
// dialog (the desktop's and FLTK's own), suggested names and folders, and exports refused with
// their reason.
#include <FL/Fl.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Int_Input.H>
#include <FL/Fl_Value_Slider.H>
#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "displaywindow.h"
#include "editortest.h"
#include "itimage.h"
#include "itimageio.h"
#include "vornikwindow.h"
#include "xprocess.h"
#include "xscenes.h"

namespace {

namespace fs = std::filesystem;
const int VIEW_Y = 30;

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The number of this process's threads whose name starts with prefix.
int threadsNamed(const std::string& prefix) {
  int count = 0;
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (dirent* task = readdir(tasks)) {
      if (task->d_name[0] == '.') continue;
      std::ifstream comm(std::string("/proc/self/task/") + task->d_name + "/comm");
      std::string name;
      if (std::getline(comm, name) && name.rfind(prefix, 0) == 0 && name != "pool-spawner") ++count;
    }
    closedir(tasks);
  }
  return count;
}

// The desktop dialog's library leaves idle worker threads ("pool-...") that end on their own
// some 15 s later. One that ends while the leak checker stops every thread at exit can crash
// the checker, so after the last case they are asked to end now and awaited.
class DesktopDialogThreadsEnd : public ::testing::Environment {
 public:
  void TearDown() override {
    using StopUnused = void (*)();
    if (auto stop =
            reinterpret_cast<StopUnused>(dlsym(RTLD_DEFAULT, "g_thread_pool_stop_unused_threads")))
      stop();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (threadsNamed("pool-") > 0 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
};
::testing::Environment* const desktopDialogThreadsEnd =
    ::testing::AddGlobalTestEnvironment(new DesktopDialogThreadsEnd);

// A disc scene opened from images/disc.png, one stroke of each kind, one snap.
class EditorFiles : public EditorTest {
 protected:
  void SetUp() override {
    EditorTest::SetUp();
    if (IsSkipped()) return;
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& c : name) c = c == '/' ? '-' : c;
    root = fs::absolute("files-" + name).string();
    fs::remove_all(root);
    fs::create_directories(images());
    // A home of its own: what one case remembers (the last folder) is not the next one's.
    fs::create_directories(fs::path(root) / "home" / ".local" / "share");
    savedHome = std::getenv("HOME") ? std::getenv("HOME") : "";
    setenv("HOME", (fs::path(root) / "home").c_str(), 1);
    std::unique_ptr<ITImage> scene(xtest::discImage(120, 90, 60, 45, 30, nullptr));
    ASSERT_TRUE(imageio::write(*scene, (images() / "disc.png").c_str()));
    open(imageio::readRGB8((images() / "disc.png").c_str()));
    window->setSourceFile((images() / "disc.png").string());
  }
  void TearDown() override {
    EditorTest::TearDown();
    Fl::option(Fl::OPTION_FNFC_USES_GTK, true);
    if (!savedHome.empty()) setenv("HOME", savedHome.c_str(), 1);
  }
  fs::path images() const { return fs::path(root) / "images"; }
  void snapDisc() {
    xtest::drag(window.get(), 1, xtest::line(50, 45 + VIEW_Y, 70, 45 + VIEW_Y));
    xtest::drag(window.get(), 3, xtest::line(5, 5 + VIEW_Y, 110, 5 + VIEW_Y));
    window->snap();
    ASSERT_FALSE(window->getResultImage() == nullptr);
  }
  // Types text into the dialog titled title once it shows, replacing the suggested name, then
  // presses Return: xdotool runs beside the event loop, which the dialog's show() keeps running.
  static void typeIntoDialog(const std::string& title, const std::string& text) {
    const std::string command = "xdotool search --sync --onlyvisible --name \"^" + title +
                                "$\" windowfocus --sync sleep 0.8 key ctrl+a sleep 0.2 type "
                                "--delay 30 \"" +
                                text + "\"; sleep 0.3; xdotool key Return";
    std::system(("timeout 30 sh -c '" + command + "' >/dev/null 2>&1 &").c_str());
  }
  std::string root, savedHome;
};

// Typed paths reach the exports unchanged with the desktop's dialog and with FLTK's own.
class TypedPaths : public EditorFiles, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    Fl::option(Fl::OPTION_FNFC_USES_GTK, GetParam());
    EditorFiles::SetUp();
  }
};

TEST_P(TypedPaths, AbsoluteAndRelativePathsAreWrittenWhereTyped) {
  snapDisc();
  fs::create_directories(fs::path(root) / "a" / "b");
  fs::create_directories(images() / "sub");
  const std::string absolute = (fs::path(root) / "a" / "b" / "cup-seeds.png").string();
  struct Case {
    const char* title;
    std::string typed;
    fs::path written;
    void (VornikWindow::*choose)();
  } cases[] = {
      // The first dialog starts in the image's folder, later ones in the folder chosen last.
      {"Export Cut-out as: ", "sub/typed-cutout.png", images() / "sub" / "typed-cutout.png",
       &VornikWindow::chooseExportCutout},
      {"Export Seeds as: ", absolute, absolute, &VornikWindow::chooseExportSeeds},
      {"Export Mask as: ", "../mask.png", fs::path(root) / "a" / "b" / ".." / "mask.png",
       &VornikWindow::chooseExportMask},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    typeIntoDialog(c.title, c.typed);
    (window.get()->*c.choose)();
    EXPECT_TRUE(fs::exists(c.written)) << window->getStatus();
    EXPECT_TRUE(contains(window->getStatus(), "Exported ")) << window->getStatus();
    EXPECT_TRUE(contains(window->getStatus(), c.written.string())) << window->getStatus();
  }
  // Nothing was written anywhere else.
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.is_regular_file()) found.push_back(entry.path().filename().string());
  EXPECT_EQ(std::count_if(found.begin(), found.end(),
                          [](const std::string& name) { return name != "editor.prefs"; }),
            4)
      << ::testing::PrintToString(found);
}

TEST_P(TypedPaths, LoadImageTakesATypedPath) {
  std::unique_ptr<ITImage> other(xtest::discImage(80, 60, 40, 30, 20, nullptr));
  fs::create_directories(fs::path(root) / "x" / "y");
  const std::string path = (fs::path(root) / "x" / "y" / "other.png").string();
  ASSERT_TRUE(imageio::write(*other, path.c_str()));
  typeIntoDialog("Load Image: ", path);
  std::string chosen;
  std::unique_ptr<ITImage> loaded(VornikWindow::chooseImage(&chosen, "test", window.get()));
  ASSERT_TRUE(loaded != nullptr);
  EXPECT_EQ(chosen, path);
  EXPECT_EQ(loaded->getWidth(), 80);
}

INSTANTIATE_TEST_SUITE_P(Dialogs, TypedPaths, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Desktop" : "Fltk";
                         });

// The export dialogs start in the image's folder with the image's name and the file's kind, and
// later ones in the folder chosen last.
TEST_F(EditorFiles, DialogsSuggestTheImagesFolderAndName) {
  Fl::option(Fl::OPTION_FNFC_USES_GTK, false);
  snapDisc();
  // Return alone takes the suggestion.
  typeIntoDialog("Export Cut-out as: ", "");
  window->chooseExportCutout();
  EXPECT_TRUE(fs::exists(images() / "disc-cutout.png")) << window->getStatus();
  fs::create_directories(fs::path(root) / "elsewhere");
  typeIntoDialog("Export Mask as: ", (fs::path(root) / "elsewhere" / "m.png").string());
  window->chooseExportMask();
  ASSERT_TRUE(fs::exists(fs::path(root) / "elsewhere" / "m.png")) << window->getStatus();
  typeIntoDialog("Export Seeds as: ", "");
  window->chooseExportSeeds();
  EXPECT_TRUE(fs::exists(fs::path(root) / "elsewhere" / "disc-seeds.png")) << window->getStatus();
}

// Into a folder that refuses files: the status line says why and no file appears. A read-only
// file system refuses root too; without root a folder without write permission does.
TEST_F(EditorFiles, ExportIntoAnUnwritableFolderSaysWhyAndWritesNothing) {
  snapDisc();
  const fs::path locked = fs::path(root) / "locked";
  fs::create_directories(locked);
  bool mounted = false;
  if (geteuid() == 0) {
    mounted = ::mount("tmpfs", locked.c_str(), "tmpfs", MS_RDONLY, "size=16k") == 0;
    if (!mounted) GTEST_SKIP() << "cannot mount a read-only file system here";
  } else {
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
  }
  struct Case {
    const char* name;
    bool (VornikWindow::*exportTo)(const std::string&);
  } cases[] = {{"cutout.png", &VornikWindow::exportCutout},
               {"mask.png", &VornikWindow::exportMask},
               {"seeds.png", &VornikWindow::exportSeeds}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE((window.get()->*c.exportTo)((locked / c.name).string()));
    const std::string status = window->getStatus();
    EXPECT_TRUE(contains(status, "Could not write")) << status;
    EXPECT_TRUE(contains(status, (locked / c.name).string())) << status;
    EXPECT_TRUE(contains(status, mounted ? "Read-only file system" : "Permission denied"))
        << status;
  }
  const bool empty = fs::is_empty(locked);
  if (mounted) umount2(locked.c_str(), MNT_DETACH);
  fs::permissions(locked, fs::perms::owner_all);
  EXPECT_TRUE(empty);
  // A folder that does not exist is named as such.
  EXPECT_FALSE(window->exportMask((fs::path(root) / "missing" / "m.png").string()));
  EXPECT_TRUE(contains(window->getStatus(), "does not exist")) << window->getStatus();
}

}  // namespace

namespace {

// What the user chose last (cut, brush width, folder) comes back in the next run's window; a
// window that restores nothing, or a home without memory, starts at the editor's defaults.
TEST_F(EditorFiles, CutBrushAndFolderAreRememberedBetweenRuns) {
  EXPECT_EQ(window->getCut(), CutSession::CUT_CLASSIC);
  window->restoreMemory();  // nothing remembered yet
  EXPECT_EQ(window->getCut(), CutSession::CUT_CLASSIC);
  EXPECT_EQ(window->getDisplay()->getBrushSize(), 1);
  Fl_Choice* cut = window->getCutChoice();
  cut->picked(&cut->menu()[1]);
  window->getBrushInput()->value("7");
  window->getBrushInput()->do_callback();
  Fl::option(Fl::OPTION_FNFC_USES_GTK, false);
  // A file that is no image: the load says so (and the folder is remembered all the same).
  { std::ofstream((fs::path(root) / "nothing.png").string()) << "not a picture"; }
  typeIntoDialog("Load Seeds: ", (fs::path(root) / "nothing.png").string());
  window->chooseLoadSeeds();
  EXPECT_NE(window->getStatus().find("not an image this program reads"), std::string::npos)
      << window->getStatus();

  std::unique_ptr<ITImage> image(imageio::readRGB8((images() / "disc.png").c_str()));
  VornikWindow next(image.release());
  EXPECT_EQ(next.getCut(), CutSession::CUT_CLASSIC);
  next.restoreMemory();
  EXPECT_EQ(next.getCut(), CutSession::CUT_REFINED);
  EXPECT_EQ(next.getCutChoice()->value(), 1);
  EXPECT_EQ(next.getDisplay()->getBrushSize(), 7);
  EXPECT_EQ(next.getBrushSlider()->value(), 7);
  // The Load Image dialog starts in the folder chosen last: a bare name is read there.
  fs::copy_file(images() / "disc.png", fs::path(root) / "other.png");
  typeIntoDialog("Load Image: ", "other.png");
  std::string chosen;
  std::unique_ptr<ITImage> again(VornikWindow::chooseImage(&chosen, "test"));
  EXPECT_EQ(chosen, root + "/other.png");
  EXPECT_NE(again, nullptr);
}

}  // namespace
