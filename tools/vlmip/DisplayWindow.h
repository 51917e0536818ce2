#pragma once

#include <GxDisplayWindow.h>
#include <GxRenderedImage.h>
#include <GxStudyView.h>

#include <vlVolumeIO/VolumeFileInfo.h>

#include "CommandLine.h"

#include <optional>
#include <string>
#include <vector>

namespace vlmip {

// The window (width) and level (centre) through which rendered values become grey levels,
// in the volume's rescaled units, as GxRendererBase::ApplyColourMap takes them, and how the
// tool describes it. The presets and the automatic rule are the library's (GxDisplayWindow), and
// so is the choice between a series' own window and the measured one (GxStudyView::ChooseWindow).
struct DisplayWindow {
    double width = 1.0;
    double level = 0.0;
    std::string description; // "angio preset (W 600, L 250 HU)", "auto (...)"

    // Where the window comes from when none is fixed: by default the series' own where it suits
    // the picture, else the measured one; --window-from series or auto (and --preset auto) decide.
    enum class Source { SeriesWhereItSuits, Series, Measured };

    // The names --preset takes: the presets' and "auto".
    static std::string presetNames();
    // Throws UsageError for an unknown name; "auto" is not a preset of fixed values.
    static DisplayWindow preset(const std::string& option, const std::string& name);

    // "--preset NAME", "--window W", "--level L" and "--window-from series|auto", the window
    // options of the commands that draw.
    static void addOptions(std::vector<OptionSpec>& options);
    // The window those options fix: none without them or for "--preset auto", which asks to
    // measure. Throws UsageError for a width without a level, a preset beside a window, a width
    // that is not positive, --window-from beside a fixed window.
    static std::optional<DisplayWindow> fromOptions(const ParsedArguments& arguments);
    static Source sourceFromOptions(const ParsedArguments& arguments);

    // The window a DICOM series gives (its Window Width and Center); none when the file gives none.
    static std::optional<DisplayWindow> ofFile(const com::velorn::volumeio::VolumeFileInfo& info);
    // Sets view up for the window from: the series' own from info for it to choose from, or none.
    // Returns the window the frames are then fixed to: fixed, or for Source::Series the series'
    // own, which input (as the messages name it) must then have (RuntimeException if not).
    static std::optional<DisplayWindow> prepare(const std::optional<DisplayWindow>& fixed, Source from,
                                                const com::velorn::volumeio::VolumeFileInfo& info,
                                                const std::string& input, GxStudyView& view);
    // The window frames are drawn through: the one prepare fixes, else the one the view chooses
    // (with note as automatic(view) gives it).
    static DisplayWindow choose(const std::optional<DisplayWindow>& fixed, Source from,
                                const com::velorn::volumeio::VolumeFileInfo& info, const std::string& input,
                                GxStudyView& view, std::string* note = nullptr);

    // The automatic window of GxDisplayWindow over image columns first .. last.
    static DisplayWindow automatic(const GxRenderedImage& image, double firstColumn, double lastColumn);
    // The window cine uses when none is fixed: the one the study view chooses (its series' window
    // where that suits the picture, else the one measured over the turn of the volume in the
    // view's mode, slab, crop box and sampling). note, when given, gets a line for the error
    // stream when the view passed the series' window over (naming both), and is emptied otherwise.
    static DisplayWindow automatic(GxStudyView& view, std::string* note = nullptr);
    // The window of a choice the view's rule made (GxStudyView::ChooseWindow), described; over
    // says what a measured one was measured over ("the volume in 6 projections of the turn").
    // note as for automatic(view, note).
    static DisplayWindow fromChoice(const GxStudyView::WindowChoice& choice, const std::string& over,
                                    std::string* note = nullptr);
};

} // namespace vlmip
