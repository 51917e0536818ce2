#include <GxMipViewSettings.h>

#include <GxRendererVolumeConstrained2D.h>
#include <vlCore/Throwable.h>

#include <climits>
#include <cmath>
#include <string>

void GxMipViewSettings::applyTo(GxRendererVolumeConstrained2D& renderer,
                                const com::velorn::imaging::MedicalVolume<unsigned short>* volume) const
{
    // The renderer's setters check these too, but only after the viewport and the volume are set.
    const bool panFits = std::fabs(std::trunc(panX)) <= INT_MAX && std::fabs(std::trunc(panY)) <= INT_MAX;
    if (!std::isfinite(zoom) || !std::isfinite(angularPosition) || !panFits || (zoomFitsTurn && !(zoom > 0.0))) {
        throw com::velorn::RuntimeException("cannot show a view with zoom " + std::to_string(zoom) + ", pan (" +
                                                std::to_string(panX) + ", " + std::to_string(panY) + ") and angle " +
                                                std::to_string(angularPosition) +
                                                ": each must be finite, the pan within the range of screen pixels" +
                                                (zoomFitsTurn ? ", the zoom (a magnification) above 0" : ""),
                                            com::velorn::kIllegalArgumentException);
    }
    renderer.SetViewport(viewportX, viewportY, viewportWidth, viewportHeight);
    renderer.SetVolume(volume);
    renderer.SetUserZoom(zoomFitsTurn ? renderer.getTurnFittingZoom() / zoom : zoom);
    // The renderer moves its offset by minus the delta it is given, as a camera pan would.
    renderer.Pan(GxVector3D<double>(-panX, -panY, 0.0), 1.0);
    renderer.setVerticalFlipping(verticalFlipping);
    renderer.SetAngularPosition(angularPosition);
}

bool GxMipViewSettings::uprightVerticalFlipping(const com::velorn::imaging::MedicalVolume<unsigned short>& volume)
{
    // Column 2 of the index-to-patient matrix is the slice axis.
    return !(volume.getIndexToPatientMatrix()(2, 2) < 0.0);
}
