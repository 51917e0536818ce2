#include "ReadReference.h"

#include <vlCore/Processors.h>

#include <atomic>
#include <cstdlib>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#if defined(__SSE2__)
#include <immintrin.h>
#endif
#if defined(__linux__)
#include <pthread.h>
#include <sched.h>
#endif

namespace bench {

namespace {

std::uint64_t sumPlain(const unsigned short* p, std::size_t count)
{
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < count; ++i) sum += p[i];
    return sum;
}

#if defined(__GNUC__) && defined(__x86_64__)
// A 16-bit sum of count voxels, lane by lane modulo 2^16, folded into one number at the end: one
// add per 32-byte load, in four independent chains, so that only the loads set the pace.
__attribute__((target("avx2"))) std::uint64_t sumAvx2(const unsigned short* p, std::size_t count)
{
    __m256i a = _mm256_setzero_si256(), b = a, c = a, d = a;
    std::size_t i = 0;
    for (; i + 64 <= count; i += 64) {
        a = _mm256_add_epi16(a, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i)));
        b = _mm256_add_epi16(b, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 16)));
        c = _mm256_add_epi16(c, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 32)));
        d = _mm256_add_epi16(d, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 48)));
    }
    const __m256i all = _mm256_add_epi16(_mm256_add_epi16(a, b), _mm256_add_epi16(c, d));
    alignas(32) unsigned short lanes[16];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), all);
    std::uint64_t sum = 0;
    for (unsigned short lane : lanes) sum += lane;
    return sum + sumPlain(p + i, count - i);
}
#endif

std::uint64_t sumWide(const unsigned short* p, std::size_t count)
{
#if defined(__GNUC__) && defined(__x86_64__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) return sumAvx2(p, count);
#endif
    return sumPlain(p, count);
}

// The processors this process may run on, in order.
std::vector<int> allowedProcessors()
{
    std::vector<int> cpus;
#if defined(__linux__)
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
    }
#endif
    return cpus;
}

void pin(std::thread& thread, int cpu)
{
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    pthread_setaffinity_np(thread.native_handle(), sizeof set, &set);
#else
    (void)thread, (void)cpu;
#endif
}

inline void relax()
{
#if defined(__SSE2__)
    _mm_pause();
#endif
}

// Threads kept between reads, each pinned to a processor and given a share of the voxels.
class ReadTeam {
public:
    ReadTeam(const unsigned short* voxels, std::size_t count, unsigned int workers)
        : voxels(voxels), count(count), workers(workers), sums(workers)
    {
        // On a quiet machine each thread may also keep to a processor of its own; on a shared one a
        // thread held to a processor that another program is using waits its turn there, and the
        // read ends with it (15 to 18 ms instead of 1 to 2 ms for the phantom under a load of 20).
        const char* pinning = std::getenv("VLMIP_BENCH_PIN_READS");
        const bool pinned = pinning != nullptr && std::string(pinning) == "1";
        // Shares on whole cache lines (32 voxels).
        for (unsigned int k = 0; k <= workers; ++k) bounds.push_back(count * k / workers / 32 * 32);
        bounds.back() = count;
        const std::vector<int> cpus = allowedProcessors();
        for (unsigned int k = 0; k < workers; ++k) {
            threads.emplace_back([this, k] { work(k); });
            if (!cpus.empty() && pinned) pin(threads.back(), cpus[k % cpus.size()]);
        }
        // Warm: the threads running, the pages mapped and the clocks up before the first timed read.
        for (int pass = 0; pass < 3; ++pass) run();
    }
    ReadTeam(const ReadTeam&) = delete;
    ReadTeam& operator=(const ReadTeam&) = delete;

    ~ReadTeam()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
        wake.notify_all();
        for (std::thread& t : threads) t.join();
    }

    bool reads(const unsigned short* v, std::size_t n, unsigned int w) const
    {
        return v == voxels && n == count && w == workers;
    }

    MachineRead run()
    {
        ready.store(0);
        done.store(0);
        go.store(false);
        {
            const std::lock_guard<std::mutex> lock(mutex);
            ++generation;
        }
        wake.notify_all();
        while (ready.load(std::memory_order_acquire) < workers) relax();
        const auto start = std::chrono::steady_clock::now();
        go.store(true, std::memory_order_release);
        while (done.load(std::memory_order_acquire) < workers) relax();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::uint64_t sum = 0;
        for (const Share& s : sums) sum += s.sum;
        return {seconds, sum};
    }

private:
    struct alignas(64) Share {
        std::uint64_t sum = 0;
    };

    void work(unsigned int k)
    {
        std::uint64_t seen = 0;
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(mutex);
                wake.wait(lock, [&] { return stopping || generation != seen; });
                if (stopping) return;
                seen = generation;
            }
            ready.fetch_add(1, std::memory_order_acq_rel);
            while (!go.load(std::memory_order_acquire)) relax();
            sums[k].sum = sumWide(voxels + bounds[k], bounds[k + 1] - bounds[k]);
            done.fetch_add(1, std::memory_order_acq_rel);
        }
    }

    const unsigned short* const voxels;
    const std::size_t count;
    const unsigned int workers;
    std::vector<std::size_t> bounds;
    std::vector<Share> sums;
    std::vector<std::thread> threads;
    std::mutex mutex;
    std::condition_variable wake;
    std::uint64_t generation = 0;
    bool stopping = false;
    std::atomic<unsigned int> ready{0};
    std::atomic<unsigned int> done{0};
    std::atomic<bool> go{false};
};

} // namespace

MachineRead readAtMachineSpeed(const com::velorn::imaging::MedicalVolume<unsigned short>& volume)
{
    static std::unique_ptr<ReadTeam> team;
    const unsigned short* voxels = volume.getContiguousData();
    const std::size_t count = volume.getNumberOfVoxels();
    const unsigned int workers = com::velorn::getNumberOfProcessors();
    if (!team || !team->reads(voxels, count, workers)) {
        team.reset();
        team = std::make_unique<ReadTeam>(voxels, count, workers);
    }
    return team->run();
}

} // namespace bench
