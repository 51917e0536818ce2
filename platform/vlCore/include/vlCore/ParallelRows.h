#pragma once

#include <vlCore/vlCoreExport.h>

#include <cstddef>
#include <functional>

namespace com::velorn {

// The library's one way of spreading work over threads: boost threads started for one call and
// joined before it returns; nothing is pooled between calls.

// Runs body(worker) once for each worker in [0, workers) on a thread of its own and waits for
// all of them; with one worker the body runs on the calling thread. When bodies throw, every
// thread is still joined and the first exception is rethrown on the calling thread. Bodies must
// write disjoint memory; they take no lock.
VLCORE_API void parallelFor(unsigned int workers, const std::function<void(unsigned int worker)>& body);

// Splits the rows [0, count) into contiguous bands, one per worker, whose sizes differ by at most
// one, and runs body(begin, end) for each band through parallelFor. workers 0 means
// getNumberOfProcessors(); there are never more bands than rows, and no call for count 0.
VLCORE_API void parallelRows(std::size_t count, const std::function<void(std::size_t begin, std::size_t end)>& body,
                             unsigned int workers = 0);

} // namespace com::velorn
