/*
 * Runs the vlmip command-line tool and judges it by what its caller can see: the exit status,
 * standard output, standard error and the names of the files left in a temporary folder. Failures
 * are table-driven: a BadInput row prepares its files and arguments in a fresh folder, and one
 * test body, shared by three tables, checks the outcome. A second table runs commands with and
 * without --quiet and compares the two runs. The remaining tests follow a single volume through
 * the tool, or stop the tool midway and look at what is left.
 */
#include "ToolFixtures.h"
#include "ToolVolumes.h"

#include <vlVolumeIO/VolumeReader.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include <sys/wait.h>

using namespace tool_fixtures;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

namespace {

// The second command reads what the first wrote, so the two halves check the writer and the reader
// against each other as well as against the fixed numbers.
TEST(Vlmip, PhantomThenInfoDescribeTheWrittenVolume)
{
    TemporaryFolder folder;
    const std::string path = folder.file("phantom.nii.gz");
    const CommandResult made = runVlmip({"phantom", "--out", path});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    EXPECT_THAT(made.out, HasSubstr("256 x 256 x 192 voxels of 1.25 x 1.25 x 2 mm"));
    EXPECT_THAT(made.err, IsEmpty());
    // ElementsAre wants exactly this one entry, so a temporary file left next to the output would
    // fail here.
    EXPECT_THAT(folder.entries(), ElementsAre("phantom.nii.gz"));

    const CommandResult info = runVlmip({"info", path});
    ASSERT_EQ(info.exitCode, 0) << info.err;
    EXPECT_THAT(info.err, IsEmpty());
    EXPECT_THAT(info.out, HasSubstr("format:       NIfTI-1, int16\n"));
    EXPECT_THAT(info.out, HasSubstr("dimensions:   256 x 256 x 192 voxels\n"));
    EXPECT_THAT(info.out, HasSubstr("spacing:      1.25 x 1.25 x 2 mm\n"));
    EXPECT_THAT(info.out, HasSubstr("orientation:  LPS"));
    EXPECT_THAT(info.out, HasSubstr("modality:     CT\n"));
    EXPECT_THAT(info.out, HasSubstr("value range:  -1000 .. 700 HU\n"));
    // -1000 .. 700 HU spread over 16 bits by 32: whole Hounsfield units, stored 10 below 1 HU.
    EXPECT_THAT(info.out, HasSubstr("stored range: 0 .. 54400\n"));
    // The slope is 1/32, which ties the three lines together: the top stored value 54400 x 0.03125
    // = 1700, and 1700 - 1000 = 700 HU, while stored 0 gives -1000 HU.
    EXPECT_THAT(info.out, HasSubstr("rescale:      slope 0.03125, intercept -1000 for all 192 slices\n"));
}

// The expected size is asked of nifti_tool instead of being written down here, so the test holds
// for whatever dimensions the installed template has.
TEST(Vlmip, InfoOnTheRealTemplateReportsWhatNiftiToolReports)
{
    const std::string path = std::string(VLMIP_MRICRON_TEMPLATES) + "/ch2.nii.gz";
    // A NIfTI header has no field for the modality, so the option supplies it, and the MR line
    // below shows that it got through.
    const CommandResult info = runVlmip({"info", path, "--modality", "mr"});
    ASSERT_EQ(info.exitCode, 0) << info.err;
    const CommandResult dim = runCommand(shellQuote(VLMIP_NIFTI_TOOL) + " -disp_hdr -field dim -quiet -infiles " + shellQuote(path));
    // The first word is dim[0], the number of dimensions, and has to be read off before the sizes.
    // If nifti_tool prints nothing, the sizes stay 0 and the comparison with the tool's line fails
    // instead of passing by accident.
    std::istringstream words(dim.out);
    int rank = 0, nx = 0, ny = 0, nz = 0;
    words >> rank >> nx >> ny >> nz;
    EXPECT_THAT(info.out, HasSubstr("dimensions:   " + std::to_string(nx) + " x " + std::to_string(ny) + " x " +
                                    std::to_string(nz) + " voxels"));
    EXPECT_THAT(info.out, HasSubstr("modality:     MR\n"));
    EXPECT_THAT(info.out, HasSubstr("orientation:  RAS"));
}

TEST(Vlmip, AFourDimensionalFileIsReadAndTheToolSaysSo)
{
    TemporaryFolder folder;
    NiftiFixture f;
    f.dims = {3, 3, 2, 4};
    // One value for each voxel of all four volumes: 3 x 3 x 2 x 4 = 72.
    f.values.assign(72, 5.0);
    f.qformCode = NIFTI_XFORM_SCANNER_ANAT;
    writeNifti(folder.file("4d.nii"), f);
    const CommandResult info = runVlmip({"info", folder.file("4d.nii")});
    EXPECT_EQ(info.exitCode, 0);
    EXPECT_THAT(info.out, HasSubstr("volume 1 of 4"));
    EXPECT_THAT(info.err, HasSubstr("vlmip: note: "));
    EXPECT_THAT(info.err, HasSubstr("holds 4 volumes (4-D); the first is used"));
    // Just one line is allowed, so any further note about this file would fail the test too.
    EXPECT_EQ(countLines(info.err), 1u);
}

TEST(Vlmip, NonFiniteVoxelsAreCountedOnTheWayIn)
{
    TemporaryFolder folder;
    NiftiFixture f;
    f.dims = {4, 4, 2};
    // A floating-point type is needed here, as integer voxels cannot hold a NaN or an infinity.
    f.datatype = NIFTI_TYPE_FLOAT32;
    f.values.assign(32, 1.5);
    // One NaN and one infinity make the count of 2. The finite -20.25 is there to show that the
    // range is taken over finite voxels only: its lower end must be -20.25, not minus infinity.
    // Both -20.25 and 1.5 are exact in 32-bit floats, so they print without rounding.
    f.values[3] = std::nan("");
    f.values[9] = -INFINITY;
    f.values[10] = -20.25;
    f.qformCode = NIFTI_XFORM_SCANNER_ANAT;
    writeNifti(folder.file("nan.nii"), f);
    const CommandResult info = runVlmip({"info", folder.file("nan.nii")});
    EXPECT_EQ(info.exitCode, 0);
    EXPECT_THAT(info.err, HasSubstr("2 voxels are not finite"));
    EXPECT_THAT(info.out, HasSubstr("non-finite:   2 voxels"));
    EXPECT_THAT(info.out, HasSubstr("value range:  -20.25 .. 1.5"));
}

// One row of a failure table. The arguments come from a function, not a list, because the tables
// are built before any test has a folder to put paths in.
struct BadInput {
    const char* name;
    std::function<std::vector<std::string>(const TemporaryFolder&)> make; // the vlmip arguments
    // 1 where the files or folders named cannot be used, 2 where the arguments themselves are
    // refused.
    int exitCode;
    // A part of the error line, not the whole of it, so a row may quote just the words that tell
    // its failure from others.
    const char* message;
};

std::vector<std::string> infoOf(const std::string& path) { return {"info", path}; }

// Writes a valid file of 4 x 3 x 2 = 24 voxels first and changes the header afterwards, so a case
// differs from a readable file only in the fields that change touches. The name is fixed: one
// folder holds one such file at a time.
std::string smallNifti(const TemporaryFolder& folder, const std::function<void(nifti_1_header&)>& change)
{
    NiftiFixture f;
    f.dims = {4, 3, 2};
    f.values.assign(24, 1.0);
    const std::string path = folder.file("bad.nii");
    writeNifti(path, f);
    patchNiftiHeader(path, change);
    return path;
}

// Holds no state of its own; it ties the parameter type to the test body, so that several tables
// can be run through the same checks.
class VlmipBadInput : public ::testing::TestWithParam<BadInput> {};

// The contract of a failing run: nothing on standard output, a single line with the tool's prefix
// on standard error, the expected status, and a folder that lists the same entries as before.
TEST_P(VlmipBadInput, GivesOneLineOnStandardErrorAndAFailingStatus)
{
    TemporaryFolder folder;
    const std::vector<std::string> arguments = GetParam().make(folder);
    // Listed after make has run, since make itself puts input files in the folder. Taken earlier,
    // the list would lack them and the last check would fail for every case that writes an input.
    const std::vector<std::string> before = folder.entries();
    const CommandResult r = runVlmip(arguments);
    EXPECT_EQ(r.exitCode, GetParam().exitCode);
    EXPECT_THAT(r.out, IsEmpty());
    EXPECT_THAT(r.err, StartsWith("vlmip: error: "));
    EXPECT_THAT(r.err, HasSubstr(GetParam().message));
    EXPECT_EQ(countLines(r.err), 1u) << r.err;
    EXPECT_EQ(folder.entries(), before) << "no output file, whole or partial";
}

// The last argument turns the name of each row into the name of its test. GoogleTest wants those
// names unique within a table and made of letters and digits, so a new row needs a name of that
// kind.
INSTANTIATE_TEST_SUITE_P(
    Inputs, VlmipBadInput,
    ::testing::Values(
        BadInput{"MissingFile", [](const TemporaryFolder& f) { return infoOf(f.file("none.nii.gz")); }, 1, "no such file"},
        BadInput{"FolderWithoutDicom",
                 [](const TemporaryFolder& f) {
                     // The folder exists and is not empty, so the failure comes from finding no
                     // image in it rather than from a bad path.
                     writeText(f.file("notes.txt"), "nothing here");
                     return infoOf(f.path());
                 },
                 1, "no DICOM images"},
        BadInput{"TruncatedNifti",
                 [](const TemporaryFolder& f) {
                     const std::string path = smallNifti(f, [](nifti_1_header&) {});
                     std::vector<char> bytes = readBytes(path);
                     // In a single NIfTI-1 file the voxels start at byte 352 at the earliest,
                     // after the 348-byte header and 4 more bytes. Cutting at 360 keeps the header
                     // whole and leaves at most 8 bytes for 24 voxels, so the failure is in the
                     // data, not in the header.
                     bytes.resize(360);
                     writeBytes(path, bytes);
                     return infoOf(path);
                 },
                 1, "truncated"},
        BadInput{"ZeroDimension",
                 [](const TemporaryFolder& f) { return infoOf(smallNifti(f, [](nifti_1_header& h) { h.dim[1] = 0; })); }, 1,
                 "dimension 1 (x) is 0"},
        BadInput{"OverflowingDimensions",
                 [](const TemporaryFolder& f) {
                     // 32767 is the largest value a 16-bit dimension can hold, so each one is
                     // valid by itself. Only their product, about 3.5 x 10^13 voxels, is too
                     // large, and it has to be noticed before it wraps around in a 32-bit number.
                     return infoOf(smallNifti(f, [](nifti_1_header& h) { h.dim[1] = h.dim[2] = h.dim[3] = 32767; }));
                 },
                 1, "more voxels than a volume can address"},
        BadInput{"UnsupportedDatatype",
                 [](const TemporaryFolder& f) {
                     return infoOf(smallNifti(f, [](nifti_1_header& h) {
                         h.datatype = NIFTI_TYPE_COMPLEX128;
                         // Set together with the datatype: a complex number of two doubles takes
                         // 128 bits. The header then agrees with itself, and the type is the one
                         // thing left to refuse.
                         h.bitpix = 128;
                     }));
                 },
                 1, "is not supported"},
        BadInput{"UnreadableDicomSlice",
                 [](const TemporaryFolder& f) {
                     std::vector<DicomSlice> slices(3);
                     for (unsigned int z = 0; z < 3; ++z) {
                         // Square slices of 4 x 4, matching the 16 pixels assigned below.
                         slices[z].rows = slices[z].columns = 4;
                         // Gives the slices distinct, evenly spaced positions, so they stack into
                         // a regular series and the damaged file is its only defect.
                         slices[z].position[2] = z;
                         slices[z].pixels.assign(16, 7);
                     }
                     writeDicomSeries(f.path(), slices);
                     std::vector<char> bytes = readBytes(f.file("slice-001.dcm"));
                     // One file of the three is shortened after the series is written. The
                     // expected message is its name, because a user with hundreds of slices has to
                     // learn which one to replace.
                     bytes.resize(bytes.size() - 8);
                     writeBytes(f.file("slice-001.dcm"), bytes);
                     return infoOf(f.path());
                 },
                 1, "slice-001.dcm"},
        BadInput{"PhantomIntoAMissingFolder", [](const TemporaryFolder& f) {
                     // The folder "missing" is never made, and the tool must not make it either:
                     // the listing afterwards has to equal the one before.
                     return std::vector<std::string>{"phantom", "--out", f.file("missing/p.nii.gz")};
                 },
                 1, "does not exist"},
        BadInput{"PhantomOntoAFolder",
                 [](const TemporaryFolder& f) {
                     // The folder bears a name that ends as an output should, so the name passes
                     // and the refusal is about what already stands there. It is made before the
                     // listing is taken and must still be there afterwards.
                     std::filesystem::create_directory(f.file("taken.nii.gz"));
                     return std::vector<std::string>{"phantom", "--out", f.file("taken.nii.gz")};
                 },
                 1, "it is a folder"},
        BadInput{"NotANiftiName", [](const TemporaryFolder& f) {
                     // Status 2, not 1: the ending of the name is wrong whatever the disk holds.
                     return std::vector<std::string>{"phantom", "--out", f.file("p.png")};
                 },
                 2, "--out"},
        BadInput{"UnknownOption", [](const TemporaryFolder& f) { return std::vector<std::string>{"info", f.path(), "--zoom", "2"}; },
                 2, "'info' has no option --zoom"}),
    [](const ::testing::TestParamInfo<BadInput>& info) { return std::string(info.param.name); });

// The arguments with each "OUT/NAME" made a path in the test's folder, which also holds a file
// "taken", a truncated NIfTI file "short.nii", a small volume "v.nii", fields that do not fit
// ("scalar.nii" with one component, "swapped.nii" with its axes swapped) and landmark files
// that do not make a spline ("three.csv", "flat.csv") or a line that is not a pair ("bad.csv").
std::function<std::vector<std::string>(const TemporaryFolder&)> inFolder(std::vector<std::string> arguments)
{
    // The arguments are captured by value, since the parameter of inFolder is gone by the time a
    // test calls the function. All the files are made for each case, including those it does not
    // name, which keeps the rows down to their arguments.
    return [arguments](const TemporaryFolder& folder) {
        writeText(folder.file("taken"), "a file, not a folder");
        // The helper writes under its own fixed name, so the shortened copy goes to short.nii and
        // the original is removed below.
        const std::string truncated = smallNifti(folder, [](nifti_1_header&) {});
        std::vector<char> bytes = readBytes(truncated);
        bytes.resize(360);
        writeBytes(folder.file("short.nii"), bytes);
        std::filesystem::remove(truncated);
        VolumeRecipe small;
        // Indices therefore run from 0 to 3 along each axis, which is what the crop cases in the
        // tables count on.
        small.nx = small.ny = small.nz = 4;
        writeVolume(folder.file("v.nii"), small);
        NiftiFixture field;
        // One value per voxel, 4 x 4 x 4 = 64, where a displacement needs three: the number of
        // components is what gets this file refused.
        field.dims = {4, 4, 4};
        field.datatype = NIFTI_TYPE_FLOAT32;
        field.values.assign(64, 0.0);
        field.sformCode = NIFTI_XFORM_SCANNER_ANAT;
        // NIfTI's world axes point right, anterior and superior, so the two minus signs make voxel
        // x run to the left and voxel y to the back.
        field.srow[0][0] = -1.0;
        field.srow[1][1] = -1.0;
        field.srow[2][2] = 1.0;
        writeNifti(folder.file("scalar.nii"), field);
        // The shape of a proper field, with the three components in the fifth dimension: 64 x 3 =
        // 192 values. With the count right, only the axes set below can be at fault.
        field.dims = {4, 4, 4, 1, 3};
        field.values.assign(192, 0.0);
        // The diagonal has to be cleared before the other two terms are set, or each axis would
        // run obliquely. Afterwards voxel x runs along world y and voxel y along world x, while z
        // keeps its row from above.
        field.srow[0][0] = field.srow[1][1] = 0.0;
        field.srow[0][1] = field.srow[1][0] = -1.0;
        writeNifti(folder.file("swapped.nii"), field);
        // Three well-formed pairs, one fewer than the four a thin-plate spline in space needs.
        writeText(folder.file("three.csv"), "0,0,0,1,1,1\n1,0,0,2,1,1\n0,1,0,1,2,1\n");
        // Five pairs, so the count is enough, but each source point has z = 0. Points in one plane
        // do not say how the spline should behave across it.
        writeText(folder.file("flat.csv"), "0,0,0,1,1,1\n1,0,0,2,1,1\n0,1,0,1,2,1\n1,1,0,2,2,1\n2,3,0,3,4,1\n");
        writeText(folder.file("bad.csv"), "x,y,z,X,Y,Z\n0,0,0,1,1,1\n1,0,0,2,1\n");
        std::vector<std::string> result;
        // Searching backwards from position 0 can match only at the very start, so this is a test
        // for the prefix; substr(4) then drops "OUT/". "OUT/none/a.gif" becomes none/a.gif inside
        // the folder, and an argument such as "0:90:10" passes through unchanged.
        for (const std::string& a : arguments) result.push_back(a.rfind("OUT/", 0) == 0 ? folder.file(a.substr(4)) : a);
        return result;
    };
}

// Many rows sit just past a limit, and the message repeats the value as it was typed: the point
// 512,10 is the first column outside a 512-wide viewport, whose columns run from 0 to 511, and a
// quality of 52 is one above the highest allowed. Rows that name several outputs also show that a
// late failure, such as a truncated input, leaves none of them behind. A series window asked of
// v.nii gives status 1, because the option is well formed and the file is what lacks the window.
INSTANTIATE_TEST_SUITE_P(
    RenderingAndResamplingOptions, VlmipBadInput,
    ::testing::Values(
        BadInput{"AnglesWithZeroStep", inFolder({"cine", "--angles", "10:5:0", "--gif", "OUT/a.gif"}), 2, "--angles 10:5:0: the STEP must not be 0"},
        BadInput{"EmptyViewport", inFolder({"cine", "--size", "0x0", "--gif", "OUT/a.gif"}), 2, "--size 0x0: the width and height must be at least 1"},
        BadInput{"ZoomNotANumber", inFolder({"cine", "--zoom", "nan", "--gif", "OUT/a.gif"}), 2, "--zoom nan: not a finite number"},
        BadInput{"ZoomBeyondTheRenderer", inFolder({"cine", "--zoom", "8", "--gif", "OUT/a.gif"}), 2, "--zoom 8: the zoom must lie between 0.25 and 4"},
        BadInput{"PanFarOff", inFolder({"cine", "--pan", "1e9,0", "--gif", "OUT/a.gif"}), 2, "--pan 1e9,0: X and Y must lie between"},
        BadInput{"NoOutput", inFolder({"cine", "--angles", "0:90:10"}), 2, "'cine' needs at least one output"},
        BadInput{"WindowWithoutLevel", inFolder({"cine", "--window", "400", "--gif", "OUT/a.gif"}), 2, "--window needs --level"},
        BadInput{"LevelWithoutWindow", inFolder({"cine", "--level", "40", "--gif", "OUT/a.gif"}), 2, "--level needs --window"},
        BadInput{"NoWidthWindow", inFolder({"cine", "--window", "0", "--level", "40", "--gif", "OUT/a.gif"}), 2, "greater than 0"},
        BadInput{"WindowNotANumber", inFolder({"cine", "--window", "inf", "--level", "40", "--gif", "OUT/a.gif"}), 2, "--window inf: not a finite number"},
        BadInput{"PresetAndWindow", inFolder({"cine", "--preset", "bone", "--window", "4", "--level", "4", "--gif", "OUT/a.gif"}), 2, "not both"},
        BadInput{"UnknownPreset", inFolder({"cine", "--preset", "brain", "--gif", "OUT/a.gif"}), 2, "--preset brain: expected one of angio, bone, soft, lung, full, auto"},
        BadInput{"WindowFromNothingKnown", inFolder({"cine", "--window-from", "file", "--gif", "OUT/a.gif"}), 2, "--window-from file: expected series or auto"},
        BadInput{"WindowFromBesideAPreset", inFolder({"cine", "--window-from", "auto", "--preset", "bone", "--gif", "OUT/a.gif"}), 2, "give it or a fixed window (--preset NAME, --window and --level), not both"},
        BadInput{"WindowFromBesideAWindow", inFolder({"cine", "--window-from", "series", "--window", "4", "--level", "4", "--gif", "OUT/a.gif"}), 2, "not both"},
        BadInput{"WindowFromSeriesAndPresetAuto", inFolder({"cine", "--window-from", "series", "--preset", "auto", "--gif", "OUT/a.gif"}), 2, "--preset auto measures the window"},
        BadInput{"WindowFromASeriesWithoutOne", inFolder({"cine", "OUT/v.nii", "--window-from", "series", "--gif", "OUT/a.gif", "--frames", "OUT/f"}), 1, "v.nii gives no window of its own (a DICOM series' Window Width and Center); --window-from auto measures one"},
        BadInput{"GifNamedPng", inFolder({"cine", "--gif", "OUT/a.png"}), 2, "must end in .gif"},
        BadInput{"SheetNamedGif", inFolder({"cine", "--sheet", "OUT/a.gif"}), 2, "must end in .png"},
        BadInput{"NoSheetTiles", inFolder({"cine", "--sheet", "OUT/s.png", "--sheet-count", "0"}), 2, "--sheet-count 0: must lie between 1 and 100"},
        BadInput{"TilesWiderThanFrames", inFolder({"cine", "--size", "64x64", "--sheet", "OUT/s.png", "--sheet-tile", "100"}), 2, "at most as wide as a frame"},
        BadInput{"SheetCountWithoutSheet", inFolder({"cine", "--gif", "OUT/a.gif", "--sheet-count", "4"}), 2, "only applies with --sheet"},
        BadInput{"DelayTooShort", inFolder({"cine", "--gif", "OUT/a.gif", "--delay", "1"}), 2, "--delay 1: must lie between 2 and 1000"},
        BadInput{"TwoInputs", inFolder({"cine", "a.nii", "b.nii", "--gif", "OUT/a.gif"}), 2, "'b.nii' is one too many"},
        BadInput{"MissingInput", inFolder({"cine", "OUT/none.nii.gz", "--gif", "OUT/a.gif", "--frames", "OUT/f"}), 1, "no such file"},
        BadInput{"TruncatedInput", inFolder({"cine", "OUT/short.nii", "--gif", "OUT/a.gif", "--sheet", "OUT/s.png"}), 1, "truncated"},
        BadInput{"GifIntoAMissingFolder", inFolder({"cine", "--gif", "OUT/none/a.gif"}), 1, "does not exist"},
        BadInput{"FramesIntoAFile", inFolder({"cine", "--gif", "OUT/a.gif", "--frames", "OUT/taken"}), 1, "it is a file, not a folder"},
        BadInput{"VideoOfAnUnknownKind", inFolder({"cine", "--video", "OUT/a.avi"}), 2, "--video " },
        BadInput{"VideoQualityBeyondH264", inFolder({"cine", "--video", "OUT/a.mp4", "--quality", "52"}), 2, "--quality 52: must lie between 0 and 51"},
        BadInput{"QualityWithoutVideo", inFolder({"cine", "--gif", "OUT/a.gif", "--quality", "20"}), 2, "--quality only applies with --video"},
        BadInput{"RateWithoutVideo", inFolder({"cine", "--gif", "OUT/a.gif", "--fps", "25"}), 2, "--fps only applies with --video or --dicom"},
        BadInput{"RateTooHigh", inFolder({"cine", "--video", "OUT/a.mp4", "--fps", "500"}), 2, "--fps 500: must lie between 1 and 120"},
        BadInput{"DicomNamedPng", inFolder({"cine", "--dicom", "OUT/a.png"}), 2, "must end in .dcm"},
        BadInput{"UnknownColourMap", inFolder({"cine", "--gif", "OUT/a.gif", "--colour-map", "jet"}), 2, "--colour-map jet: expected one of grey, hot"},
        BadInput{"VideoIntoAMissingFolder", inFolder({"cine", "--video", "OUT/none/a.webm"}), 1, "does not exist"},
        BadInput{"DicomIntoAFolder", inFolder({"cine", "--dicom", "OUT/f.dcm/"}), 2, "must end in .dcm"},
        BadInput{"FramesUnderAMissingFolder", inFolder({"cine", "--frames", "OUT/none/f"}), 1, "does not exist"},
        BadInput{"PickOutsideTheViewport", inFolder({"pick", "--angle", "0", "--at", "512,10"}), 2, "--at 512,10: the point lies outside the 512 x 512 viewport"},
        BadInput{"PickAtAFractionOfADegree", inFolder({"pick", "--angle", "1.5", "--at", "5,5"}), 2, "--angle 1.5: not a whole number"},
        BadInput{"PickWithoutAPoint", inFolder({"pick", "--angle", "10"}), 2, "needs the option --at"},
        BadInput{"PickMissingInput", inFolder({"pick", "OUT/none.nii", "--angle", "10", "--at", "1,1"}), 1, "no such file"},
        BadInput{"ResampleByAScaleOfNought", inFolder({"resample", "OUT/v.nii", "--scale", "0", "--out", "OUT/o.nii"}), 2, "--scale 0: every factor must lie between"},
        BadInput{"ResampleWithTwoAngles", inFolder({"resample", "OUT/v.nii", "--rotate", "1,2", "--out", "OUT/o.nii"}), 2, "--rotate 1,2: expected RX,RY,RZ"},
        BadInput{"ResampleByNotANumber", inFolder({"resample", "OUT/v.nii", "--translate", "1,nan,0", "--out", "OUT/o.nii"}), 2, "--translate 1,nan,0: Y 'nan' is not a finite number"},
        BadInput{"ResampleWithoutOut", inFolder({"resample", "OUT/v.nii", "--scale", "2"}), 2, "needs the option --out"},
        BadInput{"ResampleIntoAPng", inFolder({"resample", "OUT/v.nii", "--out", "OUT/o.png"}), 2, "must end in .nii.gz or .nii"},
        BadInput{"ResampleWithFieldAndLandmarks", inFolder({"resample", "OUT/v.nii", "--field", "OUT/swapped.nii", "--landmarks", "OUT/flat.csv", "--out", "OUT/o.nii"}), 2, "either --field or --landmarks"},
        BadInput{"ResampleMissingInput", inFolder({"resample", "OUT/none.nii", "--out", "OUT/o.nii"}), 1, "no such file"},
        BadInput{"ResampleIntoAMissingFolder", inFolder({"resample", "OUT/v.nii", "--out", "OUT/none/o.nii"}), 1, "does not exist"},
        BadInput{"FieldMissing", inFolder({"resample", "OUT/v.nii", "--field", "OUT/none.nii", "--out", "OUT/o.nii"}), 1, "cannot open the displacement field"},
        BadInput{"FieldOfOneComponent", inFolder({"resample", "OUT/v.nii", "--field", "OUT/scalar.nii", "--out", "OUT/o.nii"}), 1, "three components per voxel (dimensions nx x ny x nz x 1 x 3), not 4 x 4 x 4"},
        BadInput{"FieldWithSwappedAxes", inFolder({"resample", "OUT/v.nii", "--field", "OUT/swapped.nii", "--out", "OUT/o.nii"}), 1, "axes are not parallel to the volume's"},
        BadInput{"FieldTruncated", inFolder({"resample", "OUT/v.nii", "--field", "OUT/short.nii", "--out", "OUT/o.nii"}), 1, "short.nii"},
        BadInput{"LandmarksMissing", inFolder({"resample", "OUT/v.nii", "--landmarks", "OUT/none.csv", "--out", "OUT/o.nii"}), 1, "cannot open the landmarks"},
        BadInput{"LandmarksTooFew", inFolder({"resample", "OUT/v.nii", "--landmarks", "OUT/three.csv", "--out", "OUT/o.nii"}), 1, "three.csv: a thin-plate spline needs at least 4 landmark pairs, not 3"},
        BadInput{"LandmarksInOnePlane", inFolder({"resample", "OUT/v.nii", "--landmarks", "OUT/flat.csv", "--out", "OUT/o.nii"}), 1, "flat.csv: "},
        BadInput{"LandmarkLineNotAPair", inFolder({"resample", "OUT/v.nii", "--landmarks", "OUT/bad.csv", "--out", "OUT/o.nii"}), 1, "bad.csv: line 3: expected six finite numbers"}),
    [](const ::testing::TestParamInfo<BadInput>& info) { return std::string(info.param.name); });

// A box outside the volume gives status 2 even though the size of the volume must be known to
// tell: in the 4 x 4 x 4 volume the range 4:9 starts one past the last index, 3. That row asks for
// four kinds of output, none of which may appear. Options that belong to one mode are refused with
// another instead of being ignored, and an empty value is shown in quotes so that the message
// still has something to point at.
INSTANTIATE_TEST_SUITE_P(
    ProjectionOptions, VlmipBadInput,
    ::testing::Values(
        BadInput{"UnknownMode", inFolder({"cine", "OUT/v.nii", "--mode", "max", "--gif", "OUT/a.gif"}), 2, "--mode max: expected mip, minip, aip, mida, lmip or depth"},
        BadInput{"GammaBeyondTheMip", inFolder({"cine", "OUT/v.nii", "--mode", "mida", "--mida-gamma", "1.5", "--gif", "OUT/a.gif", "--dicom", "OUT/a.dcm"}), 2, "--mida-gamma 1.5: gamma lies from -1 (compositing) through 0 (MIDA) to 1 (MIP)"},
        BadInput{"GammaBelowCompositing", inFolder({"pick", "OUT/v.nii", "--angle", "0", "--at", "1,1", "--mode", "mida", "--mida-gamma", "-1.01"}), 2, "--mida-gamma -1.01: gamma lies from -1"},
        BadInput{"GammaNotANumber", inFolder({"cine", "OUT/v.nii", "--mode", "mida", "--mida-gamma", "nan", "--frames", "OUT/f"}), 2, "--mida-gamma nan: not a finite number"},
        BadInput{"GammaWithoutMida", inFolder({"cine", "OUT/v.nii", "--mode", "lmip", "--mida-gamma", "0.5", "--gif", "OUT/a.gif"}), 2, "--mida-gamma only applies with --mode mida"},
        BadInput{"MidaWindowOfNoWidth", inFolder({"cine", "OUT/v.nii", "--mode", "mida", "--mida-window", "100,0", "--gif", "OUT/a.gif"}), 2, "--mida-window 100,0: the width must be greater than 0"},
        BadInput{"MidaWindowOfOneNumber", inFolder({"cine", "OUT/v.nii", "--mode", "mida", "--mida-window", "100", "--gif", "OUT/a.gif"}), 2, "--mida-window 100: expected CENTRE,WIDTH"},
        BadInput{"MidaWindowWithoutMida", inFolder({"pick", "OUT/v.nii", "--angle", "0", "--at", "1,1", "--mida-window", "100,50"}), 2, "--mida-window only applies with --mode mida"},
        BadInput{"ThresholdInfinite", inFolder({"cine", "OUT/v.nii", "--mode", "lmip", "--lmip-threshold", "inf", "--video", "OUT/a.mp4"}), 2, "--lmip-threshold inf: not a finite number"},
        BadInput{"ThresholdWithoutLmip", inFolder({"pick", "OUT/v.nii", "--angle", "0", "--at", "1,1", "--lmip-threshold", "100"}), 2, "--lmip-threshold only applies with --mode lmip"},
        BadInput{"DepthThroughAColourMap", inFolder({"cine", "OUT/v.nii", "--mode", "depth", "--colour-map", "hot", "--sheet", "OUT/s.png"}), 2, "--colour-map does not apply with --mode depth, whose frames are coloured by depth"},
        BadInput{"DepthInverted", inFolder({"cine", "OUT/v.nii", "--mode", "depth", "--invert", "--gif", "OUT/a.gif"}), 2, "--invert does not apply with --mode depth"},
        BadInput{"SlabOfNought", inFolder({"cine", "OUT/v.nii", "--slab", "0", "--gif", "OUT/a.gif"}), 2, "--slab 0: the slab thickness must be greater than 0 mm"},
        BadInput{"NegativeSlab", inFolder({"cine", "OUT/v.nii", "--slab", "-4", "--frames", "OUT/f"}), 2, "--slab -4: the slab thickness must be greater than 0 mm"},
        BadInput{"SlabNotANumber", inFolder({"pick", "OUT/v.nii", "--angle", "0", "--at", "1,1", "--slab", "nan"}), 2, "--slab nan: not a finite number"},
        BadInput{"SlabOffsetInfinite", inFolder({"cine", "OUT/v.nii", "--slab", "5", "--slab-offset", "inf", "--gif", "OUT/a.gif"}), 2, "--slab-offset inf: not a finite number"},
        BadInput{"SlabOffsetWithoutSlab", inFolder({"cine", "OUT/v.nii", "--slab-offset", "3", "--gif", "OUT/a.gif"}), 2, "--slab-offset only applies with --slab MM"},
        BadInput{"CropEmpty", inFolder({"cine", "OUT/v.nii", "--crop", "0:3,3:1,0:3", "--gif", "OUT/a.gif"}), 2, "--crop 0:3,3:1,0:3: the box is empty along y (3 lies past 1)"},
        BadInput{"CropOfTwoRanges", inFolder({"cine", "OUT/v.nii", "--crop", "0:3,0:3", "--gif", "OUT/a.gif"}), 2, "--crop 0:3,0:3: expected FIRST:LAST,FIRST:LAST,FIRST:LAST voxel indices"},
        BadInput{"CropBelowNought", inFolder({"cine", "OUT/v.nii", "--crop", "-1:3,0:3,0:3", "--gif", "OUT/a.gif"}), 2, "--crop"},
        BadInput{"CropOutsideTheVolume", inFolder({"cine", "OUT/v.nii", "--crop", "0:3,0:3,4:9", "--gif", "OUT/a.gif", "--frames", "OUT/f", "--video", "OUT/a.mp4", "--dicom", "OUT/a.dcm"}), 2, "--crop 0:3,0:3,4:9: the box lies outside the volume of 4 x 4 x 4 voxels"},
        BadInput{"CropInMillimetresOutside", inFolder({"cine", "OUT/v.nii", "--crop-mm", "500:600,0:10,0:10", "--gif", "OUT/a.gif"}), 2, "--crop-mm 500:600,0:10,0:10: the box holds no voxel centre of the volume"},
        BadInput{"CropInMillimetresNotANumber", inFolder({"cine", "OUT/v.nii", "--crop-mm", "0:1,0:nan,0:1", "--gif", "OUT/a.gif"}), 2, "--crop-mm"},
        BadInput{"CropBothWays", inFolder({"cine", "OUT/v.nii", "--crop", "0:1,0:1,0:1", "--crop-mm", "0:1,0:1,0:1", "--gif", "OUT/a.gif"}), 2, "either --crop (voxel indices) or --crop-mm (millimetres), not both"},
        BadInput{"PickWithACropOutside", inFolder({"pick", "OUT/v.nii", "--angle", "0", "--at", "1,1", "--crop", "7:9,0:3,0:3"}), 2, "the box lies outside the volume"},
        BadInput{"UnknownSampling", inFolder({"cine", "OUT/v.nii", "--sampling", "cubic", "--gif", "OUT/a.gif"}), 2, "--sampling cubic: expected linear or nearest"},
        BadInput{"SamplingOfNothing", inFolder({"pick", "OUT/v.nii", "--angle", "0", "--at", "1,1", "--sampling", ""}), 2, "--sampling '': expected linear or nearest"}),
    [](const ::testing::TestParamInfo<BadInput>& info) { return std::string(info.param.name); });

// One command for the comparison of a loud and a quiet run. Its arguments hold placeholders
// instead of paths, because the same row is run in two different folders.
struct QuietCase {
    const char* name;
    std::vector<std::string> arguments; // "IN" is a small CT volume of a body in air, "OUT/NAME" a path
    bool printsResult;                  // info and pick print what they found; the others report
};

class VlmipQuiet : public ::testing::TestWithParam<QuietCase> {};

// Every command takes --quiet: no notes, no progress, no report of what was written, but the
// result of a command that prints one, as it prints it without --quiet; the files are the same.
TEST_P(VlmipQuiet, LeavesOnlyTheResultAndErrors)
{
    const QuietCase& c = GetParam();
    // Each run gets its own folder and its own copy of the input, so neither can find or overwrite
    // the outputs of the other, and the two listings can be compared.
    auto runIn = [&](const TemporaryFolder& folder, bool quiet) {
        VolumeRecipe body;
        // The body fills x from 5 to 18 and y from 5 to 14 in every slice, rising from 90 HU at x
        // = 5 to 220 HU at x = 18, with air around it. The cast keeps the sum signed; with an
        // unsigned x the -1000 in the other branch would turn into a huge positive number.
        body.hounsfield = [](unsigned int x, unsigned int y, unsigned int) {
            return x > 4 && x < 19 && y > 4 && y < 15 ? 40 + 10 * int(x) : -1000;
        };
        writeVolume(folder.file("in.nii"), body);
        std::vector<std::string> arguments;
        for (const std::string& a : c.arguments) {
            // "IN" has to match as a whole argument, while "OUT/" is looked for only at the start.
            arguments.push_back(a == "IN" ? folder.file("in.nii") : a.rfind("OUT/", 0) == 0 ? folder.file(a.substr(4)) : a);
        }
        // The option is put in two places, to show that it is taken both before and after the
        // command's name. An even number of arguments puts it after: "info IN" becomes "info
        // --quiet IN". An odd number puts it first, as for the three arguments of the Phantom row.
        // Adding a single argument to a row therefore moves it.
        if (quiet) arguments.insert(arguments.begin() + (c.arguments.size() % 2 == 0 ? 1 : 0), "--quiet");
        return runVlmip(arguments);
    };
    TemporaryFolder loudFolder, quietFolder;
    const CommandResult loud = runIn(loudFolder, false), quiet = runIn(quietFolder, true);
    ASSERT_EQ(loud.exitCode, 0) << loud.err;
    ASSERT_EQ(quiet.exitCode, 0) << quiet.err;
    // Guards the comparison itself: if the loud run printed nothing either, an empty quiet run
    // would prove nothing.
    EXPECT_FALSE(loud.out.empty() && loud.err.empty()) << "the case shows what --quiet leaves out";
    EXPECT_THAT(quiet.err, IsEmpty());
    std::string result = loud.out;
    // The output may name the input by its full path, which differs between the folders, so the
    // loud folder's path is exchanged for the quiet one's before comparing. The search restarts
    // from the beginning after each exchange, which relies on the new path not containing the old
    // one.
    for (std::size_t at; (at = result.find(loudFolder.path())) != std::string::npos;)
        result.replace(at, loudFolder.path().size(), quietFolder.path());
    // An exact comparison either way: the whole result for a command that prints one, and not a
    // single character for the others.
    EXPECT_EQ(quiet.out, c.printsResult ? result : std::string());
    EXPECT_EQ(quietFolder.entries(), loudFolder.entries());
}

// The flags follow what a command is for: info and pick exist for what they print, the other three
// for the file they write. The cine row is kept short and small, with four frames at 0, 5, 10 and
// 15 degrees, as the end of the range is not itself a frame.
INSTANTIATE_TEST_SUITE_P(
    Commands, VlmipQuiet,
    ::testing::Values(
        QuietCase{"Phantom", {"phantom", "--out", "OUT/p.nii.gz"}, false},
        QuietCase{"Info", {"info", "IN"}, true},
        QuietCase{"Pick", {"pick", "IN", "--angle", "0", "--at", "256,256", "--mode", "minip"}, true},
        // The progress lines, the report and the note that a full-depth MinIP shows air.
        QuietCase{"Cine", {"cine", "IN", "--mode", "minip", "--angles", "0:20:5", "--size", "32x32", "--gif", "OUT/a.gif"}, false},
        QuietCase{"Resample", {"resample", "IN", "--scale", "2", "--out", "OUT/r.nii"}, false}),
    [](const ::testing::TestParamInfo<QuietCase>& info) { return std::string(info.param.name); });

// An error still says what was wrong with --quiet, in the same one line.
TEST(Vlmip, QuietKeepsTheErrors)
{
    // Both runs name the same absent file in the same folder, so their messages can be compared in
    // full without exchanging any path.
    TemporaryFolder folder;
    const CommandResult loud = runVlmip({"info", folder.file("none.nii")});
    const CommandResult quiet = runVlmip({"info", folder.file("none.nii"), "--quiet"});
    EXPECT_EQ(quiet.exitCode, 1);
    EXPECT_EQ(quiet.err, loud.err);
    EXPECT_THAT(quiet.err, StartsWith("vlmip: error: "));
    // Here the option comes before the command and the fault lies in an argument, so the other
    // failing status is covered as well.
    const CommandResult usage = runVlmip({"--quiet", "cine", "--zoom", "nan", "--gif", folder.file("a.gif")});
    EXPECT_EQ(usage.exitCode, 2);
    EXPECT_THAT(usage.err, HasSubstr("--zoom nan: not a finite number"));
}

// A run stopped by a signal at any moment leaves either nothing or the whole file, never a
// part of one.
TEST(Vlmip, AnInterruptedPhantomLeavesNoPartialFile)
{
    // The delays, in milliseconds, are spread so that the signal may land early, late or after the
    // end. Which case occurs depends on the speed of the machine, so each outcome has its own
    // checks and none is required to occur.
    for (int delay : {50, 150, 250, 400, 600}) {
        TemporaryFolder folder;
        const std::string path = folder.file("p.nii.gz");
        // This is a raw wait status, not an exit code, and has to be taken apart with the macros
        // of sys/wait.h.
        const int status = runVlmipInterrupted({"phantom", "--out", path}, delay);
        const std::vector<std::string> left = folder.entries();
        if (WIFSIGNALED(status)) {
            // Stopped before the output was committed, or between its rename and the exit: never
            // a partial or temporary file.
            if (left.empty()) continue;
            // A temporary name would fail here even beside a finished output, since exactly one
            // entry is accepted.
            EXPECT_THAT(left, ElementsAre("p.nii.gz")) << "stopped after " << delay << " ms";
            // The name alone does not show that the content is complete, so the volume is read
            // back; a file cut short would make the reader throw.
            EXPECT_NO_THROW(com::velorn::volumeio::VolumeReader::read(path)) << "a whole file";
        } else {
            // WEXITSTATUS has a meaning only for a process that exited by itself, which is why it
            // is asked for in this branch alone.
            EXPECT_EQ(WEXITSTATUS(status), 0);
            EXPECT_THAT(left, ElementsAre("p.nii.gz")) << "finished before the signal";
        }
    }
}

} // namespace
