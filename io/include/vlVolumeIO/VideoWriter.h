#pragma once

#include <vlVolumeIO/AtomicOutputFile.h>
#include <vlVolumeIO/vlVolumeIOExport.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace com::velorn::volumeio {

// A video of 8-bit frames through FFmpeg's libraries: H.264 in MP4 (libx264) or VP9 in WebM
// (libvpx-vp9), both yuv420p with BT.709 colours in limited range, which browsers and
// presentation programs play. The container comes from the file name's ending, .mp4 or .webm.
//
// Frames are grey (one byte per pixel) or RGB (three, red first), row-major, tightly packed,
// row 0 at the top. A 4:2:0 picture needs even sides: an odd width or height is padded by
// repeating the last column or row, and getEncodedWidth/Height tell the size in the file.
// The file appears only when finish() succeeds (AtomicOutputFile); a writer destroyed before
// that leaves nothing behind. The MP4 index is put at the front (fast start), so the video plays
// while it downloads. Only FFmpeg's file protocol is used, whatever the name looks like.
// Bad arguments (an unknown ending, a quality or rate out of range) throw RuntimeException with
// kIllegalArgumentException; failures to encode or write (a full disk) with kIOException.
// FFmpeg's log is silenced for the process. One thread uses one writer; addFrames itself converts
// the colours on every processor.
class VLVOLUMEIO_API VideoWriter {
public:
    enum class Codec { H264, VP9 };

    static constexpr unsigned int kMaximumDimension = 16384;
    // Constant-quality factors (CRF): lower is better and larger. 20 keeps the fine grey
    // steps of a MIP without visible blocks at about a tenth of the GIF's size.
    static constexpr int kDefaultH264Quality = 20;
    static constexpr int kLargestH264Quality = 51;
    static constexpr int kDefaultVp9Quality = 32;
    static constexpr int kLargestVp9Quality = 63;

    struct Settings {
        // Frames per second as a fraction: 50 / 3 for a frame every 6 hundredths of a second.
        int rateNumerator = 25;
        int rateDenominator = 1;
        int quality = -1; // -1: the codec's default
        // Threads of the encoder library itself; 0: getNumberOfProcessors(). With one, the file
        // is the same on every run; with several, x264 may vary slightly from run to run. The
        // workers that convert the colours never change it.
        unsigned int encoderThreads = 0;
    };

    // The codec for a file name ending in .mp4 or .webm (any case); throws otherwise.
    static Codec codecForPath(const std::string& path);
    static int defaultQuality(Codec codec);
    static int largestQuality(Codec codec);
    static const char* codecName(Codec codec); // "H.264", "VP9"

    // channels: 1 (grey) or 3 (RGB).
    VideoWriter(const std::string& path, unsigned int width, unsigned int height, unsigned int channels,
                const Settings& settings);
    ~VideoWriter();
    VideoWriter(const VideoWriter&) = delete;
    VideoWriter& operator=(const VideoWriter&) = delete;

    // Appends frames in order. Their colour conversion runs in parallel, one frame per worker;
    // the encoder receives them in order, so the result does not depend on the worker count.
    void addFrames(const std::vector<const std::uint8_t*>& frames);
    // Flushes the encoder, writes the container's index and puts the file in place. Throws when
    // no frame was added.
    void finish();

    Codec getCodec() const { return codec; }
    unsigned int getFrameCount() const { return frames; }
    unsigned int getEncodedWidth() const { return encodedWidth; }
    unsigned int getEncodedHeight() const { return encodedHeight; }
    int getQuality() const { return quality; }

private:
    struct Encoder;
    void drain(bool flushing);
    [[noreturn]] void fail(const std::string& what, int error) const;

    AtomicOutputFile file;
    Codec codec;
    std::unique_ptr<Encoder> encoder;
    unsigned int width;
    unsigned int height;
    unsigned int channels;
    unsigned int encodedWidth;
    unsigned int encodedHeight;
    int quality;
    unsigned int frames = 0;
};

} // namespace com::velorn::volumeio
