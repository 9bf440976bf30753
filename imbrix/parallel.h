// Loops split over threads: [begin, end) is cut into contiguous ranges, one per worker, that
// run on a pool of worker threads kept for the life of the process (imbrix/parallel.cpp).
#ifndef IMBRIX_PARALLEL_H
#define IMBRIX_PARALLEL_H

#include <algorithm>
#include <cstdlib>
#include <exception>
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

namespace detail {
// Calls run(context, r) once for every r in [0, ranges): range 0 on the calling thread, the
// others on the pool's workers or on the calling thread, whichever is free first; returns when
// all are done. run must not throw. Called from inside a range (a nested loop), it runs all
// ranges on the calling thread in order, so that a worker never waits for the pool it is in.
void runRanges(int ranges, void (*run)(void*, int), void* context);
}  // namespace detail

// Calls work(lo, hi) for contiguous ranges that cover [begin, end) once, each at least
// minPerRange long (but the last), on up to threadCount() threads; the calling thread takes the
// first range. The ranges depend only on begin, end, minPerRange and the worker count, so work
// that writes only its own range gives the same result on any number of threads. Returns when
// every range is done; an exception thrown by work is thrown again here (the one of the first
// range that failed). A nested parallelFor, started by work, runs its ranges one after another
// on the thread that started it. Where the pool cannot start a worker, the calling thread
// takes that worker's ranges.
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
  struct Call {
    long begin, items;
    int ranges;
    Work* work;
    std::vector<std::exception_ptr> failures;
  } call{begin, items, ranges, &work, std::vector<std::exception_ptr>(static_cast<size_t>(ranges))};
  detail::runRanges(
      ranges,
      [](void* context, int r) {
        Call& c = *static_cast<Call*>(context);
        try {
          (*c.work)(static_cast<int>(c.begin + c.items * r / c.ranges),
                    static_cast<int>(c.begin + c.items * (r + 1) / c.ranges));
        } catch (...) {
          c.failures[static_cast<size_t>(r)] = std::current_exception();
        }
      },
      &call);
  for (const std::exception_ptr& failure : call.failures)
    if (failure) std::rethrow_exception(failure);
}

}  // namespace imbrix

#endif
