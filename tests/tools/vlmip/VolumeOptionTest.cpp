// --volume N of the commands that read an input, what 'info' lists of a 4-D study, the file's own
// values and an oblique grid, and inputs that are not files.
#include "ToolFixtures.h"

#include <vlVolumeIO/NiftiReader.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <cstring>

using namespace tool_fixtures;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

namespace {

// Four volumes of 6 x 6 x 4 voxels 2.5 s apart from t = 0; volume t holds 100 (t + 1) everywhere.
std::string writeFourVolumes(const TemporaryFolder& folder)
{
    // Dimensions run i, j, k, then volume. One volume is 6 x 6 x 4 = 144 values, and the volumes
    // are appended whole, one after another, so volume 2 takes values 288 to 431, all of them 300.
    NiftiFixture f;
    f.dims = {6, 6, 4, 4};
    for (int t = 0; t < 4; ++t) f.values.insert(f.values.end(), 144, 100.0 * (t + 1));
    f.qformCode = NIFTI_XFORM_SCANNER_ANAT;
    // Step and unit together give the times that info is expected to print: volume 3 lies at 3 x
    // 2.5 = 7.5 s.
    f.timeStep = 2.5;
    f.timeUnits = NIFTI_UNITS_SEC;
    const std::string path = folder.file("4d.nii");
    writeNifti(path, f);
    return path;
}

TEST(VolumeOption, InfoListsTheVolumesWithTheirTimesAndMarksTheOneRead)
{
    TemporaryFolder folder;
    const std::string path = writeFourVolumes(folder);
    const CommandResult info = runVlmip({"info", path, "--volume", "2"});
    ASSERT_EQ(info.exitCode, 0) << info.err;
    // The option counts from 0 and the words "volume 3 of 4" from 1, so both numbers are checked
    // in one line.
    EXPECT_THAT(info.out, HasSubstr("format:       NIfTI-1, int16, volume 3 of 4 (--volume 2)\n"));
    EXPECT_THAT(info.out, HasSubstr("volumes:      4, numbered from 0 as --volume takes them:\n"
                                    "              0  t = 0 s\n"
                                    "              1  t = 2.5 s\n"
                                    "            * 2  t = 5 s\n"
                                    "              3  t = 7.5 s\n"));
    // Every voxel of volume 2 is 100 x (2 + 1) = 300, so the two ends are equal. A range taken
    // over the whole file would read 100 .. 400.
    EXPECT_THAT(info.out, HasSubstr("value range:  300 .. 300\n"));
    EXPECT_THAT(info.err, IsEmpty()) << "the volume was asked for: no note that the first is used";
}

// A DICOM series taken at three trigger times at the same positions: info lists its phases as
// it lists a NIfTI file's volumes, and --volume chooses among them.
TEST(VolumeOption, InfoListsThePhasesOfADicomSeriesTakenAtSeveralTimes)
{
    TemporaryFolder folder;
    std::vector<DicomSlice> slices;
    for (int phase = 0; phase < 3; ++phase) {
        for (int z = 0; z < 4; ++z) {
            DicomSlice s;
            s.rows = s.columns = 4;
            // Each phase repeats the positions 0, 2, 4 and 6, so position alone cannot tell the
            // phases apart.
            s.position[2] = 2.0 * z;
            // Instance numbers run on through the phases and stay unique: phase 1, z = 2 gives 1 x
            // 4 + 2 + 1 = 7.
            s.instance = phase * 4 + z + 1;
            s.pixels.assign(16, static_cast<std::uint16_t>(100 * (phase + 1)));
            // The trigger time is the same for the four slices of a phase and differs between
            // phases: 0, 400 and 800.
            s.extra = "(0018,1060) DS [" + std::to_string(400 * phase) + "]\n";
            slices.push_back(s);
        }
    }
    writeDicomSeries(folder.path(), slices);
    const CommandResult info = runVlmip({"info", folder.path(), "--volume", "1"});
    ASSERT_EQ(info.exitCode, 0) << info.err;
    EXPECT_THAT(info.out, HasSubstr("volume 2 of 3 (--volume 1)\n"));
    EXPECT_THAT(info.out, HasSubstr("volumes:      3, numbered from 0 as --volume takes them:\n"
                                    "              0  trigger time 0 ms\n"
                                    "            * 1  trigger time 400 ms\n"
                                    "              2  trigger time 800 ms\n"));
    EXPECT_THAT(info.out, HasSubstr("value range:  200 .. 200 HU\n"));
    // Without --volume the first phase is read and takes the star, and a note on the error stream
    // tells that the series holds more.
    const CommandResult first = runVlmip({"info", folder.path()});
    ASSERT_EQ(first.exitCode, 0) << first.err;
    EXPECT_THAT(first.out, HasSubstr("            * 0  trigger time 0 ms\n"));
    EXPECT_THAT(first.err, HasSubstr("the series holds 3 volumes at its 4 positions"));
}

// pick, resample and cine read the volume asked for: pick's value, resample's output values, and
// cine's frames (in a fixed window) are those of that volume.
TEST(VolumeOption, EveryCommandReadsTheVolumeAskedFor)
{
    TemporaryFolder folder;
    const std::string path = writeFourVolumes(folder);
    // Neither number is 0: a command that ignored --volume and read the first volume would give
    // 100, not 200 or 400.
    for (const int volume : {1, 3}) {
        const std::string n = std::to_string(volume), value = std::to_string(100 * (volume + 1));
        // The point is the middle of the 512 x 512 picture. As the volume has one value
        // throughout, the expected number does not depend on the depth at which the voxel is
        // picked.
        const CommandResult pick = runVlmip({"pick", path, "--volume", n, "--angle", "0", "--at", "256,256", "--size", "512x512"});
        ASSERT_EQ(pick.exitCode, 0) << pick.err;
        EXPECT_THAT(pick.out, HasSubstr("value:        " + value + "\n")) << volume;

        const std::string resampled = folder.file("r" + n + ".nii");
        const CommandResult resample = runVlmip({"resample", path, "--volume", n, "--out", resampled});
        ASSERT_EQ(resample.exitCode, 0) << resample.err;
        // The output is read back with the library's reader, so the voxel values themselves are
        // compared and not a text that vlmip prints. In a uniform volume any voxel serves.
        const auto loaded = com::velorn::volumeio::NiftiReader::read(resampled);
        EXPECT_EQ(physicalValue(*loaded.volume, 2, 3, 1), 100.0 * (volume + 1)) << volume;

        // A fixed window of 400 - 400 = 0 to 400 + 400 = 800 is the same for both volumes, where
        // one measured for each could draw them alike. Annotations are off so that only the voxels
        // can make the frames differ.
        const CommandResult cine = runVlmip({"cine", path, "--volume", n, "--angles", "0:10:10", "--size", "64x64", "--window",
                                             "800", "--level", "400", "--no-annotations", "--frames", folder.file("f" + n)});
        ASSERT_EQ(cine.exitCode, 0) << cine.err;
    }
    EXPECT_NE(readBytes(folder.file("f1/frame-000.png")), readBytes(folder.file("f3/frame-000.png")))
        << "volumes of 200 and 400 in a window from 0 to 800 draw differently";
}

struct BadVolume {
    const char* name;
    std::vector<std::string> arguments; // "IN" becomes the 4-D file
    // In the cases below, 2 goes with a mistake the arguments alone show, and 1 with a volume
    // number that has to be compared with the file's header.
    int exitCode;
    const char* message;
};

class VolumeOptionRefusals : public ::testing::TestWithParam<BadVolume> {};

TEST_P(VolumeOptionRefusals, GiveOneLineAndAFailingStatus)
{
    TemporaryFolder folder;
    const std::string path = writeFourVolumes(folder);
    std::vector<std::string> arguments;
    // Only an argument that is exactly "IN" or "OUT" is replaced. The paths can't stand in the
    // table, as each test makes its own temporary folder.
    for (const std::string& a : GetParam().arguments) arguments.push_back(a == "IN" ? path : a == "OUT" ? folder.file("o.gif") : a);
    const CommandResult r = runVlmip(arguments);
    EXPECT_EQ(r.exitCode, GetParam().exitCode);
    EXPECT_THAT(r.err, StartsWith("vlmip: error: "));
    EXPECT_THAT(r.err, HasSubstr(GetParam().message));
    // With the check of the start above, this means that the error is the only line: no note or
    // progress line may come with it.
    EXPECT_EQ(countLines(r.err), 1u) << r.err;
    EXPECT_FALSE(std::filesystem::exists(folder.file("o.gif")));
}

// The last argument names each test after its case, so the names must be unique and hold only
// letters, digits and underscores, as GoogleTest demands.
INSTANTIATE_TEST_SUITE_P(
    Values, VolumeOptionRefusals,
    ::testing::Values(
        BadVolume{"Negative", {"info", "IN", "--volume", "-1"}, 2, "--volume -1"},
        BadVolume{"NotANumber", {"info", "IN", "--volume", "two"}, 2, "--volume two"},
        BadVolume{"Fractional", {"pick", "IN", "--volume", "1.5", "--angle", "0", "--at", "1,1"}, 2, "--volume 1.5"},
        BadVolume{"BeyondTheFile", {"cine", "IN", "--volume", "4", "--gif", "OUT"}, 1,
                  "volume 4 was asked for, but the header declares 4 volumes (0 to 3)"},
        BadVolume{"OfThePhantom", {"cine", "--volume", "1", "--gif", "OUT"}, 2, "the built-in phantom has one volume"}),
    [](const ::testing::TestParamInfo<BadVolume>& info) { return std::string(info.param.name); });

// A CT whose file stores -48 .. 2524 is held as 16-bit codes 0 .. 41152 (times 16): info says
// both, so that the codes do not read as the file's own numbers.
TEST(InfoCommand, SaysTheValuesAsTheFileStoresThemBesideTheCodes)
{
    TemporaryFolder folder;
    NiftiFixture f;
    f.dims = {4, 4, 2};
    // The product is formed before the integer division, so both ends are exact: i = 0 gives -48,
    // and i = 31 gives -48 + 2572 = 2524. Values between are cut to whole numbers, such as 34 for
    // i = 1.
    for (int i = 0; i < 32; ++i) f.values.push_back(-48 + i * 2572 / 31);
    f.sclSlope = 1.0;
    f.sclInter = -1024.0;
    f.qformCode = NIFTI_XFORM_SCANNER_ANAT;
    writeNifti(folder.file("ct.nii"), f);
    const CommandResult info = runVlmip({"info", folder.file("ct.nii"), "--modality", "CT"});
    ASSERT_EQ(info.exitCode, 0) << info.err;
    EXPECT_THAT(info.out, HasSubstr("file values:  -48 .. 2524 (int16, as the file stores them, before its rescaling)\n"));
    // Slope 1 and intercept -1024 move the stored ends: -48 - 1024 = -1072 and 2524 - 1024 = 1500.
    EXPECT_THAT(info.out, HasSubstr("value range:  -1072 .. 1500 HU\n"));
    // The lowest value has code 0 and the highest (1500 + 1072) x 16 = 41152.
    EXPECT_THAT(info.out, HasSubstr("stored range: 0 .. 41152\n"));
    EXPECT_THAT(info.out, HasSubstr("the 16-bit codes the volume is held in"));
    EXPECT_THAT(info.out, Not(HasSubstr("oblique:"))) << "a grid along the patient axes";
}

TEST(InfoCommand, SaysTheStoredPixelValuesOfADicomSeries)
{
    TemporaryFolder folder;
    std::vector<DicomSlice> slices(2);
    for (unsigned int z = 0; z < 2; ++z) {
        slices[z].rows = slices[z].columns = 4;
        slices[z].position[2] = z;
        slices[z].instance = static_cast<int>(z) + 1;
        slices[z].intercept = -1024;
        // The first slice holds 24 to 1524 and the second 25 to 1525, so the lowest and the
        // highest value lie in different slices and the range is right only if both are counted.
        for (int i = 0; i < 16; ++i) slices[z].pixels.push_back(24 + 100 * i + static_cast<int>(z));
    }
    writeDicomSeries(folder.path(), slices);
    const CommandResult info = runVlmip({"info", folder.path()});
    ASSERT_EQ(info.exitCode, 0) << info.err;
    EXPECT_THAT(info.out, HasSubstr("file values:  24 .. 1525 ("));
    // The intercept of -1024 turns 24 into -1000 and 1525 into 501.
    EXPECT_THAT(info.out, HasSubstr("value range:  -1000 .. 501 HU\n"));
}

TEST(InfoCommand, SaysHowFarAnObliqueGridLiesOffThePatientAxes)
{
    TemporaryFolder folder;
    NiftiFixture f;
    f.dims = {4, 4, 2};
    f.values.assign(32, 1.0);
    // The orientation comes from the sform here, so the matrix filled in below is what sets the
    // grid's axes.
    f.sformCode = NIFTI_XFORM_SCANNER_ANAT;
    // j and k turned 20 degrees about the x axis.
    const double t = 20.0 * std::acos(-1.0) / 180.0;
    // The first three columns are the steps along i, j and k, the last one the origin. Column i
    // stays on the x axis, while j = (0, cos t, sin t) and k = (0, -sin t, cos t) each lean 20
    // degrees off their own axis.
    const double srow[3][4] = {{1, 0, 0, 0}, {0, std::cos(t), -std::sin(t), 0}, {0, std::sin(t), std::cos(t), 0}};
    // The bytes are copied without conversion, so the fixture's matrix must have the same element
    // type and row order as this one.
    std::memcpy(f.srow, srow, sizeof srow);
    writeNifti(folder.file("tilted.nii"), f);
    const CommandResult info = runVlmip({"info", folder.file("tilted.nii")});
    ASSERT_EQ(info.exitCode, 0) << info.err;
    EXPECT_THAT(info.out, HasSubstr("oblique:      the grid lies 20 degrees off the patient axes (i 0, j 20, k 20 degrees)\n"));
}

// A FIFO as input made the reader wait in open() until killed.
TEST(InputVolume, AFifoIsRefusedWithOneLine)
{
    TemporaryFolder folder;
    const FifoWithWatchdog fifo(folder.file("in.nii"));
    // The type is spelled out for each element because a range-for cannot deduce it from nested
    // braces alone.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"info", folder.file("in.nii")},
          std::vector<std::string>{"cine", folder.file("in.nii"), "--gif", folder.file("o.gif")}}) {
        const CommandResult r = runVlmip(arguments);
        EXPECT_EQ(r.exitCode, 1) << arguments[0];
        EXPECT_THAT(r.err, HasSubstr(folder.file("in.nii") + ": is a FIFO (named pipe), not a regular file")) << arguments[0];
        EXPECT_EQ(countLines(r.err), 1u) << r.err;
    }
    EXPECT_FALSE(std::filesystem::exists(folder.file("o.gif")));
    // Asked once after both runs, so it covers info and cine alike. The right message alone would
    // not show that the pipe was left unopened.
    EXPECT_FALSE(fifo.wasWaitedOn()) << "vlmip opened the FIFO and waited on it";
}

} // namespace
