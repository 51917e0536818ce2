#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class DcmCodec;
class DcmDataset;
class DcmElement;
class DcmPixelSequence;
class DcmRepresentationParameter;

namespace com::velorn::volumeio {

enum class DicomPixelType { UInt8, Int8, UInt16, Int16, UInt32, Int32, Float32, Float64 };

// One frame's pixels as a DICOM image's Image Pixel attributes describe them (grey only).
struct DicomPixelFormat {
    unsigned int columns = 0;
    unsigned int rows = 0;
    DicomPixelType type = DicomPixelType::UInt16;
    bool floatElement = false; // Float Pixel Data or Double Float Pixel Data, not Pixel Data
    unsigned int bitsStored = 16;
    unsigned int highBit = 15;

    std::size_t bytesPerValue() const;
    std::uint64_t frameBytes() const;
    // frameBytes rounded up to an even number: the room a frame is decoded into.
    std::uint64_t frameRoom() const { return frameBytes() + (frameBytes() & 1); }
    bool isSigned() const;
    const char* typeName() const; // "uint8", "int16", "float32", ...
    std::string sizeText() const; // "6 x 5 pixels"
};

// The frames of a DICOM image's pixel data, one at a time: uncompressed, or RLE (decoded here:
// DCMTK 3.6.7's RLE decoder reads and writes beyond its buffers on damaged segments), JPEG-LS
// (JpegLsDecoder), JPEG 2000 (Jpeg2000Decoder; DCMTK has no decoder for it) and the JPEG
// processes (DCMTK's decoders, used directly rather than through its process-wide codec list,
// which would keep state and memory for the life of the process).
//
// The constructor checks the pixel data against the frames they must make before anything of
// their size is allocated: an uncompressed element long enough for every frame; compressed data
// with a decoder, fragments that can be told apart frame by frame (the Basic Offset Table, one
// fragment a frame, or the codestreams' start markers), and enough bytes for each frame (see
// kBytesPerCompressedByte); JPEG data that would hang DCMTK refused. Every failure throws
// RuntimeException (kIOException) naming path. The data set must outlive the decoder; one
// thread uses one decoder.
class DicomFrameDecoder {
public:
    DicomFrameDecoder(const std::string& path, DcmDataset& data, const DicomPixelFormat& format, unsigned int frames);
    ~DicomFrameDecoder();
    DicomFrameDecoder(const DicomFrameDecoder&) = delete;
    DicomFrameDecoder& operator=(const DicomFrameDecoder&) = delete;

    // The check of the constructor that needs no pixel data loaded: an uncompressed element
    // long enough for every frame, or at least one fragment a frame. Throws as the constructor.
    static void checkCapacity(const std::string& path, DcmDataset& data, const DicomPixelFormat& format,
                              unsigned int frames);

    // Decodes frame (from 0) into pixels, format.frameBytes() bytes in this machine's byte order,
    // keeping only the Bits Stored bits that end at High Bit (sign-extended when signed). pixels
    // must have room for frameBytes() rounded up to an even number (DCMTK copies uncompressed
    // frames in whole 16-bit words).
    void decode(unsigned int frame, char* pixels);

    // How many decoded frames DCMTK's JPEG decoders warned about (damaged data they decoded as
    // far as they could), and the first thing they said.
    unsigned int getDamagedFrames() const { return damagedFrames; }
    const std::string& getFirstDecoderWarning() const { return firstDecoderWarning; }

    // "RLE Lossless", "JPEG-LS Lossless", ... or "Little Endian Explicit" for uncompressed data.
    const std::string& getTransferSyntaxName() const { return syntaxName; }

    // Compressed pixel data may not claim more pixels than their codec could make of them: a
    // frame of at most kAnyFrameBytes always, and beyond that at most kBytesPerCompressedByte
    // bytes per compressed byte (RLE makes at most 64, lossless JPEG 16 of a byte; JPEG-LS and
    // JPEG 2000 can reach thousands only on blank images, which stay within the first bound up
    // to 4096 x 4096 pixels).
    static constexpr std::uint64_t kAnyFrameBytes = std::uint64_t(64) << 20;
    static constexpr std::uint64_t kBytesPerCompressedByte = 1024;

private:
    enum class Codec { Uncompressed, Rle, JpegLs, Jpeg2000, Dcmtk };

    static DcmElement* pixelElement(const std::string& path, DcmDataset& data, const DicomPixelFormat& format);
    void findFragments();
    std::vector<std::uint8_t> joinedFragments(unsigned int frame) const;
    void keepStoredBits(char* pixels) const;

    std::string path;
    DcmDataset& data;
    DicomPixelFormat format;
    unsigned int frames;
    DcmElement* element = nullptr;
    int syntax = 0; // E_TransferSyntax
    std::string syntaxName;
    Codec codec = Codec::Uncompressed;
    const DcmRepresentationParameter* parameter = nullptr;
    DcmPixelSequence* sequence = nullptr;
    std::unique_ptr<DcmCodec> dcmtkCodec;
    // Per frame, the index of its first fragment in the pixel sequence (item 0 is the offset
    // table), and one more entry past the last fragment.
    std::vector<unsigned long> firstFragment;
    unsigned int damagedFrames = 0;
    std::string firstDecoderWarning;
};

} // namespace com::velorn::volumeio
