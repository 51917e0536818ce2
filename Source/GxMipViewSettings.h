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
    // Kept within [GxRendererVolumeConstrained2D::kSmallestUserZoom, kLargestUserZoom]; above 1
    // the volume is drawn smaller.
    double zoom = 1.0;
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
    // zoom, pan or angle that is not finite or a pan beyond the range of screen pixels; and what
    // SetVolume throws for a volume it cannot draw.
    void applyTo(GxRendererVolumeConstrained2D& renderer,
                 const com::velorn::imaging::MedicalVolume<unsigned short>* volume) const;
};
