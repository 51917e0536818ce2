#include "FrameRenderer.h"

#include <vlCore/Throwable.h>

#include <algorithm>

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
    // The screen queries answer for the projection of the last cache hit; this makes it the
    // projection just shown.
    renderer.getImageFromCache(a);
    return image;
}

GxVector3D<double> FrameRenderer::volumeIndexAt(double x, double y)
{
    return renderer.getVolumeIndexFromScreenPoint(x, y);
}

void FrameRenderer::volumeColumns(double& first, double& last)
{
    const auto d = volume.getDimensions();
    first = 1e300;
    last = -1e300;
    for (int corner = 0; corner < 8; ++corner) {
        // The outer faces of the outermost voxels.
        const GxVector3D<double> index((corner & 1) ? d.x() - 0.5 : -0.5, (corner & 2) ? d.y() - 0.5 : -0.5,
                                       (corner & 4) ? d.z() - 0.5 : -0.5);
        const double x = renderer.getScreenPointFromVolumeIndex(index).x();
        first = std::min(first, x);
        last = std::max(last, x);
    }
}

} // namespace vlmip
