/*
 * Encodes synthetic moving ramps with VideoWriter and judges the resulting MP4 and WebM files from
 * outside, through the ffprobe and ffmpeg programs. Frames go in by addFrames(), in one call or
 * several, and the file appears under its name only after finish(). The ramp shifts with each
 * frame number, so comparing decoded pictures with their sources exposes lost, repeated or swapped
 * frames as well as poor quality. Tests work in a TemporaryFolder, whose listing also shows
 * whether partial files stay behind. Those that vary the number of processors change a setting
 * outside the writer and put it back afterwards.
 */
#include "VolumeFileFixtures.h"

#include <vlVolumeIO/VideoWriter.h>

#include <vlCore/Processors.h>
#include <vlCore/Throwable.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

using com::velorn::RuntimeException;
using com::velorn::volumeio::VideoWriter;
using namespace io_fixtures;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace {

// A smooth moving ramp, which a lossy codec keeps within a few grey levels.
std::vector<std::uint8_t> ramp(unsigned int width, unsigned int height, unsigned int channels, unsigned int frame)
{
    // Widening the first factor makes the whole product a size_t, so it can't wrap in unsigned
    // int.
    std::vector<std::uint8_t> pixels(std::size_t(width) * height * channels);
    for (unsigned int y = 0; y < height; ++y)
        for (unsigned int x = 0; x < width; ++x)
            for (unsigned int c = 0; c < channels; ++c) {
                // t runs from 0 to 339 and folds at 170, so values stay within 40 to 210 and wrap
                // without a jump: 339 gives 41, 0 gives 40. For x=10, y=20, frame=3, c=1, t is
                // 30+40+15+30 = 115 and the value 155. One frame later nearly every pixel differs
                // by 5.
                const unsigned int t = (x * 3 + y * 2 + frame * 5 + c * 30) % 340; // a triangle wave
                pixels[(std::size_t(y) * width + x) * channels + c] = static_cast<std::uint8_t>(40 + (t < 170 ? t : 340 - t));
            }
    return pixels;
}

// ffprobe's view of the file's one video stream: "codec,width,height,pix_fmt,rate,frames".
std::string probe(const std::string& path)
{
    // With -count_frames ffprobe decodes the stream, so the last field is the number of frames
    // really read, not one declared in the container.
    const CommandResult r = runCommand(shellQuote(VLMIP_FFPROBE) +
                                       " -v error -count_frames -select_streams v:0 -show_entries "
                                       "stream=codec_name,width,height,pix_fmt,r_frame_rate,nb_read_frames -of csv=p=0 " +
                                       shellQuote(path));
    // The output keeps its line end, which the caller adds to the expected text. A failure comes
    // back as text too, so that the comparison prints ffprobe's message.
    return r.exitCode == 0 ? r.out : "ffprobe failed: " + r.err;
}

// The frames as FFmpeg decodes them, grey or RGB, cropped to width x height.
std::vector<std::vector<std::uint8_t>> decode(const std::string& path, unsigned int width, unsigned int height,
                                              unsigned int channels, const std::string& folder)
{
    // Written into the test's own folder and overwritten by the next call (-y), so a check of the
    // folder's entries has to come before decoding.
    const std::string raw = folder + "/decoded.raw";
    // Converting to grey or RGB comes before the crop because those formats have no subsampled
    // chroma, so odd sizes can be cut exactly. The crop keeps the top left corner: a 37 x 23
    // picture encoded as 38 x 24 loses its padding column and row.
    const CommandResult r = runCommand(shellQuote(VLMIP_FFMPEG) + " -v error -y -i " + shellQuote(path) +
                                       " -vf format=" + (channels == 1 ? "gray" : "rgb24") + ",crop=" + std::to_string(width) + ":" + std::to_string(height) +
                                       ":0:0 -f rawvideo -pix_fmt " + (channels == 1 ? "gray" : "rgb24") + " " +
                                       shellQuote(raw));
    std::vector<std::vector<std::uint8_t>> frames;
    // An empty list stands for failure; callers assert the number of frames before they index it.
    if (r.exitCode != 0) return frames;
    const std::vector<char> bytes = readBytes(raw);
    const std::size_t size = std::size_t(width) * height * channels;
    // Bytes at the end that don't fill a whole frame are dropped, so a truncated decode shows as a
    // missing frame.
    for (std::size_t at = 0; at + size <= bytes.size(); at += size) {
        frames.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                            bytes.begin() + static_cast<std::ptrdiff_t>(at + size));
    }
    return frames;
}

// Mean absolute difference in grey levels. The vectors must not be empty, and b must be at least
// as long as a, whose length alone bounds the loop.
double meanDifference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b)
{
    double sum = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) sum += std::abs(int(a[i]) - int(b[i]));
    return sum / static_cast<double>(a.size());
}

// One encoding to check. The file's extension picks container and codec; width and height are
// those of the source, while the expected line holds the encoded size, rounded up to even.
struct VideoCase {
    const char* name;
    const char* file;
    unsigned int width, height, channels;
    const char* expected; // ffprobe's line
};

class VideoWriterFormats : public ::testing::TestWithParam<VideoCase> {};

// Takes 11 frames through writing, probing and decoding. The order matters: the folder is listed
// after the writer is gone but before decode() adds its raw file.
TEST_P(VideoWriterFormats, FFprobeSeesEveryFrameAtTheRateAndFFmpegDecodesThePictures)
{
    const VideoCase& c = GetParam();
    TemporaryFolder folder;
    const std::string path = folder.file(c.file);
    std::vector<std::vector<std::uint8_t>> frames;
    for (unsigned int f = 0; f < 11; ++f) frames.push_back(ramp(c.width, c.height, c.channels, f));
    {
        VideoWriter::Settings settings;
        settings.rateNumerator = 50; // a frame every 6 hundredths of a second
        settings.rateDenominator = 3;
        VideoWriter video(path, c.width, c.height, c.channels, settings);
        // In two calls of different lengths, as the cine hands them over.
        video.addFrames({frames[0].data(), frames[1].data(), frames[2].data()});
        std::vector<const std::uint8_t*> rest;
        // The second call gets the remaining 8 frames, so the writer has to carry its frame
        // numbering on from the first 3.
        for (unsigned int f = 3; f < frames.size(); ++f) rest.push_back(frames[f].data());
        video.addFrames(rest);
        EXPECT_THAT(folder.entries(), ::testing::Not(::testing::Contains(c.file))) << "nothing under the name yet";
        video.finish();
        EXPECT_EQ(video.getFrameCount(), 11u);
        // yuv420p shares one chroma sample among 2 x 2 pixels, hence the even width.
        EXPECT_EQ(video.getEncodedWidth() % 2, 0u);
    }
    // Exactly one entry: finish() has given the file its name and no temporary file remains beside
    // it.
    EXPECT_THAT(folder.entries(), ElementsAre(c.file));
    EXPECT_EQ(probe(path), std::string(c.expected) + "\n");

    const auto decoded = decode(path, c.width, c.height, c.channels, folder.path());
    ASSERT_EQ(decoded.size(), frames.size());
    for (std::size_t f = 0; f < frames.size(); ++f) {
        // A frame out of place by one would differ by nearly 5 levels, so the limit of 4 catches
        // wrong order as well as heavy loss.
        EXPECT_LT(meanDifference(decoded[f], frames[f]), 4.0) << "frame " << f;
    }
}

// The odd sizes cover the padding: 37 x 23 becomes 38 x 24, and 33 x 20 becomes 34 x 20, since 20
// is already even. "Turn.WEBM" shows that the extension's case doesn't matter.
INSTANTIATE_TEST_SUITE_P(
    Codecs, VideoWriterFormats,
    ::testing::Values(VideoCase{"GreyMp4", "turn.mp4", 64, 48, 1, "h264,64,48,yuv420p,50/3,11"},
                      VideoCase{"OddSizedRgbMp4", "turn.mp4", 37, 23, 3, "h264,38,24,yuv420p,50/3,11"},
                      VideoCase{"GreyWebm", "turn.webm", 64, 48, 1, "vp9,64,48,yuv420p,50/3,11"},
                      VideoCase{"OddSizedRgbWebm", "Turn.WEBM", 33, 20, 3, "vp9,34,20,yuv420p,50/3,11"}),
    [](const ::testing::TestParamInfo<VideoCase>& info) { return std::string(info.param.name); });

TEST(VideoWriter, TheMp4IndexComesFirstSoThatBrowsersPlayWhileLoading)
{
    TemporaryFolder folder;
    const std::vector<std::uint8_t> frame = ramp(32, 32, 1, 0);
    VideoWriter video(folder.file("a.mp4"), 32, 32, 1, VideoWriter::Settings{});
    // The same buffer may be passed twice in a call; it counts as two frames.
    video.addFrames({frame.data(), frame.data()});
    video.finish();
    const std::vector<char> bytes = readBytes(folder.file("a.mp4"));
    const std::string text(bytes.begin(), bytes.end());
    ASSERT_NE(text.find("moov"), std::string::npos);
    // "moov" is the box with the index and "mdat" the one with the coded pictures; a player needs
    // the first before it can use the second.
    EXPECT_LT(text.find("moov"), text.find("mdat")) << "fast start";
}

TEST(VideoWriter, ThreadedConversionGivesTheVideoOfOneWorker)
{
    TemporaryFolder folder;
    std::vector<std::vector<std::uint8_t>> frames;
    for (unsigned int f = 0; f < 7; ++f) frames.push_back(ramp(40, 30, 3, f));
    std::vector<const std::uint8_t*> pointers;
    for (const auto& f : frames) pointers.push_back(f.data());
    const unsigned int processors = com::velorn::getNumberOfProcessors();
    std::vector<std::string> paths;
    for (const char* name : {"a.mp4", "b.webm"}) {
        // The paths end up as MP4 with 1 and 3 workers at 0 and 1, then WebM with 1 and 3 at 2 and
        // 3; the comparisons below rely on this order.
        for (unsigned int workers : {1u, 3u}) {
            com::velorn::setNumberOfProcessors(workers);
            paths.push_back(folder.file(std::to_string(paths.size()) + name));
            VideoWriter::Settings settings;
            // One encoder thread in every run leaves the conversion workers as the only
            // difference.
            settings.encoderThreads = 1;
            VideoWriter video(paths.back(), 40, 30, 3, settings);
            video.addFrames(pointers);
            video.finish();
        }
    }
    // Put back before the first ASSERT, which would leave the test early.
    com::velorn::setNumberOfProcessors(processors);
    // libvpx with one thread makes the same file from the same pictures.
    EXPECT_TRUE(readBytes(paths[2]) == readBytes(paths[3])) << "WebM with 1 and 3 converting workers";
    // x264 does not always, even with one thread (two encodes of the same pictures in one process
    // can differ in their bits), so the H.264 files are compared as pictures: a fault in the
    // parallel conversion (a frame from the wrong worker, out of order, stale) moves the ramp by
    // 5 levels a frame, where two encodes of the same pictures were seen to differ by under 1.
    const auto one = decode(paths[0], 40, 30, 3, folder.path());
    // Reuses the raw file of the decode before, whose frames are already in memory.
    const auto three = decode(paths[1], 40, 30, 3, folder.path());
    ASSERT_EQ(one.size(), frames.size());
    ASSERT_EQ(three.size(), frames.size());
    for (std::size_t f = 0; f < frames.size(); ++f) EXPECT_LT(meanDifference(one[f], three[f]), 2.0) << "frame " << f;
}

TEST(VideoWriter, BadSettingsAndUnfinishedVideosLeaveNoFile)
{
    TemporaryFolder folder;
    const std::vector<std::uint8_t> frame = ramp(16, 16, 1, 0);
    EXPECT_THROW(VideoWriter(folder.file("a.avi"), 16, 16, 1, VideoWriter::Settings{}), RuntimeException);
    // The extension has to match as a whole; beginning with "mp4" is not enough.
    EXPECT_THROW(VideoWriter(folder.file(".mp4x"), 16, 16, 1, VideoWriter::Settings{}), RuntimeException);
    EXPECT_THROW(VideoWriter(folder.file("a.mp4"), 0, 16, 1, VideoWriter::Settings{}), RuntimeException);
    EXPECT_THROW(VideoWriter(folder.file("a.mp4"), 16, 16, 2, VideoWriter::Settings{}), RuntimeException);
    VideoWriter::Settings tooLossy;
    // The upper limit of quality depends on the codec: 52 is refused for H.264, while 63 is
    // accepted for VP9 below.
    tooLossy.quality = 52;
    EXPECT_THROW(VideoWriter(folder.file("a.mp4"), 16, 16, 1, tooLossy), RuntimeException);
    tooLossy.quality = 63;
    // This writer is valid but destroyed at once without a frame, and must leave nothing either.
    EXPECT_NO_THROW(VideoWriter(folder.file("a.webm"), 16, 16, 1, tooLossy)) << "VP9 goes to 63";
    VideoWriter::Settings noRate;
    noRate.rateNumerator = 0;
    EXPECT_THROW(VideoWriter(folder.file("a.mp4"), 16, 16, 1, noRate), RuntimeException);
    {
        VideoWriter video(folder.file("b.mp4"), 16, 16, 1, VideoWriter::Settings{});
        video.addFrames({frame.data()});
    } // destroyed before finish(), as when rendering fails half way
    {
        VideoWriter video(folder.file("c.webm"), 16, 16, 1, VideoWriter::Settings{});
        EXPECT_THROW(video.finish(), RuntimeException) << "no frame";
        EXPECT_THROW(video.addFrames({nullptr}), RuntimeException);
    }
    EXPECT_THROW(VideoWriter(folder.file("missing/a.mp4"), 16, 16, 1, VideoWriter::Settings{}), RuntimeException);
    // A single check at the end covers every attempt above, refused, abandoned or failed in
    // finish().
    EXPECT_THAT(folder.entries(), IsEmpty());
}

TEST(VideoWriter, NamesThatLookLikeOtherProtocolsAreFiles)
{
    TemporaryFolder folder;
    const std::vector<std::uint8_t> frame = ramp(16, 16, 1, 0);
    // FFmpeg takes a prefix such as "pipe:" for a protocol, "pipe:1" being standard output; here
    // it has to end up as part of a file name.
    const std::string name = "pipe:1.mp4";
    VideoWriter video(folder.file(name), 16, 16, 1, VideoWriter::Settings{});
    video.addFrames({frame.data()});
    video.finish();
    EXPECT_THAT(folder.entries(), ElementsAre(name));
}

// What ffprobe reads of each packet of the stream: its frame number (pts in frames), whether it
// is a key frame, and whether its decoding time came after the one before.
struct ProbedPackets {
    std::vector<long long> keyFrames;
    std::size_t count = 0;
    // Stays true if no packet is read, so it means something only together with count.
    bool decodingTimesRise = true;
};

// ffprobe's exit code is not looked at: a failed run gives no packets, which the caller's check of
// count reveals.
ProbedPackets probePackets(const std::string& path, int rateNumerator, int rateDenominator)
{
    const CommandResult r = runCommand(shellQuote(VLMIP_FFPROBE) +
                                       " -v error -select_streams v:0 -show_entries packet=pts_time,dts_time,flags "
                                       "-of csv=p=0 " + shellQuote(path));
    ProbedPackets p;
    // Below any real time, because the first decoding time can be negative when B-frames are
    // reordered.
    double lastDts = -1e300;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        double pts = 0.0, dts = 0.0;
        char flags[16] = {};
        // The width 15 leaves room for the terminator in flags. Lines without both times, such as
        // "N/A", are skipped and not counted.
        if (std::sscanf(line.c_str(), "%lf,%lf,%15s", &pts, &dts, flags) != 3) continue;
        ++p.count;
        // Equal times count as a failure too.
        if (!(dts > lastDts)) p.decodingTimesRise = false;
        lastDts = dts;
        // Seconds times rate give the frame number: 0.24 s at 50/3 is frame 4. Rounding absorbs
        // the limited precision of the printed time.
        if (flags[0] == 'K') p.keyFrames.push_back(std::llround(pts * rateNumerator / rateDenominator));
    }
    return p;
}

std::vector<std::vector<std::uint8_t>> rampFrames(unsigned int count, unsigned int width, unsigned int height,
                                                  unsigned int channels)
{
    std::vector<std::vector<std::uint8_t>> frames;
    for (unsigned int f = 0; f < count; ++f) frames.push_back(ramp(width, height, channels, f));
    return frames;
}

// The pointers borrow from frames, which must outlive them unchanged.
std::vector<const std::uint8_t*> pointersTo(const std::vector<std::vector<std::uint8_t>>& frames)
{
    std::vector<const std::uint8_t*> pointers;
    for (const auto& f : frames) pointers.push_back(f.data());
    return pointers;
}

class VideoWriterSegments : public ::testing::TestWithParam<const char*> {};

// Segments encoded apart, each from a key frame, join into one stream that FFmpeg decodes
// without a word of complaint: every frame once, in order, rising decoding times (B-frames of
// H.264 included), a key frame where each segment begins.
TEST_P(VideoWriterSegments, JoinIntoOneStreamThatDecodesWithoutAnError)
{
    TemporaryFolder folder;
    const std::string path = folder.file(GetParam());
    // With segments of 4, 14 frames make 4 + 4 + 4 + 2, so a short last segment is covered too.
    const auto frames = rampFrames(14, 64, 48, 1);
    VideoWriter::Settings settings;
    settings.rateNumerator = 50;
    settings.rateDenominator = 3;
    settings.segmentFrames = 4;
    {
        VideoWriter video(path, 64, 48, 1, settings);
        EXPECT_EQ(video.getSegmentFrames(), 4u);
        const auto all = pointersTo(frames);
        // Splitting after 5 frames ends the first call one frame into the second segment, so a
        // segment is filled across two calls.
        video.addFrames(std::vector<const std::uint8_t*>(all.begin(), all.begin() + 5));
        video.addFrames(std::vector<const std::uint8_t*>(all.begin() + 5, all.end()));
        video.finish();
    }
    const ProbedPackets packets = probePackets(path, 50, 3);
    EXPECT_EQ(packets.count, frames.size());
    // The list must match exactly, so an extra key frame inside a segment fails as well.
    EXPECT_THAT(packets.keyFrames, ElementsAre(0, 4, 8, 12));
    EXPECT_TRUE(packets.decodingTimesRise);
    // Decodes everything to nowhere; -xerror turns a decoding error into a failing exit code, and
    // at this log level stderr holds errors only.
    const CommandResult check =
        runCommand(shellQuote(VLMIP_FFMPEG) + " -v error -xerror -i " + shellQuote(path) + " -f null -");
    EXPECT_EQ(check.exitCode, 0);
    EXPECT_THAT(check.err, IsEmpty()) << "FFmpeg reports nothing wrong";
    const auto decoded = decode(path, 64, 48, 1, folder.path());
    ASSERT_EQ(decoded.size(), frames.size());
    for (std::size_t f = 0; f < frames.size(); ++f) EXPECT_LT(meanDifference(decoded[f], frames[f]), 4.0) << "frame " << f;
}

INSTANTIATE_TEST_SUITE_P(Codecs, VideoWriterSegments, ::testing::Values("turn.mp4", "turn.webm"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             // Cuts off "turn.", because a test name can't contain a dot; a new
                             // file name needs a prefix of the same length.
                             return std::string(info.param).substr(5);
                         });

// The file depends on the frames and the settings alone: any number of processors (the colour
// conversion's workers) and of segments encoded at once gives the same bytes, for both codecs,
// whatever the heap held before (x264's AVX-512 kernels, which read memory they never wrote on
// these ramps, are not used).
TEST(VideoWriterThreaded, TheSameFramesMakeTheSameBytesForAnyNumberOfWorkers)
{
    TemporaryFolder folder;
    // 23 frames give segments of 5, 5, 5, 5 and 3 but arrive in calls of 6, 6, 6 and 5, so no call
    // but the last ends where a segment does.
    const auto frames = rampFrames(23, 40, 30, 3);
    const unsigned int processors = com::velorn::getNumberOfProcessors();
    for (const char* name : {"a.mp4", "a.webm"}) {
        std::vector<std::vector<char>> files;
        // Pairs of conversion workers and segments encoded at once. The first, with one of each,
        // is the reference for the rest.
        for (const auto& [workers, atOnce] : {std::pair<unsigned int, unsigned int>{1, 1}, {4, 0}, {3, 2}, {1, 0}}) {
            com::velorn::setNumberOfProcessors(workers);
            const std::string path = folder.file(std::to_string(files.size()) + name);
            VideoWriter::Settings settings;
            settings.segmentFrames = 5;
            settings.concurrentSegments = atOnce;
            VideoWriter video(path, 40, 30, 3, settings);
            const auto all = pointersTo(frames);
            for (std::size_t first = 0; first < all.size(); first += 6) {
                video.addFrames(std::vector<const std::uint8_t*>(all.begin() + first,
                                                                 all.begin() + std::min(all.size(), first + 6)));
            }
            video.finish();
            // Read while the writer still exists, so finish() alone must have completed the file.
            files.push_back(readBytes(path));
        }
        com::velorn::setNumberOfProcessors(processors);
        for (std::size_t i = 1; i < files.size(); ++i) EXPECT_TRUE(files[i] == files[0]) << name << " run " << i;
    }
}

} // namespace
