// "vlmip cine --over-volumes --angle A": one frame per volume of a 4-D study at one angle, in
// every output a turn has, through one window, each frame written with its volume and time.
#include "DecodedImages.h"
#include "FrameAnnotation.h"
#include "InProcessVlmip.h"
#include "ToolFixtures.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>

using namespace tool_fixtures;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

constexpr unsigned int kVolumes = 4;

// Volume t: a block of 100 (t + 1) in air of 0 that moves one voxel along x from volume to
// volume, so that frames differ in brightness and in place.
int blockValue(unsigned int t, unsigned int x, unsigned int y, unsigned int z)
{
    return x >= 3 + t && x <= 6 + t && y >= 3 && y <= 6 && z >= 2 && z <= 5 ? static_cast<int>(100 * (t + 1)) : 0;
}

// Four volumes of 12 x 10 x 8 voxels, 2.5 s apart.
std::string writeNifti4d(const TemporaryFolder& folder)
{
    NiftiFixture f;
    f.dims = {12, 10, 8, kVolumes};
    for (unsigned int t = 0; t < kVolumes; ++t)
        for (unsigned int z = 0; z < 8; ++z)
            for (unsigned int y = 0; y < 10; ++y)
                for (unsigned int x = 0; x < 12; ++x) f.values.push_back(blockValue(t, x, y, z));
    f.qformCode = NIFTI_XFORM_SCANNER_ANAT;
    f.timeStep = 2.5;
    f.timeUnits = NIFTI_UNITS_SEC;
    writeNifti(folder.file("4d.nii.gz"), f);
    return folder.file("4d.nii.gz");
}

// The same four volumes as a CT series taken at four times (Temporal Position Identifier 1 to
// 4), phase after phase, with a window of its own; extra goes into every slice.
std::string writeDicomPhases(const TemporaryFolder& folder, const std::string& extra = "")
{
    std::vector<DicomSlice> slices;
    for (unsigned int t = 0; t < kVolumes; ++t) {
        for (unsigned int z = 0; z < 8; ++z) {
            DicomSlice s;
            s.columns = 12;
            s.rows = 10;
            s.position[2] = 2.0 * z;
            s.instance = static_cast<int>(t * 8 + z + 1);
            s.intercept = -1024;
            for (unsigned int y = 0; y < 10; ++y)
                for (unsigned int x = 0; x < 12; ++x) s.pixels.push_back(1024 + blockValue(t, x, y, z));
            s.extra = "(0020,0100) IS [" + std::to_string(t + 1) + "]\n" + extra;
            slices.push_back(s);
        }
    }
    const std::string path = folder.file("phases");
    std::filesystem::create_directory(path);
    writeDicomSeries(path, slices);
    return path;
}

std::string framePath(const std::string& folder, unsigned int index)
{
    char name[32];
    std::snprintf(name, sizeof name, "/frame-%03u.png", index);
    return folder + name;
}

// The value dcmdump prints for tag ("(0028,0008)") of a file.
std::string dicomValue(const std::string& path, const std::string& tag)
{
    const CommandResult dump = runCommand(shellQuote(VLMIP_DCMDUMP) + " +P " + tag.substr(1, 9) + " " + shellQuote(path));
    const std::size_t open = dump.out.find('['), close = dump.out.find(']');
    return open == std::string::npos || close < open ? "missing: " + dump.out + dump.err
                                                      : dump.out.substr(open + 1, close - open - 1);
}

struct StudyCase {
    const char* name;
    std::function<std::string(const TemporaryFolder&)> write;
    std::vector<std::string> labels; // what the file says of each volume
};

std::ostream& operator<<(std::ostream& out, const StudyCase& c) { return out << c.name; }

class OverVolumes : public ::testing::TestWithParam<StudyCase> {};

const StudyCase kStudies[] = {
    {"Nifti4d", writeNifti4d, {"t = 0 s", "t = 2.5 s", "t = 5 s", "t = 7.5 s"}},
    {"DicomPhases", [](const TemporaryFolder& f) { return writeDicomPhases(f); },
     {"temporal position 1", "temporal position 2", "temporal position 3", "temporal position 4"}},
};

// Frame n of every output is the frame a cine of volume n alone draws at that angle.
TEST_P(OverVolumes, EveryOutputHoldsOneFramePerVolumeAsACineOfThatVolumeDrawsIt)
{
    TemporaryFolder folder;
    const std::string study = GetParam().write(folder);
    const std::vector<std::string> common = {"--window", "500", "--level", "250", "--no-annotations", "--size", "64x48"};
    std::vector<std::string> arguments = {"cine", study, "--over-volumes", "--angle", "30", "--frames", folder.file("f"),
                                          "--gif", folder.file("c.gif"), "--video", folder.file("c.mp4"), "--dicom",
                                          folder.file("c.dcm"), "--sheet", folder.file("s.png")};
    arguments.insert(arguments.end(), common.begin(), common.end());
    const CommandResult r = runVlmipInProcess(arguments);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("wrote " + folder.file("c.gif") + ": 4 frames of 64 x 48, volumes 0 to 3 at 30 degrees"));
    EXPECT_THAT(r.out, HasSubstr("wrote " + folder.file("c.mp4") + ": 4 frames of 64 x 48, volumes 0 to 3 at 30 degrees"));
    EXPECT_THAT(r.out, HasSubstr("wrote " + folder.file("s.png") + ": contact sheet of 4 volumes"));
    EXPECT_THAT(r.out, HasSubstr("(frame-000.png to frame-003.png, volumes 0 to 3 at 30 degrees)"));
    EXPECT_THAT(r.err, HasSubstr("vlmip: cine: 4/4 volume 3\n"));

    const DecodedGif gif = decodeGif(folder.file("c.gif"));
    ASSERT_EQ(gif.frames.size(), kVolumes);
    for (unsigned int n = 0; n < kVolumes; ++n) {
        const std::string alone = folder.file("v" + std::to_string(n));
        std::vector<std::string> one = {"cine", study, "--volume", std::to_string(n), "--angles", "30:31:1", "--frames", alone};
        one.insert(one.end(), common.begin(), common.end());
        const CommandResult v = runVlmipInProcess(one);
        ASSERT_EQ(v.exitCode, 0) << v.err;
        const DecodedPng expected = decodePng(framePath(alone, 0));
        const DecodedPng frame = decodePng(framePath(folder.file("f"), n));
        ASSERT_FALSE(expected.pixels.empty());
        EXPECT_EQ(frame.pixels, expected.pixels) << "volume " << n;
        EXPECT_EQ(gif.frames[n], expected.pixels) << "volume " << n;
    }
    EXPECT_NE(decodePng(framePath(folder.file("f"), 0)).pixels, decodePng(framePath(folder.file("f"), 3)).pixels);

    EXPECT_EQ(dicomValue(folder.file("c.dcm"), "(0028,0008)"), "4");
    EXPECT_EQ(dicomValue(folder.file("c.dcm"), "(0008,103e)"), "MIP 30 volumes 0-3");
    const CommandResult probe = runCommand(shellQuote(VLMIP_FFPROBE) +
                                           " -v error -count_frames -select_streams v:0 -show_entries "
                                           "stream=nb_read_frames -of csv=p=0 " +
                                           shellQuote(folder.file("c.mp4")));
    EXPECT_EQ(probe.out, "4\n") << probe.err;
}

// The frames say which volume they show and when it was taken, at the top left where a turn's
// frames say their angle; the rest of the annotations are a turn's.
TEST_P(OverVolumes, EachFrameIsWrittenWithItsVolumeAndTime)
{
    TemporaryFolder folder;
    const std::string study = GetParam().write(folder);
    const std::vector<std::string> common = {"cine", study, "--over-volumes", "--angle", "30", "--window", "500",
                                             "--level", "250", "--size", "320x96"};
    std::vector<std::string> annotated = common, plain = common;
    annotated.insert(annotated.end(), {"--frames", folder.file("a")});
    plain.insert(plain.end(), {"--frames", folder.file("p"), "--no-annotations"});
    ASSERT_EQ(runVlmipInProcess(annotated).exitCode, 0);
    ASSERT_EQ(runVlmipInProcess(plain).exitCode, 0);
    const unsigned int scale = vlmip::FrameAnnotation::fontScaleFor(320, 96);
    const unsigned int below = vlmip::FrameAnnotation::margin(scale) + 7 * scale + 1;
    for (unsigned int n = 0; n < kVolumes; ++n) {
        std::vector<std::uint8_t> expected = decodePng(framePath(folder.file("p"), n)).pixels;
        vlmip::FrameMarks marks; // the caption alone: no letters, no bar
        marks.labels = {"", "", "", ""};
        marks.caption = "30\xb0  volume " + std::to_string(n) + "  " + GetParam().labels[n];
        vlmip::FrameAnnotation::draw(expected.data(), 320, 96, marks);
        const std::vector<std::uint8_t> drawn = decodePng(framePath(folder.file("a"), n)).pixels;
        ASSERT_EQ(drawn.size(), expected.size());
        // The top rows left of the middle, where the letter of the top edge does not reach.
        for (unsigned int y = 0; y < below; ++y)
            for (unsigned int x = 0; x < 150; ++x)
                ASSERT_EQ(drawn[y * 320 + x], expected[y * 320 + x]) << "volume " << n << " at " << x << ", " << y;
    }
}

// One window for every frame: the blocks of 100 to 400 keep their order of brightness, where
// a window of each volume's own would draw every block alike.
TEST_P(OverVolumes, OneWindowMeasuredOverTheVolumesDrawsEveryFrame)
{
    TemporaryFolder folder;
    const std::string study = GetParam().write(folder);
    const CommandResult r = runVlmipInProcess({"cine", study, "--over-volumes", "--angle", "0", "--window-from", "auto",
                                               "--no-annotations", "--size", "64x64", "--frames", folder.file("f")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("window: auto (W "));
    EXPECT_THAT(r.out, HasSubstr("of the volume in 6 projections of the turn of each of its 4 volumes)"));
    EXPECT_THAT(r.err, HasSubstr("vlmip: window: 4/4 volume 3\n"));
    std::vector<int> brightest;
    for (unsigned int n = 0; n < kVolumes; ++n) {
        const DecodedPng frame = decodePng(framePath(folder.file("f"), n));
        ASSERT_FALSE(frame.pixels.empty());
        brightest.push_back(*std::max_element(frame.pixels.begin(), frame.pixels.end()));
    }
    EXPECT_LT(brightest[0], brightest[1]);
    EXPECT_LT(brightest[1], brightest[3]);
}

INSTANTIATE_TEST_SUITE_P(Studies, OverVolumes, ::testing::ValuesIn(kStudies),
                         [](const ::testing::TestParamInfo<StudyCase>& info) { return std::string(info.param.name); });

// The series' own window draws every frame where it suits the picture, by the rule of a turn;
// a lung window, which would draw most of what shows white, gives way to the measured one.
TEST(OverVolumesWindow, IsTheSeriesOwnWhereItSuits)
{
    TemporaryFolder wide, lung;
    const std::string suits = writeDicomPhases(wide, "(0028,1050) DS [200]\n(0028,1051) DS [1000]\n");
    const CommandResult own = runVlmipInProcess(
        {"cine", suits, "--over-volumes", "--size", "64x64", "--frames", wide.file("f")});
    ASSERT_EQ(own.exitCode, 0) << own.err;
    EXPECT_THAT(own.out, HasSubstr("window: the series' own (W 1000, L 200: its Window Width and Center)\n"));

    const std::string saturates = writeDicomPhases(lung, "(0028,1050) DS [-600]\n(0028,1051) DS [1500]\n");
    const CommandResult measured = runVlmipInProcess(
        {"cine", saturates, "--over-volumes", "--size", "64x64", "--frames", lung.file("f")});
    ASSERT_EQ(measured.exitCode, 0) << measured.err;
    EXPECT_THAT(measured.out, HasSubstr("window: auto (W "));
    EXPECT_THAT(measured.err, HasSubstr("note: the series' own window (W 1500, L -600) would draw"));
}

struct Refusal {
    const char* name;
    std::vector<std::string> arguments; // "4D" and "OUT" stand for the input and the output
    int exitCode;
    const char* message;
};

std::ostream& operator<<(std::ostream& out, const Refusal& r) { return out << r.name; }

class OverVolumesRefusals : public ::testing::TestWithParam<Refusal> {};

TEST_P(OverVolumesRefusals, SayWhatIsWrongAndWriteNothing)
{
    TemporaryFolder folder;
    const std::string four = writeNifti4d(folder);
    std::vector<std::string> arguments;
    for (const std::string& a : GetParam().arguments) arguments.push_back(a == "4D" ? four : a == "OUT" ? folder.file("o.gif") : a);
    const CommandResult r = runVlmip(arguments);
    EXPECT_EQ(r.exitCode, GetParam().exitCode) << r.err;
    EXPECT_THAT(r.err, StartsWith("vlmip: error: "));
    EXPECT_THAT(r.err, HasSubstr(GetParam().message));
    EXPECT_EQ(countLines(r.err), 1u) << r.err;
    EXPECT_FALSE(std::filesystem::exists(folder.file("o.gif")));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OverVolumesRefusals,
    ::testing::Values(
        Refusal{"WithAngles", {"cine", "4D", "--over-volumes", "--angles", "0:90:10", "--gif", "OUT"}, 2,
                "--over-volumes makes one frame per volume at --angle A, --angles a turn: give one of them"},
        Refusal{"WithVolume", {"cine", "4D", "--over-volumes", "--volume", "1", "--gif", "OUT"}, 2,
                "--over-volumes shows every volume and --volume chooses one"},
        Refusal{"AngleWithoutOverVolumes", {"cine", "4D", "--angle", "30", "--gif", "OUT"}, 2,
                "--angle only applies with --over-volumes; a turn takes --angles FROM:TO:STEP"},
        Refusal{"FractionalAngle", {"cine", "4D", "--over-volumes", "--angle", "1.5", "--gif", "OUT"}, 2, "--angle 1.5"},
        Refusal{"OfThePhantom", {"cine", "--over-volumes", "--gif", "OUT"}, 2,
                "--over-volumes makes a frame of each volume of a 4-D study given as INPUT"}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

// A compressed 4-D file whose stream holds three of the four volumes its header declares: a
// frame of each volume it holds, with the reader's note; one cut short: the reader's refusal,
// before any output exists.
TEST(OverVolumesOfACompressedFile, ShowTheVolumesItHoldsOrRefuseADamagedStream)
{
    TemporaryFolder folder;
    const std::vector<char> whole = readBytes(writeNifti4d(folder)); // compressed
    writeBytes(folder.file("4d.nii"), [&] {
        const CommandResult inflated = runCommand("gzip -dc " + shellQuote(folder.file("4d.nii.gz")));
        std::vector<char> bytes(inflated.out.begin(), inflated.out.end());
        bytes.resize(bytes.size() - 12 * 10 * 8 * 2); // the last volume gone, the header unchanged
        return bytes;
    }());
    const std::string short3 = folder.file("three.nii.gz");
    writeGzip(short3, readBytes(folder.file("4d.nii")));
    const CommandResult held = runVlmipInProcess({"cine", short3, "--over-volumes", "--angle", "0", "--window", "500",
                                                  "--level", "250", "--size", "32x32", "--frames", folder.file("f")});
    ASSERT_EQ(held.exitCode, 0) << held.err;
    EXPECT_THAT(held.err, HasSubstr("the header declares 4 volumes (4-D), but the file holds data for 3"));
    EXPECT_THAT(held.out, HasSubstr("volumes 0 to 2 at 0 degrees"));
    EXPECT_TRUE(std::filesystem::exists(framePath(folder.file("f"), 2)));
    EXPECT_FALSE(std::filesystem::exists(framePath(folder.file("f"), 3)));

    const std::string cut = folder.file("cut.nii.gz");
    writeBytes(cut, std::vector<char>(whole.begin(), whole.begin() + static_cast<long>(whole.size() * 2 / 3)));
    const CommandResult refused = runVlmip({"cine", cut, "--over-volumes", "--gif", folder.file("o.gif")});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_THAT(refused.err, StartsWith("vlmip: error: " + cut + ": the compressed file is damaged or cut short"));
    EXPECT_EQ(countLines(refused.err), 1u) << refused.err;
    EXPECT_FALSE(std::filesystem::exists(folder.file("o.gif")));
}

// A 3-D file, and a DICOM series of one time: refused once read, before any output exists.
TEST(OverVolumesRefusal, OfAStudyOfOneVolumeSaysSo)
{
    TemporaryFolder folder, series;
    NiftiFixture f;
    f.dims = {6, 6, 4};
    f.values.assign(144, 10.0);
    f.qformCode = NIFTI_XFORM_SCANNER_ANAT;
    writeNifti(folder.file("3d.nii"), f);
    std::vector<DicomSlice> slices(3);
    for (int z = 0; z < 3; ++z) {
        slices[z].rows = slices[z].columns = 4;
        slices[z].position[2] = z;
        slices[z].instance = z + 1;
        slices[z].pixels.assign(16, 100);
    }
    writeDicomSeries(series.path(), slices);
    for (const std::string& input : {folder.file("3d.nii"), series.path()}) {
        const CommandResult r = runVlmip({"cine", input, "--over-volumes", "--gif", folder.file("o.gif")});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_THAT(r.err, HasSubstr("vlmip: error: --over-volumes: " + input +
                                     " holds one volume; it makes a frame of each volume of a 4-D study"));
        EXPECT_EQ(countLines(r.err), 1u) << r.err;
        EXPECT_FALSE(std::filesystem::exists(folder.file("o.gif")));
    }
}

} // namespace
