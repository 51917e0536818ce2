#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace com::velorn::volumeio {

// Decodes the JPEG 2000 codestream (or JP2 file) of one grey DICOM frame through OpenJPEG,
// which DCMTK has no codec for.
//
// The frame must have one component of columns x rows samples of at most bitsAllocated bits;
// the samples are written into pixels (columns * rows values of bitsAllocated / 8 bytes, in
// this machine's byte order, signed when isSigned). The dimensions, and a tile grid the data
// can hold, are checked in the codestream's header before OpenJPEG sees it. Returns an empty string on success, else
// what was wrong, in words. OpenJPEG's own messages are caught, not printed.
class Jpeg2000Decoder {
public:
    static std::string decode(const std::uint8_t* codestream, std::size_t size, unsigned int columns,
                              unsigned int rows, unsigned int bitsAllocated, bool isSigned, void* pixels);
};

} // namespace com::velorn::volumeio
