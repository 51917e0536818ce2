/*
 * Works out the tables by which a linearly sampled projection folds voxels into a base plane and
 * carries that plane onto the output columns. Each table builds on the one before: the view's
 * steps decide which way the slice is cut, the lines' offsets give shifts and weights, these with
 * the kept runs give the extent of the base plane, and the extent places the output taps. For the
 * minimum and the average the constructor also replays the folds without voxel data to learn what
 * each base entry receives.
 */
#include <LinearSampling.h>

#include <algorithm>
#include <cmath>

namespace kernels = com::velorn::imaging::kernels;

bool LinearSampling::samples(const ProjectionColumns& columns)
{
    const double larger = std::max(std::fabs(columns.getColumnStepX()), std::fabs(columns.getGeometry().columnStepY));
    return larger >= kSmallestStep; // false for a step that is not a number
}

LinearSampling::Lines::Lines(const ProjectionColumns& columns)
{
    const kernels::ColumnGeometry& g = columns.getGeometry();
    const double sx = columns.getColumnStepX(), sy = g.columnStepY;
    // The larger step becomes the divisor, a tie going to the rows, so the ratio stays within -1
    // and 1: steps of 0.8 along x and 0.2 along y cross the rows with ratio 0.25.
    acrossRows = std::fabs(sx) >= std::fabs(sy);
    step = acrossRows ? sx : sy;
    centre = acrossRows ? columns.getHalfDimX() : g.halfDimY;
    halfProjectedWidth = g.halfProjectedWidth;
    // Along a ray the column stays the same, so one voxel across the lines moves the ray by the
    // ratio of the two steps along them.
    ratio = acrossRows ? sy / sx : sx / sy;
    middle = acrossRows ? g.halfDimY : columns.getHalfDimX();
    lines = acrossRows ? g.dimY : g.dimX;
    length = acrossRows ? g.dimX : g.dimY;
}

LinearSampling::LinearSampling(const ProjectionColumns& columns, const std::vector<std::int32_t>& firstX,
                               const std::vector<std::int32_t>& endX, std::int32_t firstRow, std::int32_t endRow,
                               Fold fold, std::int32_t width)
    : geometry(columns), acrossRows(geometry.acrossRows)
{
    const kernels::ColumnGeometry& g = columns.getGeometry();
    const std::int32_t lines = geometry.lines;
    shifts.resize(static_cast<std::size_t>(lines));
    weights.resize(static_cast<std::size_t>(lines));
    for (std::int32_t i = 0; i < lines; ++i) {
        const double offset = geometry.offsetOf(i);
        // Floor, unlike truncation, keeps the weight from being negative on either side of the
        // middle: an offset of 2.25 gives shift 2 and weight 0.25, one of -2.25 gives shift -3 and
        // weight 0.75.
        const double whole = std::floor(offset);
        shifts[static_cast<std::size_t>(i)] = static_cast<std::int32_t>(whole);
        weights[static_cast<std::size_t>(i)] = static_cast<float>(offset - whole);
    }
    // Rows outside [firstRow, endRow) give an empty run without indexing the vectors; the row
    // pairs further down rely on this when they ask for firstRow - 1 and endRow.
    const auto runOf = [&](std::int32_t y, std::int32_t& first, std::int32_t& end) {
        first = end = 0;
        if (y < firstRow || y >= endRow) return;
        first = firstX[static_cast<std::size_t>(y)];
        end = endX[static_cast<std::size_t>(y)];
        if (first >= end) first = end = 0;
    };

    // The base positions the samples reach.
    std::int64_t low = 0, high = -1;
    // Both bounds are inclusive. high below low marks an empty range, which the first interval
    // replaces rather than widens, so that position 0 is not drawn in.
    const auto reach = [&](std::int64_t from, std::int64_t to) {
        if (from > to) return;
        if (high < low) {
            low = from;
            high = to;
        }
        low = std::min(low, from);
        high = std::max(high, to);
    };
    std::int32_t xFirst = g.dimX, xEnd = 0;
    for (std::int32_t y = firstRow; y < endRow; ++y) {
        std::int32_t first, end;
        runOf(y, first, end);
        if (first >= end) continue;
        xFirst = std::min(xFirst, first);
        xEnd = std::max(xEnd, end);
        if (acrossRows) {
            const std::int32_t shift = shifts[static_cast<std::size_t>(y)];
            // A run of n voxels reaches n + 1 positions, the outer two beside its ends: [3, 7)
            // with shift 2 reaches 0 to 4.
            reach(std::int64_t(first) - 1 - shift, std::int64_t(end) - 1 - shift);
        }
    }
    if (!acrossRows && xFirst < xEnd) {
        const auto [least, most] = std::minmax_element(shifts.begin() + xFirst, shifts.begin() + xEnd);
        // A pair's base position is its lower row less the column's shift, and the lower row goes
        // from firstRow - 1 to endRow - 1, so the largest shift gives the lowest position.
        reach(std::int64_t(firstRow) - 1 - *most, std::int64_t(endRow) - 1 - *least);
    }
    if (high < low) low = high = 0;
    // Positions -4 to 6 give offset 5 and 13 entries, of which 1 to 11 receive samples.
    baseOffset = static_cast<std::int32_t>(1 - low);
    baseEntries = static_cast<std::int32_t>(high - low + 3);

    // Tent weights over the base positions within reach of each column's own.
    const double radius = std::max(1.0, 0.5 / std::fabs(geometry.step));
    tapStart.reserve(static_cast<std::size_t>(width) + 1);
    for (std::int32_t k = 0; k < width; ++k) {
        tapStart.push_back(static_cast<std::int32_t>(tapIndex.size()));
        const double at = geometry.basePositionOf(k) + baseOffset;
        const std::size_t firstTap = tapWeight.size();
        double total = 0.0;
        // With step 0.25 the radius is 2, and a column at entry 10 puts 0.5, 1 and 0.5 on entries
        // 9 to 11, scaled below to 0.25, 0.5 and 0.25. A radius of at least 1 always leaves a tap
        // of half weight or more, so the total is not 0.
        for (double j = std::ceil(at - radius); j <= at + radius; j += 1.0) {
            const double weight = 1.0 - std::fabs(j - at) / radius;
            if (!(weight > 0.0)) continue;
            // Taps beyond the plane keep their weight but read the first or last entry, which no
            // sample reaches.
            tapIndex.push_back(static_cast<std::int32_t>(std::clamp(j, 0.0, baseEntries - 1.0)));
            tapWeight.push_back(static_cast<float>(weight));
            total += weight;
        }
        for (std::size_t t = firstTap; t < tapWeight.size(); ++t)
            tapWeight[t] = static_cast<float>(tapWeight[t] / total);
    }
    tapStart.push_back(static_cast<std::int32_t>(tapIndex.size()));

    // The empty presence becomes the null pointer in warp.
    if (fold == Fold::maximum) return;
    // What each base position receives, as the passes fold it: a count of samples for the
    // minimum, the samples' weights for the average.
    const bool weighed = fold == Fold::sum;
    std::vector<double> received(static_cast<std::size_t>(baseEntries), 0.0);
    const auto add = [&](std::int64_t position, double amount) {
        received[static_cast<std::size_t>(position + baseOffset)] += amount;
    };
    if (acrossRows) {
        // Interior samples are entered as differences, +1 where they start and -1 just past their
        // end, and summed up afterwards, so a row costs two writes whatever its length.
        std::vector<double> runs(static_cast<std::size_t>(baseEntries) + 1, 0.0);
        for (std::int32_t y = firstRow; y < endRow; ++y) {
            std::int32_t first, end;
            runOf(y, first, end);
            if (first >= end) continue;
            const std::int32_t shift = shifts[static_cast<std::size_t>(y)];
            const float w = weights[static_cast<std::size_t>(y)];
            if (end - first >= 2) {
                runs[static_cast<std::size_t>(first - shift + baseOffset)] += 1.0;
                runs[static_cast<std::size_t>(end - 1 - shift + baseOffset)] -= 1.0;
            }
            // Before the run its first voxel is the second neighbour and weighs w; after it the
            // last voxel is the first neighbour and weighs 1 - w. Either fold thus credits a row
            // with as many samples as it has voxels: for four voxels and w = 0.75 the average adds
            // 0.75 + 3 + 0.25, the minimum 1 + 3 + 0.
            if (weighed ? w > 0.0f : w >= 0.5f) add(std::int64_t(first) - 1 - shift, weighed ? w : 1.0);
            if (weighed || w < 0.5f) add(std::int64_t(end) - 1 - shift, weighed ? 1.0 - w : 1.0);
        }
        double inside = 0.0;
        for (std::size_t e = 0; e < received.size(); ++e) {
            inside += runs[e];
            received[e] += inside;
        }
    } else {
        // Starts one row early and ends with the last row as the lower one, so that the first and
        // last rows also meet an empty neighbour.
        for (std::int32_t lower = firstRow - 1; lower < endRow; ++lower) {
            std::int32_t lowFirst, lowEnd, upFirst, upEnd;
            runOf(lower, lowFirst, lowEnd);
            runOf(lower + 1, upFirst, upEnd);
            for (std::int32_t x = std::max(lowFirst, upFirst); x < std::min(lowEnd, upEnd); ++x)
                add(std::int64_t(lower) - shifts[static_cast<std::size_t>(x)], 1.0);
            // Only the lower row keeps these positions, so its share 1 - w counts; in the mirrored
            // call below only the upper row does, with share w.
            eachOutside(lowFirst, lowEnd, upFirst, upEnd, [&](std::int32_t from, std::int32_t to) {
                for (std::int32_t x = from; x < to; ++x) {
                    const float w = weights[static_cast<std::size_t>(x)];
                    if (weighed || w < 0.5f)
                        add(std::int64_t(lower) - shifts[static_cast<std::size_t>(x)], weighed ? 1.0 - w : 1.0);
                }
            });
            eachOutside(upFirst, upEnd, lowFirst, lowEnd, [&](std::int32_t from, std::int32_t to) {
                for (std::int32_t x = from; x < to; ++x) {
                    const float w = weights[static_cast<std::size_t>(x)];
                    if (weighed ? w > 0.0f : w >= 0.5f)
                        add(std::int64_t(lower) - shifts[static_cast<std::size_t>(x)], weighed ? w : 1.0);
                }
            });
        }
    }
    presence.assign(received.begin(), received.end());
}

// The record points into this object's vectors, so the object must outlive it. width must not
// exceed the constructor's, as tapStart has one entry more than that, and fold should match too,
// since it decided what presence holds.
kernels::WarpedRow LinearSampling::warp(const kernels::SliceSamples* samples, std::int32_t width, Fold fold,
                                        float empty) const
{
    return {samples,   tapStart.data(), tapIndex.data(), tapWeight.data(), presence.empty() ? nullptr : presence.data(),
            width,     fold,            empty};
}
