#include "FrameRenderer.h"

#include <vlCore/Throwable.h>

namespace vlmip {

FrameRenderer::FrameRenderer(const com::velorn::imaging::MedicalVolume<unsigned short>& volume,
                             const ViewOptions& view)
    : volume(volume), view(view)
{
    view.setUp(renderer, volume);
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
