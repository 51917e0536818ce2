// Render at a cached angle (bounds, cache hit, bilinear fit of the projection into a new image,
// on every processor), against a plain copy of as many floats as the image has; and the first
// render of a real volume against its projection alone.
#include "BenchVolumes.h"

#include <GxRendererMipProjection2D.h>

#include <vlVolumeIO/NiftiReader.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Pixels of the image Render returns for the 512 x 512 x 256 phantom in a side x side viewport.
std::size_t renderedPixels(int side)
{
    GxRendererMipProjection2D renderer;
    renderer.SetViewport(0, 0, side, side);
    renderer.SetVolume(&bench::largePhantom());
    renderer.SetAngularPosition(37.0);
    const std::unique_ptr<GxRenderedImage> image(renderer.Render());
    return std::size_t(image->getWidth()) * image->getHeight();
}

void BM_RenderCached(benchmark::State& state)
{
    const auto side = static_cast<int>(state.range(0));
    com::velorn::setNumberOfProcessors(1);
    GxRendererMipProjection2D renderer;
    renderer.SetViewport(0, 0, side, side);
    renderer.SetVolume(&bench::largePhantom());
    renderer.SetAngularPosition(37.0);
    delete renderer.Render(); // makes and caches the projection
    com::velorn::setNumberOfProcessors(0);
    std::size_t pixels = 0;
    for (auto _ : state) {
        std::unique_ptr<GxRenderedImage> image(renderer.Render());
        benchmark::DoNotOptimize(image->getData());
        pixels = std::size_t(image->getWidth()) * image->getHeight();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * pixels));
    state.counters["pixels"] = static_cast<double>(pixels);
}
BENCHMARK(BM_RenderCached)->ArgNames({"viewport"})->Arg(1024)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Reference: copying as many floats as the rendered image holds.
void BM_CopyRenderedFloatsReference(benchmark::State& state)
{
    const std::size_t pixels = renderedPixels(static_cast<int>(state.range(0)));
    std::vector<float> source(pixels, 1.0f), copy(pixels);
    for (auto _ : state) {
        std::memcpy(copy.data(), source.data(), pixels * sizeof(float));
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * pixels));
    state.counters["pixels"] = static_cast<double>(pixels);
}
BENCHMARK(BM_CopyRenderedFloatsReference)
    ->ArgNames({"viewport"})
    ->Arg(1024)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

} // namespace

namespace {

using com::velorn::imaging::MedicalVolume;

const char* const kCh2 = VLMIP_MRICRON_TEMPLATES "/ch2.nii.gz";

class FirstRenderProbe : public GxRendererMipProjection2D {
public:
    using GxRendererMipProjection2D::ProjectPoints;
};

std::unique_ptr<MedicalVolume<unsigned short>> readCh2()
{
    try {
        return std::move(com::velorn::volumeio::NiftiReader::read(kCh2).volume);
    } catch (const std::exception&) {
        return nullptr;
    }
}

// Timed: the first Render of ch2 (181 x 217 x 181, mricron-data) into a 512 x 512 viewport on
// every processor, on an empty cache: bounds, projection and fit. Each iteration then times the
// projection alone for the same geometry on a second renderer, so that both see the same
// machine; projection_ms and x_projection are the median projection and the median ratio of the
// pairs.
void BM_FirstRenderCh2(benchmark::State& state)
{
    static const std::unique_ptr<MedicalVolume<unsigned short>> ch2 = readCh2();
    if (!ch2) {
        state.SkipWithError("cannot read ch2.nii.gz of mricron-data");
        return;
    }
    std::vector<double> projections, ratios;
    std::size_t pixels = 0;
    for (auto _ : state) {
        FirstRenderProbe renderer, projectionOnly;
        for (FirstRenderProbe* r : {&renderer, &projectionOnly}) {
            r->SetViewport(0, 0, 512, 512);
            r->SetVolume(ch2.get());
            r->SetAngularPosition(30.0);
        }
        const auto start = std::chrono::steady_clock::now();
        std::unique_ptr<GxRenderedImage> image(renderer.Render());
        benchmark::DoNotOptimize(image->getData());
        const double render = bench::secondsSince(start);
        state.SetIterationTime(render);
        pixels = std::size_t(image->getWidth()) * image->getHeight();

        const GxRenderedImage* cached = renderer.getImageFromCache(30.0);
        const GxVector3D<unsigned int> size(cached->getWidth(), cached->getHeight(), 1);
        const auto projectionStart = std::chrono::steady_clock::now();
        std::unique_ptr<GxRenderedImage> projection(
            projectionOnly.ProjectPoints(size, cached->worldToIndexMatrix, cached->indexToWorldMatrix));
        benchmark::DoNotOptimize(projection->getData());
        const double alone = bench::secondsSince(projectionStart);
        projections.push_back(alone);
        ratios.push_back(render / alone);
    }
    state.counters["pixels"] = static_cast<double>(pixels);
    state.counters["projection_ms"] = bench::median(projections) * 1e3;
    state.counters["x_projection"] = bench::median(ratios);
    state.counters["workers"] = com::velorn::getNumberOfProcessors();
}
BENCHMARK(BM_FirstRenderCh2)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace
