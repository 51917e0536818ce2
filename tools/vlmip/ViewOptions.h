#pragma once

#include "CommandLine.h"
#include "OptionValues.h"

#include <vlImage/MedicalVolume.h>

#include <vector>

class GxRendererMipProjection2D;

namespace vlmip {

// How a volume is shown: the viewport (--size), the renderer's zoom (--zoom), the pan offset
// (--pan) and the vertical orientation (--flip). The rendering commands share them, so that a
// screen point given to "pick" names the same pixel of the frames "cine" writes.
//
// Screen points are viewport pixels with (0, 0) at the top left pixel of a frame, y running
// down, pixel centres at whole numbers. By default the frames show the patient's head at the
// top: the renderer's rows start at the lowest slice, so vertical flipping is turned on when
// the slice axis points towards the head. --flip turns the picture upside down.
struct ViewOptions {
    static constexpr double kLargestPan = 1.0e6;

    ViewportSize viewport;
    double zoom = 1.0;
    PanOffset pan;
    bool flip = false;

    static void addOptions(std::vector<OptionSpec>& options);
    // Throws UsageError for a value out of range.
    static ViewOptions from(const ParsedArguments& arguments);
    // "--zoom Z": a finite factor within the renderer's own limits
    // (GxRendererVolumeConstrained2D::kSmallestUserZoom to kLargestUserZoom), refused rather than
    // silently clamped.
    static double parseViewZoom(const std::string& option, const std::string& text);
    static PanOffset parsePan(const std::string& option, const std::string& text);

    // Whether the renderer flips vertically for this volume: head up unless --flip.
    bool verticalFlippingFor(const com::velorn::imaging::MedicalVolume<unsigned short>& volume) const;

    // Sets the view and the volume on a fresh renderer (GxMipViewSettings). The volume stays the
    // caller's and must outlive the renderer.
    void setUp(GxRendererMipProjection2D& renderer,
               const com::velorn::imaging::MedicalVolume<unsigned short>& volume) const;

    // A whole-degree angle brought into 0 .. 359, the range the renderer folds and mirrors
    // (-90 and 270 show the same view).
    static int withinOneTurn(int angle);
};

} // namespace vlmip
