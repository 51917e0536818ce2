#pragma once

// What the projection kernels share below their interfaces: the instruction-set headers, whether
// this build has an AVX2 entry, the split into whole vectors and the transpose that turns eight
// slices' rows into one vector per position. Private to Source/kernels.

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#define VLMIP_PROJECTION_AVX2 1
#endif

#include <cstdint>

namespace com::velorn::imaging::kernels {

// The start of the positions left over after the whole vectors of width positions from first.
inline std::int32_t wholeVectorsEnd(std::int32_t first, std::int32_t end, std::int32_t width)
{
    return end > first ? first + (end - first) / width * width : first;
}

} // namespace com::velorn::imaging::kernels

#if defined(__SSE2__)
// Transposes eight vectors of 16-bit lanes within each 128-bit lane: row[s] holds eight
// positions of slice s, position[p] then holds the eight slices of position p. P is the
// intrinsics' prefix and T their vector type, so that the SSE2 and AVX2 loops share it.
#define VLMIP_TRANSPOSE_SLICES(P, T, row, position)                                                                    \
    const T ab03 = P##_unpacklo_epi16(row[0], row[1]), ab47 = P##_unpackhi_epi16(row[0], row[1]);                      \
    const T cd03 = P##_unpacklo_epi16(row[2], row[3]), cd47 = P##_unpackhi_epi16(row[2], row[3]);                      \
    const T ef03 = P##_unpacklo_epi16(row[4], row[5]), ef47 = P##_unpackhi_epi16(row[4], row[5]);                      \
    const T gh03 = P##_unpacklo_epi16(row[6], row[7]), gh47 = P##_unpackhi_epi16(row[6], row[7]);                      \
    const T abcd01 = P##_unpacklo_epi32(ab03, cd03), abcd23 = P##_unpackhi_epi32(ab03, cd03);                          \
    const T abcd45 = P##_unpacklo_epi32(ab47, cd47), abcd67 = P##_unpackhi_epi32(ab47, cd47);                          \
    const T efgh01 = P##_unpacklo_epi32(ef03, gh03), efgh23 = P##_unpackhi_epi32(ef03, gh03);                          \
    const T efgh45 = P##_unpacklo_epi32(ef47, gh47), efgh67 = P##_unpackhi_epi32(ef47, gh47);                          \
    const T position[8] = {P##_unpacklo_epi64(abcd01, efgh01), P##_unpackhi_epi64(abcd01, efgh01),                     \
                           P##_unpacklo_epi64(abcd23, efgh23), P##_unpackhi_epi64(abcd23, efgh23),                     \
                           P##_unpacklo_epi64(abcd45, efgh45), P##_unpackhi_epi64(abcd45, efgh45),                     \
                           P##_unpacklo_epi64(abcd67, efgh67), P##_unpackhi_epi64(abcd67, efgh67)}
#endif
