// All-or-nothing file writes: the new content goes to a temporary file beside the target, every
// write, the flush to disk and the close are checked, and only a complete file replaces the target.
#ifndef IMBRIX_SAFEFILE_H
#define IMBRIX_SAFEFILE_H

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

// A file being written in the target's folder under a temporary name (".<name>.part-XXXXXX").
// commit() renames it over the target; destroying the object without a successful commit
// removes the temporary file, so the target keeps its old content (or stays absent) whatever
// failed. A process killed while writing leaves at most the temporary file behind, never a
// shortened target. The new file gets the mode of the file it replaces, or the usual mode for
// new files (0666 less the umask). A symbolic link as target is followed: the file it points to
// is replaced and the link stays. /dev/null and /dev/full are written in place, each write
// still checked; any other target that is not a regular file (a FIFO, socket or device) is
// refused as "not a regular file", without opening it.
// Reasons given by error(): "no space left on device" when the disk is full, otherwise the
// system's text of the failure in lower case ("permission denied", "no such file or
// directory", ...), prefixed by what was being done where that helps.
class StagedFile {
 public:
  // Creates the temporary file; failed() tells whether that worked.
  explicit StagedFile(const std::string& target);
  ~StagedFile();
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;

  // Appends size bytes. False after any failure, this one or an earlier one.
  bool write(const void* data, size_t size);
  // Flushes the content to disk and closes the temporary file. False after any failure.
  bool finish();
  // finish() when not done yet, then renames the temporary file over the target. False after
  // any failure; the target is then as it was.
  bool commit();
  // commit() without making the new name durable: the rename alone (see commitAll).
  bool rename();
  // Flushes the folder of a committed file to disk, so that its new name survives a crash.
  void syncFolder() const;

  bool failed() const { return !error_.empty(); }
  // Why the write failed; empty while it has not.
  const std::string& error() const { return error_; }
  // The path the content finally goes to (the target, or the file its link points to).
  const std::string& target() const { return target_; }

 private:
  bool fail(const char* doing, int error);
  void createTemporary(const std::string& pattern);

  std::string target_;
  std::string temporary_;
  int fd_ = -1;
  bool finished_ = false;
  bool committed_ = false;
  bool direct_ = false;  // a device or pipe, written in place
  int slot_ = -1;        // where the signal handler finds the temporary file
  std::string error_;
};

// Replaces the content of target by the size bytes at data, all or nothing. False with the
// reason in *reason (when reason is not null); the target is then as it was.
bool writeWholeFile(const std::string& target, const void* data, size_t size, std::string* reason);
// The same with the content written by produce into the staged file; produce returns false to
// abandon the write (its own reason, if any, goes in *reason before it returns).
bool writeWholeFile(const std::string& target, const std::function<bool(StagedFile&)>& produce,
                    std::string* reason);

// Finishes every file, then renames them all over their targets in order, with the signals
// of removeTemporaryFilesOnSignals held back until the last rename is done: a signal leaves
// either every old file or every new one. Returns the first file that failed (its error()
// says why; the files before it are then committed, the others not), or null when all are
// committed. The files stay owned by the caller.
StagedFile* commitAll(const std::vector<StagedFile*>& files);

// For programs: on SIGINT, SIGTERM or SIGHUP first remove the temporary files of the writes
// under way (their targets keep their old content), then end as the signal would have; during
// commitAll the signal waits until every rename is done. A process killed with SIGKILL still
// leaves its temporary files (".<name>.part-XXXXXX").
void removeTemporaryFilesOnSignals();

// Why target (links followed) cannot be written by a StagedFile: "it is a folder", "not a
// regular file" (a FIFO, socket or device other than /dev/null and /dev/full); null when it
// may be (it is absent, a regular file or one of those two devices).
const char* writeTargetFault(const std::string& target);

// The text used for an errno value: "no space left on device" for ENOSPC, otherwise the
// system's message with a lower-case first letter.
std::string systemErrorText(int error);

#endif
