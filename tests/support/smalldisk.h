// A small tmpfs mounted over a test folder, for writes into a full file system. Mounting needs
// root; without it the caller skips its test.
#ifndef VORNIK_TESTS_SMALLDISK_H
#define VORNIK_TESTS_SMALLDISK_H

#include <sys/mount.h>
#include <unistd.h>

#include <string>

class SmallDisk {
 public:
  SmallDisk() = default;
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  ~SmallDisk() {
    if (mounted_) umount2(dir_.c_str(), MNT_DETACH);
  }

  // Mounts a tmpfs of size ("16k", "64k") on the existing folder dir (an absolute path).
  // Returns an empty string when mounted, otherwise why not, for GTEST_SKIP.
  std::string mount(const std::string& dir, const char* size) {
    if (geteuid() != 0) return "mounting a small file system needs root";
    const std::string options = std::string("size=") + size;
    if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) != 0)
      return "cannot mount a tmpfs here";
    dir_ = dir;
    mounted_ = true;
    return "";
  }

  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
  bool mounted_ = false;
};

#endif
