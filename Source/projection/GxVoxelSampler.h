#pragma once

#include <vlMipExport.h>

#include <vlCore/Numeric.h>
#include <vlImage/MedicalVolume.h>
#include <vlMath/GxVector3D.h>

#include <cstddef>
#include <utility>

// Reads rescaled voxel values at points in voxel index space, for picking. The volume stays the
// caller's; the sampler describes its rescale table as it was at construction.
class VLMIP_API GxVoxelSampler {
public:
    // The volume must not be null and must hold at least one rescale pair, and one per slice
    // unless they are all equal.
    explicit GxVoxelSampler(const com::velorn::imaging::MedicalVolume<unsigned short>* volume);

    // lowerBound <= p < upperBound on every axis; false for a coordinate that is not a number.
    // Every inside point rounds to an index within the volume.
    bool isInside(const GxVector3D<double>& p) const
    {
        return p.x() >= lowerBound.x() && p.x() < upperBound.x() && p.y() >= lowerBound.y() && p.y() < upperBound.y() &&
               p.z() >= lowerBound.z() && p.z() < upperBound.z();
    }

    // The rescaled value of the voxel nearest to p (rounding half up). Only for points that are
    // inside: it makes no check of its own. Inline: the picking walk calls it at every step.
    double valueAt(const GxVector3D<double>& p) const
    {
        const int ix = com::velorn::floor(p.x() + 0.5);
        const int iy = com::velorn::floor(p.y() + 0.5);
        const int iz = com::velorn::floor(p.z() + 0.5);
        const double raw = volume->getVoxel(static_cast<unsigned int>(ix), static_cast<unsigned int>(iy),
                                            static_cast<unsigned int>(iz));
        if (uniformRescale) return raw * rescaleSlope + rescaleIntercept;
        const std::pair<double, double>& pair = volume->getRescaleSlopeAndIntercept()[static_cast<std::size_t>(iz)];
        return raw * pair.first + pair.second;
    }

    const GxVector3D<double>& getLowerBound() const { return lowerBound; }
    const GxVector3D<double>& getUpperBound() const { return upperBound; }

    bool uniformRescale;
    // The smallest distinct (slope, intercept) pair of the table: the only one when uniform.
    double rescaleSlope;
    double rescaleIntercept;
    GxVector3D<double> lowerBound;
    GxVector3D<double> upperBound;
    GxVector3D<int> minIndex;
    GxVector3D<int> maxIndex;
    const com::velorn::imaging::MedicalVolume<unsigned short>* volume;
};
