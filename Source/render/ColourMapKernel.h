#pragma once

// The hot loop of the window/level colour map, apart from GxRendererBase::ApplyColourMap, which
// validates and fills the record. One entry point per instruction set, so that tests can run each
// on any machine that has it; mapPixels picks what this machine runs. Not installed.

#include <cstddef>

namespace com::velorn::imaging::kernels {

// The transform's table with its below-window byte in front and its above-window byte behind,
// so that every pixel is one lookup with an index found without branches: images that mix all
// three cases, as CT images do, then cost no more than uniform ones.
//
// Pixel v maps through t = (v - shift) * scale, in double precision: t < 0 (and a v that is not
// a number) to extendedTable[0], t >= tableSize to extendedTable[257], otherwise to
// extendedTable[1 + int(t)].
struct ColourMapKernel {
    const float* pixels;  // count values
    unsigned char* bytes; // count bytes, written in the order of the pixels
    std::size_t count;
    double scale;
    double shift;
    double tableSize; // 256
    unsigned char extendedTable[258];
};

// One pixel at a time.
void mapPixelsPlain(const ColourMapKernel& k);
// Four pixels at a time, the rest one at a time; the same bytes. False, writing nothing, where
// SSE2 is not available.
bool mapPixelsSse2(const ColourMapKernel& k);
// The fastest of these that this machine has.
void mapPixels(const ColourMapKernel& k);

} // namespace com::velorn::imaging::kernels
