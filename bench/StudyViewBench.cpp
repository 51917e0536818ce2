// The cine's fit: a batch of frames of cached projections fitted together through the study
// view, one frame a worker (GxStudyView::Render of many angles), against the same frames fitted
// one after another (Render of each angle), which was the cine's way.
#include "BenchVolumes.h"

#include <GxStudyView.h>

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

// A study view of the 512 x 512 x 256 phantom in a side x side viewport with the whole turn
// projected, and the angles of a batch of frames a few degrees apart.
struct FittedTurn {
    std::unique_ptr<GxStudyView> view;
    std::vector<double> angles;

    FittedTurn(int side, int frames)
    {
        view = std::make_unique<GxStudyView>(std::shared_ptr<const GxStudyView::Volume>(
            &bench::largePhantom(), [](const GxStudyView::Volume*) {}));
        view->SetViewport(side, side);
        std::vector<double> turn;
        for (int a = 0; a < 180; ++a) turn.push_back(a);
        view->ProjectAngles(turn);
        for (int f = 0; f < frames; ++f) angles.push_back(5.0 * f);
    }
};

void BM_FitFramesTogether(benchmark::State& state)
{
    FittedTurn turn(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    for (auto _ : state) {
        const std::vector<std::unique_ptr<GxRenderedImage>> pictures = turn.view->Render(turn.angles);
        benchmark::DoNotOptimize(pictures.back()->getData());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * turn.angles.size()));
}
BENCHMARK(BM_FitFramesTogether)
    ->ArgNames({"side", "frames"})
    ->Args({512, 30})
    ->Args({1024, 30})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// Reference: the same frames, one Render each, kept for the batch as the cine keeps them until
// they go through the window.
void BM_FitFramesOneAfterAnotherReference(benchmark::State& state)
{
    FittedTurn turn(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    for (auto _ : state) {
        std::vector<std::unique_ptr<GxRenderedImage>> pictures;
        for (const double angle : turn.angles) pictures.push_back(turn.view->Render(angle));
        benchmark::DoNotOptimize(pictures.back()->getData());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * turn.angles.size()));
}
BENCHMARK(BM_FitFramesOneAfterAnotherReference)
    ->ArgNames({"side", "frames"})
    ->Args({512, 30})
    ->Args({1024, 30})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
