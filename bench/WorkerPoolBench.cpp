// What handing work to the worker pool costs: a call of empty bodies against starting and joining
// as many threads for the call (the way before the pool), and a one-angle projection batch of a
// small volume on every processor against the same batch on one, measured in the same run.
#include "BenchVolumes.h"

#include <GxRendererProjection2D.h>

#include <vlCore/ParallelRows.h>
#include <vlCore/Processors.h>

#include <boost/function.hpp>
#include <boost/thread/thread.hpp>

#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace {

using bench::ProcessorCount;

double microsecondsOf(const std::function<void()>& run)
{
    const auto start = std::chrono::steady_clock::now();
    run();
    return 1e6 * bench::secondsSince(start);
}

// One call of workers empty bodies, in turns with the reference: a boost::thread_group of as
// many threads started and joined for the call. The figures are the medians of each.
void BM_ParallelForRoundTrip(benchmark::State& state)
{
    const ProcessorCount processors(static_cast<unsigned int>(state.range(1)));
    const auto workers =
        state.range(0) == 0 ? com::velorn::getNumberOfProcessors() : static_cast<unsigned int>(state.range(0));
    const std::function<void(unsigned int)> nothing = [](unsigned int w) { benchmark::DoNotOptimize(w); };
    com::velorn::parallelFor(workers, nothing); // the pool started
    std::vector<double> pool, threads;
    for (auto _ : state) {
        pool.push_back(microsecondsOf([&] { com::velorn::parallelFor(workers, nothing); }));
        threads.push_back(microsecondsOf([&] {
            boost::thread_group group;
            for (unsigned int w = 0; w < workers; ++w) group.create_thread(boost::function0<void>([&nothing, w] { nothing(w); }));
            group.join_all();
        }));
        state.SetIterationTime(pool.back() * 1e-6);
    }
    state.counters["workers"] = workers;
    state.counters["pool_us"] = bench::median(pool);
    state.counters["thread_start_us"] = bench::median(threads);
    state.counters["x_thread_start"] = bench::median(pool) / bench::median(threads);
}
BENCHMARK(BM_ParallelForRoundTrip)
    ->ArgNames({"workers", "cores"})
    ->Args({2, 0})
    ->Args({0, 0})
    ->Args({0, 4})
    ->Iterations(2000)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// A one-angle batch of a side^3 phantom on every processor and on one, in turns. Its overhead
// over its work is what the all-core batch takes beyond its share of the one-core batch's time:
// all_cores_us - one_core_us / workers, an upper bound, since the work itself never splits
// perfectly.
void BM_OneAngleBatchOverhead(benchmark::State& state)
{
    const auto side = static_cast<unsigned int>(state.range(0));
    const auto volume = bench::makePhantom(side, side, side);
    GxRendererProjection2D renderer;
    renderer.SetViewport(0, 0, 2 * side, 2 * side);
    renderer.SetVolume(volume.get());
    const auto project = [&](unsigned int cores) {
        const ProcessorCount processors(cores);
        // Changing the mode empties the cache, so that each batch projects anew.
        renderer.SetProjectionMode(GxProjectionMode::minimum);
        renderer.SetProjectionMode(GxProjectionMode::maximum);
        return microsecondsOf([&] { benchmark::DoNotOptimize(renderer.ProjectAngles({37.0})); });
    };
    const unsigned int workers = com::velorn::getNumberOfProcessors();
    project(0);
    std::vector<double> all, one;
    for (auto _ : state) {
        all.push_back(project(0));
        one.push_back(project(1));
        state.SetIterationTime(all.back() * 1e-6);
    }
    const double allCores = bench::median(all), oneCore = bench::median(one);
    state.counters["workers"] = workers;
    state.counters["all_cores_us"] = allCores;
    state.counters["one_core_us"] = oneCore;
    state.counters["overhead_us"] = allCores - oneCore / workers;
}
BENCHMARK(BM_OneAngleBatchOverhead)
    ->ArgNames({"side"})
    ->Arg(64)
    ->Arg(128)
    ->Iterations(300)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

} // namespace
