#include <vlCore/WorkerPool.h>

#include <vlCore/Processors.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace com::velorn {

namespace {

// One run: its tasks are handed out in order, each to the first thread that asks.
struct Job {
    const std::function<void(unsigned int)>* body;
    unsigned int tasks;
    unsigned int nextTask = 0; // guarded by the pool's queue lock
    Job* nextJob = nullptr;    // guarded by the pool's queue lock

    std::atomic<unsigned int> unfinished;
    std::mutex failureMutex;
    std::exception_ptr failure;

    std::mutex doneMutex;
    std::condition_variable doneSignal;
    bool done = false;

    Job(const std::function<void(unsigned int)>& body, unsigned int tasks) : body(&body), tasks(tasks), unfinished(tasks)
    {
    }

    void runTask(unsigned int task)
    {
        try {
            (*body)(task);
        } catch (...) {
            const std::lock_guard<std::mutex> lock(failureMutex);
            if (!failure) failure = std::current_exception();
        }
        if (unfinished.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            // Signalled under the lock: the caller destroys the job as soon as it sees done.
            const std::lock_guard<std::mutex> lock(doneMutex);
            done = true;
            doneSignal.notify_all();
        }
    }

    void waitUntilDone()
    {
        std::unique_lock<std::mutex> lock(doneMutex);
        doneSignal.wait(lock, [this] { return done; });
    }
};

class Pool;
thread_local Pool* workerOf = nullptr;

inline void pause()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// A lock for a few instructions' work, which threads wait for by spinning: the queue's. Many
// workers woken at once take it one after another without sleeping on it; a waiter yields its
// processor now and then, in case the holder lost its own to another thread.
class SpinLock {
public:
    void lock()
    {
        while (held.exchange(true, std::memory_order_acquire)) {
            for (int spins = 1; held.load(std::memory_order_relaxed); ++spins) {
                if (spins % 64 == 0) {
                    std::this_thread::yield();
                } else {
                    pause();
                }
            }
        }
    }
    void unlock() { held.store(false, std::memory_order_release); }

private:
    std::atomic<bool> held{false};
};

// Sleeps while word holds expected (returning at once when it no longer does), and wakes up to
// count sleepers of word: one system call wakes many workers, none of which then queues for a
// lock to leave its sleep.
void sleepWhile(std::atomic<std::uint32_t>& word, std::uint32_t expected)
{
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

void wakeSleepers(std::atomic<std::uint32_t>& word, int count)
{
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
}

// Workers and the jobs waiting for them. Never destroyed: a worker may still be leaving it when
// the process ends, and a child of fork() abandons its parent's pool as it is.
class Pool {
public:
    // Starts the workers missing for count (each at most once alive at a time) and lets those
    // beyond it leave. Throws when not one worker could be started.
    void resize(unsigned int count)
    {
        std::exception_ptr failure;
        bool none;
        {
            const std::lock_guard<std::mutex> lock(stateMutex);
            target.store(count, std::memory_order_seq_cst);
            if (alive.size() < count) alive.resize(count, false);
            for (unsigned int index = 0; index < count; ++index) {
                if (alive[index]) continue;
                starting.fetch_add(1, std::memory_order_seq_cst);
                try {
                    std::thread(&Pool::work, this, index).detach();
                    alive[index] = true;
                    ++living;
                } catch (const std::system_error&) {
                    starting.fetch_sub(1, std::memory_order_seq_cst);
                    failure = std::current_exception();
                } catch (const std::bad_alloc&) {
                    starting.fetch_sub(1, std::memory_order_seq_cst);
                    failure = std::current_exception();
                }
            }
            none = living == 0;
        }
        // Those beyond count leave.
        generation.fetch_add(1, std::memory_order_seq_cst);
        wakeSleepers(generation, INT_MAX);
        if (none && failure) std::rethrow_exception(failure);
    }

    unsigned int size() const { return target.load(std::memory_order_acquire); }

    // Waits until every worker started has begun its loop. A thread still starting may hold the
    // locks of the C library or of a sanitizer's allocator, which a child of fork() would inherit
    // held for ever.
    void waitForStartedWorkers() const
    {
        while (starting.load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
    }

    void run(unsigned int tasks, const std::function<void(unsigned int)>& body)
    {
        Job job(body, tasks);
        const bool nested = workerOf == this;
        {
            const std::lock_guard<SpinLock> lock(queueLock);
            (tail != nullptr ? tail->nextJob : head) = &job;
            tail = &job;
            queued.fetch_add(1, std::memory_order_seq_cst);
        }
        // A nested caller runs tasks itself; the others go to workers awake or woken for them.
        generation.fetch_add(1, std::memory_order_seq_cst);
        const unsigned int helpers = nested ? tasks - 1 : tasks;
        if (helpers > 0 && sleeping.load(std::memory_order_seq_cst) > 0) {
            wakeSleepers(generation, static_cast<int>(std::min<unsigned int>(helpers, INT_MAX)));
        }
        if (nested) {
            for (;;) {
                unsigned int task;
                {
                    const std::lock_guard<SpinLock> lock(queueLock);
                    if (job.nextTask == job.tasks) break;
                    task = job.nextTask++;
                    if (job.nextTask == job.tasks) unlink(job);
                }
                job.runTask(task);
            }
        }
        // The last task was handed out, and so the job left the queue, before it ended.
        job.waitUntilDone();
        if (job.failure) std::rethrow_exception(job.failure);
    }

private:
    void work(unsigned int index)
    {
        workerOf = this;
        starting.fetch_sub(1, std::memory_order_seq_cst);
        for (;;) {
            if (index >= target.load(std::memory_order_seq_cst)) break;
            if (runQueuedTask()) continue;
            const std::uint32_t seen = generation.load(std::memory_order_seq_cst);
            sleeping.fetch_add(1, std::memory_order_seq_cst);
            // A job queued or a resize after the generation was read changed it, and the sleep
            // returns at once; one queued before is in queued.
            if (queued.load(std::memory_order_seq_cst) == 0 && index < target.load(std::memory_order_seq_cst)) {
                sleepWhile(generation, seen);
            }
            sleeping.fetch_sub(1, std::memory_order_seq_cst);
        }
        const std::lock_guard<std::mutex> lock(stateMutex);
        alive[index] = false;
        --living;
    }

    // Takes the oldest job's next task and runs it; false when no job waits.
    bool runQueuedTask()
    {
        Job* job;
        unsigned int task;
        {
            const std::lock_guard<SpinLock> lock(queueLock);
            job = head;
            if (job == nullptr) return false;
            task = job->nextTask++;
            if (job->nextTask == job->tasks) unlink(*job);
        }
        job->runTask(task);
        return true;
    }

    // Takes a job whose last task was just handed out off the queue. Called under queueLock.
    void unlink(Job& job)
    {
        Job** link = &head;
        Job* previous = nullptr;
        while (*link != &job) {
            previous = *link;
            link = &(*link)->nextJob;
        }
        *link = job.nextJob;
        if (tail == &job) tail = previous;
        queued.fetch_sub(1, std::memory_order_seq_cst);
    }

    SpinLock queueLock;
    Job* head = nullptr; // jobs with tasks not yet handed out, oldest first; under queueLock
    Job* tail = nullptr;
    std::atomic<unsigned int> queued{0}; // jobs in the queue

    // Changed by every job queued and every resize, which the sleeping workers wait on.
    std::atomic<std::uint32_t> generation{0};
    std::atomic<unsigned int> sleeping{0};
    std::atomic<unsigned int> target{0};
    std::atomic<unsigned int> starting{0}; // workers started that have not begun their loop

    std::mutex stateMutex; // guards what follows
    std::vector<bool> alive; // by worker index
    unsigned int living = 0;
};

// The current pool and the lock that starts and resizes it. A child of fork() forgets the pool
// its parent had (the handlers below keep the lock from being held across the fork).
std::mutex poolMutex;
std::atomic<Pool*> currentPool{nullptr};
std::vector<Pool*>* abandonedPools = nullptr; // kept reachable, never used again

void lockForFork()
{
    poolMutex.lock();
    if (const Pool* pool = currentPool.load(std::memory_order_relaxed)) pool->waitForStartedWorkers();
}
void unlockAfterFork() { poolMutex.unlock(); }
void forgetPoolAfterFork()
{
    if (Pool* inherited = currentPool.load(std::memory_order_relaxed)) {
        if (abandonedPools == nullptr) abandonedPools = new std::vector<Pool*>();
        abandonedPools->push_back(inherited);
    }
    currentPool.store(nullptr, std::memory_order_relaxed);
    workerOf = nullptr;
    poolMutex.unlock();
}

Pool& poolOf(unsigned int workers)
{
    Pool* pool = currentPool.load(std::memory_order_acquire);
    if (pool != nullptr && pool->size() == workers) return *pool;
    const std::lock_guard<std::mutex> lock(poolMutex);
    pool = currentPool.load(std::memory_order_relaxed);
    if (pool == nullptr) {
        static const bool handlersInstalled = [] {
            return pthread_atfork(lockForFork, unlockAfterFork, forgetPoolAfterFork) == 0;
        }();
        (void)handlersInstalled;
        pool = new Pool();
        pool->resize(workers);
        currentPool.store(pool, std::memory_order_release);
    } else if (pool->size() != workers) {
        pool->resize(workers);
    }
    return *pool;
}

} // namespace

void WorkerPool::run(unsigned int tasks, const std::function<void(unsigned int task)>& body)
{
    if (tasks == 0) return;
    Pool& pool = poolOf(std::max(1u, getNumberOfProcessors()));
    pool.run(tasks, body);
}

unsigned int WorkerPool::getNumberOfWorkers()
{
    const Pool* pool = currentPool.load(std::memory_order_acquire);
    return pool != nullptr ? pool->size() : 0;
}

bool WorkerPool::isWorkerThread()
{
    return workerOf != nullptr && workerOf == currentPool.load(std::memory_order_acquire);
}

} // namespace com::velorn
