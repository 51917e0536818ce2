// A full turn on an empty cache: SetAngularPosition and Render for 0..359 degrees, 512 x 512 x 256
// into a 512 x 512 viewport, on every processor. 180 projections are made (a and a + 180 share
// one); the other 180 renders are cache hits. Reference: 180 plain all-core reads of the volume.
// Counters: cache_bytes, the heap the cache holds after the turn (its peak: the cache only grows),
// and projections. Then the same turn with its projections made together by ProjectAngles.
// The reads are at the machine's speed (ReadReference.h).
#include "BenchVolumes.h"
#include "ReadReference.h"

#include <GxRendererMipProjection2D.h>
#include <GxRendererProjection2D.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

constexpr int kProjections = 180;

// Bytes of heap in use (ordinary and mapped chunks), or 0 where it cannot be read.
double heapInUse()
{
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33))
    const struct mallinfo2 info = mallinfo2();
    return static_cast<double>(info.uordblks + info.hblkhd);
#else
    return 0.0;
#endif
}

class CacheProbe : public GxRendererMipProjection2D {
public:
    std::size_t pixelBytes() const
    {
        std::size_t bytes = 0;
        for (const auto& entry : imageCache)
            bytes += std::size_t(entry.second->getWidth()) * entry.second->getHeight() * sizeof(float);
        return bytes;
    }
};

void BM_SweepEmptyCache(benchmark::State& state)
{
    const auto& volume = bench::largePhantom();
    double cacheBytes = 0.0, pixelBytes = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        const double before = heapInUse();
        auto renderer = std::make_unique<CacheProbe>();
        renderer->SetViewport(0, 0, 512, 512);
        renderer->SetVolume(&volume);
        state.ResumeTiming();
        for (int angle = 0; angle < 360; ++angle) {
            renderer->SetAngularPosition(angle);
            std::unique_ptr<GxRenderedImage> image(renderer->Render());
            benchmark::DoNotOptimize(image->getData());
        }
        state.PauseTiming();
        cacheBytes = heapInUse() - before;
        pixelBytes = static_cast<double>(renderer->pixelBytes());
        renderer.reset();
        state.ResumeTiming();
    }
    state.counters["cache_bytes"] = cacheBytes;
    state.counters["cache_pixel_bytes"] = pixelBytes;
    state.counters["projections"] = kProjections;
}
BENCHMARK(BM_SweepEmptyCache)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// 180 reads of the volume at the machine's speed (ReadReference.h), only the reads timed.
void BM_SweepReadReference(benchmark::State& state)
{
    const auto& volume = bench::largePhantom();
    for (auto _ : state) {
        double seconds = 0.0;
        for (int i = 0; i < kProjections; ++i) {
            const bench::MachineRead read = bench::readAtMachineSpeed(volume);
            benchmark::DoNotOptimize(read.sum);
            seconds += read.seconds;
        }
        state.SetIterationTime(seconds);
    }
    state.counters["projections"] = kProjections;
}
BENCHMARK(BM_SweepReadReference)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

namespace {

std::vector<double> foldedTurn()
{
    std::vector<double> angles;
    for (int angle = 0; angle < kProjections; ++angle) angles.push_back(angle);
    return angles;
}

template <class Renderer>
std::unique_ptr<Renderer> rendererOfThePhantom()
{
    auto renderer = std::make_unique<Renderer>();
    renderer->SetViewport(0, 0, 512, 512);
    renderer->SetVolume(&bench::largePhantom());
    return renderer;
}

// The 180 folded angles of a turn through ProjectAngles on an empty cache: the MIP renderer's
// (mode -1), then GxRendererProjection2D's in each mode (0 maximum, 1 minimum, 2 average) and
// sampling (0 NearestColumn, 1 Linear). References: 180 all-core reads of the volume
// (BM_SweepReadReference); for Linear, the same mode's NearestColumn turn.
void BM_ProjectAnglesTurn(benchmark::State& state)
{
    const std::vector<double> angles = foldedTurn();
    const auto mode = static_cast<int>(state.range(0));
    const GxProjectionSampling sampling =
        state.range(1) != 0 ? GxProjectionSampling::Linear : GxProjectionSampling::NearestColumn;
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<GxRendererMipProjection2D> mip;
        std::unique_ptr<GxRendererProjection2D> modes;
        if (mode < 0) {
            mip = rendererOfThePhantom<GxRendererMipProjection2D>();
        } else {
            modes = rendererOfThePhantom<GxRendererProjection2D>();
            modes->SetSampling(sampling);
            modes->SetProjectionMode(static_cast<GxProjectionMode>(mode));
            // The volume's lowest value, measured once per volume, is not part of a turn.
            modes->ProjectAngles({0.0});
            modes->SetProjectionMode(GxProjectionMode::maximum);
            modes->SetProjectionMode(static_cast<GxProjectionMode>(mode));
        }
        state.ResumeTiming();
        benchmark::DoNotOptimize(mip ? mip->ProjectAngles(angles) : modes->ProjectAngles(angles));
        state.PauseTiming();
        mip.reset();
        modes.reset();
        state.ResumeTiming();
    }
    state.counters["projections"] = kProjections;
}
BENCHMARK(BM_ProjectAnglesTurn)
    ->ArgNames({"mode", "sampling"})
    ->Args({-1, 0})
    ->ArgsProduct({{0, 1, 2}, {0, 1}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// The turn of BM_ProjectAnglesTurn in one mode with Linear sampling, each paired with the same
// turn with NearestColumn made right after it, so that both see the same machine: x_nearest is the
// median ratio of the pairs (the timed figure is the Linear turn).
void BM_ProjectAnglesTurnLinearAgainstNearest(benchmark::State& state)
{
    const std::vector<double> angles = foldedTurn();
    const auto mode = static_cast<GxProjectionMode>(state.range(0));
    const auto turn = [&](GxProjectionSampling sampling) {
        auto renderer = rendererOfThePhantom<GxRendererProjection2D>();
        renderer->SetSampling(sampling);
        renderer->SetProjectionMode(mode);
        // The volume's lowest value, measured once per volume, is not part of a turn.
        renderer->ProjectAngles({0.0});
        renderer->SetProjectionMode(mode == GxProjectionMode::maximum ? GxProjectionMode::minimum
                                                                      : GxProjectionMode::maximum);
        renderer->SetProjectionMode(mode);
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(renderer->ProjectAngles(angles));
        return bench::secondsSince(start);
    };
    std::vector<double> ratios;
    for (auto _ : state) {
        const double linear = turn(GxProjectionSampling::Linear);
        state.SetIterationTime(linear);
        ratios.push_back(linear / turn(GxProjectionSampling::NearestColumn));
    }
    state.counters["projections"] = kProjections;
    state.counters["x_nearest"] = bench::median(ratios);
}
BENCHMARK(BM_ProjectAnglesTurnLinearAgainstNearest)
    ->ArgNames({"mode"})
    ->DenseRange(0, 2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// A full turn of 360 frames into 512 x 512 on an empty cache, the projections made first through
// ProjectAngles. Reference: BM_SweepReadReference.
void BM_SweepBatchedEmptyCache(benchmark::State& state)
{
    const std::vector<double> angles = foldedTurn();
    for (auto _ : state) {
        state.PauseTiming();
        auto renderer = rendererOfThePhantom<GxRendererMipProjection2D>();
        state.ResumeTiming();
        renderer->ProjectAngles(angles);
        for (int angle = 0; angle < 360; ++angle) {
            renderer->SetAngularPosition(angle);
            std::unique_ptr<GxRenderedImage> image(renderer->Render());
            benchmark::DoNotOptimize(image->getData());
        }
        state.PauseTiming();
        renderer.reset();
        state.ResumeTiming();
    }
    state.counters["projections"] = kProjections;
}
BENCHMARK(BM_SweepBatchedEmptyCache)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
