// Loops split over threads: [begin, end) is cut into contiguous ranges, one per worker, that
// run on std::thread workers started for the call. Header-only, for any library of the system.
#ifndef IMBRIX_PARALLEL_H
#define IMBRIX_PARALLEL_H

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

namespace imbrix {

// The number of workers to use: the environment variable VORNIK_THREADS when it holds a
// positive number (1 runs everything on the calling thread), else the hardware's thread count.
inline int threadCount() {
  if (const char* text = std::getenv("VORNIK_THREADS")) {
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    if (end != text && *end == 0 && value > 0) return static_cast<int>(std::min(value, 256L));
  }
  return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

// Calls work(lo, hi) for contiguous ranges that cover [begin, end) once, each at least
// minPerRange long (but the last), on up to threadCount() threads; the calling thread takes the
// first range. The ranges depend only on begin, end, minPerRange and the worker count, so work
// that writes only its own range gives the same result on any number of threads. Returns when
// every range is done; an exception thrown by work is thrown again here. A worker that cannot
// be started leaves its range to the calling thread.
template <class Work>
void parallelFor(int begin, int end, Work work, int minPerRange = 1) {
  if (end <= begin) return;
  const long items = static_cast<long>(end) - begin;
  const long perRange = std::max(1, minPerRange);
  const int ranges =
      static_cast<int>(std::min<long>(threadCount(), (items + perRange - 1) / perRange));
  if (ranges <= 1) {
    work(begin, end);
    return;
  }
  auto bound = [&](int r) { return static_cast<int>(begin + items * r / ranges); };
  std::vector<std::exception_ptr> failures(static_cast<size_t>(ranges));
  auto run = [&](int r) {
    try {
      work(bound(r), bound(r + 1));
    } catch (...) {
      failures[static_cast<size_t>(r)] = std::current_exception();
    }
  };
  std::vector<std::thread> workers;
  std::vector<int> leftOver;
  for (int r = 1; r < ranges; ++r) {
    try {
      workers.emplace_back(run, r);
    } catch (const std::system_error&) {
      leftOver.push_back(r);
    }
  }
  run(0);
  for (int r : leftOver) run(r);
  for (std::thread& worker : workers) worker.join();
  for (const std::exception_ptr& failure : failures)
    if (failure) std::rethrow_exception(failure);
}

}  // namespace imbrix

#endif
