// Progress lines: the messages the libraries print on standard output while they work
// ("flooding...", "Computing Max-Flow"). They are on by default; a thread can switch its own off.
#ifndef IMBRIX_PROGRESS_H
#define IMBRIX_PROGRESS_H

// Whether the calling thread prints progress lines (true unless switched off on this thread).
bool itProgressOn();
// Switches the calling thread's progress lines on or off; returns the former setting. Other
// threads are not affected.
bool itSetProgressOn(bool on);
// printf to standard output when the calling thread's progress lines are on; otherwise nothing.
void itProgress(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Switches the calling thread's progress lines to a setting while it lives, then back.
class ITProgressScope {
 public:
  explicit ITProgressScope(bool on) : previous(itSetProgressOn(on)) {}
  ~ITProgressScope() { itSetProgressOn(previous); }
  ITProgressScope(const ITProgressScope&) = delete;
  ITProgressScope& operator=(const ITProgressScope&) = delete;

 private:
  bool previous;
};

#endif
