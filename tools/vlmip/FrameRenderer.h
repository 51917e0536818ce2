#pragma once

#include "ViewOptions.h"

#include <GxRenderedImage.h>
#include <GxRendererMipProjection2D.h>
#include <GxSpinAxisVolume.h>

#include <memory>
#include <string>
#include <vector>

namespace vlmip {

// One MIP renderer set up for a volume and a view: draws the volume laid out for the view's spin
// axis, renders whole-degree angles and answers screen queries about the last one. The volume
// stays the caller's and must outlive this.
class FrameRenderer {
public:
    FrameRenderer(const com::velorn::imaging::MedicalVolume<unsigned short>& volume, const ViewOptions& view);
    FrameRenderer(const FrameRenderer&) = delete;
    FrameRenderer& operator=(const FrameRenderer&) = delete;

    // Renders angle (any whole number of degrees, brought into 0 .. 359), the picture the
    // renderer's screen queries then answer for. projected tells whether the renderer had to make the
    // projection (the first time a folded angle is shown) or fitted a cached one. Never null:
    // the viewport always has an area.
    std::unique_ptr<GxRenderedImage> render(int angle, bool* projected = nullptr);

    GxRendererMipProjection2D& getRenderer() { return renderer; }
    // The volume the renderer draws, and how it relates to the caller's.
    const com::velorn::imaging::MedicalVolume<unsigned short>& getVolume() const { return spin.getVolume(); }
    const GxSpinAxisVolume& getSpinVolume() const { return spin; }
    const ViewOptions& getView() const { return view; }
    // What a person should know about how the volume is shown: resampled for the spin axis, or
    // a magnification beyond the renderer's reach. One sentence each, without the program's name.
    const std::vector<std::string>& getNotes() const { return notes; }

private:
    GxSpinAxisVolume spin;
    ViewOptions view;
    GxRendererMipProjection2D renderer;
    std::vector<std::string> notes;
};

} // namespace vlmip
