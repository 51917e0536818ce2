#pragma once

#include <vlVolumeIO/vlVolumeIOExport.h>

#include <cstdint>
#include <string>
#include <vector>

namespace com::velorn::volumeio {

// PNG images of 8-bit pixels, through libpng: grey (one byte per pixel) or RGB (three bytes per
// pixel, red first). Pixels are row-major and tightly packed, row 0 at the top of the picture.
// Bad arguments (a null buffer, a zero or oversized dimension, other channel counts) throw
// RuntimeException with kIllegalArgumentException; failures to encode or write throw it with
// kIOException. The file is written atomically (AtomicOutputFile).
class VLVOLUMEIO_API PngWriter {
public:
    static constexpr unsigned int kMaximumDimension = 1u << 20;

    static std::vector<std::uint8_t> encode(const std::uint8_t* pixels, unsigned int width, unsigned int height,
                                            unsigned int channels);

    static void writeGrey(const std::string& path, const std::uint8_t* pixels, unsigned int width, unsigned int height);
    static void writeRgb(const std::string& path, const std::uint8_t* pixels, unsigned int width, unsigned int height);
};

} // namespace com::velorn::volumeio
