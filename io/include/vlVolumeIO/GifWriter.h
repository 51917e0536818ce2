#pragma once

#include <vlVolumeIO/AtomicOutputFile.h>
#include <vlVolumeIO/vlVolumeIOExport.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace com::velorn::volumeio {

// An animated GIF that loops forever, written frame by frame through giflib.
//
// All frames have the size given to the constructor; pixels are row-major, tightly packed, row
// 0 at the top. Indexed frames (one byte per pixel) use the global palette, 256 greys unless
// the constructor is given another, so grey frames keep every grey level; RGB frames (three bytes per pixel) are reduced to 256 colours of
// their own by giflib's median-cut quantiser. The file appears only when finish() succeeds
// (AtomicOutputFile); a writer destroyed before that leaves nothing behind.
// Bad arguments throw RuntimeException with kIllegalArgumentException, failures to encode or
// write with kIOException. One thread uses one writer.
class VLVOLUMEIO_API GifWriter {
public:
    static constexpr unsigned int kMaximumDimension = 65535; // the format's 16-bit sizes

    // delayCentiseconds: how long each frame shows (GIF counts in hundredths of a second).
    // palette: the global palette, 256 RGB triples (768 bytes), or null for the greys.
    GifWriter(const std::string& path, unsigned int width, unsigned int height, unsigned int delayCentiseconds,
              const std::uint8_t* palette = nullptr);
    ~GifWriter();
    GifWriter(const GifWriter&) = delete;
    GifWriter& operator=(const GifWriter&) = delete;

    // Frames of palette indices, appended in order. Their LZW compression runs in parallel, one
    // frame per worker; the file does not depend on the worker count.
    void addIndexedFrames(const std::vector<const std::uint8_t*>& frames);
    // One frame of indices; with the grey palette the grey levels themselves.
    void addGreyFrame(const std::uint8_t* pixels);
    void addRgbFrame(const std::uint8_t* pixels);
    // Writes the trailer and puts the file in place. Throws when no frame was added.
    void finish();

    unsigned int getFrameCount() const { return frames; }

    struct Encoder; // giflib's state, private to the implementation

private:
    // The message for a failure: the file's own when it refused bytes, else giflib's.
    std::string failureText(int giflibError) const;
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
