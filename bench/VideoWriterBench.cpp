// A cine's video: the 360 frames of a turn of the CT angiography phantom in 512 x 512 (the
// tool's default input), encoded in segments on several encoders at once, against one encoder on
// every processor (the writer before segments) in the same run. x_one_encoder is the median
// ratio of the pairs' times, size_vs_one_encoder the ratio of the files' sizes.
#include "BenchVolumes.h"

#include <GxRendererMipProjection2D.h>

#include <vlVolumeIO/CtAngiographyPhantom.h>
#include <vlVolumeIO/VideoWriter.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using com::velorn::volumeio::VideoWriter;

constexpr unsigned int kSide = 512;

// The turn as a cine shows it: each frame's image through a bone-and-vessel window (W 660,
// L 370), drawn into a black viewport at its place.
const std::vector<std::vector<std::uint8_t>>& turnFrames()
{
    static const std::vector<std::vector<std::uint8_t>> frames = [] {
        const auto phantom = com::velorn::volumeio::CtAngiographyPhantom::generate();
        GxRendererMipProjection2D renderer;
        renderer.SetViewport(0, 0, kSide, kSide);
        renderer.SetVolume(phantom.get());
        std::vector<std::vector<std::uint8_t>> made;
        for (int angle = 0; angle < 360; ++angle) {
            renderer.SetAngularPosition(angle);
            const std::unique_ptr<GxRenderedImage> image(renderer.Render());
            const unsigned int w = image->getWidth(), h = image->getHeight();
            std::vector<std::uint8_t> bytes(std::size_t(w) * h);
            GxRendererBase::ApplyColourMap(image.get(), bytes.data(), 660.0, 370.0);
            std::vector<std::uint8_t> frame(std::size_t(kSide) * kSide, 0);
            for (unsigned int y = 0; y < h; ++y) {
                const int row = image->screenY + static_cast<int>(y);
                if (row < 0 || row >= static_cast<int>(kSide)) continue;
                for (unsigned int x = 0; x < w; ++x) {
                    const int column = image->screenX + static_cast<int>(x);
                    if (column >= 0 && column < static_cast<int>(kSide)) frame[std::size_t(row) * kSide + column] = bytes[std::size_t(y) * w + x];
                }
            }
            made.push_back(std::move(frame));
        }
        return made;
    }();
    return frames;
}

// Encodes the turn in batches of 30 frames, as the cine hands them over; returns the file's size.
std::uintmax_t encodeTurn(const std::string& path, const VideoWriter::Settings& settings)
{
    const auto& frames = turnFrames();
    VideoWriter video(path, kSide, kSide, 1, settings);
    for (std::size_t first = 0; first < frames.size(); first += 30) {
        std::vector<const std::uint8_t*> batch;
        for (std::size_t f = first; f < std::min(frames.size(), first + 30); ++f) batch.push_back(frames[f].data());
        video.addFrames(batch);
    }
    video.finish();
    const std::uintmax_t size = std::filesystem::file_size(path);
    std::filesystem::remove(path);
    return size;
}

void BM_VideoSegments(benchmark::State& state)
{
    const bool vp9 = state.range(0) == 1;
    const std::string folder = std::filesystem::temp_directory_path().string();
    const std::string path = folder + "/vlmip-bench-" + std::to_string(::getpid()) + (vp9 ? ".webm" : ".mp4");
    VideoWriter::Settings segmented, one;
    segmented.rateNumerator = one.rateNumerator = 50;
    segmented.rateDenominator = one.rateDenominator = 3;
    one.segmentFrames = 1u << 30;
    one.encoderThreads = com::velorn::getNumberOfProcessors();
    turnFrames();
    std::vector<double> ratios;
    std::uintmax_t segmentedBytes = 0, oneBytes = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        segmentedBytes = encodeTurn(path, segmented);
        const double time = bench::secondsSince(start);
        state.SetIterationTime(time);
        start = std::chrono::steady_clock::now();
        oneBytes = encodeTurn(path, one);
        ratios.push_back(time / bench::secondsSince(start));
    }
    state.counters["x_one_encoder"] = bench::median(ratios);
    state.counters["bytes"] = static_cast<double>(segmentedBytes);
    state.counters["size_vs_one_encoder"] = static_cast<double>(segmentedBytes) / static_cast<double>(oneBytes);
    state.counters["workers"] = com::velorn::getNumberOfProcessors();
}
BENCHMARK(BM_VideoSegments)
    ->ArgNames({"vp9"})
    ->Arg(0)
    ->Arg(1)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
