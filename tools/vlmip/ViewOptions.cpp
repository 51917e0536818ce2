#include "ViewOptions.h"
#include "InputVolume.h"
#include "UsageError.h"

#include <GxMipViewSettings.h>
#include <GxRendererMipProjection2D.h>

#include <cmath>

namespace vlmip {

double ViewOptions::parseViewZoom(const std::string& option, const std::string& text)
{
    const double zoom = parseFiniteNumber(option, text);
    if (!(zoom > 0.0)) throw UsageError(option + " " + text + ": the zoom must be greater than 0");
    const double smallest = GxRendererVolumeConstrained2D::kSmallestUserZoom;
    const double largest = GxRendererVolumeConstrained2D::kLargestUserZoom;
    if (zoom < smallest || zoom > largest) {
        throw UsageError(option + " " + text + ": the zoom must lie between " + formatNumber(smallest) + " and " +
                         formatNumber(largest) + " (above 1 shows the volume smaller)");
    }
    return zoom;
}

PanOffset ViewOptions::parsePan(const std::string& option, const std::string& text)
{
    const PanOffset pan = PanOffset::parse(option, text);
    if (std::fabs(pan.x) > kLargestPan || std::fabs(pan.y) > kLargestPan) {
        throw UsageError(option + " " + text + ": X and Y must lie between -" + formatNumber(kLargestPan) + " and " +
                         formatNumber(kLargestPan) + " pixels");
    }
    return pan;
}

void ViewOptions::addOptions(std::vector<OptionSpec>& options)
{
    options.push_back({"--size", "WxH", "viewport and frame size in pixels (default 512x512)",
                       [](const std::string& o, const std::string& v) { ViewportSize::parse(o, v); }});
    options.push_back({"--zoom", "Z",
                       "the renderer's zoom, " + formatNumber(GxRendererVolumeConstrained2D::kSmallestUserZoom) +
                           " to " + formatNumber(GxRendererVolumeConstrained2D::kLargestUserZoom) +
                           " (default 1; above 1 shows the volume smaller)",
                       [](const std::string& o, const std::string& v) { parseViewZoom(o, v); }});
    options.push_back({"--pan", "X,Y", "move the picture by X pixels right and Y down (whole pixels; default 0,0)",
                       [](const std::string& o, const std::string& v) { parsePan(o, v); }});
    options.push_back({"--flip", "", "turn the picture upside down (by default the head is at the top)", nullptr});
}

ViewOptions ViewOptions::from(const ParsedArguments& arguments)
{
    ViewOptions view;
    if (arguments.has("--size")) view.viewport = ViewportSize::parse("--size", arguments.get("--size"));
    if (arguments.has("--zoom")) view.zoom = parseViewZoom("--zoom", arguments.get("--zoom"));
    if (arguments.has("--pan")) view.pan = parsePan("--pan", arguments.get("--pan"));
    view.flip = arguments.has("--flip");
    return view;
}

bool ViewOptions::verticalFlippingFor(const com::velorn::imaging::MedicalVolume<unsigned short>& volume) const
{
    // Column 2 of the index-to-patient matrix is the slice axis in LPS coordinates; its z
    // component is positive when later slices lie nearer the head.
    const bool sliceAxisTowardsHead = !(volume.getIndexToPatientMatrix()(2, 2) < 0.0);
    return sliceAxisTowardsHead != flip;
}

void ViewOptions::setUp(GxRendererMipProjection2D& renderer,
                        const com::velorn::imaging::MedicalVolume<unsigned short>& volume) const
{
    GxMipViewSettings settings;
    settings.viewportWidth = static_cast<int>(viewport.width);
    settings.viewportHeight = static_cast<int>(viewport.height);
    settings.zoom = zoom;
    settings.panX = pan.x;
    settings.panY = pan.y;
    settings.verticalFlipping = verticalFlippingFor(volume);
    settings.applyTo(renderer, &volume);
}

int ViewOptions::withinOneTurn(int angle)
{
    return ((angle % 360) + 360) % 360;
}

} // namespace vlmip
