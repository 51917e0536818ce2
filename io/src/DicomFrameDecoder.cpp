/*
 * Turns the pixel data of a DICOM data set into plain frames. The constructor checks that the
 * element can hold the frames asked for, picks a codec and, for compressed data, calls
 * findFragments(), which maps each frame to its run of fragments and refuses data too small for
 * the declared size. decode() relies on that map: it copies an uncompressed frame or runs the
 * codec's decoder, then cuts 8-bit and 16-bit integers to their stored bits. The data set must
 * outlive the decoder, which keeps pointers into it.
 */
#include "DicomFrameDecoder.h"

#include "DicomAttributes.h"
#include "Jpeg2000Decoder.h"
#include "JpegLsDecoder.h"
#include "RleDecoder.h"

#include <vlVolumeIO/IOErrors.h>

#include <vlCore/Throwable.h>

#include <dcmtk/config/osconfig.h> // first of DCMTK's headers
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmdata/dcxfer.h>
#include <dcmtk/dcmjpeg/djcparam.h>
#include <dcmtk/dcmjpeg/djdecbas.h>
#include <dcmtk/dcmjpeg/djdecext.h>
#include <dcmtk/dcmjpeg/djdeclol.h>
#include <dcmtk/dcmjpeg/djdecpro.h>
#include <dcmtk/dcmjpeg/djdecsps.h>
#include <dcmtk/dcmjpeg/djdecsv1.h>

#include <cstring>
#include <map>
#include <type_traits>

namespace com::velorn::volumeio {

namespace {

using dicom::fail;

bool isJpeg2000(E_TransferSyntax syntax)
{
    return syntax == EXS_JPEG2000LosslessOnly || syntax == EXS_JPEG2000 ||
           syntax == EXS_JPEG2000MulticomponentLosslessOnly || syntax == EXS_JPEG2000Multicomponent;
}

bool isJpegLs(E_TransferSyntax syntax)
{
    return syntax == EXS_JPEGLSLossless || syntax == EXS_JPEGLSLossy;
}

// DCMTK's decoder of a JPEG transfer syntax, or null for one it has none for.
std::unique_ptr<DcmCodec> dcmtkDecoder(E_TransferSyntax syntax)
{
    // The constructor asks here first, so null is no error yet: it goes on to RLE, JPEG-LS and
    // JPEG 2000 and fails when none of them fits.
    switch (syntax) {
    case EXS_JPEGProcess1: return std::make_unique<DJDecoderBaseline>();
    case EXS_JPEGProcess2_4: return std::make_unique<DJDecoderExtended>();
    case EXS_JPEGProcess6_8: return std::make_unique<DJDecoderSpectralSelection>();
    case EXS_JPEGProcess10_12: return std::make_unique<DJDecoderProgressive>();
    case EXS_JPEGProcess14: return std::make_unique<DJDecoderLossless>();
    case EXS_JPEGProcess14SV1: return std::make_unique<DJDecoderP14SV1>();
    default: return nullptr;
    }
}

// DCMTK 3.6.7 looks through JPEG data for their bit depth before decoding them, marker by
// marker as below, and never moves past a TEM marker (0xFF01): data that would lead it there
// are refused instead of hanging the process.
bool jpegBitDepthScanWouldHang(const std::uint8_t* data, std::size_t length)
{
    const auto word = [data](std::size_t at) { return static_cast<unsigned int>(data[at] << 8 | data[at + 1]); };
    std::size_t offset = 0;
    // The bound keeps all four bytes of marker and length within the data. Every branch returns or
    // moves on by at least one byte, so this loop ends even when a segment gives its length as 0.
    while (offset + 4 < length) {
        const unsigned int marker = word(offset);
        if (marker == 0xff01) return true;
        if (marker == 0xffd8 || marker == 0xffd9 || (marker >= 0xffd0 && marker <= 0xffd7)) {
            offset += 2;
        } else if (marker == 0xffff) {
            // 0xff also serves as a fill byte before a marker, so step by one byte and look again.
            offset += 1;
        } else if (marker >= 0xffc0 && marker <= 0xffcf && marker != 0xffc4 && marker != 0xffc8 && marker != 0xffcc) {
            return false; // a frame header: the scan ends
        } else if (marker >= 0xffc4 && marker <= 0xfffe) {
            // The length counts its own two bytes but not the marker's, hence the + 2: a segment
            // at offset 2 with length 16 leads to offset 20.
            offset += word(offset + 2) + 2;
        } else if ((marker >> 8) == 0xff && (marker & 0xff) > 2 && (marker & 0xff) <= 0xbf) {
            offset += 2;
        } else {
            return false; // not a marker: the scan gives up
        }
    }
    return false;
}

// Whether a fragment begins a codestream of the transfer syntax: JPEG and JPEG-LS start with
// SOI, JPEG 2000 with SOC and SIZ or the signature box of a JP2 file.
bool beginsCodestream(E_TransferSyntax syntax, const std::uint8_t* data, std::size_t length)
{
    if (isJpeg2000(syntax)) {
        static const std::uint8_t codestream[] = {0xff, 0x4f, 0xff, 0x51};
        static const std::uint8_t jp2[] = {0, 0, 0, 0x0c, 'j', 'P', ' ', ' '};
        return (length >= sizeof codestream && std::memcmp(data, codestream, sizeof codestream) == 0) ||
               (length >= sizeof jp2 && std::memcmp(data, jp2, sizeof jp2) == 0);
    }
    if (syntax == EXS_RLELossless) return false; // one fragment a frame, nothing to look for
    return length >= 2 && data[0] == 0xff && data[1] == 0xd8;
}

template <class T>
void keepBits(char* pixels, std::size_t count, unsigned int bitsStored, unsigned int highBit)
{
    constexpr unsigned int bits = sizeof(T) * 8;
    // Leaves the values alone when they fill the type or when the two numbers contradict each
    // other. Past this line the shifts stay below the type's width, and shift cannot wrap below
    // zero.
    if (bitsStored == 0 || bitsStored >= bits || highBit + 1 < bitsStored || highBit >= bits) return;
    const unsigned int shift = highBit + 1 - bitsStored;
    for (std::size_t i = 0; i < count; ++i) {
        T v;
        std::memcpy(&v, pixels + i * sizeof(T), sizeof(T));
        std::uint32_t u = static_cast<std::uint32_t>(static_cast<std::make_unsigned_t<T>>(v));
        // With 12 bits stored and high bit 15 the shift is 4, so 0x8010 becomes 0x801. For a
        // signed type bit 11 is the sign: it is set, the bits above it are filled and the value is
        // -2047. An unsigned type gives 2049.
        u = (u >> shift) & ((1u << bitsStored) - 1u);
        if (std::is_signed_v<T> && (u & (1u << (bitsStored - 1)))) u |= ~((1u << bitsStored) - 1u);
        v = static_cast<T>(static_cast<std::make_unsigned_t<T>>(u));
        std::memcpy(pixels + i * sizeof(T), &v, sizeof(T));
    }
}

} // namespace

std::size_t DicomPixelFormat::bytesPerValue() const
{
    switch (type) {
    case DicomPixelType::UInt8:
    case DicomPixelType::Int8: return 1;
    case DicomPixelType::UInt16:
    case DicomPixelType::Int16: return 2;
    case DicomPixelType::UInt32:
    case DicomPixelType::Int32:
    case DicomPixelType::Float32: return 4;
    default: return 8;
    }
}

std::uint64_t DicomPixelFormat::frameBytes() const
{
    // Widening the first factor keeps the product out of 32-bit arithmetic, so that pixelElement()
    // can compare the true size with a 32-bit limit.
    return std::uint64_t(columns) * rows * bytesPerValue();
}

bool DicomPixelFormat::isSigned() const
{
    return type == DicomPixelType::Int8 || type == DicomPixelType::Int16 || type == DicomPixelType::Int32;
}

const char* DicomPixelFormat::typeName() const
{
    switch (type) {
    case DicomPixelType::UInt8: return "uint8";
    case DicomPixelType::Int8: return "int8";
    case DicomPixelType::UInt16: return "uint16";
    case DicomPixelType::Int16: return "int16";
    case DicomPixelType::UInt32: return "uint32";
    case DicomPixelType::Int32: return "int32";
    case DicomPixelType::Float32: return "float32";
    default: return "float64";
    }
}

std::string DicomPixelFormat::sizeText() const
{
    return std::to_string(columns) + " x " + std::to_string(rows) + " pixels";
}

DcmElement* DicomFrameDecoder::pixelElement(const std::string& path, DcmDataset& data, const DicomPixelFormat& format)
{
    // Floating-point pixels live in elements of their own, which are no DcmPixelData. The static
    // casts to DcmPixelData in the other methods therefore depend on floatElement being false and
    // on the dynamic_cast check below.
    const DcmTagKey tag = !format.floatElement ? DCM_PixelData
                          : format.type == DicomPixelType::Float32 ? DCM_FloatPixelData
                                                                   : DCM_DoubleFloatPixelData;
    DcmElement* element = nullptr;
    if (data.findAndGetElement(tag, element).bad() || element == nullptr) fail(path, "the slice has no pixel data");
    // decode() passes the frame's size to DCMTK as a Uint32, so it has to fit one.
    if (format.frameBytes() > 0xfffffffeu) fail(path, "the slice of " + format.sizeText() + " is too large");
    if (!format.floatElement && dynamic_cast<DcmPixelData*>(element) == nullptr) {
        fail(path, std::string("the Pixel Data element has the value representation ") + DcmVR(element->getVR()).getVRName() +
                       ", not OB or OW");
    }
    return element;
}

void DicomFrameDecoder::checkCapacity(const std::string& path, DcmDataset& data, const DicomPixelFormat& format,
                                      unsigned int frames)
{
    DcmElement* element = pixelElement(path, data, format);
    E_TransferSyntax original = EXS_Unknown;
    const DcmRepresentationParameter* parameter = nullptr;
    if (!format.floatElement) static_cast<DcmPixelData*>(element)->getOriginalRepresentationKey(original, parameter);
    // Uncompressed frames lie end to end, so the length alone settles it: ten 512 x 512 frames of
    // uint16 need 5242880 bytes. A longer element passes.
    if (format.floatElement || !DcmXfer(original).isEncapsulated()) {
        const std::uint64_t needs = format.frameBytes() * frames;
        if (element->getLength() < needs) {
            fail(path, "the pixel data hold " + std::to_string(element->getLength()) + " bytes, not the " +
                           std::to_string(needs) + " of " + (frames == 1 ? "" : std::to_string(frames) + " frames of ") +
                           format.sizeText());
        }
        return;
    }
    DcmPixelSequence* sequence = nullptr;
    if (static_cast<DcmPixelData*>(element)->getEncapsulatedRepresentation(original, parameter, sequence).bad() ||
        sequence == nullptr) {
        fail(path, "the compressed pixel data cannot be found");
    }
    // Item 0 of the sequence is the offset table, so there is one fragment fewer than items.
    // Several frames need at least one fragment each; a single frame is left to findFragments(),
    // which weighs its bytes.
    const unsigned long fragments = sequence->card() > 0 ? sequence->card() - 1 : 0;
    if (frames > 1 && fragments < frames) {
        fail(path, "the compressed pixel data hold " + std::to_string(fragments) + " fragments for " + std::to_string(frames) +
                       " frames");
    }
}

DicomFrameDecoder::DicomFrameDecoder(const std::string& filePath, DcmDataset& dataset, const DicomPixelFormat& pixelFormat,
                                     unsigned int frameCount)
    : path(filePath), data(dataset), format(pixelFormat), frames(frameCount)
{
    checkCapacity(path, data, format, frames);
    element = pixelElement(path, data, format);
    if (format.floatElement) { // never compressed
        syntaxName = DcmXfer(data.getOriginalXfer()).getXferName();
        // The floating-point branch of decode() works from element and format and returns before
        // syntax is read, so syntax is not set here.
        return;
    }
    auto* pixelData = static_cast<DcmPixelData*>(element);
    E_TransferSyntax original = EXS_Unknown;
    pixelData->getOriginalRepresentationKey(original, parameter);
    syntax = original;
    const DcmXfer transfer(original);
    syntaxName = transfer.getXferName();
    if (!transfer.isEncapsulated()) return;
    if (pixelData->getEncapsulatedRepresentation(original, parameter, sequence).bad() || sequence == nullptr) {
        fail(path, "the compressed pixel data cannot be found");
    }
    dcmtkCodec = dcmtkDecoder(original);
    if (dcmtkCodec) codec = Codec::Dcmtk;
    else if (original == EXS_RLELossless) codec = Codec::Rle;
    else if (isJpegLs(original)) codec = Codec::JpegLs;
    else if (isJpeg2000(original)) codec = Codec::Jpeg2000;
    else fail(path, "the transfer syntax " + syntaxName + " is not supported");
    // Comes last because it reads sequence and codec, the latter to know whether DCMTK's bit depth
    // scan will run over the fragments.
    findFragments();
}

// Destroying dcmtkCodec needs the complete DcmCodec type, which the DCMTK headers included here
// provide.
DicomFrameDecoder::~DicomFrameDecoder() = default;

// Fills firstFragment with frames + 1 item indices: frame f consists of the items from
// firstFragment[f] up to, but not including, firstFragment[f + 1]. With several frames the starts
// come from the offset table if it has entries, else from a one-to-one match, else from the first
// bytes of the fragments. The sizes are checked once the map is complete.
void DicomFrameDecoder::findFragments()
{
    const unsigned long items = sequence->card();
    const auto fragment = [&](unsigned long index) {
        DcmPixelItem* item = nullptr;
        if (sequence->getItem(item, index).bad() || item == nullptr) fail(path, "a fragment of the compressed pixel data is missing");
        return item;
    };
    const auto bytesOf = [&](DcmPixelItem* item) {
        Uint8* bytes = nullptr;
        if (item->getLength() > 0 && (item->getUint8Array(bytes).bad() || bytes == nullptr)) {
            fail(path, "a fragment of the compressed pixel data cannot be read");
        }
        return bytes;
    };
    const unsigned long fragments = items > 0 ? items - 1 : 0;
    if (frames == 1) {
        // A single frame owns whatever fragments there are, so the offset table is not consulted.
        // max() turns an empty sequence into the range 1 to 1, which holds nothing, instead of one
        // that runs backwards.
        firstFragment = {1, std::max(items, 1ul)};
    } else if (fragments < frames) {
        fail(path, "the compressed pixel data hold " + std::to_string(fragments) + " fragments for " + std::to_string(frames) +
                       " frames");
    } else {
        DcmPixelItem* table = fragment(0);
        const Uint32 tableLength = table->getLength();
        if (tableLength != 0) {
            // Offsets from the first fragment's item tag to each frame's, little endian.
            if (tableLength != 4u * frames) {
                fail(path, "the Basic Offset Table has " + std::to_string(tableLength / 4) + " entries for " +
                               std::to_string(frames) + " frames");
            }
            const Uint8* entries = bytesOf(table);
            std::map<std::uint64_t, unsigned long> fragmentAt;
            std::uint64_t position = 0;
            // An item has 8 bytes of tag and length before its value. Fragments of 100, 50 and 200
            // bytes thus start at 0, 108 and 166, and a table of 0 and 166 gives two frames with
            // firstFragment {1, 3, 4}.
            for (unsigned long i = 1; i < items; ++i) {
                fragmentAt[position] = i;
                position += 8 + std::uint64_t(fragment(i)->getLength());
            }
            for (unsigned int f = 0; f < frames; ++f) {
                const std::uint32_t offset = std::uint32_t(entries[4 * f]) | std::uint32_t(entries[4 * f + 1]) << 8 |
                                             std::uint32_t(entries[4 * f + 2]) << 16 | std::uint32_t(entries[4 * f + 3]) << 24;
                const auto at = fragmentAt.find(offset);
                // An offset must hit the start of a fragment exactly, the first frame must begin
                // at fragment 1, and later starts must strictly increase. Otherwise bytes would
                // belong to no frame, or a frame would be empty or out of order.
                if (at == fragmentAt.end() || (f > 0 && at->second <= firstFragment.back()) || (f == 0 && at->second != 1)) {
                    fail(path, "the Basic Offset Table does not point frame " + std::to_string(f + 1) +
                                   " at the start of a fragment after the frame before");
                }
                firstFragment.push_back(at->second);
            }
        } else if (fragments == frames) {
            for (unsigned long i = 1; i <= frames; ++i) firstFragment.push_back(i);
        } else {
            for (unsigned long i = 1; i < items; ++i) {
                DcmPixelItem* item = fragment(i);
                const Uint8* bytes = bytesOf(item);
                // A fragment that opens no codestream counts as a continuation of the frame before
                // it. RLE finds no start here and so ends in the failure below.
                if (bytes != nullptr && beginsCodestream(static_cast<E_TransferSyntax>(syntax), bytes, item->getLength())) {
                    firstFragment.push_back(i);
                }
            }
            // With a nonzero frame count, the size test also keeps front() from being called on an
            // empty list.
            if (firstFragment.size() != frames || firstFragment.front() != 1) {
                fail(path, "the " + std::to_string(fragments) + " fragments of the compressed pixel data cannot be told apart into " +
                               std::to_string(frames) + " frames (no Basic Offset Table)");
            }
        }
        // Gives the last frame its upper bound: items is one past the last valid index.
        firstFragment.push_back(items);
    }

    // Each frame, and all of them together, within what their bytes can make.
    std::uint64_t allCompressed = 0;
    for (unsigned int f = 0; f < frames; ++f) {
        std::uint64_t compressed = 0;
        for (unsigned long i = firstFragment[f]; i < firstFragment[f + 1]; ++i) {
            DcmPixelItem* item = fragment(i);
            compressed += item->getLength();
            // The other codecs need just the lengths at this point, so their fragments are not
            // read yet.
            const Uint8* bytes = codec == Codec::Dcmtk ? bytesOf(item) : nullptr;
            if (bytes != nullptr && jpegBitDepthScanWouldHang(bytes, item->getLength())) {
                fail(path, std::string("the JPEG data of this DICOM ") + (frames == 1 ? "slice" : "image") +
                               " are damaged (a TEM marker before the frame header)");
            }
        }
        const std::uint64_t expected = format.frameBytes();
        // A few bytes that declare a huge frame fail here, before decoding starts. Dividing cannot
        // overflow and rounds down, which favours the file; frames of up to kAnyFrameBytes skip
        // the test.
        if (expected > kAnyFrameBytes && expected / kBytesPerCompressedByte > compressed) {
            fail(path, "the compressed pixel data (" + std::to_string(compressed) + " bytes" +
                           (frames == 1 ? "" : " for frame " + std::to_string(f + 1)) + ") cannot hold the " + format.sizeText() +
                           (frames == 1 ? " the slice declares" : " each frame declares"));
        }
        allCompressed += compressed;
    }
    const std::uint64_t allExpected = format.frameBytes() * frames;
    // Many frames that each stay within kAnyFrameBytes can still declare far more together than
    // their bytes could make.
    if (frames > 1 && allExpected > kAnyFrameBytes && allExpected / kBytesPerCompressedByte > allCompressed) {
        fail(path, "the compressed pixel data (" + std::to_string(allCompressed) + " bytes) cannot hold " +
                       std::to_string(frames) + " frames of " + format.sizeText());
    }
}

std::vector<std::uint8_t> DicomFrameDecoder::joinedFragments(unsigned int frame) const
{
    std::vector<std::uint8_t> bytes;
    // Fragment borders may fall anywhere in a codestream, so the decoders get one continuous run
    // of bytes. A frame without bytes gives an empty vector, which decode() reports.
    for (unsigned long i = firstFragment[frame]; i < firstFragment[frame + 1]; ++i) {
        DcmPixelItem* fragment = nullptr;
        Uint8* fragmentBytes = nullptr;
        if (sequence->getItem(fragment, i).bad() || fragment == nullptr) fail(path, "a fragment of the compressed pixel data is missing");
        const Uint32 length = fragment->getLength();
        if (length == 0) continue;
        if (fragment->getUint8Array(fragmentBytes).bad() || fragmentBytes == nullptr) {
            fail(path, "a fragment of the compressed pixel data cannot be read");
        }
        bytes.insert(bytes.end(), fragmentBytes, fragmentBytes + length);
    }
    return bytes;
}

// Frames count from 0 here and from 1 in the messages. The caller keeps frame below the count
// given to the constructor, since it indexes the map and the values directly. pixels needs room
// for format.frameRoom() bytes when integer data are uncompressed, and for frameBytes() otherwise.
void DicomFrameDecoder::decode(unsigned int frame, char* pixels)
{
    const std::uint64_t frameBytes = format.frameBytes();
    const unsigned int sampleBytes = static_cast<unsigned int>(format.bytesPerValue());
    std::string problem;
    if (codec == Codec::Uncompressed) {
        if (format.floatElement) {
            Float32* floats = nullptr;
            Float64* doubles = nullptr;
            const bool read = format.type == DicomPixelType::Float32 ? element->getFloat32Array(floats).good() && floats != nullptr
                                                                     : element->getFloat64Array(doubles).good() && doubles != nullptr;
            if (!read) fail(path, "the pixel data of this DICOM slice cannot be read");
            const char* all = floats != nullptr ? reinterpret_cast<const char*>(floats) : reinterpret_cast<const char*>(doubles);
            std::memcpy(pixels, all + frame * frameBytes, frameBytes);
            // Stored bits have no meaning for floating-point values, so the last step of the
            // method is skipped.
            return;
        }
        Uint32 startFragment = 0;
        OFString colourModel;
        const OFCondition copied = static_cast<DcmPixelData*>(element)->getUncompressedFrame(
            &data, frame, startFragment, pixels, static_cast<Uint32>(format.frameRoom()), colourModel);
        if (copied.bad()) fail(path, std::string("the pixel data of this DICOM slice cannot be read: ") + copied.text());
        // Pixel Data are words of 16 bits to DCMTK: 32-bit values of a big-endian file still have
        // their two halves the wrong way round.
        if (DcmXfer(static_cast<E_TransferSyntax>(syntax)).isBigEndian() && sampleBytes == 4) {
            // The value 0x11223344 lies in the file as 11 22 33 44. Swapped as words on a
            // little-endian host it becomes 22 11 44 33, and exchanging the halves gives 44 33 22
            // 11, the host's own order.
            for (std::size_t i = 0; i + 4 <= frameBytes; i += 4) {
                std::swap(pixels[i], pixels[i + 2]);
                std::swap(pixels[i + 1], pixels[i + 3]);
            }
        }
    } else if (codec == Codec::Dcmtk) {
        const DJCodecParameter settings(ECC_lossyYCbCr, EDC_photometricInterpretation, EUC_default, EPC_default);
        // findFragments() has already settled where the frame begins, so DCMTK is given that item
        // index to start from.
        Uint32 startFragment = static_cast<Uint32>(firstFragment[frame]);
        OFString colourModel;
        // Has to exist before decoding starts, since a message logged while no collector is in
        // force is dropped.
        dicom::DecoderWarnings warnings;
        const OFCondition decoded = dcmtkCodec->decodeFrame(parameter, sequence, &settings, &data, frame, startFragment,
                                                            pixels, static_cast<Uint32>(frameBytes), colourModel);
        const std::vector<std::string> said = warnings.take();
        if (decoded.bad()) {
            problem = decoded.text();
        } else if (!said.empty()) {
            // The frame is kept although its data are damaged. The first warning stands for all
            // such frames; later ones are merely counted.
            if (damagedFrames++ == 0) firstDecoderWarning = said.front();
        }
    } else {
        const std::vector<std::uint8_t> bytes = joinedFragments(frame);
        if (bytes.empty()) {
            problem = "the frame has no compressed bytes";
        } else if (codec == Codec::Rle) {
            problem = RleDecoder::decode(bytes.data(), bytes.size(), format.columns, format.rows, sampleBytes, pixels);
        } else if (codec == Codec::JpegLs) {
            problem = JpegLsDecoder::decode(bytes.data(), bytes.size(), format.columns, format.rows, 8 * sampleBytes, pixels);
        } else {
            problem = Jpeg2000Decoder::decode(bytes.data(), bytes.size(), format.columns, format.rows, 8 * sampleBytes,
                                              format.isSigned(), pixels);
        }
    }
    if (!problem.empty()) {
        fail(path, std::string("the pixel data of this DICOM ") + (frames == 1 ? "slice" : "image (frame " + std::to_string(frame + 1) + ")") +
                       " cannot be decoded (" + syntaxName + "): " + problem);
    }
    // The RLE and JPEG-LS decoders are not told whether values are signed, so a negative value of
    // 12 stored bits in 16 gets its sign extended here. The step also removes whatever lies
    // outside the stored bits, where older files may keep overlays.
    keepStoredBits(pixels);
}

void DicomFrameDecoder::keepStoredBits(char* pixels) const
{
    const std::size_t count = std::size_t(format.columns) * format.rows;
    switch (format.type) {
    case DicomPixelType::UInt8: keepBits<std::uint8_t>(pixels, count, format.bitsStored, format.highBit); break;
    case DicomPixelType::Int8: keepBits<std::int8_t>(pixels, count, format.bitsStored, format.highBit); break;
    case DicomPixelType::UInt16: keepBits<std::uint16_t>(pixels, count, format.bitsStored, format.highBit); break;
    case DicomPixelType::Int16: keepBits<std::int16_t>(pixels, count, format.bitsStored, format.highBit); break;
    default: break;
    }
}

} // namespace com::velorn::volumeio
