// Resampling the same 256^3 16-bit CT phantom through the same affine transformation with
// trilinear interpolation, on as many cores, with vlMip's Resample, ITK's ResampleImageFilter and
// VTK's vtkImageReslice, each with its own multithreading on. Each iteration runs the three one
// after another, in an order that turns, so that they share the machine's load; the figures are
// the medians of each, and the toolkits' times as multiples of ours.
#include "BenchVolumes.h"

#include <Resample.h>

#include <vlCore/Processors.h>
#include <vlTransformation/GxAffineTransformation.h>
#include <vlTransformation/GxTransformationPair.h>

#include <itkAffineTransform.h>
#include <itkImage.h>
#include <itkLinearInterpolateImageFunction.h>
#include <itkMultiThreaderBase.h>
#include <itkResampleImageFilter.h>

#include <vtkImageData.h>
#include <vtkImageReslice.h>
#include <vtkMatrix4x4.h>
#include <vtkNew.h>
#include <vtkSMPTools.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace {

using com::velorn::imaging::MedicalVolume;
using Volume16 = MedicalVolume<unsigned short>;
using Vec = GxVector3D<double>;
using ItkImage = itk::Image<short, 3>;

constexpr unsigned int kSide = 256;

// The job of ResampleBench: 17 degrees about z and 5 about x, scale 1.1, about the volume's
// centre. Both grids start at the physical origin, where every toolkit's position rule agrees.
GxAffineTransformation makeAffine(const Volume16& v)
{
    const Vec& s = v.getSpacing();
    const double c = 0.5 * (kSide - 1);
    return GxAffineTransformation(Vec(5, 0, 17), Vec(0, 0, 0), Vec(1.1, 1.1, 1.1), Vec(c * s.x(), c * s.y(), c * s.z()));
}

ItkImage::Pointer itkImageOf(const Volume16& v)
{
    auto image = ItkImage::New();
    ItkImage::SizeType size;
    size.Fill(kSide);
    image->SetRegions(ItkImage::RegionType(size));
    const Vec& s = v.getSpacing();
    const double spacing[3] = {s.x(), s.y(), s.z()};
    image->SetSpacing(spacing);
    image->Allocate();
    std::copy(v.getContiguousData(), v.getContiguousData() + v.getNumberOfVoxels(), image->GetBufferPointer());
    return image;
}

// Target physical point to source physical point, as both toolkits take it.
struct PeerJob {
    explicit PeerJob(const Volume16& source, const GxAffineTransformation& affine)
    {
        const GxMatrix<double> m = affine.getAffineMatrix();
        const Vec& s = source.getSpacing();

        itkInput = itkImageOf(source);
        auto transform = itk::AffineTransform<double, 3>::New();
        itk::AffineTransform<double, 3>::MatrixType linear;
        itk::AffineTransform<double, 3>::OutputVectorType offset;
        for (unsigned int r = 0; r < 3; ++r) {
            for (unsigned int c = 0; c < 3; ++c) linear(r, c) = m(r, c);
            offset[r] = m(r, 3);
        }
        transform->SetMatrix(linear);
        transform->SetOffset(offset);
        itkFilter = itk::ResampleImageFilter<ItkImage, ItkImage>::New();
        itkFilter->SetInput(itkInput);
        itkFilter->SetTransform(transform);
        itkFilter->SetInterpolator(itk::LinearInterpolateImageFunction<ItkImage, double>::New());
        itkFilter->SetSize(itkInput->GetLargestPossibleRegion().GetSize());
        itkFilter->SetOutputSpacing(itkInput->GetSpacing());
        itkFilter->SetOutputOrigin(itkInput->GetOrigin());
        itkFilter->SetOutputDirection(itkInput->GetDirection());
        itkFilter->SetDefaultPixelValue(0);

        vtkInput->SetDimensions(kSide, kSide, kSide);
        vtkInput->SetSpacing(s.x(), s.y(), s.z());
        vtkInput->SetOrigin(0, 0, 0);
        vtkInput->AllocateScalars(VTK_SHORT, 1);
        std::copy(source.getContiguousData(), source.getContiguousData() + source.getNumberOfVoxels(),
                  static_cast<short*>(vtkInput->GetScalarPointer()));
        for (unsigned int r = 0; r < 4; ++r)
            for (unsigned int c = 0; c < 4; ++c) axes->SetElement(static_cast<int>(r), static_cast<int>(c), m(r, c));
        reslice->SetInputData(vtkInput);
        reslice->SetResliceAxes(axes);
        reslice->SetOutputSpacing(s.x(), s.y(), s.z());
        reslice->SetOutputOrigin(0, 0, 0);
        reslice->SetOutputExtent(0, kSide - 1, 0, kSide - 1, 0, kSide - 1);
        reslice->SetInterpolationModeToLinear();
        reslice->SetBackgroundLevel(0);
    }

    void useCores(unsigned int cores)
    {
        itk::MultiThreaderBase::SetGlobalDefaultNumberOfThreads(cores);
        itkFilter->SetNumberOfWorkUnits(cores);
        itkFilter->GetMultiThreader()->SetMaximumNumberOfThreads(cores);
        reslice->SetNumberOfThreads(static_cast<int>(cores));
        vtkSMPTools::Initialize(static_cast<int>(cores));
    }

    void runItk()
    {
        itkFilter->Modified();
        itkFilter->Update();
    }

    // VTK's reslice splits the output over its own threads, or with smp over its SMP back end.
    void runVtk(bool smp)
    {
        reslice->SetEnableSMP(smp);
        reslice->Modified();
        reslice->Update();
    }

    ItkImage::Pointer itkInput;
    itk::ResampleImageFilter<ItkImage, ItkImage>::Pointer itkFilter;
    vtkNew<vtkImageData> vtkInput;
    vtkNew<vtkMatrix4x4> axes;
    vtkNew<vtkImageReslice> reslice;
};

// The largest difference, in stored values, between ours (in physical units, shifted back by the
// phantom's intercept) and a toolkit's output over the voxels that sample well inside the
// source, where edge rules cannot differ: a check that the three did the same job.
double largestDifference(const Volume16& ours, const short* theirs)
{
    double largest = 0.0;
    const auto& rescale = ours.getRescaleSlopeAndIntercept();
    const unsigned short* codes = ours.getContiguousData();
    for (unsigned int z = 96; z < 160; ++z) {
        for (unsigned int y = 96; y < 160; ++y) {
            for (unsigned int x = 96; x < 160; ++x) {
                const std::size_t i = (std::size_t(z) * kSide + y) * kSide + x;
                const double physical = codes[i] * rescale[z].first + rescale[z].second;
                largest = std::max(largest, std::abs(physical + 1024.0 - theirs[i]));
            }
        }
    }
    return largest;
}

double millisecondsOf(const std::function<void()>& run)
{
    const auto start = std::chrono::steady_clock::now();
    run();
    return 1e3 * bench::secondsSince(start);
}

void BM_ResampleSideBySide(benchmark::State& state)
{
    const bench::ProcessorCount processors(static_cast<unsigned int>(state.range(0)));
    const unsigned int cores = com::velorn::getNumberOfProcessors();
    const std::unique_ptr<Volume16> source = bench::makePhantom(kSide, kSide, kSide);
    const std::unique_ptr<Volume16> destination = bench::makePhantom(kSide, kSide, kSide);
    GxAffineTransformation affine = makeAffine(*source);
    PeerJob peers(*source, affine);
    peers.useCores(cores);

    const std::function<void()> jobs[4] = {
        [&] { com::velorn::imaging::Resample(*source, *destination, GxTransformationPair(&affine)); },
        [&] { peers.runItk(); },
        [&] { peers.runVtk(false); },
        [&] { peers.runVtk(true); },
    };
    for (const auto& job : jobs) job(); // warmed: buffers allocated, pools started
    std::vector<double> times[4];
    std::size_t turn = 0;
    for (auto _ : state) {
        for (std::size_t k = 0; k < 4; ++k) {
            const std::size_t j = (turn + k) % 4;
            times[j].push_back(millisecondsOf(jobs[j]));
        }
        ++turn;
        state.SetIterationTime(times[0].back() * 1e-3);
    }
    const double ours = bench::median(times[0]), itk = bench::median(times[1]);
    const double vtkThreads = bench::median(times[2]), vtkSmp = bench::median(times[3]);
    const double vtk = std::min(vtkThreads, vtkSmp);
    state.counters["cores"] = cores;
    state.counters["vlmip_ms"] = ours;
    state.counters["itk_ms"] = itk;
    state.counters["vtk_threads_ms"] = vtkThreads;
    state.counters["vtk_smp_ms"] = vtkSmp;
    // How many times ours is faster, against VTK's faster way.
    state.counters["itk_over_vlmip"] = itk / ours;
    state.counters["vtk_over_vlmip"] = vtk / ours;
    state.counters["itk_difference"] = largestDifference(*destination, peers.itkFilter->GetOutput()->GetBufferPointer());
    state.counters["vtk_difference"] =
        largestDifference(*destination, static_cast<const short*>(peers.reslice->GetOutput()->GetScalarPointer()));
}
BENCHMARK(BM_ResampleSideBySide)
    ->ArgNames({"cores"})
    ->Arg(0)
    ->Arg(10)
    ->Iterations(11)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
