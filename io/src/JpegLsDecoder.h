#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace com::velorn::volumeio {

// Decodes the JPEG-LS data of one grey DICOM frame through CharLS 2, Debian's maintained
// CharLS, rather than DCMTK's JPEG-LS decoder, which carries an older copy of CharLS (whose
// functions have the same names and other signatures: only one of the two may be loaded).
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
