// The engine's worker pool: threads wait on a condition variable for the next parallel loop
// and take its chunks one at a time.
#include "workerpool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "parallel.h"

namespace {

constexpr int MAX_WORKERS = 64;
// Below this many items a loop runs on the caller's thread alone.
constexpr long SMALL = 4096;
// How long a worker keeps checking for a new loop (giving up the processor between checks)
// before it sleeps. Measured on the refined cut (1 and 24 MP, busy machine): 500 us spent
// 60 % more processor time than 50 us, nearly all of it in yields, for the same wall time;
// below 50 us nothing more was saved.
constexpr std::chrono::microseconds SPIN_TIME(50);
// The same while a WorkerPoolHold lives. A refined cut at 1 MP runs about 40 loops in 10 ms
// with gaps of up to a millisecond (a colour model fit, a loop over the seed pixels) between
// them: after such a gap, workers woken through the condition variable join late and the
// caller runs most chunks alone (measured: 12.5-17 ms per later snap against 9.5-10 ms with
// the workers awake). A hold bounds the watching to the cut.
constexpr std::chrono::microseconds HELD_SPIN_TIME(2000);

// Holds alive now (WorkerPoolHold).
std::atomic<int> holds{0};

class WorkerPool {
 public:
  ~WorkerPool() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_) t.join();
  }

  // Runs the chunks on at most workers threads besides the caller's (all chunks at once when
  // negative).
  void run(int chunks, long count, const std::function<void(int, long, long)>& body,
           int workers = -1) {
    std::lock_guard<std::mutex> serial(serial_);
    grow(workers < 0 ? chunks - 1 : workers);
    Loop loop;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      body_ = &body;
      chunks_ = chunks;
      count_ = count;
      pending_ = chunks;
      ++generation_;
      ticket_.store(uint64_t(static_cast<uint32_t>(generation_)) << 32);
      published_.store(generation_);
      loop = current();
    }
    wake_.notify_all();
    work(loop);
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [&] { return pending_ == 0; });
    body_ = nullptr;
  }

  // Wakes the sleeping workers to watch for the next loop, so that they are awake when it
  // comes.
  void kick() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++kicks_;
    }
    wake_.notify_all();
  }

 private:
  void grow(int workers) {
    workers = std::min(workers, MAX_WORKERS);
    while (static_cast<int>(threads_.size()) < workers) {
      threads_.emplace_back([this] { loop(); });
    }
  }
  // A parallel loop as a thread saw it when it joined (under mutex_).
  struct Loop {
    const std::function<void(int, long, long)>* body = nullptr;
    int chunks = 0;
    long count = 0;
    uint32_t generation = 0;
  };
  Loop current() const { return Loop{body_, chunks_, count_, static_cast<uint32_t>(generation_)}; }
  // Takes chunks of loop until none is left. The ticket holds the generation with the next
  // chunk, so a thread that joins late never takes a chunk of a later loop for its own.
  void work(const Loop& loop) {
    for (;;) {
      uint64_t ticket = ticket_.load();
      int c = 0;
      for (;;) {
        if (static_cast<uint32_t>(ticket >> 32) != loop.generation) return;
        c = static_cast<int>(ticket & 0xffffffffu);
        if (c >= loop.chunks) return;
        if (ticket_.compare_exchange_weak(ticket, ticket + 1)) break;
      }
      const long begin = loop.count * c / loop.chunks, end = loop.count * (c + 1) / loop.chunks;
      (*loop.body)(c, begin, end);
      std::lock_guard<std::mutex> lock(mutex_);
      if (--pending_ == 0) done_.notify_all();
    }
  }
  // A worker that finished a loop watches for the next one for a short while before it
  // sleeps: a cut runs dozens of short loops one after another, and a wake-up through the
  // condition variable costs about as much as a small loop itself.
  void loop() {
    unsigned long seen = 0, kicked = 0;
    for (;;) {
      const auto spinStart = std::chrono::steady_clock::now();
      for (int spin = 1; published_.load() == seen; ++spin) {
        std::this_thread::yield();
        if (spin % 64 != 0) continue;
        const auto limit = holds.load(std::memory_order_relaxed) > 0 ? HELD_SPIN_TIME : SPIN_TIME;
        if (std::chrono::steady_clock::now() - spinStart >= limit) break;
      }
      Loop loop;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [&] { return stop_ || generation_ != seen || kicks_ != kicked; });
        if (stop_) return;
        kicked = kicks_;
        if (generation_ == seen) continue;  // woken by a hold: watch for its first loop
        seen = generation_;
        loop = current();
      }
      work(loop);
    }
  }

  unsigned long kicks_ = 0;  // raised by kick()
  std::mutex serial_;        // one loop at a time
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  std::vector<std::thread> threads_;
  const std::function<void(int, long, long)>* body_ = nullptr;
  int chunks_ = 0;
  long count_ = 0;
  std::atomic<uint64_t> ticket_{0};  // generation (high half) and the next chunk (low half)
  int pending_ = 0;
  unsigned long generation_ = 0;
  std::atomic<unsigned long> published_{0};  // generation_, readable without the lock
  bool stop_ = false;
};

WorkerPool& pool() {
  static WorkerPool instance;
  return instance;
}

}  // namespace

void parallelChunks(int chunks, long count, const std::function<void(int, long, long)>& body) {
  parallelChunks(chunks, count, 1, body);
}

void parallelChunks(int chunks, long count, long itemWork,
                    const std::function<void(int, long, long)>& body) {
  if (count <= 0) return;
  if (count * std::max(1L, itemWork) < SMALL) chunks = 1;
  chunks = static_cast<int>(std::max(1L, std::min<long>(std::min(chunks, MAX_WORKERS), count)));
  if (chunks == 1) {
    body(0, 0, count);
    return;
  }
  pool().run(chunks, count, body);
}

void parallelTasks(int threads, int tasks, const std::function<void(int)>& body) {
  if (tasks <= 0) return;
  threads = std::max(1, std::min({threads, tasks, MAX_WORKERS}));
  if (threads == 1) {
    for (int t = 0; t < tasks; ++t) body(t);
    return;
  }
  // One chunk per task: the pool hands them out one at a time to whichever thread is free.
  pool().run(
      std::min(tasks, MAX_WORKERS), tasks,
      [&](int, long begin, long end) {
        for (long t = begin; t < end; ++t) body(static_cast<int>(t));
      },
      threads - 1);
}

WorkerPoolHold::WorkerPoolHold(bool on) : on_(on) {
  if (on_ && holds.fetch_add(1, std::memory_order_relaxed) == 0) pool().kick();
}

WorkerPoolHold::~WorkerPoolHold() {
  if (on_) holds.fetch_sub(1, std::memory_order_relaxed);
}

int workerCount(int requested) {
  if (requested > 0) return std::min(requested, MAX_WORKERS);
  return std::min(imbrix::threadCount(), 8);
}

int processorCount() {
  return std::min(imbrix::threadCount(), MAX_WORKERS);
}
