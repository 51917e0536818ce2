#pragma once

#include <GxProjectionMode.h>
#include <GxProjectionSampling.h>

#include <vlMath/GxVector3D.h>

// What a projection renderer projects, as one value: the mode, the slab (thickness 0 for the
// whole depth; offset in millimetres along the viewing direction, away from the viewer), the
// crop box in the renderer's voxel indices (inclusive; ignored unless cropped) and the sampling.
// Two settings are equal when they make the same projections: an unset slab or crop box compares
// equal whatever its other fields hold.
struct GxProjectionSettings {
    GxProjectionMode mode = GxProjectionMode::maximum;
    double slabThickness = 0.0;
    double slabOffset = 0.0;
    bool cropped = false;
    GxVector3D<int> cropFirst{0, 0, 0};
    GxVector3D<int> cropLast{0, 0, 0};
    GxProjectionSampling sampling = GxProjectionSampling::NearestColumn;

    bool hasSlab() const { return slabThickness > 0.0; }

    bool operator==(const GxProjectionSettings& other) const
    {
        if (mode != other.mode || sampling != other.sampling) return false;
        if (hasSlab() != other.hasSlab() || cropped != other.cropped) return false;
        if (hasSlab() && (slabThickness != other.slabThickness || slabOffset != other.slabOffset)) return false;
        if (cropped) {
            for (unsigned int k = 0; k < 3; ++k) {
                if (cropFirst[k] != other.cropFirst[k] || cropLast[k] != other.cropLast[k]) return false;
            }
        }
        return true;
    }
    bool operator!=(const GxProjectionSettings& other) const { return !(*this == other); }
};
