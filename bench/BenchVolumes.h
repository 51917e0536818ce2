#pragma once

// The volumes the benchmarks run on, and the plain reads they are measured against.

#include <vlCore/Processors.h>
#include <vlImage/MedicalVolume.h>

#include <boost/function.hpp>
#include <boost/thread/thread.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

namespace bench {

using com::velorn::imaging::MedicalVolume;

// A CT-like phantom of nx x ny x nz voxels, spacing (0.7, 0.7, 1.0), rescale (1, -1024): air
// around an elliptic body of soft tissue with noise, and two bright bone columns. The noise
// makes the running maxima keep changing, as they do on a scan.
inline std::unique_ptr<MedicalVolume<unsigned short>> makePhantom(unsigned int nx, unsigned int ny, unsigned int nz)
{
    auto volume = std::make_unique<MedicalVolume<unsigned short>>();
    volume->setDimension(nx, ny, nz);
    volume->setSpacing(0.7, 0.7, 1.0);
    volume->setUniformRescale(1.0, -1024.0);
    std::uint32_t state = 2463534242u;
    const auto noise = [&state]() { // xorshift32
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    };
    const double cx = nx * 0.5, cy = ny * 0.5;
    for (unsigned int z = 0; z < nz; ++z) {
        for (unsigned int y = 0; y < ny; ++y) {
            for (unsigned int x = 0; x < nx; ++x) {
                const double u = (x - cx) / (0.45 * nx), v = (y - cy) / (0.35 * ny);
                const double bone = std::min((x - 0.35 * nx) * (x - 0.35 * nx) + (y - cy) * (y - cy),
                                             (x - 0.65 * nx) * (x - 0.65 * nx) + (y - cy) * (y - cy));
                unsigned int value = noise() % 40;
                if (u * u + v * v < 1.0) value += 1000 + (noise() % 80);
                if (bone < 0.0025 * nx * nx) value += 1000 + (z * 7 + noise() % 200);
                volume->setVoxel(x, y, z, static_cast<unsigned short>(value));
            }
        }
    }
    return volume;
}

// The 512 x 512 x 256 phantom, made once and shared by every benchmark.
inline const MedicalVolume<unsigned short>& largePhantom()
{
    static const std::unique_ptr<MedicalVolume<unsigned short>> volume = makePhantom(512, 512, 256);
    return *volume;
}

// Sums the voxels of slices [first, end) through the flat layout, as the projection's fast path
// reads them.
struct SliceSum {
    const unsigned short* voxels;
    std::size_t sliceSize;
    unsigned int first;
    unsigned int end;
    std::uint64_t* result;

    void operator()() const
    {
        std::uint64_t total = 0;
        for (unsigned int z = first; z < end; ++z) {
            const unsigned short* slice = voxels + z * sliceSize;
            for (std::size_t start = 0; start < sliceSize; start += 65536) {
                const std::size_t stop = std::min(sliceSize, start + 65536);
                std::uint32_t partial = 0; // 65536 voxels of at most 65535 fit
                for (std::size_t i = start; i < stop; ++i) partial += slice[i];
                total += partial;
            }
        }
        *result = total;
    }
};

// One plain read of every voxel of a contiguous volume on getNumberOfProcessors() threads, the
// slices split as the projection splits them (chunk = slices / n + 1).
inline std::uint64_t readAllVoxels(const MedicalVolume<unsigned short>& volume)
{
    const unsigned int workers = com::velorn::getNumberOfProcessors();
    const unsigned int slices = volume.getDimensionZ();
    const unsigned int chunk = slices / workers + 1;
    const std::size_t sliceSize = std::size_t(volume.getDimensionX()) * volume.getDimensionY();
    std::unique_ptr<std::uint64_t[]> sums(new std::uint64_t[workers]());
    boost::thread_group threads;
    unsigned int end = 0;
    for (unsigned int t = 0; t < workers; ++t) {
        const unsigned int first = end;
        end = std::min(first + chunk, slices);
        threads.create_thread(
            boost::function0<void>(SliceSum{volume.getContiguousData(), sliceSize, first, end, &sums[t]}));
    }
    threads.join_all();
    std::uint64_t total = 0;
    for (unsigned int t = 0; t < workers; ++t) total += sums[t];
    return total;
}

// Sets the processor count for one benchmark and restores the detected count when it ends.
struct ProcessorCount {
    explicit ProcessorCount(unsigned int count) { com::velorn::setNumberOfProcessors(count); }
    ~ProcessorCount() { com::velorn::setNumberOfProcessors(0); }
};

inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

inline double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace bench
