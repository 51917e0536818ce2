#include <kernels/RowProjectionKernel.h>

#include <kernels/TransposeSlices.h>

#include <algorithm>

namespace com::velorn::imaging::kernels {

namespace {

void transposeFlatPositions(const RowTranspose& t, std::int32_t first, std::int32_t end)
{
    for (std::int32_t x = first; x < end; ++x)
        for (unsigned int s = 0; s < kSlicesPerPass; ++s) t.lanes[x].slice[s] = t.rows[s][x];
}

// Folds the positions [a.first, a.end) of a row into the entries of their columns. The
// accumulator of the current column stays in a register until the column changes: consecutive
// positions often share a column, and reloading an entry just stored would wait for the store.
// Acc holds that register: load(entry), store(entry) and fold(lanes). Returns the longest run of
// positions that went into one column; with Counted, also adds each run to its column's count.
template <class Acc, bool Counted, class Entry>
std::int32_t foldRuns(const RowAccumulation& a, Entry* entries)
{
    const SliceLanes* lanes = a.lanes;
    const std::int32_t* columns = a.columns;
    std::uint32_t* counts = a.counts;
    std::int32_t current = columns[a.first];
    std::int32_t runStart = a.first;
    std::int32_t longestRun = 0;
    Acc acc;
    acc.load(entries + current);
    for (std::int32_t x = a.first; x < a.end; ++x) {
        const std::int32_t column = columns[x];
        if (column != current) {
            acc.store(entries + current);
            if (Counted) counts[current] += static_cast<std::uint32_t>(x - runStart);
            longestRun = std::max(longestRun, x - runStart);
            current = column;
            runStart = x;
            acc.load(entries + current);
        }
        acc.fold(lanes + x);
    }
    acc.store(entries + current);
    if (Counted) counts[current] += static_cast<std::uint32_t>(a.end - runStart);
    return std::max(longestRun, a.end - runStart);
}

template <class Acc, class Entry>
std::int32_t foldRowRuns(const RowAccumulation& a, Entry* entries)
{
    if (a.first >= a.end) return 0;
    return a.counts != nullptr ? foldRuns<Acc, true>(a, entries) : foldRuns<Acc, false>(a, entries);
}

template <bool Largest>
void foldExtremaPlain(const RowAccumulation& a)
{
    for (std::int32_t x = a.first; x < a.end; ++x) {
        const std::int32_t column = a.columns[x];
        SliceLanes& entry = a.values[column];
        for (unsigned int s = 0; s < kSlicesPerPass; ++s) {
            const std::uint16_t v = a.lanes[x].slice[s];
            entry.slice[s] = Largest ? std::max(entry.slice[s], v) : std::min(entry.slice[s], v);
        }
        if (a.counts != nullptr) ++a.counts[column];
    }
}

#if defined(__SSE2__)
// In registers the SSE2 lanes are biased by 0x8000, so that its signed 16-bit maximum and minimum
// order them as unsigned values.
inline __m128i biased(const SliceLanes* p)
{
    return _mm_xor_si128(_mm_load_si128(reinterpret_cast<const __m128i*>(p)), _mm_set1_epi16(-0x8000));
}
inline void storeUnbiased(SliceLanes* p, __m128i v)
{
    _mm_store_si128(reinterpret_cast<__m128i*>(p), _mm_xor_si128(v, _mm_set1_epi16(-0x8000)));
}

// The running maximum (Largest) or minimum of one column.
template <bool Largest>
struct ExtremaSse2 {
    __m128i current;
    void load(const SliceLanes* entry) { current = biased(entry); }
    void store(SliceLanes* entry) const { storeUnbiased(entry, current); }
    void fold(const SliceLanes* lanes)
    {
        current = Largest ? _mm_max_epi16(current, biased(lanes)) : _mm_min_epi16(current, biased(lanes));
    }
};

struct SumsSse2 {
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
    void fold(const SliceLanes* lanes)
    {
        const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(lanes));
        low = _mm_add_epi32(low, _mm_unpacklo_epi16(v, _mm_setzero_si128()));
        high = _mm_add_epi32(high, _mm_unpackhi_epi16(v, _mm_setzero_si128()));
    }
};

void transposeFlatVectorsSse2(const RowTranspose& t, std::int32_t first, std::int32_t end)
{
    for (std::int32_t x = first; x < end; x += 8) {
        __m128i row[8];
        for (unsigned int s = 0; s < 8; ++s) row[s] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.rows[s] + x));
        VLMIP_TRANSPOSE_SLICES(_mm, __m128i, row, position);
        for (unsigned int j = 0; j < 8; ++j) _mm_store_si128(reinterpret_cast<__m128i*>(t.lanes + x + j), position[j]);
    }
}
#endif

#if defined(VLMIP_PROJECTION_AVX2)
// The accumulators of the AVX2 entries keep their register in a member, so that no vector passes
// through the signatures of the loop template, which is compiled for the baseline instruction set
// and inlined (flatten) into the entries.
template <bool Largest>
struct ExtremaAvx2 {
    __m128i current;
    __attribute__((target("avx2"))) void load(const SliceLanes* entry)
    {
        current = _mm_load_si128(reinterpret_cast<const __m128i*>(entry));
    }
    __attribute__((target("avx2"))) void store(SliceLanes* entry) const
    {
        _mm_store_si128(reinterpret_cast<__m128i*>(entry), current);
    }
    __attribute__((target("avx2"))) void fold(const SliceLanes* lanes)
    {
        const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(lanes));
        current = Largest ? _mm_max_epu16(current, v) : _mm_min_epu16(current, v);
    }
};

struct SumsAvx2 {
    __m256i current;
    __attribute__((target("avx2"))) void load(const SliceSums* entry)
    {
        current = _mm256_load_si256(reinterpret_cast<const __m256i*>(entry));
    }
    __attribute__((target("avx2"))) void store(SliceSums* entry) const
    {
        _mm256_store_si256(reinterpret_cast<__m256i*>(entry), current);
    }
    __attribute__((target("avx2"))) void fold(const SliceLanes* lanes)
    {
        current =
            _mm256_add_epi32(current, _mm256_cvtepu16_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(lanes))));
    }
};

// Sixteen positions at a time: each 32-byte load holds sixteen positions of one slice, and the
// in-lane transpose leaves positions x .. x + 7 in the low halves and x + 8 .. x + 15 in the high
// halves.
__attribute__((target("avx2"))) void transposeFlatVectorsAvx2(const RowTranspose& t, std::int32_t first,
                                                              std::int32_t end)
{
    for (std::int32_t x = first; x < end; x += 16) {
        __m256i row[8];
        for (unsigned int s = 0; s < 8; ++s)
            row[s] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t.rows[s] + x));
        VLMIP_TRANSPOSE_SLICES(_mm256, __m256i, row, position);
        for (unsigned int j = 0; j < 8; ++j) {
            _mm_store_si128(reinterpret_cast<__m128i*>(t.lanes + x + j), _mm256_castsi256_si128(position[j]));
            _mm_store_si128(reinterpret_cast<__m128i*>(t.lanes + x + 8 + j), _mm256_extracti128_si256(position[j], 1));
        }
    }
}

template <bool Largest>
__attribute__((target("avx2"), flatten)) void foldExtremaAvx2(const RowAccumulation& a)
{
    foldRowRuns<ExtremaAvx2<Largest>>(a, a.values);
}
__attribute__((target("avx2"), flatten)) std::int32_t foldSumsAvx2(const RowAccumulation& a)
{
    return foldRowRuns<SumsAvx2>(a, a.sums);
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
    const std::int32_t rest = wholeVectorsEnd(split, t.end, 8);
    transposeFlatVectorsSse2(t, split, rest);
    transposeFlatPositions(t, rest, t.end);
    return true;
#else
    (void)t;
    return false;
#endif
}

void transposeRowThroughOffsets(const RowTranspose& t)
{
    for (std::int32_t x = t.first; x < t.end; ++x) {
        const std::uint32_t xOffset = t.voxels.xOffset(static_cast<unsigned int>(x));
        for (unsigned int s = 0; s < kSlicesPerPass; ++s) t.lanes[x].slice[s] = t.voxels[t.rowOffsets[s] + xOffset];
    }
}

void transposeRow(const RowTranspose& t)
{
    if (t.rows[0] == nullptr) {
        transposeRowThroughOffsets(t);
        return;
    }
    if (transposeRowFlatAvx2(t)) return;
    if (transposeRowFlatSse2(t)) return;
    transposeRowFlatPlain(t);
}

namespace {

// The maximum and minimum entries, Largest choosing which.
template <bool Largest>
bool foldExtremaSse2Entry(const RowAccumulation& a)
{
#if defined(__SSE2__)
    foldRowRuns<ExtremaSse2<Largest>>(a, a.values);
    return true;
#else
    (void)a;
    return false;
#endif
}

template <bool Largest>
bool foldExtremaAvx2Entry(const RowAccumulation& a)
{
#if defined(VLMIP_PROJECTION_AVX2)
    if (!hasAvx2()) return false;
    foldExtremaAvx2<Largest>(a);
    return true;
#else
    (void)a;
    return false;
#endif
}

template <bool Largest>
void foldExtrema(const RowAccumulation& a)
{
    if (foldExtremaAvx2Entry<Largest>(a)) return;
    if (foldExtremaSse2Entry<Largest>(a)) return;
    foldExtremaPlain<Largest>(a);
}

} // namespace

void accumulateMaximaRowPlain(const RowAccumulation& a) { foldExtremaPlain<true>(a); }
bool accumulateMaximaRowSse2(const RowAccumulation& a) { return foldExtremaSse2Entry<true>(a); }
bool accumulateMaximaRowAvx2(const RowAccumulation& a) { return foldExtremaAvx2Entry<true>(a); }
void accumulateMaximaRow(const RowAccumulation& a) { foldExtrema<true>(a); }

void accumulateMinimaRowPlain(const RowAccumulation& a) { foldExtremaPlain<false>(a); }
bool accumulateMinimaRowSse2(const RowAccumulation& a) { return foldExtremaSse2Entry<false>(a); }
bool accumulateMinimaRowAvx2(const RowAccumulation& a) { return foldExtremaAvx2Entry<false>(a); }
void accumulateMinimaRow(const RowAccumulation& a) { foldExtrema<false>(a); }

std::int32_t accumulateSumsRowPlain(const RowAccumulation& a)
{
    std::int32_t longestRun = 0;
    std::int32_t runStart = a.first;
    for (std::int32_t x = a.first; x < a.end; ++x) {
        const std::int32_t column = a.columns[x];
        if (x > a.first && column != a.columns[x - 1]) runStart = x;
        longestRun = std::max(longestRun, x - runStart + 1);
        SliceSums& entry = a.sums[column];
        for (unsigned int s = 0; s < kSlicesPerPass; ++s) entry.slice[s] += a.lanes[x].slice[s];
        if (a.counts != nullptr) ++a.counts[column];
    }
    return longestRun;
}

bool accumulateSumsRowSse2(const RowAccumulation& a, std::int32_t& longestRun)
{
#if defined(__SSE2__)
    longestRun = foldRowRuns<SumsSse2>(a, a.sums);
    return true;
#else
    (void)a, (void)longestRun;
    return false;
#endif
}

bool accumulateSumsRowAvx2(const RowAccumulation& a, std::int32_t& longestRun)
{
#if defined(VLMIP_PROJECTION_AVX2)
    if (!hasAvx2()) return false;
    longestRun = foldSumsAvx2(a);
    return true;
#else
    (void)a, (void)longestRun;
    return false;
#endif
}

std::int32_t accumulateSumsRow(const RowAccumulation& a)
{
    std::int32_t longestRun = 0;
    if (accumulateSumsRowAvx2(a, longestRun)) return longestRun;
    if (accumulateSumsRowSse2(a, longestRun)) return longestRun;
    return accumulateSumsRowPlain(a);
}

void flushSums(SliceSums* sums, SliceTotals* totals, std::int32_t width)
{
    for (std::int32_t k = 0; k < width; ++k) {
        for (unsigned int s = 0; s < kSlicesPerPass; ++s) {
            totals[k].slice[s] += sums[k].slice[s];
            sums[k].slice[s] = 0;
        }
    }
}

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
        row[k] = counts[k] == 0
                     ? empty
                     : static_cast<float>(static_cast<double>(totals[k].slice[s]) / counts[k] * slope + intercept);
    }
}

} // namespace com::velorn::imaging::kernels
