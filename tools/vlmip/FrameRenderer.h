#pragma once

#include "ViewOptions.h"

#include <GxRenderedImage.h>
#include <GxRendererMipProjection2D.h>

#include <memory>

namespace vlmip {

// One MIP renderer set up for a volume and a view: renders whole-degree angles and answers
// screen queries about the last one. The volume stays the caller's and must outlive this.
class FrameRenderer {
public:
    FrameRenderer(const com::velorn::imaging::MedicalVolume<unsigned short>& volume, const ViewOptions& view);

    // Renders angle (any whole number of degrees, brought into 0 .. 359) and makes it the
    // angle the screen queries answer for. projected tells whether the renderer had to make the
    // projection (the first time a folded angle is shown) or fitted a cached one. Never null:
    // the viewport always has an area.
    std::unique_ptr<GxRenderedImage> render(int angle, bool* projected = nullptr);

    // The voxel that the last rendered picture shows at viewport point (x, y): the brightest
    // along the ray, or (-1, -1, -1) when the ray meets none.
    GxVector3D<double> volumeIndexAt(double x, double y);

    // The first and last viewport columns that the volume itself covers in the last rendered
    // picture (the rendered image is wider: it holds the volume at every angle).
    void volumeColumns(double& first, double& last);

    GxRendererMipProjection2D& getRenderer() { return renderer; }
    const com::velorn::imaging::MedicalVolume<unsigned short>& getVolume() const { return volume; }
    const ViewOptions& getView() const { return view; }

private:
    const com::velorn::imaging::MedicalVolume<unsigned short>& volume;
    ViewOptions view;
    GxRendererMipProjection2D renderer;
};

} // namespace vlmip
