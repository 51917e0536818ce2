// Reading a 512 x 512 x 256 int16 NIfTI file (134 MB), as the tool reads its input, against what
// any reader has to do with the same file, measured in the same run: map the file and copy its
// voxels into a new array (nibabel's read-and-copy, in C++), or inflate it (zlib). Uncached runs
// drop the file from the page cache before each read (posix_fadvise, no privileges needed).
// The conversion alone is measured against a plain copy of the same bytes on every core.
//
// VLMIP_READ_BENCH_NIFTI names another .nii file to read (bench/read/compare_nibabel.sh gives
// the file it times nibabel on); its .gz beside it, if there is one, is read as the compressed
// file. Without it the benchmark writes the 512 x 512 x 256 phantom to a temporary folder.
#include "BenchVolumes.h"

#include <vlCore/ParallelRows.h>
#include <vlImage/GxMedicalVolumeEx.h>
#include <vlImage/ZeroedAllocator.h>
#include <vlVolumeIO/NiftiWriter.h>
#include <vlVolumeIO/StoredValueConverter.h>
#include <vlVolumeIO/VolumeReader.h>

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using com::velorn::imaging::MedicalVolume;

// The files read, made once; a folder the benchmark made goes when the program ends.
struct ReadFiles {
    std::string plain;
    std::string compressed; // empty when there is none
    std::string madeFolder;

    ~ReadFiles()
    {
        std::error_code ignored;
        if (!madeFolder.empty()) fs::remove_all(madeFolder, ignored);
    }
};

const ReadFiles& readFiles()
{
    static const ReadFiles files = [] {
        ReadFiles f;
        if (const char* given = std::getenv("VLMIP_READ_BENCH_NIFTI")) {
            f.plain = given;
            if (fs::exists(f.plain + ".gz")) f.compressed = f.plain + ".gz";
            return f;
        }
        f.madeFolder = (fs::temp_directory_path() / ("vlmip-read-bench-" + std::to_string(::getpid()))).string();
        fs::create_directories(f.madeFolder);
        f.plain = f.madeFolder + "/phantom.nii";
        f.compressed = f.madeFolder + "/phantom.nii.gz";
        com::velorn::volumeio::NiftiWriter::write(bench::largePhantom(), f.plain);
        com::velorn::volumeio::NiftiWriter::write(bench::largePhantom(), f.compressed);
        return f;
    }();
    return files;
}

// Drops the file's pages from the page cache, so that the next read comes from the disk (or
// from what the disk's own cache holds).
void dropFromCache(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

std::uint64_t fileSize(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
}

template <class Read>
void timeReads(benchmark::State& state, const std::string& path, bool cached, Read&& read)
{
    if (path.empty()) {
        state.SkipWithError("no such file to read");
        return;
    }
    dropFromCache(path);
    for (auto _ : state) {
        if (!cached) {
            state.PauseTiming();
            dropFromCache(path);
            state.ResumeTiming();
        }
        auto result = read();
        state.PauseTiming(); // freeing is not part of the read
        benchmark::DoNotOptimize(result.get());
        result.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fileSize(path)));
}

// Reference: the file mapped and its voxels copied into a new array on one thread, as nibabel
// reads and copies a .nii; the array's memory advised to huge pages, as numpy's is.
struct CopiedVoxels {
    void* memory = nullptr;
    std::size_t bytes = 0;
    ~CopiedVoxels() { com::velorn::imaging::freeZeroedBytes(memory, bytes); }
    void* get() const { return memory; }
};

std::unique_ptr<CopiedVoxels> mapAndCopy(const std::string& path)
{
    auto copy = std::make_unique<CopiedVoxels>();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const std::size_t size = static_cast<std::size_t>(fileSize(path)), header = 352;
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);
    if (mapped == MAP_FAILED || size <= header) return copy;
    copy->bytes = size - header;
    copy->memory = com::velorn::imaging::allocateZeroedBytes(copy->bytes);
    std::memcpy(copy->memory, static_cast<const char*>(mapped) + header, copy->bytes);
    ::munmap(mapped, size);
    return copy;
}

// Reference: the whole compressed file inflated into a new array, as any reader of it must.
std::unique_ptr<CopiedVoxels> inflateAll(const std::string& path)
{
    auto copy = std::make_unique<CopiedVoxels>();
    gzFile gz = gzopen(path.c_str(), "rb");
    if (gz == nullptr) return copy;
    gzbuffer(gz, 1u << 18);
    std::vector<char> out(std::size_t(1) << 20);
    std::size_t capacity = 0;
    for (;;) {
        if (copy->bytes + out.size() > capacity) {
            const std::size_t larger = std::max<std::size_t>(capacity * 2, std::size_t(64) << 20);
            void* grown = com::velorn::imaging::allocateZeroedBytes(larger);
            if (copy->memory != nullptr) std::memcpy(grown, copy->memory, copy->bytes);
            com::velorn::imaging::freeZeroedBytes(copy->memory, capacity);
            copy->memory = grown;
            capacity = larger;
        }
        const int got = gzread(gz, static_cast<char*>(copy->memory) + copy->bytes, static_cast<unsigned int>(out.size()));
        if (got <= 0) break;
        copy->bytes += static_cast<std::size_t>(got);
    }
    gzclose(gz);
    // What was grown is freed at its full size.
    copy->bytes = capacity;
    return copy;
}

void BM_ReadNiftiReference(benchmark::State& state, bool cached)
{
    const std::string& path = readFiles().plain;
    timeReads(state, path, cached, [&] { return mapAndCopy(path); });
}
BENCHMARK_CAPTURE(BM_ReadNiftiReference, uncached, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_ReadNiftiReference, cached, true)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadNifti(benchmark::State& state, bool cached)
{
    const std::string& path = readFiles().plain;
    timeReads(state, path, cached, [&] { return com::velorn::volumeio::VolumeReader::read(path).volume; });
}
BENCHMARK_CAPTURE(BM_ReadNifti, uncached, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_ReadNifti, cached, true)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadNiftiGzReference(benchmark::State& state)
{
    const std::string& path = readFiles().compressed;
    timeReads(state, path, true, [&] { return inflateAll(path); });
}
BENCHMARK(BM_ReadNiftiGzReference)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadNiftiGz(benchmark::State& state)
{
    const std::string& path = readFiles().compressed;
    timeReads(state, path, true, [&] { return com::velorn::volumeio::VolumeReader::read(path).volume; });
}
BENCHMARK(BM_ReadNiftiGz)->Unit(benchmark::kMillisecond)->UseRealTime();

// The phantom's voxels as the int16 values a CT file holds, slice after slice.
const std::vector<std::int16_t>& rawHounsfield()
{
    static const std::vector<std::int16_t> raw = [] {
        const MedicalVolume<unsigned short>& v = bench::largePhantom();
        std::vector<std::int16_t> values(static_cast<std::size_t>(v.getNumberOfVoxels()));
        const unsigned short* stored = v.getContiguousData();
        for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<std::int16_t>(stored[i] - 1024);
        return values;
    }();
    return raw;
}

// Reference: a new volume of the same size, the same bytes copied into it on every core.
void BM_ConvertCopyReference(benchmark::State& state)
{
    const std::vector<std::int16_t>& raw = rawHounsfield();
    const MedicalVolume<unsigned short>& shape = bench::largePhantom();
    const std::size_t sliceSize = std::size_t(shape.getDimensionX()) * shape.getDimensionY();
    for (auto _ : state) {
        auto volume = std::make_unique<MedicalVolume<unsigned short>>();
        volume->setDimension(shape.getDimensionX(), shape.getDimensionY(), shape.getDimensionZ());
        unsigned short* to = volume->getContiguousData();
        com::velorn::parallelRows(shape.getDimensionZ(), [&](std::size_t begin, std::size_t end) {
            std::memcpy(to + begin * sliceSize, raw.data() + begin * sliceSize, (end - begin) * sliceSize * sizeof *to);
        });
        benchmark::DoNotOptimize(volume->getContiguousData());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * raw.size() * sizeof(std::int16_t)));
}
BENCHMARK(BM_ConvertCopyReference)->Unit(benchmark::kMillisecond)->UseRealTime();

// int16 slices in memory into a new volume: measured, then stored, on every core.
void BM_ConvertInt16(benchmark::State& state)
{
    const std::vector<std::int16_t>& raw = rawHounsfield();
    const MedicalVolume<unsigned short>& shape = bench::largePhantom();
    const std::size_t sliceSize = std::size_t(shape.getDimensionX()) * shape.getDimensionY();
    std::vector<const std::int16_t*> slices(shape.getDimensionZ());
    for (std::size_t z = 0; z < slices.size(); ++z) slices[z] = raw.data() + z * sliceSize;
    const com::velorn::volumeio::StoredValueConverter::RescaleTable rescale(slices.size(), {1.0, 0.0});
    for (auto _ : state) {
        auto volume = std::make_unique<MedicalVolume<unsigned short>>();
        volume->setDimension(shape.getDimensionX(), shape.getDimensionY(), shape.getDimensionZ());
        com::velorn::volumeio::StoredValueConverter::convert(slices, sliceSize, rescale, *volume);
        benchmark::DoNotOptimize(volume->getContiguousData());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * raw.size() * sizeof(std::int16_t)));
}
BENCHMARK(BM_ConvertInt16)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
