#pragma once

#include <cstdint>
#include <vector>

namespace vlmip {

// Grey frames as baseline JPEG (libjpeg), for the frames a page shows while it is being dragged:
// a 512 x 512 frame encodes in about a millisecond and travels in a tenth of the PNG's bytes.
// The lossless frame follows when the drag stops.
class JpegEncoder {
public:
    static constexpr int kDragQuality = 85;
    // width x height grey levels, top row first. Throws RuntimeException for a size of 0.
    static std::vector<std::uint8_t> encodeGrey(const std::uint8_t* levels, unsigned int width, unsigned int height,
                                                int quality = kDragQuality);
};

} // namespace vlmip
