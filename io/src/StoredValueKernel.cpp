/*
 * The inner loops of the conversion, each over one run of voxels: measureValues finds the ends of
 * a run and whether its values are whole, and the store functions write the 16-bit codes. They
 * keep no state between calls, so separate runs can be handled by different threads. storeScaled
 * clamps to the code range, while storeShifted and storeShiftedInPlace use wrapping integer
 * arithmetic and rely on a base and factor that fit the measured range. Runs of 16-bit integers
 * take SSE2 lanes where the build has them.
 */
#include "StoredValueKernel.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace com::velorn::volumeio::kernel {

namespace {

// Up to here each whole number has its own double; 2^53 + 1 already rounds to 2^53.
constexpr double kLargestExactInteger = 9007199254740992.0; // 2^53

template <class T>
ValueRange measurePlain(const T* values, std::size_t count)
{
    ValueRange range;
    if constexpr (std::is_integral_v<T>) {
        // There is no values[0] to start from, so an empty run returns the range as constructed.
        if (count == 0) return range;
        T lo = values[0], hi = values[0];
        for (std::size_t i = 1; i < count; ++i) {
            lo = std::min(lo, values[i]);
            hi = std::max(hi, values[i]);
        }
        range.minimum = static_cast<double>(lo);
        range.maximum = static_cast<double>(hi);
        // 64-bit values beyond 2^53 lose their last digits as doubles, so they cannot be exact.
        range.integral = std::fabs(range.minimum) <= kLargestExactInteger && std::fabs(range.maximum) <= kLargestExactInteger;
    } else {
        for (std::size_t i = 0; i < count; ++i) {
            const double v = static_cast<double>(values[i]);
            // Infinities would swallow the range and a NaN has no place in it, so both are counted
            // and left out.
            if (!std::isfinite(v)) {
                ++range.nonFinite;
                continue;
            }
            range.minimum = std::min(range.minimum, v);
            range.maximum = std::max(range.maximum, v);
            // 2.5 fails the first test and 1e16 the second. Once false the flag stays false, and
            // the tests are skipped.
            if (range.integral && (v != std::floor(v) || std::fabs(v) > kLargestExactInteger)) range.integral = false;
        }
    }
    return range;
}

#if defined(__SSE2__)
// SSE2 compares 16-bit lanes as signed: unsigned values are flipped into signed order and back.
template <class T>
ValueRange measureSixteenBits(const T* values, std::size_t count)
{
    static_assert(sizeof(T) == 2 && std::is_integral_v<T>);
    constexpr bool flip = std::is_unsigned_v<T>;
    // Below 16 values the vector loop would not run, and the lanes would hand back their starting
    // values as if measured. This also covers an empty run.
    if (count < 16) return measurePlain(values, count);
    // Flipping the top bit keeps the order: unsigned 0 becomes -32768, 40000 becomes 7232 and
    // 65535 becomes 32767. For signed values the bias is 0 and changes nothing.
    const __m128i bias = _mm_set1_epi16(flip ? static_cast<short>(0x8000) : 0);
    __m128i lo0 = _mm_set1_epi16(32767), lo1 = lo0, hi0 = _mm_set1_epi16(-32768), hi1 = hi0;
    std::size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        // A piece may start at any voxel, so the loads must not assume 16-byte alignment.
        const __m128i a = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(values + i)), bias);
        const __m128i b = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(values + i + 8)), bias);
        lo0 = _mm_min_epi16(lo0, a);
        hi0 = _mm_max_epi16(hi0, a);
        lo1 = _mm_min_epi16(lo1, b);
        hi1 = _mm_max_epi16(hi1, b);
    }
    alignas(16) std::int16_t lows[8], highs[8];
    // The second flip restores the raw bits. It has to follow the last lane comparison and precede
    // the plain ones below, which compare as T.
    _mm_store_si128(reinterpret_cast<__m128i*>(lows), _mm_xor_si128(_mm_min_epi16(lo0, lo1), bias));
    _mm_store_si128(reinterpret_cast<__m128i*>(highs), _mm_xor_si128(_mm_max_epi16(hi0, hi1), bias));
    // The cast reads the bits as T again: 40000 lies in lows as -25536.
    T lo = static_cast<T>(lows[0]), hi = static_cast<T>(highs[0]);
    for (int k = 1; k < 8; ++k) {
        lo = std::min(lo, static_cast<T>(lows[k]));
        hi = std::max(hi, static_cast<T>(highs[k]));
    }
    // Up to 15 values are left over from the rounds of 16.
    for (; i < count; ++i) {
        lo = std::min(lo, values[i]);
        hi = std::max(hi, values[i]);
    }
    // The whole-number flag and the non-finite count stay as constructed, as 16-bit integers are
    // whole and finite.
    ValueRange range;
    range.minimum = lo;
    range.maximum = hi;
    return range;
}

// (bits - base) * factor in 16-bit lanes: the codes lie in 0..65535, so the low 16 bits of the
// wrapping arithmetic are the codes themselves, for signed and unsigned raw values alike.
void shiftSixteenBits(const unsigned short* in, std::size_t count, std::int64_t base, unsigned int factor,
                      unsigned short* out)
{
    // Only base modulo 65536 matters. For base -1000 it is 64536; raw -500 has the bits of 65036,
    // the difference is 500, and with factor 16 the code is 8000.
    const unsigned short b = static_cast<unsigned short>(base & 0xffff);
    const __m128i baseLanes = _mm_set1_epi16(static_cast<short>(b));
    const __m128i factorLanes = _mm_set1_epi16(static_cast<short>(factor));
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        // Eight values are loaded before the same eight are stored, so in and out may be the same
        // buffer. Buffers that overlap with a shift may not be used.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_mullo_epi16(_mm_sub_epi16(v, baseLanes), factorLanes));
    }
    // Unsigned arithmetic wraps as the lanes do, so the last values get the same codes as the
    // vector loop would give.
    for (; i < count; ++i) out[i] = static_cast<unsigned short>((static_cast<unsigned int>(in[i]) - b) * factor);
}
#else
void shiftSixteenBits(const unsigned short* in, std::size_t count, std::int64_t base, unsigned int factor,
                      unsigned short* out)
{
    const unsigned short b = static_cast<unsigned short>(base & 0xffff);
    for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<unsigned short>((static_cast<unsigned int>(in[i]) - b) * factor);
}
#endif

} // namespace

template <class T>
ValueRange measureValues(const T* values, std::size_t count)
{
#if defined(__SSE2__)
    // Must be if constexpr: the lane version refuses other types at compile time.
    if constexpr (sizeof(T) == 2 && std::is_integral_v<T>) return measureSixteenBits(values, count);
#endif
    return measurePlain(values, count);
}

template <class T>
void storeScaled(const T* values, std::size_t count, double lowest, double scale, double substitute, unsigned short* out)
{
    constexpr double kHighestCode = 65535.0;
    for (std::size_t i = 0; i < count; ++i) {
        double v = static_cast<double>(values[i]);
        if constexpr (!std::is_integral_v<T>) {
            // Has to come before the arithmetic: an infinity would end at one of the extreme codes
            // instead of the substitute's.
            if (!std::isfinite(v)) v = substitute;
        }
        // Clamping first and truncating then gives floor(x) clamped: the two agree on 0..65535,
        // and everything below 0 ends at 0 either way.
        double x = (v - lowest) * scale + 0.5;
        // The negated comparison also sends a NaN to 0, so the integer conversion below gets a
        // number within its range.
        if (!(x > 0.0)) x = 0.0;
        // The upper end of a spread slice arrives as about 65535.5 because of the added half, and
        // is brought back to 65535 here.
        if (x > kHighestCode) x = kHighestCode;
        out[i] = static_cast<unsigned short>(static_cast<unsigned int>(x));
    }
}

template <class T>
void storeShifted(const T* values, std::size_t count, std::int64_t base, unsigned int factor, unsigned short* out)
{
    if constexpr (sizeof(T) == 2 && std::is_integral_v<T>) {
        // The 16-bit lanes see only the bits, the same for both signs.
        shiftSixteenBits(reinterpret_cast<const unsigned short*>(values), count, base, factor, out);
    } else {
        for (std::size_t i = 0; i < count; ++i) {
            // Done in 64 bits, since raw values and base can exceed 32: 3000000000 with base
            // 2999999000 and factor 64 gives code 64000.
            out[i] = static_cast<unsigned short>((static_cast<std::int64_t>(values[i]) - base) * factor);
        }
    }
}

template <class T>
void storeShiftedInPlace(unsigned short* codes, std::size_t count, std::int64_t base, unsigned int factor)
{
    static_assert(sizeof(T) == 2 && std::is_integral_v<T>, "16-bit raw values only");
    // T does not enter the arithmetic, as signed and unsigned values share their low 16 bits.
    shiftSixteenBits(codes, count, base, factor, codes);
}

// Makes the kernels linkable for each raw type, as their bodies are visible in this file only. The
// list must cover the types the converter instantiates.
#define VLMIP_STORED_VALUE_KERNELS(T)                                                                          \
    template ValueRange measureValues<T>(const T*, std::size_t);                                               \
    template void storeScaled<T>(const T*, std::size_t, double, double, double, unsigned short*);              \
    template void storeShifted<T>(const T*, std::size_t, std::int64_t, unsigned int, unsigned short*);
VLMIP_STORED_VALUE_KERNELS(std::uint8_t)
VLMIP_STORED_VALUE_KERNELS(std::int8_t)
VLMIP_STORED_VALUE_KERNELS(std::uint16_t)
VLMIP_STORED_VALUE_KERNELS(std::int16_t)
VLMIP_STORED_VALUE_KERNELS(std::uint32_t)
VLMIP_STORED_VALUE_KERNELS(std::int32_t)
VLMIP_STORED_VALUE_KERNELS(std::uint64_t)
VLMIP_STORED_VALUE_KERNELS(std::int64_t)
VLMIP_STORED_VALUE_KERNELS(float)
VLMIP_STORED_VALUE_KERNELS(double)
#undef VLMIP_STORED_VALUE_KERNELS
template void storeShiftedInPlace<std::uint16_t>(unsigned short*, std::size_t, std::int64_t, unsigned int);
template void storeShiftedInPlace<std::int16_t>(unsigned short*, std::size_t, std::int64_t, unsigned int);

} // namespace com::velorn::volumeio::kernel
