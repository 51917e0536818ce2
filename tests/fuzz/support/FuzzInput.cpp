/*
 * Turns raw fuzz input into files on disk and into arguments for calls. The folder functions share
 * one temporary directory, made at the first request, and the write and split functions prepare
 * what goes into it. The ByteReader methods draw from one position that moves forward, so the
 * order of calls decides which byte means what. A failed check ends the process through require.
 */
#include "FuzzInput.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <stdexcept>

#include <unistd.h>

namespace fuzz_support {

namespace fs = std::filesystem;

namespace {

struct Scratch {
    std::string path;

    Scratch()
    {
        std::error_code error;
        // The overload with an error code answers false for a missing path instead of throwing, so
        // a system without it falls back to the temporary folder.
        const fs::path base = fs::is_directory("/dev/shm", error) ? fs::path("/dev/shm") : fs::temp_directory_path();
        std::string pattern = (base / "vlmip-fuzz-XXXXXX").string();
        // mkdtemp writes the chosen name over the X's in place, so pattern must be a writable
        // buffer and is the real path afterwards.
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a scratch folder");
        path = pattern;
    }
    ~Scratch()
    {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

} // namespace

const std::string& scratchFolder()
{
    // Built at the first call; if the constructor throws, the next call tries again.
    static const Scratch scratch;
    return scratch.path;
}

void clearScratchFolder()
{
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(scratchFolder(), ignored)) fs::remove_all(entry.path(), ignored);
}

void writeFile(const std::string& path, const std::uint8_t* data, std::size_t size)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) throw std::runtime_error("cannot write " + path);
    // With size 0 nothing is passed to fwrite, so data may be null and an empty file is made.
    const bool written = size == 0 || std::fwrite(data, 1, size, file) == size;
    // fclose comes first so that the handle is released after a short write too; buffered bytes
    // may fail only at this point.
    if (std::fclose(file) != 0 || !written) throw std::runtime_error("cannot write " + path);
}

void writeFile(const std::string& path, const std::string& bytes)
{
    writeFile(path, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

std::vector<std::string> splitInTwo(const std::uint8_t* data, std::size_t size)
{
    if (size < 2) return {std::string(), std::string(reinterpret_cast<const char*>(data), size)};
    const std::size_t rest = size - 2;
    // The bytes 03 00 a b c d e give "abc" and "de"; a length of ff ff is cut to 5 and leaves the
    // second part empty.
    const std::size_t first = std::min<std::size_t>(data[0] | (std::size_t(data[1]) << 8), rest);
    const char* bytes = reinterpret_cast<const char*>(data + 2);
    return {std::string(bytes, first), std::string(bytes + first, rest - first)};
}

std::int64_t ByteReader::integer(std::int64_t low, std::int64_t high)
{
    // For low -2 and high 5 the span is 8, so a byte of 11 gives 11 % 8 = 3 and the result 1. A
    // span of exactly 256 still takes one byte.
    const std::uint64_t span = static_cast<std::uint64_t>(high - low) + 1;
    std::uint64_t raw = byte();
    if (span > 256) {
        for (int shift = 8; shift < 32; shift += 8) raw |= std::uint64_t(byte()) << shift;
    }
    return low + static_cast<std::int64_t>(span == 0 ? raw : raw % span);
}

double ByteReader::number()
{
    static const double kTable[] = {
        0.0, -0.0, 1.0, -1.0, 0.5, -0.5, 2.0, 3.0, 10.0, 30.0, 45.0, 90.0, 179.4, 179.5, 179.6, 180.0, 270.0, 359.5,
        360.0, 450.0, -90.0, -180.0, -360.0, 720.0, 0.25, 4.0, 1e-6, 1e6, 1e-300, 4.9e-324, 2.2250738585072014e-308,
        1e300, -1e300, std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(),
        std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
        std::numeric_limits<double>::quiet_NaN(), 2147483647.0, 2147483648.0, -2147483648.0, -2147483649.0,
        4294967295.0, 4294967296.0, 9007199254740993.0, 1e20, 1e38, -1e38, 3.4e38, 65535.0, 65536.0, 1e10, -1e10,
        0.1, 1.5, 2.5e-5, 1024.0, -1024.0, 1e-12, 7.0, 11.0, 100.0, 512.0, 1e15};
    constexpr std::size_t kEntries = sizeof(kTable) / sizeof(kTable[0]);
    const std::uint8_t tag = byte();
    // The table has 64 entries, so 0x40 to 0x7f repeat 0x00 to 0x3f. Reordering it changes what
    // existing seeds mean.
    if (tag < 0x80) return kTable[tag % kEntries];
    if (tag < 0xc0) return static_cast<double>(static_cast<int>(tag) - 0x90);
    if (tag < 0xf0) {
        const auto sixteenths = static_cast<std::int16_t>(byte() | (byte() << 8));
        return sixteenths / 16.0;
    }
    std::uint64_t bits = 0;
    for (int shift = 0; shift < 64; shift += 8) bits |= std::uint64_t(byte()) << shift;
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

bool tracing()
{
    static const bool on = std::getenv("VLMIP_FUZZ_TRACE") != nullptr;
    return on;
}

GxVector3D<double> ByteReader::vector()
{
    // Declarators are evaluated left to right, which fixes the byte order; calls placed directly
    // in an argument list would have no fixed order.
    const double x = number(), y = number(), z = number();
    return GxVector3D<double>(x, y, z);
}

double ByteReader::spacing()
{
    static const double kSane[] = {1.0, 0.5, 0.7, 1.25, 2.0, 3.0, 0.3};
    const std::uint8_t kind = byte();
    if (kind < 0xc0) return kSane[kind % (sizeof(kSane) / sizeof(kSane[0]))];
    return number();
}

std::vector<std::pair<double, double>> ByteReader::rescalePairs(unsigned int slices)
{
    std::vector<std::pair<double, double>> pairs;
    switch (byte() % 4) {
    case 0: pairs.assign(slices, {1.0, -1024.0}); break;
    case 1: {
        const double slope = number(), intercept = number();
        pairs.assign(slices, {slope, intercept});
        break;
    }
    case 2:
        for (unsigned int z = 0; z < slices; ++z) {
            const double slope = number(), intercept = number();
            pairs.emplace_back(slope, intercept);
        }
        break;
    // The count is at most slices - 1; with no slices the modulo is avoided and no further byte is
    // read.
    default: pairs.assign(slices > 0 ? byte() % slices : 0, {1.0, 0.0}); break;
    }
    return pairs;
}

void require(bool holds, const std::string& what)
{
    if (holds) return;
    std::fprintf(stderr, "property broken: %s\n", what.c_str());
    std::abort();
}

} // namespace fuzz_support
