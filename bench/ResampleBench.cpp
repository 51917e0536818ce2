// Resampling a 256^3 volume through an affine transformation and through a thin-plate spline, on
// every processor, on 10 and on one, against one plain read of each source voxel on as many
// threads, measured in the same run.
#include "BenchVolumes.h"

#include <Resample.h>

#include <vlCore/Processors.h>
#include <vlImage/MedicalVolume.h>
#include <vlTransformation/GxAffineTransformation.h>
#include <vlTransformation/GxRbfTransformation.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <vector>

namespace {

using com::velorn::imaging::MedicalVolume;
using Volume16 = MedicalVolume<unsigned short>;
using Vec = GxVector3D<double>;

Volume16 makeVolume(unsigned int n)
{
    Volume16 v;
    v.setDimension(n, n, n);
    unsigned short* voxels = v.getContiguousData();
    for (unsigned int z = 0; z < n; ++z)
        for (unsigned int y = 0; y < n; ++y)
            for (unsigned int x = 0; x < n; ++x)
                *voxels++ = static_cast<unsigned short>((x * 7 + y * 13 + z * 29) % 4096);
    v.setUniformRescale(1.0, -1024.0);
    return v;
}

// The benchmarked job: 17 degrees about z and 5 about x, scale 1.1, about the volume's centre.
GxAffineTransformation makeAffine(unsigned int n)
{
    const double c = 0.5 * (n - 1);
    return GxAffineTransformation(Vec(5, 0, 17), Vec(0, 0, 0), Vec(1.1, 1.1, 1.1), Vec(c, c, c));
}

// 50 landmark pairs spread over the volume, each moved by up to 6 voxels.
GxRbfTransformation* makeSpline(unsigned int n)
{
    std::mt19937 random(50);
    std::uniform_real_distribution<double> coordinate(0.1 * n, 0.9 * n), offset(-6.0, 6.0);
    std::vector<Vec> target, source;
    for (int i = 0; i < 50; ++i) {
        target.emplace_back(coordinate(random), coordinate(random), coordinate(random));
        source.push_back(target.back() + Vec(offset(random), offset(random), offset(random)));
    }
    return new GxRbfTransformation(target, source);
}

using bench::ProcessorCount;

// Voxels per second of the plain read on the current processor count, the median of five
// passes, for the ratio counters.
double measureReadRate(const Volume16& v)
{
    std::vector<double> rates;
    for (int pass = 0; pass < 5; ++pass) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(bench::readAllVoxels(v));
        rates.push_back(static_cast<double>(v.getNumberOfVoxels()) / bench::secondsSince(start));
    }
    return bench::median(rates);
}

void setRateCounters(benchmark::State& state, double voxelsPerCall, double readRate)
{
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * voxelsPerCall));
    state.counters["destination_voxels_per_s"] =
        benchmark::Counter(voxelsPerCall * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["read_voxels_per_s"] = readRate;
    state.counters["workers"] = com::velorn::getNumberOfProcessors();
    // The resampling rate as a fraction of the plain read rate measured just before.
    state.counters["ratio_to_read"] = benchmark::Counter(
        voxelsPerCall * static_cast<double>(state.iterations()) / readRate, benchmark::Counter::kIsRate);
}

// Reference: one read of each source voxel, on as many threads as the resampling.
void BM_ReadSourceReference(benchmark::State& state)
{
    const auto n = static_cast<unsigned int>(state.range(0));
    const ProcessorCount processors(static_cast<unsigned int>(state.range(1)));
    const Volume16 source = makeVolume(n);
    for (auto _ : state) benchmark::DoNotOptimize(bench::readAllVoxels(source));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * source.getNumberOfVoxels()));
    state.counters["workers"] = com::velorn::getNumberOfProcessors();
}

// Sizes and processor counts of every resampling benchmark: 0 is every processor.
void sizesAndCores(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"size", "cores"});
    for (const int cores : {0, 10, 1}) b->Args({256, cores});
}
BENCHMARK(BM_ReadSourceReference)->Apply(sizesAndCores)->UseRealTime()->Unit(benchmark::kMillisecond);

// A source and a destination of n^3 voxels on the same grid, and the affine job.
struct ResampleJob {
    explicit ResampleJob(unsigned int n)
        : source(makeVolume(n)), destination(makeVolume(n)), affine(makeAffine(n)), readRate(measureReadRate(source))
    {
    }
    Volume16 source;
    Volume16 destination;
    GxAffineTransformation affine;
    double readRate;
};

void BM_ResampleAffineTrilinear(benchmark::State& state)
{
    const ProcessorCount processors(static_cast<unsigned int>(state.range(1)));
    ResampleJob job(static_cast<unsigned int>(state.range(0)));
    for (auto _ : state) {
        com::velorn::imaging::Resample(job.source, job.destination, GxTransformationPair(&job.affine));
        benchmark::ClobberMemory();
    }
    setRateCounters(state, static_cast<double>(job.destination.getNumberOfVoxels()), job.readRate);
}
BENCHMARK(BM_ResampleAffineTrilinear)->Apply(sizesAndCores)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same job followed by a thin-plate spline with 50 landmarks. Each call gets a new spline, so
// each call pays for its field; fields_per_call shows the field is computed once per call, not
// once per slice (256 here).
void BM_ResampleThinPlateSpline(benchmark::State& state)
{
    const auto n = static_cast<unsigned int>(state.range(0));
    const ProcessorCount processors(static_cast<unsigned int>(state.range(1)));
    ResampleJob job(n);
    double fields = 0.0;
    for (auto _ : state) {
        GxRbfTransformation* spline = makeSpline(n);
        com::velorn::imaging::Resample(job.source, job.destination, GxTransformationPair(&job.affine, spline));
        benchmark::ClobberMemory();
        fields += spline->getNumberOfFieldComputations();
        delete spline;
    }
    setRateCounters(state, static_cast<double>(job.destination.getNumberOfVoxels()), job.readRate);
    state.counters["fields_per_call"] = fields / static_cast<double>(state.iterations());
    state.counters["slices_per_call"] = n;
}
BENCHMARK(BM_ResampleThinPlateSpline)->Apply(sizesAndCores)->Unit(benchmark::kMillisecond)->UseRealTime();

// The spline's field alone, on the subsampled grid the resampler asks for (256^3 gives factors
// 4, 4, 5: 65 x 65 x 52 points); the difference between the two benchmarks above is about one of these.
void BM_ThinPlateSplineField(benchmark::State& state)
{
    const auto n = static_cast<unsigned int>(state.range(0));
    const ProcessorCount processors(static_cast<unsigned int>(state.range(1)));
    const GxVector3D<unsigned int> grid(65, 65, 52);
    for (auto _ : state) {
        GxRbfTransformation* spline = makeSpline(n);
        benchmark::DoNotOptimize(spline->computeDeformationField(grid, Vec(4, 4, 5), Vec(1, 1, 1), Vec(0, 0, 0)));
        delete spline;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * 65 * 65 * 52));
    state.counters["workers"] = com::velorn::getNumberOfProcessors();
}
BENCHMARK(BM_ThinPlateSplineField)->Apply(sizesAndCores)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
