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

// Worker count for a request: requested when above 0, else one per processor up to 8.
int workerCount(int requested);

#endif
