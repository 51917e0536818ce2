#pragma once

#include <vlTransformation/vlTransformationExport.h>

// Base of the spatial transformations a volume is resampled through. A transformation maps a
// point of the target (the grid being filled) to the point of the source (the volume being
// sampled) that it takes its value from: resampling pulls values, so that is the direction every
// transformation here is stated in. Concrete types are told apart by dynamic_cast.
class VLTRANSFORMATION_API GxTransformation {
public:
    virtual ~GxTransformation();

    // Whether a TransformationMapper can apply this transformation as the second component of a
    // transformation pair (after an affine first component).
    virtual bool isMappable() const = 0;

protected:
    GxTransformation() = default;
    GxTransformation(const GxTransformation&) = default;
    GxTransformation& operator=(const GxTransformation&) = default;
};
