#include "Jpeg2000Decoder.h"
#include "JpegLsDecoder.h"
#include "RleDecoder.h"

#include <vlVolumeIO/DicomSeriesReader.h>
#include <vlVolumeIO/IOErrors.h>
#include <vlVolumeIO/StoredValueConverter.h>

#include <vlCore/Throwable.h>

#include <dcmtk/config/osconfig.h> // first of DCMTK's headers
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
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
#include <dcmtk/oflog/oflog.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <type_traits>

namespace com::velorn::volumeio {

namespace {

using imaging::GxMedicalVolumeEx;
using imaging::Modality;
namespace fs = std::filesystem;

[[noreturn]] void fail(const std::string& path, const std::string& what)
{
    throw RuntimeException(path + ": " + what, kIOException);
}

enum class PixelType { UInt8, Int8, UInt16, Int16, UInt32, Int32, Float32, Float64 };

std::size_t bytesPerValue(PixelType type)
{
    switch (type) {
    case PixelType::UInt8:
    case PixelType::Int8: return 1;
    case PixelType::UInt16:
    case PixelType::Int16: return 2;
    case PixelType::UInt32:
    case PixelType::Int32:
    case PixelType::Float32: return 4;
    default: return 8;
    }
}

const char* typeName(PixelType type)
{
    switch (type) {
    case PixelType::UInt8: return "uint8";
    case PixelType::Int8: return "int8";
    case PixelType::UInt16: return "uint16";
    case PixelType::Int16: return "int16";
    case PixelType::UInt32: return "uint32";
    case PixelType::Int32: return "int32";
    case PixelType::Float32: return "float32";
    default: return "float64";
    }
}

struct SliceFile {
    std::string path;
    std::string series;
    std::string modality;
    unsigned int columns = 0;
    unsigned int rows = 0;
    GxVector3D<double> position;
    GxVector3D<double> rowDirection; // along a row: the x axis
    GxVector3D<double> columnDirection;
    double rowSpacing = 0.0;    // between rows: the y spacing
    double columnSpacing = 0.0; // between columns: the x spacing
    double slope = 1.0;
    double intercept = 0.0;
    double thickness = 0.0;
    PixelType type = PixelType::UInt16;
    std::vector<char> pixels;
    double along = 0.0; // position along the slice normal
    DicomIdentity identity;
};

std::string textValue(DcmItem& data, std::uint16_t group, std::uint16_t element)
{
    OFString value;
    if (data.findAndGetOFStringArray(DcmTagKey(group, element), value).bad()) return "";
    std::string text(value.c_str(), value.length());
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
    return text;
}

// A value from a file as it can stand in a one-line message: control characters replaced, and
// cut short when long.
std::string printable(const std::string& text)
{
    std::string shown;
    for (char c : text.substr(0, 64)) shown += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? '?' : c;
    return text.size() > 64 ? shown + "..." : shown;
}

// The backslash-separated decimal numbers of a DS element; an empty list when the element is
// missing, and a failure naming it when a value is not a finite number.
std::vector<double> numbers(const SliceFile& slice, DcmItem& data, std::uint16_t group,
                            std::uint16_t element, const char* name)
{
    const std::string text = textValue(data, group, element);
    std::vector<double> values;
    if (text.empty()) return values;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\\', start);
        if (end == std::string::npos) end = text.size();
        const std::string part = text.substr(start, end - start);
        char* stop = nullptr;
        const double v = std::strtod(part.c_str(), &stop);
        while (stop && *stop == ' ') ++stop;
        if (part.find_first_not_of(' ') == std::string::npos || stop == nullptr || *stop != '\0' || !std::isfinite(v)) {
            fail(slice.path, std::string("the ") + name + " '" + printable(text) + "' is not a list of numbers");
        }
        values.push_back(v);
        start = end + 1;
    }
    return values;
}

bool hasPart10Preamble(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    char head[132];
    return in.read(head, sizeof head) && std::memcmp(head + 128, "DICM", 4) == 0;
}

// Keeps only the Bits Stored bits that end at High Bit, sign-extended for signed pixels: the
// other bits of each value may carry overlays or rubbish.
template <class T>
void keepStoredBits(std::vector<char>& pixels, unsigned int bitsStored, unsigned int highBit)
{
    constexpr unsigned int bits = sizeof(T) * 8;
    if (bitsStored == 0 || bitsStored >= bits || highBit + 1 < bitsStored || highBit >= bits) return;
    const unsigned int shift = highBit + 1 - bitsStored;
    const std::size_t count = pixels.size() / sizeof(T);
    for (std::size_t i = 0; i < count; ++i) {
        T v;
        std::memcpy(&v, pixels.data() + i * sizeof(T), sizeof(T));
        std::uint32_t u = static_cast<std::uint32_t>(static_cast<std::make_unsigned_t<T>>(v));
        u = (u >> shift) & ((1u << bitsStored) - 1u);
        if (std::is_signed_v<T> && (u & (1u << (bitsStored - 1)))) u |= ~((1u << bitsStored) - 1u);
        v = static_cast<T>(static_cast<std::make_unsigned_t<T>>(u));
        std::memcpy(pixels.data() + i * sizeof(T), &v, sizeof(T));
    }
}

// The slice's place, size and rescale pair. Throws for geometry that is missing or not made of
// finite numbers.
void readGeometry(const std::string& path, DcmDataset& data, SliceFile& slice)
{
    slice.series = textValue(data, 0x0020, 0x000e);
    slice.modality = printable(textValue(data, 0x0008, 0x0060));
    const std::vector<double> position = numbers(slice, data, 0x0020, 0x0032, "Image Position (Patient)");
    const std::vector<double> orientation = numbers(slice, data, 0x0020, 0x0037, "Image Orientation (Patient)");
    const std::vector<double> spacing = numbers(slice, data, 0x0028, 0x0030, "Pixel Spacing");
    const std::vector<double> intercept = numbers(slice, data, 0x0028, 0x1052, "Rescale Intercept");
    const std::vector<double> slope = numbers(slice, data, 0x0028, 0x1053, "Rescale Slope");
    const std::vector<double> thickness = numbers(slice, data, 0x0018, 0x0050, "Slice Thickness");
    if (position.size() != 3) fail(path, "the slice has no Image Position (Patient) of three numbers");
    if (orientation.size() != 6) fail(path, "the slice has no Image Orientation (Patient) of six numbers");
    if (spacing.size() != 2 || !(spacing[0] > 0.0) || !(spacing[1] > 0.0)) {
        fail(path, "the slice has no Pixel Spacing of two positive numbers");
    }
    slice.position = GxVector3D<double>(position[0], position[1], position[2]);
    slice.rowDirection = GxVector3D<double>(orientation[0], orientation[1], orientation[2]);
    slice.columnDirection = GxVector3D<double>(orientation[3], orientation[4], orientation[5]);
    const double rowLength = std::sqrt(slice.rowDirection.dotProduct(slice.rowDirection));
    const double columnLength = std::sqrt(slice.columnDirection.dotProduct(slice.columnDirection));
    if (std::fabs(rowLength - 1.0) > 1e-3 || std::fabs(columnLength - 1.0) > 1e-3 ||
        std::fabs(slice.rowDirection.dotProduct(slice.columnDirection)) > 1e-3) {
        fail(path, "the Image Orientation (Patient) is not two perpendicular unit vectors");
    }
    slice.rowDirection = (1.0 / rowLength) * slice.rowDirection;
    slice.columnDirection = (1.0 / columnLength) * slice.columnDirection;
    slice.rowSpacing = spacing[0];
    slice.columnSpacing = spacing[1];
    slice.slope = slope.empty() ? 1.0 : slope[0];
    slice.intercept = intercept.empty() ? 0.0 : intercept[0];
    if (slice.slope == 0.0) fail(path, "the Rescale Slope is 0");
    slice.thickness = thickness.empty() ? 0.0 : thickness[0];
    for (const DicomIdentity::Tag& tag : DicomIdentity::copiedTags()) {
        std::string value = textValue(data, tag.group, tag.element);
        if (!value.empty()) slice.identity.elements.push_back({tag.group, tag.element, std::move(value)});
    }
}

// DCMTK's log is process-wide: silenced once (errors come back as conditions, which the messages
// below carry).
void silenceDcmtk()
{
    static std::once_flag once;
    std::call_once(once, [] { OFLog::configure(OFLogger::OFF_LOG_LEVEL); });
}

bool isJpeg2000(E_TransferSyntax syntax)
{
    return syntax == EXS_JPEG2000LosslessOnly || syntax == EXS_JPEG2000 ||
           syntax == EXS_JPEG2000MulticomponentLosslessOnly || syntax == EXS_JPEG2000Multicomponent;
}

// Compressed pixel data may not claim more pixels than their codec could make of them: a slice
// of at most this many bytes always, and beyond that at most this many bytes per compressed
// byte (RLE makes at most 64, lossless JPEG 16 of a byte; JPEG-LS and JPEG 2000 can reach
// thousands only on blank images, which stay within the first bound up to 4096 x 4096 pixels).
constexpr std::uint64_t kAnySliceBytes = std::uint64_t(64) << 20;
constexpr std::uint64_t kBytesPerCompressedByte = 1024;

// DCMTK 3.6.7 looks through JPEG data for their bit depth before decoding them, marker by
// marker as below, and never moves past a TEM marker (0xFF01): data that would lead it there
// are refused instead of hanging the process.
bool jpegBitDepthScanWouldHang(const std::uint8_t* data, std::size_t length)
{
    const auto word = [data](std::size_t at) { return static_cast<unsigned int>(data[at] << 8 | data[at + 1]); };
    std::size_t offset = 0;
    while (offset + 4 < length) {
        const unsigned int marker = word(offset);
        if (marker == 0xff01) return true;
        if (marker == 0xffd8 || marker == 0xffd9 || (marker >= 0xffd0 && marker <= 0xffd7)) {
            offset += 2;
        } else if (marker == 0xffff) {
            offset += 1;
        } else if (marker >= 0xffc0 && marker <= 0xffcf && marker != 0xffc4 && marker != 0xffc8 && marker != 0xffcc) {
            return false; // a frame header: the scan ends
        } else if (marker >= 0xffc4 && marker <= 0xfffe) {
            offset += word(offset + 2) + 2;
        } else if ((marker >> 8) == 0xff && (marker & 0xff) > 2 && (marker & 0xff) <= 0xbf) {
            offset += 2;
        } else {
            return false; // not a marker: the scan gives up
        }
    }
    return false;
}

// DCMTK's decoder of a JPEG transfer syntax, or null for one it has none for. The decoders are
// used directly, not through DCMTK's process-wide codec list, which would keep state (and
// memory) for the life of the process.
std::unique_ptr<DcmCodec> dcmtkDecoder(E_TransferSyntax syntax)
{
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

bool isJpegLs(E_TransferSyntax syntax)
{
    return syntax == EXS_JPEGLSLossless || syntax == EXS_JPEGLSLossy;
}

std::string sizeText(const SliceFile& slice)
{
    return std::to_string(slice.columns) + " x " + std::to_string(slice.rows) + " pixels";
}

// The compressed bytes of the first frame: the fragments after the offset table, joined.
std::vector<std::uint8_t> compressedFrame(const std::string& path, DcmPixelSequence& sequence)
{
    std::vector<std::uint8_t> bytes;
    for (unsigned long i = 1; i < sequence.card(); ++i) {
        DcmPixelItem* fragment = nullptr;
        Uint8* data = nullptr;
        if (sequence.getItem(fragment, i).bad() || fragment == nullptr) fail(path, "a fragment of the compressed pixel data is missing");
        const Uint32 length = fragment->getLength();
        if (length == 0) continue;
        if (fragment->getUint8Array(data).bad() || data == nullptr) fail(path, "a fragment of the compressed pixel data cannot be read");
        bytes.insert(bytes.end(), data, data + length);
    }
    return bytes;
}

[[noreturn]] void failShort(const std::string& path, std::uint64_t holds, std::uint64_t needs, const SliceFile& slice)
{
    fail(path, "the pixel data hold " + std::to_string(holds) + " bytes, not the " + std::to_string(needs) + " of " +
                   sizeText(slice));
}

bool isSigned(PixelType type)
{
    return type == PixelType::Int8 || type == PixelType::Int16 || type == PixelType::Int32;
}

// Decodes the only frame of compressed pixel data into slice.pixels, already of its size: RLE
// here (DCMTK 3.6.7's RLE decoder reads and writes beyond its buffers on damaged segments),
// JPEG-LS through CharLS (see JpegLsDecoder) and JPEG 2000 through OpenJPEG (DCMTK has no
// decoder for it), the JPEG processes through DCMTK's decoders.
void decodeFrame(const std::string& path, DcmDataset& data, SliceFile& slice, E_TransferSyntax syntax,
                 const DcmRepresentationParameter* parameter, DcmPixelSequence& sequence, const DcmCodec* decoder)
{
    const unsigned int sampleBytes = static_cast<unsigned int>(bytesPerValue(slice.type));
    std::string problem;
    if (decoder == nullptr) {
        const std::vector<std::uint8_t> frame = compressedFrame(path, sequence);
        if (frame.empty()) {
            problem = "the frame has no compressed bytes";
        } else if (syntax == EXS_RLELossless) {
            problem = RleDecoder::decode(frame.data(), frame.size(), slice.columns, slice.rows, sampleBytes, slice.pixels.data());
        } else if (isJpegLs(syntax)) {
            problem = JpegLsDecoder::decode(frame.data(), frame.size(), slice.columns, slice.rows, 8 * sampleBytes,
                                            slice.pixels.data());
        } else {
            problem = Jpeg2000Decoder::decode(frame.data(), frame.size(), slice.columns, slice.rows, 8 * sampleBytes,
                                              isSigned(slice.type), slice.pixels.data());
        }
    } else {
        const DJCodecParameter settings(ECC_lossyYCbCr, EDC_photometricInterpretation, EUC_default, EPC_default);
        Uint32 startFragment = 1; // the first fragment after the offset table: the only frame's
        OFString colourModel;
        const OFCondition decoded = decoder->decodeFrame(parameter, &sequence, &settings, &data, 0, startFragment,
                                                         slice.pixels.data(), static_cast<Uint32>(slice.pixels.size()),
                                                         colourModel);
        if (decoded.bad()) problem = decoded.text();
    }
    if (!problem.empty()) {
        fail(path, std::string("the pixel data of this DICOM slice cannot be decoded (") + DcmXfer(syntax).getXferName() +
                       "): " + problem);
    }
}

// Checks compressed pixel data before anything of the slice's size is allocated: a decoder for
// them, JPEG data that DCMTK can get through, and enough of them to make the slice.
void checkCompressed(const std::string& path, const SliceFile& slice, std::uint64_t expected, E_TransferSyntax syntax,
                     DcmPixelSequence& sequence, const DcmCodec* decoder)
{
    if (decoder == nullptr && syntax != EXS_RLELossless && !isJpegLs(syntax) && !isJpeg2000(syntax)) {
        fail(path, std::string("the transfer syntax ") + DcmXfer(syntax).getXferName() + " is not supported");
    }
    std::uint64_t compressed = 0;
    for (unsigned long i = 1; i < sequence.card(); ++i) {
        DcmPixelItem* fragment = nullptr;
        if (sequence.getItem(fragment, i).bad() || fragment == nullptr) continue;
        compressed += fragment->getLength();
        Uint8* bytes = nullptr;
        if (decoder != nullptr && fragment->getLength() > 0 && fragment->getUint8Array(bytes).good() &&
            bytes != nullptr && jpegBitDepthScanWouldHang(bytes, fragment->getLength())) {
            fail(path, "the JPEG data of this DICOM slice are damaged (a TEM marker before the frame header)");
        }
    }
    if (expected > kAnySliceBytes && expected / kBytesPerCompressedByte > compressed) {
        fail(path, "the compressed pixel data (" + std::to_string(compressed) + " bytes) cannot hold the " +
                       sizeText(slice) + " the slice declares");
    }
}

// Reads the pixels of a slice whose size and type are known into slice.pixels, refusing data
// that cannot fill them before anything of their size is allocated.
void readPixels(const std::string& path, DcmDataset& data, SliceFile& slice, const DcmTagKey& pixelTag)
{
    const std::uint64_t expected = std::uint64_t(slice.columns) * slice.rows * bytesPerValue(slice.type);
    DcmElement* element = nullptr;
    if (data.findAndGetElement(pixelTag, element).bad() || element == nullptr) fail(path, "the slice has no pixel data");
    const auto allocate = [&] {
        try {
            slice.pixels.resize(static_cast<std::size_t>(expected));
        } catch (const std::bad_alloc&) {
            throw RuntimeException(path + ": not enough memory for the pixel data", kOutOfMemoryError);
        }
    };
    if (pixelTag != DCM_PixelData) { // Float or Double Float Pixel Data: never compressed
        if (element->getLength() < expected) failShort(path, element->getLength(), expected, slice);
        allocate();
        Float32* floats = nullptr;
        Float64* doubles = nullptr;
        const bool read = slice.type == PixelType::Float32 ? element->getFloat32Array(floats).good() && floats != nullptr
                                                           : element->getFloat64Array(doubles).good() && doubles != nullptr;
        if (!read) fail(path, "the pixel data of this DICOM slice cannot be read");
        std::memcpy(slice.pixels.data(), floats != nullptr ? static_cast<const void*>(floats) : doubles, slice.pixels.size());
        return;
    }

    auto* pixelData = dynamic_cast<DcmPixelData*>(element);
    if (pixelData == nullptr) {
        fail(path, std::string("the Pixel Data element has the value representation ") + DcmVR(element->getVR()).getVRName() +
                       ", not OB or OW");
    }
    E_TransferSyntax syntax = EXS_Unknown;
    const DcmRepresentationParameter* parameter = nullptr;
    pixelData->getOriginalRepresentationKey(syntax, parameter);
    const DcmXfer transfer(syntax);
    if (expected > 0xfffffffeu) fail(path, "the slice of " + sizeText(slice) + " is too large");
    if (transfer.isEncapsulated()) {
        DcmPixelSequence* sequence = nullptr;
        if (pixelData->getEncapsulatedRepresentation(syntax, parameter, sequence).bad() || sequence == nullptr) {
            fail(path, "the compressed pixel data cannot be found");
        }
        const std::unique_ptr<DcmCodec> decoder = dcmtkDecoder(syntax);
        checkCompressed(path, slice, expected, syntax, *sequence, decoder.get());
        allocate();
        decodeFrame(path, data, slice, syntax, parameter, *sequence, decoder.get());
        return;
    }
    if (element->getLength() < expected) failShort(path, element->getLength(), expected, slice);
    allocate();
    Uint32 startFragment = 0;
    OFString colourModel;
    const OFCondition copied = pixelData->getUncompressedFrame(&data, 0, startFragment, slice.pixels.data(),
                                                               static_cast<Uint32>(slice.pixels.size()), colourModel);
    if (copied.bad()) fail(path, std::string("the pixel data of this DICOM slice cannot be read: ") + copied.text());
    // Pixel Data are words of 16 bits to DCMTK: 32-bit values of a big-endian file still have
    // their two halves the wrong way round.
    if (transfer.isBigEndian() && bytesPerValue(slice.type) == 4) {
        for (std::size_t i = 0; i + 4 <= slice.pixels.size(); i += 4) {
            std::swap(slice.pixels[i], slice.pixels[i + 2]);
            std::swap(slice.pixels[i + 1], slice.pixels[i + 3]);
        }
    }
}

std::uint16_t unsignedValue(DcmDataset& data, const DcmTagKey& tag, std::uint16_t otherwise)
{
    Uint16 value = 0;
    return data.findAndGetUint16(tag, value).good() ? value : otherwise;
}

// What one file of the folder is.
enum class FileKind {
    Image,                // a slice, read
    NotAnImage,           // not DICOM, or DICOM without an image (a DICOMDIR, a report): skipped
    ImageWithoutPixels,   // a slice's description without its Pixel Data: skipped, its place kept
};

// Reads one file. Throws for a DICOM file that cannot be read or decoded, or whose image is
// not one this reader takes.
FileKind readSlice(const std::string& path, SliceFile& slice)
{
    slice.path = path;
    const bool part10 = hasPart10Preamble(path);
    DcmFileFormat file;
    const OFCondition loaded = file.loadFile(path.c_str(), EXS_Unknown, EGL_noChange, DCM_MaxReadLength, ERM_autoDetect);
    if (loaded.bad()) {
        // Without the preamble nothing says the file was meant to be DICOM.
        if (!part10) return FileKind::NotAnImage;
        fail(path, std::string("this DICOM slice cannot be read: the file is damaged or truncated (") + loaded.text() + ")");
    }
    DcmDataset& data = *file.getDataset();
    DcmTagKey pixelTag = DCM_PixelData;
    if (!data.tagExists(pixelTag)) pixelTag = DCM_FloatPixelData;
    if (!data.tagExists(pixelTag)) pixelTag = DCM_DoubleFloatPixelData;
    const bool hasPixels = data.tagExists(pixelTag);
    const bool hasSize = data.tagExists(DCM_Rows) && data.tagExists(DCM_Columns);
    if (!hasPixels) {
        if (!hasSize || !data.tagExists(DCM_ImagePositionPatient)) return FileKind::NotAnImage;
        try {
            readGeometry(path, data, slice);
        } catch (const RuntimeException&) {
            return FileKind::NotAnImage;
        }
        return FileKind::ImageWithoutPixels;
    }
    if (!hasSize) {
        if (!part10) return FileKind::NotAnImage;
        fail(path, "the slice has pixel data but no Rows and Columns");
    }

    Sint32 frames = 1;
    if (data.findAndGetSint32(DCM_NumberOfFrames, frames).bad()) frames = 1;
    if (frames > 1) fail(path, "multi-frame images (" + std::to_string(frames) + " frames) are not supported");
    const std::uint16_t samples = unsignedValue(data, DCM_SamplesPerPixel, 1);
    if (samples == 3) fail(path, "colour images (3 samples per pixel) are not supported");
    if (samples != 1) {
        fail(path, "images of " + std::to_string(samples) + " samples per pixel are not supported; only grey images of 1 are");
    }
    const std::uint16_t allocated = unsignedValue(data, DCM_BitsAllocated, 0);
    const bool isSigned = unsignedValue(data, DCM_PixelRepresentation, 0) == 1;
    bool known = true;
    if (pixelTag == DCM_FloatPixelData) {
        slice.type = PixelType::Float32;
        known = allocated == 32;
    } else if (pixelTag == DCM_DoubleFloatPixelData) {
        slice.type = PixelType::Float64;
        known = allocated == 64;
    } else if (allocated == 8) {
        slice.type = isSigned ? PixelType::Int8 : PixelType::UInt8;
    } else if (allocated == 16) {
        slice.type = isSigned ? PixelType::Int16 : PixelType::UInt16;
    } else if (allocated == 32) {
        slice.type = isSigned ? PixelType::Int32 : PixelType::UInt32;
    } else {
        known = false;
    }
    if (!known) fail(path, "the pixel data (" + std::to_string(allocated) + " bits allocated) are not supported");
    slice.columns = unsignedValue(data, DCM_Columns, 0);
    slice.rows = unsignedValue(data, DCM_Rows, 0);
    if (slice.columns == 0 || slice.rows == 0) fail(path, "the image has no pixels (" + sizeText(slice) + ")");
    readPixels(path, data, slice, pixelTag);
    const unsigned int bitsStored = unsignedValue(data, DCM_BitsStored, allocated);
    const unsigned int highBit = unsignedValue(data, DCM_HighBit, static_cast<std::uint16_t>(bitsStored - 1));
    switch (slice.type) {
    case PixelType::UInt8: keepStoredBits<std::uint8_t>(slice.pixels, bitsStored, highBit); break;
    case PixelType::Int8: keepStoredBits<std::int8_t>(slice.pixels, bitsStored, highBit); break;
    case PixelType::UInt16: keepStoredBits<std::uint16_t>(slice.pixels, bitsStored, highBit); break;
    case PixelType::Int16: keepStoredBits<std::int16_t>(slice.pixels, bitsStored, highBit); break;
    default: break;
    }
    readGeometry(path, data, slice);
    return FileKind::Image;
}

bool nearlyEqual(const GxVector3D<double>& a, const GxVector3D<double>& b, double tolerance)
{
    return std::fabs(a.x() - b.x()) <= tolerance && std::fabs(a.y() - b.y()) <= tolerance &&
           std::fabs(a.z() - b.z()) <= tolerance;
}

template <class T>
StoredValueConverter::Result convertSlices(const std::vector<const SliceFile*>& stack, GxMedicalVolumeEx<unsigned short>& volume)
{
    std::vector<const T*> pointers;
    StoredValueConverter::RescaleTable rescale;
    for (const SliceFile* s : stack) {
        // The buffers come from operator new, aligned for any type.
        pointers.push_back(reinterpret_cast<const T*>(s->pixels.data()));
        rescale.emplace_back(s->slope, s->intercept);
    }
    return StoredValueConverter::convert(pointers, std::size_t(stack[0]->columns) * stack[0]->rows, rescale, volume);
}

// Slices of different pixel formats: every value as a double.
StoredValueConverter::Result convertMixedSlices(const std::vector<const SliceFile*>& stack,
                                                GxMedicalVolumeEx<unsigned short>& volume)
{
    const std::size_t count = std::size_t(stack[0]->columns) * stack[0]->rows;
    std::vector<std::vector<double>> values(stack.size(), std::vector<double>(count));
    std::vector<const double*> pointers;
    StoredValueConverter::RescaleTable rescale;
    for (std::size_t z = 0; z < stack.size(); ++z) {
        const SliceFile& s = *stack[z];
        const char* p = s.pixels.data();
        for (std::size_t i = 0; i < count; ++i) {
            switch (s.type) {
            case PixelType::UInt8: values[z][i] = reinterpret_cast<const std::uint8_t*>(p)[i]; break;
            case PixelType::Int8: values[z][i] = reinterpret_cast<const std::int8_t*>(p)[i]; break;
            case PixelType::UInt16: values[z][i] = reinterpret_cast<const std::uint16_t*>(p)[i]; break;
            case PixelType::Int16: values[z][i] = reinterpret_cast<const std::int16_t*>(p)[i]; break;
            case PixelType::UInt32: values[z][i] = reinterpret_cast<const std::uint32_t*>(p)[i]; break;
            case PixelType::Int32: values[z][i] = reinterpret_cast<const std::int32_t*>(p)[i]; break;
            case PixelType::Float32: values[z][i] = reinterpret_cast<const float*>(p)[i]; break;
            default: values[z][i] = reinterpret_cast<const double*>(p)[i]; break;
            }
        }
        pointers.push_back(values[z].data());
        rescale.emplace_back(s.slope, s.intercept);
    }
    return StoredValueConverter::convert(pointers, count, rescale, volume);
}

std::string fileName(const std::string& path)
{
    return fs::path(path).filename().string();
}

std::string millimetres(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.6g mm", value);
    return text;
}

// Where the slices go along the normal: one place per slice, or, when the distances are whole
// multiples of the smallest (slices missing from a regular series, files without pixel data),
// places for the missing ones too, so that every slice stays where it was taken.
struct SlicePlaces {
    std::vector<int> sliceAt; // per place, the index of its slice, or -1 for a missing one
    double spacing = 1.0;
};

SlicePlaces placeSlices(const std::string& folder, const std::vector<SliceFile>& slices, double pixelSpacing,
                        const std::vector<SliceFile>& withoutPixels, const GxVector3D<double>& normal,
                        std::vector<std::string>& notes)
{
    SlicePlaces places;
    const std::size_t n = slices.size();
    places.spacing = slices.front().thickness > 0.0 ? slices.front().thickness : 1.0;
    if (n == 1) {
        places.sliceAt = {0};
        notes.push_back(folder + ": the series has one slice; its thickness (" + std::to_string(places.spacing) +
                        " mm) is used as the slice spacing");
        return places;
    }
    double smallest = INFINITY, largest = 0.0;
    for (std::size_t z = 1; z < n; ++z) {
        const double gap = slices[z].along - slices[z - 1].along;
        if (gap < 1e-3 * pixelSpacing) {
            fail(folder, "the slices " + slices[z - 1].path + " and " + slices[z].path +
                             " lie at the same position; the folder may hold two series with one Series Instance UID");
        }
        smallest = std::min(smallest, gap);
        largest = std::max(largest, gap);
    }
    const double mean = (slices.back().along - slices.front().along) / static_cast<double>(n - 1);
    places.spacing = mean;
    for (std::size_t z = 0; z < n; ++z) places.sliceAt.push_back(static_cast<int>(z));
    if (largest - smallest <= 0.01 * mean) return places;

    // The missing places are filled only while they stay fewer than the slices read, so that no
    // position can make the volume larger than twice what the files hold.
    std::vector<long> steps;
    bool whole = true;
    std::size_t total = 1;
    for (std::size_t z = 1; z < n && whole; ++z) {
        const double ratio = (slices[z].along - slices[z - 1].along) / smallest;
        const double k = std::round(ratio);
        whole = std::fabs(ratio - k) <= 0.01 && k <= static_cast<double>(n);
        steps.push_back(static_cast<long>(k));
        total += static_cast<std::size_t>(k);
    }
    if (!whole || total > 2 * n) {
        notes.push_back(folder + ": the slice distances vary from " + std::to_string(smallest) + " to " +
                        std::to_string(largest) + " mm; the mean " + std::to_string(mean) + " mm is used");
        return places;
    }
    places.sliceAt.clear();
    places.spacing = (slices.back().along - slices.front().along) / static_cast<double>(total - 1);
    std::vector<std::string> missing;
    for (std::size_t z = 0; z < n; ++z) {
        if (z > 0) {
            for (long k = 1; k < steps[z - 1]; ++k) {
                const double along = slices[z - 1].along + static_cast<double>(k) * places.spacing;
                std::string place = millimetres(along - slices.front().along);
                for (const SliceFile& w : withoutPixels) {
                    if (std::fabs(w.position.dotProduct(normal) - along) < 0.01 * places.spacing) {
                        place += " (" + fileName(w.path) + " there has no pixel data)";
                    }
                }
                missing.push_back(place);
                places.sliceAt.push_back(-1);
            }
        }
        places.sliceAt.push_back(static_cast<int>(z));
    }
    std::string list;
    for (const std::string& place : missing) list += (list.empty() ? "" : ", ") + place;
    const bool one = missing.size() == 1;
    notes.push_back(folder + ": the series has no pixels for the " + (one ? "slice" : "slices") + " at " + list +
                    " from the first along the slice normal; " + (one ? "it is" : "they are") +
                    " left at the volume's lowest value, so that the other slices keep their places " +
                    millimetres(places.spacing) + " apart");
    return places;
}

// A note when the slices do not follow their normal, as from a tilted gantry: the volume's
// axes are perpendicular, so it stacks them straight from the first.
void noteTilt(const std::string& folder, const std::vector<SliceFile>& slices, const GxVector3D<double>& normal,
              double pixelSpacing, std::vector<std::string>& notes)
{
    double largest = 0.0, tilt = 0.0;
    for (const SliceFile& s : slices) {
        const GxVector3D<double> offset = s.position - slices.front().position;
        const double along = offset.dotProduct(normal);
        const GxVector3D<double> sideways = offset - along * normal;
        const double shift = std::sqrt(sideways.dotProduct(sideways));
        if (shift > largest) {
            largest = shift;
            tilt = std::atan2(shift, std::fabs(along)) * 180.0 / M_PI;
        }
    }
    if (largest <= 0.01 * pixelSpacing) return;
    char text[64];
    std::snprintf(text, sizeof text, "%.3g degrees", tilt);
    notes.push_back(folder + ": the slices do not lie straight along their normal (as from a gantry tilted " + text +
                    "); the volume stacks them straight from the first, so slices are placed up to " +
                    millimetres(largest) + " from where they were taken");
}

// Gives every missing place the volume's lowest physical value: the stored value that has it
// when all slices share one rescale pair, else stored 0 with a pair of its own.
void fillMissingPlaces(const SlicePlaces& places, GxMedicalVolumeEx<unsigned short>& volume)
{
    StoredValueConverter::RescaleTable table = volume.getRescaleSlopeAndIntercept();
    const std::size_t perSlice = std::size_t(volume.getDimensionX()) * volume.getDimensionY();
    unsigned short* stored = volume.getContiguousData();
    double lowest = INFINITY;
    unsigned short lowestStored = 0;
    bool onePair = true;
    const std::pair<double, double>* firstPair = nullptr;
    for (std::size_t z = 0; z < places.sliceAt.size(); ++z) {
        if (places.sliceAt[z] < 0) continue;
        const auto range = std::minmax_element(stored + z * perSlice, stored + (z + 1) * perSlice);
        for (const unsigned short v : {*range.first, *range.second}) {
            const double physical = v * table[z].first + table[z].second;
            if (physical < lowest) {
                lowest = physical;
                lowestStored = v;
            }
        }
        if (firstPair == nullptr) firstPair = &table[z];
        onePair = onePair && table[z] == *firstPair;
    }
    for (std::size_t z = 0; z < places.sliceAt.size(); ++z) {
        if (places.sliceAt[z] >= 0) continue;
        std::fill(stored + z * perSlice, stored + (z + 1) * perSlice, onePair ? lowestStored : 0);
        if (!onePair) table[z] = {table[z].first, lowest};
    }
    volume.setRescaleSlopeAndIntercept(table);
}

} // namespace

LoadedVolume DicomSeriesReader::read(const std::string& folder)
{
    std::error_code error;
    const fs::file_status status = fs::status(folder, error);
    if (error || !fs::exists(status)) fail(folder, "cannot open: no such file or folder");
    if (!fs::is_directory(status)) fail(folder, "not a folder; a DICOM series is read from its folder");

    std::vector<std::string> paths;
    std::size_t subfolders = 0;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        std::error_code typeError;
        if (it->is_regular_file(typeError)) paths.push_back(it->path().string());
        else if (it->is_directory(typeError)) ++subfolders;
    }
    if (error) fail(folder, "cannot list the folder: " + error.message());
    std::sort(paths.begin(), paths.end());

    silenceDcmtk();
    std::map<std::string, std::vector<SliceFile>> bySeries;
    std::vector<SliceFile> withoutPixels;
    std::vector<std::string> skipped;
    for (const std::string& path : paths) {
        SliceFile slice;
        switch (readSlice(path, slice)) {
        case FileKind::Image: bySeries[slice.series].push_back(std::move(slice)); break;
        case FileKind::ImageWithoutPixels: withoutPixels.push_back(std::move(slice)); break;
        default: skipped.push_back(fileName(path)); break;
        }
    }
    if (bySeries.empty()) {
        fail(folder, "no DICOM images in the folder (" + std::to_string(paths.size()) + " files looked at" +
                         (withoutPixels.empty() ? "" : ", " + std::to_string(withoutPixels.size()) + " of them DICOM slices without pixel data") +
                         (subfolders > 0 ? "; its " + std::to_string(subfolders) + " subfolders are not searched, give the one that holds the series" : "") +
                         ")");
    }
    auto chosen = bySeries.begin();
    for (auto it = bySeries.begin(); it != bySeries.end(); ++it) {
        if (it->second.size() > chosen->second.size()) chosen = it;
    }
    std::vector<SliceFile> slices = std::move(chosen->second);
    std::vector<SliceFile> missingPixels;
    for (SliceFile& s : withoutPixels) {
        if (s.series == chosen->first) missingPixels.push_back(std::move(s));
        else skipped.push_back(fileName(s.path));
    }

    const SliceFile& first = slices.front();
    for (const SliceFile& s : slices) {
        if (s.columns != first.columns || s.rows != first.rows) {
            fail(s.path, "the slice has " + std::to_string(s.columns) + " x " + std::to_string(s.rows) +
                             " pixels, but " + first.path + " has " + std::to_string(first.columns) + " x " +
                             std::to_string(first.rows));
        }
        if (!nearlyEqual(s.rowDirection, first.rowDirection, 1e-4) ||
            !nearlyEqual(s.columnDirection, first.columnDirection, 1e-4)) {
            fail(s.path, "the slice's Image Orientation (Patient) differs from that of " + first.path);
        }
        if (std::fabs(s.rowSpacing - first.rowSpacing) > 1e-4 * first.rowSpacing ||
            std::fabs(s.columnSpacing - first.columnSpacing) > 1e-4 * first.columnSpacing) {
            fail(s.path, "the slice's Pixel Spacing differs from that of " + first.path);
        }
    }
    const GxVector3D<double> rowDirection = first.rowDirection, columnDirection = first.columnDirection;
    GxVector3D<double> normal = rowDirection.crossProduct(columnDirection);
    normal.normalize();
    for (SliceFile& s : slices) {
        s.along = s.position.dotProduct(normal);
        if (!std::isfinite(s.along)) fail(s.path, "the Image Position (Patient) lies beyond what a double holds");
    }
    std::stable_sort(slices.begin(), slices.end(), [](const SliceFile& a, const SliceFile& b) { return a.along < b.along; });

    const double pixelSpacing = std::min(first.rowSpacing, first.columnSpacing);
    LoadedVolume loaded;
    VolumeFileInfo& about = loaded.info;
    const SlicePlaces places = placeSlices(folder, slices, pixelSpacing, missingPixels, normal, about.notes);
    if (!std::isfinite(places.spacing) || !(places.spacing > 0.0)) {
        fail(folder, "the slices give no finite spacing (" + std::to_string(places.spacing) + " mm)");
    }
    noteTilt(folder, slices, normal, pixelSpacing, about.notes);

    const std::uint64_t voxels = std::uint64_t(first.columns) * first.rows * places.sliceAt.size();
    if (voxels > (std::uint64_t(1) << 32)) {
        fail(folder, "the series of " + std::to_string(places.sliceAt.size()) + " slices of " + sizeText(first) +
                         " holds " + std::to_string(voxels) + " voxels, more than a volume can address (4294967296)");
    }
    // A missing place converts as a copy of the slice below it, which leaves every range as it
    // is, and is then given the lowest value.
    std::vector<const SliceFile*> stack; // the first place always has its slice
    for (int index : places.sliceAt) stack.push_back(index >= 0 ? &slices[static_cast<std::size_t>(index)] : stack.back());

    loaded.volume = std::make_unique<GxMedicalVolumeEx<unsigned short>>();
    GxMedicalVolumeEx<unsigned short>& volume = *loaded.volume;
    volume.setDimension(first.columns, first.rows, static_cast<unsigned int>(stack.size()));
    bool oneType = true;
    for (const SliceFile& s : slices) oneType = oneType && s.type == slices.front().type;
    StoredValueConverter::Result converted;
    try {
        if (!oneType) {
            converted = convertMixedSlices(stack, volume);
        } else {
            switch (slices.front().type) {
            case PixelType::UInt8: converted = convertSlices<std::uint8_t>(stack, volume); break;
            case PixelType::Int8: converted = convertSlices<std::int8_t>(stack, volume); break;
            case PixelType::UInt16: converted = convertSlices<std::uint16_t>(stack, volume); break;
            case PixelType::Int16: converted = convertSlices<std::int16_t>(stack, volume); break;
            case PixelType::UInt32: converted = convertSlices<std::uint32_t>(stack, volume); break;
            case PixelType::Int32: converted = convertSlices<std::int32_t>(stack, volume); break;
            case PixelType::Float32: converted = convertSlices<float>(stack, volume); break;
            default: converted = convertSlices<double>(stack, volume); break;
            }
        }
    } catch (const RuntimeException& e) {
        fail(folder, e.getMessage());
    }
    if (places.sliceAt.size() > slices.size()) fillMissingPlaces(places, volume);
    volume.InitializePatientSpaceTransform(rowDirection, columnDirection, normal, GxVector3D<double>(0, 0, 0),
                                           slices.front().position,
                                           GxVector3D<double>(first.columnSpacing, first.rowSpacing, places.spacing));
    volume.setModality(Modality(first.modality));

    about.format = "DICOM";
    about.sourceDatatype = oneType ? typeName(slices.front().type) : "mixed";
    about.slicesInSeries = static_cast<unsigned int>(slices.size());
    about.dicomIdentity = slices.front().identity;
    about.nonFiniteVoxels = converted.nonFiniteVoxels;
    about.valuesExact = converted.exact;
    if (bySeries.size() > 1) {
        about.notes.push_back(folder + ": the folder holds " + std::to_string(bySeries.size()) +
                              " series; the one with the most slices (" + std::to_string(slices.size()) + ") is used");
    }
    if (!skipped.empty()) {
        std::string names;
        for (std::size_t i = 0; i < std::min<std::size_t>(skipped.size(), 3); ++i) names += (i ? ", " : "") + skipped[i];
        if (skipped.size() > 3) names += ", ...";
        about.notes.push_back(folder + ": " + std::to_string(skipped.size()) +
                              (skipped.size() == 1 ? " file that is not a DICOM image was" : " files that are not DICOM images were") +
                              " skipped (" + names + ")");
    }
    if (converted.nonFiniteVoxels > 0) {
        about.notes.push_back(folder + ": " + std::to_string(converted.nonFiniteVoxels) +
                              " pixels are not finite (NaN or infinite); they take the volume's lowest value");
    }
    if (!converted.exact) {
        about.notes.push_back(folder + ": the pixel values were mapped onto 16 bits slice by slice, to 1/65535 of each slice's range");
    }
    return loaded;
}

} // namespace com::velorn::volumeio
