#include <vlCore/WorkerPool.h>

#include <vlCore/Processors.h>

#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include <pthread.h>

namespace com::velorn {

namespace {

// One run: its tasks are handed out in order, each to the first thread that asks.
struct Job {
    const std::function<void(unsigned int)>* body;
    unsigned int tasks;
    unsigned int nextTask = 0; // guarded by the pool's mutex
    Job* nextJob = nullptr;    // guarded by the pool's mutex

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

// Workers and the jobs waiting for them. Never destroyed: a worker may still be leaving it when
// the process ends, and a child of fork() abandons its parent's pool as it is.
class Pool {
public:
    // Starts the workers missing for count (each at most once alive at a time) and lets those
    // beyond it leave once they are idle. Throws when not one worker could be started.
    void resize(unsigned int count)
    {
        std::unique_lock<std::mutex> lock(mutex);
        target = count;
        requested.store(count, std::memory_order_release);
        if (alive.size() < count) alive.resize(count, false);
        std::exception_ptr failure;
        for (unsigned int index = 0; index < count; ++index) {
            if (alive[index]) continue;
            try {
                std::thread(&Pool::work, this, index).detach();
                alive[index] = true;
                ++living;
            } catch (const std::system_error&) {
                failure = std::current_exception();
            } catch (const std::bad_alloc&) {
                failure = std::current_exception();
            }
        }
        const bool none = living == 0;
        lock.unlock();
        wake.notify_all(); // those beyond count leave
        if (none && failure) std::rethrow_exception(failure);
    }

    unsigned int size() const { return requested.load(std::memory_order_acquire); }

    void run(unsigned int tasks, const std::function<void(unsigned int)>& body)
    {
        Job job(body, tasks);
        const bool nested = workerOf == this;
        unsigned int wakeups;
        bool everyIdle;
        {
            const std::lock_guard<std::mutex> lock(mutex);
            (tail != nullptr ? tail->nextJob : head) = &job;
            tail = &job;
            // A nested caller runs tasks itself; the others go to idle workers.
            wakeups = std::min(nested ? tasks - 1 : tasks, idle);
            everyIdle = wakeups > 0 && wakeups == idle;
        }
        if (everyIdle) {
            wake.notify_all();
        } else {
            for (unsigned int w = 0; w < wakeups; ++w) wake.notify_one();
        }
        if (nested) {
            for (;;) {
                unsigned int task;
                {
                    const std::lock_guard<std::mutex> lock(mutex);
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
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            while (head == nullptr && index < target) {
                ++idle;
                wake.wait(lock);
                --idle;
            }
            if (index >= target) break;
            Job& job = *head;
            const unsigned int task = job.nextTask++;
            if (job.nextTask == job.tasks) unlink(job);
            lock.unlock();
            job.runTask(task);
            lock.lock();
        }
        alive[index] = false;
        --living;
    }

    // Takes a job whose last task was just handed out off the queue. Called under the lock.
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
    }

    std::mutex mutex;
    std::condition_variable wake;
    Job* head = nullptr; // jobs with tasks not yet handed out, oldest first
    Job* tail = nullptr;
    unsigned int target = 0;
    unsigned int idle = 0;
    unsigned int living = 0;
    std::vector<bool> alive; // by worker index
    std::atomic<unsigned int> requested{0};
};

// The current pool and the lock that starts and resizes it. A child of fork() forgets the pool
// its parent had (the handlers below keep the lock from being held across the fork).
std::mutex poolMutex;
std::atomic<Pool*> currentPool{nullptr};
std::vector<Pool*>* abandonedPools = nullptr; // kept reachable, never used again

void lockForFork() { poolMutex.lock(); }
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
