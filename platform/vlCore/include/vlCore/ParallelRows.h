#pragma once

#include <vlCore/vlCoreExport.h>

#include <cstddef>
#include <functional>

namespace com::velorn {

// The library's one way of spreading work over threads: the bodies of a call go to the
// process's WorkerPool (one worker per getNumberOfProcessors(), started on first use and kept
// between calls) and the call waits for them. Which worker runs which body never changes a
// result: bodies are told apart only by their number.

// Runs body(worker) once for each worker in [0, workers) and waits for all of them; with one
// worker the body runs on the calling thread, with more on the pool's workers (a call from a
// body runs on its own worker too, helped by idle ones). When bodies throw, every body still runs
// and the first exception is rethrown on the calling thread. Bodies must write disjoint memory;
// they take no lock, and a body must not wait for another body that has not started: with more
// bodies than workers some run after others.
VLCORE_API void parallelFor(unsigned int workers, const std::function<void(unsigned int worker)>& body);

// Splits the rows [0, count) into contiguous bands, one per worker, whose sizes differ by at most
// one, and runs body(begin, end) for each band through parallelFor. workers 0 means
// getNumberOfProcessors(); there are never more bands than rows, and no call for count 0.
VLCORE_API void parallelRows(std::size_t count, const std::function<void(std::size_t begin, std::size_t end)>& body,
                             unsigned int workers = 0);

} // namespace com::velorn
