#pragma once

#include <vlMipExport.h>

#include <vlImage/MedicalVolume.h>
#include <vlMath/GxMatrix.h>
#include <vlMath/GxVector3D.h>

#include <memory>

// A volume resampled so that it shows turned about its centre: how a user transformation that
// rotates is drawn, since the MIP renderer draws only translations of its volume
// (GxRendererMipProjection2D::exceedsRotationLimit). A wrapper decides to turn; this class does
// the resampling.
//
// A user transformation moves the volume's centred box in the world (p -> L p + t). With R the
// rotation of L and c the centre of the volume's box in patient space, the turned volume is the
// source turned by R about c: its value at patient point q is the source's value at
// c + R^-1 (q - c). Resampling pulls values, so it goes through that inverse turn,
// T(c) R^-1 T(-c), from points of the new grid to points of the source. The new grid is
// axis-aligned, centred on c and just large enough to hold the turned box, so a renderer
// centres it where it centred the source and turns it about the same slice axis; the
// translation t is left to the renderer. Scaling, shear and mirroring in L are not drawn.
//
// Grid: along each patient axis the step that advances one source voxel (Euclidean, in source
// indices), so that no direction is sampled more coarsely than the source; as many voxels as
// the turned box needs at that step, the step then shrunk to fill the box exactly. Values are
// resampled trilinearly (Resample) and quantised to 16 bits per slice. Points outside the source
// read as its lowest value, so that the corners of the new grid are as dark as its darkest
// voxel rather than 0; a slice of one value gets slope 0, as the projection holds every stored
// value below 10 at 10.
//
// Immutable once made; any thread may read it. The source is only read while it is made.
class VLMIP_API GxTurnedVolume {
public:
    using Volume = com::velorn::imaging::MedicalVolume<unsigned short>;

    // The source turned by rotation (degrees about x, then y, then z, as
    // GxAffineTransformation::getRotationVector reads them off a matrix). Throws
    // com::velorn::RuntimeException (kIllegalArgumentException) for a source without voxels or
    // with fewer rescale pairs than slices, a rotation that is not finite, a singular
    // index-to-patient matrix, or a new grid of more voxels than a volume can address; one of
    // kOutOfMemoryError when memory runs out; and whatever Resample throws.
    GxTurnedVolume(const Volume& source, const GxVector3D<double>& rotation);
    ~GxTurnedVolume();
    GxTurnedVolume(const GxTurnedVolume&) = delete;
    GxTurnedVolume& operator=(const GxTurnedVolume&) = delete;

    // The resampled volume, which lives as long as this object.
    const Volume& getVolume() const { return *volume; }
    const GxVector3D<double>& getRotation() const { return rotation; }
    // Voxel index of the turned volume to the fractional source index it was sampled at (the
    // matrix Resample itself used), and back.
    const GxMatrix<double>& getSourceIndexFromTurnedIndex() const { return sourceIndexFromTurnedIndex; }
    const GxMatrix<double>& getTurnedIndexFromSourceIndex() const { return turnedIndexFromSourceIndex; }

    // The source voxel nearest to where the turned volume's voxel turnedIndex was sampled, or
    // false when that point lies more than half a voxel outside the source (where resampling
    // read no voxel of it).
    bool findSourceVoxel(const GxVector3D<double>& turnedIndex, GxVector3D<unsigned int>& sourceIndex) const;

private:
    std::unique_ptr<Volume> volume;
    GxVector3D<double> rotation;
    GxVector3D<unsigned int> sourceDimensions;
    GxMatrix<double> sourceIndexFromTurnedIndex;
    GxMatrix<double> turnedIndexFromSourceIndex;
};
