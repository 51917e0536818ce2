#pragma once

#include "DisplayWindow.h"

#include <GxStudyView.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace vlmip {

// The window of a cine over the volumes of a 4-D study when none is fixed: the pixels that show
// each volume, as the view measures them for its automatic window (GxDisplayWindow::measuredPixels:
// projections of its turn in the view's mode, slab, crop box and sampling), pooled so that every
// volume counts alike, and the choice between their automatic window and the series' own by the
// view's rule (GxStudyView::ChooseWindow). The volumes are added one at a time; none is kept.
class VolumesWindow {
public:
    // Adds the pixels of the volume view shows.
    void add(GxStudyView& view);
    std::size_t volumeCount() const { return volumes; }

    // The window for all the frames: series where it suits the pooled pixels (none: the
    // measured one). note as DisplayWindow::automatic gives it.
    DisplayWindow choose(const std::optional<DisplayWindow>& series, std::string* note = nullptr) const;

    // What a volume leaves of its pixels: this many evenly spaced order statistics of them, so
    // that a volume of many pixels counts no more than one of few, whatever the volumes hold.
    static constexpr std::size_t kPixelsPerVolume = 4096;

private:
    std::vector<float> pooled;
    std::size_t volumes = 0;
};

} // namespace vlmip
