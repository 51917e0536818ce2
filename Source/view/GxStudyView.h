#pragma once

// CONTRACT DRAFT: the interface every client (the vlmip tool, the JNI glue, the Python package,
// the browser server) draws a study through. The implementation and its tests come with it; the
// names below are the ones clients code against. Whoever implements it may add what clients
// need and refine the comments, but renames nothing without updating every client.

#include <vlMipExport.h>

#include <GxDisplayWindow.h>
#include <GxProjectionSettings.h>
#include <GxRenderedImage.h>
#include <GxVoxelPick.h>
#include <SpinAxis.h>

#include <vlImage/MedicalVolume.h>
#include <vlMath/GxMatrix.h>
#include <vlMath/GxVector3D.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class GxRendererProjection2D;

// One study as a viewer draws it: a volume given in the caller's own voxel layout, turning about
// a patient axis, fitted upright into a viewport. It owns the chain between the two: the spin-axis
// layout (GxSpinAxisVolume), the turned copy when a rotation asks for one (GxTurnedVolume), the
// projection renderer (GxRendererProjection2D), the view (viewport, magnification, pan, flip,
// angle), the projection settings, the index maps both ways and the display window. Every setter
// keeps every other setting, also across a rebuild of the chain (a new spin axis or rotation).
//
// Indices and boxes are the caller's voxel indices; positions are patient coordinates (DICOM LPS,
// millimetres). Screen points are viewport pixels, (0, 0) the centre of the top left pixel, y
// running down. Angles are degrees about the spin axis, any finite number (rounded half up to a
// whole degree and brought into one turn, as the renderers do).
//
// Errors: com::velorn::RuntimeException (kIllegalArgumentException) for a value that is refused,
// saying what was wrong; a refused call changes nothing. Not thread-safe: one thread at a time
// per view; views of one shared volume on different threads are independent.
class VLMIP_API GxStudyView {
public:
    using Volume = com::velorn::imaging::MedicalVolume<unsigned short>;

    // 0.25 to 4: the magnifications a viewer offers; 1 fits the whole turn into the viewport.
    static constexpr double kSmallestMagnification = 0.25;
    static constexpr double kLargestMagnification = 4.0;

    // The view shares the volume, which must not change while it is shown. A 512 x 512 viewport,
    // magnification 1, no pan, upright, angle 0, a maximum-intensity projection sampled Linear,
    // the automatic window. Throws for a null volume or one a renderer cannot draw.
    explicit GxStudyView(std::shared_ptr<const Volume> source,
                         com::velorn::imaging::SpinAxis axis = com::velorn::imaging::SpinAxis::HeadFoot);
    ~GxStudyView();
    GxStudyView(const GxStudyView&) = delete;
    GxStudyView& operator=(const GxStudyView&) = delete;

    // The view.
    void SetViewport(int width, int height);
    void SetMagnification(double magnification);
    // Whole viewport pixels right and down.
    void SetPan(double x, double y);
    // Upside down from the upright picture (the top of the spin frame at the top).
    void SetFlip(bool flipped);
    void SetSpinAxis(com::velorn::imaging::SpinAxis axis);
    // Turns the volume about its centre before it spins (degrees about x, then y, then z): drawn
    // through a turned copy when the rotation exceeds the renderer's rotation limit.
    void SetRotation(const GxVector3D<double>& degrees);

    // Mode, slab, sampling, and the crop box in the caller's voxel indices (inclusive, clipped to
    // the volume).
    void SetProjectionSettings(const GxProjectionSettings& settings);
    GxProjectionSettings GetProjectionSettings() const;
    // The crop box as six bounds in patient coordinates: xmin, xmax, ymin, ymax, zmin, zmax.
    void SetCropBoxInPatientCoordinates(const double* const bounds);

    // The window the frames are drawn through; the automatic one until set.
    void SetWindow(const GxDisplayWindow& window);
    GxDisplayWindow GetWindow();
    // The automatic window measured on the projections of the current mode, slab and crop box.
    GxDisplayWindow AutomaticWindow();

    // The rendered picture at angle: physical values, placed at its screenX, screenY in the
    // viewport. Never null. The caller owns it.
    std::unique_ptr<GxRenderedImage> Render(double angle);
    // The frame vlmip draws without annotations: viewport width x height grey bytes, row-major,
    // top row first; the picture through the window, black where it does not reach.
    std::vector<std::uint8_t> RenderFrame(double angle);
    // Viewport width x height physical values, row-major; NaN where no ray meets the volume.
    std::vector<float> RenderValues(double angle);
    // Makes the projections of all these angles together, so that rendering them only fits
    // cached ones. Returns how many it made.
    int ProjectAngles(const std::vector<double>& angles);

    // The caller's voxel that screen point (x, y) of the picture at angle shows, as the mode
    // picks it; no hit when its ray meets no voxel that counts.
    GxVoxelPick Pick(double angle, double x, double y);
    // The screen point at which the picture at angle shows the caller's voxel index.
    GxVector3D<double> ScreenPointOf(double angle, const GxVector3D<double>& index);

    // What a person should know about how the study is shown (resampled for the spin axis or
    // the rotation, a magnification beyond the renderer's reach, a crop box clipped): one
    // sentence each.
    std::vector<std::string> GetNotes() const;

    const Volume& GetSource() const;
    // The volume the renderer draws, and the maps between its voxel indices and the caller's.
    const Volume& GetDrawnVolume() const;
    GxMatrix<double> GetSourceIndexFromDrawnIndex() const;
    GxMatrix<double> GetDrawnIndexFromSourceIndex() const;
    // For what the view does not cover (cache queries, adopting projections made aside).
    GxRendererProjection2D& GetRenderer();

private:
    struct Chain;
    std::unique_ptr<Chain> chain;
};
