// GxRendererProjection2D's projections of the 512 x 512 x 256 phantom on every processor, one
// angle through ProjectAngles on an empty cache. Arguments: the mode (0 maximum, 1 minimum,
// 2 average), the angle and the sampling (0 NearestColumn, 1 Linear); full depth also takes the
// cores (0 every one, 1 one), slabs and crop boxes the fraction of the voxels they keep, in
// percent.
//
// References: full depth against one all-core read of the same voxels at the machine's speed
// (ReadReference.h) and against the plain 16-bit sum (each iteration reads right after
// projecting; counters read_ms, x_read and x_plain are the median read and the median ratios of
// the pairs); slabs and crop boxes against the full-depth projection of the same mode, angle and
// sampling, slabs also paired with one made right after each (x_full), whose ratio should come
// near the fraction they keep ("kept").
#include "BenchVolumes.h"
#include "ReadReference.h"

#include <GxRendererProjection2D.h>
#include <vlCore/Processors.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

namespace {

GxProjectionMode modeOf(const benchmark::State& state) { return static_cast<GxProjectionMode>(state.range(0)); }
GxProjectionSampling samplingOf(const benchmark::State& state, int argument)
{
    return state.range(argument) != 0 ? GxProjectionSampling::Linear : GxProjectionSampling::NearestColumn;
}

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

// A renderer of the phantom in the benchmark's mode, its lowest value measured already.
struct Projector {
    Projector(GxProjectionMode mode, GxProjectionSampling sampling)
    {
        renderer.SetViewport(0, 0, 512, 512);
        renderer.SetVolume(&bench::largePhantom());
        renderer.SetProjectionMode(mode);
        renderer.SetSampling(sampling);
        renderer.ProjectAngles({90.0});
    }

    // One projection at angle on an empty cache; returns its seconds.
    double project(double angle)
    {
        const GxProjectionMode mode = renderer.GetProjectionMode();
        // Changing the mode empties the cache.
        renderer.SetProjectionMode(mode == GxProjectionMode::maximum ? GxProjectionMode::minimum
                                                                     : GxProjectionMode::maximum);
        renderer.SetProjectionMode(mode);
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(renderer.ProjectAngles({angle}));
        return secondsSince(start);
    }

    GxRendererProjection2D renderer;
};

void setVoxelCounters(benchmark::State& state, double kept)
{
    const auto& volume = bench::largePhantom();
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * volume.getNumberOfVoxels()));
    state.counters["kept"] = kept;
}

// Restores the detected processor count when a benchmark ends.
struct ProcessorCount {
    explicit ProcessorCount(unsigned int count) { com::velorn::setNumberOfProcessors(count); }
    ~ProcessorCount() { com::velorn::setNumberOfProcessors(0); }
};

void BM_ProjectMode(benchmark::State& state)
{
    const ProcessorCount processors(static_cast<unsigned int>(state.range(2)));
    Projector projector(modeOf(state), samplingOf(state, 3));
    std::vector<double> reads, ratios, plainRatios;
    for (auto _ : state) {
        const double projection = projector.project(static_cast<double>(state.range(1)));
        state.SetIterationTime(projection);
        const bench::MachineRead reference = bench::readAtMachineSpeed(bench::largePhantom());
        benchmark::DoNotOptimize(reference.sum);
        const double read = reference.seconds;
        reads.push_back(read);
        ratios.push_back(projection / read);
        // And the plain 16-bit sum, threads started for it, that the reference once was.
        const auto plainStart = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(bench::readAllVoxels(bench::largePhantom()));
        plainRatios.push_back(projection / secondsSince(plainStart));
    }
    setVoxelCounters(state, 1.0);
    state.counters["read_ms"] = median(reads) * 1e3;
    state.counters["x_read"] = median(ratios);
    state.counters["x_plain"] = median(plainRatios);
}
BENCHMARK(BM_ProjectMode)
    ->ArgNames({"mode", "angle", "cores", "sampling"})
    ->ArgsProduct({{0, 1, 2}, {0, 37}, {0}, {0, 1}})
    ->Args({1, 37, 1, 0})
    ->Args({2, 37, 1, 0})
    ->Args({0, 37, 1, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The fraction of the phantom's voxel columns whose depth at angle lies within half thickness of
// the axis.
double slabFraction(double angle, double thickness)
{
    const auto& v = bench::largePhantom();
    const double c = std::cos(angle * M_PI / 180.0), s = std::sin(angle * M_PI / 180.0);
    const double cx = (v.getDimensionX() - 1) * 0.5, cy = (v.getDimensionY() - 1) * 0.5;
    std::size_t kept = 0;
    for (unsigned int y = 0; y < v.getDimensionY(); ++y)
        for (unsigned int x = 0; x < v.getDimensionX(); ++x)
            kept += std::fabs(s * (x - cx) * 0.7 + c * (y - cy) * 0.7) <= thickness * 0.5;
    return static_cast<double>(kept) / (double(v.getDimensionX()) * v.getDimensionY());
}

void BM_ProjectSlab(benchmark::State& state)
{
    Projector projector(modeOf(state), samplingOf(state, 3));
    const double angle = static_cast<double>(state.range(1));
    // The phantom is 358.4 mm deep along y; at 37 degrees a slab of the same thickness keeps a
    // little more.
    const double thickness = 358.4 * static_cast<double>(state.range(2)) / 100.0;
    projector.renderer.SetSlab(thickness);
    // Each slab is paired with a full-depth projection of the same mode, angle and sampling made
    // right after it, so that both see the same machine: x_full is the median ratio of the pairs.
    Projector full(modeOf(state), samplingOf(state, 3));
    std::vector<double> ratios;
    for (auto _ : state) {
        const double slab = projector.project(angle);
        state.SetIterationTime(slab);
        ratios.push_back(slab / full.project(angle));
    }
    setVoxelCounters(state, slabFraction(angle, thickness));
    state.counters["x_full"] = median(ratios);
}
BENCHMARK(BM_ProjectSlab)
    ->ArgNames({"mode", "angle", "percent", "sampling"})
    ->ArgsProduct({{0, 1, 2}, {0, 37}, {10, 50}, {0, 1}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// A crop box of the middle of every axis: percent of the voxels in a box of the same shape.
void BM_ProjectCrop(benchmark::State& state)
{
    Projector projector(modeOf(state), samplingOf(state, 3));
    const double angle = static_cast<double>(state.range(1));
    const auto& v = bench::largePhantom();
    const double side = std::cbrt(static_cast<double>(state.range(2)) / 100.0);
    int first[3], last[3];
    double kept = 1.0;
    for (unsigned int axis = 0; axis < 3; ++axis) {
        const int n = static_cast<int>(v.getDimensions()[axis]);
        const int size = std::max(1, static_cast<int>(std::lround(n * side)));
        first[axis] = (n - size) / 2;
        last[axis] = first[axis] + size - 1;
        kept *= static_cast<double>(size) / n;
    }
    projector.renderer.SetCropBox(GxVector3D<int>(first[0], first[1], first[2]),
                                  GxVector3D<int>(last[0], last[1], last[2]));
    for (auto _ : state) state.SetIterationTime(projector.project(angle));
    setVoxelCounters(state, kept);
}
BENCHMARK(BM_ProjectCrop)
    ->ArgNames({"mode", "angle", "percent", "sampling"})
    ->ArgsProduct({{0, 1, 2}, {37}, {10, 50}, {0, 1}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
