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

    // The positions of the walk are position + step, + step, ... added one step at a time, each
    // sum rounded; the picking regions (PickingRegion) choose among them.

    // Where a walk from p of n unit steps d arrives, bit for bit as n repeated additions would
    // take it (n a whole number of steps, p and d finite), in a few operations for each binade
    // the walk passes through: a jump to the volume that picks the voxels the stepwise walk
    // picks, also where the ray runs on a voxel boundary and a step too small to move a
    // coordinate leaves it where it is.
    static GxVector3D<double> afterSteps(const GxVector3D<double>& p, const GxVector3D<double>& d, double n);
    // The same for one coordinate.
    static double afterSteps(double x, double d, double n);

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
