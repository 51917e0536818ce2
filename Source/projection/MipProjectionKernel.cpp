/*
 * Computes the output column of each voxel position, folds a pass's voxels into the maxima of
 * those columns, and writes one slice's maxima out as a rescaled row. The column and maxima steps
 * come as plain, SSE2 and AVX2 entries behind a function that chooses among them. A vector entry
 * returns false when it cannot run, and the chooser then tries the next, ending with the plain
 * one. The maxima entries hold no loops of their own: they repack the pass as a plane fold and
 * hand it on.
 */
#include <MipProjectionKernel.h>

#include <RowProjectionKernel.h>

#include <TransposeSlices.h>

#include <algorithm>

namespace com::velorn::imaging::kernels {

namespace {

// Planes of fewer positions keep the SSE2 loop, which also keeps it exercised on machines with
// AVX2.
constexpr std::size_t kAvx2Positions = 4096;

// The positions [first, end) of a pass: its rows, whole.
struct PositionRange {
    std::size_t first;
    std::size_t end;
};

PositionRange positionsOf(const ProjectionPass& pass)
{
    const auto dimX = static_cast<std::size_t>(pass.dimX);
    // Both factors are widened before multiplying, so large planes do not overflow 32 bits. Rows 2
    // to 4 of width 512 (endY 5) give [1024, 2560).
    return {static_cast<std::size_t>(pass.firstY) * dimX, static_cast<std::size_t>(pass.endY) * dimX};
}

// The pass as a plane fold of its rows, the maxima being the fold's values.
PlaneFold planeOf(const ProjectionPass& pass)
{
    const PositionRange range = positionsOf(pass);
    // The two array members start empty because an array cannot be initialised from a pointer; the
    // copies below fill them.
    PlaneFold f{{},          pass.voxels, {},          pass.dimX, pass.columnTable,
                range.first, range.end,   pass.maxima, nullptr,   nullptr};
    std::copy(pass.flatSlices, pass.flatSlices + kSlicesPerPass, f.flatSlices);
    std::copy(pass.sliceOffsets, pass.sliceOffsets + kSlicesPerPass, f.sliceOffsets);
    return f;
}

#if defined(VLMIP_PROJECTION_AVX2)
// end - first must be a multiple of 4, since each step stores four columns and would otherwise
// write past end. The target attribute lets the compiler use AVX2 here alone, so callers must
// check hasAvx2() first.
__attribute__((target("avx2"))) void buildColumnVectorsAvx2(const ColumnGeometry& g, double rowTerm, std::int32_t first,
                                                            std::int32_t end, std::int32_t* columns)
{
    // As in buildColumnRangeSse2: clamping before truncating gives the clamped floor.
    const __m256d row = _mm256_set1_pd(rowTerm), half = _mm256_set1_pd(g.halfProjectedWidth),
                  rounding = _mm256_set1_pd(0.4999999), zero = _mm256_setzero_pd(),
                  last = _mm256_set1_pd(static_cast<double>(g.lastColumn));
    for (std::int32_t x = first; x < end; x += 4) {
        __m256d v = _mm256_add_pd(_mm256_add_pd(_mm256_add_pd(_mm256_loadu_pd(g.xTerms + x), row), half), rounding);
        // The operand order matters: the maximum instruction returns its second operand when
        // either is not a number, so swapping v and zero would let such a value through.
        v = _mm256_min_pd(_mm256_max_pd(v, zero), last); // max(NaN, 0) is 0
        _mm_storeu_si128(reinterpret_cast<__m128i*>(columns + x), _mm256_cvttpd_epi32(v));
    }
}
#endif

} // namespace

// columns points at the entry for x = 0 of the row, not at the one for first. The row term is the
// same along the whole row and is computed once.
void buildColumnRangePlain(const ColumnGeometry& g, std::int32_t y, std::int32_t first, std::int32_t end,
                           std::int32_t* columns)
{
    const double rowTerm = rowTermOf(g, y);
    for (std::int32_t x = first; x < end; ++x) columns[x] = columnOf(g, rowTerm, x);
}

bool buildColumnRangeSse2(const ColumnGeometry& g, std::int32_t y, std::int32_t first, std::int32_t end,
                          std::int32_t* columns)
{
#if defined(__SSE2__)
    // Clamping before truncating gives the clamped floor: truncation is the floor on
    // [0, lastColumn], below 0 (and for a value that is not a number) the clamp gives 0, and
    // beyond lastColumn the floor is clamped to lastColumn anyway.
    const double rowTerm = rowTermOf(g, y);
    // The rounding term sends a sum of 7.6 to column 8 but an exact 7.5 to column 7; with
    // lastColumn 511, a sum of 600.2 ends at 511 and one of -3 at 0.
    const __m128d row = _mm_set1_pd(rowTerm), half = _mm_set1_pd(g.halfProjectedWidth),
                  rounding = _mm_set1_pd(0.4999999), zero = _mm_setzero_pd(),
                  last = _mm_set1_pd(static_cast<double>(g.lastColumn));
    // The vector loop writes whole pairs, so split must lie an even number of positions from first
    // and not beyond end; the scalar loop takes the rest. Both fill the same row, so they have to
    // agree on every column.
    const std::int32_t split = wholeVectorsEnd(first, end, 2);
    for (std::int32_t x = first; x < split; x += 2) {
        __m128d v = _mm_add_pd(_mm_add_pd(_mm_add_pd(_mm_loadu_pd(g.xTerms + x), row), half), rounding);
        v = _mm_min_pd(_mm_max_pd(v, zero), last); // max(NaN, 0) is 0
        // The conversion leaves its two integers in the low half of the register. Storing only
        // that half keeps the two entries that follow from being overwritten.
        _mm_storel_epi64(reinterpret_cast<__m128i*>(columns + x), _mm_cvttpd_epi32(v));
    }
    for (std::int32_t x = split; x < end; ++x) columns[x] = columnOf(g, rowTerm, x);
    return true;
#else
    (void)g, (void)y, (void)first, (void)end, (void)columns;
    return false;
#endif
}

bool buildColumnRangeAvx2(const ColumnGeometry& g, std::int32_t y, std::int32_t first, std::int32_t end,
                          std::int32_t* columns)
{
#if defined(VLMIP_PROJECTION_AVX2)
    // Must precede the call below, as executing AVX2 instructions on a processor without them
    // faults.
    if (!hasAvx2()) return false;
    const double rowTerm = rowTermOf(g, y);
    const std::int32_t split = wholeVectorsEnd(first, end, 4);
    buildColumnVectorsAvx2(g, rowTerm, first, split, columns);
    for (std::int32_t x = split; x < end; ++x) columns[x] = columnOf(g, rowTerm, x);
    return true;
#else
    (void)g, (void)y, (void)first, (void)end, (void)columns;
    return false;
#endif
}

void buildColumnRange(const ColumnGeometry& g, std::int32_t y, std::int32_t first, std::int32_t end,
                      std::int32_t* columns)
{
    // Widest first. An entry that returns false has written nothing, so the next one starts on an
    // untouched range.
    if (buildColumnRangeAvx2(g, y, first, end, columns)) return;
    if (buildColumnRangeSse2(g, y, first, end, columns)) return;
    buildColumnRangePlain(g, y, first, end, columns);
}

// The table holds the whole slice at y * dimX + x, so columnTable is its start even when firstY is
// not 0, and separate row ranges write separate parts.
void buildColumnTableRowsPlain(const ColumnGeometry& g, std::int32_t firstY, std::int32_t endY,
                               std::int32_t* columnTable)
{
    for (std::int32_t y = firstY; y < endY; ++y)
        buildColumnRangePlain(g, y, 0, g.dimX, columnTable + static_cast<std::size_t>(y) * g.dimX);
}

bool buildColumnTableRowsSse2(const ColumnGeometry& g, std::int32_t firstY, std::int32_t endY,
                              std::int32_t* columnTable)
{
    for (std::int32_t y = firstY; y < endY; ++y) {
        // Whether SSE2 is there is settled at compile time, so a false can only come at the first
        // row and never leaves the table half built.
        if (!buildColumnRangeSse2(g, y, 0, g.dimX, columnTable + static_cast<std::size_t>(y) * g.dimX)) return false;
    }
    return true;
}

void buildColumnTableRows(const ColumnGeometry& g, std::int32_t firstY, std::int32_t endY, std::int32_t* columnTable)
{
    // AVX2 is not tried for whole rows here, unlike in buildColumnRange.
    if (!buildColumnTableRowsSse2(g, firstY, endY, columnTable)) {
        buildColumnTableRowsPlain(g, firstY, endY, columnTable);
    }
}

// The maxima are the plane folds' (RowProjectionKernel.h), whose loops these entries share.
void accumulateMaximaFlatPlain(const ProjectionPass& pass) { foldPlaneMaximaPlain(planeOf(pass)); }

bool accumulateMaximaFlatSse2(const ProjectionPass& pass) { return foldPlaneMaximaSse2(planeOf(pass)); }

bool accumulateMaximaFlatAvx2(const ProjectionPass& pass) { return foldPlaneMaximaAvx2(planeOf(pass)); }

void accumulateMaximaThroughOffsets(const ProjectionPass& pass)
{
    PlaneFold f = planeOf(pass);
    // Only the local copy loses its flat pointers; the pass stays as it was, and the fold is left
    // with voxels and sliceOffsets to find the slices.
    std::fill(f.flatSlices, f.flatSlices + kSlicesPerPass, nullptr);
    foldPlaneMaximaPlain(f);
}

void accumulateMaxima(const ProjectionPass& pass)
{
    // The first pointer speaks for all: a pass must set every flat slice or leave the first null.
    if (pass.flatSlices[0] == nullptr) {
        accumulateMaximaThroughOffsets(pass);
        return;
    }
    const PositionRange range = positionsOf(pass);
    // The size test comes first, so small passes go straight to SSE2: at width 512, eight rows
    // make 4096 positions and try AVX2, seven do not.
    if (range.end - range.first >= kAvx2Positions && accumulateMaximaFlatAvx2(pass)) return;
    if (accumulateMaximaFlatSse2(pass)) return;
    accumulateMaximaFlatPlain(pass);
}

bool hasAvx2()
{
#if defined(VLMIP_PROJECTION_AVX2)
    // The processor is asked once, at the first call; initialising a local static is thread-safe.
    static const bool supported = __builtin_cpu_supports("avx2");
    return supported;
#else
    return false;
#endif
}

void writeRescaledRow(const ColumnMaxima* maxima, unsigned int s, std::int32_t width, double slope, double intercept,
                      float* row)
{
    for (std::int32_t k = 0; k < width; ++k) {
        // The arithmetic stays in double and is narrowed once at the end: a maximum of 1064 with
        // slope 1 and intercept -1024 gives 40. maxima must hold width entries and s must be below
        // kSlicesPerPass.
        row[k] = static_cast<float>(static_cast<double>(maxima[k].slice[s]) * slope + intercept);
    }
}

} // namespace com::velorn::imaging::kernels
