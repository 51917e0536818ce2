#include <vlCore/ParallelRows.h>
#include <vlCore/WorkerPool.h>

#include <ProcessorCount.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

using namespace com::velorn;

namespace {

// Holds the bodies that reach it until count of them have, which proves that count of them run
// at once on as many threads. The bound is only reached by a hang.
class Meeting {
public:
    explicit Meeting(unsigned int count) : count(count) {}

    bool arriveAndWait()
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (++arrived == count) allThere.notify_all();
        return allThere.wait_for(lock, std::chrono::seconds(60), [this] { return arrived >= count; });
    }

private:
    const unsigned int count;
    unsigned int arrived = 0;
    std::mutex mutex;
    std::condition_variable allThere;
};

// How many bodies the calling thread has run in this process: a thread that stays between calls
// counts on.
thread_local unsigned int bodiesRunHere = 0;

// Runs workers bodies that all meet before they end; returns each body's count of bodies run on
// its thread, and the threads' ids.
struct MeetingRun {
    std::vector<unsigned int> bodiesRun;
    std::set<std::thread::id> threads;
    bool met = true;
};

MeetingRun runMeeting(unsigned int workers)
{
    MeetingRun run;
    run.bodiesRun.assign(workers, 0);
    std::vector<std::thread::id> ids(workers);
    std::vector<char> met(workers, 0);
    Meeting meeting(workers);
    parallelFor(workers, [&](unsigned int w) {
        run.bodiesRun[w] = ++bodiesRunHere;
        ids[w] = std::this_thread::get_id();
        met[w] = meeting.arriveAndWait();
    });
    for (unsigned int w = 0; w < workers; ++w) {
        run.threads.insert(ids[w]);
        run.met = run.met && met[w];
    }
    return run;
}

} // namespace

TEST(WorkerPoolThreaded, TheWorkersStayBetweenCallsOnePerProcessor)
{
    const ProcessorCount processors(4);
    const MeetingRun first = runMeeting(4);
    ASSERT_TRUE(first.met) << "four bodies run at once on a pool of four";
    EXPECT_EQ(WorkerPool::getNumberOfWorkers(), 4u);
    const MeetingRun second = runMeeting(4);
    ASSERT_TRUE(second.met);
    EXPECT_EQ(second.threads, first.threads) << "the same four threads";
    for (unsigned int w = 0; w < 4; ++w) {
        EXPECT_GE(second.bodiesRun[w], 2u) << "body " << w << " ran on a thread that had run one before";
    }
    EXPECT_FALSE(WorkerPool::isWorkerThread());
}

TEST(WorkerPoolThreaded, AChangedProcessorCountResizesThePool)
{
    for (const unsigned int count : {3u, 7u, 2u, 7u}) {
        const ProcessorCount processors(count);
        const MeetingRun run = runMeeting(count);
        EXPECT_TRUE(run.met) << count << " bodies at once";
        EXPECT_EQ(run.threads.size(), count);
        EXPECT_EQ(WorkerPool::getNumberOfWorkers(), count);
    }
}

TEST(WorkerPoolThreaded, MoreBodiesThanWorkersShareThemAndEachRunsOnce)
{
    const ProcessorCount processors(3);
    std::vector<std::atomic<int>> runs(64);
    std::mutex mutex;
    std::set<std::thread::id> threads;
    parallelFor(64, [&](unsigned int w) {
        ++runs[w];
        const std::lock_guard<std::mutex> lock(mutex);
        threads.insert(std::this_thread::get_id());
    });
    for (unsigned int w = 0; w < 64; ++w) EXPECT_EQ(runs[w].load(), 1) << "body " << w;
    EXPECT_LE(threads.size(), 3u);
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
}

// Every worker busy in an outer body that calls parallelFor again: the inner calls cannot wait
// for a free worker, and run on the worker that makes them.
TEST(WorkerPoolThreaded, NestedCallsInABusyPoolRunOnTheCallingWorker)
{
    const ProcessorCount processors(4);
    Meeting before(4), after(4);
    std::vector<std::vector<std::thread::id>> inner(4, std::vector<std::thread::id>(5));
    std::vector<std::thread::id> outer(4);
    std::atomic<bool> met{true};
    parallelFor(4, [&](unsigned int w) {
        outer[w] = std::this_thread::get_id();
        if (!before.arriveAndWait()) met = false;
        EXPECT_TRUE(WorkerPool::isWorkerThread());
        parallelFor(5, [&](unsigned int i) { inner[w][i] = std::this_thread::get_id(); });
        // Held until every inner call has ended, so that no worker turns idle meanwhile.
        if (!after.arriveAndWait()) met = false;
    });
    ASSERT_TRUE(met);
    for (unsigned int w = 0; w < 4; ++w) {
        for (unsigned int i = 0; i < 5; ++i) EXPECT_EQ(inner[w][i], outer[w]) << "outer " << w << ", inner " << i;
    }
}

// Three levels of calls, each wider than the pool, from several threads outside it at once:
// every body runs once and every call returns.
TEST(WorkerPoolThreaded, NestedCallsFromSeveralCallersAllFinish)
{
    const ProcessorCount processors(3);
    constexpr unsigned int kCallers = 3, kWidth = 4;
    std::vector<std::atomic<int>> leaves(kCallers * kWidth * kWidth * kWidth);
    std::vector<std::thread> callers;
    for (unsigned int c = 0; c < kCallers; ++c) {
        callers.emplace_back([&, c] {
            for (int repeat = 0; repeat < 20; ++repeat) {
                parallelFor(kWidth, [&](unsigned int a) {
                    parallelFor(kWidth, [&](unsigned int b) {
                        parallelRows(kWidth, [&](std::size_t begin, std::size_t end) {
                            for (std::size_t d = begin; d < end; ++d) ++leaves[((c * kWidth + a) * kWidth + b) * kWidth + d];
                        });
                    });
                });
            }
        });
    }
    for (std::thread& caller : callers) caller.join();
    for (std::size_t i = 0; i < leaves.size(); ++i) EXPECT_EQ(leaves[i].load(), 20) << "leaf " << i;
}

TEST(WorkerPoolThreaded, ANestedFailureReachesTheOuterCaller)
{
    const ProcessorCount processors(2);
    std::atomic<int> finished{0};
    EXPECT_THROW(parallelFor(3,
                             [&](unsigned int w) {
                                 parallelFor(3, [&](unsigned int i) {
                                     if (w == 1 && i == 2) throw std::runtime_error("inner");
                                     ++finished;
                                 });
                             }),
                 std::runtime_error);
    EXPECT_EQ(finished.load(), 8) << "the other bodies still ran";
}
