/*
 * Spreads row work over threads by cutting a row count into contiguous bands and starting one
 * boost thread per band. The calling thread only waits, unless there is a single band, which it
 * runs itself. A failure in a band is stored, and rethrown once all threads are joined.
 */
#include <vlCore/ParallelRows.h>

#include <vlCore/Processors.h>

#include <boost/function.hpp>
#include <boost/thread/thread.hpp>

#include <algorithm>
#include <exception>
#include <mutex>

namespace com::velorn {

void parallelFor(unsigned int workers, const std::function<void(unsigned int worker)>& body)
{
    if (workers == 0) return;
    if (workers == 1) {
        body(0);
        return;
    }
    std::exception_ptr firstFailure;
    std::mutex failureMutex;
    // An exception leaving a thread's function would end the process, so each is caught here and
    // only the first is kept.
    auto run = [&](unsigned int worker) {
        try {
            body(worker);
        } catch (...) {
            const std::lock_guard<std::mutex> lock(failureMutex);
            if (!firstFailure) firstFailure = std::current_exception();
        }
    };
    boost::thread_group threads;
    try {
        // The worker number is captured by value because t changes while threads start.
        for (unsigned int t = 0; t < workers; ++t) threads.create_thread(boost::function0<void>([&run, t] { run(t); }));
    } catch (...) {
        threads.join_all(); // threads already started are still reading the caller's state
        throw;
    }
    threads.join_all();
    if (firstFailure) std::rethrow_exception(firstFailure);
}

void parallelRows(std::size_t count, const std::function<void(std::size_t begin, std::size_t end)>& body,
                  unsigned int workers)
{
    if (count == 0) return;
    if (workers == 0) workers = getNumberOfProcessors();
    const auto bands = static_cast<unsigned int>(std::min<std::size_t>(workers, count));
    parallelFor(bands, [&](unsigned int band) {
        // Band b covers [b * count / bands, (b + 1) * count / bands); the products stay exact for
        // any count a volume or image can have.
        const std::size_t begin = count / bands * band + count % bands * band / bands;
        // With 10 rows and 4 bands the ends are 2, 5, 7 and 10.
        const std::size_t end = count / bands * (band + 1) + count % bands * (band + 1) / bands;
        body(begin, end);
    });
}

} // namespace com::velorn
