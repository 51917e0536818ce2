/*
 * Works out how many more bytes the process can take by asking /proc, the control group files and
 * the resource limits, and keeping the smallest answer. Each source gives either a byte count or
 * the sentinel kUnlimited, the largest 64-bit value, so a source that cannot be read drops out of
 * the minimum without special handling. Nothing is kept between calls; the files are read afresh.
 */
#include "MemoryLimit.h"

#include <algorithm>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include <sys/resource.h>

namespace vlmip {

namespace {

constexpr std::uint64_t kUnlimited = std::numeric_limits<std::uint64_t>::max();

// The number after "key" on a line of a /proc file such as "MemAvailable:  23224788 kB", in
// bytes; kUnlimited when there is none.
std::uint64_t procField(const char* path, const std::string& key)
{
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        // The keys passed in end with their colon, so a longer field name with the same beginning
        // does not match.
        if (line.compare(0, key.size(), key) != 0) continue;
        std::istringstream fields(line.substr(key.size()));
        std::uint64_t kilobytes = 0;
        if (fields >> kilobytes) return kilobytes * 1024;
    }
    return kUnlimited;
}

// A file of one number ("max" where there is no limit).
std::uint64_t numberIn(const std::string& path)
{
    std::ifstream in(path);
    std::uint64_t value = 0;
    return in >> value ? value : kUnlimited;
}

// An absent limit is tested first, then unreadable use, which leaves the whole limit. Use can
// exceed a limit, and the unsigned subtraction would then wrap: limit 100 and use 130 must give 0.
std::uint64_t headroom(std::uint64_t limit, std::uint64_t used)
{
    if (limit == kUnlimited) return kUnlimited;
    if (used == kUnlimited) return limit;
    return used >= limit ? 0 : limit - used;
}

// The control group's limit less its use: version 2 ("0::/path") or version 1's memory
// controller ("N:memory:/path").
std::uint64_t controlGroupHeadroom()
{
    std::ifstream in("/proc/self/cgroup");
    std::string line;
    std::uint64_t least = kUnlimited;
    while (std::getline(in, line)) {
        // For "0::/a" the colons are at 1 and 2, so controllers is empty and path is "/a".
        const std::size_t first = line.find(':'), second = line.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos) continue;
        const std::string controllers = line.substr(first + 1, second - first - 1), path = line.substr(second + 1);
        if (controllers.empty()) {
            const std::string folder = "/sys/fs/cgroup" + path;
            least = std::min(least, headroom(numberIn(folder + "/memory.max"), numberIn(folder + "/memory.current")));
        } else if (controllers == "memory") {
            const std::string folder = "/sys/fs/cgroup/memory" + path;
            least = std::min(least, headroom(numberIn(folder + "/memory.limit_in_bytes"),
                                             numberIn(folder + "/memory.usage_in_bytes")));
        }
    }
    return least;
}

std::uint64_t resourceHeadroom(int resource, const char* mappedField)
{
    rlimit limit {};
    // rlim_cur is the soft limit, the one the kernel enforces.
    if (::getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kUnlimited;
    return headroom(static_cast<std::uint64_t>(limit.rlim_cur), procField("/proc/self/status", mappedField));
}

} // namespace

std::uint64_t MemoryLimit::available()
{
    return std::min({procField("/proc/meminfo", "MemAvailable:"), controlGroupHeadroom(),
                     resourceHeadroom(RLIMIT_AS, "VmSize:"), resourceHeadroom(RLIMIT_DATA, "VmData:")});
}

} // namespace vlmip
