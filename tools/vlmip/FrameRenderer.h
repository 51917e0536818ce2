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

    // Renders angle (any whole number of degrees, brought into 0 .. 359), the picture the
    // renderer's screen queries then answer for. projected tells whether the renderer had to make the
    // projection (the first time a folded angle is shown) or fitted a cached one. Never null:
    // the viewport always has an area.
    std::unique_ptr<GxRenderedImage> render(int angle, bool* projected = nullptr);

    GxRendererMipProjection2D& getRenderer() { return renderer; }
    const com::velorn::imaging::MedicalVolume<unsigned short>& getVolume() const { return volume; }
    const ViewOptions& getView() const { return view; }

private:
    const com::velorn::imaging::MedicalVolume<unsigned short>& volume;
    ViewOptions view;
    GxRendererMipProjection2D renderer;
};

} // namespace vlmip
