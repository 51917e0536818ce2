/*
 * Turns compressed JPEG 2000 data in memory into a plain array of samples, with OpenJPEG doing the
 * decompression. decode first tells a bare codestream from a JP2 file, finds the codestream and
 * compares its size marker with the slice, all by reading the bytes itself. Only then does it set
 * up a codec and a stream, whose callbacks move a shared position over the caller's data. What
 * OpenJPEG makes of the header is checked again before the samples are decoded and copied out in
 * the caller's sample type.
 */
#include "Jpeg2000Decoder.h"

#include <openjpeg.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace com::velorn::volumeio {

namespace {

// The state behind the three stream callbacks. It borrows the data without owning them, and each
// callback keeps position between 0 and size, so size - position cannot wrap around.
struct MemoryStream {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t position;
};

// Hands over fewer bytes than asked near the end: with 100 bytes left, a request for 65536 copies
// 100, and the next call reports the end.
OPJ_SIZE_T readFromMemory(void* buffer, OPJ_SIZE_T count, void* user)
{
    auto* stream = static_cast<MemoryStream*>(user);
    const std::size_t left = stream->size - stream->position;
    if (left == 0) return static_cast<OPJ_SIZE_T>(-1); // OpenJPEG's end of stream
    const std::size_t n = std::min<std::size_t>(count, left);
    std::memcpy(buffer, stream->data + stream->position, n);
    stream->position += n;
    return n;
}

// Moves stop at either end of the data, and the result is the distance really moved: from position
// 10, a skip of -25 stops at 0 and returns -10.
OPJ_OFF_T skipInMemory(OPJ_OFF_T count, void* user)
{
    auto* stream = static_cast<MemoryStream*>(user);
    if (count < 0) {
        const std::size_t back = std::min<std::size_t>(static_cast<std::size_t>(-count), stream->position);
        stream->position -= back;
        return -static_cast<OPJ_OFF_T>(back);
    }
    const std::size_t ahead = std::min<std::size_t>(static_cast<std::size_t>(count), stream->size - stream->position);
    stream->position += ahead;
    return static_cast<OPJ_OFF_T>(ahead);
}

OPJ_BOOL seekInMemory(OPJ_OFF_T offset, void* user)
{
    auto* stream = static_cast<MemoryStream*>(user);
    // An offset equal to size is allowed and leaves nothing to read. A refused seek leaves
    // position as it was.
    if (offset < 0 || static_cast<std::size_t>(offset) > stream->size) return OPJ_FALSE;
    stream->position = static_cast<std::size_t>(offset);
    return OPJ_TRUE;
}

// Keeps the first error OpenJPEG reports, for the message.
void keepError(const char* message, void* user)
{
    auto* error = static_cast<std::string*>(user);
    if (error->empty() && message != nullptr) {
        *error = message;
        while (!error->empty() && (error->back() == '\n' || error->back() == ' ')) error->pop_back();
    }
}

void ignore(const char*, void*) {}

// This and the next two deleters let unique_ptr call OpenJPEG's own destroy functions, so decode
// can return early without leaking.
struct CodecDeleter {
    void operator()(opj_codec_t* codec) const { opj_destroy_codec(codec); }
};
struct StreamDeleter {
    void operator()(opj_stream_t* stream) const { opj_stream_destroy(stream); }
};
struct ImageDeleter {
    void operator()(opj_image_t* image) const { opj_image_destroy(image); }
};

// OpenJPEG delivers samples as 32-bit integers whatever their precision. The cast keeps their
// values because decode has matched precision and sign to T beforehand; pixels must have room for
// count values of T.
template <class T>
void copySamples(const OPJ_INT32* samples, std::size_t count, void* pixels)
{
    T* out = static_cast<T*>(pixels);
    for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<T>(samples[i]);
}

std::uint32_t bigEndian32(const std::uint8_t* p)
{
    // Each byte is widened before its shift, since a byte of 128 or more shifted by 24 would not
    // fit a signed int.
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

// The codestream inside a JP2 file: the contents of its "jp2c" box; the data themselves when
// they are a bare codestream. Null when there is none.
const std::uint8_t* findCodestream(const std::uint8_t* data, std::size_t size, bool jp2, std::size_t& length)
{
    length = size;
    if (!jp2) return data;
    std::size_t at = 0;
    // The walk goes from box to box and cannot pass size, as a box longer than the rest is refused
    // below. Fewer than 8 bytes cannot hold a box's length and type, so it ends there.
    while (size - at >= 8) {
        std::uint64_t box = bigEndian32(data + at);
        std::size_t header = 8;
        // A length of 1 means that the real length follows the type as 64 bits, which makes the
        // header 16 bytes; a length of 0 means that the box runs to the end of the data.
        if (box == 1) {
            if (size - at < 16) return nullptr;
            box = std::uint64_t(bigEndian32(data + at + 8)) << 32 | bigEndian32(data + at + 12);
            header = 16;
        } else if (box == 0) {
            box = size - at;
        }
        // With a length below its own header, the content length would wrap around, or the walk
        // would step into the header it has just read.
        if (box < header || box > size - at) return nullptr;
        if (std::memcmp(data + at + 4, "jp2c", 4) == 0) {
            // Box lengths include the header: a box of 1000 bytes with an 8-byte header holds 992
            // bytes of codestream.
            length = static_cast<std::size_t>(box) - header;
            return data + at + header;
        }
        at += static_cast<std::size_t>(box);
    }
    return nullptr;
}

// Checks the image and tile size (SIZ) marker that opens a codestream before OpenJPEG acts on
// it: OpenJPEG sets up every tile the grid declares as soon as it reads the header, some
// kilobytes each, so a few bytes declaring 65535 tiles would cost it hundreds of megabytes.
// Each tile that holds data has a tile-part header of at least 12 bytes in the codestream.
std::string checkImageAndTileSize(const std::uint8_t* stream, std::size_t length, unsigned int columns, unsigned int rows)
{
    constexpr std::size_t kSizeOfFixedPart = 2 + 2 + 2 + 2 + 8 * 4 + 2; // SOC, SIZ, Lsiz, Rsiz, 8 sizes, Csiz
    // The length is tested first, so that the fixed fields, up to byte 41, can be read without
    // further checks.
    if (length < kSizeOfFixedPart || stream[0] != 0xff || stream[1] != 0x4f || stream[2] != 0xff || stream[3] != 0x51) {
        return "the JPEG 2000 codestream does not begin with its image and tile size marker";
    }
    const std::uint8_t* siz = stream + 8;
    // The fields are 32 bits wide but kept in 64, so sums such as tileX + tileWidth cannot
    // overflow.
    const std::uint64_t width = bigEndian32(siz), height = bigEndian32(siz + 4);
    const std::uint64_t imageX = bigEndian32(siz + 8), imageY = bigEndian32(siz + 12);
    const std::uint64_t tileWidth = bigEndian32(siz + 16), tileHeight = bigEndian32(siz + 20);
    const std::uint64_t tileX = bigEndian32(siz + 24), tileY = bigEndian32(siz + 28);
    const unsigned int components = static_cast<unsigned int>(siz[32] << 8 | siz[33]);
    // Width and height are far edges on the reference grid, not the image size: an edge of 576
    // with an image offset of 64 makes 512 columns.
    if (width <= imageX || height <= imageY || width - imageX != columns || height - imageY != rows) {
        return "the JPEG 2000 image is " + std::to_string(width > imageX ? width - imageX : 0) + " x " +
               std::to_string(height > imageY ? height - imageY : 0) + " samples, not the " + std::to_string(columns) +
               " x " + std::to_string(rows) + " of the slice";
    }
    if (components != 1) return "the JPEG 2000 data hold " + std::to_string(components) + " components, not 1";
    // The first tile must start at or before the image's corner and reach beyond it. Zero tile
    // sizes have to be refused before the divisions below.
    if (tileWidth == 0 || tileHeight == 0 || tileX > imageX || tileY > imageY || tileX + tileWidth <= imageX ||
        tileY + tileHeight <= imageY) {
        return "the JPEG 2000 tile grid does not cover the image";
    }
    // Rounds up in both directions: edges of 600 x 512 with 256 x 256 tiles from origin 0 take 3 x
    // 2 = 6 tiles.
    const std::uint64_t tiles = ((width - tileX + tileWidth - 1) / tileWidth) * ((height - tileY + tileHeight - 1) / tileHeight);
    // By this limit 1200 bytes may declare at most 101 tiles.
    if (tiles > 1 + length / 12) {
        return "the JPEG 2000 data (" + std::to_string(length) + " bytes) cannot hold the " + std::to_string(tiles) +
               " tiles they declare";
    }
    return "";
}

} // namespace

std::string Jpeg2000Decoder::decode(const std::uint8_t* codestream, std::size_t size, unsigned int columns,
                                    unsigned int rows, unsigned int bitsAllocated, bool isSigned, void* pixels)
{
    static const std::uint8_t jp2Signature[] = {0, 0, 0, 12, 'j', 'P', ' ', ' '};
    const bool jp2 = size >= sizeof jp2Signature && std::memcmp(codestream, jp2Signature, sizeof jp2Signature) == 0;
    if (!jp2 && (size < 2 || codestream[0] != 0xff || codestream[1] != 0x4f)) {
        return "the JPEG 2000 data start with neither a codestream nor a JP2 signature";
    }
    std::size_t boxLength = 0;
    // The box serves the checks alone; OpenJPEG is given the data from their start, since its JP2
    // codec reads the boxes itself.
    const std::uint8_t* box = findCodestream(codestream, size, jp2, boxLength);
    if (box == nullptr) return "the JP2 data hold no codestream";
    const std::string sizeProblem = checkImageAndTileSize(box, boxLength, columns, rows);
    if (!sizeProblem.empty()) return sizeProblem;

    std::unique_ptr<opj_codec_t, CodecDeleter> codec(opj_create_decompress(jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K));
    if (!codec) return "OpenJPEG cannot make a decoder";
    std::string error;
    opj_set_error_handler(codec.get(), keepError, &error);
    opj_set_warning_handler(codec.get(), ignore, nullptr);
    opj_set_info_handler(codec.get(), ignore, nullptr);
    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    if (!opj_setup_decoder(codec.get(), &parameters)) return "OpenJPEG refuses its decoder parameters";

    // Declared before the stream so that it outlives it; the null free function below tells
    // OpenJPEG not to release it.
    MemoryStream memory{codestream, size, 0};
    std::unique_ptr<opj_stream_t, StreamDeleter> stream(opj_stream_create(1u << 16, OPJ_TRUE));
    if (!stream) return "OpenJPEG cannot make a stream";
    opj_stream_set_user_data(stream.get(), &memory, nullptr);
    opj_stream_set_user_data_length(stream.get(), size);
    opj_stream_set_read_function(stream.get(), readFromMemory);
    opj_stream_set_skip_function(stream.get(), skipInMemory);
    opj_stream_set_seek_function(stream.get(), seekInMemory);

    opj_image_t* header = nullptr;
    const bool headerRead = opj_read_header(stream.get(), codec.get(), &header);
    // Ownership is taken before the result is checked, so the error returns free the image too.
    std::unique_ptr<opj_image_t, ImageDeleter> image(header);
    if (!headerRead || !image) return "the JPEG 2000 header cannot be read" + (error.empty() ? "" : ": " + error);
    if (image->numcomps != 1) return "the JPEG 2000 data hold " + std::to_string(image->numcomps) + " components, not 1";
    const opj_image_comp_t& declared = image->comps[0];
    const std::uint64_t width = image->x1 - image->x0, height = image->y1 - image->y0;
    // A step of 1 both ways means no subsampling, so the component has as many samples as the
    // image area.
    if (declared.dx != 1 || declared.dy != 1 || width != columns || height != rows) {
        return "the JPEG 2000 data hold " + std::to_string(width) + " x " + std::to_string(height) +
               " samples, not the " + std::to_string(columns) + " x " + std::to_string(rows) + " of the slice";
    }
    // 12-bit samples fit 16 allocated bits but not 8. This check is what lets copySamples cast
    // without losing values.
    if (declared.prec == 0 || declared.prec > bitsAllocated || (declared.sgnd != 0) != isSigned) {
        return "the JPEG 2000 samples (" + std::to_string(declared.prec) + " bits, " +
               (declared.sgnd ? "signed" : "unsigned") + ") do not match the slice's pixel format";
    }
    if (!opj_decode(codec.get(), stream.get(), image.get()) || !opj_end_decompress(codec.get(), stream.get())) {
        return "the JPEG 2000 data cannot be decoded" + (error.empty() ? "" : ": " + error);
    }
    const opj_image_comp_t& decoded = image->comps[0];
    // copySamples reads columns * rows values without bounds of its own, so the decoded component
    // must have exactly that size.
    if (decoded.data == nullptr || decoded.w != columns || decoded.h != rows) {
        return "the JPEG 2000 data decode to another size than they declare";
    }
    const std::size_t count = std::size_t(columns) * rows;
    // Any bitsAllocated other than 8 or 16 writes 4 bytes a sample, and pixels must have room for
    // them.
    switch (bitsAllocated) {
    case 8: isSigned ? copySamples<std::int8_t>(decoded.data, count, pixels) : copySamples<std::uint8_t>(decoded.data, count, pixels); break;
    case 16: isSigned ? copySamples<std::int16_t>(decoded.data, count, pixels) : copySamples<std::uint16_t>(decoded.data, count, pixels); break;
    default: isSigned ? copySamples<std::int32_t>(decoded.data, count, pixels) : copySamples<std::uint32_t>(decoded.data, count, pixels); break;
    }
    return "";
}

} // namespace com::velorn::volumeio
