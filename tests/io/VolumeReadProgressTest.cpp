// What the readers tell VolumeReadOptions::progress as they go: fractions that never go back and
// end at 1, the stages of the read in order, and whether the read is large enough for a line.
#include "VolumeFileFixtures.h"

#include <vlVolumeIO/IOErrors.h>
#include <vlVolumeIO/VolumeReader.h>

#include <vlCore/Throwable.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>

using com::velorn::RuntimeException;
using com::velorn::volumeio::LoadedVolume;
using com::velorn::volumeio::VolumeReadOptions;
using com::velorn::volumeio::VolumeReadProgress;
using com::velorn::volumeio::VolumeReader;
using namespace io_fixtures;
using ::testing::HasSubstr;

namespace {

// Slices of 4 x 3 at positions 0, 3, 6, ...; phases of a series taken several times at them say
// their Temporal Position Identifier.
std::string writeSlices(const TemporaryFolder& folder, unsigned int positions, unsigned int phases = 1)
{
    std::vector<DicomSlice> slices;
    for (unsigned int p = 0; p < phases; ++p) {
        for (unsigned int z = 0; z < positions; ++z) {
            DicomSlice s;
            s.columns = 4;
            s.rows = 3;
            s.position[2] = 3.0 * z;
            s.instance = static_cast<int>(p * positions + z + 1);
            s.pixels.assign(12, static_cast<int>(100 * p + z));
            if (phases > 1) s.extra = "(0020,0100) IS [" + std::to_string(p + 1) + "]\n";
            slices.push_back(s);
        }
    }
    writeDicomSeries(folder.path(), slices);
    return folder.path();
}

std::string writeSmallNifti(const TemporaryFolder& folder)
{
    NiftiFixture f;
    f.dims = {6, 6, 4};
    f.values.assign(144, 7.0);
    writeNifti(folder.file("small.nii"), f);
    return folder.file("small.nii");
}

// 128 x 128 x 640 int16: 20 MB, which two workers read at once.
std::string writeSharedReadNifti(const TemporaryFolder& folder)
{
    NiftiFixture f;
    f.dims = {128, 128, 640};
    f.values.assign(128 * 128 * 640, 1.0);
    writeNifti(folder.file("wide.nii"), f);
    return folder.file("wide.nii");
}

// 16 volumes of 128 x 128 x 64 int16 in one gzip stream: 32 MB and its header to inflate.
std::string writeLargeCompressedNifti(const TemporaryFolder& folder)
{
    NiftiFixture f;
    f.dims = {128, 128, 64, 1};
    for (int i = 0; i < 128 * 128 * 64; ++i) f.values.push_back(i % 997);
    writeNifti(folder.file("one.nii"), f);
    patchNiftiHeader(folder.file("one.nii"), [](nifti_1_header& h) { h.dim[4] = 16; });
    std::vector<char> bytes = readBytes(folder.file("one.nii"));
    const std::vector<char> volume(bytes.begin() + 352, bytes.end());
    for (int t = 1; t < 16; ++t) bytes.insert(bytes.end(), volume.begin(), volume.end());
    writeGzip(folder.file("large.nii.gz"), bytes);
    return folder.file("large.nii.gz");
}

std::string writeEnhancedFile(const TemporaryFolder& folder)
{
    EnhancedDicomImage image;
    image.rows = 3;
    image.columns = 4;
    for (int z = 0; z < 5; ++z) {
        EnhancedDicomFrame frame;
        frame.position[2] = 2.0 * z;
        image.frames.push_back(frame);
    }
    image.pixels.assign(12 * 5, 40);
    writeEnhancedDicom(folder.file("enhanced.dcm"), image);
    return folder.file("enhanced.dcm");
}

struct ProgressCase {
    const char* name;
    std::function<std::string(const TemporaryFolder&)> write; // the path to read
    std::optional<std::uint64_t> volume;
    bool large;
    std::vector<std::string> stages; // in the order they come, each once
    std::size_t fewestCalls;
};

std::ostream& operator<<(std::ostream& out, const ProgressCase& c) { return out << c.name; }

class ReaderProgress : public ::testing::TestWithParam<ProgressCase> {};

TEST_P(ReaderProgress, GrowsToOneThroughTheStagesOfTheRead)
{
    const ProgressCase& c = GetParam();
    TemporaryFolder folder;
    const std::string path = c.write(folder);
    std::vector<VolumeReadProgress> heard;
    VolumeReadOptions options;
    options.volume = c.volume;
    options.progress = [&](const VolumeReadProgress& p) { heard.push_back(p); };
    const LoadedVolume loaded = VolumeReader::read(path, options);
    ASSERT_TRUE(loaded.volume);

    ASSERT_GE(heard.size(), c.fewestCalls);
    std::vector<std::string> stages;
    double last = 0.0;
    for (const VolumeReadProgress& p : heard) {
        EXPECT_GE(p.fraction, last) << p.stage;
        EXPECT_LE(p.fraction, 1.0) << p.stage;
        EXPECT_EQ(p.large, c.large) << p.stage;
        last = p.fraction;
        if (stages.empty() || stages.back() != p.stage) stages.push_back(p.stage);
    }
    EXPECT_EQ(heard.back().fraction, 1.0);
    EXPECT_EQ(stages, c.stages);
    // Not per voxel: a few calls a file or an image, or a few a megabyte.
    EXPECT_LE(heard.size(), 400u);
}

INSTANTIATE_TEST_SUITE_P(
    Readers, ReaderProgress,
    ::testing::Values(
        ProgressCase{"SmallNifti", writeSmallNifti, std::nullopt, false, {"reading 1 MB"}, 1},
        ProgressCase{"NiftiReadByTwoWorkers", writeSharedReadNifti, std::nullopt, false, {"reading 20 MB"}, 5},
        // Inflated to the end of the stream, past the volume read, so that its checksum is checked.
        ProgressCase{"LargeCompressedNifti", writeLargeCompressedNifti, 3, true, {"inflating 32 MB"}, 100},
        ProgressCase{"SmallDicomFolder", [](const TemporaryFolder& f) { return writeSlices(f, 3); }, std::nullopt, false,
                     {"looking through 3 files", "decoding 3 images"}, 7},
        ProgressCase{"VolumeOfADicomSeries", [](const TemporaryFolder& f) { return writeSlices(f, 4, 3); }, 2, false,
                     {"looking through 12 files", "decoding 4 images"}, 17},
        ProgressCase{"LargeDicomFolder",
                     [](const TemporaryFolder& f) { return writeSlices(f, VolumeReadProgress::kManyFiles); },
                     std::nullopt, true, {"looking through 100 files", "decoding 100 images"}, 201},
        ProgressCase{"EnhancedDicomFile", writeEnhancedFile, std::nullopt, false, {"decoding 5 images"}, 5}),
    [](const ::testing::TestParamInfo<ProgressCase>& info) { return std::string(info.param.name); });

// A listener that throws (a viewer's cancel button) stops the read with what it threw, from the
// reading thread or a worker alike.
TEST(ReaderProgressListener, ThatThrowsStopsTheRead)
{
    TemporaryFolder folder;
    TemporaryFolder slices;
    for (const std::string& path : {writeSharedReadNifti(folder), writeSlices(slices, 3)}) {
        std::size_t calls = 0;
        VolumeReadOptions options;
        options.progress = [&](const VolumeReadProgress&) {
            if (++calls == 2) throw RuntimeException("stopped by the listener", com::velorn::volumeio::kIOException);
        };
        try {
            VolumeReader::read(path, options);
            FAIL() << path << ": no exception";
        } catch (const RuntimeException& e) {
            EXPECT_THAT(e.getMessage(), HasSubstr("stopped by the listener")) << path;
        }
        EXPECT_GE(calls, 2u) << path;
    }
}

} // namespace
