/*
 * Turns the window options of the drawing commands into a width and level with wording for the
 * tool's messages, or leaves the choice to the study view. fromOptions gives the fixed window, if
 * the arguments name one, and sourceFromOptions says where the window comes from otherwise.
 * prepare takes both and either returns a window to fix or tells the view which series window it
 * may consider, so it has to run before the view chooses; choose does the two in that order. What
 * the view chose gets its description in fromChoice.
 */
#include "DisplayWindow.h"
#include "InputVolume.h"
#include "OptionValues.h"
#include "UsageError.h"

#include <GxStudyView.h>

#include <vlCore/Throwable.h>

#include <cmath>
#include <iterator>

namespace vlmip {

namespace {

// With anyValues false the text says W 1, L 0 in fixed words while the numbers are passed on from
// measured, so the two agree only as long as the measuring rule returns 1 and 0 when it finds
// nothing.
DisplayWindow describedAutomatic(const GxDisplayWindow& measured, bool anyValues, const std::string& over)
{
    if (!anyValues) return {measured.width, measured.level, "auto (no values to measure: W 1, L 0)"};
    return {measured.width, measured.level,
            "auto (W " + formatNumber(measured.width) + ", L " + formatNumber(measured.level) +
                ": 25th to 99.5th percentile of " + over + ")"};
}

DisplayWindow describedSeries(const GxDisplayWindow& own)
{
    return {own.width, own.level,
            "the series' own (W " + formatNumber(own.width) + ", L " + formatNumber(own.level) +
                ": its Window Width and Center)"};
}

} // namespace

std::string DisplayWindow::presetNames()
{
    std::string names;
    // Each name brings its own comma, so "auto" can follow directly, and an empty preset list
    // still gives a correct "auto".
    for (const GxDisplayWindow::Preset& p : GxDisplayWindow::presets()) names += std::string(p.name) + ", ";
    return names + "auto";
}

DisplayWindow DisplayWindow::preset(const std::string& option, const std::string& name)
{
    const GxDisplayWindow::Preset* p = GxDisplayWindow::findPreset(name);
    // "auto" is not handled here: addOptions and fromOptions both sort it out before they call. An
    // empty name is shown as '' so that the message has no gap.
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
                     " (default: a DICOM series' own window where it suits the picture, else auto: measured over "
                     "projections of the turn, where they show the volume)",
                 [](const std::string& n, const std::string& v) {
                     // The returned window is dropped; the call is made for the UsageError an
                     // unknown name throws.
                     if (v != "auto") preset(n, v);
                 }});
    o.push_back({"--window", "W", "window width in the volume's units (with --level)",
                 [](const std::string& n, const std::string& v) { parseFiniteNumber(n, v); }});
    o.push_back({"--level", "L", "window centre in the volume's units (with --window)",
                 [](const std::string& n, const std::string& v) { parseFiniteNumber(n, v); }});
    o.push_back({"--window-from", "series|auto",
                 "series: the series' own window even where it saturates more than half of what shows the volume; "
                 "auto: the measured one (default: the series' own where it suits, else auto)",
                 [](const std::string& n, const std::string& v) {
                     if (v != "series" && v != "auto") throw UsageError(n + " " + (v.empty() ? "''" : v) + ": expected series or auto");
                 }});
}

std::optional<DisplayWindow> DisplayWindow::fromOptions(const ParsedArguments& arguments)
{
    const bool window = arguments.has("--window"), level = arguments.has("--level");
    // Past this test window and level are equal, so window alone stands for both options below.
    if (window != level) throw UsageError(window ? "--window needs --level L" : "--level needs --window W");
    if (window && arguments.has("--preset")) throw UsageError("give either --preset or --window and --level, not both");
    // "--preset auto" fixes nothing, so it does not count here and may stand beside --window-from.
    const bool fixedPreset = arguments.has("--preset") && arguments.get("--preset") != "auto";
    if ((window || fixedPreset) && arguments.has("--window-from")) {
        throw UsageError("--window-from chooses between the series' window and the measured one; give it or a fixed "
                         "window (--preset NAME, --window and --level), not both");
    }
    if (window) {
        DisplayWindow w;
        const std::string& widthText = arguments.get("--window");
        w.width = parseFiniteNumber("--window", widthText);
        // The negated comparison refuses 0 and negative widths, and would refuse a NaN too, which
        // "width <= 0.0" would let through.
        if (!(w.width > 0.0)) throw UsageError("--window " + widthText + ": the window width must be greater than 0");
        w.level = parseFiniteNumber("--level", arguments.get("--level"));
        w.description = "W " + formatNumber(w.width) + ", L " + formatNumber(w.level);
        return w;
    }
    if (fixedPreset) return preset("--preset", arguments.get("--preset"));
    // No window option, "--preset auto" and --window-from alone all end here; sourceFromOptions
    // tells them apart.
    return std::nullopt;
}

DisplayWindow::Source DisplayWindow::sourceFromOptions(const ParsedArguments& arguments)
{
    // A missing option reads as an empty string, matches neither word and so falls through to the
    // default.
    const std::string from = arguments.getOr("--window-from", "");
    if (from == "series") {
        if (arguments.getOr("--preset", "") == "auto") {
            throw UsageError("--preset auto measures the window; --window-from series asks for the series' own");
        }
        return Source::Series;
    }
    // A fixed preset also ends up as Measured, without effect, because prepare returns the fixed
    // window before it looks at the source.
    if (from == "auto" || arguments.has("--preset")) return Source::Measured;
    return Source::SeriesWhereItSuits;
}

std::optional<DisplayWindow> DisplayWindow::ofFile(const com::velorn::volumeio::VolumeFileInfo& info)
{
    // A window that is not finite cannot be drawn through; it counts as none.
    if (!info.hasWindow() || !std::isfinite(info.windowWidth) || !std::isfinite(info.windowCenter)) return std::nullopt;
    return describedSeries({info.windowWidth, info.windowCenter});
}

std::optional<DisplayWindow> DisplayWindow::prepare(const std::optional<DisplayWindow>& fixed, Source from,
                                                    const com::velorn::volumeio::VolumeFileInfo& info,
                                                    const std::string& input, GxStudyView& view)
{
    // A fixed window wins over the source and over the file, and the view is left untouched.
    if (fixed) return fixed;
    const std::optional<DisplayWindow> own = ofFile(info);
    if (from == Source::Series) {
        // Whether the series has a window is known only from the file's info, so this cannot be
        // refused along with the other option errors in fromOptions.
        if (!own) {
            throw com::velorn::RuntimeException("--window-from series: " + input +
                                                    " gives no window of its own (a DICOM series' Window Width and "
                                                    "Center); --window-from auto measures one",
                                                com::velorn::kIllegalArgumentException);
        }
        return own;
    }
    // Both branches set the view's series window. Without the else branch, one set for an earlier
    // input would still take part in the view's choice.
    if (from == Source::SeriesWhereItSuits && own) {
        view.SetSeriesWindow(GxDisplayWindow{own->width, own->level});
    } else {
        view.SetSeriesWindow(std::nullopt);
    }
    return std::nullopt;
}

DisplayWindow DisplayWindow::choose(const std::optional<DisplayWindow>& fixed, Source from,
                                    const com::velorn::volumeio::VolumeFileInfo& info, const std::string& input,
                                    GxStudyView& view, std::string* note)
{
    // Cleared here as well because a fixed window returns on the next line, before automatic gets
    // to empty the note.
    if (note != nullptr) note->clear();
    if (const std::optional<DisplayWindow> prepared = prepare(fixed, from, info, input, view)) return *prepared;
    return automatic(view, note);
}

DisplayWindow DisplayWindow::automatic(const GxRenderedImage& image, double firstColumn, double lastColumn)
{
    // Filled through the last argument: it tells a window measured from pixels from one given for
    // lack of values, which the numbers alone do not show.
    bool measured = false;
    const GxDisplayWindow window = GxDisplayWindow::automatic(image, firstColumn, lastColumn, &measured);
    return describedAutomatic(window, measured, "the frame");
}

DisplayWindow DisplayWindow::automatic(GxStudyView& view, std::string* note)
{
    // The count in the text is taken from the array of angles, so it stays right when angles are
    // added or removed.
    return fromChoice(view.ChooseWindow(),
                      "the volume in " + std::to_string(std::size(GxDisplayWindow::kMeasuredAngles)) +
                          " projections of the turn",
                      note);
}

DisplayWindow DisplayWindow::fromChoice(const GxStudyView::WindowChoice& choice, const std::string& over,
                                        std::string* note)
{
    if (note != nullptr) {
        note->clear();
        // The view's own note is extended by the option that overrules its choice; an empty one
        // adds nothing, and note stays empty.
        if (!choice.note.empty()) *note = choice.note + " (--window-from series keeps the series' own)";
    }
    if (choice.source == GxStudyView::WindowChoice::Source::Series) return describedSeries(choice.window);
    // Worded as fromOptions words --window and --level, so a fixed window reads the same by either
    // route.
    if (choice.source == GxStudyView::WindowChoice::Source::Fixed) {
        return {choice.window.width, choice.window.level,
                "W " + formatNumber(choice.window.width) + ", L " + formatNumber(choice.window.level)};
    }
    return describedAutomatic(choice.window, choice.measured, over);
}

} // namespace vlmip
