/*
 * A nonzero override wins; otherwise the count is detected on the first call that needs it and
 * then kept.
 */
#include <vlCore/Processors.h>

#include <atomic>
#include <sched.h>
#include <thread>

namespace com::velorn {

namespace {

std::atomic<unsigned int> processorOverride{0};

unsigned int detectProcessors()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    // Counts the CPUs the calling thread may run on: pinned to 4 of 16, it gives 4.
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return static_cast<unsigned int>(count);
    }
    const unsigned int hardware = std::thread::hardware_concurrency();
    return hardware > 0 ? hardware : 1;
}

} // namespace

unsigned int getNumberOfProcessors()
{
    const unsigned int forced = processorOverride.load(std::memory_order_relaxed);
    if (forced > 0) return forced;
    static const unsigned int detected = detectProcessors();
    return detected;
}

// Zero removes the override, so detection applies again.
void setNumberOfProcessors(unsigned int count) { processorOverride.store(count, std::memory_order_relaxed); }

} // namespace com::velorn
