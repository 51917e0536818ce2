#pragma once

#include "ProjectionOptions.h"
#include "ViewOptions.h"

#include <GxRenderedImage.h>
#include <GxStudyView.h>

#include <memory>
#include <string>
#include <vector>

namespace vlmip {

// The library's study view (GxStudyView) of a volume set up from the commands' options, and
// what the tool says about it. The volume stays the caller's and must outlive this.
class FrameRenderer {
public:
    // Throws UsageError for a crop box that holds no voxel of the volume.
    FrameRenderer(const com::velorn::imaging::MedicalVolume<unsigned short>& volume, const ViewOptions& view,
                  const ProjectionOptions& projection = ProjectionOptions());
    FrameRenderer(const FrameRenderer&) = delete;
    FrameRenderer& operator=(const FrameRenderer&) = delete;

    // The picture at angle (any whole number of degrees, brought into 0 .. 359), the one the
    // view's screen queries then answer for. projected tells whether the projection had to be
    // made (the first time a folded angle is shown) or a cached one was fitted.
    std::unique_ptr<GxRenderedImage> render(int angle, bool* projected = nullptr);

    GxStudyView& getView() { return study; }
    const ViewOptions& getViewOptions() const { return view; }
    const ProjectionOptions& getProjection() const { return projection; }
    // What a person should know about how the volume is shown: resampled for the spin axis, a
    // magnification beyond the renderer's reach, a crop box clipped to the volume, a minimum or
    // average over the full depth that takes in the air around the body. One sentence
    // each, without the program's name.
    const std::vector<std::string>& getNotes() const { return notes; }

private:
    GxStudyView study;
    ViewOptions view;
    ProjectionOptions projection;
    std::vector<std::string> notes;
};

} // namespace vlmip
