#pragma once

#include "VideoSegmentEncoder.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace com::velorn::volumeio {

struct PictureRelease {
    void operator()(AVFrame* picture) const noexcept;
};
// A picture on its way to an encoder, freed unless handed on.
using Picture = std::unique_ptr<AVFrame, PictureRelease>;

// The segments of one video on their way through their encoders, on threads of their own (not
// the pool's: they wait for pictures). Worker w encodes the segments w, w + workers,
// w + 2 workers, ... in order, from the pictures handed to it in the order of their pts (frames of
// the whole video; segment = pts / segmentFrames); each segment gets an encoder of its own, whose
// stream headers must match the first's. A finished segment's packets wait until they are taken,
// in the order of the segments, on the thread that hands the pictures over, which is the only
// one that calls the public functions. A worker's failure ends every worker and comes back, as a
// RuntimeException naming target, from hand() and close().
class VideoSegments {
public:
    // first: the first segment's encoder, opened already (the container describes its stream).
    // capacity: how many pictures may wait for their encoders at once, at least 1.
    VideoSegments(const VideoSegmentEncoder::Format& format, unsigned int segmentFrames,
                  std::unique_ptr<VideoSegmentEncoder> first, std::size_t capacity, std::string target);
    // Ends the workers at once, whatever they were doing; their segments are lost.
    ~VideoSegments();
    VideoSegments(const VideoSegments&) = delete;
    VideoSegments& operator=(const VideoSegments&) = delete;

    void start(unsigned int workers);
    // Hands a picture to its segment's worker; waits while capacity pictures are waiting.
    void hand(Picture picture);
    // No more pictures: waits for every worker to end its last segment.
    void close();
    // The packets of a finished segment (the caller owns them), once; empty while it is not.
    bool isFinished(std::size_t segment);
    std::vector<AVPacket*> takeFinished(std::size_t segment);

private:
    void stop() noexcept;
    Picture next(unsigned int worker);
    bool isStopping();
    std::unique_ptr<VideoSegmentEncoder> open(std::size_t segment);
    void end(std::size_t segment, VideoSegmentEncoder& encoder);
    void work(unsigned int worker);
    void fail(std::exception_ptr error);

    const VideoSegmentEncoder::Format format;
    const unsigned int length;
    const std::string target;
    std::unique_ptr<VideoSegmentEncoder> first;
    const std::vector<std::uint8_t> headers;
    const std::size_t capacity;

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::deque<Picture>> waiting; // one queue a worker
    std::size_t waitingCount = 0;
    bool closed = false;   // no more pictures are coming
    bool stopping = false; // a failure or the end of the writer: the workers end now
    std::exception_ptr failure;
    std::map<std::size_t, std::vector<AVPacket*>> finished;
    std::vector<std::thread> workers;
};

} // namespace com::velorn::volumeio
