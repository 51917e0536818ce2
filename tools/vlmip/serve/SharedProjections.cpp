#include "SharedProjections.h"

#include <GxRendererProjection2D.h>

#include <algorithm>
#include <cstdlib>

namespace vlmip {

namespace {

// The first group is small, so that the angles next to the one shown arrive soon; the others
// larger, as one pass over the volume serves many angles at once, but small enough that a
// view going away waits little for the group in progress.
constexpr std::size_t kFirstGroup = 15;
constexpr std::size_t kLaterGroup = 45;

} // namespace

SharedProjections::SharedProjections(std::shared_ptr<const GxStudyView::Volume> volume,
                                     com::velorn::imaging::SpinAxis axis, const ProjectionOptions& projection)
    : view(std::move(volume), axis)
{
    projection.applyTo(view);
    const GxProjectionSettings settings = view.GetProjectionSettings();
    turn = settings.hasSlab() && settings.slabOffset != 0.0 ? 360 : 180;
}

SharedProjections::~SharedProjections()
{
    stopping = true;
    if (filler.joinable()) filler.join();
}

void SharedProjections::projectTurnFrom(int fromAngle)
{
    {
        std::lock_guard<std::mutex> hold(fillMutex);
        if (fillStarted) return;
        fillStarted = true;
    }
    const int start = ((fromAngle % turn) + turn) % turn;
    std::vector<double> angles;
    for (int distance = 0; distance <= turn / 2; ++distance) {
        angles.push_back((start + distance) % turn);
        if (distance != 0 && distance != turn - distance) angles.push_back((start - distance + turn) % turn);
    }
    angles.resize(std::min<std::size_t>(angles.size(), static_cast<std::size_t>(turn)));
    filler = std::thread([this, angles = std::move(angles)]() mutable { fill(std::move(angles)); });
}

void SharedProjections::fill(std::vector<double> angles)
{
    std::unique_ptr<GxStudyView::Aside> aside = withView([](GxStudyView& v) { return v.BeginAside(); });
    std::size_t next = 0;
    while (aside && next < angles.size() && !stopping) {
        const std::size_t count = std::min(angles.size() - next, next == 0 ? kFirstGroup : kLaterGroup);
        const std::vector<double> group(angles.begin() + static_cast<std::ptrdiff_t>(next),
                                        angles.begin() + static_cast<std::ptrdiff_t>(next + count));
        aside->ProjectAngles(group);
        next += count;
        const int adopted = withView([&](GxStudyView& v) {
            const int taken = v.AdoptAside(*aside);
            int cached = 0;
            for (const double angle : angles) cached += v.GetRenderer().isImageInCache(angle) ? 1 : 0;
            projected = cached;
            return taken;
        });
        if (adopted < 0) break; // the view projects something else now; nothing made here fits
    }
    std::lock_guard<std::mutex> hold(fillMutex);
    fillDone = true;
    filled.notify_all();
}

void SharedProjections::waitForTurn()
{
    std::unique_lock<std::mutex> hold(fillMutex);
    filled.wait(hold, [this] { return !fillStarted || fillDone; });
}

} // namespace vlmip
