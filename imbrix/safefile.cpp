// All-or-nothing file writes through a temporary file in the target's folder, renamed over the
// target once every byte is written, flushed to disk and the file closed without error.
#include "safefile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

// The mode for new files: 0666 less the process's umask, read without changing it.
mode_t newFileMode() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.compare(0, 6, "Umask:") == 0)
      return static_cast<mode_t>(0666 & ~std::strtoul(line.c_str() + 6, nullptr, 8));
  }
  return 0644;
}

// The file a symbolic link at path finally names; path itself for anything else.
std::string followLink(const std::string& path) {
  struct stat info;
  if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved) == nullptr) return path;
  return resolved;
}

void splitPath(const std::string& path, std::string* folder, std::string* name) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    *folder = ".";
    *name = path;
  } else {
    *folder = slash == 0 ? "/" : path.substr(0, slash);
    *name = path.substr(slash + 1);
  }
}

// The temporary files of the writes under way, for the signal handler: fixed slots, so that
// the handler needs neither locks nor allocation.
const int SLOTS = 64;
char slotPaths[SLOTS][PATH_MAX];
std::atomic<bool> slotUsed[SLOTS];

int registerTemporary(const std::string& path) {
  if (path.size() >= PATH_MAX) return -1;
  for (int i = 0; i < SLOTS; ++i) {
    bool expected = false;
    if (slotUsed[i].load() || !slotUsed[i].compare_exchange_strong(expected, true)) continue;
    std::memcpy(slotPaths[i], path.c_str(), path.size() + 1);
    return i;
  }
  return -1;
}

void releaseTemporary(int slot) {
  if (slot >= 0) slotUsed[slot].store(false);
}

extern "C" void removeTemporariesAndDie(int signal) {
  for (int i = 0; i < SLOTS; ++i)
    if (slotUsed[i].load()) ::unlink(slotPaths[i]);
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

}  // namespace

void removeTemporaryFilesOnSignals() {
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = removeTemporariesAndDie;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
  }
}

std::string systemErrorText(int error) {
  if (error == ENOSPC) return "no space left on device";
  std::string text = std::strerror(error);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

StagedFile::StagedFile(const std::string& target) : target_(followLink(target)) {
  std::string folder, name;
  splitPath(target_, &folder, &name);
  if (name.empty()) {
    error_ = "no file name";
    return;
  }
  struct stat info;
  bool exists = stat(target_.c_str(), &info) == 0;
  if (exists && S_ISDIR(info.st_mode)) {
    error_ = "it is a folder";
    return;
  }
  // Replacing the file must need the right to write it, as writing into it in place would.
  if (exists && access(target_.c_str(), W_OK) != 0) {
    fail(nullptr, errno);
    return;
  }
  // Devices, pipes and sockets cannot be replaced by a renamed file (and must not be: renaming
  // over /dev/null would destroy it); their writes go straight to them, each still checked.
  if (exists && !S_ISREG(info.st_mode)) {
    fd_ = ::open(target_.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd_ < 0) fail(nullptr, errno);
    direct_ = true;
    return;
  }
  std::string pattern = folder + "/." + name + ".part-XXXXXX";
  std::vector<char> path(pattern.begin(), pattern.end());
  path.push_back(0);
  fd_ = mkostemp(path.data(), O_CLOEXEC);
  if (fd_ < 0) {
    fail(nullptr, errno);
    return;
  }
  temporary_ = path.data();
  slot_ = registerTemporary(temporary_);
  const mode_t mode = exists && S_ISREG(info.st_mode) ? (info.st_mode & 07777) : newFileMode();
  if (fchmod(fd_, mode) != 0) fail("setting the file mode", errno);
}

StagedFile::~StagedFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!committed_ && !temporary_.empty()) ::unlink(temporary_.c_str());
  releaseTemporary(slot_);
}

bool StagedFile::fail(const char* doing, int error) {
  if (error_.empty())
    error_ = doing != nullptr ? std::string(doing) + ": " + systemErrorText(error)
                              : systemErrorText(error);
  return false;
}

bool StagedFile::write(const void* data, size_t size) {
  if (failed()) return false;
  if (finished_) return fail("writing after the end", EBADF);
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd_, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    // A write that takes nothing without an error code counts as a full disk.
    if (n <= 0) return fail(nullptr, n < 0 ? errno : ENOSPC);
    bytes += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool StagedFile::finish() {
  if (failed()) return false;
  if (finished_) return true;
  // Some file systems report a full disk only when the data reach it. Devices and pipes may
  // not take a flush to disk at all.
  if (::fsync(fd_) != 0 && errno != EINVAL && errno != EROFS && errno != ENOTSUP)
    return fail(nullptr, errno);
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) return fail(nullptr, errno);
  finished_ = true;
  return true;
}

bool StagedFile::commit() {
  if (committed_) return true;
  if (!finish()) return false;
  if (direct_) {
    committed_ = true;
    return true;
  }
  if (std::rename(temporary_.c_str(), target_.c_str()) != 0) return fail(nullptr, errno);
  committed_ = true;
  releaseTemporary(slot_);
  slot_ = -1;
  // Make the new name itself durable; a failure here leaves a complete file either way.
  std::string folder, name;
  splitPath(target_, &folder, &name);
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

bool writeWholeFile(const std::string& target, const void* data, size_t size, std::string* reason) {
  return writeWholeFile(
      target, [data, size](StagedFile& file) { return file.write(data, size); }, reason);
}

bool writeWholeFile(const std::string& target, const std::function<bool(StagedFile&)>& produce,
                    std::string* reason) {
  StagedFile file(target);
  if (!file.failed() && produce(file) && file.commit()) return true;
  if (reason != nullptr && file.failed()) *reason = file.error();
  return false;
}
