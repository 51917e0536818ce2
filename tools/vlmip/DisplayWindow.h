#pragma once

#include <GxDisplayWindow.h>
#include <GxRenderedImage.h>

#include <vlVolumeIO/VolumeFileInfo.h>

#include "CommandLine.h"

#include <optional>
#include <string>
#include <vector>

class GxStudyView;

namespace vlmip {

// The window (width) and level (centre) through which rendered values become grey levels,
// in the volume's rescaled units, as GxRendererBase::ApplyColourMap takes them, and how the
// tool describes it. The presets and the automatic rule are the library's (GxDisplayWindow).
struct DisplayWindow {
    double width = 1.0;
    double level = 0.0;
    std::string description; // "angio preset (W 600, L 250 HU)", "auto (...)"

    // The names --preset takes: the presets' and "auto".
    static std::string presetNames();
    // Throws UsageError for an unknown name; "auto" is not a preset of fixed values.
    static DisplayWindow preset(const std::string& option, const std::string& name);

    // "--preset NAME", "--window W" and "--level L", the window options of the commands that draw.
    static void addOptions(std::vector<OptionSpec>& options);
    // The window those options fix: none without them or for "--preset auto", which asks to
    // measure. Throws UsageError for a width without a level, a preset beside a window, a width
    // that is not positive.
    static std::optional<DisplayWindow> fromOptions(const ParsedArguments& arguments);
    // The window frames are drawn through: the one fixed, else (unless "--preset auto") the
    // series' own from info, else the one the view measures.
    static DisplayWindow choose(const std::optional<DisplayWindow>& fixed, bool presetGiven,
                                const com::velorn::volumeio::VolumeFileInfo& info, GxStudyView& view);

    // The window a DICOM series gives (its Window Width and Center), which is the default when
    // no window is asked for; none when the file gives none.
    static std::optional<DisplayWindow> ofFile(const com::velorn::volumeio::VolumeFileInfo& info);

    // The automatic window of GxDisplayWindow over image columns first .. last.
    static DisplayWindow automatic(const GxRenderedImage& image, double firstColumn, double lastColumn);
    // The window cine uses when none is given: the study view's automatic window, measured over
    // the turn of the volume in the view's mode, slab, crop box and sampling.
    static DisplayWindow automatic(GxStudyView& view);
};

} // namespace vlmip
