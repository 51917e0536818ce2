/*
 * Pools a fixed-size sample from each volume of a study, then picks one display window from the
 * pool. Call add once for each volume while its view shows it, then choose, which leaves the pool
 * as it was.
 */
#include "VolumesWindow.h"

#include <GxDisplayWindow.h>
#include <GxRendererProjection2D.h>

#include <algorithm>
#include <iterator>

namespace vlmip {

void VolumesWindow::add(GxStudyView& view)
{
    std::vector<float> pixels = GxDisplayWindow::measuredPixels(view.GetRenderer());
    ++volumes;
    if (pixels.empty()) return;
    std::sort(pixels.begin(), pixels.end());
    const std::size_t last = pixels.size() - 1;
    // With two pixels last is 1, so k up to 2047 gives index 0 and k from 2048 gives index 1: each
    // value enters the pool 2048 times. A single pixel is repeated 4096 times.
    for (std::size_t k = 0; k < kPixelsPerVolume; ++k) {
        // Rounded to the nearest order statistic: the lowest and the highest are always kept.
        pooled.push_back(pixels[(k * last + (kPixelsPerVolume - 1) / 2) / (kPixelsPerVolume - 1)]);
    }
}

DisplayWindow VolumesWindow::choose(const std::optional<DisplayWindow>& series, std::string* note) const
{
    std::vector<float> pixels = pooled; // the automatic window reorders what it measures
    bool any = false;
    const GxDisplayWindow measured = GxDisplayWindow::automatic(pixels, &any);
    const std::optional<GxDisplayWindow> own =
        series ? std::optional<GxDisplayWindow>(GxDisplayWindow{series->width, series->level}) : std::nullopt;
    return DisplayWindow::fromChoice(GxStudyView::ChooseWindow(measured, any, pooled, own),
                                     "the volume in " + std::to_string(std::size(GxDisplayWindow::kMeasuredAngles)) +
                                         " projections of the turn of each of its " + std::to_string(volumes) +
                                         " volumes",
                                     note);
}

} // namespace vlmip
