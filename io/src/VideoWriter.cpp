#include "VideoSegmentEncoder.h"
#include "VideoSegments.h"

#include <vlVolumeIO/IOErrors.h>
#include <vlVolumeIO/VideoWriter.h>

#include <vlCore/ParallelRows.h>
#include <vlCore/Processors.h>
#include <vlCore/Throwable.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cctype>
#include <cstring>
#include <new>

namespace com::velorn::volumeio {

namespace {

// Measured on a turn of 360 MIP frames of 512 x 512: a segment costs a key frame, about 10 KB
// of H.264 or 13 KB of VP9 where an inter frame takes 4 KB. Segments of 60 frames of H.264 and
// 40 of VP9 (whose encoder is six times slower) make files 1% and 3.6% larger than one
// encoder's, while the segments' encoders keep the processors busy: VP9 in 0.9 s where one
// encoder on every processor takes 2.9 s. Two threads an encoder (x264's frames, libvpx's rows)
// shorten the last segment, which starts last; the stream is the same for any number of them,
// and the number is fixed anyway, so that the file is the same on every machine.
constexpr unsigned int kH264SegmentFrames = 60;
constexpr unsigned int kVp9SegmentFrames = 40;
constexpr unsigned int kH264EncoderThreads = 2;
constexpr unsigned int kVp9EncoderThreads = 2;

// The cast to unsigned char matters because std::tolower is undefined for negative values, which
// bytes above 127 in a path become where char is signed.
std::string lowerCase(std::string text)
{
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The comparison of sizes is strict, so a name that consists of the ending alone, such as ".mp4",
// does not match.
bool endsWith(const std::string& text, const std::string& ending)
{
    return text.size() > ending.size() && text.compare(text.size() - ending.size(), ending.size(), ending) == 0;
}

// The path, once the name and size are known to make a video: checked before any file is made.
const std::string& checkedPath(const std::string& path, unsigned int width, unsigned int height)
{
    // Called only for the exception it throws on an unsupported ending; the codec itself is worked
    // out again in the constructor.
    VideoWriter::codecForPath(path);
    if (width == 0 || height == 0 || width > VideoWriter::kMaximumDimension || height > VideoWriter::kMaximumDimension) {
        throw RuntimeException("a video of " + std::to_string(width) + " x " + std::to_string(height) +
                                   " pixels cannot be written: each side must be 1 to " +
                                   std::to_string(VideoWriter::kMaximumDimension),
                               kIllegalArgumentException);
    }
    return path;
}

// av_strerror fills the buffer with a generic message even for a code it does not know, so the
// result is usable for every error.
std::string errorText(int error)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(error, text, sizeof text);
    return text;
}

std::uint64_t pictureBytes(unsigned int encodedWidth, unsigned int encodedHeight)
{
    return std::uint64_t(encodedWidth) * encodedHeight * 3 / 2;
}

std::uint64_t converterBytes(unsigned int encodedWidth, unsigned int encodedHeight, unsigned int channels)
{
    return std::uint64_t(encodedWidth) * encodedHeight * channels + AV_INPUT_BUFFER_PADDING_SIZE;
}

// How much of the budget goes where: half to the encoders, a quarter to pictures waiting for
// them, an eighth to the colour conversion.
struct MemoryPlan {
    unsigned int encoders;
    unsigned int converters;
    std::size_t waitingPictures;

    MemoryPlan(VideoWriter::Codec codec, unsigned int w, unsigned int h, unsigned int channels,
               const VideoWriter::Settings& settings, unsigned int segmentFrames)
    {
        const std::uint64_t budget = settings.memoryBudget != 0 ? settings.memoryBudget : VideoWriter::kDefaultMemoryBudget;
        const unsigned int processors = std::max(1u, getNumberOfProcessors());
        const auto within = [](std::uint64_t share, std::uint64_t each, std::uint64_t most) {
            return std::clamp<std::uint64_t>(share / std::max<std::uint64_t>(each, 1), 1, most);
        };
        encoders = static_cast<unsigned int>(
            within(budget / 2, VideoWriter::bytesPerEncoder(codec, w, h),
                   settings.concurrentSegments != 0 ? settings.concurrentSegments : processors));
        converters = static_cast<unsigned int>(within(budget / 8, converterBytes(w, h, channels), processors));
        waitingPictures = static_cast<std::size_t>(
            std::max<std::uint64_t>(within(budget / 4, pictureBytes(w, h), std::uint64_t(encoders) * segmentFrames),
                                    std::min(encoders, converters)));
    }
};

// A picture made for the encoders, its padding zeroed so that no encoder ever reads memory that
// differs from run to run.
Picture newPicture(int width, int height)
{
    Picture picture(av_frame_alloc());
    if (!picture) throw std::bad_alloc();
    picture->format = AV_PIX_FMT_YUV420P;
    picture->width = width;
    picture->height = height;
    picture->color_range = AVCOL_RANGE_MPEG;
    picture->colorspace = AVCOL_SPC_BT709;
    if (av_frame_get_buffer(picture.get(), 0) < 0) throw std::bad_alloc();
    for (int plane = 0; plane < 3; ++plane) {
        const int rows = plane == 0 ? height : (height + 1) / 2;
        std::memset(picture->data[plane], 0, std::size_t(picture->linesize[plane]) * rows);
    }
    return picture;
}

} // namespace

// The container: FFmpeg's muxer over the temporary file.
struct VideoWriter::Muxer {
    AVFormatContext* format = nullptr;
    AVStream* stream = nullptr;
    AVRational encoderTimeBase{1, 1};
    std::size_t nextSegment = 0; // the first segment not yet in the file

    ~Muxer()
    {
        if (format == nullptr) return;
        if (format->pb != nullptr) avio_closep(&format->pb);
        avformat_free_context(format);
    }
};

// The conversion to yuv420p, one converter and padded source per worker.
struct VideoWriter::Conversion {
    std::vector<SwsContext*> converters;
    std::vector<std::vector<std::uint8_t>> padded;

    ~Conversion()
    {
        for (SwsContext* converter : converters) sws_freeContext(converter);
    }
};

// The ending is compared without regard to case, so "Turn.MP4" selects H.264; the message keeps
// the path as it was given.
VideoWriter::Codec VideoWriter::codecForPath(const std::string& path)
{
    const std::string name = lowerCase(path);
    if (endsWith(name, ".mp4")) return Codec::H264;
    if (endsWith(name, ".webm")) return Codec::VP9;
    throw RuntimeException("cannot write the video " + path + ": the name must end in .mp4 (H.264) or .webm (VP9)",
                           kIllegalArgumentException);
}

int VideoWriter::defaultQuality(Codec codec) { return codec == Codec::H264 ? kDefaultH264Quality : kDefaultVp9Quality; }

int VideoWriter::largestQuality(Codec codec) { return codec == Codec::H264 ? kLargestH264Quality : kLargestVp9Quality; }

const char* VideoWriter::codecName(Codec codec) { return codec == Codec::H264 ? "H.264" : "VP9"; }

unsigned int VideoWriter::defaultSegmentFrames(Codec codec)
{
    return codec == Codec::H264 ? kH264SegmentFrames : kVp9SegmentFrames;
}

unsigned int VideoWriter::defaultEncoderThreads(Codec codec)
{
    return codec == Codec::H264 ? kH264EncoderThreads : kVp9EncoderThreads;
}

std::uint64_t VideoWriter::bytesPerEncoder(Codec codec, unsigned int width, unsigned int height)
{
    // Measured at 1024 x 1024 and 2048 x 2048 with two threads, in pictures of the size: x264's
    // lookahead, references and half-size planes about 60, libvpx's lag of 25 frames, its
    // alternate references and the temporal filter's buffers about 90.
    const std::uint64_t pictures = codec == Codec::H264 ? 64 : 96;
    return pictures * pictureBytes(width + (width & 1u), height + (height & 1u)) + (std::uint64_t(16) << 20);
}

std::uint64_t VideoWriter::leastBytes(Codec codec, unsigned int width, unsigned int height, unsigned int channels)
{
    const unsigned int w = width + (width & 1u), h = height + (height & 1u);
    return bytesPerEncoder(codec, width, height) + converterBytes(w, h, channels) + 2 * pictureBytes(w, h);
}

// Does not return. A negative error is an FFmpeg code whose text is appended; callers pass 0 when
// there is no code to explain. The message names the target path, not the temporary one.
void VideoWriter::fail(const std::string& what, int error) const
{
    throw RuntimeException("cannot write " + file.getTargetPath() + ": " + what + (error < 0 ? ": " + errorText(error) : ""),
                           kIOException);
}

VideoWriter::VideoWriter(const std::string& path, unsigned int w, unsigned int h, unsigned int channelCount,
                         const Settings& settings)
    : file(checkedPath(path, w, h)), codec(codecForPath(path)), width(w), height(h), channels(channelCount),
      encodedWidth(w + (w & 1u)), encodedHeight(h + (h & 1u)),
      quality(settings.quality < 0 ? defaultQuality(codec) : settings.quality),
      segmentFrames(settings.segmentFrames != 0 ? settings.segmentFrames : defaultSegmentFrames(codec))
{
    checkArguments(settings);
    // The libraries' own messages would interleave with the tool's; failures come back as
    // exceptions instead. The level is process-wide.
    av_log_set_level(AV_LOG_QUIET);
    openMuxer();
    openEncoders(settings);
    openFile();
    writeHeader();
    segments->start(encoderCount);
}

// Defined here, where Encoder is a complete type, as std::unique_ptr requires. Without finish() no
// trailer is written and the file is not committed.
VideoWriter::~VideoWriter() = default;

void VideoWriter::checkArguments(const Settings& settings) const
{
    if (channels != 1 && channels != 3) {
        throw RuntimeException("video frames are grey (1 channel) or RGB (3), not " + std::to_string(channels) + " channels",
                               kIllegalArgumentException);
    }
    if (quality > largestQuality(codec)) {
        throw RuntimeException("the quality of " + std::string(codecName(codec)) + " video lies between 0 and " +
                                   std::to_string(largestQuality(codec)) + ", not " + std::to_string(quality),
                               kIllegalArgumentException);
    }
    if (settings.rateNumerator <= 0 || settings.rateDenominator <= 0) {
        throw RuntimeException("a video needs a positive frame rate", kIllegalArgumentException);
    }
}

void VideoWriter::openMuxer()
{
    muxer = std::make_unique<Muxer>();
    const char* formatName = codec == Codec::H264 ? "mp4" : "webm";
    const int status = avformat_alloc_output_context2(&muxer->format, nullptr, formatName, nullptr);
    if (status < 0 || muxer->format == nullptr) fail(std::string("cannot set up the ") + formatName + " container", status);
    // The muxer reopens its own file to move the MP4 index to the front.
    muxer->format->url = av_strdup(("file:" + file.getTemporaryPath()).c_str());
    // The same frames make the same file: no random segment identifiers, no version strings.
    muxer->format->flags |= AVFMT_FLAG_BITEXACT;
    muxer->stream = avformat_new_stream(muxer->format, nullptr);
    if (muxer->stream == nullptr || muxer->format->url == nullptr) {
        throw RuntimeException("cannot write " + file.getTargetPath() + ": out of memory", kOutOfMemoryError);
    }
}

// The first segment's encoder, whose stream the container's header describes, and the plan of
// how many segments are encoded at once and frames converted at once, as the memory budget
// allows; the encoders' threads start once the header is written.
void VideoWriter::openEncoders(const Settings& settings)
{
    VideoSegmentEncoder::Format format;
    format.codec = codec;
    format.width = static_cast<int>(encodedWidth);
    format.height = static_cast<int>(encodedHeight);
    format.rateNumerator = settings.rateNumerator;
    format.rateDenominator = settings.rateDenominator;
    format.quality = quality;
    format.threads = settings.encoderThreads != 0 ? settings.encoderThreads : defaultEncoderThreads(codec);
    format.globalHeader = (muxer->format->oformat->flags & AVFMT_GLOBALHEADER) != 0;
    std::unique_ptr<VideoSegmentEncoder> first;
    try {
        first = std::make_unique<VideoSegmentEncoder>(format);
    } catch (const Throwable& e) {
        throw RuntimeException("cannot write " + file.getTargetPath() + ": " + e.getMessage(), e.getClassName());
    }
    describeStream(first->getContext());
    const MemoryPlan plan(codec, encodedWidth, encodedHeight, channels, settings, segmentFrames);
    segments = std::make_unique<VideoSegments>(format, segmentFrames, std::move(first), plan.waitingPictures,
                                               file.getTargetPath());
    encoderCount = plan.encoders;
    makeConversion(plan.converters);
}

// One converter to yuv420p and one padded copy of a frame per worker.
void VideoWriter::makeConversion(unsigned int workers)
{
    conversion = std::make_unique<Conversion>();
    const int w = static_cast<int>(encodedWidth), h = static_cast<int>(encodedHeight);
    const enum AVPixelFormat source = channels == 1 ? AV_PIX_FMT_GRAY8 : AV_PIX_FMT_RGB24;
    const int* coefficients = sws_getCoefficients(SWS_CS_ITU709);
    for (unsigned int i = 0; i < workers; ++i) {
        SwsContext* converter = sws_getContext(w, h, source, w, h, AV_PIX_FMT_YUV420P,
                                               SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INP, nullptr, nullptr,
                                               nullptr);
        if (converter == nullptr) fail("cannot set up the colour conversion", 0);
        conversion->converters.push_back(converter);
        // Full-range 8-bit pixels in, BT.709 limited range out.
        sws_setColorspaceDetails(converter, coefficients, 1, coefficients, 0, 0, 1 << 16, 1 << 16);
        // swscale's vector loads read up to 16 bytes past the last pixel: zeros there keep the
        // reads inside the buffer and the colours independent of whatever memory follows it.
        conversion->padded.emplace_back(converterBytes(encodedWidth, encodedHeight, channels));
    }
}

void VideoWriter::describeStream(const AVCodecContext* context)
{
    const int status = avcodec_parameters_from_context(muxer->stream->codecpar, context);
    if (status < 0) fail("cannot describe the video stream", status);
    muxer->stream->time_base = context->time_base;
    muxer->stream->avg_frame_rate = context->framerate;
    muxer->encoderTimeBase = context->time_base;
}

void VideoWriter::openFile()
{
    AVDictionary* protocol = nullptr;
    av_dict_set(&protocol, "protocol_whitelist", "file", 0);
    const int status = avio_open2(&muxer->format->pb, muxer->format->url, AVIO_FLAG_WRITE, nullptr, &protocol);
    av_dict_free(&protocol);
    if (status < 0) fail("cannot open the file", status);
}

void VideoWriter::writeHeader()
{
    AVDictionary* muxing = nullptr;
    if (codec == Codec::H264) av_dict_set(&muxing, "movflags", "+faststart", 0);
    const int status = avformat_write_header(muxer->format, &muxing);
    av_dict_free(&muxing);
    if (status < 0) fail("cannot write the container's header", status);
}

// Puts the packets of the segments that are finished, in order, into the file.
void VideoWriter::writeFinishedSegments()
{
    while (segments->isFinished(muxer->nextSegment)) {
        std::vector<AVPacket*> packets = segments->takeFinished(muxer->nextSegment);
        ++muxer->nextSegment;
        int status = 0;
        for (AVPacket*& packet : packets) {
            if (status >= 0) {
                av_packet_rescale_ts(packet, muxer->encoderTimeBase, muxer->stream->time_base);
                packet->stream_index = muxer->stream->index;
                status = av_interleaved_write_frame(muxer->format, packet);
            }
            av_packet_free(&packet);
        }
        if (status < 0) fail("writing failed", status);
    }
}

void VideoWriter::addFrames(const std::vector<const std::uint8_t*>& pixels)
{
    if (finished) throw RuntimeException("the video " + file.getTargetPath() + " is already finished", kIllegalArgumentException);
    for (const std::uint8_t* p : pixels) {
        if (p == nullptr) throw RuntimeException("a video frame needs pixels, not a null buffer", kIllegalArgumentException);
    }
    Conversion& c = *conversion;
    const unsigned int slots = static_cast<unsigned int>(c.converters.size());
    const std::size_t sourceRow = std::size_t(width) * channels, paddedRow = std::size_t(encodedWidth) * channels;
    for (std::size_t first = 0; first < pixels.size(); first += slots) {
        const unsigned int count = static_cast<unsigned int>(std::min<std::size_t>(slots, pixels.size() - first));
        std::vector<Picture> pictures;
        try {
            for (unsigned int i = 0; i < count; ++i) {
                pictures.push_back(newPicture(static_cast<int>(encodedWidth), static_cast<int>(encodedHeight)));
            }
        } catch (const std::bad_alloc&) {
            throw RuntimeException("cannot write " + file.getTargetPath() + ": out of memory", kOutOfMemoryError);
        }
        parallelFor(count, [&](unsigned int slot) {
            const std::uint8_t* frame = pixels[first + slot];
            std::uint8_t* padded = c.padded[slot].data();
            for (unsigned int y = 0; y < encodedHeight; ++y) {
                const std::uint8_t* from = frame + std::min(y, height - 1) * sourceRow;
                std::uint8_t* to = padded + y * paddedRow;
                std::memcpy(to, from, sourceRow);
                if (encodedWidth != width) std::memcpy(to + sourceRow, to + sourceRow - channels, channels);
            }
            const std::uint8_t* const planes[1] = {padded};
            const int strides[1] = {static_cast<int>(paddedRow)};
            AVFrame* picture = pictures[slot].get();
            sws_scale(c.converters[slot], planes, strides, 0, static_cast<int>(encodedHeight), picture->data,
                      picture->linesize);
        });
        for (Picture& picture : pictures) {
            picture->pts = frames++;
            segments->hand(std::move(picture));
        }
        writeFinishedSegments();
    }
}

void VideoWriter::finish()
{
    if (finished) throw RuntimeException("the video " + file.getTargetPath() + " is already finished", kIllegalArgumentException);
    if (frames == 0) {
        throw RuntimeException("cannot write " + file.getTargetPath() + ": a video needs at least one frame",
                               kIllegalArgumentException);
    }
    finished = true;
    segments->close();
    writeFinishedSegments();
    const std::size_t segmentCount = (std::size_t(frames) + segmentFrames - 1) / segmentFrames;
    if (muxer->nextSegment != segmentCount) fail("a segment of the video is missing", 0);
    int status = av_write_trailer(muxer->format);
    if (status < 0) fail("cannot finish the container", status);
    avio_flush(muxer->format->pb);
    if (muxer->format->pb->error < 0) fail("writing failed", muxer->format->pb->error);
    status = avio_closep(&muxer->format->pb);
    if (status < 0) fail("closing the file failed", status);
    segments.reset();
    muxer.reset();
    file.commit();
}

} // namespace com::velorn::volumeio
