#pragma once

#include <vlVolumeIO/AtomicOutputFile.h>
#include <vlVolumeIO/vlVolumeIOExport.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct AVCodecContext;

namespace com::velorn::volumeio {

class VideoSegments;

// A video of 8-bit frames through FFmpeg's libraries: H.264 in MP4 (libx264) or VP9 in WebM
// (libvpx-vp9), both yuv420p with BT.709 colours in limited range, which browsers and
// presentation programs play. The container comes from the file name's ending, .mp4 or .webm.
//
// Frames are grey (one byte per pixel) or RGB (three, red first), row-major, tightly packed,
// row 0 at the top. A 4:2:0 picture needs even sides: an odd width or height is padded by
// repeating the last column or row, and getEncodedWidth/Height tell the size in the file.
//
// The video is encoded in segments of consecutive frames, each by an encoder of its own that
// starts it with a key frame, several at once on threads of their own while frames keep coming;
// their packets are joined, in order, into the file's one stream. The file depends on the frames
// and the Settings only, never on the number of processors or workers.
//
// The file appears only when finish() succeeds (AtomicOutputFile); a writer destroyed before
// that leaves nothing behind. The MP4 index is put at the front (fast start), so the video plays
// while it downloads. Only FFmpeg's file protocol is used, whatever the name looks like.
// Bad arguments (an unknown ending, a quality or rate out of range) throw RuntimeException with
// kIllegalArgumentException; failures to encode or write (a full disk) with kIOException.
// FFmpeg's log is silenced for the process. One thread uses one writer.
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
        // Threads of each segment's encoder; 0: the codec's default (defaultEncoderThreads).
        unsigned int encoderThreads = 0;
        // Frames of each segment; 0: the codec's default (defaultSegmentFrames). Each segment
        // after the first costs a key frame more; one as long as the video makes the file of a
        // single encoder.
        unsigned int segmentFrames = 0;
        // Segments encoded at once; 0: one per processor, as far as memoryBudget allows.
        unsigned int concurrentSegments = 0;
        // Bytes the writer may hold for encoders, pictures waiting for them and the colour
        // conversion (bytesPerEncoder and the like); 0: kDefaultMemoryBudget. At least one
        // encoder and one converter always run.
        std::uint64_t memoryBudget = 0;
    };

    static constexpr std::uint64_t kDefaultMemoryBudget = std::uint64_t(2) << 30;

    // The codec for a file name ending in .mp4 or .webm (any case); throws otherwise.
    static Codec codecForPath(const std::string& path);
    static int defaultQuality(Codec codec);
    static int largestQuality(Codec codec);
    static const char* codecName(Codec codec); // "H.264", "VP9"
    static unsigned int defaultSegmentFrames(Codec codec);
    static unsigned int defaultEncoderThreads(Codec codec);
    // About what one segment's encoder holds for frames of this size (its lookahead and
    // reference pictures), and what the least a writer needs: one encoder, one conversion and
    // the pictures between them. For telling beforehand whether a video of that size fits.
    static std::uint64_t bytesPerEncoder(Codec codec, unsigned int width, unsigned int height);
    static std::uint64_t leastBytes(Codec codec, unsigned int width, unsigned int height, unsigned int channels);

    // channels: 1 (grey) or 3 (RGB).
    VideoWriter(const std::string& path, unsigned int width, unsigned int height, unsigned int channels,
                const Settings& settings);
    ~VideoWriter();
    VideoWriter(const VideoWriter&) = delete;
    VideoWriter& operator=(const VideoWriter&) = delete;

    // Appends frames in order. Their colour conversion runs in parallel, one frame per worker;
    // the segments' encoders receive them in order and work on while the caller goes on, and a
    // call waits only while the pictures already waiting fill the memory budget.
    void addFrames(const std::vector<const std::uint8_t*>& frames);
    // Ends every segment, joins them, writes the container's index and puts the file in place.
    // Throws when no frame was added.
    void finish();

    Codec getCodec() const { return codec; }
    unsigned int getFrameCount() const { return frames; }
    unsigned int getEncodedWidth() const { return encodedWidth; }
    unsigned int getEncodedHeight() const { return encodedHeight; }
    int getQuality() const { return quality; }
    unsigned int getSegmentFrames() const { return segmentFrames; }

private:
    struct Muxer;
    struct Conversion;

    void checkArguments(const Settings& settings) const;
    void openMuxer();
    void openEncoders(const Settings& settings);
    void describeStream(const AVCodecContext* context);
    void makeConversion(unsigned int workers);
    void openFile();
    void writeHeader();
    void writeFinishedSegments();
    [[noreturn]] void fail(const std::string& what, int error) const;

    AtomicOutputFile file;
    Codec codec;
    unsigned int width;
    unsigned int height;
    unsigned int channels;
    unsigned int encodedWidth;
    unsigned int encodedHeight;
    int quality;
    unsigned int segmentFrames;
    unsigned int encoderCount = 1;
    unsigned int frames = 0;
    bool finished = false;
    std::unique_ptr<Muxer> muxer;
    std::unique_ptr<Conversion> conversion;
    std::unique_ptr<VideoSegments> segments;
};

} // namespace com::velorn::volumeio
