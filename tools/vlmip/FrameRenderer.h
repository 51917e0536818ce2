#pragma once

#include "ProjectionOptions.h"
#include "ViewOptions.h"

#include <GxRenderedImage.h>
#include <GxRendererProjection2D.h>
#include <GxSpinAxisVolume.h>

#include <memory>
#include <string>
#include <vector>

namespace vlmip {

// One projection renderer set up for a volume, a view and a projection (mode, slab, crop box):
// draws the volume laid out for the view's spin axis, renders whole-degree angles and answers
// screen queries about the last one. The volume stays the caller's and must outlive this.
class FrameRenderer {
public:
    // Throws UsageError for a crop box that holds no voxel of the volume.
    FrameRenderer(const com::velorn::imaging::MedicalVolume<unsigned short>& volume, const ViewOptions& view,
                  const ProjectionOptions& projection = ProjectionOptions());
    FrameRenderer(const FrameRenderer&) = delete;
    FrameRenderer& operator=(const FrameRenderer&) = delete;

    // Renders angle (any whole number of degrees, brought into 0 .. 359), the picture the
    // renderer's screen queries then answer for. projected tells whether the renderer had to make the
    // projection (the first time a folded angle is shown) or fitted a cached one. Never null:
    // the viewport always has an area.
    std::unique_ptr<GxRenderedImage> render(int angle, bool* projected = nullptr);
    // Makes the projections of all these angles together (ProjectAngles: a few passes over the
    // volume rather than one per folded angle), so that rendering them only fits cached ones.
    // Returns how many it made.
    int projectAll(const std::vector<int>& angles);

    GxRendererProjection2D& getRenderer() { return renderer; }
    // The volume the renderer draws, and how it relates to the caller's.
    const com::velorn::imaging::MedicalVolume<unsigned short>& getVolume() const { return spin.getVolume(); }
    const GxSpinAxisVolume& getSpinVolume() const { return spin; }
    const ViewOptions& getView() const { return view; }
    const ProjectionOptions& getProjection() const { return projection; }
    // What a person should know about how the volume is shown: resampled for the spin axis, a
    // magnification beyond the renderer's reach, a crop box clipped to the volume. One sentence
    // each, without the program's name.
    const std::vector<std::string>& getNotes() const { return notes; }

private:
    GxSpinAxisVolume spin;
    ViewOptions view;
    ProjectionOptions projection;
    GxRendererProjection2D renderer;
    std::vector<std::string> notes;
};

} // namespace vlmip
