#include "MemoryLimit.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include <sys/resource.h>

namespace {

std::uint64_t statusBytes(const std::string& key)
{
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);) {
        if (line.compare(0, key.size(), key) == 0) return std::stoull(line.substr(key.size())) * 1024;
    }
    return 0;
}

// In a child: 0 when, under a limit of what is mapped now and 96 MB more, about those 96 MB are
// said to be available.
int availableUnderALimit(int resource, const char* field)
{
    const std::uint64_t room = std::uint64_t(96) << 20;
    const rlimit limit{statusBytes(field) + room, RLIM_INFINITY};
    if (::setrlimit(resource, &limit) != 0) return 2;
    const std::uint64_t available = vlmip::MemoryLimit::available();
    return available <= room && available > room / 2 ? 0 : 1;
}

// A data limit (ulimit -d) leaves what it allows beyond what the process has mapped; an
// address-space limit (ulimit -v) likewise. Limits cannot be raised again, so each is set in a
// child of its own.
TEST(MemoryLimit, WhatTheLimitsLeaveIsAllThatIsAvailable)
{
    EXPECT_GT(vlmip::MemoryLimit::available(), std::uint64_t(1) << 20);
    for (const auto& [resource, field] : {std::pair<int, const char*>{RLIMIT_DATA, "VmData:"}, {RLIMIT_AS, "VmSize:"}}) {
        EXPECT_EXIT(std::exit(availableUnderALimit(resource, field)), ::testing::ExitedWithCode(0), "") << field;
    }
}

} // namespace
