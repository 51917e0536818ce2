#pragma once

// What the fuzz targets share: a scratch folder for the files a reader is handed, and the
// split of one input into several files.

#include <vlCore/Throwable.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzz_support {

// A folder of this process's own (in /dev/shm when there is one, for speed), emptied by
// clearScratchFolder and removed when the process ends.
const std::string& scratchFolder();
void clearScratchFolder();

void writeFile(const std::string& path, const std::uint8_t* data, std::size_t size);
void writeFile(const std::string& path, const std::string& bytes);

// Two files from one input: the first two bytes, little endian, give the length of the first
// (cut to what follows them), the rest is the second.
std::vector<std::string> splitInTwo(const std::uint8_t* data, std::size_t size);

// Runs a reader: a refusal (an exception of the vlCore family) is an answer, anything else
// (another exception, a crash, a sanitizer report, a leak) is a finding.
template <class Read>
void readExpectingOnlyRefusals(Read&& read)
{
    try {
        read();
    } catch (const com::velorn::Throwable&) {
    }
}

} // namespace fuzz_support
