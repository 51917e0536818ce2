#pragma once

// The rule the projection renderers apply to user transformations: they draw the translation
// only, so a transformation that turns the volume is refused, and the caller resamples the
// volume first. Not installed.

#include <vlCore/Throwable.h>
#include <vlTransformation/GxAffineTransformation.h>

#include <cmath>

// More than 0.001 degrees about any axis; a component that is not a number counts as no turn.
inline bool turnsTheVolume(const GxAffineTransformation& t)
{
    const GxVector3D<double> rotation = t.getRotationVector();
    return std::fabs(rotation.x()) > 0.001 || std::fabs(rotation.y()) > 0.001 || std::fabs(rotation.z()) > 0.001;
}

inline com::velorn::Throwable turnRefused()
{
    return com::velorn::Throwable("Resampling of the volume should have occurred in vlJniMip before reaching here",
                                  "java/lang/Throwable");
}
