#include "ReadProgress.h"

#include <algorithm>

namespace com::velorn::volumeio {

ReadProgress::ReadProgress(const VolumeReadProgressCallback& c, bool l) : callback(c), large(l) {}

void ReadProgress::report(double fraction, const std::string& stage)
{
    if (!callback) return;
    std::lock_guard<std::mutex> lock(reporting);
    // A NaN fraction (nothing of nothing done) stays where the read was.
    last = std::clamp(fraction >= last ? fraction : last, last, 1.0);
    callback(VolumeReadProgress{last, stage, large});
}

std::string ReadProgress::megabytes(std::uint64_t bytes)
{
    return std::to_string(std::max<std::uint64_t>(1, (bytes + (std::uint64_t(1) << 19)) >> 20)) + " MB";
}

} // namespace com::velorn::volumeio
