/*
 * Checks what the tool's cine command writes (PNG frames, GIF, contact sheet, video and DICOM
 * object) and when it refuses to write. Most tests build an input or take none, run the tool on a
 * TemporaryFolder, then decode the results with separate readers and compare them with values
 * worked out here or with a second run. A few call FrameAnnotation, OrientationLabels, ColourMap,
 * FrameFolder and CineMemoryPlan directly, without a whole run. Runs under a file size or memory
 * limit go through a shell, so that the limit holds for the tool's process and not for the tests.
 * The worker count is shared by the whole process, so the tests that change it put it back before
 * they compare anything.
 */
#include "CineOutputs.h"
#include "ColourMap.h"
#include "FrameFolder.h"
#include "DecodedImages.h"
#include "FrameAnnotation.h"
#include "InProcessVlmip.h"
#include "OrientationLabels.h"
#include "ToolFixtures.h"
#include "ToolVolumes.h"

#include <vlCore/Processors.h>
#include <vlVolumeIO/VolumeReader.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tool_fixtures;
using vlmip::FrameAnnotation;
using vlmip::OrientationLabels;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

namespace {

// Path of a frame as the tool numbers it, from 0 and padded to at least three digits: index 5
// gives folder/frame-005.png. The width is a minimum, so 1000 takes four digits, and the buffer
// holds any int.
std::string framePath(const std::string& folder, int index)
{
    char name[32];
    std::snprintf(name, sizeof name, "/frame-%03d.png", index);
    return folder + name;
}

// The directions lie on both sides of 22.5 degrees, half way between an axis and a diagonal: 10
// degrees off the left axis is still L, 30 degrees gives LA. The letter of the larger component
// comes first, as in PR for mostly y. Length does not matter, and the zero vector has no letters.
TEST(OrientationLabels, NamesEachEdgeAfterTheNearestOfTheAxesAndDiagonals)
{
    struct Case {
        GxVector3D<double> direction;
        const char* letters;
    };
    // Tangents turn an angle into a component ratio: beside a component of 1, d10 is about 0.18
    // and d30 about 0.58. The later case with 0.5 beside -1 is 26.6 degrees off the foot axis and
    // so gets its second letter, while its 0.1 along x is dropped.
    const double d10 = std::tan(10.0 * M_PI / 180.0), d30 = std::tan(30.0 * M_PI / 180.0);
    for (const Case& c : {Case{{1, 0, 0}, "L"}, Case{{-2, 0, 0}, "R"}, Case{{0, 1, 0}, "P"}, Case{{0, -1, 0}, "A"},
                          Case{{0, 0, 3}, "H"}, Case{{0, 0, -1}, "F"}, Case{{1, -d10, 0}, "L"},
                          Case{{1, -d30, 0}, "LA"}, Case{{-d30, 1, 0}, "PR"}, Case{{1, 1, 0.2}, "LP"},
                          Case{{0.1, 0.3, -1}, "F"}, Case{{0.1, 0.5, -1}, "FP"}, Case{{0, 0, 0}, ""}}) {
        EXPECT_EQ(OrientationLabels::lettersFor(c.direction), c.letters) << c.direction.x() << ", " << c.direction.y() << ", " << c.direction.z();
    }
    // The arguments are the patient directions of growing screen x and growing screen y. Screen x
    // runs towards -x, the patient's right, so the right edge is R and the left its opposite.
    // Screen y grows downwards and runs towards -z, so the bottom is F and the top H.
    const OrientationLabels l = OrientationLabels::fromScreenGradients({-2, 0, 0}, {0, 0, -2});
    EXPECT_EQ(l.left, "L");
    EXPECT_EQ(l.right, "R");
    EXPECT_EQ(l.top, "H");
    EXPECT_EQ(l.bottom, "F");
}

TEST(FrameAnnotation, TheScaleBarIsARoundLengthOfAtMostAQuarterOfTheFrame)
{
    // The length that fits is a quarter of the width divided by the pixels per millimetre: 512 / 4
    // / 1.6 = 80, and the next round length below is 50.
    EXPECT_EQ(FrameAnnotation::scaleBarMillimetres(1.6, 512), 50.0);  // 80 mm fit
    EXPECT_EQ(FrameAnnotation::scaleBarMillimetres(1.0, 512), 100.0); // 128 mm fit
    // 400 / 4 / 0.5 is exactly 200, so a length that just fills the quarter is allowed.
    EXPECT_EQ(FrameAnnotation::scaleBarMillimetres(0.5, 400), 200.0);
    // 25 pixels at 30 per millimetre are 0.83 mm, so the round lengths go on below one millimetre.
    EXPECT_EQ(FrameAnnotation::scaleBarMillimetres(30.0, 100), 0.5);
    // Without a usable scale, zero or not a number, the length is 0, which stands for no bar.
    EXPECT_EQ(FrameAnnotation::scaleBarMillimetres(0.0, 512), 0.0);
    EXPECT_EQ(FrameAnnotation::scaleBarMillimetres(NAN, 512), 0.0);
}

// A volume of air with one small bright cube 8 voxels from the centre along an index axis.
struct MarkedVolume {
    int axis;  // 0, 1, 2: x, y, z
    int sign;  // +1 or -1
};

// Recipe for a 25-voxel cube of air at -1000 with a bright block of 3 x 3 x 3 voxels at 2000. The
// centre index is 12, so the block's middle lies at 20 or at 4 along the chosen axis and at 12
// along the other two.
VolumeRecipe markedRecipe(const MarkedVolume& m)
{
    VolumeRecipe r;
    r.nx = r.ny = r.nz = 25;
    // The marker is captured by value because the recipe keeps this function and is returned to
    // callers after the parameter may be gone.
    r.hounsfield = [m](unsigned int x, unsigned int y, unsigned int z) {
        int at[3] = {12, 12, 12};
        at[m.axis] += 8 * m.sign;
        // The indices are unsigned, so they are cast before the subtraction; otherwise an index
        // below the block's middle would wrap round to a huge distance.
        const bool inside = std::abs(int(x) - at[0]) <= 1 && std::abs(int(y) - at[1]) <= 1 && std::abs(int(z) - at[2]) <= 1;
        return inside ? 2000 : -1000;
    };
    return r;
}

// The same marked volume as a NIfTI file whose sform is the identity in RAS: index x runs to
// the patient's right, y to the front, z to the head.
void writeRasNifti(const std::string& path, const MarkedVolume& m)
{
    const VolumeRecipe r = markedRecipe(m);
    NiftiFixture f;
    f.dims = {r.nx, r.ny, r.nz};
    f.datatype = NIFTI_TYPE_INT16;
    // x runs fastest, then y, then z, which is the order in which NIfTI stores its voxels. Another
    // nesting would move the marker to a different axis.
    for (unsigned int z = 0; z < r.nz; ++z)
        for (unsigned int y = 0; y < r.ny; ++y)
            for (unsigned int x = 0; x < r.nx; ++x) f.values.push_back(r.hounsfield(x, y, z));
    f.sformCode = NIFTI_XFORM_SCANNER_ANAT;
    // Ones on the diagonal make each index step one millimetre along the axis of the same name,
    // with no mirroring. This is what makes the expected marker signs differ from those of the
    // volume that writeVolume makes.
    f.srow[0][0] = f.srow[1][1] = f.srow[2][2] = 1.0;
    writeNifti(path, f);
}

// One volume layout and the letters expected on it. The first index of the table is the angle, the
// second the edge, so letters[1][0] is the left edge at 90 degrees.
struct LetterCase {
    const char* name;
    bool ras;
    bool flip;
    // left, right, top, bottom at 0, 90, 180 and 270 degrees
    const char* letters[4][4];
};

class VlmipCineLetters : public ::testing::TestWithParam<LetterCase> {};

// The letters in a table, and the truth behind them: a marker placed towards the patient's
// left, front or head shows on the side of the frame that carries that letter.
TEST_P(VlmipCineLetters, EdgesNameThePatientDirectionsTheMarkersShowThere)
{
    const LetterCase& c = GetParam();
    TemporaryFolder folder;
    // Index directions of the patient's left, front and head in either volume.
    const MarkedVolume left{0, c.ras ? -1 : 1}, front{1, c.ras ? 1 : -1}, head{2, 1};
    // Each marker is paired with the letter its side of the frame must carry. The signs follow the
    // index directions: x runs to the patient's left in the plain volume and to the right in the
    // RAS file, y to the back and to the front, and z to the head in both.
    const std::pair<MarkedVolume, char> markers[] = {{left, 'L'}, {front, 'A'}, {head, 'H'}};
    const int angles[4] = {0, 90, 180, 270};
    for (const auto& [marker, letter] : markers) {
        // The names mL.nii and fL matter beyond this loop: the annotated run below reads the same
        // volume again and takes the plain frames as its background.
        const std::string input = folder.file(std::string("m") + letter + ".nii");
        if (c.ras) writeRasNifti(input, marker);
        else writeVolume(input, markedRecipe(marker));
        const std::string frames = folder.file(std::string("f") + letter);
        // A window of 2000 about level 0 spans -1000 to 1000, so air lands at the dark end and the
        // marker, at 2000, beyond the bright end. The range 0:360:90 leaves out its end and gives
        // four frames. Annotations are off so that drawn letters cannot take part in the marker's
        // centre of mass.
        std::vector<std::string> arguments = {"cine", input, "--no-annotations", "--angles", "0:360:90", "--size",
                                              "128x128", "--window", "2000", "--level", "0", "--frames", frames};
        if (c.flip) arguments.push_back("--flip");
        const CommandResult r = runVlmipInProcess(arguments);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        for (int a = 0; a < 4; ++a) {
            const DecodedPng png = decodePng(framePath(frames, a));
            double sx = 0, sy = 0, n = 0;
            for (unsigned int y = 0; y < png.height; ++y)
                for (unsigned int x = 0; x < png.width; ++x)
                    if (png.pixels[y * png.width + x] > 200) sx += x, sy += y, ++n;
            // Stops before the division below if no pixel is bright enough, as when the marker has
            // left the frame.
            ASSERT_GT(n, 0) << "marker " << letter << " at " << angles[a];
            // Offset of the marker's centre of mass from the frame's centre. Pixel indices run
            // from 0 to 127, so the middle is 63.5.
            const double dx = sx / n - 63.5, dy = sy / n - 63.5;
            // A marker on the axis that points at the viewer projects near the centre and belongs
            // to no edge. At 0 degrees this is so for the front marker, at 90 degrees for the left
            // one.
            if (std::fabs(dx) < 8 && std::fabs(dy) < 8) continue; // seen along the ray
            const char* const* l = c.letters[a];
            // The larger offset decides between the horizontal and the vertical pair of edges, and
            // its sign picks one of them. Rows are counted from the top, so a negative dy means
            // the top edge.
            const std::string edge = std::fabs(dx) > std::fabs(dy) ? (dx < 0 ? l[0] : l[1]) : (dy < 0 ? l[2] : l[3]);
            EXPECT_EQ(edge, std::string(1, letter)) << "marker " << letter << " at " << angles[a] << " degrees, "
                                                    << dx << ", " << dy;
        }
    }

    // The letters the annotated frames carry: drawn as the table says.
    const std::string input = folder.file("mL.nii"), frames = folder.file("annotated");
    // The same run as for the left marker but with annotations on, so the two sets of frames
    // differ in what is drawn over the image and in nothing else.
    std::vector<std::string> arguments = {"cine", input, "--angles", "0:360:90", "--size", "128x128", "--window",
                                          "2000", "--level", "0", "--frames", frames};
    if (c.flip) arguments.push_back("--flip");
    ASSERT_EQ(runVlmipInProcess(arguments).exitCode, 0);
    const std::string plainFrames = folder.file("fL");
    for (int a = 0; a < 4; ++a) {
        // The drawing is done in place, so the expected picture starts as a copy of the plain
        // frame and receives the marks from the table.
        std::vector<std::uint8_t> expected = decodePng(framePath(plainFrames, a)).pixels;
        vlmip::FrameMarks marks;
        marks.angle = angles[a];
        marks.labels = {c.letters[a][0], c.letters[a][1], c.letters[a][2], c.letters[a][3]};
        marks.pixelsPerMillimetre = 0.0; // compared apart from the bar, which has a test of its own
        FrameAnnotation::draw(expected.data(), 128, 128, marks);
        std::vector<std::uint8_t> drawn = decodePng(framePath(frames, a)).pixels;
        // Blank the corner of the bar and its label on both sides.
        for (unsigned int y = 100; y < 128; ++y)
            for (unsigned int x = 72; x < 128; ++x) drawn[y * 128 + x] = expected[y * 128 + x] = 0;
        EXPECT_EQ(drawn, expected) << "letters at " << angles[a] << " degrees";
    }
}

// The cine turns about the head to foot axis, so H and F keep their edges while the side letters
// go through R/L, P/A, L/R and A/P. Flipping swaps the top and bottom letters alone. The RAS rows
// equal the plain ones because the letters follow the patient and not the index directions.
INSTANTIATE_TEST_SUITE_P(
    Volumes, VlmipCineLetters,
    ::testing::Values(
        LetterCase{"AxialLps", false, false,
                   {{"R", "L", "H", "F"}, {"P", "A", "H", "F"}, {"L", "R", "H", "F"}, {"A", "P", "H", "F"}}},
        LetterCase{"RasNifti", true, false,
                   {{"R", "L", "H", "F"}, {"P", "A", "H", "F"}, {"L", "R", "H", "F"}, {"A", "P", "H", "F"}}},
        LetterCase{"AxialLpsFlipped", false, true,
                   {{"R", "L", "F", "H"}, {"P", "A", "F", "H"}, {"L", "R", "F", "H"}, {"A", "P", "F", "H"}}}),
    [](const ::testing::TestParamInfo<LetterCase>& info) { return std::string(info.param.name); });

// The bar's length against the screen scale that two markers 20 mm apart give.
TEST(VlmipCine, TheScaleBarSpansItsLengthInMillimetresOnTheScreen)
{
    TemporaryFolder folder;
    VolumeRecipe r;
    r.nx = 80;
    r.ny = 20;
    r.nz = 30;
    // Voxels are half a millimetre wide in the plane, so a distance of 40 voxels is 20 mm. A scale
    // taken from voxel counts instead of millimetres would be out by a factor of two.
    r.spacing[0] = r.spacing[1] = 0.5;
    r.spacing[2] = 1.5;
    // Two thin rods along the slice axis at x = 20 and x = 60: 20 mm apart.
    r.hounsfield = [](unsigned int x, unsigned int y, unsigned int) { return (x == 20 || x == 60) && y == 10 ? 2000 : -1000; };
    writeVolume(folder.file("rods.nii"), r);
    // The range 0:1:1 holds the single angle 0, so each run writes just frame-000.png.
    const std::vector<std::string> common = {"cine", folder.file("rods.nii"), "--angles", "0:1:1", "--size", "300x200",
                                             "--window", "2000", "--level", "0"};
    // Runs the same cine with or without annotations: the plain frame is for measuring the rods,
    // the annotated one for measuring the bar. The exit code is tested with EXPECT because ASSERT
    // cannot be used in a function that returns a value.
    auto run = [&](const std::string& frames, bool annotations) {
        std::vector<std::string> arguments = common;
        arguments.insert(arguments.end(), {"--frames", frames});
        if (!annotations) arguments.push_back("--no-annotations");
        const CommandResult result = runVlmipInProcess(arguments);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        return decodePng(frames + "/frame-000.png");
    };
    const DecodedPng plain = run(folder.file("plain"), false), annotated = run(folder.file("annotated"), true);
    ASSERT_EQ(plain.width, 300u);
    // The rods' columns in the middle row.
    std::vector<double> columns;
    const unsigned int row = 100;
    double sum = 0, weight = 0;
    // The loop goes one step past the row, where the value counts as 0, so that a rod touching the
    // right edge is still closed and recorded.
    for (unsigned int x = 0; x <= plain.width; ++x) {
        const int v = x < plain.width ? plain.pixels[row * plain.width + x] : 0;
        // A rod is a run of pixels above 128. Its column is the mean of their positions weighted
        // by brightness, which places it more finely than whole pixels: values 200 and 240 at
        // columns 10 and 11 give 10.55.
        if (v > 128) {
            sum += x * double(v);
            weight += v;
        } else if (weight > 0) {
            columns.push_back(sum / weight);
            sum = weight = 0;
        }
    }
    // Exactly two runs are needed: merged rods or a stray bright patch would make the scale below
    // meaningless.
    ASSERT_EQ(columns.size(), 2u);
    const double pixelsPerMillimetre = std::fabs(columns[1] - columns[0]) / 20.0;
    // Asks for the length from the measured scale, not from the one the tool used, so an error in
    // the tool's own scale shows up as a bar of the wrong length.
    const double millimetres = FrameAnnotation::scaleBarMillimetres(pixelsPerMillimetre, 300);
    ASSERT_GT(millimetres, 0.0);

    // The longest run of ink in a row of the lowest quarter is the bar.
    unsigned int longest = 0;
    // Row 150 begins the lowest quarter of the 200 rows. The counter restarts on each row and on
    // every pixel that is not exactly the ink's value, so the strokes of letters give only short
    // runs.
    for (unsigned int y = 150; y < annotated.height; ++y) {
        unsigned int run = 0;
        for (unsigned int x = 0; x < annotated.width; ++x) {
            run = annotated.pixels[y * annotated.width + x] == FrameAnnotation::kInk ? run + 1 : 0;
            longest = std::max(longest, run);
        }
    }
    // The bar is a whole number of pixels while its length times the scale need not be, hence the
    // tolerance of one pixel.
    EXPECT_NEAR(longest, millimetres * pixelsPerMillimetre, 1.0)
        << millimetres << " mm at " << pixelsPerMillimetre << " pixels per mm";
}

// Describes the first video stream as one comma-separated line: codec, width, height, frame rate,
// frame count. The count comes from decoding the stream, not from the container's header. A
// failure is returned as text, so the caller's comparison fails and shows ffprobe's message.
std::string probe(const std::string& path)
{
    const CommandResult r = runCommand(shellQuote(VLMIP_FFPROBE) +
                                       " -v error -count_frames -select_streams v:0 -show_entries "
                                       "stream=codec_name,width,height,r_frame_rate,nb_read_frames -of csv=p=0 " +
                                       shellQuote(path));
    return r.exitCode == 0 ? r.out : "ffprobe failed: " + r.err;
}

TEST(VlmipCine, WritesVideosThatFFprobeReadsAtTheRequestedRate)
{
    TemporaryFolder folder;
    // Both sides are odd, which the 4:2:0 sampling usual for H.264 cannot hold, so the video is
    // padded by one column and one row. No --fps is given: the rate follows from the GIF delay of
    // 5 hundredths of a second, which is 20 frames a second. Twelve steps of 30 degrees end at
    // 330.
    const CommandResult mp4 = runVlmipInProcess({"cine", "--angles", "0:360:30", "--size", "65x49", "--video",
                                                 folder.file("turn.mp4"), "--delay", "5", "--gif", folder.file("t.gif")});
    ASSERT_EQ(mp4.exitCode, 0) << mp4.err;
    EXPECT_THAT(mp4.out, HasSubstr("wrote " + folder.file("turn.mp4") +
                                   ": 12 frames of 65 x 49, 0 to 330 degrees, H.264 at quality 20, 20 frames a second "
                                   "(padded to 66 x 50)"));
    EXPECT_EQ(probe(folder.file("turn.mp4")), "h264,66,50,20/1,12\n") << "the GIF's rate: 100 / 5";

    // The rate has to survive as the exact fraction 2997/100, neither rounded to 30 nor replaced
    // by 30000/1001. 180 degrees in steps of 10 make 18 frames.
    const CommandResult webm = runVlmipInProcess({"cine", "--angles", "0:180:10", "--size", "64x48", "--video",
                                                  folder.file("turn.webm"), "--fps", "29.97", "--quality", "40",
                                                  "--colour-map", "hot"});
    ASSERT_EQ(webm.exitCode, 0) << webm.err;
    EXPECT_EQ(probe(folder.file("turn.webm")), "vp9,64,48,2997/100,18\n");
    // The list is exact, so a temporary file left beside the finished outputs would fail the test.
    EXPECT_THAT(folder.entries(), ElementsAre("t.gif", "turn.mp4", "turn.webm"));
}

// Takes the value of a tag from dcmdump's text, at the tag's first occurrence, or "missing" if
// there is none. A line reads tag, space, two-letter type, space, value, so the value starts 4
// characters after the tag.
std::string dumped(const std::string& dump, const std::string& tag)
{
    const std::size_t at = dump.find(tag + " ");
    if (at == std::string::npos) return "missing";
    const std::size_t value = at + tag.size() + 4;
    // Text values stand in square brackets and may contain spaces, so they end at the closing
    // bracket. A value after an equals sign is the name of a known UID and, like a bare number,
    // ends at the next space.
    if (dump.compare(value, 1, "[") == 0) return dump.substr(value + 1, dump.find(']', value) - value - 1);
    if (dump.compare(value, 1, "=") == 0) return dump.substr(value + 1, dump.find(' ', value) - value - 1);
    return dump.substr(value, dump.find(' ', value) - value);
}

// A DICOM series in, a DICOM cine out in the same study: DCMTK reads the object and its frames,
// and so does the tool.
TEST(VlmipCine, WritesTheCineIntoTheStudyOfADicomInput)
{
    TemporaryFolder folder;
    const std::string series = folder.file("series");
    std::filesystem::create_directory(series);
    std::vector<DicomSlice> slices(12);
    for (int z = 0; z < 12; ++z) {
        DicomSlice& s = slices[z];
        s.rows = 16;
        s.columns = 20;
        s.position[2] = 2.0 * z;
        s.intercept = -1024;
        s.instance = z + 1;
        // Pixels are stored row by row, so i % 20 is the column and i / 20 the row. With the
        // intercept of -1024 the bright block is at 476 and the background rises by 10 a slice
        // from -24.
        for (int i = 0; i < 16 * 20; ++i) s.pixels.push_back(i % 20 > 12 && i / 20 > 5 ? 1500 : 1000 + z * 10);
        s.extra = "(0010,0010) PN [Doe^Jane]\n(0010,0020) LO [P-0042]\n(0008,0050) SH [ACC7]\n";
    }
    writeDicomSeries(series, slices);
    // Grey and coloured cines are stored differently, with one and with three samples per pixel,
    // so each is written, dumped and decoded in turn.
    for (const char* map : {"grey", "hot"}) {
        const std::string cine = folder.file(std::string(map) + ".dcm"), frames = folder.file(std::string(map) + "-f");
        const CommandResult r = runVlmipInProcess({"cine", series, "--angles", "0:360:30", "--size", "48x40", "--dicom",
                                                   cine, "--frames", frames, "--colour-map", map});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_THAT(r.out, HasSubstr("in the input's study 1.2.826.0.1.3680043.2.1125.77"));
        const CommandResult dump = runCommand(shellQuote(VLMIP_DCMDUMP) + " " + shellQuote(cine));
        ASSERT_EQ(dump.exitCode, 0) << dump.err;
        // The patient, accession number and study are carried over from the slices. The series UID
        // must differ from theirs, because the cine is a new series within that study.
        EXPECT_EQ(dumped(dump.out, "(0010,0010)"), "Doe^Jane");
        EXPECT_EQ(dumped(dump.out, "(0010,0020)"), "P-0042");
        EXPECT_EQ(dumped(dump.out, "(0008,0050)"), "ACC7");
        EXPECT_EQ(dumped(dump.out, "(0020,000d)"), "1.2.826.0.1.3680043.2.1125.77");
        EXPECT_NE(dumped(dump.out, "(0020,000e)"), slices[0].seriesUid);
        EXPECT_EQ(dumped(dump.out, "(0008,103e)"), "MIP 0-330/30");
        EXPECT_EQ(dumped(dump.out, "(0008,0060)"), "CT");
        EXPECT_EQ(dumped(dump.out, "(0028,0008)"), "12");
        // The frame time is in milliseconds, here 60 since the run asks for no other rate.
        EXPECT_EQ(dumped(dump.out, "(0018,1063)"), "60");
        EXPECT_EQ(dumped(dump.out, "(0028,0004)"), std::string(map) == "grey" ? "MONOCHROME2" : "RGB");
        // dcm2pnm's sixth frame is the sixth PNG frame.
        const std::string pnm = folder.file("f5");
        // dcm2pnm counts frames from 1 and the PNG names from 0, so its frame 6 is compared with
        // index 5.
        ASSERT_EQ(runCommand(shellQuote(VLMIP_DCM2PNM) + " --frame 6 " + shellQuote(cine) + " " + shellQuote(pnm)).exitCode, 0);
        const std::vector<char> decoded = readBytes(pnm);
        const DecodedPng png = decodePng(framePath(frames, 5));
        // The PNM file is a short text header followed by raw samples, so the image is its last
        // pixels.size() bytes. A shorter file would put the start of the comparison before the
        // buffer.
        ASSERT_GE(decoded.size(), png.pixels.size());
        EXPECT_TRUE(std::equal(png.pixels.begin(), png.pixels.end(),
                               reinterpret_cast<const std::uint8_t*>(decoded.data()) + decoded.size() - png.pixels.size()));

        // The tool reads its own cine back: grey frames as the slices of a volume, colour refused.
        const CommandResult info = runVlmipInProcess({"info", cine});
        // A coloured cine has to fail with nothing on standard output. The rest of the loop body
        // reads the object as a volume and so applies to the grey one alone.
        if (std::string(map) == "hot") {
            EXPECT_NE(info.exitCode, 0);
            EXPECT_THAT(info.err, HasSubstr("colour images (3 samples per pixel) are not supported"));
            EXPECT_THAT(info.out, IsEmpty());
            continue;
        }
        ASSERT_EQ(info.exitCode, 0) << info.err;
        EXPECT_THAT(info.out, HasSubstr("dimensions:   48 x 40 x 12 voxels"));
        EXPECT_THAT(info.err, HasSubstr("carry no patient geometry"));
        // Read through the library this time, to compare values and not just dimensions: slice 5
        // of the volume must give back the grey levels of PNG frame 5 unchanged, with no rescaling
        // on the way.
        const auto read = com::velorn::volumeio::VolumeReader::read(cine);
        ASSERT_EQ(png.channels, 1u);
        ASSERT_EQ(read.volume->getDimensions(), (GxVector3D<unsigned int>(48, 40, 12)));
        for (unsigned int y = 0; y < 40; ++y)
            for (unsigned int x = 0; x < 48; ++x)
                ASSERT_EQ(physicalValue(*read.volume, x, y, 5), png.pixels[y * 48 + x]) << x << ", " << y;
    }
}

TEST(VlmipCine, ColourMapsAndInversionGoThroughTheSameWindow)
{
    TemporaryFolder folder;
    // Runs one cine with extra options and returns its second frame, at 45 degrees. The range
    // 0:90:45 leaves out 90, so index 1 is the last frame. The GIF of the same run is kept for the
    // check at the end.
    auto frameOf = [&](const std::string& name, std::vector<std::string> extra) {
        std::vector<std::string> arguments = {"cine", "--angles", "0:90:45", "--size", "64x64", "--preset", "angio",
                                              "--frames", folder.file(name), "--gif", folder.file(name + ".gif")};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        const CommandResult r = runVlmipInProcess(arguments);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return decodePng(folder.file(name) + "/frame-001.png");
    };
    const DecodedPng grey = frameOf("grey", {}), inverted = frameOf("inverted", {"--invert"}),
                     hot = frameOf("hot", {"--colour-map", "hot"}), hotInverted = frameOf("hotInv", {"--colour-map", "hot", "--invert"});
    ASSERT_EQ(grey.channels, 1u);
    ASSERT_EQ(inverted.channels, 1u);
    ASSERT_EQ(hot.channels, 3u);
    const std::size_t n = grey.pixels.size();
    // Three bytes for each grey pixel, since the colour map writes red, green and blue. The buffer
    // is filled afresh for the inverted map.
    std::vector<std::uint8_t> expected(n * 3);
    // Inversion mirrors the windowed grey level, 0 to 255 and 200 to 55, so it comes after the
    // window.
    for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(inverted.pixels[i], 255 - grey.pixels[i]) << i;
    // The grey frame sent through the map here must equal the coloured frame of the tool, which
    // shows that colour is a lookup on the same windowed levels. The last argument asks for the
    // inverted map.
    vlmip::ColourMap::named("--colour-map", "hot", false).apply(grey.pixels.data(), n, expected.data());
    EXPECT_EQ(hot.pixels, expected);
    vlmip::ColourMap::named("--colour-map", "hot", true).apply(grey.pixels.data(), n, expected.data());
    EXPECT_EQ(hotInverted.pixels, expected);
    const DecodedGif gif = decodeGif(folder.file("inverted.gif"));
    ASSERT_TRUE(gif.decoded);
    EXPECT_EQ(gif.frames[1], inverted.pixels) << "the GIF's palette does the inversion";
}

// The first run leaves 12 frames and the second makes 6, so frames 6 to 11 are stale and have to
// go; otherwise the folder would mix two series.
TEST(VlmipCine, AFrameFolderKeepsExactlyTheNewSeries)
{
    TemporaryFolder folder;
    const std::string frames = folder.file("f");
    ASSERT_EQ(runVlmipInProcess({"cine", "--angles", "0:360:30", "--size", "32x32", "--frames", frames}).exitCode, 0);
    // Both names begin like a frame, but one has no number and the other has a single digit and an
    // upper-case ending. Neither fits the frame pattern, so the clean-up must leave them.
    writeText(frames + "/frame-notes.txt", "not a frame");
    writeText(frames + "/frame-1.PNG", "not ours either");
    const CommandResult r = runVlmipInProcess({"cine", "--angles", "0:360:60", "--size", "32x32", "--frames", frames});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_THAT(r.err, HasSubstr("vlmip: note: removed 6 frames of an earlier series from " + frames +
                                 " (frame-006.png to frame-011.png), which the new series does not overwrite\n"));
    EXPECT_THAT(entriesOf(frames), ElementsAre("frame-000.png", "frame-001.png", "frame-002.png", "frame-003.png",
                                               "frame-004.png", "frame-005.png", "frame-1.PNG", "frame-notes.txt"));
}

// Every encoder's output is the same whatever the number of workers, also with the frames made
// beside the encoders (one worker: batches of two frames).
TEST(VlmipCineThreaded, OutputsDoNotDependOnTheWorkerCount)
{
    TemporaryFolder folder;
    // The count is a setting of the whole process. It is saved here and put back before the ASSERT
    // below, and the loop uses EXPECT, so a failed check does not leave later tests with a changed
    // count.
    const unsigned int processors = com::velorn::getNumberOfProcessors();
    for (unsigned int workers : {1u, 5u}) {
        com::velorn::setNumberOfProcessors(workers);
        const std::string w = std::to_string(workers);
        const CommandResult r = runVlmipInProcess({"cine", "--angles", "0:360:15", "--size", "96x80", "--colour-map",
                                                   "hot", "--gif", folder.file(w + ".gif"), "--sheet",
                                                   folder.file(w + ".png"), "--sheet-tile", "48", "--frames",
                                                   folder.file(w)});
        EXPECT_EQ(r.exitCode, 0) << r.err;
    }
    com::velorn::setNumberOfProcessors(processors);
    EXPECT_EQ(readBytes(folder.file("1.gif")), readBytes(folder.file("5.gif")));
    EXPECT_EQ(readBytes(folder.file("1.png")), readBytes(folder.file("5.png")));
    const std::vector<std::string> names = entriesOf(folder.file("1"));
    // 360 degrees in steps of 15. The count is checked first so that two empty folders cannot pass
    // as equal.
    ASSERT_EQ(names.size(), 24u);
    EXPECT_EQ(entriesOf(folder.file("5")), names);
    for (const std::string& name : names) {
        EXPECT_EQ(readBytes(folder.file("1/" + name)), readBytes(folder.file("5/" + name))) << name;
    }
}

// The videos of a cine are the same bytes whatever the number of workers: 120 frames make two
// segments of H.264 and three of VP9, encoded one after the other with one worker and side by
// side with five.
TEST(VlmipCineThreaded, VideosDoNotDependOnTheWorkerCount)
{
    TemporaryFolder folder;
    const unsigned int processors = com::velorn::getNumberOfProcessors();
    for (unsigned int workers : {1u, 5u}) {
        com::velorn::setNumberOfProcessors(workers);
        for (const char* ending : {".mp4", ".webm"}) {
            const std::string name = std::to_string(workers) + ending;
            const CommandResult r = runVlmipInProcess(
                {"cine", "--angles", "0:360:3", "--size", "128x128", "--video", folder.file(name)});
            EXPECT_EQ(r.exitCode, 0) << r.err;
        }
    }
    com::velorn::setNumberOfProcessors(processors);
    // Comparing inside EXPECT_TRUE reports a mismatch without printing the bytes of the videos.
    EXPECT_TRUE(readBytes(folder.file("1.mp4")) == readBytes(folder.file("5.mp4")));
    EXPECT_TRUE(readBytes(folder.file("1.webm")) == readBytes(folder.file("5.webm")));
}

// A disk that fills up (here a file size limit, which fails writes as a full disk does) stops
// the run with one line and leaves nothing behind.
TEST(VlmipCine, AFullDiskLeavesNoPartialOutput)
{
    // Each round has a folder of its own, so whatever one output leaves behind is not blamed on
    // the next.
    for (const char* output : {"--video OUT/a.mp4", "--dicom OUT/a.dcm", "--gif OUT/a.gif"}) {
        TemporaryFolder folder;
        std::string arguments = output;
        arguments.replace(arguments.find("OUT"), 3, folder.path());
        // By default the signal for exceeding the limit ends the process. The shell ignores it and
        // the tool inherits that, so the write fails with an error the tool can report. The limit
        // is set in the shell, where it does not reach the tests.
        const CommandResult r = runCommand("trap '' XFSZ; ulimit -f 64; " + shellQuote(VLMIP_EXECUTABLE) +
                                           " cine --angles 0:360:5 " + arguments);
        EXPECT_EQ(r.exitCode, 1) << output;
        // Progress lines may come before the error, so the check starts at the last error line;
        // from there to the end there must be just one line.
        const std::string lastLine = r.err.substr(r.err.rfind("vlmip: error:"));
        EXPECT_THAT(lastLine, HasSubstr("File too large")) << output;
        EXPECT_EQ(countLines(lastLine), 1u) << lastLine;
        // The output's name must be gone, and so must any temporary file written on its behalf.
        EXPECT_THAT(folder.entries(), IsEmpty()) << output;
    }
}

// The arguments come from a function because the temporary folder, and the files a case needs in
// it, exist only once the test runs. The message is a fragment that leaves out the folder's own
// path.
struct ClashCase {
    const char* name;
    // The arguments of a cine whose outputs overwrite each other, made in the folder.
    std::function<std::vector<std::string>(const TemporaryFolder&)> outputs;
    const char* message;
};

class VlmipCineClash : public ::testing::TestWithParam<ClashCase> {};

// Two outputs of one run that name one file are refused before any work, with one line.
TEST_P(VlmipCineClash, IsRefusedBeforeAnythingIsWritten)
{
    TemporaryFolder folder;
    std::vector<std::string> arguments = {"cine", "--angles", "0:360:90", "--size", "16x16"};
    for (const std::string& a : GetParam().outputs(folder)) arguments.push_back(a);
    // Taken after the case has made its files, so those count as present before the run. Reading
    // the list again afterwards shows whether the refused run added or removed an entry.
    const std::vector<std::string> before = folder.entries();
    const CommandResult r = runVlmipInProcess(arguments);
    // Exit code 2 sets a clash in the arguments apart from the failures while writing, which the
    // tests above and below expect to end with 1.
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_THAT(r.err, HasSubstr(GetParam().message));
    EXPECT_EQ(countLines(r.err), 1u) << r.err;
    EXPECT_EQ(folder.entries(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, VlmipCineClash,
    ::testing::Values(
        ClashCase{"SheetAsAFrameOfAnEarlierSeries",
                  [](const TemporaryFolder& f) {
                      std::filesystem::create_directory(f.file("f"));
                      writeText(f.file("f/frame-000.png"), "earlier");
                      return std::vector<std::string>{"--sheet", f.file("f/frame-000.png"), "--frames", f.file("f")};
                  },
                  "/f/frame-000.png is where --frames "},
        ClashCase{"SheetNamedLikeAFrameInAFolderGivenWithASlash",
                  [](const TemporaryFolder& f) {
                      std::filesystem::create_directory(f.file("g"));
                      // This run writes only frames 0 to 3, yet the sheet is refused for having
                      // the form of a frame's name. The trailing slash must not hide that both lie
                      // in the same folder.
                      return std::vector<std::string>{"--frames", f.file("g/"), "--sheet", f.file("g/frame-12345.png")};
                  },
                  "is where --frames "},
        ClashCase{"FramesFolderNamedAsTheGif",
                  [](const TemporaryFolder& f) {
                      return std::vector<std::string>{"--gif", f.file("a.gif"), "--frames", f.file("a.gif")};
                  },
                  "/a.gif is where --frames "},
        ClashCase{"SheetLinkedToTheGif",
                  [](const TemporaryFolder& f) {
                      writeText(f.file("a.gif"), "earlier");
                      // The link's target is relative to the folder that holds the link. The two
                      // paths differ as text, so the clash is found only by following the link.
                      std::filesystem::create_symlink("a.gif", f.file("sheet.png"));
                      return std::vector<std::string>{"--gif", f.file("a.gif"), "--sheet", f.file("sheet.png")};
                  },
                  "/sheet.png name the same file"}),
    [](const ::testing::TestParamInfo<ClashCase>& info) { return std::string(info.param.name); });

// A second run into a folder that a first is still writing stops before it renders, taking
// nothing of the first run's away; both cannot report success over each other's frames.
TEST(VlmipCine, ARunIntoAFrameFolderThatAnotherIsWritingIsRefused)
{
    TemporaryFolder folder;
    const std::string shared = folder.file("f");
    // This object plays the first run. It holds its claim on the folder for as long as it lives
    // uncommitted, so the second run has to be started before commit is called.
    vlmip::FrameFolder first(shared, 3);
    const std::vector<std::uint8_t> frame(16 * 16, 50);
    // The frame has the index 2 and is already visible as frame-002.png before the commit, which
    // gives the refused run something it could wrongly remove.
    first.write(2, frame.data(), 16, 16);
    const CommandResult r = runVlmip({"cine", "--angles", "0:360:90", "--size", "16x16", "--frames", shared});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "vlmip: error: cannot write frames into " + shared +
                         ": another run is writing frames there; wait for it to end or choose another folder\n");
    EXPECT_THAT(entriesOf(shared), ElementsAre("frame-002.png"));
    EXPECT_THAT(first.commit(), IsEmpty());
}

// Every kind of output is written through a symbolic link to the file it leads to; the link
// stays.
TEST(VlmipCine, EveryOutputIsWrittenThroughASymbolicLink)
{
    TemporaryFolder folder;
    std::filesystem::create_directory(folder.file("real"));
    std::filesystem::create_directory(folder.file("real/frames"));
    // The old contents are 7 bytes long, so the size checks below show that the video and the
    // DICOM object were replaced. The links are relative and resolve from the folder they stand
    // in.
    for (const char* name : {"a.gif", "a.mp4", "a.dcm", "s.png"}) {
        writeText(folder.file(std::string("real/") + name), "earlier");
        std::filesystem::create_symlink(std::string("real/") + name, folder.file(name));
    }
    std::filesystem::create_symlink("real/frames", folder.file("frames"));
    const CommandResult r = runVlmipInProcess({"cine", "--angles", "0:360:90", "--size", "16x16", "--gif",
                                               folder.file("a.gif"), "--video", folder.file("a.mp4"), "--dicom",
                                               folder.file("a.dcm"), "--sheet", folder.file("s.png"), "--frames",
                                               folder.file("frames")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    for (const char* name : {"a.gif", "a.mp4", "a.dcm", "s.png", "frames"}) {
        // Renaming a finished file onto the link's name would replace the link by a regular file.
        // The link therefore has to be resolved before the output is put in place.
        EXPECT_TRUE(std::filesystem::is_symlink(folder.file(name))) << name;
    }
    EXPECT_TRUE(decodeGif(folder.file("real/a.gif")).decoded);
    EXPECT_FALSE(decodePng(folder.file("real/s.png")).pixels.empty());
    EXPECT_GT(std::filesystem::file_size(folder.file("real/a.mp4")), 100u);
    EXPECT_GT(std::filesystem::file_size(folder.file("real/a.dcm")), 100u);
    // Temporary files made beside the real targets must be gone as well, and the old names must
    // remain without additions.
    EXPECT_THAT(entriesOf(folder.file("real")), ElementsAre("a.dcm", "a.gif", "a.mp4", "frames", "s.png"));
    EXPECT_EQ(entriesOf(folder.file("real/frames")).size(), 4u);
}

class VlmipOutputOnAFifo : public ::testing::TestWithParam<const char*> {};

// An output named after a FIFO (or a device) is refused before any work, with one line, and the
// FIFO stays: no output replaces what is not a regular file.
TEST_P(VlmipOutputOnAFifo, IsRefusedAndTheFifoStays)
{
    TemporaryFolder folder;
    std::string arguments = GetParam();
    // The last word of the parameter is a bare file name. It is turned into a path in the folder
    // and put back in its place, so "cine --gif a.gif" keeps its options and gets the full path at
    // the end.
    const std::string fifo = folder.file(arguments.substr(arguments.rfind(' ') + 1));
    arguments.replace(arguments.rfind(' ') + 1, std::string::npos, fifo);
    // Opening a FIFO for writing blocks until something reads it, so a tool that opened the path
    // before looking at its type would hang here.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const CommandResult r = runCommand(shellQuote(VLMIP_EXECUTABLE) + " " + arguments);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "vlmip: error: cannot write " + fifo + ": it is a FIFO, not a regular file, and is left as it is\n");
    struct stat info {};
    ASSERT_EQ(::lstat(fifo.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    // Only the FIFO itself is in the folder, so no temporary file was left next to it.
    EXPECT_EQ(folder.entries().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Outputs, VlmipOutputOnAFifo,
                         ::testing::Values("cine --gif a.gif", "cine --video a.mp4", "cine --video a.webm",
                                           "cine --dicom a.dcm", "cine --sheet s.png", "phantom --out p.nii.gz"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             // Test names may hold only letters, digits and underscores, so the
                             // rest is replaced: "cine --gif a.gif" becomes cine___gif_a_gif. The
                             // parameters must stay distinct after this, since names may not
                             // repeat.
                             std::string name = info.param;
                             for (char& c : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             }
                             return name;
                         });

// The memory is a double so that the table can use values such as 8e9; the test converts it to
// whole bytes.
struct PlanCase {
    const char* name;
    const char* output; // the option whose file the request names
    const char* colours;
    unsigned int side;
    std::size_t frames;
    double available;
    std::size_t framesPerBatch; // 0: refused
    const char* message;
};

class CineMemoryPlanCase : public ::testing::TestWithParam<PlanCase> {};

// Batches hold fewer frames as the frames grow, down to one frame of the largest viewport; what
// cannot fit even then is refused, saying what needs the memory, before anything is made.
TEST_P(CineMemoryPlanCase, HoldsWhatFitsOrSaysWhatDoesNot)
{
    const PlanCase& c = GetParam();
    vlmip::CineOutputRequest request;
    // The option selects which path of the request is set, and the others stay as they were.
    // Anything other than --gif and --video falls through to the DICOM path.
    const std::string option = c.output;
    (option == "--gif" ? request.gifPath : option == "--video" ? request.videoPath : request.dicomPath) =
        option == "--gif" ? "a.gif" : option == "--video" ? "a.mp4" : "a.dcm";
    request.colours = vlmip::ColourMap::named("--colour-map", c.colours, false);
    const auto available = static_cast<std::uint64_t>(c.available);
    // The refusal must name the number of frames, their size and the part that needs the memory,
    // and must carry the out-of-memory class name, which tells it from other runtime errors.
    if (c.framesPerBatch == 0) {
        try {
            vlmip::CineMemoryPlan::make(request, c.side, c.side, c.frames, 0, available);
            ADD_FAILURE() << "refused";
        } catch (const com::velorn::RuntimeException& e) {
            EXPECT_THAT(e.what(), HasSubstr("a cine of " + std::to_string(c.frames) + " frames of " +
                                            std::to_string(c.side) + " x " + std::to_string(c.side) + " needs about "));
            EXPECT_THAT(e.what(), HasSubstr(c.message));
            EXPECT_STREQ(e.getClassName(), com::velorn::kOutOfMemoryError);
        }
        return;
    }
    const vlmip::CineMemoryPlan plan = vlmip::CineMemoryPlan::make(request, c.side, c.side, c.frames, 0, available);
    EXPECT_EQ(plan.framesPerBatch, c.framesPerBatch);
    // One batch can be rendered while the other is encoded, so the frames count twice, and the
    // fixed part is added once.
    EXPECT_LE(plan.fixedBytes + 2 * plan.framesPerBatch * plan.bytesPerFrame, 2 * plan.budget) << "both batches fit";
}

// With equal memory and size, coloured frames take more room and 6 fit where 10 grey ones do. A
// batch stops at 64 frames or at the length of the series. Of 8e9 bytes the plan may use half, the
// 4.0 GB in the message, and 1e3 bytes are printed as 0.0 GB.
INSTANTIATE_TEST_SUITE_P(
    Viewports, CineMemoryPlanCase,
    ::testing::Values(PlanCase{"SmallFramesFillTheLargestBatch", "--gif", "grey", 512, 360, 8e9, 64, ""},
                      PlanCase{"NoMoreFramesThanTheSeries", "--gif", "grey", 512, 5, 8e9, 5, ""},
                      PlanCase{"ColouredFramesHoldMore", "--gif", "hot", 4096, 72, 4e9, 6, ""},
                      PlanCase{"GreyFramesOfTheSameSize", "--gif", "grey", 4096, 72, 4e9, 10, ""},
                      PlanCase{"TheLargestViewportOneFrameABatch", "--gif", "grey", 16384, 72, 8e9, 1, ""},
                      PlanCase{"TheLargestViewportsVideoEncoder", "--video", "grey", 16384, 72, 8e9, 0,
                               "for the video's encoder: more than the 4.0 GB it may plan with"},
                      PlanCase{"TheLargestViewportsDicomFrames", "--dicom", "grey", 16384, 72, 8e9, 0,
                               "for the DICOM object's frames"},
                      PlanCase{"NothingLeft", "--gif", "grey", 64, 10, 1e3, 0, "more than the 0.0 GB"}),
    [](const ::testing::TestParamInfo<PlanCase>& info) { return std::string(info.param.name); });

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// "taskset -c A,B,C,D ": up to four of the processors this process may run on, so that a run
// starts as many threads (each with a stack that a data limit counts) on any machine.
std::string onFourProcessors()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    // If the set of processors cannot be read, the prefix is empty and the command runs without
    // being bound to any.
    if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) return "";
    std::string list;
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 4; ++cpu) {
        if (!CPU_ISSET(cpu, &allowed)) continue;
        // The comma goes before each number but the first. With processors 2, 3, 8, 9 and 10
        // allowed, the list is 2,3,8,9.
        list += (taken++ == 0 ? "" : ",") + std::to_string(cpu);
    }
    return "taskset -c " + list + " ";
}

// Under a data limit (ulimit -d) that a batch of full-size frames would overrun, a cine of large
// frames holds fewer of them at a time and succeeds; one whose video encoder alone cannot fit is
// refused in one line before it renders a frame. (The sanitizers map more than any such limit.)
TEST(VlmipCine, LargeFramesFitUnderAMemoryLimitOrAreRefusedBeforeRendering)
{
    TemporaryFolder folder;
    const std::string vlmip = onFourProcessors() + shellQuote(VLMIP_EXECUTABLE);
    // The limit is counted in units of 1024 bytes, so this is about 717 MB. A grey frame of 2048 x
    // 2048 takes 4 MB at a byte a pixel. The run must still deliver all 36 frames, which the
    // decoded GIF confirms.
    const CommandResult fits = runCommand("ulimit -d 700000; " + vlmip + " cine --size 2048x2048 --angles 0:360:10 --gif " +
                                          shellQuote(folder.file("a.gif")));
    EXPECT_EQ(fits.exitCode, 0) << fits.err;
    const DecodedGif gif = decodeGif(folder.file("a.gif"));
    ASSERT_TRUE(gif.decoded);
    EXPECT_EQ(gif.frames.size(), 36u);

    // About 2 GB, against 268 MB for one grey frame of 16384 x 16384 at a byte a pixel. No angles
    // are given, and the message shows that the default is 72 frames.
    const CommandResult refused = runCommand("ulimit -d 2000000; " + vlmip +
                                             " cine --size 16384x16384 --video " + shellQuote(folder.file("a.mp4")));
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_THAT(refused.err, StartsWith("vlmip: error: a cine of 72 frames of 16384 x 16384 needs about "));
    EXPECT_THAT(refused.err, HasSubstr("for the video's encoder"));
    EXPECT_EQ(countLines(refused.err), 1u) << "refused before the first frame's progress line";
    // Only the first run's file is there: the refused run did not create its video, not even an
    // empty one.
    EXPECT_THAT(folder.entries(), ElementsAre("a.gif"));
}
#endif

// Chromium, where it is installed, plays both videos of a cine to their end without an error,
// the joins between segments included (72 frames make two segments).
TEST(VlmipCine, ChromiumPlaysTheJoinedSegmentsToTheEnd)
{
    const char* chromium = "/usr/bin/chromium";
    // The test is skipped, not failed, on a machine without the browser.
    if (::access(chromium, X_OK) != 0) GTEST_SKIP() << "no " << chromium;
    TemporaryFolder folder;
    for (const char* name : {"a.mp4", "a.webm"}) {
        const CommandResult r = runVlmipInProcess({"cine", "--angles", "0:360:5", "--size", "64x48", "--fps", "60",
                                                   "--video", folder.file(name)});
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }
    // Each video settles its promise on an error, on its end or when play is rejected, so the page
    // gets to its result line in those cases too. The videos play one after the other, and the
    // closing END marks the line as complete.
    writeText(folder.file("play.html"), R"(<html><body><script>
function play(name) {
  return new Promise((resolve) => {
    const v = document.createElement('video');
    v.muted = true;
    v.src = name;
    v.onerror = () => resolve(name + ': error ' + (v.error ? v.error.code + ' ' + v.error.message : ''));
    v.onended = () => {
      const q = v.getVideoPlaybackQuality();
      resolve(name + ': ended, corrupted ' + q.corruptedVideoFrames);
    };
    document.body.appendChild(v);
    v.play().catch((e) => resolve(name + ': not played: ' + e));
  });
}
(async () => console.log('RESULT ' + (await play('a.mp4')) + ' | ' + (await play('a.webm')) + ' END'))();
</script></body></html>
)");
    // The page logs its result on the browser's standard error; the browser is then ended. The
    // time limit only stops a browser that hangs.
    const SignalledRun run = runSignalledAfter(
        "/usr/bin/timeout", {"-k", "10", "120", chromium, "--headless=new", "--no-sandbox", "--disable-gpu",
                             "--user-data-dir=" + folder.file("profile"), "--autoplay-policy=no-user-gesture-required",
                             "--allow-file-access-from-files", "--enable-logging=stderr", "--v=1",
                             "file://" + folder.file("play.html")},
        " END", SIGTERM);
    // The end is searched from the start of the result, since an earlier part of the browser's log
    // might contain the same word.
    const std::size_t start = run.err.find("RESULT "), end = run.err.find(" END", start);
    // Without a result the substring below would have no valid start, so the test stops here and
    // shows the last 2000 characters of the log.
    ASSERT_NE(start, std::string::npos) << run.err.substr(run.err.size() > 2000 ? run.err.size() - 2000 : 0);
    EXPECT_EQ(run.err.substr(start, end - start), "RESULT a.mp4: ended, corrupted 0 | a.webm: ended, corrupted 0");
}

} // namespace
