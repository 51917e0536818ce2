#pragma once

#include <vlMipExport.h>

#include <vlMath/GxVector3D.h>

namespace com::velorn::imaging {

// What a TransformationMapper hands each target voxel to. A mapping pass calls startMapping once,
// then processVoxel once per visited target voxel in visiting order (x fastest, then y, then z).
// point is the fractional source voxel index the target voxel maps to (source voxel (i, j, k)
// sits at the whole numbers i, j, k); index is the voxel's running position in the pass.
template <class V>
class VLMIP_API GxTransformationMappingProcessor {
public:
    virtual void startMapping() = 0;
    virtual void processVoxel(const unsigned int& index, const GxVector3D<double>& point) = 0;
    virtual ~GxTransformationMappingProcessor() = default;
};

} // namespace com::velorn::imaging
