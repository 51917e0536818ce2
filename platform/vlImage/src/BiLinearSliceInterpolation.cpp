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

struct BilinearKernel {
    const float* source;
    unsigned int sourceWidth;
    float* destination;
    unsigned int destinationWidth;
    unsigned int destinationHeight;
    const AxisSamples* columns;
    const AxisSamples* rows;
    float* blendedRow; // sourceWidth floats of scratch
};

void interpolateRows(const BilinearKernel& k)
{
    const unsigned int* x0 = k.columns->lower.data();
    const unsigned int* x1 = k.columns->upper.data();
    const float* wx = k.columns->weight.data();
    for (unsigned int i = 0; i < k.destinationHeight; ++i) {
        const float* r0 = k.source + static_cast<std::size_t>(k.rows->lower[i]) * k.sourceWidth;
        const float* r1 = k.source + static_cast<std::size_t>(k.rows->upper[i]) * k.sourceWidth;
        const float wy = k.rows->weight[i];
        const float* row = r0;
        if (wy != 0.0f) {
            for (unsigned int x = 0; x < k.sourceWidth; ++x) k.blendedRow[x] = r0[x] + wy * (r1[x] - r0[x]);
            row = k.blendedRow;
        }
        float* out = k.destination + static_cast<std::size_t>(i) * k.destinationWidth;
        for (unsigned int j = 0; j < k.destinationWidth; ++j) {
            const float a = row[x0[j]];
            out[j] = a + wx[j] * (row[x1[j]] - a);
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
    std::vector<float> blendedRow(source.getWidth());
    BilinearKernel kernel{source.getData(), source.getWidth(), out, destination.getWidth(), destination.getHeight(),
                          &columns, &rows, blendedRow.data()};
    interpolateRows(kernel);
}

} // namespace com::velorn::imaging
