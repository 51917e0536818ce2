#pragma once

#include <vlTransformation/GxTransformation.h>

#include <vlImage/Volume.h>
#include <vlMath/GxVector3D.h>

#include <memory>
#include <vector>

// A thin-plate spline through pairs of landmarks. Pair i is a target point and the source point
// it corresponds to, both in physical units; the spline carries every target landmark exactly
// onto its source landmark and is the smoothest map that does (an affine part plus a weighted sum
// of the distances |p - target landmark|, the biharmonic radial basis of three dimensions).
// The coefficients are solved once, at construction.
//
// computeDeformationField evaluates the spline's displacement (source point minus target point)
// on a grid, split over getNumberOfProcessors() worker threads (the same field for any number),
// and keeps the result: a second call with the same arguments returns the same field without
// computing it again. Not safe to call from several threads at once.
class VLTRANSFORMATION_API GxRbfTransformation : public GxTransformation {
public:
    using Field = com::velorn::imaging::Volume<GxVector3D<float>>;

    // Throws com::velorn::RuntimeException when the two lists differ in length, hold fewer than
    // four pairs or a value that is not finite, when two target landmarks coincide, or when the
    // target landmarks all lie in one plane (which leaves the affine part undetermined).
    GxRbfTransformation(const std::vector<GxVector3D<double>>& targetLandmarks,
                        const std::vector<GxVector3D<double>>& sourceLandmarks);
    ~GxRbfTransformation() override;
    GxRbfTransformation(const GxRbfTransformation&) = delete;
    GxRbfTransformation& operator=(const GxRbfTransformation&) = delete;

    bool isMappable() const override;

    // The source point for a target point.
    GxVector3D<double> transformPoint(const GxVector3D<double>& targetPoint) const;
    // transformPoint(targetPoint) - targetPoint.
    GxVector3D<double> getDisplacement(const GxVector3D<double>& targetPoint) const;

    // The displacement, in physical units and rounded to floats, on a grid of the given
    // dimensions whose voxel i lies at i * spacing * indexScale - origin along each axis (the
    // returned field carries that spacing and origin). indexScale is (1, 1, 1) for the grid as
    // given; the origin places the grid in the frame the landmarks are given in, the target
    // grid's physical frame. The field belongs to the transformation and stays valid until a
    // call with other arguments or the transformation's destruction. Throws RuntimeException for
    // a spacing or scale that is zero or not finite, or an origin that is not finite; allocation
    // failures throw as for Volume::setDimension, and the previous field stays.
    virtual Field* computeDeformationField(const GxVector3D<unsigned int>& dimensions,
                                           const GxVector3D<double>& spacing, const GxVector3D<double>& indexScale,
                                           const GxVector3D<double>& origin);

    // How many fields computeDeformationField has computed (rather than returned from its cache).
    unsigned int getNumberOfFieldComputations() const { return fieldComputations; }
    unsigned int getNumberOfLandmarks() const { return static_cast<unsigned int>(landmarks.size() / 6); }

private:
    // Six doubles per landmark: the target landmark in a normalised frame (centred on the target
    // landmarks' centroid, scaled by their spread, so that the solve is well conditioned whatever
    // the units), then its radial weights for the three displacement components.
    std::vector<double> landmarks;
    GxVector3D<double> centroid;
    double inverseSpread = 1.0;
    double affine[4][3] = {}; // displacement = affine[0] + affine[1] qx + affine[2] qy + affine[3] qz + radial terms

    std::unique_ptr<Field> field;
    GxVector3D<unsigned int> fieldDimensions;
    GxVector3D<double> fieldSpacing;
    GxVector3D<double> fieldOrigin;
    unsigned int fieldComputations = 0;
};
