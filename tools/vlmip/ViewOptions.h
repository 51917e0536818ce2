#pragma once

#include "CommandLine.h"
#include "OptionValues.h"

#include <GxStudyView.h>
#include <SpinAxis.h>

#include <vector>

namespace vlmip {

// How a volume is shown: the patient axis it turns about (--axis), the viewport (--size), the
// magnification (--zoom), the pan offset (--pan) and the vertical orientation (--flip). The
// rendering commands share them, so that a screen point given to "pick" names the same pixel of
// the frames "cine" writes.
//
// The volume is drawn as the library's study view (GxStudyView) draws it: laid out for its spin
// axis (head-foot by default, so a sagittal or coronal stack turns like an axial one), --zoom a
// magnification as viewers count it (1 fits the whole turn into the frame, so that no angle is
// cropped, and above 1 magnifies), upright unless --flip (the top of the spin frame at the top:
// the head for a head-foot turn; anterior and the patient's right for the others).
//
// Screen points are viewport pixels with (0, 0) at the top left pixel of a frame, y running
// down, pixel centres at whole numbers, as the study view counts them.
struct ViewOptions {
    static constexpr double kLargestPan = 1.0e6;
    static constexpr double kSmallestZoom = GxStudyView::kSmallestMagnification;
    static constexpr double kLargestZoom = GxStudyView::kLargestMagnification;

    com::velorn::imaging::SpinAxis axis = com::velorn::imaging::SpinAxis::HeadFoot;
    ViewportSize viewport;
    double zoom = 1.0;
    PanOffset pan;
    bool flip = false;

    static void addOptions(std::vector<OptionSpec>& options);
    // Throws UsageError for a value out of range.
    static ViewOptions from(const ParsedArguments& arguments);
    // "--axis", which "info" takes too.
    static OptionSpec axisOption();
    static com::velorn::imaging::SpinAxis parseAxis(const std::string& option, const std::string& text);
    // "--zoom Z": a finite magnification from kSmallestZoom to kLargestZoom, refused rather than
    // silently clamped.
    static double parseViewZoom(const std::string& option, const std::string& text);
    static PanOffset parsePan(const std::string& option, const std::string& text);

    // Sets the viewport, the magnification, the pan and the flip on view. Returns the
    // magnification shown, which differs from zoom when the renderer's zoom limits stop it.
    double applyTo(GxStudyView& view) const;

    // A whole-degree angle brought into 0 .. 359, the range the renderer folds and mirrors
    // (-90 and 270 show the same view).
    static int withinOneTurn(int angle);
};

} // namespace vlmip
