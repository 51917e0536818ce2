// Render at a cached angle (bounds, cache hit, bilinear fit of the projection into a new image),
// against a plain copy of as many floats as the image has. One core: only the projection runs
// on worker threads, and it is cached before the timing starts.
#include "BenchVolumes.h"

#include <GxRendererMipProjection2D.h>

#include <benchmark/benchmark.h>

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
