#pragma once

#include <cstdint>

namespace vlmip {

// How much more memory this process may take, for planning work before it starts: the least of
// what the system has available without swapping (MemAvailable), what the process's control
// group allows beyond what it holds (memory.max or memory.limit_in_bytes), and what its
// address-space and data limits (RLIMIT_AS, RLIMIT_DATA, as ulimit -v and -d set them) leave
// beside what it has mapped. What cannot be read does not limit.
class MemoryLimit {
public:
    static std::uint64_t available();
};

} // namespace vlmip
