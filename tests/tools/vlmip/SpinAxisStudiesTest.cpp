// Real studies as scanners and archives hold them, through the tool: ch2 of Debian's
// mricron-data stored as axial, sagittal and coronal stacks (NIfTI) and as a sagittal DICOM
// series turns the same way about each patient axis, and picks speak of the file's own voxels.
#include "FrameAnnotation.h"
#include "FrameRenderer.h"
#include "InProcessVlmip.h"
#include "ToolFixtures.h"

#include <vlVolumeIO/NiftiWriter.h>
#include <vlVolumeIO/VolumeReader.h>

#include <OrientedVolumes.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace tool_fixtures;
using com::velorn::imaging::GxMedicalVolumeEx;
using com::velorn::imaging::SpinAxis;
using ::testing::HasSubstr;

namespace {

namespace fs = std::filesystem;
using VolumeEx16 = GxMedicalVolumeEx<unsigned short>;

const std::string kTemplates = VLMIP_MRICRON_TEMPLATES;
const char* const kAxisNames[] = {"head-foot", "anterior-posterior", "left-right"};

// The numbers after "key": [ in pick's one-line JSON.
std::vector<double> jsonNumbers(const std::string& json, const std::string& key)
{
    std::vector<double> numbers;
    const std::size_t at = json.find("\"" + key + "\": [");
    if (at == std::string::npos) return numbers;
    std::size_t p = json.find('[', at) + 1;
    while (p < json.size() && json[p] != ']') {
        std::size_t used = 0;
        numbers.push_back(std::stod(json.substr(p), &used));
        p += used;
        while (p < json.size() && (json[p] == ',' || json[p] == ' ')) ++p;
    }
    return numbers;
}

// ch2 as written to files: the axial original, its sagittal and coronal restackings (NIfTI) and
// a sagittal DICOM series, made once for the suite.
class Ch2Studies : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!fs::exists(kTemplates + "/ch2.nii.gz")) return;
        folder = new TemporaryFolder();
        paths["RAS"] = kTemplates + "/ch2.nii.gz";
        const auto loaded = com::velorn::volumeio::VolumeReader::read(paths["RAS"]);
        const auto& ch2 = dynamic_cast<const VolumeEx16&>(*loaded.volume);
        for (const char* code : {"ASR", "PIR", "RSA"}) {
            paths[code] = folder->file(std::string("ch2-") + code + ".nii.gz");
            com::velorn::volumeio::NiftiWriter::write(*oriented_volumes::restackedAs(ch2, code), paths[code]);
        }
        paths["DICOM"] = folder->file("ch2-sagittal");
        writeSagittalSeries(ch2, paths["DICOM"]);
    }

    static void TearDownTestSuite()
    {
        delete folder;
        folder = nullptr;
        paths.clear();
    }

    void SetUp() override
    {
        if (folder == nullptr) GTEST_SKIP() << "ch2 of Debian's mricron-data is missing";
    }

    // Slices of constant left-right position from the patient's left to the right, rows from the
    // front to the back, columns from the head down, as sagittal MR series are written.
    static void writeSagittalSeries(const VolumeEx16& ch2, const std::string& path)
    {
        const auto n = ch2.getDimensions();
        const GxVector3D<double> first = transformAsPoint(ch2.getIndexToPatientMatrix(), GxVector3D<double>(0, 0, 0));
        std::vector<DicomSlice> slices;
        for (unsigned int s = 0; s < n.x(); ++s) {
            DicomSlice d;
            d.columns = n.y();
            d.rows = n.z();
            d.modality = "MR";
            d.instance = static_cast<int>(s) + 1;
            // ch2 runs towards R, A and S from its first voxel.
            const double position[3] = {first.x() - s, first.y() - (n.y() - 1.0), first.z() + (n.z() - 1.0)};
            std::copy(position, position + 3, d.position);
            const double orientation[6] = {0, 1, 0, 0, 0, -1};
            std::copy(orientation, orientation + 6, d.orientation);
            for (unsigned int r = 0; r < d.rows; ++r)
                for (unsigned int c = 0; c < d.columns; ++c)
                    d.pixels.push_back(static_cast<std::int32_t>(physicalValue(ch2, s, n.y() - 1 - c, n.z() - 1 - r)));
            slices.push_back(d);
        }
        fs::create_directories(path);
        writeDicomSeries(path, slices);
    }

    static std::vector<std::vector<std::uint8_t>> frames(const std::string& input, const std::string& axis)
    {
        const std::string out = folder->file("frames-" + std::to_string(++runs));
        const CommandResult r = runVlmipInProcess({"cine", input, "--axis", axis, "--angles", "0:360:45", "--size",
                                                   "160x150", "--window", "200", "--level", "100", "--frames", out});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        std::vector<std::vector<std::uint8_t>> pixels;
        for (int f = 0; f < 8; ++f) pixels.push_back(decodePng(out + "/frame-00" + std::to_string(f) + ".png").pixels);
        return pixels;
    }

    static CommandResult pick(const std::string& input, const std::string& axis, int angle, const std::string& at)
    {
        return runVlmipInProcess({"pick", input, "--axis", axis, "--angle", std::to_string(angle), "--at", at, "--size",
                                  "160x150", "--json"});
    }

    static TemporaryFolder* folder;
    static std::map<std::string, std::string> paths;
    static int runs;
};

TemporaryFolder* Ch2Studies::folder = nullptr;
std::map<std::string, std::string> Ch2Studies::paths;
int Ch2Studies::runs = 0;

// Frames with their orientation letters and scale bar, about every axis, byte for byte.
TEST_F(Ch2Studies, SagittalAndCoronalStacksGiveTheFramesOfTheAxialOriginal)
{
    for (const char* axis : kAxisNames) {
        const auto expected = frames(paths["RAS"], axis);
        for (const char* code : {"ASR", "PIR", "RSA"}) {
            SCOPED_TRACE(std::string(code) + ", " + axis);
            const auto actual = frames(paths[code], axis);
            for (std::size_t f = 0; f < expected.size(); ++f) EXPECT_TRUE(actual[f] == expected[f]) << "frame " << f;
        }
    }
}

TEST_F(Ch2Studies, ASagittalDicomSeriesRendersLikeItsAxialNifti)
{
    for (const char* axis : kAxisNames) {
        SCOPED_TRACE(axis);
        const auto expected = frames(paths["RAS"], axis);
        const auto actual = frames(paths["DICOM"], axis);
        for (std::size_t f = 0; f < expected.size(); ++f) EXPECT_TRUE(actual[f] == expected[f]) << "frame " << f;
    }
}

// The same screen point of the same picture: the same patient position, each in its own file's
// voxel indices.
TEST_F(Ch2Studies, APickOnTheSagittalStackIsWhereThePickOnTheAxialOneIs)
{
    for (const char* axis : kAxisNames) {
        for (const auto& [angle, at] : {std::pair<int, std::string>(0, "80,70"), {135, "70,60"}, {250, "95,80"}}) {
            SCOPED_TRACE(std::string(axis) + " at " + std::to_string(angle));
            const CommandResult axial = pick(paths["RAS"], axis, angle, at);
            ASSERT_EQ(axial.exitCode, 0) << axial.err;
            ASSERT_THAT(axial.out, HasSubstr("\"hit\": true"));
            const std::vector<double> patient = jsonNumbers(axial.out, "patient");
            const std::vector<double> axialIndex = jsonNumbers(axial.out, "index");
            for (const char* input : {"ASR", "DICOM"}) {
                const CommandResult other = pick(paths[input], axis, angle, at);
                ASSERT_EQ(other.exitCode, 0) << other.err;
                const std::vector<double> p = jsonNumbers(other.out, "patient");
                ASSERT_EQ(p.size(), 3u) << other.out;
                for (int k = 0; k < 3; ++k) EXPECT_NEAR(p[k], patient[k], 1e-9) << input;
                EXPECT_NE(jsonNumbers(other.out, "index"), axialIndex) << input << ": the file's own indices";
            }
        }
    }
}

struct LetterCase {
    SpinAxis axis;
    int angle;
    const char *left, *right, *top, *bottom;
};

// The letters name patient directions, also where the drawn volume's matrix is in a turned
// spin frame (SpinAxis.h): head-foot from the front, anterior-posterior from the feet,
// left-right from the front a quarter turn clockwise, each then turned.
TEST_F(Ch2Studies, OrientationLettersNamePatientDirectionsForEveryAxis)
{
    const auto loaded = com::velorn::volumeio::VolumeReader::read(paths["RAS"]);
    const LetterCase cases[] = {
        {SpinAxis::HeadFoot, 0, "R", "L", "H", "F"},           {SpinAxis::HeadFoot, 90, "P", "A", "H", "F"},
        {SpinAxis::HeadFoot, 180, "L", "R", "H", "F"},         {SpinAxis::AnteriorPosterior, 0, "R", "L", "A", "P"},
        {SpinAxis::AnteriorPosterior, 90, "H", "F", "A", "P"}, {SpinAxis::LeftRight, 0, "F", "H", "R", "L"},
        {SpinAxis::LeftRight, 90, "P", "A", "R", "L"},
    };
    for (const LetterCase& c : cases) {
        SCOPED_TRACE(std::string(com::velorn::imaging::getSpinAxisName(c.axis)) + " at " + std::to_string(c.angle));
        vlmip::ViewOptions view;
        view.axis = c.axis;
        vlmip::FrameRenderer renderer(*loaded.volume, view);
        const auto image = renderer.render(c.angle);
        const vlmip::FrameMarks marks = vlmip::FrameMarks::measure(renderer, *image, c.angle);
        EXPECT_EQ(marks.labels.left, c.left);
        EXPECT_EQ(marks.labels.right, c.right);
        EXPECT_EQ(marks.labels.top, c.top);
        EXPECT_EQ(marks.labels.bottom, c.bottom);
    }
}

// The default view fits the whole turn: no frame of ch2better's turn runs off the frame.
TEST(DefaultView, NoAngleOfTheTurnIsCropped)
{
    const std::string path = kTemplates + "/ch2better.nii.gz";
    if (!fs::exists(path)) GTEST_SKIP() << path << " is missing";
    const auto loaded = com::velorn::volumeio::VolumeReader::read(path);
    vlmip::FrameRenderer renderer(*loaded.volume, vlmip::ViewOptions());
    int cropped = 0;
    for (int angle = 0; angle < 360; angle += 5) {
        const auto image = renderer.render(angle);
        cropped += image->screenX < 0 || image->screenY < 0 || image->screenX + int(image->getWidth()) > 512 ||
                   image->screenY + int(image->getHeight()) > 512;
    }
    EXPECT_EQ(cropped, 0);
}

} // namespace
