// The modes read front to back (Mida, LocalMaximum, DepthOfMaximum) over a whole turn of the
// 512 x 512 x 256 phantom on every processor: ProjectAngles of the 360 whole degrees on an empty
// cache, against the maximum-intensity projection's whole turn made right before it in the same
// iteration, the same angles, sampling and viewport. Arguments: the mode (3 Mida, 4 LocalMaximum,
// 5 DepthOfMaximum) and the sampling (0 NearestColumn, 1 Linear).
//
// The maximum's turn makes 180 projections (a view from behind is the mirror of the view in
// front), the modes' 360: x_mip is the median ratio of the two turns, x_each the median ratio per
// projection made (x_mip / 2); mip_ms the maximum's median turn.
#include "BenchVolumes.h"

#include <GxRendererProjection2D.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace {

double secondsOf(GxRendererProjection2D& renderer, const std::vector<double>& angles)
{
    // Changing the mode empties the cache.
    const GxProjectionMode mode = renderer.GetProjectionMode();
    renderer.SetProjectionMode(mode == GxProjectionMode::maximum ? GxProjectionMode::minimum : GxProjectionMode::maximum);
    renderer.SetProjectionMode(mode);
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(renderer.ProjectAngles(angles));
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

void setUp(GxRendererProjection2D& renderer, GxProjectionMode mode, GxProjectionSampling sampling)
{
    renderer.SetViewport(0, 0, 512, 512);
    renderer.SetVolume(&bench::largePhantom());
    renderer.SetProjectionMode(mode);
    renderer.SetSampling(sampling);
    // The volume's range measured, and the workers warmed.
    renderer.ProjectAngles({90.0});
}

void BM_FrontToBackTurn(benchmark::State& state)
{
    const auto mode = static_cast<GxProjectionMode>(state.range(0));
    const GxProjectionSampling sampling =
        state.range(1) != 0 ? GxProjectionSampling::Linear : GxProjectionSampling::NearestColumn;
    GxRendererProjection2D maximum, modes;
    setUp(maximum, GxProjectionMode::maximum, sampling);
    setUp(modes, mode, sampling);
    if (mode == GxProjectionMode::LocalMaximum) modes.SetLocalMaximumThreshold(300.0);
    std::vector<double> angles;
    for (int angle = 0; angle < 360; ++angle) angles.push_back(angle);
    std::vector<double> turns, ratios;
    for (auto _ : state) {
        const double reference = secondsOf(maximum, angles);
        const double turn = secondsOf(modes, angles);
        state.SetIterationTime(turn);
        turns.push_back(reference);
        ratios.push_back(turn / reference);
    }
    state.counters["mip_ms"] = median(turns) * 1e3;
    state.counters["x_mip"] = median(ratios);
    state.counters["x_each"] = median(ratios) * 0.5;
}
BENCHMARK(BM_FrontToBackTurn)
    ->ArgNames({"mode", "sampling"})
    ->ArgsProduct({{3, 4, 5}, {0, 1}})
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
