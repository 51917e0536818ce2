/*
 * Compresses a grey image held in memory into JPEG bytes through libjpeg's memory destination.
 * libjpeg reports a fatal error through a callback that must not return, so encodeGrey sets a jump
 * point before its first compressor call, onError leaps back to it, and the failure leaves as a
 * RuntimeException.
 */
#include "JpegEncoder.h"

#include <vlCore/Throwable.h>

#include <cstdio>
#include <cstdlib>
#include <csetjmp>

#include <jpeglib.h>

namespace vlmip {

namespace {

struct ErrorManager {
    // Must stay the first member: libjpeg hands onError a pointer to base, which is cast back to
    // the whole ErrorManager.
    jpeg_error_mgr base;
    std::jmp_buf escape;
};

[[noreturn]] void onError(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->escape, 1);
}

} // namespace

std::vector<std::uint8_t> JpegEncoder::encodeGrey(const std::uint8_t* levels, unsigned int width, unsigned int height,
                                                  int quality)
{
    if (levels == nullptr || width == 0 || height == 0 || width > 65500 || height > 65500) {
        throw com::velorn::RuntimeException("a JPEG frame of " + std::to_string(width) + " x " + std::to_string(height) +
                                                " pixels cannot be made",
                                            com::velorn::kIllegalArgumentException);
    }
    // Declared before the jump point and only read after it, so that a longjmp leaves them valid.
    jpeg_compress_struct info{};
    ErrorManager errors{};
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    info.err = jpeg_std_error(&errors.base);
    // Set after jpeg_std_error, which fills in the default handlers, among them an error_exit that
    // ends the process.
    errors.base.error_exit = onError;
    if (setjmp(errors.escape) != 0) {
        jpeg_destroy_compress(&info);
        std::free(buffer);
        throw com::velorn::RuntimeException("the JPEG encoder failed", com::velorn::kIllegalArgumentException);
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = width;
    info.image_height = height;
    info.input_components = 1;
    info.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(levels + static_cast<std::size_t>(info.next_scanline) * width);
        jpeg_write_scanlines(&info, &row, 1);
    }
    // Writes out the last bytes and settles buffer and size, so the copy below has to follow it.
    // libjpeg allocates buffer with malloc and leaves freeing it to the caller.
    jpeg_finish_compress(&info);
    std::vector<std::uint8_t> bytes(buffer, buffer + size);
    jpeg_destroy_compress(&info);
    std::free(buffer);
    return bytes;
}

} // namespace vlmip
