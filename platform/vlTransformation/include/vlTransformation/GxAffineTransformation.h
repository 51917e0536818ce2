#pragma once

#include <vlTransformation/GxTransformation.h>

#include <vlMath/GxMatrix.h>
#include <vlMath/GxVector3D.h>

// An affine transformation of physical space, held as a 4 x 4 matrix for column vectors
// (p' = M p, translation in column 3, last row 0 0 0 1).
//
// Direction: the matrix maps a target point (a point of the grid being filled, in that grid's
// physical coordinates, index * spacing - origin along each axis) to the source point it takes its
// value from. Its inverse carries the source onto the target.
//
// Built from parameters, the matrix is
//     T(centre + translation) * Rz(rz) * Ry(ry) * Rx(rx) * S(scale) * T(-centre)
// so a point is scaled about the centre, turned about the x axis, then the y axis, then the z
// axis (fixed axes through the centre), and finally moved by the translation. Angles are in
// degrees, each counter-clockwise when seen from the positive end of its axis (the sense of
// GxMatrix::rotateZ: Rz(90) takes x to y).
//
// The matrix is validated on construction: finite, affine, and with an invertible linear part.
// Invalid input throws com::velorn::RuntimeException (java/lang/IllegalArgumentException).
class VLTRANSFORMATION_API GxAffineTransformation : public GxTransformation {
public:
    // The identity.
    GxAffineTransformation();
    explicit GxAffineTransformation(const GxMatrix<double>& targetToSourceMatrix);
    // rotation: angles (rx, ry, rz) in degrees; translation in physical units; scale per axis
    // (non-zero; a negative factor mirrors); centre: the fixed point of the rotation and scale.
    GxAffineTransformation(const GxVector3D<double>& rotation, const GxVector3D<double>& translation,
                           const GxVector3D<double>& scale, const GxVector3D<double>& centre);

    // An affine component cannot follow another one in a pair: compose the two matrices instead.
    bool isMappable() const override;

    // The 4 x 4 matrix from target physical points to source physical points.
    GxMatrix<double> getAffineMatrix() const;

    // The rotation contained in the matrix, as angles (rx, ry, rz) in degrees in the convention
    // above: rx and rz in (-180, 180], ry in [-90, 90] (at ry = +-90, rz is 0). The rotation is
    // the orthogonal factor of the polar decomposition of the linear part (the rotation nearest to
    // it), so it is exactly (0, 0, 0) for a matrix without rotation, however it scales, and a
    // shear counts as a small rotation plus a stretch. A mirroring matrix (negative determinant)
    // is read as a mirror along x followed by the rotation.
    GxVector3D<double> getRotationVector() const;

    // The image of a target point: the source point it takes its value from.
    GxVector3D<double> transformPoint(const GxVector3D<double>& targetPoint) const;

    // The matrix that resampling applies to voxel indices: from a target voxel index (x, y, z)
    // to the fractional source voxel index it samples, with the position rule
    // index * spacing - origin on both grids. targetIndexScale stretches the target index first
    // (1, 1, 1 for the target grid itself; f for a grid that takes every f-th target voxel).
    // The name follows the registration that produced the transformation, which carries the
    // source onto the target; the matrix itself goes from target indices to source indices.
    // Throws RuntimeException for a spacing or scale that is zero or not finite, or an origin
    // that is not finite.
    GxMatrix<double> getSourceToTargetMatrix(const GxVector3D<double>& targetOrigin,
                                             const GxVector3D<double>& targetSpacing,
                                             const GxVector3D<double>& sourceOrigin,
                                             const GxVector3D<double>& sourceSpacing, double targetIndexScaleX,
                                             double targetIndexScaleY, double targetIndexScaleZ) const;

private:
    GxMatrix<double> targetToSource;
};
