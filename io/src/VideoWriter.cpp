/*
 * Encodes 8-bit grey or RGB frames as H.264 in MP4 or VP9 in WebM through FFmpeg, choosing both
 * from the ending of the path. The constructor checks the arguments, opens encoder and container
 * on a temporary path and writes the header, so later calls only add data. addFrames converts
 * frames to YUV 4:2:0 in parallel batches, then submits them one by one in order, and drain moves
 * the finished packets into the container. finish must come last: it flushes the encoder, writes
 * the trailer, closes the file and commits it. The Encoder object holds the FFmpeg state, and its
 * absence marks a finished writer.
 */
#include <vlVolumeIO/IOErrors.h>
#include <vlVolumeIO/VideoWriter.h>

#include <vlCore/ParallelRows.h>
#include <vlCore/Processors.h>
#include <vlCore/Throwable.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cctype>
#include <cstring>

namespace com::velorn::volumeio {

namespace {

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

} // namespace

// What FFmpeg holds for one file, freed in reverse order of making.
struct VideoWriter::Encoder {
    AVFormatContext* format = nullptr;
    AVCodecContext* context = nullptr;
    // Belongs to format and is freed with it, which is why the destructor leaves it alone.
    AVStream* stream = nullptr;
    AVPacket* packet = nullptr;
    bool headerWritten = false;
    // One converter, padded source and picture per worker.
    std::vector<SwsContext*> converters;
    std::vector<std::vector<std::uint8_t>> padded;
    std::vector<AVFrame*> pictures;

    // Also runs on a half-built encoder when the constructor throws: FFmpeg's free functions
    // accept null, and the vectors hold only what was made so far.
    ~Encoder()
    {
        for (AVFrame*& picture : pictures) av_frame_free(&picture);
        for (SwsContext* converter : converters) sws_freeContext(converter);
        av_packet_free(&packet);
        avcodec_free_context(&context);
        if (format != nullptr) {
            // After a successful finish() this pointer is already null, because avio_closep clears
            // it, so the file is not closed twice.
            if (format->pb != nullptr) avio_closep(&format->pb);
            avformat_free_context(format);
        }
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

// Does not return. A negative error is an FFmpeg code whose text is appended; callers pass 0 when
// there is no code to explain. The message names the target path, not the temporary one.
void VideoWriter::fail(const std::string& what, int error) const
{
    throw RuntimeException("cannot write " + file.getTargetPath() + ": " + what + (error < 0 ? ": " + errorText(error) : ""),
                           kIOException);
}

// Sides are rounded up to even numbers, so 511 x 300 is encoded as 512 x 300, because 4:2:0 colour
// stores one chroma sample for each 2 x 2 block. A negative quality selects the codec's default.
// Since that default reads codec, codec has to be declared before quality in the class. An
// exception thrown in the body still destroys encoder and with it whatever FFmpeg objects exist by
// then.
VideoWriter::VideoWriter(const std::string& path, unsigned int w, unsigned int h, unsigned int channelCount,
                         const Settings& settings)
    : file(checkedPath(path, w, h)),
      codec(codecForPath(path)), encoder(std::make_unique<Encoder>()), width(w), height(h), channels(channelCount),
      encodedWidth(w + (w & 1u)), encodedHeight(h + (h & 1u)),
      quality(settings.quality < 0 ? defaultQuality(codec) : settings.quality)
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

    // The libraries' own messages would interleave with the tool's; failures come back as
    // exceptions instead. The level is process-wide.
    av_log_set_level(AV_LOG_QUIET);
    const char* formatName = codec == Codec::H264 ? "mp4" : "webm";
    const char* encoderName = codec == Codec::H264 ? "libx264" : "libvpx-vp9";
    const AVCodec* found = avcodec_find_encoder_by_name(encoderName);
    if (found == nullptr) fail(std::string("this FFmpeg has no ") + encoderName + " encoder", 0);
    // The container is named explicitly, so the choice does not hang on the ending of the
    // temporary path.
    int status = avformat_alloc_output_context2(&encoder->format, nullptr, formatName, nullptr);
    if (status < 0 || encoder->format == nullptr) fail(std::string("cannot set up the ") + formatName + " container", status);
    // The muxer reopens its own file to move the MP4 index to the front.
    const std::string url = "file:" + file.getTemporaryPath();
    // avformat_free_context releases the url with FFmpeg's own allocator, so it has to be an
    // av_strdup copy. A failed copy is caught with the other allocations below.
    encoder->format->url = av_strdup(url.c_str());
    // The same frames make the same file: no random segment identifiers, no version strings.
    encoder->format->flags |= AVFMT_FLAG_BITEXACT;

    encoder->stream = avformat_new_stream(encoder->format, nullptr);
    encoder->context = avcodec_alloc_context3(found);
    encoder->packet = av_packet_alloc();
    if (encoder->stream == nullptr || encoder->context == nullptr || encoder->packet == nullptr || encoder->format->url == nullptr) {
        throw RuntimeException("cannot write " + path + ": out of memory", kOutOfMemoryError);
    }
    AVCodecContext* context = encoder->context;
    context->width = static_cast<int>(encodedWidth);
    context->height = static_cast<int>(encodedHeight);
    context->pix_fmt = AV_PIX_FMT_YUV420P;
    // One tick lasts one frame: a rate of 30000/1001 gives a time base of 1001/30000 seconds,
    // which lets addFrames use the plain frame number as the timestamp.
    context->time_base = AVRational{settings.rateDenominator, settings.rateNumerator};
    context->framerate = AVRational{settings.rateNumerator, settings.rateDenominator};
    context->sample_aspect_ratio = AVRational{1, 1};
    // These tags tell players how to turn the picture back into RGB. They must agree with the
    // conversion set up for the workers below, or colours and contrast shift on playback.
    context->color_range = AVCOL_RANGE_MPEG;
    context->colorspace = AVCOL_SPC_BT709;
    context->color_primaries = AVCOL_PRI_BT709;
    context->color_trc = AVCOL_TRC_BT709;
    context->thread_count = static_cast<int>(settings.encoderThreads != 0 ? settings.encoderThreads : getNumberOfProcessors());
    context->bit_rate = 0; // constant quality
    // Such containers keep the codec's parameter sets in their own header rather than in the
    // stream. The flag has to be set before the encoder is opened.
    if (encoder->format->oformat->flags & AVFMT_GLOBALHEADER) context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

    AVDictionary* options = nullptr;
    // With the bit rate at 0, this value alone steers the quality; lower numbers mean better
    // pictures and larger files.
    av_dict_set_int(&options, "crf", quality, 0);
    if (codec == Codec::H264) {
        // Measured on a 360-frame turn of 512 x 512 frames: "veryfast" encodes in about 0.65 times
        // the time of "medium" for a file under 2% larger; the faster presets double its size.
        av_dict_set(&options, "preset", "veryfast", 0);
        av_dict_set(&options, "profile", "high", 0);
    } else {
        av_dict_set(&options, "deadline", "good", 0);
        av_dict_set(&options, "cpu-used", "4", 0);
        av_dict_set(&options, "row-mt", "1", 0);
    }
    status = avcodec_open2(context, found, &options);
    // avcodec_open2 leaves the options it did not use in the dictionary, so it is freed before the
    // status is looked at; otherwise the throw in fail would leak it. The two dictionaries below
    // follow the same order.
    av_dict_free(&options);
    if (status < 0) fail(std::string("cannot open the ") + encoderName + " encoder", status);
    // Must follow avcodec_open2, since opening the encoder produces the extra data that is copied
    // into the stream here.
    status = avcodec_parameters_from_context(encoder->stream->codecpar, context);
    if (status < 0) fail("cannot describe the video stream", status);
    // Only a request: avformat_write_header may replace it with a time base that suits the
    // container, so drain reads the stream's value afresh for each packet.
    encoder->stream->time_base = context->time_base;
    encoder->stream->avg_frame_rate = context->framerate;

    AVDictionary* protocol = nullptr;
    av_dict_set(&protocol, "protocol_whitelist", "file", 0);
    status = avio_open2(&encoder->format->pb, url.c_str(), AVIO_FLAG_WRITE, nullptr, &protocol);
    av_dict_free(&protocol);
    if (status < 0) fail("cannot open the file", status);
    AVDictionary* muxing = nullptr;
    if (codec == Codec::H264) av_dict_set(&muxing, "movflags", "+faststart", 0);
    status = avformat_write_header(encoder->format, &muxing);
    av_dict_free(&muxing);
    if (status < 0) fail("cannot write the container's header", status);
    encoder->headerWritten = true;

    const enum AVPixelFormat source = channels == 1 ? AV_PIX_FMT_GRAY8 : AV_PIX_FMT_RGB24;
    // Each worker gets its own set of buffers, and the number of sets is also the batch size in
    // addFrames.
    const unsigned int workers = std::max(1u, getNumberOfProcessors());
    for (unsigned int i = 0; i < workers; ++i) {
        SwsContext* converter = sws_getContext(context->width, context->height, source, context->width, context->height,
                                               AV_PIX_FMT_YUV420P, SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INP,
                                               nullptr, nullptr, nullptr);
        if (converter == nullptr) fail("cannot set up the colour conversion", 0);
        // Stored at once, so that the Encoder frees it if a later step of this loop throws; the
        // picture below is handled the same way.
        encoder->converters.push_back(converter);
        // Full-range 8-bit pixels in, BT.709 limited range out.
        const int* coefficients = sws_getCoefficients(SWS_CS_ITU709);
        // The first 1 marks the source as full range and the 0 after the second table marks the
        // output as limited range, so black 0 becomes luma 16 and white 255 becomes 235.
        // Brightness stays at 0; contrast and saturation are 16.16 fixed point, where 1 << 16
        // means 1.0.
        sws_setColorspaceDetails(converter, coefficients, 1, coefficients, 0, 0, 1 << 16, 1 << 16);
        AVFrame* picture = av_frame_alloc();
        if (picture == nullptr) throw RuntimeException("cannot write " + path + ": out of memory", kOutOfMemoryError);
        encoder->pictures.push_back(picture);
        picture->format = AV_PIX_FMT_YUV420P;
        picture->width = context->width;
        picture->height = context->height;
        picture->color_range = AVCOL_RANGE_MPEG;
        picture->colorspace = AVCOL_SPC_BT709;
        // Format, width and height must be set before this call, which sizes the planes from them;
        // 0 lets FFmpeg choose the alignment.
        status = av_frame_get_buffer(picture, 0);
        if (status < 0) fail("cannot allocate a picture", status);
        // swscale's vector loads read up to 16 bytes past the last pixel: zeros there keep the
        // reads inside the buffer and the colours independent of whatever memory follows it.
        encoder->padded.emplace_back(std::size_t(encodedWidth) * encodedHeight * channels +
                                     AV_INPUT_BUFFER_PADDING_SIZE);
    }
}

// Defined here, where Encoder is a complete type, as std::unique_ptr requires. Without finish() no
// trailer is written and the file is not committed.
VideoWriter::~VideoWriter() = default;

// Writes out every packet the encoder has ready. While frames are still being added, EAGAIN ends
// the loop and means the encoder wants more input; when flushing, the loop runs until AVERROR_EOF,
// and EAGAIN counts as a failure.
void VideoWriter::drain(bool flushing)
{
    for (;;) {
        const int status = avcodec_receive_packet(encoder->context, encoder->packet);
        if (status == AVERROR(EAGAIN) && !flushing) return;
        if (status == AVERROR_EOF) return;
        if (status < 0) fail("encoding failed", status);
        // Converts from frame ticks to the container's ticks: at 30 frames per second, timestamp 1
        // becomes 33 in a stream that counts milliseconds.
        av_packet_rescale_ts(encoder->packet, encoder->context->time_base, encoder->stream->time_base);
        encoder->packet->stream_index = encoder->stream->index;
        // Takes over the packet's data and leaves the packet blank, so it can be reused in the
        // next round without an unref.
        const int written = av_interleaved_write_frame(encoder->format, encoder->packet);
        if (written < 0) fail("writing failed", written);
    }
}

// Each pointer must lead to width x height x channels bytes with no gaps between rows. Frames are
// handled in batches of at most one per slot: with 8 slots, 20 frames go through as 8, 8 and 4.
// Calls may be repeated, and the numbering carries on.
void VideoWriter::addFrames(const std::vector<const std::uint8_t*>& pixels)
{
    if (!encoder) throw RuntimeException("the video " + file.getTargetPath() + " is already finished", kIllegalArgumentException);
    // All pointers are checked before the first frame is converted, so a null one rejects the call
    // without encoding part of it.
    for (const std::uint8_t* p : pixels) {
        if (p == nullptr) throw RuntimeException("a video frame needs pixels, not a null buffer", kIllegalArgumentException);
    }
    Encoder& e = *encoder;
    const unsigned int slots = static_cast<unsigned int>(e.pictures.size());
    const std::size_t sourceRow = std::size_t(width) * channels, paddedRow = std::size_t(encodedWidth) * channels;
    for (std::size_t first = 0; first < pixels.size(); first += slots) {
        const unsigned int count = static_cast<unsigned int>(std::min<std::size_t>(slots, pixels.size() - first));
        // An encoder may still hold a picture it was given; those get fresh buffers first.
        for (unsigned int i = 0; i < count; ++i) {
            const int status = av_frame_make_writable(e.pictures[i]);
            if (status < 0) fail("cannot allocate a picture", status);
        }
        // Slots share no converter, buffer or picture, so the workers need no lock; one SwsContext
        // must not be used by two threads at once.
        parallelFor(count, [&](unsigned int slot) {
            const std::uint8_t* frame = pixels[first + slot];
            std::uint8_t* padded = e.padded[slot].data();
            for (unsigned int y = 0; y < encodedHeight; ++y) {
                // For an odd height the extra row repeats the last one: with 5 rows, row 5 of the
                // padded picture is read from row 4.
                const std::uint8_t* from = frame + std::min(y, height - 1) * sourceRow;
                std::uint8_t* to = padded + y * paddedRow;
                std::memcpy(to, from, sourceRow);
                // For an odd width the last pixel is repeated in the extra column, which keeps a
                // dark edge from bleeding into the chroma. With 3 RGB pixels, bytes 6 to 8 are
                // copied to 9 to 11.
                if (encodedWidth != width) std::memcpy(to + sourceRow, to + sourceRow - channels, channels);
            }
            const std::uint8_t* const planes[1] = {padded};
            const int strides[1] = {static_cast<int>(paddedRow)};
            AVFrame* picture = e.pictures[slot];
            sws_scale(e.converters[slot], planes, strides, 0, static_cast<int>(encodedHeight), picture->data,
                      picture->linesize);
        });
        // Submission is serial and in input order, whichever worker finished first, because
        // timestamps must rise.
        for (unsigned int i = 0; i < count; ++i) {
            e.pictures[i]->pts = frames;
            const int status = avcodec_send_frame(e.context, e.pictures[i]);
            if (status < 0) fail("encoding failed", status);
            ++frames;
            // Emptying the encoder after every frame keeps its output from filling up, which would
            // make the next avcodec_send_frame refuse its input.
            drain(false);
        }
    }
}

void VideoWriter::finish()
{
    if (!encoder) throw RuntimeException("the video " + file.getTargetPath() + " is already finished", kIllegalArgumentException);
    // Thrown before anything is changed, so the writer stays open and frames can still be added.
    if (frames == 0) {
        throw RuntimeException("cannot write " + file.getTargetPath() + ": a video needs at least one frame",
                               kIllegalArgumentException);
    }
    // A null frame tells the encoder that no more input comes; drain(true) then collects the
    // frames it was still holding back.
    int status = avcodec_send_frame(encoder->context, nullptr);
    if (status < 0) fail("encoding failed", status);
    drain(true);
    status = av_write_trailer(encoder->format);
    if (status < 0) fail("cannot finish the container", status);
    // Write errors can stay hidden while data sits in the buffer, so it is flushed before the
    // error field is read.
    avio_flush(encoder->format->pb);
    if (encoder->format->pb->error < 0) fail("writing failed", encoder->format->pb->error);
    status = avio_closep(&encoder->format->pb);
    if (status < 0) fail("closing the file failed", status);
    // Releases all FFmpeg state before the commit and makes later calls to addFrames or finish
    // throw. A failure in any step above leaves the file uncommitted.
    encoder.reset();
    file.commit();
}

} // namespace com::velorn::volumeio
