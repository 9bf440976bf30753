// Opening image files for reading: the type and size are checked by name, the file is opened
// without waiting, and the same checks are made again on what was opened.
#include "inputfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

// The reason to refuse a file of this status, or null for a regular file of a size allowed.
const char* statusFault(const struct stat& info, int64_t maxBytes) {
  if (S_ISDIR(info.st_mode)) return "is a directory";
  if (!S_ISREG(info.st_mode)) return "not a regular file";
  if (info.st_size > maxBytes) return "file too large";
  return nullptr;
}

}  // namespace

InputFile::InputFile(const char* name, int64_t maxBytes) {
  struct stat info;
  if (name == nullptr || ::stat(name, &info) != 0) {
    reason_ = "could not open file";
    return;
  }
  if (const char* fault = statusFault(info, maxBytes)) {
    reason_ = fault;
    return;
  }
  // O_NONBLOCK: should the name have become a FIFO or device since the check, the open returns
  // at once and the check below refuses it.
  const int fd = ::open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    reason_ = errno == ENXIO ? "not a regular file" : "could not open file";
    return;
  }
  const char* fault = ::fstat(fd, &info) != 0 ? "could not open file" : statusFault(info, maxBytes);
  if (fault != nullptr) {
    ::close(fd);
    reason_ = fault;
    return;
  }
  fd_ = fd;
  size_ = info.st_size;
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  // Without /proc the original name stands in (its type was checked just above).
  path_ = ::access(self.c_str(), R_OK) == 0 ? self : std::string(name);
}

InputFile::~InputFile() {
  if (fd_ >= 0) ::close(fd_);
}

// Reads up to count bytes at offset; the number read, or -1 on an error.
int64_t InputFile::readSome(int64_t offset, void* out, size_t count) const {
  size_t done = 0;
  while (done < count) {
    const ssize_t n = ::pread(fd_, static_cast<char*>(out) + done, count - done,
                              static_cast<off_t>(offset + static_cast<int64_t>(done)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(done);
}

bool InputFile::readAt(int64_t offset, void* out, size_t count) const {
  return !failed() && readSome(offset, out, count) == static_cast<int64_t>(count);
}

bool InputFile::readAll(std::vector<unsigned char>* bytes, std::string* reason) const {
  bytes->resize(static_cast<size_t>(size_));
  // A file that shrank since its size was taken gives what is left.
  const int64_t done = failed() ? -1 : readSome(0, bytes->data(), bytes->size());
  if (done < 0) {
    *reason = "could not read file";
    return false;
  }
  bytes->resize(static_cast<size_t>(done));
  return true;
}
