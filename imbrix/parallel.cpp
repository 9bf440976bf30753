// The worker pool behind imbrix::parallelFor: threads started on first use, grown to the
// largest range count asked for, that sleep on a condition variable between loops.
#include "parallel.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace imbrix {
namespace detail {
namespace {

// How long a worker spins for the next loop before it sleeps: some tens of microseconds.
constexpr int SPINS = 1 << 10;

// A hint to the processor that the thread is waiting in a loop.
inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Set while the thread runs a range, so that a loop started inside runs inline.
thread_local bool insideRange = false;

// One parallel loop in flight: its ranges are claimed one at a time under the pool's mutex.
struct Job {
  void (*run)(void*, int);
  void* context;
  int ranges;
  int next;       // the next range to claim
  int remaining;  // ranges not finished yet
};

class Pool {
 public:
  // Runs job's ranges on the caller and the workers; returns when all are finished.
  void execute(Job& job) {
    std::unique_lock<std::mutex> lock(mutex_);
    grow(job.ranges - 1);
    job.next = 1;
    job.remaining = job.ranges;
    jobs_.push_back(&job);
    open_.store(static_cast<int>(jobs_.size()), std::memory_order_release);
    // Workers that still spin after their last loop come by themselves; sleeping ones are woken
    // after the mutex is free, so that they do not wake only to wait for it.
    const int helpers = std::min<int>(job.ranges - 1, sleeping_);
    lock.unlock();
    if (helpers > 1) {
      wake_.notify_all();
    } else if (helpers == 1) {
      wake_.notify_one();
    }
    runOne(job, 0, lock);
    // Ranges no worker has taken yet are the caller's.
    for (;;) {
      const int r = claim(job);
      if (r < 0) break;
      lock.unlock();
      runOne(job, r, lock);
    }
    finished_.wait(lock, [&] { return job.remaining == 0; });
  }

 private:
  // The next range of job, with the mutex held; -1 when all are taken. The job leaves the list
  // of open jobs with its last range.
  int claim(Job& job) {
    if (job.next >= job.ranges) return -1;
    const int r = job.next++;
    if (job.next == job.ranges) {
      jobs_.erase(std::find(jobs_.begin(), jobs_.end(), &job));
      open_.store(static_cast<int>(jobs_.size()), std::memory_order_release);
    }
    return r;
  }
  // Runs range r without the mutex and takes it again afterwards.
  void runOne(Job& job, int r, std::unique_lock<std::mutex>& lock) {
    insideRange = true;
    job.run(job.context, r);
    insideRange = false;
    lock.lock();
    if (--job.remaining == 0) finished_.notify_all();
  }
  void grow(int workers) {
    while (static_cast<int>(threads_.size()) < workers) {
      try {
        threads_.emplace_back([this] { serve(); });
      } catch (const std::system_error&) {
        return;  // the caller runs what the missing workers would have run
      }
    }
  }
  void serve() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      if (jobs_.empty()) {
        // Loops often come in quick succession: look out for the next one for a moment before
        // sleeping.
        lock.unlock();
        for (int spin = 0; spin < SPINS && open_.load(std::memory_order_acquire) == 0; ++spin)
          relax();
        lock.lock();
        ++sleeping_;
        wake_.wait(lock, [&] { return !jobs_.empty(); });
        --sleeping_;
      }
      Job& job = *jobs_.front();
      const int r = claim(job);
      lock.unlock();
      runOne(job, r, lock);
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_, finished_;
  std::vector<Job*> jobs_;    // loops with ranges left to claim, oldest first
  std::atomic<int> open_{0};  // jobs_.size(), for workers that spin without the mutex
  int sleeping_ = 0;          // workers waiting on wake_
  std::vector<std::thread> threads_;
};

// The pool lives as long as the process: it is never destroyed, so that no loop at exit finds
// it gone and no exit waits for its threads. A child process made by fork has none of the
// parent's threads and starts a pool of its own.
Pool* pool = nullptr;
std::once_flag forkHandler;

Pool& processPool() {
  static std::mutex& creation = *new std::mutex;  // never destroyed, as the pool
  std::lock_guard<std::mutex> lock(creation);
  std::call_once(forkHandler, [] { pthread_atfork(nullptr, nullptr, [] { pool = nullptr; }); });
  if (!pool) pool = new Pool;
  return *pool;
}

}  // namespace

void runRanges(int ranges, void (*run)(void*, int), void* context) {
  if (insideRange) {
    for (int r = 0; r < ranges; ++r) run(context, r);
    return;
  }
  Job job{run, context, ranges, 0, ranges};
  processPool().execute(job);
}

}  // namespace detail
}  // namespace imbrix
