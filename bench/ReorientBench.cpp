// Reorientation of ch2better (Debian's mricron-data: 301 x 370 x 316 voxels of 0.5 mm, stored
// axially) to each spin axis, lossless and resampled, against a plain copy of the same voxels
// into a new volume on every core, measured in the same run.
#include <Reorient.h>

#include <vlCore/ParallelRows.h>
#include <vlImage/GxMedicalVolumeEx.h>
#include <vlVolumeIO/VolumeReader.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

namespace {

using com::velorn::imaging::MedicalVolume;
using com::velorn::imaging::Reorient;
using com::velorn::imaging::SpinAxis;
using Volume16 = MedicalVolume<unsigned short>;

const std::string kCh2Better = std::string(VLMIP_MRICRON_TEMPLATES) + "/ch2better.nii.gz";

// The volumes the benchmarks reorient, read and made once.
struct Ch2Better {
    std::unique_ptr<Volume16> axial;
    std::unique_ptr<Volume16> sagittal; // stored ASR
    std::unique_ptr<Volume16> tilted;   // the axial voxels on a grid turned 20 degrees about L-R
};

const Ch2Better* ch2Better()
{
    static const std::unique_ptr<Ch2Better> volumes = []() -> std::unique_ptr<Ch2Better> {
        if (!std::filesystem::exists(kCh2Better)) return nullptr;
        auto v = std::make_unique<Ch2Better>();
        v->axial = com::velorn::volumeio::VolumeReader::read(kCh2Better).volume;
        // The left-right layout stores the head as sagittal slices.
        v->sagittal = Reorient(v->axial.get(), SpinAxis::LeftRight).volume;
        v->tilted = std::make_unique<Volume16>(*v->axial);
        const double t = 20.0 * 3.14159265358979323846 / 180.0;
        GxMatrix<double> turn = GxMatrix<double>::identity(4);
        turn(1, 1) = turn(2, 2) = std::cos(t);
        turn(1, 2) = -std::sin(t);
        turn(2, 1) = std::sin(t);
        v->tilted->setIndexToPatientMatrix(turn * v->axial->getIndexToPatientMatrix());
        return v;
    }();
    return volumes.get();
}

const Volume16* pick(benchmark::State& state, std::unique_ptr<Volume16> Ch2Better::*which)
{
    const Ch2Better* v = ch2Better();
    if (v == nullptr) {
        state.SkipWithError((kCh2Better + " is missing (Debian's mricron-data)").c_str());
        return nullptr;
    }
    return (v->*which).get();
}

// Reference: a new volume of the same size, and its voxels copied slice band by slice band on
// every core, as the lossless reorientation makes and fills its volume.
void BM_ReorientCopyReference(benchmark::State& state)
{
    const Volume16* source = pick(state, &Ch2Better::axial);
    if (source == nullptr) return;
    const std::size_t sliceSize = std::size_t(source->getDimensionX()) * source->getDimensionY();
    for (auto _ : state) {
        auto copy = std::make_unique<com::velorn::imaging::GxMedicalVolumeEx<unsigned short>>();
        copy->setDimension(source->getDimensionX(), source->getDimensionY(), source->getDimensionZ());
        unsigned short* to = copy->getContiguousData();
        const unsigned short* from = source->getContiguousData();
        com::velorn::parallelRows(source->getDimensionZ(), [&](std::size_t begin, std::size_t end) {
            std::memcpy(to + begin * sliceSize, from + begin * sliceSize, (end - begin) * sliceSize * sizeof *to);
        });
        benchmark::DoNotOptimize(copy->getContiguousData());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * source->getNumberOfVoxels()));
}
BENCHMARK(BM_ReorientCopyReference)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Reorient(benchmark::State& state, std::unique_ptr<Volume16> Ch2Better::*which, SpinAxis axis)
{
    const Volume16* source = pick(state, which);
    if (source == nullptr) return;
    bool resampled = false;
    for (auto _ : state) {
        const com::velorn::imaging::ReorientedVolume r = Reorient(source, axis);
        resampled = r.resampled;
        benchmark::DoNotOptimize(r.volume->getContiguousData());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * source->getNumberOfVoxels()));
    state.counters["resampled"] = resampled;
}

// An axial volume spun head-foot keeps its layout: a plain copy.
BENCHMARK_CAPTURE(BM_Reorient, axial_to_headfoot, &Ch2Better::axial, SpinAxis::HeadFoot)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Reorient, sagittal_to_headfoot, &Ch2Better::sagittal, SpinAxis::HeadFoot)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Reorient, axial_to_anteriorposterior, &Ch2Better::axial, SpinAxis::AnteriorPosterior)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Reorient, axial_to_leftright, &Ch2Better::axial, SpinAxis::LeftRight)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Reorient, tilted20_to_headfoot, &Ch2Better::tilted, SpinAxis::HeadFoot)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
