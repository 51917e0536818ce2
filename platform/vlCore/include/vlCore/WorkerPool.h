#pragma once

#include <vlCore/vlCoreExport.h>

#include <functional>

namespace com::velorn {

// The process's worker threads, which parallelFor hands its bodies to: started on the first call
// that needs them, one per getNumberOfProcessors(), and resized on the first call after that count
// changes. They stay between calls, waiting for work.
//
// A child of fork() never uses its parent's pool, whose threads it does not have: its first call
// starts a pool of its own. Forking from inside a body is not supported.
class VLCORE_API WorkerPool {
public:
    // Runs body(task) once for each task in [0, tasks) and returns when all have ended; the first
    // exception a body throws is rethrown then, on the calling thread, after the other bodies
    // have run. A thread outside the pool waits while the workers run the bodies. A call from a
    // body (a worker of the pool) never waits for a busy worker: it runs its own tasks on the
    // calling worker, and workers that are idle meanwhile take some of them, so that nested calls
    // finish whatever the pool is doing. Bodies of one call may run in any order on any worker,
    // several on the same one.
    static void run(unsigned int tasks, const std::function<void(unsigned int task)>& body);

    // The number of workers the pool holds or is starting, 0 before the process's first run.
    static unsigned int getNumberOfWorkers();

    // Whether the calling thread is one of the current pool's workers.
    static bool isWorkerThread();

    WorkerPool() = delete;
};

} // namespace com::velorn
