#include "VolumeFileFixtures.h"

#include <vlVolumeIO/IOErrors.h>
#include <vlVolumeIO/NiftiReader.h>
#include <vlVolumeIO/VolumeReader.h>

#include <vlCore/Throwable.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

using com::velorn::RuntimeException;
using com::velorn::volumeio::LoadedVolume;
using com::velorn::volumeio::NiftiReader;
using com::velorn::volumeio::VolumeReader;
using com::velorn::volumeio::VolumeReadOptions;
using namespace io_fixtures;
using ::testing::AllOf;
using ::testing::HasSubstr;

namespace {

NiftiFixture smallVolume()
{
    NiftiFixture f;
    f.dims = {4, 3, 2};
    for (int i = 0; i < 24; ++i) f.values.push_back(i);
    return f;
}

std::string messageOf(const std::function<void()>& read)
{
    try {
        read();
    } catch (const RuntimeException& e) {
        EXPECT_STREQ(e.getClassName(), com::velorn::volumeio::kIOException);
        return e.getMessage();
    }
    ADD_FAILURE() << "no exception";
    return "";
}

// A FIFO given as input made open() wait for a writer that never came. Every way in refuses it
// before anything opens it for reading: the reader for any path, the NIfTI reader itself, the
// image file of a header/image pair, a symbolic link to a FIFO.
struct FifoCase {
    const char* name;
    const char* fifo;   // made in the folder
    const char* opened; // what the reader is given
    bool throughNiftiReader;
    const char* message;
};

class FifoInputs : public ::testing::TestWithParam<FifoCase> {};

TEST_P(FifoInputs, AreRefusedWithOneLineInsteadOfWaiting)
{
    const FifoCase& c = GetParam();
    TemporaryFolder folder;
    if (std::string(c.fifo) == "p.img" || std::string(c.fifo) == "p.hdr") {
        NiftiFixture pair = smallVolume();
        pair.niftiType = NIFTI_FTYPE_NIFTI1_2;
        writeNifti(folder.file("p.hdr"), pair);
        std::filesystem::remove(folder.file(c.fifo));
    }
    const FifoWithWatchdog fifo(folder.file(c.fifo));
    if (std::string(c.opened) == "link.nii") std::filesystem::create_symlink(folder.file(c.fifo), folder.file("link.nii"));
    const std::string path = folder.file(c.opened);
    const std::string message = messageOf([&] {
        if (c.throughNiftiReader) NiftiReader::read(path);
        else VolumeReader::read(path);
    });
    EXPECT_THAT(message, AllOf(HasSubstr(path), HasSubstr(c.message)));
    EXPECT_EQ(message.find('\n'), std::string::npos);
    EXPECT_FALSE(fifo.wasWaitedOn()) << "the reader opened the FIFO and waited on it";
}

INSTANTIATE_TEST_SUITE_P(
    Paths, FifoInputs,
    ::testing::Values(
        FifoCase{"NiftiName", "x.nii", "x.nii", false, "is a FIFO (named pipe), not a regular file"},
        FifoCase{"CompressedNiftiName", "x.nii.gz", "x.nii.gz", false, "is a FIFO (named pipe), not a regular file"},
        FifoCase{"AnyOtherName", "x.dcm", "x.dcm", false, "is a FIFO (named pipe), not a regular file"},
        FifoCase{"ThroughTheNiftiReader", "x.nii", "x.nii", true, "is a FIFO (named pipe), not a regular file"},
        FifoCase{"ImageFileOfAPair", "p.img", "p.hdr", false, "the image file " /* then its path */},
        FifoCase{"HeaderFileOfAPair", "p.hdr", "p.img", false, "the header file " /* then its path */},
        FifoCase{"LinkToAFifo", "x.nii", "link.nii", false, "is a FIFO (named pipe), not a regular file"}),
    [](const ::testing::TestParamInfo<FifoCase>& info) { return std::string(info.param.name); });

TEST(VolumeReader, ADeviceIsRefusedAsNoRegularFile)
{
    EXPECT_THAT(messageOf([] { VolumeReader::read("/dev/null"); }),
                HasSubstr("/dev/null: is a character device, not a regular file"));
    EXPECT_THAT(messageOf([] { NiftiReader::read("/dev/zero"); }),
                HasSubstr("/dev/zero: is a character device, not a regular file"));
}

std::vector<DicomSlice> smallSeries()
{
    std::vector<DicomSlice> slices(2);
    for (unsigned int z = 0; z < 2; ++z) {
        slices[z].rows = slices[z].columns = 4;
        slices[z].position[2] = z;
        slices[z].instance = static_cast<int>(z) + 1;
        slices[z].pixels.assign(16, static_cast<std::int32_t>(100 * z));
    }
    return slices;
}

// Inside a DICOM folder a FIFO is one of the entries that are not files: skipped.
TEST(VolumeReader, AFifoInsideADicomFolderIsSkipped)
{
    TemporaryFolder folder;
    writeDicomSeries(folder.path(), smallSeries());
    const FifoWithWatchdog fifo(folder.file("zz-pipe.dcm"));
    const LoadedVolume loaded = VolumeReader::read(folder.path());
    EXPECT_EQ(loaded.info.slicesInSeries, 2u);
    EXPECT_EQ(loaded.volume->getDimensionZ(), 2u);
    EXPECT_FALSE(fifo.wasWaitedOn());
}

// A series taken once holds one volume: volume 0 is the series itself, any other is refused,
// saying what the series holds, for a folder and for a file of it.
TEST(VolumeReader, ASeriesTakenOnceHoldsOnlyVolumeZero)
{
    TemporaryFolder folder;
    writeDicomSeries(folder.path(), smallSeries());
    VolumeReadOptions options;
    options.volume = 0;
    EXPECT_EQ(VolumeReader::read(folder.path(), options).volume->getDimensionZ(), 2u);
    options.volume = 1;
    for (const std::string& path : {folder.path(), folder.file("slice-000.dcm")}) {
        EXPECT_THAT(messageOf([&] { VolumeReader::read(path, options); }),
                    HasSubstr("there is no volume 1: the series holds one volume (0)"));
    }
}

} // namespace
