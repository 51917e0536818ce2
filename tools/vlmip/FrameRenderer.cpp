/*
 * Sets up a study view of the caller's volume from the view and projection options, collecting
 * notes on the way, and then draws it one angle at a time.
 */
#include "FrameRenderer.h"

#include "InputVolume.h"

#include <GxRendererProjection2D.h>

#include <cmath>

namespace vlmip {

// The shared_ptr has a deleter that does nothing, so the view borrows the volume and never frees
// it.
FrameRenderer::FrameRenderer(const com::velorn::imaging::MedicalVolume<unsigned short>& volume,
                             const ViewOptions& view, const ProjectionOptions& projection)
    : study(std::shared_ptr<const GxStudyView::Volume>(&volume, [](const GxStudyView::Volume*) {}), view.axis),
      view(view), projection(projection)
{
    notes = study.GetNotes();
    const double shown = view.applyTo(study);
    // The tolerance is relative to the zoom asked for: at zoom 2 a difference up to 2e-9 counts as
    // rounding and gives no note.
    if (std::fabs(shown - view.zoom) > 1e-9 * view.zoom) {
        notes.push_back("--zoom " + formatNumber(view.zoom) + " is beyond the renderer's zoom range for this volume and "
                        "frame size; it is shown at " + formatNumber(shown));
    }
    for (std::string& note : projection.applyTo(study)) notes.push_back(std::move(note));
    if (study.MeetsAirAroundBody()) {
        const bool minimum = projection.settings.mode == GxProjectionMode::minimum;
        notes.push_back(std::string(minimum ? "a MinIP" : "an AIP") +
                        " over the full depth of a volume with air around the body " +
                        (minimum ? "shows mostly that air" : "averages that air in") +
                        "; a slab (--slab MM) or a crop box (--crop, --crop-mm) shows what lies within");
    }
}

std::unique_ptr<GxRenderedImage> FrameRenderer::render(int angle, bool* projected)
{
    const double a = ViewOptions::withinOneTurn(angle);
    // The cache is asked before Render, which may itself add the projection for this angle.
    if (projected != nullptr) *projected = !study.GetRenderer().isImageInCache(a);
    return study.Render(a);
}

} // namespace vlmip
