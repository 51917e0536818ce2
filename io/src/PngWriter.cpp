/*
 * Encodes 8-bit grey or RGB pixels as a PNG in memory and writes the result to disk. Encoding goes
 * through libpng, whose callbacks append to a byte vector and keep the error text in a shared
 * PngSink. Failures inside libpng leave encodeRows by longjmp and are turned into an exception by
 * encode, outside the C frames. The file-writing methods encode completely before opening their
 * output, so a failed encoding does not touch the path.
 */
#include <vlVolumeIO/AtomicOutputFile.h>
#include <vlVolumeIO/IOErrors.h>
#include <vlVolumeIO/PngWriter.h>

#include <vlCore/Throwable.h>

#include <png.h>

#include <csetjmp>
#include <new>
#include <cstring>

namespace com::velorn::volumeio {

namespace {

// Handed to libpng both as its I/O pointer and as its error pointer, so the write and error
// callbacks reach the same object. The vector is borrowed and must outlive the encoding.
struct PngSink {
    std::vector<std::uint8_t>* bytes;
    char message[256];
};

void appendBytes(png_structp png, png_bytep data, png_size_t size)
{
    auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
    bool grown = true;
    try {
        sink->bytes->insert(sink->bytes->end(), data, data + size);
    } catch (const std::bad_alloc&) {
        grown = false; // no exception may cross libpng's C frames
    }
    // Raised after the catch block has ended, because png_error jumps away and would otherwise
    // leave the handler without the exception being cleaned up.
    if (!grown) png_error(png, "out of memory");
}

// Given explicitly because libpng's default flush would treat the I/O pointer as a FILE*.
void noFlush(png_structp) {}

// libpng requires its error handler not to return, hence the jump back to encodeRows. strncpy adds
// no terminator to a text that fills the buffer, so one is set by hand.
void keepMessage(png_structp png, png_const_charp message)
{
    auto* sink = static_cast<PngSink*>(png_get_error_ptr(png));
    std::strncpy(sink->message, message ? message : "unknown error", sizeof sink->message - 1);
    sink->message[sizeof sink->message - 1] = '\0';
    png_longjmp(png, 1);
}

void ignoreWarning(png_structp, png_const_charp) {}

// libpng reports errors by longjmp; this function holds no object with a destructor between
// setjmp and the calls that may jump, so jumping out of them skips nothing. Returns false with
// sink->message set on failure.
bool encodeRows(PngSink* sink, png_bytep* rows, unsigned int width, unsigned int height, int colourType)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, sink, keepMessage, ignoreWarning);
    if (png == nullptr) {
        std::strcpy(sink->message, "out of memory");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        std::strcpy(sink->message, "out of memory");
        return false;
    }
    // setjmp gives 0 on the direct call and 1 when keepMessage jumps back. Neither png nor info is
    // assigned after this point before a possible jump, so both still hold valid values for the
    // cleanup.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, sink, appendBytes, noFlush);
    png_set_IHDR(png, info, width, height, 8, colourType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 6);
    // libpng keeps the row pointers without copying the pixels; both must stay in place until
    // png_write_png returns.
    png_set_rows(png, info, rows);
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

void writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    AtomicOutputFile file(path);
    file.write(bytes.data(), bytes.size());
    file.commit();
}

} // namespace

std::vector<std::uint8_t> PngWriter::encode(const std::uint8_t* pixels, unsigned int width, unsigned int height,
                                            unsigned int channels)
{
    if (pixels == nullptr) throw RuntimeException("a PNG image needs pixels, not a null buffer", kIllegalArgumentException);
    if (width == 0 || height == 0 || width > kMaximumDimension || height > kMaximumDimension) {
        throw RuntimeException("a PNG image of " + std::to_string(width) + " x " + std::to_string(height) +
                                   " pixels cannot be written: each side must be 1 to " +
                                   std::to_string(kMaximumDimension),
                               kIllegalArgumentException);
    }
    if (channels != 1 && channels != 3) {
        throw RuntimeException("PNG images are written with 1 (grey) or 3 (RGB) channels, not " +
                                   std::to_string(channels),
                               kIllegalArgumentException);
    }
    std::vector<png_bytep> rows(height);
    const std::size_t stride = static_cast<std::size_t>(width) * channels;
    // The cast removes const for libpng's signature; with the identity transform the rows are just
    // read. For 100 RGB pixels per row the stride is 300, so row 2 starts at byte 600.
    for (unsigned int y = 0; y < height; ++y) rows[y] = const_cast<png_bytep>(pixels + y * stride);

    std::vector<std::uint8_t> bytes;
    // A first guess at the compressed size to save reallocations, not a limit: appendBytes grows
    // the vector beyond it.
    bytes.reserve(stride * height / 4 + 1024);
    PngSink sink{&bytes, {}};
    if (!encodeRows(&sink, rows.data(), width, height, channels == 1 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB)) {
        throw RuntimeException(std::string("PNG encoding failed: ") + sink.message, kIOException);
    }
    return bytes;
}

void PngWriter::writeGrey(const std::string& path, const std::uint8_t* pixels, unsigned int width, unsigned int height)
{
    // Encoding runs first, as an argument, so its exceptions arrive before writeFile opens
    // anything.
    writeFile(path, encode(pixels, width, height, 1));
}

void PngWriter::writeRgb(const std::string& path, const std::uint8_t* pixels, unsigned int width, unsigned int height)
{
    writeFile(path, encode(pixels, width, height, 3));
}

} // namespace com::velorn::volumeio
