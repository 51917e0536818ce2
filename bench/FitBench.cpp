// The bilinear fit of a projection into a square image of side x side pixels (the source half as
// large on each axis, as a projection is stretched into the viewport), on every processor and on
// one, against a plain copy of as many floats. The pairs show from what size splitting the rows
// over the worker pool gains, which sets BiLinearSliceInterpolation's threshold (2 million
// pixels: 1536 x 1536 lies above it, 1024 x 1024 below); below it both run on one thread.
#include "BenchVolumes.h"

#include <vlImage/BiLinearSliceInterpolation.h>
#include <vlImage/Slice.h>

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

using com::velorn::imaging::BiLinearSliceInterpolation;
using com::velorn::imaging::Slice;
using Vec = GxVector3D<double>;

using bench::ProcessorCount;

void BM_BilinearFit(benchmark::State& state)
{
    const auto side = static_cast<unsigned int>(state.range(0));
    const ProcessorCount processors(static_cast<unsigned int>(state.range(1)));
    const unsigned int sourceSide = side / 2 > 0 ? side / 2 : 1;
    Slice source(sourceSide, sourceSide, 1.0, 1.0, Vec(0, 0, 0), 0.0f, Vec(0, 0, 1), Vec(1, 0, 0));
    for (unsigned int i = 0; i < sourceSide * sourceSide; ++i) source.getData()[i] = static_cast<float>(i % 977);
    const double step = static_cast<double>(sourceSide) / side;
    for (auto _ : state) {
        // A new image each time, as a render makes one.
        Slice destination(side, side, step, step, Vec((1.0 - step) * 0.5, (1.0 - step) * 0.5, 0), 0.0f, Vec(0, 0, 1),
                          Vec(1, 0, 0));
        BiLinearSliceInterpolation().interpolate(source, destination);
        benchmark::DoNotOptimize(destination.getData());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * side * side);
    state.counters["workers"] = com::velorn::getNumberOfProcessors();
}

// Reference: a copy of as many floats into a new buffer.
void BM_CopyFitFloatsReference(benchmark::State& state)
{
    const auto side = static_cast<std::size_t>(state.range(0));
    std::vector<float> source(side * side, 1.0f);
    for (auto _ : state) {
        std::vector<float> copy(side * side);
        std::memcpy(copy.data(), source.data(), side * side * sizeof(float));
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * side * side));
}

void fitSizes(benchmark::internal::Benchmark* b, bool withCores)
{
    for (const int side : {256, 512, 1024, 1536, 2048, 2896, 4096}) {
        if (withCores) {
            b->Args({side, 0});
            b->Args({side, 1});
        } else {
            b->Args({side});
        }
    }
}
BENCHMARK(BM_BilinearFit)
    ->ArgNames({"side", "cores"})
    ->Apply([](benchmark::internal::Benchmark* b) { fitSizes(b, true); })
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CopyFitFloatsReference)
    ->ArgNames({"side"})
    ->Apply([](benchmark::internal::Benchmark* b) { fitSizes(b, false); })
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

} // namespace
