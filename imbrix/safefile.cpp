// All-or-nothing file writes through a temporary file in the target's folder, renamed over the
// target once every byte is written, flushed to disk and the file closed without error.
#include "safefile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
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
// the handler needs neither locks nor allocation. A slot is FREE, CLAIMED while its path is
// copied in, or READY; the handler removes the files of READY slots only.
const int SLOTS = 64;
enum SlotState { FREE, CLAIMED, READY };
char slotPaths[SLOTS][PATH_MAX];
std::atomic<int> slotState[SLOTS];

// Claims a slot and copies pattern into it; the slot's index, or -1 when none is free.
int registerTemporary(const std::string& pattern) {
  if (pattern.size() >= PATH_MAX) return -1;
  for (int i = 0; i < SLOTS; ++i) {
    int expected = FREE;
    if (!slotState[i].compare_exchange_strong(expected, CLAIMED)) continue;
    std::memcpy(slotPaths[i], pattern.c_str(), pattern.size() + 1);
    slotState[i].store(READY);
    return i;
  }
  return -1;
}

void releaseTemporary(int slot) {
  if (slot >= 0) slotState[slot].store(FREE);
}

// Signals that arrive while a set of files is being renamed wait until the set is complete:
// the count of such renamings under way in the low 16 bits, the first signal held back above;
// DYING once a handler has begun to end the process, so that no renaming starts any more.
std::atomic<int> heldSignals{0};
const int HELD_COUNT = 0xFFFF;
const int DYING = INT_MIN;

extern "C" void removeTemporariesAndDie(int signal) {
  int held = heldSignals.load();
  for (;;) {
    if (held == DYING) return;  // another thread is ending the process already
    if ((held & HELD_COUNT) == 0) {
      if (heldSignals.compare_exchange_weak(held, DYING)) break;
    } else if ((held >> 16) != 0 || heldSignals.compare_exchange_weak(held, held | signal << 16)) {
      return;
    }
  }
  for (int i = 0; i < SLOTS; ++i)
    if (slotState[i].load() == READY) ::unlink(slotPaths[i]);
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

// /dev/null and /dev/full (Linux's fixed numbers of the memory devices 1:3 and 1:7): the only
// devices a write goes to.
bool writableDevice(const struct stat& info) {
  return S_ISCHR(info.st_mode) && (info.st_rdev == makedev(1, 3) || info.st_rdev == makedev(1, 7));
}

// Why an existing file of this status cannot be written, or null. Devices, pipes and sockets
// cannot be replaced by a renamed file (and must not be: renaming over /dev/null would destroy
// it); a FIFO would block the open until some reader came, and other devices are no place for
// a file.
const char* statusFault(const struct stat& info) {
  if (S_ISDIR(info.st_mode)) return "it is a folder";
  if (!S_ISREG(info.st_mode) && !writableDevice(info)) return "not a regular file";
  return nullptr;
}

}  // namespace

void removeTemporaryFilesOnSignals() {
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = removeTemporariesAndDie;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
  }
}

const char* writeTargetFault(const std::string& target) {
  struct stat info;
  return stat(target.c_str(), &info) == 0 ? statusFault(info) : nullptr;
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
  if (const char* fault = exists ? statusFault(info) : nullptr) {
    error_ = fault;
    return;
  }
  // Replacing the file must need the right to write it, as writing into it in place would.
  if (exists && access(target_.c_str(), W_OK) != 0) {
    fail(nullptr, errno);
    return;
  }
  if (exists && !S_ISREG(info.st_mode)) {
    fd_ = ::open(target_.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) {
      fail(nullptr, errno);
      return;
    }
    // The name may have changed between the check and the open.
    if (fstat(fd_, &info) != 0 || !writableDevice(info)) error_ = "not a regular file";
    direct_ = true;
    return;
  }
  createTemporary(folder + "/." + name + ".part-XXXXXX");
  if (failed()) return;
  const mode_t mode = exists && S_ISREG(info.st_mode) ? (info.st_mode & 07777) : newFileMode();
  if (fchmod(fd_, mode) != 0) fail("setting the file mode", errno);
}

void StagedFile::createTemporary(const std::string& pattern) {
  // The file is created under the name held in its signal slot, so that a signal arriving at
  // any moment after its creation finds it.
  slot_ = registerTemporary(pattern);
  std::vector<char> unregistered;
  char* path = slot_ >= 0 ? slotPaths[slot_] : nullptr;
  if (path == nullptr) {
    unregistered.assign(pattern.begin(), pattern.end());
    unregistered.push_back(0);
    path = unregistered.data();
  }
  fd_ = mkostemp(path, O_CLOEXEC);
  if (fd_ < 0) {
    fail(nullptr, errno);
    releaseTemporary(slot_);
    slot_ = -1;
    return;
  }
  temporary_ = path;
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
  if (!rename()) return false;
  syncFolder();
  return true;
}

bool StagedFile::rename() {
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
  return true;
}

void StagedFile::syncFolder() const {
  if (!committed_ || direct_) return;
  // Make the new name itself durable; a failure here leaves a complete file either way.
  std::string folder, name;
  splitPath(target_, &folder, &name);
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

StagedFile* commitAll(const std::vector<StagedFile*>& files) {
  for (StagedFile* file : files)
    if (!file->finish()) return file;
  StagedFile* failed = nullptr;
  int held = heldSignals.load();
  do {
    // A handler is removing the temporary files: renaming now would mix old and new files.
    while (held == DYING) pause();
  } while (!heldSignals.compare_exchange_weak(held, held + 1));
  for (StagedFile* file : files) {
    if (!file->rename()) {
      failed = file;
      break;
    }
  }
  // The last renaming to end delivers a signal held back meanwhile.
  held = heldSignals.load();
  while (!heldSignals.compare_exchange_weak(held, (held & HELD_COUNT) == 1 ? 0 : held - 1)) {
  }
  if ((held & HELD_COUNT) == 1 && (held >> 16) != 0) removeTemporariesAndDie(held >> 16);
  for (StagedFile* file : files) file->syncFolder();
  return failed;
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
