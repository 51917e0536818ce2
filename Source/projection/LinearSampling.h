#pragma once

#include <LinearProjectionKernel.h>
#include <ProjectionColumns.h>

#include <algorithm>
#include <cstdint>
#include <vector>

// Where a linearly sampled projection of one view takes its samples: the shear-warp geometry of
// LinearProjectionKernel.h for the view's column geometry and the voxels it keeps. Built once per
// view, read by the passes and by the picks. Not installed.
//
// The lines are the rows (lines along x, one per y) where the columns change at least as fast
// along x as along y (acrossRows), else the lines of voxels along y, one per x. Base position b
// samples line i between its voxels b + shifts[i] and b + shifts[i] + 1, weights[i] on the
// second, and draws at column (b - centre) * step + the projected width's half: centre is the
// grid's middle along the lines and step the columns per voxel along them, as ProjectionColumns
// has them. A line keeps the run of voxels the view counts on it (crop box, slab), and a sample
// beside one of the run's ends, between the end voxel and one the view does not count:
// - for the maximum blends the end voxel with 0, the darkest stored value, so that ignoring
//   voxels draws as storing 0 in them would (no maximum shows less than its floor of 10);
// - for the minimum counts from half a voxel before the run's first voxel to half a voxel before
//   the voxel after its last, taking the end voxel's value;
// - for the average weighs the end voxel by its interpolation weight, as its sample's weight, so
//   that a ray's samples fade out over a voxel at the run's ends, its mean the sum over the
//   weights.
// Output column k takes the base positions within max(1, 0.5 / |step|) of its own with tent
// weights: the linear interpolation between the two nearest where the base plane is at most twice
// as fine as the output, and no base position left out where it is finer.
struct LinearSampling {
    using Fold = com::velorn::imaging::kernels::SampleFold;

    // The smallest columns per voxel along the lines for which a view is sampled linearly: below
    // it the grid stands edge-on to the view (its in-plane axes nearly along the viewing
    // direction), and the view keeps the column table's rule.
    static constexpr double kSmallestStep = 1.0 / 64.0;
    static bool samples(const ProjectionColumns& columns);

    // The lines and the rays' crossings of them, without the tables.
    struct Lines {
        explicit Lines(const ProjectionColumns& columns);
        bool acrossRows;
        double centre;
        double step;
        double halfProjectedWidth;
        // Line i is crossed offsetOf(i) beyond the base position, ratio voxels along the lines
        // for each line across: -(i - middle) * ratio.
        double ratio;
        double middle;
        std::int32_t lines;
        // Voxels along each line.
        std::int32_t length;

        double offsetOf(std::int32_t line) const { return -(line - middle) * ratio; }
        // The fractional base position at which column c draws.
        double basePositionOf(double c) const { return (c - halfProjectedWidth) / step + centre; }
    };

    // runs: the positions [firstX[y], endX[y]) that row y keeps, rows [firstRow, endRow) holding
    // every run that is not empty; width: the projection's columns.
    LinearSampling(const ProjectionColumns& columns, const std::vector<std::int32_t>& firstX,
                   const std::vector<std::int32_t>& endX, std::int32_t firstRow, std::int32_t endRow, Fold fold,
                   std::int32_t width);

    Lines geometry;
    bool acrossRows;
    // One entry per line: per row across the rows, per x along them.
    std::vector<std::int32_t> shifts;
    std::vector<float> weights;
    // Base position b is accumulator entry b + baseOffset of baseEntries, the first and the last
    // of which no sample reaches (they keep the start, beyond the base plane).
    std::int32_t baseOffset;
    std::int32_t baseEntries;
    // Output column k's base entries and weights: taps [tapStart[k], tapStart[k + 1]).
    std::vector<std::int32_t> tapStart;
    std::vector<std::int32_t> tapIndex;
    std::vector<float> tapWeight;
    // Minimum: the samples each base entry receives (not 0 where it receives any); average: their
    // total weight. Empty for the maximum.
    std::vector<float> presence;

    // The positions of [first, end) outside [otherFirst, otherEnd), at most two runs, handed to
    // each(from, to): where one of a pair of lines keeps voxels and the other does not.
    template <class Each>
    static void eachOutside(std::int32_t first, std::int32_t end, std::int32_t otherFirst, std::int32_t otherEnd,
                            Each each)
    {
        if (first >= end) return;
        if (otherFirst >= otherEnd) {
            each(first, end);
            return;
        }
        if (first < std::min(end, otherFirst)) each(first, std::min(end, otherFirst));
        if (std::max(first, otherEnd) < end) each(std::max(first, otherEnd), end);
    }

    // The record the passes warp a view's base plane with.
    com::velorn::imaging::kernels::WarpedRow warp(const com::velorn::imaging::kernels::SliceSamples* samples,
                                                  std::int32_t width, Fold fold, float empty) const;
};
