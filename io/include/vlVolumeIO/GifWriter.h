#pragma once

#include <vlVolumeIO/AtomicOutputFile.h>

#include <cstdint>
#include <memory>
#include <string>

namespace com::velorn::volumeio {

// An animated GIF that loops forever, written frame by frame through giflib.
//
// All frames have the size given to the constructor; pixels are row-major, tightly packed, row
// 0 at the top. Grey frames (one byte per pixel) use a global palette of 256 greys, so they
// keep every grey level; RGB frames (three bytes per pixel) are reduced to 256 colours of
// their own by giflib's median-cut quantiser. The file appears only when finish() succeeds
// (AtomicOutputFile); a writer destroyed before that leaves nothing behind.
// Bad arguments throw RuntimeException with kIllegalArgumentException, failures to encode or
// write with kIOException. One thread uses one writer.
class GifWriter {
public:
    static constexpr unsigned int kMaximumDimension = 65535; // the format's 16-bit sizes

    // delayCentiseconds: how long each frame shows (GIF counts in hundredths of a second).
    GifWriter(const std::string& path, unsigned int width, unsigned int height, unsigned int delayCentiseconds);
    ~GifWriter();
    GifWriter(const GifWriter&) = delete;
    GifWriter& operator=(const GifWriter&) = delete;

    void addGreyFrame(const std::uint8_t* pixels);
    void addRgbFrame(const std::uint8_t* pixels);
    // Writes the trailer and puts the file in place. Throws when no frame was added.
    void finish();

    unsigned int getFrameCount() const { return frames; }

private:
    struct Encoder;
    void beginFrame(const void* colourMap);
    void putFrameRows(const std::uint8_t* indices);

    AtomicOutputFile file;
    std::unique_ptr<Encoder> encoder;
    unsigned int width;
    unsigned int height;
    unsigned int delay;
    unsigned int frames = 0;
};

} // namespace com::velorn::volumeio
