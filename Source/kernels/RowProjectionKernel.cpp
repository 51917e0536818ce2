/*
 * Projects eight slices at a time onto columns, in stages that hand data on through caller-owned
 * arrays. transposeRow gathers a row's voxels so that one SliceLanes holds the eight slices'
 * values at one position, and the folds combine such lanes into the entry of the column each
 * position maps to, as maxima, minima or sums. Sums collect in 32-bit lanes, so flushSums has to
 * move them into the totals before they overflow and again before writeMeansRow reads the totals.
 * The unsuffixed functions try AVX2, then SSE2, then the plain loop, and every version yields the
 * same integers.
 */
#include <kernels/RowProjectionKernel.h>

#include <kernels/TransposeSlices.h>

#include <algorithm>
#include <climits>

namespace com::velorn::imaging::kernels {

namespace {

// The transpose one position at a time; it also finishes the positions that the vector loops leave
// over. An empty range writes nothing.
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
    // With count 10 and stride 4 the visits go 0, 4, 8, 1, 5, 9, 2, 6, 3, 7. Neighbouring
    // positions often share a column, and the stride puts other columns between them, so that an
    // entry is less often loaded right after it was stored. The order cannot change the result, as
    // integer maxima, minima and sums do not depend on it.
    for (std::int32_t phase = 0; phase < stride; ++phase) {
        for (std::int32_t i = phase; i < count; i += stride) {
            // Rows is a template constant, so this loop can be unrolled. Rows may hit the same
            // column in turn: each apply stores its entry before the next one loads it, and
            // keeping entries in registers across rows would lose one of the two.
            for (unsigned int r = 0; r < Rows; ++r) {
                const std::int32_t x = first[r] + i;
                const std::int32_t column = columns[r][x];
                Combine::apply(entries + column, lanes[r] + x);
                // One count per position, shared by its eight slices; callers that do not need
                // counts pass null.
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
    // Rows with positions are packed to the front of these arrays, so only the first rows elements
    // are set. With lengths 100, 0, 60 and 80, rows becomes 3 and common 60; the remainders are
    // then 40, 0 and 20.
    const SliceLanes* lanes[kRowsPerFold];
    const std::int32_t* columns[kRowsPerFold];
    std::int32_t first[kRowsPerFold], end[kRowsPerFold];
    unsigned int rows = 0;
    std::int32_t common = INT32_MAX;
    for (unsigned int r = 0; r < kRowsPerFold; ++r) {
        // An empty row would otherwise pull common down to zero or below and end the interleaving
        // for the others.
        if (f.first[r] >= f.end[r]) continue;
        lanes[rows] = f.lanes[r];
        columns[rows] = f.columns[r];
        first[rows] = f.first[r];
        end[rows] = f.end[r];
        common = std::min(common, f.end[r] - f.first[r]);
        ++rows;
    }
    // With no row left, common is still INT32_MAX and the default case below would read unset
    // pointers.
    if (rows == 0) return;
    std::uint32_t* const counts = f.counts;
    // A stride below 1 would give foldAlike no phase to run and drop all positions, so it counts
    // as 1, the plain order.
    const std::int32_t stride = std::max(1, f.stride);
    // Turns the row count into a template argument. The default stands for one row, so a
    // kRowsPerFold above four would need further cases here: the rows beyond the first would lose
    // their common part.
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
    // The part of each row beyond common, folded alone. The shortest row has a count of 0 here and
    // does nothing; passing the address of from is enough because foldAlike<Combine, 1> reads only
    // first[0].
    for (unsigned int r = 0; r < rows; ++r) {
        const std::int32_t from = first[r] + common;
        foldAlike<Combine, 1>(lanes + r, columns + r, &from, end[r] - from, stride, counts, entries);
    }
}

// The old entry takes part in the result, so before the first fold it has to hold a value that
// cannot win: 0 for maxima, 65535 for minima.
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

// A 32-bit lane holds at most 65537 values of 65535, whose sum is exactly 4294967295; one more
// could wrap. That bounds the positions a column may receive between two calls of flushSums.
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
    // A negative distance works too: its conversion wraps, and so does the addition, giving an
    // address before p.
    const auto address = reinterpret_cast<std::uintptr_t>(p) + static_cast<std::uintptr_t>(bytes);
    _mm_prefetch(reinterpret_cast<const char*>(address), _MM_HINT_T0);
}

// SSE2 has only signed 16-bit maxima and minima: biased by 0x8000, the lanes order as unsigned.
template <bool Largest>
struct ExtremaSse2 {
    static void apply(SliceLanes* entry, const SliceLanes* lanes)
    {
        // For example 40000 becomes 7232 and 10 becomes -32758, so the signed comparison keeps
        // their order; the second exclusive-or before the store restores the values. Both pointers
        // have to be 16-byte aligned.
        const __m128i bias = _mm_set1_epi16(-0x8000);
        const __m128i m = _mm_xor_si128(_mm_load_si128(reinterpret_cast<const __m128i*>(entry)), bias);
        const __m128i v = _mm_xor_si128(_mm_load_si128(reinterpret_cast<const __m128i*>(lanes)), bias);
        const __m128i r = Largest ? _mm_max_epi16(m, v) : _mm_min_epi16(m, v);
        _mm_store_si128(reinterpret_cast<__m128i*>(entry), _mm_xor_si128(r, bias));
    }
};

// Interleaving with zero widens the lanes without sign, so 65535 stays 65535. Slices 0 to 3 go to
// the first vector of sums and 4 to 7 to the second, the order of entry->slice.
struct SumsSse2 {
    static void apply(SliceSums* entry, const SliceLanes* lanes)
    {
        const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(lanes));
        __m128i* sums = reinterpret_cast<__m128i*>(entry->slice);
        _mm_store_si128(sums, _mm_add_epi32(_mm_load_si128(sums), _mm_unpacklo_epi16(v, _mm_setzero_si128())));
        _mm_store_si128(sums + 1, _mm_add_epi32(_mm_load_si128(sums + 1), _mm_unpackhi_epi16(v, _mm_setzero_si128())));
    }
};

// The range has to be a multiple of eight long, or the last step would read and write past end.
// The rows may start at any address, but lanes has to be 16-byte aligned.
void transposeFlatVectorsSse2(const RowTranspose& t, std::int32_t first, std::int32_t end)
{
    // Local copies: the stores below may alias anything, and would otherwise make every load
    // reread the record.
    const unsigned short* rows[kSlicesPerPass];
    std::copy(t.rows, t.rows + kSlicesPerPass, rows);
    SliceLanes* const lanes = t.lanes;
    // prefetchAhead counts voxels, so 64 becomes 128 bytes; 0 turns prefetching off.
    const std::ptrdiff_t ahead = t.prefetchAhead * std::ptrdiff_t(sizeof(unsigned short));
    for (std::int32_t x = first; x < end; x += 8) {
        if (ahead != 0) {
            // Each slice's row is a separate stretch of memory, so each needs its own prefetch.
            for (unsigned int s = 0; s < 8; ++s) prefetch(rows[s] + x, ahead);
        }
        __m128i row[8];
        for (unsigned int s = 0; s < 8; ++s) row[s] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[s] + x));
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
    __attribute__((target("avx2"))) static void apply(SliceLanes* entry, const SliceLanes* lanes)
    {
        const __m128i m = _mm_load_si128(reinterpret_cast<const __m128i*>(entry));
        const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(lanes));
        // The unsigned 16-bit maximum and minimum exist here, so the lanes need no bias.
        _mm_store_si128(reinterpret_cast<__m128i*>(entry), Largest ? _mm_max_epu16(m, v) : _mm_min_epu16(m, v));
    }
};

// All eight sums fit one register, whose aligned load and store require the entry to be 32-byte
// aligned, twice what the SSE2 version needs.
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
    // Steps of sixteen, so the range has to be a multiple of sixteen long.
    for (std::int32_t x = first; x < end; x += 16) {
        if (ahead != 0) {
            for (unsigned int s = 0; s < 8; ++s) prefetch(rows[s] + x, ahead);
        }
        __m256i row[8];
        for (unsigned int s = 0; s < 8; ++s) row[s] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[s] + x));
        VLMIP_TRANSPOSE_SLICES(_mm256, __m256i, row, position);
        // Positions x + j and x + j + 1 from the low halves, x + 8 + j and x + 9 + j from the high.
        for (unsigned int j = 0; j < 8; j += 2) {
            // Selector 0x20 joins the two low halves and 0x31 the two high ones: j = 2 fills
            // entries x + 2, x + 3, x + 10 and x + 11. The stores are unaligned because a pair of
            // 16-byte entries need not start on a 32-byte boundary.
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes + x + j),
                                _mm256_permute2x128_si256(position[j], position[j + 1], 0x20));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes + x + 8 + j),
                                _mm256_permute2x128_si256(position[j], position[j + 1], 0x31));
        }
    }
}

// Call this only after hasAvx2 has returned true, since its instructions fault on a processor
// without AVX2.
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
    if (!hasAvx2()) return false;
    const std::int32_t split = wholeVectorsEnd(t.first, t.end, 16);
    transposeFlatVectorsAvx2(t, t.first, split);
    // Up to fifteen positions remain, enough for one SSE2 vector at times. From 0 to 45, AVX2
    // covers 0 to 31, SSE2 32 to 39, and the last five go singly.
    const std::int32_t rest = wholeVectorsEnd(split, t.end, 8);
    transposeFlatVectorsSse2(t, split, rest);
    transposeFlatPositions(t, rest, t.end);
    return true;
#else
    (void)t;
    return false;
#endif
}

// For volumes addressed through offset tables: a voxel's index is its slice's row offset plus the
// x offset, which is looked up once because all eight slices share it.
void transposeRowThroughOffsets(const RowTranspose& t)
{
    for (std::int32_t x = t.first; x < t.end; ++x) {
        const std::uint32_t xOffset = t.voxels.xOffset(static_cast<unsigned int>(x));
        for (unsigned int s = 0; s < kSlicesPerPass; ++s) t.lanes[x].slice[s] = t.voxels[t.rowOffsets[s] + xOffset];
    }
}

void transposeRow(const RowTranspose& t)
{
    // A null first pointer stands for all eight: the flat versions read every row pointer
    // unchecked, so either all or none must be set.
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
    // A version that returns false has touched neither entries nor counts, so the next can start
    // afresh. Running two of them would count each position twice.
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
    // Here a second run would also double the sums themselves, so the first version that returns
    // true has to end the call.
    if (foldSumsAvx2(f)) return;
    if (foldSumsSse2(f)) return;
    foldSumsPlain(f);
}

// Clearing the sums lets folding go on at once, and a repeated call adds only zeros. The position
// counts are left alone, since they have to cover all flushes that went into the totals.
void flushSums(SliceSums* sums, SliceTotals* totals, std::int32_t width)
{
    for (std::int32_t k = 0; k < width; ++k) {
        for (unsigned int s = 0; s < kSlicesPerPass; ++s) {
            totals[k].slice[s] += sums[k].slice[s];
            sums[k].slice[s] = 0;
        }
    }
}

// The count, not the value, tells an untouched column: its entry still holds the starting value,
// which could pass for a real minimum. empty is written as given, without rescaling.
void writeMinimaRow(const SliceLanes* values, const std::uint32_t* counts, unsigned int s, std::int32_t width,
                    double slope, double intercept, float empty, float* row)
{
    for (std::int32_t k = 0; k < width; ++k) {
        row[k] =
            counts[k] == 0 ? empty : static_cast<float>(static_cast<double>(values[k].slice[s]) * slope + intercept);
    }
}

void writeMeansRow(const SliceTotals* totals, const std::uint32_t* counts, unsigned int s, std::int32_t width,
                   double slope, double intercept, float empty, float* row)
{
    for (std::int32_t k = 0; k < width; ++k) {
        // Dividing before rescaling adds the intercept once per mean and keeps the fraction: a
        // total of 7 over 2 positions gives 3.5, and slope 2 with intercept -10 makes it -3. The
        // zero test also prevents a division of 0 by 0.
        row[k] = counts[k] == 0
                     ? empty
                     : static_cast<float>(static_cast<double>(totals[k].slice[s]) / counts[k] * slope + intercept);
    }
}

} // namespace com::velorn::imaging::kernels
