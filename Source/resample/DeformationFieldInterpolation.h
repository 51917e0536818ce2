#pragma once

#include <vlMipExport.h>

#include <vlImage/Volume.h>
#include <vlMath/GxVector3D.h>

namespace com::velorn::imaging {

// Trilinear interpolation of a displacement field (vectors in physical units) at points of the
// field's physical coordinates (index * spacing - origin along each axis), by the rules of
// TriLinearVolumeInterpolation: outsideValue more than half a field voxel outside the field, the
// edge vector within that half voxel. Each component is blended separately in 32-bit floats.
//
// Made for one mapping pass: the field's dimensions, spacing and origin are read once, at
// construction, and the field (not owned) must not change while it is sampled.
class VLMIP_API DeformationFieldInterpolation {
public:
    using Field = Volume<GxVector3D<float>>;

    // Throws com::velorn::RuntimeException for a null field, a spacing that is zero or not
    // finite, an origin that is not finite or a dimension beyond 2147483647.
    DeformationFieldInterpolation(const Field* field, GxVector3D<float> outsideValue);

    GxVector3D<float> interpolate(double x, double y, double z) const;
    // out[i] = interpolate(xs[i], y, z) for i in 0 .. count - 1, with the work along y and z done
    // once for the row.
    void interpolateRow(const double* xs, int count, double y, double z, GxVector3D<float>* out) const;

private:
    const Field* volume;
    GxVector3D<float> outsideValue;
    GxVector3D<double> origin;
    GxVector3D<double> spacing;
    GxVector3D<unsigned int> dimensions;
};

} // namespace com::velorn::imaging
