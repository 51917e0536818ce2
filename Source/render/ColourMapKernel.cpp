#include <ColourMapKernel.h>

#include <algorithm>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace com::velorn::imaging::kernels {

namespace {

// max(0, t) then min(t, high), with NaN taken as 0. The SSE2 instructions do this without
// branches (maxsd returns its second operand when either is NaN); compilers turn std::max and
// std::min into branches here.
inline double clampToTable(double t, double high)
{
#if defined(__SSE2__)
    return _mm_cvtsd_f64(_mm_min_sd(_mm_max_sd(_mm_set_sd(t), _mm_setzero_pd()), _mm_set_sd(high)));
#else
    return std::min(high, std::max(0.0, t));
#endif
}

// One pixel: t = (v - shift) * scale in double precision, then the extended table.
inline unsigned char mapPixel(const ColourMapKernel& k, float v)
{
    const double t = (static_cast<double>(v) - k.shift) * k.scale;
    // A NaN clamps to 0, so it never becomes an index; t >= tableSize clamps to tableSize, one
    // past the table, where the above-window byte sits.
    const double clamped = clampToTable(t, k.tableSize);
    const int inWindowOrAbove = t >= 0.0; // false for t < 0 and for NaN
    const int index = (static_cast<int>(clamped) + 1) * inWindowOrAbove;
    return k.extendedTable[index];
}

void mapPixelRange(const ColourMapKernel& k, std::size_t first)
{
    for (std::size_t i = first; i < k.count; ++i) k.bytes[i] = mapPixel(k, k.pixels[i]);
}

} // namespace

// The entries work on a copy of the record: the bytes they write could otherwise alias it, and
// every store would reload the pointers and the count.
void mapPixelsPlain(const ColourMapKernel& record)
{
    const ColourMapKernel k = record;
    mapPixelRange(k, 0);
}

bool mapPixelsSse2(const ColourMapKernel& record)
{
#if defined(__SSE2__)
    const ColourMapKernel k = record;
    std::size_t i = 0;
    // The same arithmetic two doubles at a time: four table indices per step, then four lookups.
    const __m128d shift = _mm_set1_pd(k.shift), scale = _mm_set1_pd(k.scale);
    const __m128d zero = _mm_setzero_pd(), high = _mm_set1_pd(k.tableSize);
    const __m128i one = _mm_set1_epi32(1);
    for (; i + 4 <= k.count; i += 4) {
        const __m128 v = _mm_loadu_ps(k.pixels + i);
        const __m128d t01 = _mm_mul_pd(_mm_sub_pd(_mm_cvtps_pd(v), shift), scale);
        const __m128d t23 = _mm_mul_pd(_mm_sub_pd(_mm_cvtps_pd(_mm_movehl_ps(v, v)), shift), scale);
        // maxpd returns its second operand (0) where t is NaN.
        const __m128i clamped01 = _mm_cvttpd_epi32(_mm_min_pd(_mm_max_pd(t01, zero), high));
        const __m128i clamped23 = _mm_cvttpd_epi32(_mm_min_pd(_mm_max_pd(t23, zero), high));
        const __m128i clamped = _mm_unpacklo_epi64(clamped01, clamped23);
        // All ones where t >= 0 (never for NaN), as 32-bit lanes.
        const __m128i keep01 = _mm_castpd_si128(_mm_cmpge_pd(t01, zero));
        const __m128i keep23 = _mm_castpd_si128(_mm_cmpge_pd(t23, zero));
        const __m128i keep = _mm_castps_si128(
            _mm_shuffle_ps(_mm_castsi128_ps(keep01), _mm_castsi128_ps(keep23), _MM_SHUFFLE(2, 0, 2, 0)));
        alignas(16) int index[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(index), _mm_and_si128(_mm_add_epi32(clamped, one), keep));
        k.bytes[i] = k.extendedTable[index[0]];
        k.bytes[i + 1] = k.extendedTable[index[1]];
        k.bytes[i + 2] = k.extendedTable[index[2]];
        k.bytes[i + 3] = k.extendedTable[index[3]];
    }
    mapPixelRange(k, i);
    return true;
#else
    (void)record;
    return false;
#endif
}

void mapPixels(const ColourMapKernel& k)
{
    if (!mapPixelsSse2(k)) mapPixelsPlain(k);
}

} // namespace com::velorn::imaging::kernels
