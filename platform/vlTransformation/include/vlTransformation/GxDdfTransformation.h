#pragma once

#include <vlTransformation/GxTransformation.h>

#include <vlImage/Volume.h>
#include <vlMath/GxVector3D.h>

// A dense displacement field. Each field voxel holds, in physical units, the displacement from a
// target point to the source point it takes its value from. The field's grid lies in the target's
// physical frame: field voxel i sits at i * spacing - origin along each axis, like any volume.
// Between field voxels the displacement is interpolated trilinearly; target points more than half
// a field voxel outside the field get no displacement.
//
// The transformation owns its field (a copy of the one it is given). Not safe to change from one
// thread while another resamples through it.
class VLTRANSFORMATION_API GxDdfTransformation : public GxTransformation {
public:
    using Field = com::velorn::imaging::Volume<GxVector3D<float>>;

    // Throws com::velorn::RuntimeException when the field's spacing is zero or not finite on an
    // axis, or its origin is not finite.
    explicit GxDdfTransformation(const Field& field);
    ~GxDdfTransformation() override;

    bool isMappable() const override;

    // The transformation's own field; it lives as long as the transformation. Its values may be
    // changed in place.
    virtual Field* getDeformationField();

private:
    Field field;
};
