#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace com::velorn::volumeio {

// Decodes the JPEG-LS data of one grey DICOM frame through CharLS, the library DICOM writing
// (GDCM) already loads; DCMTK's own JPEG-LS decoder carries an older CharLS whose functions
// have the same names and other signatures, which two copies in one process would mix up.
//
// The frame must have one component of columns x rows samples of at most bitsAllocated (8 or
// 16) bits; they are written into pixels (columns * rows values of bitsAllocated / 8 bytes, in
// this machine's byte order). The header is checked against the slice before anything is
// decoded. Returns an empty string on success, else what was wrong, in words.
class JpegLsDecoder {
public:
    static std::string decode(const std::uint8_t* data, std::size_t size, unsigned int columns, unsigned int rows,
                              unsigned int bitsAllocated, void* pixels);
};

} // namespace com::velorn::volumeio
