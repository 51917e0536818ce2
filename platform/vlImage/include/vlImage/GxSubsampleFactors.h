#pragma once

#include <vlImage/vlImageExport.h>

namespace com::velorn::imaging {

// Chooses how coarsely to sample a grid so that a costly quantity (a displacement field, say) is
// evaluated at no more than a given number of points and interpolated in between.
//
// With factor f on an axis of n voxels, the subsampled grid takes voxels 0, f, 2f, ... and one more
// point at or beyond voxel n - 1, so that it spans the whole axis: getNumberOfPoints(n, f) =
// ceil((n - 1) / f) + 1 points (none for n = 0).
class VLIMAGE_API GxSubsampleFactors {
public:
    GxSubsampleFactors() = default;
    ~GxSubsampleFactors() = default;

    // Factors of at least 1 per axis whose subsampled grid has at most limit points, as even as
    // the dimensions allow: equal on every axis, or differing by one, except that no axis is
    // subsampled beyond its two end points (f <= n - 1). When even those coarsest grids exceed
    // the limit (a limit below 8), the coarsest factors are given.
    void get(unsigned int nx, unsigned int ny, unsigned int nz, unsigned int limit, unsigned int& fx, unsigned int& fy,
             unsigned int& fz) const;

    static unsigned int getNumberOfPoints(unsigned int n, unsigned int factor);
};

} // namespace com::velorn::imaging
