#include <kernels/MipProjectionKernel.h>

#include <kernels/TransposeSlices.h>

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
    // Widened before multiplying, so that the products are formed in std::size_t and not in 32
    // bits: 50000 rows of 50000 voxels are 2500000000 positions, more than an int32 holds. With
    // dimX = 512, rows [2, 4) become positions [1024, 2048).
    const auto dimX = static_cast<std::size_t>(pass.dimX);
    return {static_cast<std::size_t>(pass.firstY) * dimX, static_cast<std::size_t>(pass.endY) * dimX};
}

void accumulateFlatPositions(const ProjectionPass& pass, std::size_t first, std::size_t end)
{
    const unsigned short* const* slices = pass.flatSlices;
    for (std::size_t i = first; i < end; ++i) {
        ColumnMaxima& m = pass.maxima[pass.columnTable[i]];
        for (unsigned int s = 0; s < kSlicesPerPass; ++s) {
            const std::uint16_t v = slices[s][i];
            if (m.slice[s] < v) m.slice[s] = v;
        }
    }
}

// The pass's positions in whole vectors of width positions through vectors(pass, first, end), the
// rest one at a time.
template <class Vectors>
void accumulateInVectorsOf(std::size_t width, const ProjectionPass& pass, Vectors vectors)
{
    const PositionRange range = positionsOf(pass);
    const std::size_t vectorEnd = range.first + (range.end - range.first) / width * width;
    vectors(pass, range.first, vectorEnd);
    accumulateFlatPositions(pass, vectorEnd, range.end);
}

#if defined(__SSE2__)
// Positions [first, end), end - first a multiple of eight. Eight positions of the eight slices are
// loaded as eight vectors and transposed, so that each vector holds one position's eight slices,
// ready for one maximum with its column's maxima. The maxima of the current column stay in a
// register until the column changes: consecutive positions often share a column, and loading a
// column just stored would wait for the store (and, mispredicted, replay the loads after it).
// In registers the values are biased by 0x8000, so that SSE2's signed 16-bit maximum orders
// them as unsigned values.
void accumulateFlatVectorsSse2(const ProjectionPass& pass, std::size_t first, std::size_t end)
{
    static_assert(kSlicesPerPass == 8 && sizeof(ColumnMaxima) == sizeof(__m128i), "one vector per column");
    if (first == end) return;
    // Local copies: the vector stores below may alias anything, and would otherwise make every
    // load reread the record.
    const unsigned short* slices[kSlicesPerPass];
    std::copy(pass.flatSlices, pass.flatSlices + kSlicesPerPass, slices);
    const std::int32_t* columnTable = pass.columnTable;
    ColumnMaxima* maxima = pass.maxima;
    const __m128i bias = _mm_set1_epi16(static_cast<short>(0x8000));
    const auto load = [bias](const unsigned short* p) {
        return _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), bias);
    };
    const auto at = [maxima](std::int32_t column) { return reinterpret_cast<__m128i*>(maxima + column); };
    std::int32_t current = columnTable[first];
    __m128i currentMaxima = _mm_xor_si128(_mm_load_si128(at(current)), bias);
    for (std::size_t i = first; i < end; i += 8) {
        __m128i row[8];
        for (unsigned int s = 0; s < 8; ++s) row[s] = load(slices[s] + i);
        VLMIP_TRANSPOSE_SLICES(_mm, __m128i, row, position);
        for (unsigned int j = 0; j < 8; ++j) {
            const std::int32_t column = columnTable[i + j];
            if (column != current) {
                _mm_store_si128(at(current), _mm_xor_si128(currentMaxima, bias));
                current = column;
                currentMaxima = _mm_xor_si128(_mm_load_si128(at(current)), bias);
            }
            currentMaxima = _mm_max_epi16(currentMaxima, position[j]);
        }
    }
    _mm_store_si128(at(current), _mm_xor_si128(currentMaxima, bias));
}
#endif

#if defined(VLMIP_PROJECTION_AVX2)
// accumulateFlatVectorsSse2 for AVX2, end - first a multiple of sixteen: each 32-byte load holds
// sixteen positions of one slice, and the same in-lane transpose gives positions 0..7 in the low
// halves and 8..15 in the high halves; AVX2's unsigned 16-bit maximum needs no bias. The same
// maxima, in the same order, with about a third fewer instructions.
__attribute__((target("avx2"))) void accumulateFlatVectorsAvx2(const ProjectionPass& pass, std::size_t first,
                                                               std::size_t end)
{
    if (first == end) return;
    // Local copies: the vector stores below may alias anything, and would otherwise make every
    // load reread the record.
    const unsigned short* slices[kSlicesPerPass];
    std::copy(pass.flatSlices, pass.flatSlices + kSlicesPerPass, slices);
    const std::int32_t* columnTable = pass.columnTable;
    ColumnMaxima* maxima = pass.maxima;
    std::int32_t current = columnTable[first];
    __m128i currentMaxima = _mm_load_si128(reinterpret_cast<const __m128i*>(maxima + current));
    for (std::size_t i = first; i < end; i += 16) {
        __m256i row[8];
        for (unsigned int s = 0; s < 8; ++s)
            row[s] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(slices[s] + i));
        VLMIP_TRANSPOSE_SLICES(_mm256, __m256i, row, position);
        for (unsigned int half = 0; half < 2; ++half) {
            for (unsigned int j = 0; j < 8; ++j) {
                const std::int32_t column = columnTable[i + 8 * half + j];
                if (column != current) {
                    _mm_store_si128(reinterpret_cast<__m128i*>(maxima + current), currentMaxima);
                    current = column;
                    currentMaxima = _mm_load_si128(reinterpret_cast<const __m128i*>(maxima + current));
                }
                const __m128i voxels = half == 0 ? _mm256_castsi256_si128(position[j])
                                                 : _mm256_extracti128_si256(position[j], 1);
                currentMaxima = _mm_max_epu16(currentMaxima, voxels);
            }
        }
    }
    _mm_store_si128(reinterpret_cast<__m128i*>(maxima + current), currentMaxima);
}

__attribute__((target("avx2"))) void buildColumnVectorsAvx2(const ColumnGeometry& g, double rowTerm,
                                                            std::int32_t first, std::int32_t end,
                                                            std::int32_t* columns)
{
    // As in buildColumnRangeSse2: clamping before truncating gives the clamped floor.
    const __m256d row = _mm256_set1_pd(rowTerm), half = _mm256_set1_pd(g.halfProjectedWidth),
                  rounding = _mm256_set1_pd(0.4999999), zero = _mm256_setzero_pd(),
                  last = _mm256_set1_pd(static_cast<double>(g.lastColumn));
    for (std::int32_t x = first; x < end; x += 4) {
        __m256d v = _mm256_add_pd(_mm256_add_pd(_mm256_add_pd(_mm256_loadu_pd(g.xTerms + x), row), half), rounding);
        v = _mm256_min_pd(_mm256_max_pd(v, zero), last); // max(NaN, 0) is 0
        _mm_storeu_si128(reinterpret_cast<__m128i*>(columns + x), _mm256_cvttpd_epi32(v));
    }
}
#endif

} // namespace

void buildColumnRangePlain(const ColumnGeometry& g, std::int32_t y, std::int32_t first, std::int32_t end,
                           std::int32_t* columns)
{
    const double rowTerm = rowTermOf(g, y);
    // A sum that ends in exactly one half goes down: xTerms[x] = -1.5, a row term of 0 and a half
    // width of 4 give 2.5 + 0.4999999 = 2.9999999, column 2.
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
    const __m128d row = _mm_set1_pd(rowTerm), half = _mm_set1_pd(g.halfProjectedWidth),
                  rounding = _mm_set1_pd(0.4999999), zero = _mm_setzero_pd(),
                  last = _mm_set1_pd(static_cast<double>(g.lastColumn));
    const std::int32_t split = wholeVectorsEnd(first, end, 2);
    for (std::int32_t x = first; x < split; x += 2) {
        __m128d v = _mm_add_pd(_mm_add_pd(_mm_add_pd(_mm_loadu_pd(g.xTerms + x), row), half), rounding);
        v = _mm_min_pd(_mm_max_pd(v, zero), last); // max(NaN, 0) is 0
        // Stores only the two converted entries, 8 bytes; a full 16-byte store would overwrite the
        // two entries after them, which may lie beyond this range.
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
    if (buildColumnRangeAvx2(g, y, first, end, columns)) return;
    if (buildColumnRangeSse2(g, y, first, end, columns)) return;
    buildColumnRangePlain(g, y, first, end, columns);
}

void buildColumnTableRowsPlain(const ColumnGeometry& g, std::int32_t firstY, std::int32_t endY,
                               std::int32_t* columnTable)
{
    // Only the entries of rows [firstY, endY) are written, so calls for disjoint row ranges touch
    // disjoint parts of the table.
    for (std::int32_t y = firstY; y < endY; ++y)
        buildColumnRangePlain(g, y, 0, g.dimX, columnTable + static_cast<std::size_t>(y) * g.dimX);
}

bool buildColumnTableRowsSse2(const ColumnGeometry& g, std::int32_t firstY, std::int32_t endY,
                              std::int32_t* columnTable)
{
    for (std::int32_t y = firstY; y < endY; ++y) {
        // Whether SSE2 is there is settled at compile time, so a false comes with the first row
        // and the plain version starts on an untouched table.
        if (!buildColumnRangeSse2(g, y, 0, g.dimX, columnTable + static_cast<std::size_t>(y) * g.dimX)) return false;
    }
    return true;
}

void buildColumnTableRows(const ColumnGeometry& g, std::int32_t firstY, std::int32_t endY, std::int32_t* columnTable)
{
    if (!buildColumnTableRowsSse2(g, firstY, endY, columnTable)) {
        buildColumnTableRowsPlain(g, firstY, endY, columnTable);
    }
}

void accumulateMaximaFlatPlain(const ProjectionPass& pass)
{
    const PositionRange range = positionsOf(pass);
    accumulateFlatPositions(pass, range.first, range.end);
}

bool accumulateMaximaFlatSse2(const ProjectionPass& pass)
{
#if defined(__SSE2__)
    accumulateInVectorsOf(8, pass, accumulateFlatVectorsSse2);
    return true;
#else
    (void)pass;
    return false;
#endif
}

bool accumulateMaximaFlatAvx2(const ProjectionPass& pass)
{
#if defined(VLMIP_PROJECTION_AVX2)
    if (!hasAvx2()) return false;
    accumulateInVectorsOf(16, pass, accumulateFlatVectorsAvx2);
    return true;
#else
    (void)pass;
    return false;
#endif
}

void accumulateMaximaThroughOffsets(const ProjectionPass& pass)
{
    const OffsetTableVoxels<const unsigned short>& voxels = pass.voxels;
    for (std::int32_t y = pass.firstY; y < pass.endY; ++y) {
        const std::int32_t* columns = pass.columnTable + static_cast<std::size_t>(y) * pass.dimX;
        const std::uint32_t rowOffset = voxels.yOffset(static_cast<unsigned int>(y));
        for (std::int32_t x = 0; x < pass.dimX; ++x) {
            ColumnMaxima& m = pass.maxima[columns[x]];
            const std::uint32_t inPlane = rowOffset + voxels.xOffset(static_cast<unsigned int>(x));
            for (unsigned int s = 0; s < kSlicesPerPass; ++s) {
                const std::uint16_t v = voxels[pass.sliceOffsets[s] + inPlane];
                if (m.slice[s] < v) m.slice[s] = v;
            }
        }
    }
}

void accumulateMaxima(const ProjectionPass& pass)
{
    // Only the first pointer is tested, so a pass must set all eight slice pointers or none.
    if (pass.flatSlices[0] == nullptr) {
        accumulateMaximaThroughOffsets(pass);
        return;
    }
    const PositionRange range = positionsOf(pass);
    // With 512 voxels per row, 8 rows are 4096 positions and take AVX2, while 7 rows are 3584 and
    // go to SSE2.
    if (range.end - range.first >= kAvx2Positions && accumulateMaximaFlatAvx2(pass)) return;
    if (accumulateMaximaFlatSse2(pass)) return;
    accumulateMaximaFlatPlain(pass);
}

bool hasAvx2()
{
#if defined(VLMIP_PROJECTION_AVX2)
    // The processor is asked once, on the first call; later calls read the stored answer.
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
        // A column that no voxel raised still holds the start value, so it is written as 10 *
        // slope + intercept: -1014 for slope 1 and intercept -1024.
        row[k] = static_cast<float>(static_cast<double>(maxima[k].slice[s]) * slope + intercept);
    }
}

} // namespace com::velorn::imaging::kernels
