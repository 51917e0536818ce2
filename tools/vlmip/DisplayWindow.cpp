#include "DisplayWindow.h"
#include "InputVolume.h"
#include "OptionValues.h"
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

void DisplayWindow::addOptions(std::vector<OptionSpec>& o)
{
    o.push_back({"--preset", "NAME",
                 "window preset: " + presetNames() +
                     " (default: a DICOM series' own window, else auto: measured over projections of the turn, "
                     "where they show the volume)",
                 [](const std::string& n, const std::string& v) {
                     if (v != "auto") preset(n, v);
                 }});
    o.push_back({"--window", "W", "window width in the volume's units (with --level)",
                 [](const std::string& n, const std::string& v) { parseFiniteNumber(n, v); }});
    o.push_back({"--level", "L", "window centre in the volume's units (with --window)",
                 [](const std::string& n, const std::string& v) { parseFiniteNumber(n, v); }});
}

std::optional<DisplayWindow> DisplayWindow::fromOptions(const ParsedArguments& arguments)
{
    const bool window = arguments.has("--window"), level = arguments.has("--level");
    if (window != level) throw UsageError(window ? "--window needs --level L" : "--level needs --window W");
    if (window && arguments.has("--preset")) throw UsageError("give either --preset or --window and --level, not both");
    if (window) {
        DisplayWindow w;
        const std::string& widthText = arguments.get("--window");
        w.width = parseFiniteNumber("--window", widthText);
        if (!(w.width > 0.0)) throw UsageError("--window " + widthText + ": the window width must be greater than 0");
        w.level = parseFiniteNumber("--level", arguments.get("--level"));
        w.description = "W " + formatNumber(w.width) + ", L " + formatNumber(w.level);
        return w;
    }
    if (arguments.has("--preset") && arguments.get("--preset") != "auto") {
        return preset("--preset", arguments.get("--preset"));
    }
    return std::nullopt;
}

DisplayWindow DisplayWindow::choose(const std::optional<DisplayWindow>& fixed, bool presetGiven,
                                    const com::velorn::volumeio::VolumeFileInfo& info, GxStudyView& view)
{
    if (fixed) return *fixed;
    if (!presetGiven) {
        if (const std::optional<DisplayWindow> own = ofFile(info)) return *own;
    }
    return automatic(view);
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
