#include <GxMipViewSettings.h>

#include <GxRendererVolumeConstrained2D.h>

void GxMipViewSettings::applyTo(GxRendererVolumeConstrained2D& renderer,
                                const com::velorn::imaging::MedicalVolume<unsigned short>* volume) const
{
    renderer.SetViewport(viewportX, viewportY, viewportWidth, viewportHeight);
    renderer.SetVolume(volume);
    renderer.SetUserZoom(zoom);
    // The renderer moves its offset by minus the delta it is given, as a camera pan would.
    renderer.Pan(GxVector3D<double>(-panX, -panY, 0.0), 1.0);
    renderer.setVerticalFlipping(verticalFlipping);
    renderer.SetAngularPosition(angularPosition);
}
