#pragma once

#include <GxVoxelSampler.h>

#include <vlMath/GxVector3D.h>

// The walk along a picking ray in voxel index space: a flat record, so that the loop makes no
// virtual call and allocates nothing. Not installed: the renderer's getVolumeIndexFromScreenPoint
// is the interface.
struct PickingRay {
    GxVector3D<double> position; // entry point; the first position examined is one step on
    GxVector3D<double> step;     // one index unit along the ray
    unsigned int steps;
    const GxVoxelSampler* sampler;

    // The index of the brightest voxel among the positions position + k * step, k = 1 .. steps,
    // that the sampler finds inside: the farthest along the ray among equal maxima, and
    // (-1, -1, -1) when none is inside or every value is below -2000.
    GxVector3D<double> walkToBrightestVoxel() const;

    // How many unit steps from p along the unit vector d can still reach the box [lower, upper):
    // beyond them every position is outside. One step more than the exact count absorbs the
    // rounding of the walk's repeated additions. 0 when the ray misses the box or is not finite.
    static double stepsUntilLeaving(const GxVector3D<double>& p, const GxVector3D<double>& d,
                                    const GxVector3D<double>& lower, const GxVector3D<double>& upper);
    // How many unit steps from p along the unit vector d leave it still before the box
    // [lower, upper): one fewer than the whole steps to where the ray enters, for the rounding of
    // the walk. 0 when p is inside or the ray misses the box or is not finite.
    static double stepsBeforeEntering(const GxVector3D<double>& p, const GxVector3D<double>& d,
                                      const GxVector3D<double>& lower, const GxVector3D<double>& upper);
};
