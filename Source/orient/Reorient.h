#pragma once

#include <SpinAxis.h>
#include <vlMipExport.h>

#include <vlImage/GridAlignment.h>
#include <vlImage/MedicalVolume.h>
#include <vlMath/GxMatrix.h>

#include <memory>
#include <string>

namespace com::velorn::imaging {

// What Reorient makes: the new volume, owned by the caller, and how its voxels relate to the
// volume it was made from.
struct ReorientedVolume {
    // A GxMedicalVolumeEx<unsigned short> with the contiguous voxel layout, one rescale pair per
    // slice, the source's modality, and its index-to-patient matrix, spacing, origin and box in
    // the spin frame of the axis (for head-foot: patient LPS coordinates).
    std::unique_ptr<MedicalVolume<unsigned short>> volume;
    // 4 x 4, from a voxel index of the new volume to the (fractional) voxel index of the source
    // that it shows, and back. Exact when the volume was not resampled: the indices are then
    // whole numbers, permuted and flipped.
    GxMatrix<double> sourceIndexFromIndex;
    GxMatrix<double> indexFromSourceIndex;
    // 4 x 4, the spin frame to patient LPS: a voxel's patient position is
    // patientFromSpinFrame * volume->getIndexToPatientMatrix() * index.
    GxMatrix<double> patientFromSpinFrame;
    // True when the voxels were interpolated onto a new grid (see Reorient).
    bool resampled = false;
    // Empty when the voxels were copied as they are; otherwise one sentence for the user saying
    // what was done to them (resampled, or values requantised).
    std::string note;
};

// A copy of the volume laid out so that its slice axis is the spin axis, for the renderers,
// which turn a volume about its slice axis (their rows start at the lowest slice).
//
// When every index axis of the source lies within kAlignedAxisDegrees of a patient axis, the
// voxels are copied, never interpolated, with the index axes permuted and flipped into the
// axis's standard layout, in which i, j and k run towards
//   head-foot          R, A, S
//   anterior-posterior R, S, A
//   left-right         A, S, R
// (the two other axes in the order R-L, A-P, H-F, each towards R, A or S; k towards the top of
// the picture, see SpinAxis.h). So a volume gives the same voxels whichever order its file
// stored them in. One exception keeps the pictures of axial volumes exactly as they were: for
// head-foot, a volume whose slice axis already runs head-foot (either way) keeps its layout.
// The matrix, spacing, origin, box and rescale pairs move with the axes, so every voxel keeps
// its patient position exactly. Slices with different rescale pairs that end up mixed within
// one new slice are requantised over the new slice's range (codes 0 to 65535; a uniform slice
// gets slope 0 and its value as intercept), which the note says.
//
// Otherwise (an oblique or sheared grid) the source is resampled with Resample, trilinearly, onto
// a grid in the standard layout whose box holds the source's whole box, at steps no longer than
// one source voxel along each new axis; points outside the source read as its lowest value. The
// result says so in resampled and note.
//
// Runs on the calling thread and starts workers through parallelRows; the result is the same
// for any number of them. Throws com::velorn::RuntimeException (IllegalArgumentException),
// before anything is allocated, for a null volume, a zero dimension, an unknown axis, fewer
// rescale pairs than slices, a spacing or matrix that is not finite, a singular matrix, and a
// resampled grid too large for a volume; OutOfMemoryError when memory runs out.
VLMIP_API ReorientedVolume Reorient(const MedicalVolume<unsigned short>* volume,
                                    SpinAxis axis = SpinAxis::HeadFoot);

} // namespace com::velorn::imaging
