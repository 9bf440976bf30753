// parallelChunks: the engine's parallel loops, run by one pool of worker threads that lives
// as long as the library, so that a parallel loop costs no thread start.
#ifndef VORNIK_WORKERPOOL_H
#define VORNIK_WORKERPOOL_H

#include <functional>

// Runs body(chunk, begin, end) for chunks = [0, count) split evenly into chunks parts (fewer
// for small counts), on the pool's threads and the caller's; returns when all are done. The
// split depends only on count and chunks, never on timing, so callers that combine chunk
// results in chunk order get the same result every time. Parallel loops of several callers
// run one after another; body must not start another parallel loop.
void parallelChunks(int chunks, long count, const std::function<void(int, long, long)>& body);
// The same for items that each cost about itemWork single steps (a row of itemWork pixels):
// the loop runs on the caller's thread alone only when count * itemWork is small.
void parallelChunks(int chunks, long count, long itemWork,
                    const std::function<void(int, long, long)>& body);

// Runs body(task) for every task in [0, tasks), each on one thread: the caller's alone when
// threads is 1, else the caller's and the pool's (grown to threads - 1 workers if smaller),
// which take the tasks in order as they become free; returns when all are done. For a few
// large independent jobs (parallelChunks runs loops of small counts on one thread). body
// must not start another parallel loop.
void parallelTasks(int threads, int tasks, const std::function<void(int)>& body);

// While one lives (on any thread), the pool's workers watch for the next parallel loop for up to
// 2 ms after each one before they sleep, instead of 50 us: for a caller that runs many short
// loops with sequential steps between them, whose loops would otherwise wait for sleeping
// workers to wake. Costs processor time (the watching yields the processor) only while held;
// never changes a result.
// A hold made with on false does nothing, for callers that hold only some of their calls.
class WorkerPoolHold {
 public:
  explicit WorkerPoolHold(bool on = true);
  ~WorkerPoolHold();
  WorkerPoolHold(const WorkerPoolHold&) = delete;
  WorkerPoolHold& operator=(const WorkerPoolHold&) = delete;

 private:
  bool on_;
};

// Worker count for a request: requested when above 0, else one per processor up to 8. The
// processors are those the environment variable VORNIK_THREADS allows when it is set (see
// imbrix::threadCount), so VORNIK_THREADS=1 keeps every engine loop on the calling thread.
int workerCount(int requested);
// One worker per processor (as VORNIK_THREADS allows), up to the pool's limit: for many
// independent jobs such as the refined cut's max-flow searches.
int processorCount();

#endif
