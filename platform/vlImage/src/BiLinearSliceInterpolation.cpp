#include <vlImage/BiLinearSliceInterpolation.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace com::velorn::imaging {

namespace {

// Where one destination axis samples the source: the two neighbouring source indices and the
// weight of the second, for every destination pixel along the axis.
struct AxisSamples {
    std::vector<unsigned int> lower;
    std::vector<unsigned int> upper;
    std::vector<float> weight;
};

AxisSamples sampleAxis(unsigned int destinationCount, double destinationSpacing, double destinationOrigin,
                       unsigned int sourceCount, double sourceSpacing, double sourceOrigin)
{
    AxisSamples axis;
    axis.lower.resize(destinationCount);
    axis.upper.resize(destinationCount);
    axis.weight.resize(destinationCount);
    const double last = static_cast<double>(sourceCount - 1);
    for (unsigned int i = 0; i < destinationCount; ++i) {
        const double position = i * destinationSpacing - destinationOrigin;
        double f = (position + sourceOrigin) / sourceSpacing;
        if (!(f > 0.0)) f = 0.0; // also NaN
        if (f > last) f = last;
        const auto lower = static_cast<unsigned int>(f);
        axis.lower[i] = lower;
        axis.upper[i] = std::min(lower + 1, sourceCount - 1);
        axis.weight[i] = static_cast<float>(f - lower);
    }
    return axis;
}

// One source row sampled at every destination column: atLower[j] is its value at column
// x0[j], atUpper[j] at column x1[j].
struct GatheredRow {
    float* atLower;
    float* atUpper;
    unsigned int sourceRow;
    bool valid;
};

struct BilinearKernel {
    const float* source;
    unsigned int sourceWidth;
    float* destination;
    unsigned int destinationWidth;
    unsigned int destinationHeight;
    const AxisSamples* columns;
    const AxisSamples* rows;
    GatheredRow gathered[2]; // destinationWidth floats each, scratch
};

void gather(const BilinearKernel& k, unsigned int sourceRow, GatheredRow& into)
{
    const float* row = k.source + static_cast<std::size_t>(sourceRow) * k.sourceWidth;
    const unsigned int* x0 = k.columns->lower.data();
    const unsigned int* x1 = k.columns->upper.data();
    for (unsigned int j = 0; j < k.destinationWidth; ++j) {
        into.atLower[j] = row[x0[j]];
        into.atUpper[j] = row[x1[j]];
    }
    into.sourceRow = sourceRow;
    into.valid = true;
}

// The slot that holds sourceRow, gathering it into the slot not in use by keep.
const GatheredRow& gatheredRow(BilinearKernel& k, unsigned int sourceRow, const GatheredRow* keep)
{
    for (GatheredRow& g : k.gathered) {
        if (g.valid && g.sourceRow == sourceRow) return g;
    }
    GatheredRow& slot = (keep == &k.gathered[0]) ? k.gathered[1] : k.gathered[0];
    gather(k, sourceRow, slot);
    return slot;
}

// Each destination pixel is the two source rows blended with the row weight at the pixel's two
// source columns, a = r0[x0] + wy * (r1[x0] - r0[x0]) and b likewise at x1, then
// a + wx * (b - a); rows whose weight is 0 use r0 alone. The rows are gathered at the
// destination columns once per source row rather than blended across the source width once per
// destination row; the arithmetic on each pixel is the same.
void interpolateRows(BilinearKernel& k)
{
    const float* wx = k.columns->weight.data();
    const unsigned int width = k.destinationWidth;
    for (unsigned int i = 0; i < k.destinationHeight; ++i) {
        const float wy = k.rows->weight[i];
        float* out = k.destination + static_cast<std::size_t>(i) * width;
        const GatheredRow& lower = gatheredRow(k, k.rows->lower[i], nullptr);
        const float* a0 = lower.atLower;
        const float* a1 = lower.atUpper;
        if (wy == 0.0f) {
            for (unsigned int j = 0; j < width; ++j) out[j] = a0[j] + wx[j] * (a1[j] - a0[j]);
            continue;
        }
        const GatheredRow& upper = gatheredRow(k, k.rows->upper[i], &lower);
        const float* b0 = upper.atLower;
        const float* b1 = upper.atUpper;
        for (unsigned int j = 0; j < width; ++j) {
            const float a = a0[j] + wy * (b0[j] - a0[j]);
            const float b = a1[j] + wy * (b1[j] - a1[j]);
            out[j] = a + wx[j] * (b - a);
        }
    }
}

} // namespace

void BiLinearSliceInterpolation::interpolate(const Slice& source, Slice& destination) const
{
    float* out = destination.getData();
    if (out == nullptr) return;
    const std::size_t count = static_cast<std::size_t>(destination.getWidth()) * destination.getHeight();
    if (source.getData() == nullptr) {
        std::fill(out, out + count, 0.0f);
        return;
    }
    const AxisSamples columns = sampleAxis(destination.getWidth(), destination.getSpacingX(),
                                           destination.getOrigin().x(), source.getWidth(), source.getSpacingX(),
                                           source.getOrigin().x());
    const AxisSamples rows = sampleAxis(destination.getHeight(), destination.getSpacingY(),
                                        destination.getOrigin().y(), source.getHeight(), source.getSpacingY(),
                                        source.getOrigin().y());
    const unsigned int width = destination.getWidth();
    std::vector<float> scratch(static_cast<std::size_t>(width) * 4);
    BilinearKernel kernel{source.getData(), source.getWidth(), out, width, destination.getHeight(), &columns, &rows,
                          {{scratch.data(), scratch.data() + width, 0, false},
                           {scratch.data() + 2 * std::size_t(width), scratch.data() + 3 * std::size_t(width), 0, false}}};
    interpolateRows(kernel);
}

} // namespace com::velorn::imaging
