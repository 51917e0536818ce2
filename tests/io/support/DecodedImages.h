#pragma once

// Reading back the pictures the writers make, through libpng and giflib themselves.

#include <cstdint>
#include <string>
#include <vector>

namespace io_fixtures {

struct DecodedPng {
    unsigned int width = 0, height = 0, channels = 0;
    std::vector<std::uint8_t> pixels; // empty when the file could not be decoded
};
DecodedPng decodePng(const std::string& path);

// An animated GIF as grey frames: each pixel's palette entry's red component.
struct DecodedGif {
    bool decoded = false;
    unsigned int width = 0, height = 0;
    bool loops = false; // a NETSCAPE2.0 block repeating forever
    std::vector<int> delays; // hundredths of a second, one per frame
    std::vector<std::vector<std::uint8_t>> frames;
};
DecodedGif decodeGif(const std::string& path);

} // namespace io_fixtures
