#pragma once

#include "../ProjectionOptions.h"

#include <GxStudyView.h>
#include <SpinAxis.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace vlmip {

// One study view (GxStudyView) of a study turning about one spin axis with one set of projection
// settings, shared by every client that asks for those: projections do not depend on the
// viewport, the magnification, the pan or the flip, which each client sets on the view for its
// own frame while it holds it. So one study's projections are made and kept once however many
// clients turn it. After the first frame the rest of the turn is projected on a thread of its
// own (GxStudyView::BeginAside), from the angle shown outwards, and handed over group by group,
// so that turning soon only fits cached projections.
class SharedProjections {
public:
    // Throws UsageError for a crop box that holds no voxel of the volume.
    SharedProjections(std::shared_ptr<const GxStudyView::Volume> volume, com::velorn::imaging::SpinAxis axis,
                      const ProjectionOptions& projection);
    // Waits for the group of projections in progress, drops the rest.
    ~SharedProjections();
    SharedProjections(const SharedProjections&) = delete;
    SharedProjections& operator=(const SharedProjections&) = delete;

    // Runs work with the view held: one client at a time.
    template <typename Work> auto withView(Work&& work)
    {
        std::lock_guard<std::mutex> hold(viewMutex);
        return work(view);
    }

    // Starts projecting the turn in the background, nearest angles to fromAngle first, unless
    // that has started already.
    void projectTurnFrom(int fromAngle);
    // How many folded angles of the turn are projected, and how many the turn has (180, or 360
    // with a slab off the axis, whose views from behind differ).
    int getProjectedCount() const { return projected.load(); }
    int getTurnCount() const { return turn; }
    // Blocks until the background projection has handed over the whole turn (or was never
    // started); for tests and the benchmark.
    void waitForTurn();

private:
    void fill(std::vector<double> angles);

    std::mutex viewMutex;
    GxStudyView view;
    int turn;
    std::atomic<int> projected{0};
    std::atomic<bool> stopping{false};
    std::mutex fillMutex;
    std::condition_variable filled;
    bool fillStarted = false;
    bool fillDone = false;
    std::thread filler;
};

} // namespace vlmip
