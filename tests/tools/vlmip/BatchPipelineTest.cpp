/*
 * Runs the pipeline with stages that write down what they were called with, then compares the
 * record with the order it must keep. In each step batch b is made while batch b - 1 is taken, and
 * made then runs for b on the calling thread. The first test covers runs that finish, the second a
 * make and a take that throw.
 */
#include "BatchPipeline.h"

#include <vlCore/Throwable.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using vlmip::BatchPipeline;
using ::testing::ElementsAreArray;

namespace {

// What the stages saw, in the order they saw it; make fills its slot with its batch number and
// take reads it back, so a batch taken from the wrong slot or before it was made shows.
struct Record {
    std::mutex mutex;
    std::vector<std::string> events;
    // Read and written without the mutex: the pipeline itself must keep make and take off the same
    // slot at one time.
    std::vector<std::size_t> slots[BatchPipeline::kSlots];
    std::size_t taken = 0;
    std::size_t mostInFlight = 0;

    void add(const std::string& event)
    {
        const std::lock_guard<std::mutex> lock(mutex);
        events.push_back(event);
    }
};

// The default SIZE_MAX matches no batch number here, so neither stage fails unless a test names a
// batch.
void runRecorded(std::size_t batches, Record& r, std::size_t failingMake = SIZE_MAX, std::size_t failingTake = SIZE_MAX)
{
    const std::thread::id caller = std::this_thread::get_id();
    BatchPipeline::run(
        batches,
        [&](unsigned int slot, std::size_t b) {
            EXPECT_EQ(slot, b % BatchPipeline::kSlots);
            {
                // Batch b and those before it have been started, so b + 1 less the taken ones are
                // in flight: for b = 2 with batch 0 taken, 3 - 1 = 2.
                const std::lock_guard<std::mutex> lock(r.mutex);
                r.mostInFlight = std::max(r.mostInFlight, b + 1 - r.taken);
            }
            if (b == failingMake) throw com::velorn::RuntimeException("make " + std::to_string(b));
            r.slots[slot].assign(3, b);
            r.add("make " + std::to_string(b));
        },
        [&](unsigned int slot, std::size_t b) {
            EXPECT_EQ(slot, b % BatchPipeline::kSlots);
            // Thrown before the count goes up, so taken leaves the failing batch out.
            if (b == failingTake) throw std::runtime_error("take " + std::to_string(b));
            EXPECT_EQ(r.slots[slot], std::vector<std::size_t>(3, b)) << "batch " << b << " as made";
            const std::lock_guard<std::mutex> lock(r.mutex);
            ++r.taken;
        },
        [&](unsigned int slot, std::size_t b) {
            EXPECT_EQ(std::this_thread::get_id(), caller) << "made runs on the calling thread";
            EXPECT_EQ(r.slots[slot], std::vector<std::size_t>(3, b));
            r.add("made " + std::to_string(b));
        });
}

TEST(BatchPipelineThreaded, TakesEveryBatchInOrderAfterItIsMadeWithTwoAtMostInFlight)
{
    // With 0 no stage may be called, and 7 makes the slots come round again.
    for (const std::size_t batches : {0u, 1u, 2u, 7u}) {
        Record r;
        runRecorded(batches, r);
        std::vector<std::string> expected;
        for (std::size_t b = 0; b < batches; ++b) {
            expected.push_back("make " + std::to_string(b));
            expected.push_back("made " + std::to_string(b));
        }
        EXPECT_THAT(r.events, ElementsAreArray(expected)) << batches << " batches";
        EXPECT_EQ(r.taken, batches);
        EXPECT_LE(r.mostInFlight, std::size_t(BatchPipeline::kSlots)) << batches << " batches";
    }
}

TEST(BatchPipelineThreaded, AStageThatThrowsEndsTheRunWithItsException)
{
    Record r;
    try {
        runRecorded(6, r, 3);
        FAIL() << "make's exception comes through";
    } catch (const com::velorn::RuntimeException& e) {
        EXPECT_STREQ(e.what(), "make 3");
    }
    EXPECT_THAT(r.events, ElementsAreArray({"make 0", "made 0", "make 1", "made 1", "make 2", "made 2"}));
    EXPECT_EQ(r.taken, 3u) << "batch 2 was taken beside the failing make; nothing after it";

    // Take 1 fails beside make 2, so make 2 is still recorded but made 2 is not, and the count
    // stays at batch 0 alone.
    Record t;
    EXPECT_THROW(runRecorded(6, t, SIZE_MAX, 1), std::runtime_error);
    EXPECT_EQ(t.taken, 1u);
    EXPECT_THAT(t.events, ElementsAreArray({"make 0", "made 0", "make 1", "made 1", "make 2"}))
        << "the step that failed ends without its made";
}

} // namespace
