#pragma once

#include <vlMipExport.h>

#include <GxRendererBase.h>
#include <vlImage/MedicalVolume.h>
#include <vlImage/VolumeExtremes.h>
#include <vlMath/GxBoundingBox.h>

class GxAffineTransformation;

// A renderer that holds a volume: its centred bounds, the matrix from voxel indices to the
// world centred on the volume's box, the user's affine transformation, and the fields in which
// subclasses record where the volume lands on the screen. Render computes the matrices and asks
// the subclass for an image (GenerateImage).
//
// Ownership: the volume stays the caller's unless setDeleteVolumeOnDestruction(true); then the
// renderer deletes it when it is replaced by another volume or when the renderer is destroyed.
// A copy of a renderer shares the volume but never owns it, so no volume is deleted twice.
// The order of the virtual operations is part of the binary interface.
class VLMIP_API GxRendererVolume : public GxRendererBase {
public:
    using Volume = com::velorn::imaging::MedicalVolume<unsigned short>;

    GxRendererVolume();
    GxRendererVolume(const GxRendererVolume& other);
    // Releases a volume this renderer owned, unless it is the one other holds.
    GxRendererVolume& operator=(const GxRendererVolume& other);

    // Null, without computing anything, when there is no volume or the viewport has no area.
    GxRenderedImage* Render() override;
    // The user transformation.
    GxMatrix<double> ComputeModelMatrix() override;

    virtual ~GxRendererVolume();
    // Attaches a volume (null detaches it), centres its box on the origin and places the camera
    // on the +y side looking at the centre with z up. Throws RuntimeException, changing
    // nothing, for a volume with a zero dimension, a spacing that is not positive and finite,
    // an edge (dimension times spacing) beyond kLargestVolumeEdge, fewer rescale pairs than slices, a slice's rescale pair that is not finite or maps a
    // stored value beyond +-kLargestRescaledValue, or an index-to-patient matrix that is not
    // invertible.
    virtual void SetVolume(const Volume* v);
    // The largest magnitude of a rescaled value that SetVolume accepts (the one limit the
    // volume readers keep too).
    static constexpr double kLargestRescaledValue = com::velorn::imaging::kLargestRescaledValue;
    // The longest edge of a volume that SetVolume accepts, in millimetres: far beyond any scan,
    // and so far inside the double range that the sums and squares of the projection's
    // geometry stay finite.
    static constexpr double kLargestVolumeEdge = 1e100;
    virtual const Volume* GetVolume();
    // Copies t's affine matrix. Throws RuntimeException for a null t.
    virtual void SetUserTransformation(const GxAffineTransformation* t);
    virtual void setDeleteVolumeOnDestruction(bool own);
    // The centred volume bounds carried through the user transformation.
    virtual void getWorldBounds(double* const bounds);
    virtual GxVector3D<double> getVolumeIndexFromScreenPoint(double x, double y);
    // Viewport pixel and normalised depth of a voxel index, from the last computed matrices.
    virtual GxVector3D<double> getScreenPointFromVolumeIndex(const GxVector3D<double>& index);

    // Widens out (never resets it) by the eight corners of the box in, carried through m.
    static void getTransformedBounds(double* const in, double* const out, const GxMatrix<double>& m);
    static double Distance2BetweenPoints(const GxVector3D<double>& a, const GxVector3D<double>& b);
    // The oriented box the volume occupies in patient coordinates: centred on the middle of the
    // grid, along the index axes, d voxels long on an axis of d voxels; its origin is the centre
    // of voxel (0, 0, 0). A GxMedicalVolumeEx brings its own box, which is returned as it is.
    // The volume must not be null.
    template <class T>
    static GxBoundingBox ComputeBoundingBox(const com::velorn::imaging::MedicalVolume<T>* volume);

protected:
    virtual GxRenderedImage* GenerateImage() = 0;

    // Throws RuntimeException (class name IllegalArgumentException) unless v can be rendered.
    static void checkRenderable(const Volume& v);

    double userZoom;
    // xmin, xmax, ymin, ymax in viewport pixels and zmin, zmax in normalised depth.
    double projectedBounds[6];
    // left, top, width, height in whole viewport pixels.
    double projectedRect[4];
    GxVector3D<double> projectedCorners[8];
    GxMatrix<double> userTransformMatrix;
    // Voxel index to the world centred on the volume's box.
    GxMatrix<double> volumeToWorldMatrix;
    const Volume* volume;
    bool deleteVolumeOnDestruction;
    // The volume's box bounds, centred on the origin.
    double volumeBounds[6];
};

extern template VLMIP_API GxBoundingBox
GxRendererVolume::ComputeBoundingBox<unsigned short>(const com::velorn::imaging::MedicalVolume<unsigned short>*);
