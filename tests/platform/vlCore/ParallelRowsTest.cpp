/*
 * Checks how parallelRows divides rows into bands and how parallelFor uses threads and passes on
 * exceptions. The band tests go through cover, which records the visits to each row and the band
 * sizes from inside the callback and sums them up once the call has returned.
 */
#include <vlCore/ParallelRows.h>
#include <vlCore/Processors.h>
#include <vlCore/Throwable.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace com::velorn;

namespace {

// Each row's count of visits, and the bands in order of their first row.
struct Coverage {
    std::vector<int> visits;
    std::size_t bands = 0;
    // Starts at the largest value so that the first band replaces it.
    std::size_t smallest = SIZE_MAX;
    std::size_t largest = 0;
};

Coverage cover(std::size_t count, unsigned int workers)
{
    Coverage c;
    c.visits.assign(count, 0);
    // Bands of at least one row cannot outnumber the rows, so count slots would do; there is one
    // to spare.
    std::vector<std::atomic<std::size_t>> bandSizes(count + 1);
    std::atomic<std::size_t> bands{0};
    parallelRows(
        count,
        [&](std::size_t begin, std::size_t end) {
            for (std::size_t r = begin; r < end; ++r) ++c.visits[r]; // bands are disjoint: no race
            // The atomic increment gives each band a slot of its own, in the order the bands get
            // here. That order does not matter, since only the smallest and largest size are
            // taken.
            bandSizes[bands++].store(end - begin);
        },
        workers);
    c.bands = bands;
    for (std::size_t b = 0; b < c.bands; ++b) {
        c.smallest = std::min(c.smallest, bandSizes[b].load());
        c.largest = std::max(c.largest, bandSizes[b].load());
    }
    return c;
}

} // namespace

TEST(ParallelRows, EveryRowOnceInBandsOfNearlyEqualSize)
{
    // More workers than rows give one band per row, as in 3 rows for 64 workers. 1000 rows for 7
    // workers must make six bands of 143 and one of 142.
    struct Case {
        std::size_t count;
        unsigned int workers;
        std::size_t bands;
    } cases[] = {{1, 1, 1}, {1, 8, 1}, {7, 3, 3}, {8, 8, 8}, {3, 64, 3}, {256, 15, 15}, {1000, 7, 7}, {513, 2, 2}};
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.count << " rows, " << k.workers << " workers");
        const Coverage c = cover(k.count, k.workers);
        EXPECT_EQ(c.bands, k.bands);
        for (std::size_t r = 0; r < k.count; ++r) ASSERT_EQ(c.visits[r], 1) << "row " << r;
        EXPECT_LE(c.largest - c.smallest, 1u);
        EXPECT_GE(c.smallest, 1u);
    }
}

TEST(ParallelRows, NoRowsMeansNoCallAndZeroWorkersMeansEveryProcessor)
{
    bool called = false;
    parallelRows(0, [&](std::size_t, std::size_t) { called = true; });
    EXPECT_FALSE(called);

    // A fixed count makes the expected number of bands independent of the machine. It is reset
    // before the check, so a failure does not carry it into other tests.
    setNumberOfProcessors(5);
    const Coverage c = cover(100, 0);
    setNumberOfProcessors(0);
    EXPECT_EQ(c.bands, 5u);
}

TEST(ParallelFor, OneWorkerRunsOnTheCallingThreadAndManyOnTheirOwn)
{
    std::thread::id seen;
    parallelFor(1, [&](unsigned int) { seen = std::this_thread::get_id(); });
    EXPECT_EQ(seen, std::this_thread::get_id());

    std::vector<std::thread::id> ids(4);
    parallelFor(4, [&](unsigned int w) { ids[w] = std::this_thread::get_id(); });
    for (const std::thread::id& id : ids) EXPECT_NE(id, std::this_thread::get_id());
}

TEST(ParallelFor, AFailingWorkerIsRethrownAfterEveryWorkerHasRun)
{
    std::atomic<int> finished{0};
    try {
        parallelFor(6, [&](unsigned int w) {
            // Worker 2 throws before it counts, so the other five bring finished to 5 only if the
            // failure stops none of them.
            if (w == 2) throw RuntimeException("band 2 failed", "java/lang/RuntimeException");
            ++finished;
        });
        FAIL() << "the worker's exception was swallowed";
    } catch (const RuntimeException& e) {
        EXPECT_STREQ(e.what(), "band 2 failed");
    }
    EXPECT_EQ(finished.load(), 5);
}
