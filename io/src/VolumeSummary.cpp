/*
 * Computes figures that describe a volume: the ranges of its stored and rescaled values, how its
 * rescale pairs vary, and how its axes lie in the patient. The value ranges come from one pass
 * over the voxels, slice by slice, because each slice may have its own slope and intercept. The
 * two orientation functions need only the matrix and read its first three columns as the
 * directions of the index axes.
 */
#include <vlVolumeIO/VolumeSummary.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace com::velorn::volumeio {

VolumeSummary VolumeSummary::of(const imaging::MedicalVolume<unsigned short>& volume)
{
    VolumeSummary summary;
    const unsigned int nx = volume.getDimensionX(), ny = volume.getDimensionY(), nz = volume.getDimensionZ();
    const auto& table = volume.getRescaleSlopeAndIntercept();
    summary.rescalePairs = table.size();
    if (!table.empty()) {
        summary.slopeMinimum = summary.slopeMaximum = table[0].first;
        summary.interceptMinimum = summary.interceptMaximum = table[0].second;
        for (const auto& pair : table) {
            summary.uniformRescale = summary.uniformRescale && pair == table[0];
            summary.slopeMinimum = std::min(summary.slopeMinimum, pair.first);
            summary.slopeMaximum = std::max(summary.slopeMaximum, pair.first);
            summary.interceptMinimum = std::min(summary.interceptMinimum, pair.second);
            summary.interceptMaximum = std::max(summary.interceptMaximum, pair.second);
        }
    }
    // Without voxels the search limits below would be reported as if they were values, a lowest of
    // 65535 and a highest of 0.
    if (volume.getNumberOfVoxels() == 0) return summary;

    unsigned short lowest = std::numeric_limits<unsigned short>::max(), highest = 0;
    // The range starts inverted, so that it is still inverted at the end if no slice gave it a
    // value.
    double physicalLow = std::numeric_limits<double>::infinity(), physicalHigh = -physicalLow;
    for (unsigned int z = 0; z < nz; ++z) {
        unsigned short sliceLow = std::numeric_limits<unsigned short>::max(), sliceHigh = 0;
        for (unsigned int y = 0; y < ny; ++y)
            for (unsigned int x = 0; x < nx; ++x) {
                const unsigned short v = volume.getVoxel(x, y, z);
                sliceLow = std::min(sliceLow, v);
                sliceHigh = std::max(sliceHigh, v);
            }
        lowest = std::min(lowest, sliceLow);
        highest = std::max(highest, sliceHigh);
        // A slice past the end of the table still counts for the stored range, but has no physical
        // values.
        if (z >= table.size()) {
            ++summary.slicesWithoutRescale;
            continue;
        }
        // The rescale is linear, so a slice's extremes come from its lowest and highest stored
        // values. Both ends go into both comparisons because a negative slope swaps them: stored 0
        // to 1000 with slope -2 and intercept 100 gives a = 100 and b = -1900.
        const double a = sliceLow * table[z].first + table[z].second, b = sliceHigh * table[z].first + table[z].second;
        physicalLow = std::min({physicalLow, a, b});
        physicalHigh = std::max({physicalHigh, a, b});
    }
    summary.storedMinimum = lowest;
    summary.storedMaximum = highest;
    if (physicalLow <= physicalHigh) {
        summary.physicalMinimum = physicalLow;
        summary.physicalMaximum = physicalHigh;
    }
    return summary;
}

std::string VolumeSummary::orientationLetters(const GxMatrix<double>& indexToPatient)
{
    static const char positive[] = {'L', 'P', 'S'}, negative[] = {'R', 'A', 'I'};
    std::string letters;
    for (unsigned int axis = 0; axis < 3; ++axis) {
        unsigned int dominant = 0;
        double largest = 0.0;
        for (unsigned int r = 0; r < 3; ++r) {
            const double v = std::fabs(indexToPatient(r, axis));
            // The strict comparison lets the lower row win a tie and passes over NaN.
            if (v > largest) {
                largest = v;
                dominant = r;
            }
        }
        if (!(largest > 0.0)) {
            letters += '?';
            continue;
        }
        // The sign picks the end the axis points to: a column (-0.9, 0.1, 0) has row 0 dominant
        // and negative, which gives R.
        letters += indexToPatient(dominant, axis) > 0.0 ? positive[dominant] : negative[dominant];
    }
    return letters;
}

GxVector3D<double> VolumeSummary::axisObliquity(const GxMatrix<double>& indexToPatient)
{
    GxVector3D<double> degrees(0, 0, 0);
    for (unsigned int axis = 0; axis < 3; ++axis) {
        double largest = 0.0, squares = 0.0;
        for (unsigned int r = 0; r < 3; ++r) {
            const double v = indexToPatient(r, axis);
            largest = std::max(largest, std::fabs(v));
            squares += v * v;
        }
        // A column that is zero, NaN or too large to square has no usable direction and keeps 0
        // degrees.
        if (!(squares > 0.0) || !std::isfinite(squares)) continue;
        // The cosine of the angle to the nearest patient axis is the largest component of the
        // unit axis.
        const double cosine = std::min(1.0, largest / std::sqrt(squares));
        // For a column (3, 4, 0) the cosine is 4 / 5 = 0.8, about 36.9 degrees. The cap at 1 above
        // keeps rounding from taking acos out of its domain.
        degrees[axis] = std::acos(cosine) * 180.0 / 3.14159265358979323846;
    }
    return degrees;
}

} // namespace com::velorn::volumeio
