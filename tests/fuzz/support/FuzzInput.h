#pragma once

// What the fuzz targets share: a scratch folder for the files a reader is handed, and the
// split of one input into several files.

#include <vlCore/Throwable.h>
#include <vlMath/GxVector3D.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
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

// Reads an input front to back as the arguments of calls, so that seeds can be written by hand:
// every value takes its bytes in order, and an exhausted input reads as zeros.
class ByteReader {
public:
    ByteReader(const std::uint8_t* data, std::size_t size) : data(data), size(size) {}

    bool empty() const { return position >= size; }
    std::uint8_t byte() { return position < size ? data[position++] : 0; }
    bool flag() { return (byte() & 1) != 0; }
    // A whole number in [low, high]: one byte for a span below 256, else four, little endian.
    std::int64_t integer(std::int64_t low, std::int64_t high);
    // A double, by its first byte: below 0x80 an entry of the table of values that break
    // arithmetic (signed zeros, halves, whole turns, subnormals, the int and float limits,
    // infinities, NaN), 0x80 to 0xbf the whole number byte - 0x90, 0xc0 to 0xef the next two
    // bytes as a signed number of sixteenths, and from 0xf0 the next eight bytes as a double's
    // bits (any NaN among them).
    double number();
    // Three numbers.
    GxVector3D<double> vector();
    // A voxel spacing: mostly one a scanner gives (the first byte below 0xc0), else number().
    double spacing();
    // Rescale pairs (slope, intercept) for a volume of slices slices, by the first byte: the
    // CT pair (1, -1024) for every slice, one pair of any numbers for every slice, any numbers
    // slice by slice, or fewer pairs than slices (the next byte's count below slices).
    std::vector<std::pair<double, double>> rescalePairs(unsigned int slices);

private:
    const std::uint8_t* data;
    std::size_t size;
    std::size_t position = 0;
};

// Whether VLMIP_FUZZ_TRACE is set: the targets that make calls then say each call and each
// refusal on standard error, to read an input by.
bool tracing();

// A property of the code under test that the input broke: says what and aborts, which libFuzzer
// reports as a crash with this input.
void require(bool holds, const std::string& what);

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
