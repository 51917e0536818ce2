#pragma once

#include <vlVolumeIO/VideoWriter.h>

#include <cstdint>
#include <string>
#include <vector>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace com::velorn::volumeio {

// One piece of a video that decodes on its own: an encoder opened for the piece alone, so that
// its first picture becomes a key frame. Its packets wait, in decoding order, until the writer
// joins the pieces into one stream. Encoders of one Format make the same stream headers (the
// MP4's avcC); streamHeaders tells, so that a writer can check that the pieces join.
//
// Pictures are yuv420p of the Format's size, their pts counting frames of the whole video.
// Failures throw RuntimeException (kIOException) with a message that names no file: the writer
// adds its name. One thread uses one object; objects on several threads are independent.
class VideoSegmentEncoder {
public:
    struct Format {
        VideoWriter::Codec codec = VideoWriter::Codec::H264;
        int width = 0; // encoded: even
        int height = 0;
        int rateNumerator = 25;
        int rateDenominator = 1;
        int quality = 0;
        unsigned int threads = 1;  // of the encoder library; the stream depends on it
        bool globalHeader = false; // the container keeps the stream headers apart (MP4)
    };

    explicit VideoSegmentEncoder(const Format& format);
    ~VideoSegmentEncoder();
    VideoSegmentEncoder(const VideoSegmentEncoder&) = delete;
    VideoSegmentEncoder& operator=(const VideoSegmentEncoder&) = delete;

    // Hands one picture to the encoder (which keeps its own reference) and collects the packets
    // that come out.
    void encode(const AVFrame* picture);
    // Ends the segment: the packets the encoder still holds come out.
    void finish();
    // The packets made so far, in decoding order, timestamps in frames of getContext()'s time
    // base; the caller owns them (av_packet_free).
    std::vector<AVPacket*> takePackets();

    const AVCodecContext* getContext() const { return context; }
    std::vector<std::uint8_t> streamHeaders() const;

private:
    void collect(bool flushing);
    void release() noexcept;

    AVCodecContext* context = nullptr;
    AVPacket* packet = nullptr;
    std::vector<AVPacket*> packets;
};

} // namespace com::velorn::volumeio
