// Sets the libraries' thread count (VORNIK_THREADS) while it lives and restores the previous
// setting afterwards, for tests that compare a run on one thread with runs on several.
#ifndef VORNIK_TESTS_THREADCOUNT_H
#define VORNIK_TESTS_THREADCOUNT_H

#include <cstdlib>
#include <string>

class ThreadCount {
 public:
  explicit ThreadCount(const char* count) {
    if (const char* old = std::getenv("VORNIK_THREADS")) {
      saved_ = old;
      hadOne_ = true;
    }
    setenv("VORNIK_THREADS", count, 1);
  }
  ThreadCount(const ThreadCount&) = delete;
  ThreadCount& operator=(const ThreadCount&) = delete;
  ~ThreadCount() {
    if (hadOne_) {
      setenv("VORNIK_THREADS", saved_.c_str(), 1);
    } else {
      unsetenv("VORNIK_THREADS");
    }
  }

 private:
  std::string saved_;
  bool hadOne_ = false;
};

#endif
