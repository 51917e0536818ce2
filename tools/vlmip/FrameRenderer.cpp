/*
 * Ties one volume, one view and one projection to a renderer and turns whole-degree angles into
 * images. The constructor lays the volume out for the spin axis, sets the view up on that laid-out
 * volume and then applies the projection, collecting remarks on the way. Both rendering paths fold
 * angles through the same function, so projections made ahead in a batch are found again by single
 * renders.
 */
#include "FrameRenderer.h"

#include "InputVolume.h"

#include <vlCore/Throwable.h>

#include <cmath>

namespace vlmip {

FrameRenderer::FrameRenderer(const com::velorn::imaging::MedicalVolume<unsigned short>& volume,
                             const ViewOptions& view, const ProjectionOptions& projection)
    : spin(volume, view.axis), view(view), projection(projection)
{
    if (!spin.getNote().empty()) {
        notes.push_back("to turn about the " + std::string(com::velorn::imaging::getSpinAxisName(view.axis)) +
                        " axis, " + spin.getNote());
    }
    const double shown = view.setUp(renderer, spin.getVolume());
    // The tolerance is relative, so rounding alone gives no note: at zoom 2 the difference must
    // exceed 2e-9.
    if (std::fabs(shown - view.zoom) > 1e-9 * view.zoom) {
        notes.push_back("--zoom " + formatNumber(view.zoom) + " is beyond the renderer's zoom range for this volume and "
                        "frame size; it is shown at " + formatNumber(shown));
    }
    for (std::string& note : projection.applyTo(renderer, spin)) notes.push_back(std::move(note));
}

std::unique_ptr<GxRenderedImage> FrameRenderer::render(int angle, bool* projected)
{
    const double a = ViewOptions::withinOneTurn(angle);
    renderer.SetAngularPosition(a);
    // Asked before Render, which may itself fill the cache.
    if (projected != nullptr) *projected = !renderer.isImageInCache(a);
    std::unique_ptr<GxRenderedImage> image(renderer.Render());
    if (!image) throw com::velorn::RuntimeException("the renderer made no image (no volume or an empty viewport)");
    return image;
}

int FrameRenderer::projectAll(const std::vector<int>& angles)
{
    std::vector<double> wanted;
    wanted.reserve(angles.size());
    for (const int angle : angles) wanted.push_back(ViewOptions::withinOneTurn(angle));
    return renderer.ProjectAngles(wanted);
}

} // namespace vlmip
