// The projection kernel on a 512 x 512 x 256 volume, against one plain read of the same voxels
// on the same number of threads. Second argument: 0 runs on every processor, 1 on one.
#include "BenchVolumes.h"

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
        const auto readStart = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(bench::readAllVoxels(volume));
        const double read = secondsSince(readStart);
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

// Reference: one read of the same voxels, summed through the flat layout.
void BM_ReadVoxelsReference(benchmark::State& state)
{
    const MedicalVolume<unsigned short>& volume = bench::largePhantom();
    const ProcessorCount processors(static_cast<unsigned int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(bench::readAllVoxels(volume));
    setVoxelCounters(state, volume);
}
BENCHMARK(BM_ReadVoxelsReference)->ArgNames({"cores"})->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
