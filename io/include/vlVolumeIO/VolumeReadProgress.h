#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace com::velorn::volumeio {

// How far a read has come, for a progress line. The readers report as they go, a few hundred
// times a read at most and never per voxel: a DICOM folder after each file it looks through and
// each image it decodes, a NIfTI file after each piece of a few megabytes it reads or inflates.
struct VolumeReadProgress {
    double fraction = 0.0; // of the whole read, 0 to 1: never less than the call before, 1 at the end
    std::string stage;     // what is being done: "looking through 480 files", "inflating 96 MB"
    // Whether the read is large enough for a progress line to be worth showing: a folder of at
    // least kManyFiles files, a plain NIfTI file of at least kManyBytes of voxels, a compressed
    // one of at least kManyInflatedBytes to inflate. The same on every call of a read.
    bool large = false;

    static constexpr std::size_t kManyFiles = 100;
    static constexpr std::uint64_t kManyBytes = std::uint64_t(256) << 20;
    static constexpr std::uint64_t kManyInflatedBytes = std::uint64_t(32) << 20;
};

// Called one call at a time, on the reading thread or one of the workers it waits for; what it
// throws stops the read.
using VolumeReadProgressCallback = std::function<void(const VolumeReadProgress&)>;

} // namespace com::velorn::volumeio
