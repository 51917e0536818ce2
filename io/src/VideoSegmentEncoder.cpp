#include "VideoSegmentEncoder.h"

#include <vlVolumeIO/IOErrors.h>

#include <vlCore/Throwable.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

namespace com::velorn::volumeio {

namespace {

[[noreturn]] void fail(const std::string& what, int error)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    if (error < 0) av_strerror(error, text, sizeof text);
    throw RuntimeException(what + (error < 0 ? std::string(": ") + text : std::string()), kIOException);
}

void describePictures(AVCodecContext* context, const VideoSegmentEncoder::Format& format)
{
    context->width = format.width;
    context->height = format.height;
    context->pix_fmt = AV_PIX_FMT_YUV420P;
    context->time_base = AVRational{format.rateDenominator, format.rateNumerator};
    context->framerate = AVRational{format.rateNumerator, format.rateDenominator};
    context->sample_aspect_ratio = AVRational{1, 1};
    context->color_range = AVCOL_RANGE_MPEG;
    context->colorspace = AVCOL_SPC_BT709;
    context->color_primaries = AVCOL_PRI_BT709;
    context->color_trc = AVCOL_TRC_BT709;
    context->thread_count = static_cast<int>(format.threads);
    context->bit_rate = 0; // constant quality
    if (format.globalHeader) context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
}

// x264's AVX-512 kernels read memory they never wrote: the same pictures then encode to other
// bits as the heap holds other bytes (seen on 160 x 128 turns of ch2 and on small synthetic
// ramps, whose bits changed with MALLOC_PERTURB_; valgrind, which runs the AVX2 kernels, finds
// nothing). Where the processor has AVX-512 (and so AVX2, FMA3 and BMI2, which the kernels x264
// keeps need), x264 is held to its AVX2 kernels, at about 8% more of its time; elsewhere it
// chooses for itself.
bool holdX264ToAvx2()
{
#if defined(__x86_64__) || defined(__i386__)
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") &&
           __builtin_cpu_supports("bmi2");
#else
    return false;
#endif
}

AVDictionary* encoderOptions(const VideoSegmentEncoder::Format& format)
{
    AVDictionary* options = nullptr;
    av_dict_set_int(&options, "crf", format.quality, 0);
    if (format.codec == VideoWriter::Codec::H264) {
        // Measured on a 360-frame turn of 512 x 512 frames: "veryfast" encodes in about 0.65 times
        // the time of "medium" for a file under 2% larger; the faster presets double its size.
        av_dict_set(&options, "preset", "veryfast", 0);
        av_dict_set(&options, "profile", "high", 0);
        if (holdX264ToAvx2()) av_dict_set(&options, "x264-params", "asm=AVX2", 0);
    } else {
        av_dict_set(&options, "deadline", "good", 0);
        av_dict_set(&options, "cpu-used", "4", 0);
        av_dict_set(&options, "row-mt", "1", 0);
    }
    return options;
}

} // namespace

VideoSegmentEncoder::VideoSegmentEncoder(const Format& format)
{
    const char* encoderName = format.codec == VideoWriter::Codec::H264 ? "libx264" : "libvpx-vp9";
    const AVCodec* found = avcodec_find_encoder_by_name(encoderName);
    if (found == nullptr) fail(std::string("this FFmpeg has no ") + encoderName + " encoder", 0);
    context = avcodec_alloc_context3(found);
    packet = av_packet_alloc();
    if (context == nullptr || packet == nullptr) {
        release();
        throw RuntimeException("out of memory for a video encoder", kOutOfMemoryError);
    }
    describePictures(context, format);
    AVDictionary* options = encoderOptions(format);
    const int status = avcodec_open2(context, found, &options);
    av_dict_free(&options);
    if (status < 0) {
        release();
        fail(std::string("cannot open the ") + encoderName + " encoder", status);
    }
}

VideoSegmentEncoder::~VideoSegmentEncoder()
{
    release();
}

void VideoSegmentEncoder::release() noexcept
{
    for (AVPacket*& p : packets) av_packet_free(&p);
    packets.clear();
    av_packet_free(&packet);
    avcodec_free_context(&context);
}

void VideoSegmentEncoder::collect(bool flushing)
{
    for (;;) {
        const int status = avcodec_receive_packet(context, packet);
        if (status == AVERROR(EAGAIN) && !flushing) return;
        if (status == AVERROR_EOF) return;
        if (status < 0) fail("encoding failed", status);
        AVPacket* kept = av_packet_alloc();
        if (kept == nullptr) throw RuntimeException("out of memory for a video packet", kOutOfMemoryError);
        av_packet_move_ref(kept, packet);
        packets.push_back(kept);
    }
}

void VideoSegmentEncoder::encode(const AVFrame* picture)
{
    const int status = avcodec_send_frame(context, picture);
    if (status < 0) fail("encoding failed", status);
    collect(false);
}

void VideoSegmentEncoder::finish()
{
    const int status = avcodec_send_frame(context, nullptr);
    if (status < 0) fail("encoding failed", status);
    collect(true);
}

std::vector<AVPacket*> VideoSegmentEncoder::takePackets()
{
    std::vector<AVPacket*> taken;
    taken.swap(packets);
    return taken;
}

std::vector<std::uint8_t> VideoSegmentEncoder::streamHeaders() const
{
    if (context->extradata == nullptr) return {};
    return std::vector<std::uint8_t>(context->extradata, context->extradata + context->extradata_size);
}

} // namespace com::velorn::volumeio
