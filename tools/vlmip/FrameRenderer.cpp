#include "FrameRenderer.h"

#include "InputVolume.h"

#include <vlCore/Throwable.h>

#include <cmath>

namespace vlmip {

FrameRenderer::FrameRenderer(const com::velorn::imaging::MedicalVolume<unsigned short>& volume,
                             const ViewOptions& view)
    : spin(volume, view.axis), view(view)
{
    if (!spin.getNote().empty()) {
        notes.push_back("to turn about the " + std::string(com::velorn::imaging::getSpinAxisName(view.axis)) +
                        " axis, " + spin.getNote());
    }
    const double shown = view.setUp(renderer, spin.getVolume());
    if (std::fabs(shown - view.zoom) > 1e-9 * view.zoom) {
        notes.push_back("--zoom " + formatNumber(view.zoom) + " is beyond the renderer's zoom range for this volume and "
                        "frame size; it is shown at " + formatNumber(shown));
    }
}

std::unique_ptr<GxRenderedImage> FrameRenderer::render(int angle, bool* projected)
{
    const double a = ViewOptions::withinOneTurn(angle);
    renderer.SetAngularPosition(a);
    if (projected != nullptr) *projected = !renderer.isImageInCache(a);
    std::unique_ptr<GxRenderedImage> image(renderer.Render());
    if (!image) throw com::velorn::RuntimeException("the renderer made no image (no volume or an empty viewport)");
    return image;
}

} // namespace vlmip
