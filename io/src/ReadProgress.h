#pragma once

#include <vlVolumeIO/VolumeReadProgress.h>

#include <mutex>
#include <string>

namespace com::velorn::volumeio {

// A reader's side of VolumeReadOptions::progress: the callback sees fractions that never
// decrease and one call at a time, whichever of the reader's workers reports; without a
// callback a report costs a test.
class ReadProgress {
public:
    // callback may be empty; it must outlive this. large: VolumeReadProgress::large.
    ReadProgress(const VolumeReadProgressCallback& callback, bool large);

    bool isListened() const { return static_cast<bool>(callback); }
    // fraction is clamped to what was reported before and to 1.
    void report(double fraction, const std::string& stage);
    // Reports 1: the read is done.
    void finish(const std::string& stage) { report(1.0, stage); }

    // "96 MB", whole megabytes (2^20 bytes), at least 1.
    static std::string megabytes(std::uint64_t bytes);

private:
    const VolumeReadProgressCallback& callback;
    bool large;
    std::mutex reporting;
    double last = 0.0;
};

} // namespace com::velorn::volumeio
