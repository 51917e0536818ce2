#include "Jpeg2000Decoder.h"

#include <openjpeg.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace com::velorn::volumeio {

namespace {

struct MemoryStream {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t position;
};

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

struct CodecDeleter {
    void operator()(opj_codec_t* codec) const { opj_destroy_codec(codec); }
};
struct StreamDeleter {
    void operator()(opj_stream_t* stream) const { opj_stream_destroy(stream); }
};
struct ImageDeleter {
    void operator()(opj_image_t* image) const { opj_image_destroy(image); }
};

template <class T>
void copySamples(const OPJ_INT32* samples, std::size_t count, void* pixels)
{
    T* out = static_cast<T*>(pixels);
    for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<T>(samples[i]);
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
    std::unique_ptr<opj_codec_t, CodecDeleter> codec(opj_create_decompress(jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K));
    if (!codec) return "OpenJPEG cannot make a decoder";
    std::string error;
    opj_set_error_handler(codec.get(), keepError, &error);
    opj_set_warning_handler(codec.get(), ignore, nullptr);
    opj_set_info_handler(codec.get(), ignore, nullptr);
    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    if (!opj_setup_decoder(codec.get(), &parameters)) return "OpenJPEG refuses its decoder parameters";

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
    std::unique_ptr<opj_image_t, ImageDeleter> image(header);
    if (!headerRead || !image) return "the JPEG 2000 header cannot be read" + (error.empty() ? "" : ": " + error);
    if (image->numcomps != 1) return "the JPEG 2000 data hold " + std::to_string(image->numcomps) + " components, not 1";
    const opj_image_comp_t& declared = image->comps[0];
    const std::uint64_t width = image->x1 - image->x0, height = image->y1 - image->y0;
    if (declared.dx != 1 || declared.dy != 1 || width != columns || height != rows) {
        return "the JPEG 2000 data hold " + std::to_string(width) + " x " + std::to_string(height) +
               " samples, not the " + std::to_string(columns) + " x " + std::to_string(rows) + " of the slice";
    }
    if (declared.prec == 0 || declared.prec > bitsAllocated || (declared.sgnd != 0) != isSigned) {
        return "the JPEG 2000 samples (" + std::to_string(declared.prec) + " bits, " +
               (declared.sgnd ? "signed" : "unsigned") + ") do not match the slice's pixel format";
    }
    if (!opj_decode(codec.get(), stream.get(), image.get()) || !opj_end_decompress(codec.get(), stream.get())) {
        return "the JPEG 2000 data cannot be decoded" + (error.empty() ? "" : ": " + error);
    }
    const opj_image_comp_t& decoded = image->comps[0];
    if (decoded.data == nullptr || decoded.w != columns || decoded.h != rows) {
        return "the JPEG 2000 data decode to another size than they declare";
    }
    const std::size_t count = std::size_t(columns) * rows;
    switch (bitsAllocated) {
    case 8: isSigned ? copySamples<std::int8_t>(decoded.data, count, pixels) : copySamples<std::uint8_t>(decoded.data, count, pixels); break;
    case 16: isSigned ? copySamples<std::int16_t>(decoded.data, count, pixels) : copySamples<std::uint16_t>(decoded.data, count, pixels); break;
    default: isSigned ? copySamples<std::int32_t>(decoded.data, count, pixels) : copySamples<std::uint32_t>(decoded.data, count, pixels); break;
    }
    return "";
}

} // namespace com::velorn::volumeio
