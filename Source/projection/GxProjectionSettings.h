#pragma once

#include <GxProjectionMode.h>
#include <GxProjectionSampling.h>

#include <vlMath/GxVector3D.h>

// What a projection renderer projects, as one value: the mode, the slab (thickness 0 for the
// whole depth; offset in millimetres along the viewing direction, away from the viewer), the
// crop box in the renderer's voxel indices (inclusive; ignored unless cropped), the sampling, and
// the parameters of the modes read front to back. Two settings are equal when they make the same
// projections: an unset slab or crop box, and the parameters of a mode not chosen, compare equal
// whatever their fields hold.
struct GxProjectionSettings {
    GxProjectionMode mode = GxProjectionMode::maximum;
    double slabThickness = 0.0;
    double slabOffset = 0.0;
    bool cropped = false;
    GxVector3D<int> cropFirst{0, 0, 0};
    GxVector3D<int> cropLast{0, 0, 0};
    GxProjectionSampling sampling = GxProjectionSampling::NearestColumn;
    // Mida: gamma in [-1, 1], from front-to-back compositing (-1) through maximum intensity
    // difference accumulation (0) to the maximum-intensity projection (1). A sample's grey is its
    // value normalised over the volume's range of physical values (lowest 0, highest 1), its
    // opacity the ramp of the window midaWindowCentre, midaWindowWidth (physical units; 0 below
    // the window, 1 above it, linear within); a width of 0 ramps over the volume's whole range.
    double midaGamma = 0.0;
    double midaWindowCentre = 0.0;
    double midaWindowWidth = 0.0;
    // LocalMaximum: the threshold in physical units above which the first local maximum counts.
    double lmipThreshold = 0.0;

    bool hasMidaWindow() const { return midaWindowWidth > 0.0; }

    bool hasSlab() const { return slabThickness > 0.0; }

    bool operator==(const GxProjectionSettings& other) const
    {
        if (mode != other.mode || sampling != other.sampling) return false;
        if (hasSlab() != other.hasSlab() || cropped != other.cropped) return false;
        if (hasSlab() && (slabThickness != other.slabThickness || slabOffset != other.slabOffset)) return false;
        if (mode == GxProjectionMode::Mida) {
            if (midaGamma != other.midaGamma || hasMidaWindow() != other.hasMidaWindow()) return false;
            if (hasMidaWindow() &&
                (midaWindowCentre != other.midaWindowCentre || midaWindowWidth != other.midaWindowWidth))
                return false;
        }
        if (mode == GxProjectionMode::LocalMaximum && lmipThreshold != other.lmipThreshold) return false;
        if (cropped) {
            for (unsigned int k = 0; k < 3; ++k) {
                if (cropFirst[k] != other.cropFirst[k] || cropLast[k] != other.cropLast[k]) return false;
            }
        }
        return true;
    }
    bool operator!=(const GxProjectionSettings& other) const { return !(*this == other); }
};
