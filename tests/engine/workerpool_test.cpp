// Tests of the engine's worker pool: many short loops back to back, as a cut runs them, each
// chunk taken exactly once, with a pause now and then so that workers fall asleep and wake,
// also while holds keep them watching.
#include "workerpool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace {

// Every item of every loop is visited exactly once, for loops of several chunk counts and
// sizes run one right after another (a worker still leaving one loop meets the next).
TEST(WorkerPool, BackToBackLoopsVisitEveryItemOnce) {
  const struct {
    int chunks;
    long count;
  } shapes[] = {{8, 5000}, {2, 4096}, {64, 4200}, {16, 70000}, {8, 1}, {2, 9000}, {64, 100000}};
  std::vector<std::atomic<int>> visits(100000);
  for (int round = 0; round < 7000; ++round) {
    const auto& shape = shapes[round % 7];
    for (long i = 0; i < shape.count; ++i) visits[i].store(0, std::memory_order_relaxed);
    std::atomic<long> items{0};
    parallelChunks(shape.chunks, shape.count, [&](int, long begin, long end) {
      for (long i = begin; i < end; ++i) visits[i].fetch_add(1, std::memory_order_relaxed);
      items.fetch_add(end - begin);
    });
    ASSERT_EQ(items.load(), shape.count) << "round " << round;
    for (long i = 0; i < shape.count; ++i) {
      ASSERT_EQ(visits[i].load(), 1) << "round " << round << " item " << i;
    }
    // Now and then long enough for the workers to go to sleep.
    if (round % 97 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// Tasks and chunked loops alternate, with fewer threads than tasks.
TEST(WorkerPool, TasksAndLoopsAlternate) {
  for (int round = 0; round < 2000; ++round) {
    std::vector<std::atomic<int>> done(13);
    for (auto& d : done) d.store(0);
    parallelTasks(3 + round % 5, 13, [&](int task) { done[task].fetch_add(1); });
    for (int t = 0; t < 13; ++t) ASSERT_EQ(done[t].load(), 1) << "round " << round;
    std::atomic<long> sum{0};
    parallelChunks(8, 8192, [&](int, long begin, long end) {
      long s = 0;
      for (long i = begin; i < end; ++i) s += i;
      sum.fetch_add(s);
    });
    ASSERT_EQ(sum.load(), 8191L * 8192 / 2) << "round " << round;
  }
}

// Holds wake sleeping workers to watch for the next loop: loops started under holds that
// come and go (nested, and from a second thread), after pauses in which workers watch, sleep or
// were just woken by a hold without a loop, still visit every item once.
TEST(WorkerPool, LoopsUnderHoldsVisitEveryItemOnce) {
  const std::chrono::microseconds pauses[] = {std::chrono::microseconds(0),
                                              std::chrono::microseconds(300),
                                              std::chrono::microseconds(3000)};
  std::vector<std::atomic<int>> visits(20000);
  for (int round = 0; round < 300; ++round) {
    auto hold = std::make_unique<WorkerPoolHold>();
    std::unique_ptr<WorkerPoolHold> inner;
    if (round % 3 == 0) inner = std::make_unique<WorkerPoolHold>();
    // A hold that another thread takes and gives up while this one runs its loops.
    std::thread other([] { WorkerPoolHold elsewhere; });
    for (int loop = 0; loop < 4; ++loop) {
      for (auto& v : visits) v.store(0, std::memory_order_relaxed);
      parallelChunks(8 + loop, static_cast<long>(visits.size()), [&](int, long begin, long end) {
        for (long i = begin; i < end; ++i) visits[i].fetch_add(1, std::memory_order_relaxed);
      });
      for (size_t i = 0; i < visits.size(); ++i) {
        ASSERT_EQ(visits[i].load(), 1) << "round " << round << " loop " << loop << " item " << i;
      }
      std::this_thread::sleep_for(pauses[(round + loop) % 3]);
    }
    other.join();
    inner.reset();
    hold.reset();
    // Without a hold: the workers fall asleep, and the next hold wakes them with no loop yet.
    std::this_thread::sleep_for(pauses[round % 3]);
  }
}

}  // namespace
