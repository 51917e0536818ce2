/*
 * Unpacks run-length coded segments, one per byte of a sample, straight into the interleaved
 * output samples. The header is checked first, then the segments are taken in order, each filling
 * one byte position in the whole frame. The first problem ends decoding with a message, and the
 * pixels written up to then stay in the output buffer.
 */
#include "RleDecoder.h"

#include <algorithm>
#include <cstring>

namespace com::velorn::volumeio {

namespace {

// Looks at the first byte in memory of the 16-bit number 1, which is 1 where the low byte comes
// first.
bool littleEndianHost()
{
    const std::uint16_t one = 1;
    std::uint8_t first = 0;
    std::memcpy(&first, &one, 1);
    return first == 1;
}

// Assembled byte by byte, so neither the host's byte order nor the alignment of p matters.
// Widening before the shift keeps a high top byte out of a signed int's sign bit.
std::uint32_t littleEndian32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

} // namespace

std::string RleDecoder::decode(const std::uint8_t* data, std::size_t size, unsigned int columns, unsigned int rows,
                               unsigned int bytesPerSample, void* pixels)
{
    constexpr std::size_t kHeaderSize = 64;
    if (size < kHeaderSize) return "the RLE data (" + std::to_string(size) + " bytes) are shorter than their header";
    const std::uint32_t segments = littleEndian32(data);
    if (segments != bytesPerSample) {
        return "the RLE data hold " + std::to_string(segments) + " segments, not the " + std::to_string(bytesPerSample) +
               " of one sample of " + std::to_string(8 * bytesPerSample) + " bits";
    }
    const std::size_t samples = std::size_t(columns) * rows;
    auto* out = static_cast<std::uint8_t*>(pixels);
    for (std::uint32_t s = 0; s < segments; ++s) {
        const std::size_t start = littleEndian32(data + 4 + 4 * s);
        // A segment ends where the next one starts, the last one at the end of the data.
        const std::size_t end = s + 1 < segments ? littleEndian32(data + 8 + 4 * s) : size;
        if (start < kHeaderSize || start > end || end > size) {
            return "RLE segment " + std::to_string(s + 1) + " lies outside the data";
        }
        // Segment 0 holds the most significant bytes.
        const std::size_t byteOfSample = littleEndianHost() ? bytesPerSample - 1 - s : s;
        std::size_t produced = 0, at = start;
        while (produced < samples && at < end) {
            // Read as signed: 0 to 127 announces header + 1 literal bytes, -1 to -127 announces 1
            // - header copies of the next byte, and -128 does nothing. Byte 0xFE is -2, so three
            // copies follow.
            const int header = static_cast<std::int8_t>(data[at++]);
            // A run past the last sample (some encoders pad their segments) is cut off there.
            if (header >= 0) {
                const std::size_t count = std::size_t(header) + 1;
                // Compared with the bytes left, which cannot wrap because at never exceeds end
                // here.
                if (count > end - at) {
                    return "a literal run of RLE segment " + std::to_string(s + 1) + " goes past the segment's end";
                }
                const std::size_t kept = std::min(count, samples - produced);
                // For 2-byte samples on a little-endian host, segment 0 fills bytes 1, 3, 5 and
                // segment 1 bytes 0, 2, 4.
                for (std::size_t i = 0; i < kept; ++i) out[(produced + i) * bytesPerSample + byteOfSample] = data[at + i];
                // Skips the full run even when part of it was cut off.
                at += count;
                produced += kept;
            } else if (header != -128) {
                if (at >= end) return "a repeated run of RLE segment " + std::to_string(s + 1) + " goes past the segment's end";
                const std::size_t kept = std::min(std::size_t(1 - header), samples - produced);
                for (std::size_t i = 0; i < kept; ++i) out[(produced + i) * bytesPerSample + byteOfSample] = data[at];
                ++at;
                produced += kept;
            }
        }
        if (produced < samples) {
            return "RLE segment " + std::to_string(s + 1) + " ends after " + std::to_string(produced) + " of " +
                   std::to_string(samples) + " samples";
        }
    }
    return "";
}

} // namespace com::velorn::volumeio
