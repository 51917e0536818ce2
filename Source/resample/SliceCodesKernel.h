#pragma once

// The two passes over a resampled slice of floats that turn it into 16-bit codes: its range, then
// its codes. Hot loops apart from Resample's set-up, one entry point per instruction set, so that
// tests can run each on any machine that has it; the entries without a suffix pick what this
// machine runs. Every entry gives the same bits. Not installed.

#include <cstddef>

namespace com::velorn::imaging::kernels {

// Replaces the values that are not finite by outsideValue and gives the range of the values:
// low and high, each the first of its equals in order (only zeros of two signs compare equal
// with other bits). No values give 0 and 0.
void finiteRangePlain(float* values, std::size_t count, float outsideValue, float& low, float& high);
// False, touching nothing, where AVX2 is not available.
bool finiteRangeAvx2(float* values, std::size_t count, float outsideValue, float& low, float& high);
void finiteRange(float* values, std::size_t count, float outsideValue, float& low, float& high);

// codes[i] = floor(values[i] * scale + bias + 0.5) in double precision, for finite values whose
// codes lie in 0 .. 65535 up to the last bit of rounding, which the codes are clamped to.
void quantisePlain(const float* values, std::size_t count, double scale, double bias, unsigned short* codes);
bool quantiseAvx2(const float* values, std::size_t count, double scale, double bias, unsigned short* codes);
void quantise(const float* values, std::size_t count, double scale, double bias, unsigned short* codes);

// The code of one value, as the quantise entries compute it.
inline unsigned short codeOf(float value, double scale, double bias)
{
    // Rounds half up: floor(t + 0.5). For finite values t lies in 0 .. 65535.5 already; the clamp
    // guards the conversion against the last bit of rounding, and on 0 .. 65535 truncation is
    // the floor.
    double t = value * scale + bias + 0.5;
    t = t < 0.0 ? 0.0 : (t > 65535.0 ? 65535.0 : t);
    return static_cast<unsigned short>(static_cast<int>(t));
}

} // namespace com::velorn::imaging::kernels
