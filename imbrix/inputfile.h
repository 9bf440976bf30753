// Opening image files for reading without ever blocking: only regular files (links followed) are
// opened, and their size is checked from the open file before any byte of them is read.
#ifndef IMBRIX_INPUTFILE_H
#define IMBRIX_INPUTFILE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Files read whole into memory are refused beyond this size (a plain PNM of the largest image
// the toolkit holds stays below it).
const int64_t MAX_INPUT_FILE_BYTES = int64_t{1} << 34;

// A regular file open for reading. A directory is refused as "is a directory"; a FIFO, socket
// or device (which could block the open or never end) as "not a regular file", before any open
// that could wait; a file larger than maxBytes as "file too large"; any other failure to open
// as "could not open file". The type is checked by name first and again on the open file, so a
// name swapped for a FIFO in between is refused too.
class InputFile {
 public:
  InputFile(const char* name, int64_t maxBytes = MAX_INPUT_FILE_BYTES);
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  bool failed() const { return fd_ < 0; }
  // Why the file was refused; empty when it is open.
  const std::string& reason() const { return reason_; }
  // The size in bytes, as the open file reports it.
  int64_t size() const { return size_; }
  // A name that opens this same open file again (/proc/self/fd/N), for libraries that take a
  // file name: they then read the file checked here, whatever the original name points to now.
  const std::string& path() const { return path_; }
  // count bytes at offset; false when they are not all there.
  bool readAt(int64_t offset, void* out, size_t count) const;
  // The whole file, at most size() bytes; false with "could not read file" in *reason.
  bool readAll(std::vector<unsigned char>* bytes, std::string* reason) const;

 private:
  int64_t readSome(int64_t offset, void* out, size_t count) const;

  int fd_ = -1;
  int64_t size_ = 0;
  std::string path_;
  std::string reason_;
};

#endif
