#include <PickingRay.h>

#include <vlCore/Numeric.h>

#include <algorithm>
#include <cmath>

GxVector3D<double> PickingRay::walkToBrightestVoxel() const
{
    double best = -2000.0; // values below this are never picked
    int picked[3] = {-1, -1, -1};
    GxVector3D<double> p = position;
    for (unsigned int i = 0; i < steps; ++i) {
        p += step;
        if (!sampler->isInside(p)) continue;
        const double value = sampler->valueAt(p);
        if (value >= best) { // among equal maxima the farthest along the ray wins
            best = value;
            picked[0] = com::velorn::floor(p.x() + 0.5);
            picked[1] = com::velorn::floor(p.y() + 0.5);
            picked[2] = com::velorn::floor(p.z() + 0.5);
        }
    }
    return GxVector3D<double>(picked[0], picked[1], picked[2]);
}

double PickingRay::stepsUntilLeaving(const GxVector3D<double>& p, const GxVector3D<double>& d,
                                     const GxVector3D<double>& lower, const GxVector3D<double>& upper)
{
    double exit = HUGE_VAL;
    for (unsigned int k = 0; k < 3; ++k) {
        if (!std::isfinite(p[k])) return 0.0;
        if (d[k] > 0.0) {
            exit = std::min(exit, (upper[k] - p[k]) / d[k]);
        } else if (d[k] < 0.0) {
            exit = std::min(exit, (lower[k] - p[k]) / d[k]);
        } else if (!(d[k] == 0.0 && p[k] >= lower[k] && p[k] < upper[k])) {
            return 0.0; // parallel to this slab and outside it, or not a number
        }
    }
    return exit >= 0.0 ? std::floor(exit) + 1.0 : 0.0; // also 0 for NaN
}

double PickingRay::stepsBeforeEntering(const GxVector3D<double>& p, const GxVector3D<double>& d,
                                       const GxVector3D<double>& lower, const GxVector3D<double>& upper)
{
    double entry = 0.0;
    for (unsigned int k = 0; k < 3; ++k) {
        if (!std::isfinite(p[k])) return 0.0;
        if (d[k] > 0.0) {
            entry = std::max(entry, (lower[k] - p[k]) / d[k]);
        } else if (d[k] < 0.0) {
            entry = std::max(entry, (upper[k] - p[k]) / d[k]);
        } else if (!(d[k] == 0.0 && p[k] >= lower[k] && p[k] < upper[k])) {
            return 0.0; // parallel to this slab and outside it, or not a number
        }
    }
    return entry >= 1.0 ? std::floor(entry) - 1.0 : 0.0; // also 0 for NaN
}
