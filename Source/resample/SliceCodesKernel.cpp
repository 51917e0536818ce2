/*
 * Turns a slice of floats into 16-bit codes in two passes. The range pass replaces values that are
 * not finite, in place, and finds the lowest and highest; the caller derives scale and bias from
 * them for the quantising pass. That order matters, because the quantising pass does not look for
 * infinities or NaN itself. In each pass the entry without a suffix tries the AVX2 loop and falls
 * back to the plain one when that returns false. A change to one loop's arithmetic must be matched
 * in the other, or results would depend on the processor.
 */
#include <SliceCodesKernel.h>

#include <cmath>

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
// Says only that the compiler can build the AVX2 functions, each through its own target attribute;
// whether the processor can run them is asked at run time by hasAvx2.
#define VLMIP_SLICE_CODES_AVX2 1
#endif

namespace com::velorn::imaging::kernels {

namespace {

// The first of the values equal to value (equal values differ at most in the sign of zero).
float firstEqual(const float* values, std::size_t count, float value)
{
    for (std::size_t i = 0; i < count; ++i) {
        // Returns the stored element, not the argument: for -0, +0 and a search for +0, the result
        // is -0.
        if (values[i] == value) return values[i];
    }
    return value;
}

// The range's ends as a scan in order finds them, from extremes that may hold either zero.
void settleZeros(const float* values, std::size_t count, float lowest, float highest, float& low, float& high)
{
    // Only an extreme of zero costs a second scan; any other value is already determined to the
    // bit.
    low = lowest == 0.0f ? firstEqual(values, count, 0.0f) : lowest;
    high = highest == 0.0f ? firstEqual(values, count, 0.0f) : highest;
}

#if defined(VLMIP_SLICE_CODES_AVX2)
bool hasAvx2()
{
    // Initialised once, even when several worker threads arrive here together.
    static const bool supported = __builtin_cpu_supports("avx2");
    return supported;
}

__attribute__((target("avx2"))) float lowestOf(__m256 v)
{
    alignas(32) float lanes[8];
    // The aligned store needs the 32-byte alignment of lanes.
    _mm256_store_ps(lanes, v);
    float m = lanes[0];
    for (int k = 1; k < 8; ++k) m = lanes[k] < m ? lanes[k] : m;
    return m;
}

__attribute__((target("avx2"))) float highestOf(__m256 v)
{
    alignas(32) float lanes[8];
    _mm256_store_ps(lanes, v);
    float m = lanes[0];
    for (int k = 1; k < 8; ++k) m = lanes[k] > m ? lanes[k] : m;
    return m;
}

// Needs at least one value, as values[0] seeds the extremes; finiteRangeAvx2 handles an empty
// slice before calling.
__attribute__((target("avx2"))) void finiteRangeLanes(float* values, std::size_t count, float outsideValue, float& low,
                                                       float& high)
{
    const __m256 outside = _mm256_set1_ps(outsideValue), infinity = _mm256_set1_ps(INFINITY);
    // Clears the sign bit, so that one comparison catches both infinities.
    const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
    // Two running extremes a side, so that the loop does not wait on one comparison after another;
    // min and max pick either zero, which settleZeros sorts out.
    const float first = std::isfinite(values[0]) ? values[0] : outsideValue;
    // Seeded from the slice itself: starting at 0 would give the values 5, 7 a low of 0.
    __m256 lowest[2] = {_mm256_set1_ps(first), _mm256_set1_ps(first)};
    __m256 highest[2] = {lowest[0], lowest[0]};
    std::size_t i = 0;
    // With 35 values this loop covers 0 to 31 and the scalar loop below the last three.
    for (; i + 16 <= count; i += 16) {
        for (int h = 0; h < 2; ++h) {
            float* at = values + i + 8 * h;
            __m256 v = _mm256_loadu_ps(at);
            // Not finite: an infinity or not a number, whose magnitude does not compare below infinity.
            const __m256 finite = _mm256_cmp_ps(_mm256_and_ps(v, magnitude), infinity, _CMP_LT_OQ);
            // One bit per lane; memory is written only when a lane needs replacing.
            if (_mm256_movemask_ps(finite) != 0xff) {
                v = _mm256_blendv_ps(outside, v, finite);
                _mm256_storeu_ps(at, v);
            }
            lowest[h] = _mm256_min_ps(v, lowest[h]);
            highest[h] = _mm256_max_ps(v, highest[h]);
        }
    }
    float lowestValue = lowestOf(_mm256_min_ps(lowest[0], lowest[1]));
    float highestValue = highestOf(_mm256_max_ps(highest[0], highest[1]));
    for (; i < count; ++i) {
        if (!std::isfinite(values[i])) values[i] = outsideValue;
        lowestValue = values[i] < lowestValue ? values[i] : lowestValue;
        highestValue = values[i] > highestValue ? values[i] : highestValue;
    }
    settleZeros(values, count, lowestValue, highestValue, low, high);
}

// Four codes: the products and sums rounded as codeOf rounds them (AVX2 brings no fused
// multiply-add), the clamps as max and min, which agree with codeOf's for every value but -0,
// whose code is 0 either way.
__attribute__((target("avx2"))) inline __m128i fourCodes(__m128 v, __m256d scale, __m256d bias)
{
    __m256d t = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(_mm256_cvtps_pd(v), scale), bias), _mm256_set1_pd(0.5));
    // Clamped before the truncating conversion: a sum of 65535.5 becomes 65535.
    t = _mm256_min_pd(_mm256_max_pd(t, _mm256_setzero_pd()), _mm256_set1_pd(65535.0));
    return _mm256_cvttpd_epi32(t);
}

__attribute__((target("avx2"))) void quantiseLanes(const float* values, std::size_t count, double scale, double bias,
                                                    unsigned short* codes)
{
    const __m256d s = _mm256_set1_pd(scale), b = _mm256_set1_pd(bias);
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256 v = _mm256_loadu_ps(values + i);
        const __m128i low = fourCodes(_mm256_castps256_ps128(v), s, b), high = fourCodes(_mm256_extractf128_ps(v, 1), s, b);
        // The pack keeps the order low, then high, and its saturation changes nothing, as the
        // codes are already within 0 to 65535.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(codes + i), _mm_packus_epi32(low, high));
    }
    for (; i < count; ++i) codes[i] = codeOf(values[i], scale, bias);
}
#endif

} // namespace

void finiteRangePlain(float* values, std::size_t count, float outsideValue, float& low, float& high)
{
    if (count == 0) {
        low = high = 0.0f;
        return;
    }
    // Must finish before the scan: comparisons with NaN are false, so a NaN in values[0] would
    // otherwise remain both extremes.
    for (std::size_t i = 0; i < count; ++i) values[i] = std::isfinite(values[i]) ? values[i] : outsideValue;
    float lowest = values[0], highest = values[0];
    for (std::size_t i = 1; i < count; ++i) {
        lowest = values[i] < lowest ? values[i] : lowest;
        highest = values[i] > highest ? values[i] : highest;
    }
    settleZeros(values, count, lowest, highest, low, high);
}

bool finiteRangeAvx2(float* values, std::size_t count, float outsideValue, float& low, float& high)
{
#if defined(VLMIP_SLICE_CODES_AVX2)
    // Returns before anything is written, so the plain loop starts from unchanged values.
    if (!hasAvx2()) return false;
    if (count == 0) {
        low = high = 0.0f;
        return true;
    }
    finiteRangeLanes(values, count, outsideValue, low, high);
    return true;
#else
    (void)values, (void)count, (void)outsideValue, (void)low, (void)high;
    return false;
#endif
}

void finiteRange(float* values, std::size_t count, float outsideValue, float& low, float& high)
{
    if (!finiteRangeAvx2(values, count, outsideValue, low, high)) finiteRangePlain(values, count, outsideValue, low, high);
}

void quantisePlain(const float* values, std::size_t count, double scale, double bias, unsigned short* codes)
{
    // For a range of 10 to 20, scale is 6553.5 and bias -65535, so 15 gives 32767.5 + 0.5 and code
    // 32768.
    for (std::size_t i = 0; i < count; ++i) codes[i] = codeOf(values[i], scale, bias);
}

bool quantiseAvx2(const float* values, std::size_t count, double scale, double bias, unsigned short* codes)
{
#if defined(VLMIP_SLICE_CODES_AVX2)
    if (!hasAvx2()) return false;
    quantiseLanes(values, count, scale, bias, codes);
    return true;
#else
    (void)values, (void)count, (void)scale, (void)bias, (void)codes;
    return false;
#endif
}

void quantise(const float* values, std::size_t count, double scale, double bias, unsigned short* codes)
{
    if (!quantiseAvx2(values, count, scale, bias, codes)) quantisePlain(values, count, scale, bias, codes);
}

} // namespace com::velorn::imaging::kernels
