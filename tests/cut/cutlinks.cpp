// vornik-cut runs on a machine without window libraries: neither the program nor any library
// it loads needs the editor library, FLTK or OpenGL, and X11 comes in only where the OpenCV
// core package itself needs it.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>

#include "cuttest.h"

namespace {

// The names of the shared objects that ldd lists for file ("libX11.so.6", ...).
std::set<std::string> loadedLibraries(const std::string& file) {
  std::set<std::string> names;
  FILE* pipe = popen(("ldd '" + file + "' 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return names;
  char line[4096];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    std::istringstream in(line);
    std::string name;
    if (in >> name) names.insert(name.substr(name.rfind('/') + 1));
  }
  pclose(pipe);
  return names;
}

// The path ldd resolves for the library named name in what file loads, or "".
std::string resolvedPath(const std::string& file, const std::string& name) {
  FILE* pipe = popen(("ldd '" + file + "' 2>/dev/null").c_str(), "r");
  std::string path;
  if (pipe == nullptr) return path;
  char line[4096];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    std::istringstream in(line);
    std::string first, arrow, target;
    if (in >> first >> arrow >> target && first == name && arrow == "=>") path = target;
  }
  pclose(pipe);
  return path;
}

bool isWindowLibrary(const std::string& name) {
  for (const char* prefix : {"libVornikWindow", "libfltk", "libGL.", "libOpenGL", "libGLU",
                             "libX11", "libxcb", "libGLX", "libGLdispatch", "libXext"}) {
    if (name.compare(0, std::string(prefix).size(), prefix) == 0) return true;
  }
  return false;
}

TEST(VornikCutLinks, NeedsNoWindowLibraryOfItsOwn) {
  const std::set<std::string> loaded = loadedLibraries(cuttest::program());
  ASSERT_FALSE(loaded.empty()) << "ldd gave nothing for " << cuttest::program();
  for (const char* name : {"libVornikWindow.so", "libfltk.so.1.3", "libfltk_gl.so.1.3",
                           "libGL.so.1", "libOpenGL.so.0", "libGLU.so.1"}) {
    EXPECT_EQ(loaded.count(name), 0u) << name;
  }
  // Whatever window-system library is still loaded comes with the OpenCV core, which the
  // image toolkit needs (the Debian build of it links GLX).
  std::set<std::string> fromOpenCv;
  for (const std::string& name : loaded) {
    if (name.compare(0, 15, "libopencv_core.") == 0) {
      fromOpenCv = loadedLibraries(resolvedPath(cuttest::program(), name));
    }
  }
  for (const std::string& name : loaded) {
    if (isWindowLibrary(name)) {
      EXPECT_EQ(fromOpenCv.count(name), 1u) << name;
    }
  }
}

}  // namespace
