// Picking: getVolumeIndexFromScreenPoint at 1,000 screen points spread over the image of the
// 512 x 512 x 256 phantom rendered at 37 degrees in a 512 x 512 viewport: as it is (the camera's
// ray walk) and with its matrix tilted by 4 degrees about x (the pick among the voxels of the
// projection pixel shown), on the MIP renderer and on GxRendererProjection2D in each mode with a
// 40 mm slab and a crop box of the middle half of every axis. Reference: 1,000 plain walks of as many unit steps as the volume's
// in-plane diagonal, each step rounding the position to the nearest voxel and reading it from the
// flat layout. Times are per 1,000 picks.
#include "BenchVolumes.h"

#include <GxRendererMipProjection2D.h>
#include <GxRendererProjection2D.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

constexpr int kColumns = 40;
constexpr int kRows = 25; // 40 x 25 = 1,000 points
constexpr int kPicks = kColumns * kRows;

void setPickCounters(benchmark::State& state)
{
    state.counters["picks"] = kPicks;
    state.counters["per_pick"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kPicks, benchmark::Counter::kIsRate |
                                                                                 benchmark::Counter::kInvert);
}

// The large phantom as a scanner tilting its planes by 4 degrees about x would record it.
const com::velorn::imaging::MedicalVolume<unsigned short>& tiltedPhantom()
{
    static const std::unique_ptr<com::velorn::imaging::MedicalVolume<unsigned short>> tilted = [] {
        auto v = std::make_unique<com::velorn::imaging::MedicalVolume<unsigned short>>(bench::largePhantom());
        GxMatrix<double> tilt = GxMatrix<double>::identity(4);
        tilt(1, 1) = tilt(2, 2) = std::cos(4.0 * M_PI / 180.0);
        tilt(1, 2) = -std::sin(4.0 * M_PI / 180.0);
        tilt(2, 1) = std::sin(4.0 * M_PI / 180.0);
        v->setIndexToPatientMatrix(tilt * v->getIndexToPatientMatrix());
        return v;
    }();
    return *tilted;
}

// Times 1,000 picks spread over the image the renderer shows at 37 degrees.
void timePicks(benchmark::State& state, GxRendererVolumeConstrained2D& renderer)
{
    renderer.SetViewport(0, 0, 512, 512);
    renderer.SetAngularPosition(37.0);
    const std::unique_ptr<GxRenderedImage> image(renderer.Render());
    std::vector<std::pair<double, double>> points;
    for (int r = 0; r < kRows; ++r)
        for (int c = 0; c < kColumns; ++c)
            points.emplace_back(image->screenX + (c + 0.5) * image->getWidth() / kColumns,
                                image->screenY + (r + 0.5) * image->getHeight() / kRows);
    int found = 0;
    for (auto _ : state) {
        for (const auto& p : points) {
            const GxVector3D<double> index = renderer.getVolumeIndexFromScreenPoint(p.first, p.second);
            found += index.x() >= 0.0;
        }
    }
    benchmark::DoNotOptimize(found);
    setPickCounters(state);
}

void BM_PickVolumeIndex(benchmark::State& state, bool tilted)
{
    GxRendererMipProjection2D renderer;
    renderer.SetVolume(tilted ? &tiltedPhantom() : &bench::largePhantom());
    timePicks(state, renderer);
}
BENCHMARK_CAPTURE(BM_PickVolumeIndex, aligned, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_PickVolumeIndex, tilted4, true)->Unit(benchmark::kMicrosecond);

void BM_PickByMode(benchmark::State& state)
{
    const auto& volume = state.range(1) != 0 ? tiltedPhantom() : bench::largePhantom();
    GxRendererProjection2D renderer;
    renderer.SetVolume(&volume);
    renderer.SetProjectionMode(static_cast<GxProjectionMode>(state.range(0)));
    renderer.SetSlab(40.0);
    const GxVector3D<unsigned int> n = volume.getDimensions();
    renderer.SetCropBox(GxVector3D<int>(n.x() / 4, n.y() / 4, n.z() / 4),
                        GxVector3D<int>(n.x() * 3 / 4, n.y() * 3 / 4, n.z() * 3 / 4));
    timePicks(state, renderer);
}
BENCHMARK(BM_PickByMode)->ArgNames({"mode", "tilted"})->ArgsProduct({{0, 1, 2}, {0, 1}})->Unit(benchmark::kMicrosecond);

// Reference: the same number of plain walks through the flat voxels.
void BM_PlainRayWalkReference(benchmark::State& state)
{
    const auto& volume = bench::largePhantom();
    const int nx = static_cast<int>(volume.getDimensionX()), ny = static_cast<int>(volume.getDimensionY()),
              nz = static_cast<int>(volume.getDimensionZ());
    const unsigned short* voxels = volume.getContiguousData();
    const int steps = static_cast<int>(std::ceil(std::sqrt(double(nx) * nx + double(ny) * ny)));
    const double dx = std::cos(37.0 * M_PI / 180.0), dy = std::sin(37.0 * M_PI / 180.0);
    double sum = 0.0;
    for (auto _ : state) {
        for (int r = 0; r < kRows; ++r) {
            for (int c = 0; c < kColumns; ++c) {
                double x = -0.5 * steps * dx + nx * 0.5 + (c - kColumns / 2), y = -0.5 * steps * dy + ny * 0.5;
                const double z = (r + 0.5) * nz / kRows;
                int best = -1;
                for (int s = 0; s < steps; ++s) {
                    x += dx;
                    y += dy;
                    const int ix = static_cast<int>(std::floor(x + 0.5)), iy = static_cast<int>(std::floor(y + 0.5)),
                              iz = static_cast<int>(std::floor(z + 0.5));
                    if (ix < 0 || ix >= nx || iy < 0 || iy >= ny || iz < 0 || iz >= nz) continue;
                    const int v = voxels[(std::size_t(iz) * ny + iy) * nx + ix];
                    if (v >= best) best = v;
                }
                sum += best;
            }
        }
    }
    benchmark::DoNotOptimize(sum);
    setPickCounters(state);
}
BENCHMARK(BM_PlainRayWalkReference)->Unit(benchmark::kMicrosecond);

} // namespace
