/*
 * Runs the vlmip commands on small DICOM series written to a temporary folder and checks what they
 * print, the status they return and what they leave on disk. The tests about choosing a series
 * share one folder of two series that differ in slice count, value and window, so a dimension or a
 * HU value in the output tells which series was read. The axis and gantry tests build their own
 * slices, whose positions and orientations give a known geometry. Expected messages are quoted
 * word for word, so a change of wording in the tool has to be matched here.
 */
#include "InProcessVlmip.h"
#include "ToolFixtures.h"

#include <vlVolumeIO/NiftiReader.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

using namespace tool_fixtures;
using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

namespace {

// The two UIDs differ in their last digit alone, so a match on a prefix would confuse the series.
const char* const kLargeSeries = "1.2.826.0.1.3680043.2.1125.77.40";
const char* const kSmallSeries = "1.2.826.0.1.3680043.2.1125.77.41";

// A folder of two CT series: four slices of 300 HU without a Series Number, and two slices of
// 900 HU numbered 1, described and with a window of their own.
std::string twoSeriesFolder(const TemporaryFolder& folder)
{
    std::vector<DicomSlice> slices;
    for (int z = 0; z < 6; ++z) {
        DicomSlice s;
        s.rows = 12;
        s.columns = 16;
        const bool small = z >= 4;
        // Both series start at 0 mm and step by 2 mm: slice 5 lies at 2.0 * (5 - 4) = 2 mm, just
        // as slice 1 does. The stacks overlap in space, so position cannot tell them apart.
        s.position[2] = 2.0 * (small ? z - 4 : z);
        s.intercept = -1024;
        s.instance = z + 1;
        s.seriesUid = small ? kSmallSeries : kLargeSeries;
        // The intercept turns the stored values into the HU the tests look for: 1324 - 1024 = 300
        // and 1924 - 1024 = 900.
        s.pixels.assign(12 * 16, small ? 1924 : 1324);
        // The window has two centres and two widths, split by the DICOM backslash. The window test
        // expects the first pair, centre 500 and width 2000, and not 40 and 400.
        if (small) s.extra = "(0020,0011) IS [1]\n(0008,103e) LO [bone]\n(0028,1050) DS [500\\40]\n(0028,1051) DS [2000\\400]\n";
        slices.push_back(s);
    }
    writeDicomSeries(folder.path(), slices);
    return folder.path();
}

// vlmip info lists the series of a folder, numbered as --series takes them, and every command
// that reads an input reads the series asked for, by number or by UID.
TEST(VlmipDicom, InfoListsTheSeriesOfAFolderAndEveryCommandReadsTheOneAskedFor)
{
    TemporaryFolder series, out;
    const std::string folder = twoSeriesFolder(series);
    const CommandResult info = runVlmip({"info", folder});
    ASSERT_EQ(info.exitCode, 0) << info.err;
    // The series with a Series Number is listed first although its slices were written last. The
    // star marks the series that was read, which without --series is the longest one, here number
    // 2.
    EXPECT_THAT(info.out, HasSubstr("series:       2 of the folder's 2 (--series UID or N reads another):\n"
                                    "              1. " + std::string(kSmallSeries) + " 'bone', CT, 2 images of 16 x 12 pixels\n"
                                    "            * 2. " + std::string(kLargeSeries) + ", CT, 4 images of 16 x 12 pixels\n"));
    EXPECT_THAT(info.out, HasSubstr("dimensions:   16 x 12 x 4 voxels\n"));
    EXPECT_THAT(info.err, HasSubstr("the one with the most slices (4, series 2: " + std::string(kLargeSeries) + ") is read"));

    const CommandResult first = runVlmip({"info", folder, "--series", "1"});
    ASSERT_EQ(first.exitCode, 0) << first.err;
    EXPECT_THAT(first.out, HasSubstr("dimensions:   16 x 12 x 2 voxels\n"));
    EXPECT_THAT(first.out, HasSubstr("            * 1. " + std::string(kSmallSeries)));
    // Naming a series leaves nothing to explain, so the note about the automatic choice must be
    // gone from the error stream.
    EXPECT_THAT(first.err, IsEmpty());

    // The point is the centre of the default 512 x 512 frame. The wrong series would answer 300 HU
    // there.
    const CommandResult pick = runVlmip({"pick", folder, "--series", kSmallSeries, "--angle", "0", "--at", "256,256"});
    ASSERT_EQ(pick.exitCode, 0) << pick.err;
    EXPECT_THAT(pick.out, HasSubstr("900 HU"));
    const CommandResult cine = runVlmipInProcess(
        {"cine", folder, "--series", "1", "--angles", "0:10:5", "--size", "32x32", "--gif", out.file("small.gif")});
    ASSERT_EQ(cine.exitCode, 0) << cine.err;
    const CommandResult resample = runVlmip({"resample", folder, "--series", "1", "--out", out.file("small.nii.gz")});
    ASSERT_EQ(resample.exitCode, 0) << resample.err;
    // The slice count proves the choice: 2 for the small series, where the large one would have
    // given 4.
    EXPECT_EQ(com::velorn::volumeio::NiftiReader::read(out.file("small.nii.gz")).volume->getDimensionZ(), 2u);
}

// A DICOM series' own window is the default one; --preset auto still measures.
TEST(VlmipDicom, TheSeriesWindowIsTheDefaultOfCine)
{
    TemporaryFolder series, out;
    const std::string folder = twoSeriesFolder(series);
    const std::vector<std::string> cine = {"cine", folder, "--series", "1", "--angles", "0:10:5", "--size", "32x32",
                                           "--gif", out.file("mip.gif")};
    const CommandResult own = runVlmipInProcess(cine);
    ASSERT_EQ(own.exitCode, 0) << own.err;
    EXPECT_THAT(own.out, HasSubstr("window: the series' own (W 2000, L 500: its Window Width and Center)"));
    std::vector<std::string> measured = cine;
    // The second run differs from the first by these two arguments alone, so a different window
    // line can come only from --preset.
    measured.insert(measured.end(), {"--preset", "auto"});
    const CommandResult automatic = runVlmipInProcess(measured);
    ASSERT_EQ(automatic.exitCode, 0) << automatic.err;
    EXPECT_THAT(automatic.out, AllOf(HasSubstr("window: auto"), Not(HasSubstr("series' own"))));
    const CommandResult info = runVlmip({"info", folder, "--series", "1"});
    EXPECT_THAT(info.out, HasSubstr("window:       W 2000, L 500 (the series' Window Width and Center: the default window of cine)\n"));
}

struct AxisCase {
    const char* name;
    double orientation[6];
    const char* letters;
};

class VlmipInfoAxes : public ::testing::TestWithParam<AxisCase> {};

// info says where each index axis runs in the patient's letters, where the first voxel lies, and
// that the library's origin is not a patient position.
TEST_P(VlmipInfoAxes, SaysWhereEachIndexAxisRuns)
{
    TemporaryFolder folder;
    std::vector<DicomSlice> slices(3);
    for (int z = 0; z < 3; ++z) {
        DicomSlice& s = slices[z];
        s.rows = 4;
        s.columns = 5;
        std::copy(GetParam().orientation, GetParam().orientation + 6, s.orientation);
        // The cross product of the row and column directions is the slice normal. For the sagittal
        // case, (0, 1, 0) x (0, 0, -1) = (-1, 0, 0), so the slices advance towards the patient's
        // right.
        const double normal[3] = {s.orientation[1] * s.orientation[5] - s.orientation[2] * s.orientation[4],
                                  s.orientation[2] * s.orientation[3] - s.orientation[0] * s.orientation[5],
                                  s.orientation[0] * s.orientation[4] - s.orientation[1] * s.orientation[3]};
        // Slice 0 lies at (10, 20, 30) whatever the orientation, since its normal is multiplied by
        // 0. That is why one expected "first voxel" line serves every case. Later slices follow at
        // 2 mm steps along the normal.
        for (int a = 0; a < 3; ++a) s.position[a] = 10.0 * (a + 1) + 2.0 * z * normal[a];
        s.pixels.assign(20, 100);
    }
    writeDicomSeries(folder.path(), slices);
    const CommandResult info = runVlmip({"info", folder.path()});
    ASSERT_EQ(info.exitCode, 0) << info.err;
    EXPECT_THAT(info.out, HasSubstr(std::string("index axes:   ") + GetParam().letters + "\n"));
    EXPECT_THAT(info.out, HasSubstr("first voxel:  (10, 20, 30) mm (the patient position of voxel 0, 0, 0, LPS)\n"));
    EXPECT_THAT(info.out, HasSubstr("library origin: ("));
    EXPECT_THAT(info.out, HasSubstr("not a patient position"));
}

// The letters follow from LPS coordinates, where x grows to the left, y to the back and z to the
// head. In the oblique case the normal is (-0.707, 0.707, 0), towards right and back, hence k:
// LA->RP. Its row direction has equal x and y parts, which gives the two-letter ends of i.
INSTANTIATE_TEST_SUITE_P(
    Orientations, VlmipInfoAxes,
    ::testing::Values(AxisCase{"Axial", {1, 0, 0, 0, 1, 0}, "i: R->L, j: A->P, k: F->H"},
                      AxisCase{"Sagittal", {0, 1, 0, 0, 0, -1}, "i: A->P, j: H->F, k: L->R"},
                      AxisCase{"Coronal", {1, 0, 0, 0, 0, -1}, "i: R->L, j: H->F, k: A->P"},
                      AxisCase{"Oblique", {0.7071067812, 0.7071067812, 0, 0, 0, -1}, "i: RA->LP, j: H->F, k: LA->RP"}),
    [](const ::testing::TestParamInfo<AxisCase>& info) { return std::string(info.param.name); });

// One slice file given to the tool brings in its series, with a note.
TEST(VlmipDicom, ASliceFileIsReadWithTheRestOfItsSeries)
{
    TemporaryFolder series;
    const std::string folder = twoSeriesFolder(series);
    // File names count from 0, so this is the sixth slice written, the second of the small series.
    // Its series has to win over the longer one that the folder alone would give.
    const CommandResult info = runVlmip({"info", folder + "/slice-005.dcm"});
    ASSERT_EQ(info.exitCode, 0) << info.err;
    EXPECT_THAT(info.out, HasSubstr("dimensions:   16 x 12 x 2 voxels\n"));
    EXPECT_THAT(info.err, HasSubstr("slice-005.dcm: one slice of a series; the 2 images of its series (" +
                                    std::string(kSmallSeries) + ")"));
}

// A series that is not there, or one asked of the phantom: one line, a failing status, nothing
// written.
TEST(VlmipDicom, ASeriesThatIsNotThereStopsTheCommandWithOneLine)
{
    TemporaryFolder series, out;
    const std::string folder = twoSeriesFolder(series);
    // Status 1 goes with a series that the given input cannot supply, and status 2 with --series
    // used without any input, where the command line itself makes no sense. The last case names a
    // file, which already fixes the series.
    struct Case {
        std::vector<std::string> arguments;
        int exitCode;
        const char* message;
    } cases[] = {
        {{"cine", folder, "--series", "3", "--gif", out.file("a.gif")}, 1, "there is no series 3 in the folder; it holds 2"},
        {{"info", folder, "--series", "1.2.3"}, 1, "no series with the Series Instance UID 1.2.3"},
        {{"cine", "--series", "1", "--gif", out.file("b.gif")}, 2, "the built-in phantom has none"},
        {{"resample", folder + "/slice-000.dcm", "--series", "1", "--out", out.file("c.nii.gz")}, 1,
         "a series is chosen among those of a DICOM folder, not of a file"},
    };
    for (const Case& c : cases) {
        const CommandResult r = runVlmip(c.arguments);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.message;
        EXPECT_THAT(r.err, AllOf(HasSubstr("vlmip: error: "), HasSubstr(c.message)));
        EXPECT_EQ(countLines(r.err), 1u) << r.err;
    }
    // The cases share one output folder, so a single look after the loop covers the outputs of all
    // of them.
    EXPECT_THAT(out.entries(), IsEmpty());
}

// A tilted gantry's series keeps its sheared grid in the reader; cine and pick turn it about the
// head-foot axis on the aligned grid that Reorient resamples it onto, and info says so.
TEST(VlmipDicom, ATiltedGantrySeriesIsResampledOntoAnAlignedGridToTurn)
{
    TemporaryFolder series, out;
    std::vector<DicomSlice> slices(8);
    for (int z = 0; z < 8; ++z) {
        DicomSlice& s = slices[z];
        s.rows = 12;
        s.columns = 16;
        // Each slice moves 1 mm in y for every 2 mm in z while the image plane stays axial, which
        // shears the grid. The step (0, 1, 2) has length 2.236, so its direction is (0, 0.447214,
        // 0.894427), and it leans atan(1 / 2) = 26.57 degrees from the z axis.
        s.position[1] = static_cast<double>(z);
        s.position[2] = 2.0 * z;
        s.intercept = -1024;
        s.instance = z + 1;
        s.pixels.assign(12 * 16, 1324);
    }
    writeDicomSeries(series.path(), slices);
    const CommandResult info = runVlmip({"info", series.path()});
    ASSERT_EQ(info.exitCode, 0) << info.err;
    EXPECT_THAT(info.out, HasSubstr("z axis:       (0, 0.447214, 0.894427)\n"));
    EXPECT_THAT(info.out, HasSubstr("index axes:   i: R->L, j: A->P, k: FA->HP\n"));
    // The same sentence must come from info and from cine, so it is kept once and compared with
    // both.
    const std::string resampled = "its index axes lie up to 26.57 degrees off the patient axes, so it was resampled (trilinear) "
                                  "onto an aligned grid";
    EXPECT_THAT(info.out, HasSubstr("turns about:  head-foot, drawn after reordering: " + resampled));
    EXPECT_THAT(info.err, HasSubstr("as from a gantry tilted 26.6 degrees"));
    const CommandResult cine = runVlmip({"cine", series.path(), "--angles", "0:90:45", "--size", "32x32", "--gif", out.file("a.gif")});
    ASSERT_EQ(cine.exitCode, 0) << cine.err;
    EXPECT_THAT(cine.err, HasSubstr("vlmip: note: to turn about the head-foot axis, " + resampled));
    EXPECT_THAT(out.entries(), ::testing::ElementsAre("a.gif"));
}

} // namespace
