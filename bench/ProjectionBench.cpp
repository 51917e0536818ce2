// The projection kernel on a 512 x 512 x 256 volume, against one read of the same voxels at the
// machine's speed on the same number of threads (ReadReference.h). Second argument: 0 runs on
// every processor, 1 on one.
#include "BenchVolumes.h"
#include "ReadReference.h"

#include <GxRendererMipProjection2D.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

namespace {

using com::velorn::imaging::MedicalVolume;

class ExposedProjection : public GxRendererMipProjection2D {
public:
    using GxRendererMipProjection2D::ProjectPoints;
    using GxRendererMipProjection2D::projectedWidth;
    using GxRendererMipProjection2D::volumeToWorldMatrix;
};

using bench::median;
using bench::ProcessorCount;
using bench::secondsSince;

void setVoxelCounters(benchmark::State& state, const MedicalVolume<unsigned short>& volume)
{
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * volume.getNumberOfVoxels()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * volume.getNumberOfVoxels() * 2));
    state.counters["workers"] = com::velorn::getNumberOfProcessors();
}

// Timed: ProjectPoints alone. Each iteration also runs the reference read right after the
// projection, so that both see the same machine; counters read_ms and x_read are the median
// read and the median ratio of the pairs.
void BM_ProjectPoints(benchmark::State& state)
{
    const MedicalVolume<unsigned short>& volume = bench::largePhantom();
    const ProcessorCount processors(static_cast<unsigned int>(state.range(1)));
    ExposedProjection renderer;
    renderer.SetVolume(&volume);
    const GxMatrix<double> indexToWorld =
        GxMatrix<double>::rotateZ(static_cast<double>(state.range(0))) * renderer.volumeToWorldMatrix;
    GxMatrix<double> worldToIndex;
    indexToWorld.getInverse(worldToIndex);
    const GxVector3D<unsigned int> size(static_cast<unsigned int>(renderer.projectedWidth + 0.499999),
                                        volume.getDimensionZ(), 1);
    std::vector<double> reads, ratios;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        std::unique_ptr<GxRenderedImage> image(renderer.ProjectPoints(size, worldToIndex, indexToWorld));
        benchmark::DoNotOptimize(image->getData());
        const double projection = secondsSince(start);
        state.SetIterationTime(projection);
        const bench::MachineRead reference = bench::readAtMachineSpeed(volume);
        benchmark::DoNotOptimize(reference.sum);
        const double read = reference.seconds;
        reads.push_back(read);
        ratios.push_back(projection / read);
    }
    setVoxelCounters(state, volume);
    state.counters["read_ms"] = median(reads) * 1e3;
    state.counters["x_read"] = median(ratios);
}
BENCHMARK(BM_ProjectPoints)
    ->ArgNames({"angle", "cores"})
    ->Args({0, 0})
    ->Args({37, 0})
    ->Args({0, 1})
    ->Args({37, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Reference: one read of the same voxels at the machine's speed (kept threads, pinned to their
// shares, wide loads; only the read itself timed).
void BM_ReadVoxelsReference(benchmark::State& state)
{
    const MedicalVolume<unsigned short>& volume = bench::largePhantom();
    const ProcessorCount processors(static_cast<unsigned int>(state.range(0)));
    for (auto _ : state) {
        const bench::MachineRead read = bench::readAtMachineSpeed(volume);
        benchmark::DoNotOptimize(read.sum);
        state.SetIterationTime(read.seconds);
    }
    setVoxelCounters(state, volume);
}
BENCHMARK(BM_ReadVoxelsReference)
    ->ArgNames({"cores"})
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// What the reference must at least match: a plain 16-bit sum over the same bytes, the threads
// started for the call and the slices split as the projection splits them, timed whole.
void BM_PlainSumReference(benchmark::State& state)
{
    const MedicalVolume<unsigned short>& volume = bench::largePhantom();
    const ProcessorCount processors(static_cast<unsigned int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(bench::readAllVoxels(volume));
    setVoxelCounters(state, volume);
}
BENCHMARK(BM_PlainSumReference)->ArgNames({"cores"})->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
