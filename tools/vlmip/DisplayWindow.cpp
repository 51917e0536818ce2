#include "DisplayWindow.h"
#include "InputVolume.h"
#include "UsageError.h"

#include <GxStudyView.h>

#include <iterator>

namespace vlmip {

namespace {

DisplayWindow describedAutomatic(const GxDisplayWindow& measured, bool anyValues, const std::string& over)
{
    if (!anyValues) return {measured.width, measured.level, "auto (no values to measure: W 1, L 0)"};
    return {measured.width, measured.level,
            "auto (W " + formatNumber(measured.width) + ", L " + formatNumber(measured.level) +
                ": 25th to 99.5th percentile of " + over + ")"};
}

} // namespace

std::string DisplayWindow::presetNames()
{
    std::string names;
    for (const GxDisplayWindow::Preset& p : GxDisplayWindow::presets()) names += std::string(p.name) + ", ";
    return names + "auto";
}

DisplayWindow DisplayWindow::preset(const std::string& option, const std::string& name)
{
    const GxDisplayWindow::Preset* p = GxDisplayWindow::findPreset(name);
    if (p == nullptr) {
        throw UsageError(option + " " + (name.empty() ? "''" : name) + ": expected one of " + presetNames());
    }
    return {p->width, p->level,
            std::string(p->label) + " preset (W " + formatNumber(p->width) + ", L " + formatNumber(p->level) + " HU)"};
}

std::optional<DisplayWindow> DisplayWindow::ofFile(const com::velorn::volumeio::VolumeFileInfo& info)
{
    if (!info.hasWindow()) return std::nullopt;
    return DisplayWindow{info.windowWidth, info.windowCenter,
                         "the series' own (W " + formatNumber(info.windowWidth) + ", L " + formatNumber(info.windowCenter) +
                             ": its Window Width and Center)"};
}

DisplayWindow DisplayWindow::automatic(const GxRenderedImage& image, double firstColumn, double lastColumn)
{
    bool measured = false;
    const GxDisplayWindow window = GxDisplayWindow::automatic(image, firstColumn, lastColumn, &measured);
    return describedAutomatic(window, measured, "the frame");
}

DisplayWindow DisplayWindow::automatic(GxStudyView& view)
{
    bool measured = false;
    const GxDisplayWindow window = view.AutomaticWindow(&measured);
    return describedAutomatic(window, measured,
                              "the volume in " + std::to_string(std::size(GxDisplayWindow::kMeasuredAngles)) +
                                  " projections of the turn");
}

} // namespace vlmip
