/*
 * Turns the options that place the picture in its frame into a ViewOptions and sets them on a
 * study view. addOptions declares the options with their checks, from reads the values through the
 * same parse functions, and applyTo hands the result to the view. The parse functions for zoom and
 * pan add their own limits to the plain reading of numbers.
 */
#include "ViewOptions.h"
#include "InputVolume.h"
#include "UsageError.h"

#include <GxStudyView.h>

#include <vlCore/Throwable.h>

#include <cmath>

namespace vlmip {

com::velorn::imaging::SpinAxis ViewOptions::parseAxis(const std::string& option, const std::string& text)
{
    try {
        return com::velorn::imaging::getSpinAxisFromName(text);
    } catch (const com::velorn::RuntimeException&) {
        // The library's exception becomes a UsageError, so that an unknown name counts as a
        // mistake in the command line and the message lists the names that are taken.
        throw UsageError(option + " " + (text.empty() ? "''" : text) +
                         ": expected head-foot, anterior-posterior or left-right");
    }
}

OptionSpec ViewOptions::axisOption()
{
    return {"--axis", "AXIS",
            "the patient axis to turn about: head-foot (default), anterior-posterior or left-right",
            [](const std::string& o, const std::string& v) { parseAxis(o, v); }};
}

double ViewOptions::parseViewZoom(const std::string& option, const std::string& text)
{
    const double zoom = parseFiniteNumber(option, text);
    // Zero and negative values get a simpler message than the range check below gives. Written as
    // a negation, the test would refuse a NaN too.
    if (!(zoom > 0.0)) throw UsageError(option + " " + text + ": the zoom must be greater than 0");
    if (zoom < kSmallestZoom || zoom > kLargestZoom) {
        throw UsageError(option + " " + text + ": the zoom must lie between " + formatNumber(kSmallestZoom) + " and " +
                         formatNumber(kLargestZoom) + " (1 fits the whole turn, above 1 magnifies)");
    }
    return zoom;
}

PanOffset ViewOptions::parsePan(const std::string& option, const std::string& text)
{
    const PanOffset pan = PanOffset::parse(option, text);
    // Each direction is limited by itself, and a value exactly at the limit passes.
    if (std::fabs(pan.x) > kLargestPan || std::fabs(pan.y) > kLargestPan) {
        throw UsageError(option + " " + text + ": X and Y must lie between -" + formatNumber(kLargestPan) + " and " +
                         formatNumber(kLargestPan) + " pixels");
    }
    return pan;
}

void ViewOptions::addOptions(std::vector<OptionSpec>& options)
{
    options.push_back(axisOption());
    options.push_back({"--size", "WxH", "viewport and frame size in pixels (default 512x512)",
                       [](const std::string& o, const std::string& v) { ViewportSize::parse(o, v); }});
    options.push_back({"--zoom", "Z",
                       "magnification, " + formatNumber(kSmallestZoom) + " to " + formatNumber(kLargestZoom) +
                           " (default 1: the whole turn fits the frame; above 1 magnifies)",
                       [](const std::string& o, const std::string& v) { parseViewZoom(o, v); }});
    options.push_back({"--pan", "X,Y", "move the picture by X pixels right and Y down (whole pixels; default 0,0)",
                       [](const std::string& o, const std::string& v) { parsePan(o, v); }});
    options.push_back({"--flip", "",
                       "turn the picture upside down (by default the head is at the top; anterior for the "
                       "anterior-posterior axis, the patient's right for left-right)",
                       nullptr});
}

ViewOptions ViewOptions::from(const ParsedArguments& arguments)
{
    ViewOptions view;
    // An option left out keeps the value that ViewOptions starts with.
    if (arguments.has("--axis")) view.axis = parseAxis("--axis", arguments.get("--axis"));
    if (arguments.has("--size")) view.viewport = ViewportSize::parse("--size", arguments.get("--size"));
    if (arguments.has("--zoom")) view.zoom = parseViewZoom("--zoom", arguments.get("--zoom"));
    if (arguments.has("--pan")) view.pan = parsePan("--pan", arguments.get("--pan"));
    // The option carries no value, so its presence is the whole answer.
    view.flip = arguments.has("--flip");
    return view;
}

double ViewOptions::applyTo(GxStudyView& view) const
{
    view.SetViewport(static_cast<int>(viewport.width), static_cast<int>(viewport.height));
    view.SetMagnification(zoom);
    view.SetPan(pan.x, pan.y);
    view.SetFlip(flip);
    // Asked last, when viewport, zoom, pan and flip are all set. The figure is the view's own, not
    // the zoom member.
    return view.GetShownMagnification();
}

int ViewOptions::withinOneTurn(int angle)
{
    // The remainder takes the sign of the angle in C++: -90 stays -90, adding 360 gives 270, and
    // the second remainder keeps it. For 725 the steps are 5, 365 and 5. The result lies in 0 to
    // 359, and reducing before adding keeps the sum from overflowing for very large angles.
    return ((angle % 360) + 360) % 360;
}

} // namespace vlmip
