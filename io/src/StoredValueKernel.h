#pragma once

// The loops that touch every voxel on the way in: measuring runs of raw values and storing them
// as 16-bit codes. Plain loops for every type, and SSE2 loops for the 16-bit integers that most
// scans store; each gives what the plain definition gives, bit for bit. They allocate nothing
// and throw nothing; the caller has checked every argument.

#include <vlVolumeIO/StoredValueConverter.h>

#include <cstddef>
#include <cstdint>

namespace com::velorn::volumeio::kernel {

using ValueRange = StoredValueConverter::ValueRange;

// The finite range of count values, how many are not finite, and whether the finite ones are
// all whole numbers that a double holds exactly (|v| <= 2^53).
template <class T>
ValueRange measureValues(const T* values, std::size_t count);

// out[i] = clamp(floor((v - lowest) * scale + 0.5), 0, 65535), v = values[i] or, where that is
// not finite, substitute.
template <class T>
void storeScaled(const T* values, std::size_t count, double lowest, double scale, double substitute,
                 unsigned short* out);

// out[i] = (values[i] - base) * factor for integral values whose codes are known to lie in
// 0..65535 (the exact mappings): integer arithmetic, no rounding. factor is at most 32768.
template <class T>
void storeShifted(const T* values, std::size_t count, std::int64_t base, unsigned int factor, unsigned short* out);

// storeShifted on 16-bit raw values held in codes itself (the bits of a T), replaced by their
// codes.
template <class T>
void storeShiftedInPlace(unsigned short* codes, std::size_t count, std::int64_t base, unsigned int factor);

} // namespace com::velorn::volumeio::kernel
