#pragma once

#include <vlMath/GxVector3D.h>
#include <vlMath/vlMathExport.h>

// An oriented box: a centre, three unit axis directions and the full edge length along each.
// The members are used directly. origin is a reference point of the box; the constructor sets
// it to the corner at -extents / 2 along every axis, and volume code may replace it (with the
// position of the first voxel centre, for a box made from a volume).
class VLMATH_API GxBoundingBox {
public:
    // An empty box at the origin, aligned with x, y and z.
    GxBoundingBox();
    GxBoundingBox(const GxVector3D<double> axes[3], const GxVector3D<double>& centre, const double extents[3]);

    // Axis-aligned bounds of the eight corners: xmin, xmax, ymin, ymax, zmin, zmax.
    void ComputeBounds(double bounds[6]) const;

    GxVector3D<double> origin;
    GxVector3D<double> axes[3];
    GxVector3D<double> extents;
    GxVector3D<double> centre;
};
