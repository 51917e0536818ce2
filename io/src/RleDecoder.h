#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace com::velorn::volumeio {

// Decodes one grey frame of DICOM's RLE Lossless transfer syntax: a header of 16 little-endian
// 32-bit words (the segment count, then where each segment starts) and one PackBits segment
// per byte of a sample, the most significant first.
//
// Writes columns * rows samples of bytesPerSample bytes (1, 2 or 4) into pixels, in this
// machine's byte order. Every offset and run is checked against the data and
// the frame, so damaged data end in a message, never beyond either buffer. Returns an empty
// string on success, else what was wrong.
class RleDecoder {
public:
    static std::string decode(const std::uint8_t* data, std::size_t size, unsigned int columns, unsigned int rows,
                              unsigned int bytesPerSample, void* pixels);
};

} // namespace com::velorn::volumeio
