#include <vlImage/BiLinearSliceInterpolation.h>

#include <vlCore/ParallelRows.h>
#include <vlCore/Processors.h>

#include <algorithm>
#include <cmath>
#include <vector>

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#define VLIMAGE_BILINEAR_AVX2 1
#endif

// Every destination pixel is computed the same way, on every path below: the two source rows
// around its row position blended with the row weight wy at its two source columns x0 and x1,
// a = r0[x0] + wy * (r1[x0] - r0[x0]) and b likewise at x1 (r0 alone where wy is 0), then
// a + wx * (b - a) with the column weight wx. The paths differ only in how they share work
// between pixels, so they give the same bits.

namespace com::velorn::imaging {

namespace {

// Where one destination axis samples the source: the two neighbouring source indices and the
// weight of the second, for every destination pixel along the axis.
struct AxisSamples {
    std::vector<unsigned int> lower;
    std::vector<unsigned int> upper;
    std::vector<float> weight;
};

// Destination pixels [first, first + count) of an axis whose pixel i lies at
// i * destinationSpacing - destinationOrigin.
AxisSamples sampleAxis(unsigned int first, unsigned int count, double destinationSpacing, double destinationOrigin,
                       unsigned int sourceCount, double sourceSpacing, double sourceOrigin)
{
    AxisSamples axis;
    axis.lower.resize(count);
    axis.upper.resize(count);
    axis.weight.resize(count);
    const double last = static_cast<double>(sourceCount - 1);
    for (unsigned int k = 0; k < count; ++k) {
        const unsigned int i = first + k;
        const double position = i * destinationSpacing - destinationOrigin;
        double f = (position + sourceOrigin) / sourceSpacing;
        if (!(f > 0.0)) f = 0.0; // also NaN
        if (f > last) f = last;
        const auto lower = static_cast<unsigned int>(f);
        axis.lower[k] = lower;
        axis.upper[k] = std::min(lower + 1, sourceCount - 1);
        axis.weight[k] = static_cast<float>(f - lower);
    }
    return axis;
}

// Destination rows [firstRow, endRow) of a fit; destination points at row 0.
struct BilinearKernel {
    const float* source;
    unsigned int sourceWidth;
    float* destination;
    unsigned int destinationWidth;
    unsigned int firstRow;
    unsigned int endRow;
    const AxisSamples* columns;
    const AxisSamples* rows;
};

// The baseline path. Each source row is gathered at the destination columns once (its values
// at x0 and at x1, for every destination column), and each destination row blends the two
// gathered rows it needs, four pixels a step.
struct GatheredRow {
    float* atLower;
    float* atUpper;
    unsigned int sourceRow;
    bool valid;
};

struct GatheredRows {
    GatheredRow slot[2];

    // The slot that holds sourceRow, gathering it into the slot that keep does not name.
    const GatheredRow& get(const BilinearKernel& k, unsigned int sourceRow, const GatheredRow* keep)
    {
        for (GatheredRow& g : slot) {
            if (g.valid && g.sourceRow == sourceRow) return g;
        }
        GatheredRow& into = (keep == &slot[0]) ? slot[1] : slot[0];
        const float* row = k.source + static_cast<std::size_t>(sourceRow) * k.sourceWidth;
        const unsigned int* x0 = k.columns->lower.data();
        const unsigned int* x1 = k.columns->upper.data();
        for (unsigned int j = 0; j < k.destinationWidth; ++j) {
            into.atLower[j] = row[x0[j]];
            into.atUpper[j] = row[x1[j]];
        }
        into.sourceRow = sourceRow;
        into.valid = true;
        return into;
    }
};

void interpolateGathered(const BilinearKernel& k, float* scratch)
{
    const unsigned int width = k.destinationWidth;
    GatheredRows gathered{{{scratch, scratch + width, 0, false}, {scratch + 2 * std::size_t(width),
                                                                  scratch + 3 * std::size_t(width), 0, false}}};
    const float* wx = k.columns->weight.data();
    for (unsigned int i = k.firstRow; i < k.endRow; ++i) {
        const float wy = k.rows->weight[i];
        float* out = k.destination + static_cast<std::size_t>(i) * width;
        const GatheredRow& lower = gathered.get(k, k.rows->lower[i], nullptr);
        const float* l0 = lower.atLower;
        const float* l1 = lower.atUpper;
        if (wy == 0.0f) {
            for (unsigned int j = 0; j < width; ++j) out[j] = l0[j] + wx[j] * (l1[j] - l0[j]);
            continue;
        }
        const GatheredRow& upper = gathered.get(k, k.rows->upper[i], &lower);
        const float* u0 = upper.atLower;
        const float* u1 = upper.atUpper;
        for (unsigned int j = 0; j < width; ++j) {
            const float a = l0[j] + wy * (u0[j] - l0[j]);
            const float b = l1[j] + wy * (u1[j] - l1[j]);
            out[j] = a + wx[j] * (b - a);
        }
    }
}

#if defined(VLIMAGE_BILINEAR_AVX2)
// The AVX2 path, for destinations at least as finely spaced as the source along x (any eight
// neighbouring destination columns then read at most eight neighbouring source columns) and at
// least kWideRow pixels wide; narrower rows keep the baseline path, which also keeps that path
// exercised on machines with AVX2. Each destination row blends its two source rows across the
// source width once, a = r0 + wy * (r1 - r0), takes b - a for every source column (the
// difference to the column at x1), and then fills eight pixels a step: one load of eight
// blended values and one of eight differences from the block's first source column, and a
// permutation that puts each pixel's x0 in its lane. AVX2 brings no fused multiply-add, so the
// arithmetic is the baseline's.
constexpr unsigned int kWideRow = 64;

bool hasAvx2()
{
    static const bool supported = __builtin_cpu_supports("avx2");
    return supported;
}

// Whether every block of eight destination columns reads at most eight neighbouring source
// columns, x0 being monotonic along the row.
bool blocksFitEightColumns(const AxisSamples& columns)
{
    const unsigned int width = static_cast<unsigned int>(columns.lower.size());
    for (unsigned int j = 0; j + 8 <= width; j += 8) {
        const unsigned int first = columns.lower[j], last = columns.lower[j + 7];
        if ((first < last ? last - first : first - last) > 7) return false;
    }
    return true;
}

// For each block of eight destination columns its first (lowest) source column, and for each
// destination column its x0 less that.
struct ColumnBlocks {
    std::vector<unsigned int> base;
    std::vector<int> lane;
};

ColumnBlocks columnBlocks(const AxisSamples& columns)
{
    const unsigned int width = static_cast<unsigned int>(columns.lower.size());
    ColumnBlocks blocks;
    blocks.base.resize(width / 8);
    blocks.lane.resize(width / 8 * 8);
    for (unsigned int b = 0; b < width / 8; ++b) {
        const unsigned int base = std::min(columns.lower[8 * b], columns.lower[8 * b + 7]);
        blocks.base[b] = base;
        for (unsigned int j = 0; j < 8; ++j) blocks.lane[8 * b + j] = static_cast<int>(columns.lower[8 * b + j] - base);
    }
    return blocks;
}

// blended and difference hold the source width plus eight floats: the loads of a block near the
// right edge read past the last source column into lanes no pixel takes.
__attribute__((target("avx2"))) void interpolateBlendedAvx2(const BilinearKernel& k, const ColumnBlocks& blocks,
                                                             float* blended, float* difference)
{
    const unsigned int sourceWidth = k.sourceWidth;
    const unsigned int width = k.destinationWidth;
    const unsigned int* x0 = k.columns->lower.data();
    const float* wx = k.columns->weight.data();
    const unsigned int blockCount = width / 8;
    for (unsigned int i = k.firstRow; i < k.endRow; ++i) {
        const float* r0 = k.source + static_cast<std::size_t>(k.rows->lower[i]) * sourceWidth;
        const float* r1 = k.source + static_cast<std::size_t>(k.rows->upper[i]) * sourceWidth;
        const float wy = k.rows->weight[i];
        if (wy == 0.0f) {
            std::copy(r0, r0 + sourceWidth, blended);
        } else {
            for (unsigned int x = 0; x < sourceWidth; ++x) blended[x] = r0[x] + wy * (r1[x] - r0[x]);
        }
        // x1 is x0 + 1, except at the last source column, where it is x0 itself.
        for (unsigned int x = 0; x + 1 < sourceWidth; ++x) difference[x] = blended[x + 1] - blended[x];
        difference[sourceWidth - 1] = blended[sourceWidth - 1] - blended[sourceWidth - 1];

        float* out = k.destination + static_cast<std::size_t>(i) * width;
        for (unsigned int b = 0; b < blockCount; ++b) {
            const unsigned int base = blocks.base[b];
            const __m256i lane = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(blocks.lane.data() + 8 * b));
            const __m256 a = _mm256_permutevar8x32_ps(_mm256_loadu_ps(blended + base), lane);
            const __m256 d = _mm256_permutevar8x32_ps(_mm256_loadu_ps(difference + base), lane);
            _mm256_storeu_ps(out + 8 * b, _mm256_add_ps(a, _mm256_mul_ps(_mm256_loadu_ps(wx + 8 * b), d)));
        }
        for (unsigned int j = 8 * blockCount; j < width; ++j) out[j] = blended[x0[j]] + wx[j] * difference[x0[j]];
    }
}
#endif

// Fits of fewer pixels run on the calling thread, and larger ones take a worker for each
// kPixelsPerWorker. One thread fits about a million pixels in 0.3 to 0.4 ms; handing rows to the
// worker pool and waiting for them costs 0.05 to 0.1 ms on a shared 15-core machine (starting
// threads for each call cost 0.5 to 4 ms, which set the threshold at 8 million pixels before).
// BM_BilinearFit measured splitting to gain from about 2 million pixels there under a load of
// 20 to 30, and from 1 million when the load was lower.
constexpr std::size_t kParallelFitPixels = std::size_t(1) << 21;
constexpr std::size_t kPixelsPerWorker = std::size_t(1) << 17;

} // namespace

void BiLinearSliceInterpolation::interpolate(const Slice& source, Slice& destination) const
{
    interpolateWindow(source, destination, 0, 0, destination.getSpacingX(), destination.getSpacingY(),
                      destination.getOrigin());
}

void BiLinearSliceInterpolation::interpolateWindow(const Slice& source, Slice& destination, unsigned int firstColumn,
                                                   unsigned int firstRow, double spacingX, double spacingY,
                                                   const GxVector3D<double>& origin) const
{
    float* out = destination.getData();
    if (out == nullptr) return;
    const std::size_t count = static_cast<std::size_t>(destination.getWidth()) * destination.getHeight();
    if (source.getData() == nullptr) {
        std::fill(out, out + count, 0.0f);
        return;
    }
    const AxisSamples columns = sampleAxis(firstColumn, destination.getWidth(), spacingX, origin.x(),
                                           source.getWidth(), source.getSpacingX(), source.getOrigin().x());
    const AxisSamples rows = sampleAxis(firstRow, destination.getHeight(), spacingY, origin.y(), source.getHeight(),
                                        source.getSpacingY(), source.getOrigin().y());
    const unsigned int workers =
        count >= kParallelFitPixels
            ? static_cast<unsigned int>(std::min<std::size_t>(com::velorn::getNumberOfProcessors(), count / kPixelsPerWorker))
            : 1;
#if defined(VLIMAGE_BILINEAR_AVX2)
    const bool blended = destination.getWidth() >= kWideRow && hasAvx2() && blocksFitEightColumns(columns);
    const ColumnBlocks blocks = blended ? columnBlocks(columns) : ColumnBlocks{};
#endif
    // Every pixel is computed from its own row's and column's samples, so the rows may go to
    // any number of workers; each has its scratch rows.
    com::velorn::parallelRows(
        destination.getHeight(),
        [&](std::size_t begin, std::size_t end) {
            const BilinearKernel kernel{source.getData(), source.getWidth(), out, destination.getWidth(),
                                        static_cast<unsigned int>(begin), static_cast<unsigned int>(end),
                                        &columns, &rows};
#if defined(VLIMAGE_BILINEAR_AVX2)
            if (blended) {
                std::vector<float> scratch(2 * (static_cast<std::size_t>(source.getWidth()) + 8));
                interpolateBlendedAvx2(kernel, blocks, scratch.data(), scratch.data() + source.getWidth() + 8);
                return;
            }
#endif
            std::vector<float> scratch(static_cast<std::size_t>(destination.getWidth()) * 4);
            interpolateGathered(kernel, scratch.data());
        },
        workers);
}

} // namespace com::velorn::imaging
