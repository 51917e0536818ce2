/*
 * Encodes a video's segments side by side on worker threads and keeps their packets until the
 * writer takes them. hand() queues a picture, next() passes it to its worker, work() feeds it to
 * the segment's encoder, and end() files the packets under the segment's number. One mutex guards
 * the queues, flags and finished packets, and one condition variable announces changes to both
 * sides. start() must come before hand(), which divides by the number of queues.
 */
#include "VideoSegments.h"

#include <vlVolumeIO/IOErrors.h>

#include <vlCore/Throwable.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <algorithm>
#include <new>
#include <system_error>

namespace com::velorn::volumeio {

void PictureRelease::operator()(AVFrame* picture) const noexcept
{
    av_frame_free(&picture);
}

// Members are initialised in the order the class declares them: firstEncoder has already moved
// into first when the headers are read, so first must stay declared before headers.
VideoSegments::VideoSegments(const VideoSegmentEncoder::Format& encoderFormat, unsigned int segmentFrames,
                             std::unique_ptr<VideoSegmentEncoder> firstEncoder, std::size_t waitingCapacity,
                             std::string targetPath)
    : format(encoderFormat), length(segmentFrames), target(std::move(targetPath)), first(std::move(firstEncoder)),
      headers(first->streamHeaders()), capacity(std::max<std::size_t>(waitingCapacity, 1))
{
}

VideoSegments::~VideoSegments()
{
    stop();
    // The workers are joined by now, so no lock is needed; these raw pointers have no other owner.
    for (auto& [segment, packets] : finished)
        for (AVPacket*& packet : packets) av_packet_free(&packet);
}

void VideoSegments::start(unsigned int count)
{
    // Sized before any thread runs: workers index this vector while hand() uses its size.
    waiting.resize(count);
    try {
        for (unsigned int w = 0; w < count; ++w) workers.emplace_back([this, w] { work(w); });
    } catch (const std::system_error&) {
        stop();
        throw RuntimeException("cannot write " + target + ": cannot start the video encoders' threads", kOutOfMemoryError);
    }
}

void VideoSegments::stop() noexcept
{
    {
        // Set under the mutex, so that a thread about to sleep cannot miss the change.
        const std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    changed.notify_all();
    for (std::thread& t : workers)
        if (t.joinable()) t.join();
    workers.clear();
}

void VideoSegments::hand(Picture picture)
{
    // With 60 frames a segment and 4 workers, pts 250 lies in segment 4 and goes to worker 0.
    const std::size_t worker = static_cast<std::size_t>(picture->pts) / length % waiting.size();
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return waitingCount < capacity || stopping; });
    if (stopping) {
        // failure is null when stop() set the flag rather than fail().
        if (failure) std::rethrow_exception(failure);
        throw RuntimeException("cannot write " + target + ": the video is being abandoned", kIOException);
    }
    waiting[worker].push_back(std::move(picture));
    ++waitingCount;
    lock.unlock();
    changed.notify_all();
}

void VideoSegments::close()
{
    {
        const std::lock_guard<std::mutex> lock(mutex);
        closed = true;
    }
    changed.notify_all();
    for (std::thread& t : workers) t.join();
    workers.clear();
    if (failure) std::rethrow_exception(failure);
}

bool VideoSegments::isFinished(std::size_t segment)
{
    const std::lock_guard<std::mutex> lock(mutex);
    return finished.count(segment) != 0;
}

std::vector<AVPacket*> VideoSegments::takeFinished(std::size_t segment)
{
    const std::lock_guard<std::mutex> lock(mutex);
    const auto found = finished.find(segment);
    if (found == finished.end()) return {};
    std::vector<AVPacket*> packets = std::move(found->second);
    finished.erase(found);
    return packets;
}

Picture VideoSegments::next(unsigned int worker)
{
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return !waiting[worker].empty() || closed || stopping; });
    // After close() a worker still drains its queue; when stopping, it leaves queued pictures
    // behind.
    if (stopping || waiting[worker].empty()) return nullptr;
    Picture picture = std::move(waiting[worker].front());
    waiting[worker].pop_front();
    --waitingCount;
    lock.unlock();
    changed.notify_all();
    return picture;
}

bool VideoSegments::isStopping()
{
    const std::lock_guard<std::mutex> lock(mutex);
    return stopping;
}

std::unique_ptr<VideoSegmentEncoder> VideoSegments::open(std::size_t segment)
{
    // Segment 0 falls to worker 0 alone, so first needs no lock.
    if (segment == 0 && first) return std::move(first);
    auto encoder = std::make_unique<VideoSegmentEncoder>(format);
    if (encoder->streamHeaders() != headers) {
        throw RuntimeException("the encoders of two segments made different stream headers", kIOException);
    }
    return encoder;
}

void VideoSegments::end(std::size_t segment, VideoSegmentEncoder& encoder)
{
    // Flushing can take long, so it runs before the lock is taken.
    encoder.finish();
    std::vector<AVPacket*> packets = encoder.takePackets();
    {
        const std::lock_guard<std::mutex> lock(mutex);
        finished[segment] = std::move(packets);
    }
    changed.notify_all();
}

void VideoSegments::work(unsigned int worker)
{
    std::unique_ptr<VideoSegmentEncoder> encoder;
    std::size_t current = 0;
    try {
        while (const Picture picture = next(worker)) {
            const std::size_t segment = static_cast<std::size_t>(picture->pts) / length;
            // With 2 workers and 60 frames a segment, worker 0 sees pts 59, then 120: segment 0
            // ends and segment 2 opens.
            if (!encoder || segment != current) {
                if (encoder) end(current, *encoder);
                encoder = open(segment);
                current = segment;
            }
            encoder->encode(picture.get());
        }
        if (encoder && !isStopping()) end(current, *encoder);
    } catch (const Throwable& e) {
        fail(std::make_exception_ptr(RuntimeException("cannot write " + target + ": " + e.getMessage(), e.getClassName())));
    } catch (const std::bad_alloc&) {
        fail(std::make_exception_ptr(RuntimeException("cannot write " + target + ": out of memory", kOutOfMemoryError)));
    } catch (...) {
        fail(std::current_exception());
    }
}

void VideoSegments::fail(std::exception_ptr error)
{
    {
        const std::lock_guard<std::mutex> lock(mutex);
        // The first failure is kept; later ones are dropped.
        if (!failure) failure = error;
        stopping = true;
    }
    changed.notify_all();
}

} // namespace com::velorn::volumeio
