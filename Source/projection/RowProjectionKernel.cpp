/*
 * Turns the voxels of a volume into per-column maxima, minima or sums, eight slices at a time.
 * buildColumnRange fills the table that sends voxel columns to output columns, transposeRow
 * gathers the eight slices' values of a position side by side, and the row folds combine them into
 * the entries of the columns. The plane folds do both steps at once with a finished table.
 * Accumulators live with the caller, must hold starting values before the first fold and carry
 * over from call to call; the write functions then rescale one slice of them into a row of floats.
 * The dispatching functions try AVX2, then SSE2, then plain code, which works because a variant
 * that returns false has written nothing.
 */
#include <RowProjectionKernel.h>

#include <TransposeSlices.h>

#include <algorithm>
#include <climits>

namespace com::velorn::imaging::kernels {

// The macro tells whether AVX2 code was compiled in, this test whether the running processor can
// execute it. The entries ask before they enter a function with target avx2, since an unsupported
// instruction would end the process. The static keeps the answer after the first call, and its
// initialisation is thread-safe.
bool hasAvx2()
{
#if defined(VLMIP_PROJECTION_AVX2)
    static const bool supported = __builtin_cpu_supports("avx2");
    return supported;
#else
    return false;
#endif
}

namespace {

#if defined(VLMIP_PROJECTION_AVX2)
// Writes four columns per step, so end - first must be a multiple of four; the caller leaves the
// rest to columnOf. Adding 0.4999999 before truncating picks the nearest column, with a half going
// down: 2.3 becomes 2.7999999 and gives 2, 2.5 becomes 2.9999999 and gives 2, 2.6 becomes
// 3.0999999 and gives 3.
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
        // either one is not a number, so v has to come first. Swapped, the NaN would pass on to
        // the conversion and come out as a large negative column index.
        v = _mm256_min_pd(_mm256_max_pd(v, zero), last); // max(NaN, 0) is 0
        _mm_storeu_si128(reinterpret_cast<__m128i*>(columns + x), _mm256_cvttpd_epi32(v));
    }
}
#endif

} // namespace

// The entries are indexed by x itself, not by x - first, so columns must point at the entry of x =
// 0 even when the range starts later. The same holds for the vector versions.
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
    const __m128d row = _mm_set1_pd(rowTerm), half = _mm_set1_pd(g.halfProjectedWidth),
                  rounding = _mm_set1_pd(0.4999999), zero = _mm_setzero_pd(),
                  last = _mm_set1_pd(static_cast<double>(g.lastColumn));
    // Whole pairs go through the vector loop up to split, and an odd last position goes through
    // columnOf, so that nothing is read beyond xTerms or written beyond the range.
    const std::int32_t split = wholeVectorsEnd(first, end, 2);
    for (std::int32_t x = first; x < split; x += 2) {
        __m128d v = _mm_add_pd(_mm_add_pd(_mm_add_pd(_mm_loadu_pd(g.xTerms + x), row), half), rounding);
        v = _mm_min_pd(_mm_max_pd(v, zero), last); // max(NaN, 0) is 0
        // The conversion leaves two 32-bit integers in the low half of the register; storing only
        // that half keeps the entries from x + 2 on untouched.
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
    // Refusing before the first store lets buildColumnRange go on to the SSE2 version as if this
    // one had not been called.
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

namespace {

// Turns eight separate rows, one per slice, into one record per position that holds its eight
// slices. A fold then updates a column for all eight slices with a single load and store. The
// lanes are indexed by the absolute x, like the column table.
void transposeFlatPositions(const RowTranspose& t, std::int32_t first, std::int32_t end)
{
    for (std::int32_t x = first; x < end; ++x)
        for (unsigned int s = 0; s < kSlicesPerPass; ++s) t.lanes[x].slice[s] = t.rows[s][x];
}

// Positions [first, first + count) of each of Rows rows, a position of each row in turn, stride
// apart.
template <class Combine, unsigned int Rows, class Entry>
void foldAlike(const SliceLanes* const* lanes, const std::int32_t* const* columns, const std::int32_t* first,
               std::int32_t count, std::int32_t stride, std::uint32_t* counts, Entry* entries)
{
    // Visits every position once, but neighbours in different phases: with count 7 and stride 3
    // the order is 0, 3, 6, 1, 4, 2, 5. Neighbouring positions can share a column, and updating
    // the same entry twice in a row makes the second load wait for the first store. The order does
    // not change the result, because maxima, minima and integer sums do not depend on it.
    for (std::int32_t phase = 0; phase < stride; ++phase) {
        for (std::int32_t i = phase; i < count; i += stride) {
            for (unsigned int r = 0; r < Rows; ++r) {
                const std::int32_t x = first[r] + i;
                const std::int32_t column = columns[r][x];
                Combine::apply(entries + column, lanes[r] + x);
                // One count per position serves all eight slices, since they share the position's
                // column.
                if (counts != nullptr) ++counts[column];
            }
        }
    }
}

// Folds the rows' positions into their columns' entries, Combine::apply(entry, lanes) reading,
// combining and writing one entry: as many positions as every row has, a position of each row in
// turn, then the rest of each longer row.
template <class Combine, class Entry>
void foldInterleaved(const RowsFold& f, Entry* entries)
{
    const SliceLanes* lanes[kRowsPerFold];
    const std::int32_t* columns[kRowsPerFold];
    std::int32_t first[kRowsPerFold], end[kRowsPerFold];
    unsigned int rows = 0;
    std::int32_t common = INT32_MAX;
    // Packs the rows that have positions to the front. An empty row left in would pull common down
    // to zero or below, and nothing would be interleaved. For rows of 10, 0, 7 and 12 positions,
    // three rows remain and common is 7: 21 positions are folded in turn, then tails of 3, 0 and
    // 5.
    for (unsigned int r = 0; r < kRowsPerFold; ++r) {
        if (f.first[r] >= f.end[r]) continue;
        lanes[rows] = f.lanes[r];
        columns[rows] = f.columns[r];
        first[rows] = f.first[r];
        end[rows] = f.end[r];
        common = std::min(common, f.end[r] - f.first[r]);
        ++rows;
    }
    if (rows == 0) return;
    std::uint32_t* const counts = f.counts;
    // A stride of zero or less would keep the phase loop in foldAlike from running at all, and the
    // voxels would be dropped without a sign.
    const std::int32_t stride = std::max(1, f.stride);
    // Makes the run-time number of rows a template argument, so that the innermost loop has a
    // constant length the compiler can unroll. Zero rows have already returned, so the default
    // means one row. If kRowsPerFold ever exceeds four, more cases are needed here, because the
    // default folds the common part of the first row only.
    switch (rows) {
    case 4:
        foldAlike<Combine, 4>(lanes, columns, first, common, stride, counts, entries);
        break;
    case 3:
        foldAlike<Combine, 3>(lanes, columns, first, common, stride, counts, entries);
        break;
    case 2:
        foldAlike<Combine, 2>(lanes, columns, first, common, stride, counts, entries);
        break;
    default:
        foldAlike<Combine, 1>(lanes, columns, first, common, stride, counts, entries);
        break;
    }
    // The tails start where the common part stopped, so no position is folded or counted twice;
    // the shortest row has a tail of length zero.
    for (unsigned int r = 0; r < rows; ++r) {
        const std::int32_t from = first[r] + common;
        foldAlike<Combine, 1>(lanes + r, columns + r, &from, end[r] - from, stride, counts, entries);
    }
}

// Compares with what the entry already holds, so the starting value acts as a floor for maxima and
// as a ceiling for minima. It stays in a column that no voxel reaches.
template <bool Largest>
struct ExtremaPlain {
    static void apply(SliceLanes* entry, const SliceLanes* lanes)
    {
        for (unsigned int s = 0; s < kSlicesPerPass; ++s) {
            const std::uint16_t v = lanes->slice[s];
            entry->slice[s] = Largest ? std::max(entry->slice[s], v) : std::min(entry->slice[s], v);
        }
    }
};

struct SumsPlain {
    static void apply(SliceSums* entry, const SliceLanes* lanes)
    {
        for (unsigned int s = 0; s < kSlicesPerPass; ++s) entry->slice[s] += lanes->slice[s];
    }
};

#if defined(__SSE2__)
// Asks for the cache line bytes beyond p; the address is formed as an integer, since it may lie
// beyond the volume's storage, where a prefetch is harmless.
inline void prefetch(const unsigned short* p, std::ptrdiff_t bytes)
{
    // Unsigned addition wraps, so a negative distance still steps backwards from p.
    const auto address = reinterpret_cast<std::uintptr_t>(p) + static_cast<std::uintptr_t>(bytes);
    _mm_prefetch(reinterpret_cast<const char*>(address), _MM_HINT_T0);
}

// SSE2 has only signed 16-bit maxima and minima: biased by 0x8000, the lanes order as unsigned.
template <bool Largest>
struct ExtremaSse2 {
    static void apply(SliceLanes* entry, const SliceLanes* lanes)
    {
        // Flipping the top bit shifts the range so that signed order equals unsigned order: 40000
        // becomes 7232 and 100 becomes -32668, so 40000 still wins. Unbiased, 40000 would be read
        // as -25536 and lose. The same flip on the result restores the raw value, so entries in
        // memory are always unbiased here.
        const __m128i bias = _mm_set1_epi16(-0x8000);
        const __m128i m = _mm_xor_si128(_mm_load_si128(reinterpret_cast<const __m128i*>(entry)), bias);
        const __m128i v = _mm_xor_si128(_mm_load_si128(reinterpret_cast<const __m128i*>(lanes)), bias);
        const __m128i r = Largest ? _mm_max_epi16(m, v) : _mm_min_epi16(m, v);
        _mm_store_si128(reinterpret_cast<__m128i*>(entry), _mm_xor_si128(r, bias));
    }
};

// Interleaving with zeros widens the 16-bit values without a sign: slices 0 to 3 go to the first
// half of the entry and 4 to 7 to the second, the order that SumsPlain uses. The aligned loads and
// stores need entries and lanes on 16-byte boundaries.
struct SumsSse2 {
    static void apply(SliceSums* entry, const SliceLanes* lanes)
    {
        const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(lanes));
        __m128i* sums = reinterpret_cast<__m128i*>(entry->slice);
        _mm_store_si128(sums, _mm_add_epi32(_mm_load_si128(sums), _mm_unpacklo_epi16(v, _mm_setzero_si128())));
        _mm_store_si128(sums + 1, _mm_add_epi32(_mm_load_si128(sums + 1), _mm_unpackhi_epi16(v, _mm_setzero_si128())));
    }
};

// Handles eight positions per step, so end - first must be a multiple of eight; a remainder would
// make the last step read and write past the end.
void transposeFlatVectorsSse2(const RowTranspose& t, std::int32_t first, std::int32_t end)
{
    // Local copies: the stores below may alias anything, and would otherwise make every load
    // reread the record.
    const unsigned short* rows[kSlicesPerPass];
    std::copy(t.rows, t.rows + kSlicesPerPass, rows);
    SliceLanes* const lanes = t.lanes;
    // prefetchAhead counts positions, while prefetch takes bytes; zero switches prefetching off.
    const std::ptrdiff_t ahead = t.prefetchAhead * std::ptrdiff_t(sizeof(unsigned short));
    for (std::int32_t x = first; x < end; x += 8) {
        if (ahead != 0) {
            for (unsigned int s = 0; s < 8; ++s) prefetch(rows[s] + x, ahead);
        }
        __m128i row[8];
        for (unsigned int s = 0; s < 8; ++s) row[s] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[s] + x));
        // Declares position, in which position[j] holds the eight slices of position x + j.
        VLMIP_TRANSPOSE_SLICES(_mm, __m128i, row, position);
        for (unsigned int j = 0; j < 8; ++j) _mm_store_si128(reinterpret_cast<__m128i*>(lanes + x + j), position[j]);
    }
}
#endif

#if defined(VLMIP_PROJECTION_AVX2)
// The AVX2 combines pass only pointers, so that no vector goes through the signatures of the
// loop template, which is compiled for the baseline instruction set and inlined (flatten) into
// the AVX2 entries.
template <bool Largest>
struct ExtremaAvx2 {
    // AVX2 processors have unsigned 16-bit maxima and minima, so the bias of ExtremaSse2 is not
    // needed. Eight 16-bit slices fill just 128 bits, hence the narrow registers.
    __attribute__((target("avx2"))) static void apply(SliceLanes* entry, const SliceLanes* lanes)
    {
        const __m128i m = _mm_load_si128(reinterpret_cast<const __m128i*>(entry));
        const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(lanes));
        _mm_store_si128(reinterpret_cast<__m128i*>(entry), Largest ? _mm_max_epu16(m, v) : _mm_min_epu16(m, v));
    }
};

// The conversion widens all eight slices in order into one 256-bit register. The load and store of
// the sums are aligned ones, so SliceSums entries must lie on 32-byte boundaries, stricter than
// the SSE2 version asks.
struct SumsAvx2 {
    __attribute__((target("avx2"))) static void apply(SliceSums* entry, const SliceLanes* lanes)
    {
        __m256i* sums = reinterpret_cast<__m256i*>(entry->slice);
        const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(lanes));
        _mm256_store_si256(sums, _mm256_add_epi32(_mm256_load_si256(sums), _mm256_cvtepu16_epi32(v)));
    }
};

// Sixteen positions at a time: each 32-byte load holds sixteen positions of one slice, and the
// in-lane transpose leaves positions x .. x + 7 in the low halves and x + 8 .. x + 15 in the high
// halves.
__attribute__((target("avx2"))) void transposeFlatVectorsAvx2(const RowTranspose& t, std::int32_t first,
                                                              std::int32_t end)
{
    const unsigned short* rows[kSlicesPerPass];
    std::copy(t.rows, t.rows + kSlicesPerPass, rows);
    SliceLanes* const lanes = t.lanes;
    const std::ptrdiff_t ahead = t.prefetchAhead * std::ptrdiff_t(sizeof(unsigned short));
    for (std::int32_t x = first; x < end; x += 16) {
        if (ahead != 0) {
            for (unsigned int s = 0; s < 8; ++s) prefetch(rows[s] + x, ahead);
        }
        __m256i row[8];
        for (unsigned int s = 0; s < 8; ++s) row[s] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[s] + x));
        VLMIP_TRANSPOSE_SLICES(_mm256, __m256i, row, position);
        // Positions x + j and x + j + 1 from the low halves, x + 8 + j and x + 9 + j from the high.
        for (unsigned int j = 0; j < 8; j += 2) {
            // Each store covers two neighbouring lanes. A lane is aligned for 16 bytes only and x
            // may start anywhere, so the 32-byte store has to be the unaligned one.
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes + x + j),
                                _mm256_permute2x128_si256(position[j], position[j + 1], 0x20));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes + x + 8 + j),
                                _mm256_permute2x128_si256(position[j], position[j + 1], 0x31));
        }
    }
}

// May be called only after hasAvx2 has returned true, as foldExtremaAvx2Entry does; the whole loop
// is inlined here and compiled for AVX2.
template <bool Largest>
__attribute__((target("avx2"), flatten)) void foldExtremaAvx2(const RowsFold& f)
{
    foldInterleaved<ExtremaAvx2<Largest>>(f, f.values);
}
__attribute__((target("avx2"), flatten)) void foldSumsAvx2Rows(const RowsFold& f)
{
    foldInterleaved<SumsAvx2>(f, f.sums);
}
#endif

// The voxels of positions [first, end) of the plane, one at a time: flat, or through the offset
// tables (x and y followed along, without a division per position).
template <class Combine, class Entry>
void foldPlanePositions(const PlaneFold& f, Entry* entries, std::size_t first, std::size_t end)
{
    // Positions number the plane row by row, p = y * dimX + x, and index the column table the same
    // way. With dimX 512, a start at 1300 gives y = 2 and x = 276. From there x and y are stepped
    // along, since a run may begin and end in the middle of a row.
    const auto dimX = static_cast<std::size_t>(f.dimX);
    auto x = static_cast<unsigned int>(first % dimX), y = static_cast<unsigned int>(first / dimX);
    for (std::size_t p = first; p < end; ++p) {
        SliceLanes lanes;
        // The first pointer speaks for all eight: either every slice is flat or the voxels are
        // found through the offset tables. In the second case the in-plane offset is worked out
        // once and added to each slice's own offset.
        if (f.flatSlices[0] != nullptr) {
            for (unsigned int s = 0; s < kSlicesPerPass; ++s) lanes.slice[s] = f.flatSlices[s][p];
        } else {
            const std::uint32_t inPlane = f.voxels.yOffset(y) + f.voxels.xOffset(x);
            for (unsigned int s = 0; s < kSlicesPerPass; ++s) lanes.slice[s] = f.voxels[f.sliceOffsets[s] + inPlane];
        }
        const std::int32_t column = f.columnTable[p];
        Combine::apply(entries + column, &lanes);
        if (f.counts != nullptr) ++f.counts[column];
        if (++x == dimX) {
            x = 0;
            ++y;
        }
    }
}

#if defined(__SSE2__)
// The register accumulators of the plane folds: load, store and fold the eight slices of one
// position, given as one vector.
template <bool Largest>
struct ExtremumRegisterSse2 {
    __m128i current; // biased by 0x8000, as in ExtremaSse2
    // The bias is put on when an entry is loaded and taken off when it is stored, so a run of
    // voxels in one column pays for it once on the accumulator. Between load and store, current is
    // not a raw value, and the entry in memory is out of date.
    void load(const SliceLanes* entry)
    {
        current = _mm_xor_si128(_mm_load_si128(reinterpret_cast<const __m128i*>(entry)), _mm_set1_epi16(-0x8000));
    }
    void store(SliceLanes* entry) const
    {
        _mm_store_si128(reinterpret_cast<__m128i*>(entry), _mm_xor_si128(current, _mm_set1_epi16(-0x8000)));
    }
    void fold(__m128i voxels)
    {
        const __m128i v = _mm_xor_si128(voxels, _mm_set1_epi16(-0x8000));
        current = Largest ? _mm_max_epi16(current, v) : _mm_min_epi16(current, v);
    }
};

// Holds slices 0 to 3 in low and 4 to 7 in high, each widened to 32 bits, matching the layout of
// SliceSums in memory.
struct SumRegisterSse2 {
    __m128i low;
    __m128i high;
    void load(const SliceSums* entry)
    {
        low = _mm_load_si128(reinterpret_cast<const __m128i*>(entry->slice));
        high = _mm_load_si128(reinterpret_cast<const __m128i*>(entry->slice + 4));
    }
    void store(SliceSums* entry) const
    {
        _mm_store_si128(reinterpret_cast<__m128i*>(entry->slice), low);
        _mm_store_si128(reinterpret_cast<__m128i*>(entry->slice + 4), high);
    }
    void fold(__m128i voxels)
    {
        low = _mm_add_epi32(low, _mm_unpacklo_epi16(voxels, _mm_setzero_si128()));
        high = _mm_add_epi32(high, _mm_unpackhi_epi16(voxels, _mm_setzero_si128()));
    }
};

// Flat positions [first, end), end - first a multiple of eight: eight positions of the eight slices
// loaded and transposed, then folded position by position; the current column's accumulator
// stays in a register until the column changes, when its run is also counted.
template <class Register, bool Counted, class Entry>
void foldPlaneRunsSse2(const PlaneFold& f, Entry* entries, std::size_t first, std::size_t end)
{
    // Without this test an empty run would still read columnTable[first], which may lie just past
    // the table, and would load and store an entry for nothing.
    if (first == end) return;
    const unsigned short* slices[kSlicesPerPass];
    std::copy(f.flatSlices, f.flatSlices + kSlicesPerPass, slices);
    const std::int32_t* columnTable = f.columnTable;
    std::uint32_t* counts = f.counts;
    std::int32_t current = columnTable[first];
    std::size_t runStart = first;
    Register acc;
    acc.load(entries + current);
    for (std::size_t i = first; i < end; i += 8) {
        __m128i row[8];
        for (unsigned int s = 0; s < 8; ++s) row[s] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(slices[s] + i));
        VLMIP_TRANSPOSE_SLICES(_mm, __m128i, row, position);
        for (unsigned int j = 0; j < 8; ++j) {
            const std::int32_t column = columnTable[i + j];
            // The old accumulator is stored before the new one is loaded, so a column that comes
            // back later goes on from its stored value. For columns 5 5 5 6 6 5 5 5, counts[5]
            // gains 3 at the first change, counts[6] gains 2 at the second, and the code after the
            // loop adds the last 3 to counts[5]. The run must be counted before runStart moves.
            if (column != current) {
                acc.store(entries + current);
                if (Counted) counts[current] += static_cast<std::uint32_t>(i + j - runStart);
                runStart = i + j;
                current = column;
                acc.load(entries + current);
            }
            acc.fold(position[j]);
        }
    }
    // The last run has no column change to end it, so its accumulator and count are written here;
    // without this its voxels would be lost.
    acc.store(entries + current);
    if (Counted) counts[current] += static_cast<std::uint32_t>(end - runStart);
}

// The runs of the plane, counted or not: counting takes registers that the uncounted passes keep
// for the slices.
template <class Register, class Entry>
void foldPlaneVectorsSse2(const PlaneFold& f, Entry* entries, std::size_t first, std::size_t end)
{
    if (f.counts != nullptr) {
        foldPlaneRunsSse2<Register, true>(f, entries, first, end);
    } else {
        foldPlaneRunsSse2<Register, false>(f, entries, first, end);
    }
}
#endif

#if defined(VLMIP_PROJECTION_AVX2)
// Same contract as the SSE2 register, but current is the raw value throughout, because the
// unsigned comparison needs no bias.
template <bool Largest>
struct ExtremumRegisterAvx2 {
    __m128i current;
    __attribute__((target("avx2"))) void load(const SliceLanes* entry)
    {
        current = _mm_load_si128(reinterpret_cast<const __m128i*>(entry));
    }
    __attribute__((target("avx2"))) void store(SliceLanes* entry) const
    {
        _mm_store_si128(reinterpret_cast<__m128i*>(entry), current);
    }
    __attribute__((target("avx2"))) void fold(__m128i voxels)
    {
        current = Largest ? _mm_max_epu16(current, voxels) : _mm_min_epu16(current, voxels);
    }
};

// One 256-bit register takes the place of the low and high pair; entries must be aligned to 32
// bytes.
struct SumRegisterAvx2 {
    __m256i current;
    __attribute__((target("avx2"))) void load(const SliceSums* entry)
    {
        current = _mm256_load_si256(reinterpret_cast<const __m256i*>(entry));
    }
    __attribute__((target("avx2"))) void store(SliceSums* entry) const
    {
        _mm256_store_si256(reinterpret_cast<__m256i*>(entry), current);
    }
    __attribute__((target("avx2"))) void fold(__m128i voxels)
    {
        current = _mm256_add_epi32(current, _mm256_cvtepu16_epi32(voxels));
    }
};

// foldPlaneVectorsSse2 for AVX2, end - first a multiple of sixteen: positions i + j in the low
// halves of the transposed vectors, i + 8 + j in the high halves.
template <class Register, bool Counted, class Entry>
__attribute__((target("avx2"))) void foldPlaneRunsAvx2(const PlaneFold& f, Entry* entries, std::size_t first,
                                                       std::size_t end)
{
    if (first == end) return;
    const unsigned short* slices[kSlicesPerPass];
    std::copy(f.flatSlices, f.flatSlices + kSlicesPerPass, slices);
    const std::int32_t* columnTable = f.columnTable;
    std::uint32_t* counts = f.counts;
    std::int32_t current = columnTable[first];
    std::size_t runStart = first;
    Register acc;
    acc.load(entries + current);
    for (std::size_t i = first; i < end; i += 16) {
        __m256i row[8];
        for (unsigned int s = 0; s < 8; ++s)
            row[s] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(slices[s] + i));
        VLMIP_TRANSPOSE_SLICES(_mm256, __m256i, row, position);
        // All eight low halves come before the high ones, so that p rises by one each time: with i
        // = 32, half = 1 and j = 3 it is 43. The run lengths are differences of p, and taking low
        // and high halves in turn would make them wrong and break up the runs.
        for (unsigned int half = 0; half < 2; ++half) {
            for (unsigned int j = 0; j < 8; ++j) {
                const std::size_t p = i + 8 * half + j;
                const std::int32_t column = columnTable[p];
                if (column != current) {
                    acc.store(entries + current);
                    if (Counted) counts[current] += static_cast<std::uint32_t>(p - runStart);
                    runStart = p;
                    current = column;
                    acc.load(entries + current);
                }
                acc.fold(half == 0 ? _mm256_castsi256_si128(position[j]) : _mm256_extracti128_si256(position[j], 1));
            }
        }
    }
    acc.store(entries + current);
    if (Counted) counts[current] += static_cast<std::uint32_t>(end - runStart);
}

template <class Register, class Entry>
__attribute__((target("avx2"))) void foldPlaneVectorsAvx2(const PlaneFold& f, Entry* entries, std::size_t first,
                                                          std::size_t end)
{
    if (f.counts != nullptr) {
        foldPlaneRunsAvx2<Register, true>(f, entries, first, end);
    } else {
        foldPlaneRunsAvx2<Register, false>(f, entries, first, end);
    }
}
#endif

} // namespace

void transposeRowFlatPlain(const RowTranspose& t) { transposeFlatPositions(t, t.first, t.end); }

bool transposeRowFlatSse2(const RowTranspose& t)
{
#if defined(__SSE2__)
    const std::int32_t split = wholeVectorsEnd(t.first, t.end, 8);
    transposeFlatVectorsSse2(t, t.first, split);
    transposeFlatPositions(t, split, t.end);
    return true;
#else
    (void)t;
    return false;
#endif
}

bool transposeRowFlatAvx2(const RowTranspose& t)
{
#if defined(VLMIP_PROJECTION_AVX2)
    // The range is used up in falling widths: 29 positions go as 16 through AVX2, 8 through SSE2
    // and 5 one at a time. The pieces meet exactly, so each position is written once.
    if (!hasAvx2()) return false;
    const std::int32_t split = wholeVectorsEnd(t.first, t.end, 16);
    transposeFlatVectorsAvx2(t, t.first, split);
    const std::int32_t rest = wholeVectorsEnd(split, t.end, 8);
    transposeFlatVectorsSse2(t, split, rest);
    transposeFlatPositions(t, rest, t.end);
    return true;
#else
    (void)t;
    return false;
#endif
}

// For voxels that are not stored as flat rows. An offset is the sum of a part for the slice and
// row and a part for x, so the x part is looked up once and shared by the eight slices.
void transposeRowThroughOffsets(const RowTranspose& t)
{
    for (std::int32_t x = t.first; x < t.end; ++x) {
        const std::uint32_t xOffset = t.voxels.xOffset(static_cast<unsigned int>(x));
        for (unsigned int s = 0; s < kSlicesPerPass; ++s) t.lanes[x].slice[s] = t.voxels[t.rowOffsets[s] + xOffset];
    }
}

void transposeRow(const RowTranspose& t)
{
    // A null first row marks the whole record as not flat; the vector versions read through the
    // row pointers without a test, so this has to be decided before them.
    if (t.rows[0] == nullptr) {
        transposeRowThroughOffsets(t);
        return;
    }
    if (transposeRowFlatAvx2(t)) return;
    if (transposeRowFlatSse2(t)) return;
    transposeRowFlatPlain(t);
}

namespace {

// The entries for any mode: Plain, Sse2 and Avx2 fold one row set with the definition or the
// vectors of one instruction set; the vector entries report false where the set is absent.
template <class Plain, class Entry>
void foldPlain(const RowsFold& f, Entry* entries)
{
    foldInterleaved<Plain>(f, entries);
}

template <bool Largest>
bool foldExtremaSse2Entry(const RowsFold& f)
{
#if defined(__SSE2__)
    foldInterleaved<ExtremaSse2<Largest>>(f, f.values);
    return true;
#else
    (void)f;
    return false;
#endif
}

template <bool Largest>
bool foldExtremaAvx2Entry(const RowsFold& f)
{
#if defined(VLMIP_PROJECTION_AVX2)
    if (!hasAvx2()) return false;
    foldExtremaAvx2<Largest>(f);
    return true;
#else
    (void)f;
    return false;
#endif
}

template <bool Largest>
void foldExtrema(const RowsFold& f)
{
    if (foldExtremaAvx2Entry<Largest>(f)) return;
    if (foldExtremaSse2Entry<Largest>(f)) return;
    foldPlain<ExtremaPlain<Largest>>(f, f.values);
}

} // namespace

void foldMaximaPlain(const RowsFold& f) { foldPlain<ExtremaPlain<true>>(f, f.values); }
bool foldMaximaSse2(const RowsFold& f) { return foldExtremaSse2Entry<true>(f); }
bool foldMaximaAvx2(const RowsFold& f) { return foldExtremaAvx2Entry<true>(f); }
void foldMaxima(const RowsFold& f) { foldExtrema<true>(f); }

void foldMinimaPlain(const RowsFold& f) { foldPlain<ExtremaPlain<false>>(f, f.values); }
bool foldMinimaSse2(const RowsFold& f) { return foldExtremaSse2Entry<false>(f); }
bool foldMinimaAvx2(const RowsFold& f) { return foldExtremaAvx2Entry<false>(f); }
void foldMinima(const RowsFold& f) { foldExtrema<false>(f); }

void foldSumsPlain(const RowsFold& f) { foldPlain<SumsPlain>(f, f.sums); }

bool foldSumsSse2(const RowsFold& f)
{
#if defined(__SSE2__)
    foldInterleaved<SumsSse2>(f, f.sums);
    return true;
#else
    (void)f;
    return false;
#endif
}

bool foldSumsAvx2(const RowsFold& f)
{
#if defined(VLMIP_PROJECTION_AVX2)
    if (!hasAvx2()) return false;
    foldSumsAvx2Rows(f);
    return true;
#else
    (void)f;
    return false;
#endif
}

void foldSums(const RowsFold& f)
{
    if (foldSumsAvx2(f)) return;
    if (foldSumsSse2(f)) return;
    foldSumsPlain(f);
}

namespace {

// The vector plane entries for any mode: whole vectors of width positions through Vectors, the
// rest one at a time with Combine; false, touching nothing, without flat slices.
template <class Combine, class Entry, class Vectors>
bool foldPlaneWith(std::size_t width, const PlaneFold& f, Entry* entries, Vectors vectors)
{
    if (f.flatSlices[0] == nullptr) return false;
    // Rounds the length down to whole vectors: first 10, end 50 and width 16 give split 42, so
    // vectors take 10 to 41 and the plain loop 42 to 49. The comparison keeps an end before first
    // from wrapping round in the unsigned subtraction; split is then first and neither loop runs.
    const std::size_t split = f.end > f.first ? f.first + (f.end - f.first) / width * width : f.first;
    vectors(f, entries, f.first, split);
    foldPlanePositions<Combine>(f, entries, split, f.end);
    return true;
}

} // namespace

void foldPlaneMaximaPlain(const PlaneFold& f) { foldPlanePositions<ExtremaPlain<true>>(f, f.values, f.first, f.end); }
void foldPlaneMinimaPlain(const PlaneFold& f) { foldPlanePositions<ExtremaPlain<false>>(f, f.values, f.first, f.end); }
void foldPlaneSumsPlain(const PlaneFold& f) { foldPlanePositions<SumsPlain>(f, f.sums, f.first, f.end); }

#if defined(__SSE2__)
// The plain combine can finish what the vectors began, because the register accumulators are back
// in memory, unbiased, when the vector part returns.
bool foldPlaneMaximaSse2(const PlaneFold& f)
{
    return foldPlaneWith<ExtremaPlain<true>>(8, f, f.values,
                                             foldPlaneVectorsSse2<ExtremumRegisterSse2<true>, SliceLanes>);
}
bool foldPlaneMinimaSse2(const PlaneFold& f)
{
    return foldPlaneWith<ExtremaPlain<false>>(8, f, f.values,
                                              foldPlaneVectorsSse2<ExtremumRegisterSse2<false>, SliceLanes>);
}
bool foldPlaneSumsSse2(const PlaneFold& f)
{
    return foldPlaneWith<SumsPlain>(8, f, f.sums, foldPlaneVectorsSse2<SumRegisterSse2, SliceSums>);
}
#else
bool foldPlaneMaximaSse2(const PlaneFold&) { return false; }
bool foldPlaneMinimaSse2(const PlaneFold&) { return false; }
bool foldPlaneSumsSse2(const PlaneFold&) { return false; }
#endif

#if defined(VLMIP_PROJECTION_AVX2)
// The short circuit matters: the AVX2 loop is reached only once hasAvx2 has agreed, and otherwise
// false sends the caller on to SSE2.
bool foldPlaneMaximaAvx2(const PlaneFold& f)
{
    return hasAvx2() && foldPlaneWith<ExtremaPlain<true>>(16, f, f.values,
                                                          foldPlaneVectorsAvx2<ExtremumRegisterAvx2<true>, SliceLanes>);
}
bool foldPlaneMinimaAvx2(const PlaneFold& f)
{
    return hasAvx2() && foldPlaneWith<ExtremaPlain<false>>(
                            16, f, f.values, foldPlaneVectorsAvx2<ExtremumRegisterAvx2<false>, SliceLanes>);
}
bool foldPlaneSumsAvx2(const PlaneFold& f)
{
    return hasAvx2() && foldPlaneWith<SumsPlain>(16, f, f.sums, foldPlaneVectorsAvx2<SumRegisterAvx2, SliceSums>);
}
#else
bool foldPlaneMaximaAvx2(const PlaneFold&) { return false; }
bool foldPlaneMinimaAvx2(const PlaneFold&) { return false; }
bool foldPlaneSumsAvx2(const PlaneFold&) { return false; }
#endif

// Runs shorter than one AVX2 vector keep the SSE2 loop.
constexpr std::size_t kPlaneAvx2Positions = 16;

// Slices that are not flat are refused by both vector versions and end in the plain one, which
// also reads through the offset tables.
void foldPlaneMaxima(const PlaneFold& f)
{
    if (f.end - f.first >= kPlaneAvx2Positions && foldPlaneMaximaAvx2(f)) return;
    if (foldPlaneMaximaSse2(f)) return;
    foldPlaneMaximaPlain(f);
}

void foldPlaneMinima(const PlaneFold& f)
{
    if (f.end - f.first >= kPlaneAvx2Positions && foldPlaneMinimaAvx2(f)) return;
    if (foldPlaneMinimaSse2(f)) return;
    foldPlaneMinimaPlain(f);
}

void foldPlaneSums(const PlaneFold& f)
{
    if (f.end - f.first >= kPlaneAvx2Positions && foldPlaneSumsAvx2(f)) return;
    if (foldPlaneSumsSse2(f)) return;
    foldPlaneSumsPlain(f);
}

// Moves the sums into the totals and clears them, so that folding can go on in the same entries.
// It has to happen before a 32-bit lane overflows: read as unsigned, 65537 voxels of 65535 add up
// to 4294967295 and just fill it. It is also needed after the last fold, since writeMeansRow reads
// the totals only. The counts are left alone and keep running across flushes.
void flushSums(SliceSums* sums, SliceTotals* totals, std::int32_t width)
{
    for (std::int32_t k = 0; k < width; ++k) {
        for (unsigned int s = 0; s < kSlicesPerPass; ++s) {
            totals[k].slice[s] += sums[k].slice[s];
            sums[k].slice[s] = 0;
        }
    }
}

// Takes no counts, so a column without voxels shows its starting value rescaled: 10 with slope 1
// and intercept -1024 gives -1014. The arithmetic stays in double and is narrowed to float once,
// at the end.
void writeRescaledRow(const SliceLanes* values, unsigned int s, std::int32_t width, double slope, double intercept,
                      float* row)
{
    for (std::int32_t k = 0; k < width; ++k) {
        row[k] = static_cast<float>(static_cast<double>(values[k].slice[s]) * slope + intercept);
    }
}

// A column without voxels still holds its starting value, which would look like a real minimum;
// the count is what tells the two apart. empty is written as it is, without rescaling.
void writeMinimaRow(const SliceLanes* values, const std::uint32_t* counts, unsigned int s, std::int32_t width,
                    double slope, double intercept, float empty, float* row)
{
    for (std::int32_t k = 0; k < width; ++k) {
        row[k] =
            counts[k] == 0 ? empty : static_cast<float>(static_cast<double>(values[k].slice[s]) * slope + intercept);
    }
}

// Divides the exact integer total in double before rescaling: a total of 300 over 4 voxels gives
// 75, and with slope 2 and intercept -100 the pixel is 50. Testing the count first also avoids 0 /
// 0, which would put a NaN in the image.
void writeMeansRow(const SliceTotals* totals, const std::uint32_t* counts, unsigned int s, std::int32_t width,
                   double slope, double intercept, float empty, float* row)
{
    for (std::int32_t k = 0; k < width; ++k) {
        row[k] = counts[k] == 0
                     ? empty
                     : static_cast<float>(static_cast<double>(totals[k].slice[s]) / counts[k] * slope + intercept);
    }
}

} // namespace com::velorn::imaging::kernels
