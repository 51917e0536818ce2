#pragma once

#include <PickingRay.h>

#include <vlMath/GxMatrix.h>
#include <vlMath/GxVector3D.h>

#include <cstdint>

// The voxels a projection with a crop box and a slab counts, for picking: those in the box and,
// with a slab, whose voxel column's depth (ProjectionBatch::depthOf) lies in [slabLow, slabHigh].
// The walks along a picking ray that answer for each mode, restricted to them. Not installed:
// GxRendererProjection2D::getVolumeIndexFromScreenPoint is the interface.
struct PickingRegion {
    int first[3];
    int last[3];
    bool hasSlab;
    double slabLow;
    double slabHigh;
    // The projection's voxel index to turned world matrix, and the volume's slices.
    const GxMatrix<double>* indexToWorld;
    std::uint32_t slices;

    bool contains(const int index[3]) const;

    // The brightest voxel of the region among the ray's positions (the farthest among equal
    // values, none below -2000), as PickingRay::walkToBrightestVoxel; (-1, -1, -1) when none.
    GxVector3D<double> brightestAlong(const PickingRay& ray) const;
    // The darkest, the farthest among equal values; (-1, -1, -1) when none.
    GxVector3D<double> darkestAlong(const PickingRay& ray) const;
    // The voxel nearest to where the ray crosses the plane of the given depth (turned world y),
    // when the volume and the box hold it; (-1, -1, -1) otherwise, or for a ray along the plane.
    GxVector3D<double> crossingAlong(const PickingRay& ray, double depth) const;
};
