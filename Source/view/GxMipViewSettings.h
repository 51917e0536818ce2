#pragma once

#include <vlMipExport.h>

#include <vlImage/MedicalVolume.h>

class GxRendererVolumeConstrained2D;

// How a MIP renderer shows its volume, and the one order in which a renderer takes it: the
// viewport first, as SetVolume fits the camera to it; then the volume, which resets the camera;
// then zoom, pan, vertical flipping and the angle, which act on the fitted view.
struct VLMIP_API GxMipViewSettings {
    int viewportX = 0;
    int viewportY = 0;
    int viewportWidth = 0;
    int viewportHeight = 0;
    // The renderer's zoom factor, kept within [GxRendererVolumeConstrained2D::kSmallestUserZoom,
    // kLargestUserZoom]; above 1 the volume is drawn smaller. With zoomFitsTurn, a magnification
    // instead (see there).
    double zoom = 1.0;
    // When set, zoom counts as viewers count it, against the view that fits the whole turn into
    // the viewport: 1 fits, above 1 magnifies. The renderer then gets
    // getTurnFittingZoom() / zoom, which it keeps within its limits.
    bool zoomFitsTurn = false;
    // Viewport pixels by which the picture moves right and down; whole pixels count (truncated
    // toward zero).
    double panX = 0.0;
    double panY = 0.0;
    bool verticalFlipping = false;
    // Degrees about the slice axis, rounded half up to a whole degree.
    double angularPosition = 0.0;

    // Sets all of it on a renderer fresh from its constructor (the pan adds to the renderer's
    // offset), with volume, which stays the caller's (null for none). Throws
    // com::velorn::RuntimeException (kIllegalArgumentException), before it changes anything, for a
    // zoom, pan or angle that is not finite, a magnification that is not positive, or a pan
    // beyond the range of screen pixels; and what SetVolume throws for a volume it cannot draw.
    void applyTo(GxRendererVolumeConstrained2D& renderer,
                 const com::velorn::imaging::MedicalVolume<unsigned short>* volume) const;

    // The vertical flipping that shows the +z end of the volume's frame at the top of the
    // picture, as radiologists expect: the renderer's rows start at the lowest slice, so on
    // unless the slice axis points to -z. For a head-foot volume +z is the head; for the spin
    // frames of Reorient, the anterior side and the patient's right (SpinAxis.h).
    static bool uprightVerticalFlipping(const com::velorn::imaging::MedicalVolume<unsigned short>& volume);
};
