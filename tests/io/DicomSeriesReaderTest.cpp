#include "VolumeFileFixtures.h"

#include <vlVolumeIO/CtAngiographyPhantom.h>
#include <vlVolumeIO/DicomSeriesReader.h>
#include <vlVolumeIO/IOErrors.h>
#include <vlVolumeIO/VolumeReader.h>

#include <vlCore/Throwable.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

using com::velorn::RuntimeException;
using com::velorn::imaging::MedicalVolume;
using com::velorn::volumeio::CtAngiographyPhantom;
using com::velorn::volumeio::DicomSeriesReader;
using com::velorn::volumeio::LoadedVolume;
using com::velorn::volumeio::VolumeReader;
using namespace io_fixtures;
using ::testing::Contains;
using ::testing::HasSubstr;

namespace {

// The phantom's axial slices as CT images: stored values, intercept -1024, positions and
// spacing from its index-to-patient matrix. Files are named against the slice order, so the
// reader has to sort by position.
std::vector<DicomSlice> phantomSlices(const MedicalVolume<unsigned short>& phantom)
{
    const auto& m = phantom.getIndexToPatientMatrix();
    std::vector<DicomSlice> slices;
    for (unsigned int z = 0; z < phantom.getDimensionZ(); ++z) {
        DicomSlice s;
        s.columns = phantom.getDimensionX();
        s.rows = phantom.getDimensionY();
        s.position[0] = m(0, 3);
        s.position[1] = m(1, 3);
        s.position[2] = m(2, 3) + z * m(2, 2);
        s.pixelSpacing[0] = m(1, 1);
        s.pixelSpacing[1] = m(0, 0);
        s.intercept = -1024;
        s.instance = static_cast<int>(z + 1);
        for (unsigned int y = 0; y < s.rows; ++y)
            for (unsigned int x = 0; x < s.columns; ++x) s.pixels.push_back(phantom.getVoxel(x, y, z));
        slices.push_back(s);
    }
    return slices;
}

std::vector<std::string> shuffledNames(std::size_t count)
{
    std::vector<std::string> names;
    for (std::size_t i = 0; i < count; ++i) names.push_back("IM" + std::to_string((i * 37) % 101) + "_" + std::to_string(i));
    return names;
}

// A DICOM series written by dcmtk's own dump2dcm from the phantom reads back with the
// phantom's geometry and values.
TEST(DicomSeriesReader, PhantomSeriesWrittenByDcmtkReadsBackExactly)
{
    const auto phantom = CtAngiographyPhantom::generate();
    TemporaryFolder folder;
    const std::vector<DicomSlice> slices = phantomSlices(*phantom);
    writeDicomSeries(folder.path(), slices, shuffledNames(slices.size()));

    const LoadedVolume loaded = VolumeReader::read(folder.path());
    const auto& v = *loaded.volume;
    EXPECT_EQ(loaded.info.format, "DICOM");
    EXPECT_EQ(loaded.info.slicesInSeries, 192u);
    EXPECT_EQ(v.getModality().getCode(), "CT");
    ASSERT_EQ(v.getDimensions(), phantom->getDimensions());
    EXPECT_DOUBLE_EQ(v.getSpacing().x(), 1.25);
    EXPECT_DOUBLE_EQ(v.getSpacing().y(), 1.25);
    EXPECT_DOUBLE_EQ(v.getSpacing().z(), 2.0);
    for (unsigned int r = 0; r < 4; ++r)
        for (unsigned int c = 0; c < 4; ++c)
            EXPECT_NEAR(v.getIndexToPatientMatrix()(r, c), phantom->getIndexToPatientMatrix()(r, c), 1e-9) << r << ", " << c;
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(v.getOrigin()[k], phantom->getOrigin()[k], 1e-9);
    EXPECT_EQ(v.getRescaleSlopeAndIntercept(), phantom->getRescaleSlopeAndIntercept());
    const std::size_t count = phantom->getNumberOfVoxels();
    EXPECT_TRUE(std::equal(v.getContiguousData(), v.getContiguousData() + count, phantom->getContiguousData()));
    EXPECT_TRUE(loaded.info.notes.empty());
}

// Signed pixels, a rescale pair of its own per slice, an oblique orientation, different row
// and column spacing, and files in reverse order.
TEST(DicomSeriesReader, ObliqueSignedSeriesKeepsEachSlicesRescaleAndSortsAlongTheNormal)
{
    const unsigned int columns = 12, rows = 10, count = 6;
    const double c = std::cos(M_PI / 6), s = std::sin(M_PI / 6);
    // Rows run along (1, 0, 0), columns along (0, c, s): a 30-degree tilt about x.
    const double rowDirection[3] = {1, 0, 0}, columnDirection[3] = {0, c, s}, normal[3] = {0, -s, c};
    const double origin[3] = {-30.5, 12.25, 80};
    std::vector<DicomSlice> slices;
    std::vector<std::string> names;
    for (unsigned int z = 0; z < count; ++z) {
        DicomSlice d;
        d.columns = columns;
        d.rows = rows;
        for (int a = 0; a < 3; ++a) {
            d.position[a] = origin[a] + z * 2.5 * normal[a];
            d.orientation[a] = rowDirection[a];
            d.orientation[3 + a] = columnDirection[a];
        }
        d.pixelSpacing[0] = 0.7; // between rows
        d.pixelSpacing[1] = 0.9; // between columns
        d.signedPixels = true;
        d.slope = 0.25 * (z + 1);
        d.intercept = -100.0 * z;
        d.modality = "MR";
        for (unsigned int y = 0; y < rows; ++y)
            for (unsigned int x = 0; x < columns; ++x) d.pixels.push_back(static_cast<int>(x * 7) - static_cast<int>(y * 300) + static_cast<int>(z));
        slices.push_back(d);
        names.push_back("slice" + std::to_string(count - z));
    }
    TemporaryFolder folder;
    writeDicomSeries(folder.path(), slices, names);
    const LoadedVolume loaded = DicomSeriesReader::read(folder.path());
    const auto& v = *loaded.volume;
    ASSERT_EQ(v.getDimensions(), (GxVector3D<unsigned int>(columns, rows, count)));
    EXPECT_DOUBLE_EQ(v.getSpacing().x(), 0.9);
    EXPECT_DOUBLE_EQ(v.getSpacing().y(), 0.7);
    EXPECT_NEAR(v.getSpacing().z(), 2.5, 1e-9);
    EXPECT_EQ(v.getModality().getCode(), "MR");
    const auto& m = v.getIndexToPatientMatrix();
    for (int a = 0; a < 3; ++a) {
        EXPECT_NEAR(m(a, 0), 0.9 * rowDirection[a], 1e-9);
        EXPECT_NEAR(m(a, 1), 0.7 * columnDirection[a], 1e-9);
        EXPECT_NEAR(m(a, 2), 2.5 * normal[a], 1e-9);
        EXPECT_NEAR(m(a, 3), origin[a], 1e-9);
    }
    for (unsigned int z = 0; z < count; ++z)
        for (unsigned int y = 0; y < rows; ++y)
            for (unsigned int x = 0; x < columns; ++x) {
                const double raw = static_cast<int>(x * 7) - static_cast<int>(y * 300) + static_cast<int>(z);
                ASSERT_EQ(physicalValue(v, x, y, z), raw * 0.25 * (z + 1) - 100.0 * z) << x << ", " << y << ", " << z;
            }
}

std::vector<DicomSlice> smallSeries(unsigned int count)
{
    std::vector<DicomSlice> slices;
    for (unsigned int z = 0; z < count; ++z) {
        DicomSlice d;
        d.columns = 6;
        d.rows = 5;
        d.position[2] = 3.0 * z;
        d.pixels.assign(30, static_cast<int>(100 + z));
        slices.push_back(d);
    }
    return slices;
}

TEST(DicomSeriesReader, OtherFilesAreSkippedAndTheLargestSeriesIsUsedWithNotes)
{
    TemporaryFolder folder;
    std::vector<DicomSlice> slices = smallSeries(4);
    std::vector<DicomSlice> other = smallSeries(2);
    for (DicomSlice& d : other) d.seriesUid = "1.2.826.0.1.3680043.2.1125.77.2";
    slices.insert(slices.end(), other.begin(), other.end());
    writeDicomSeries(folder.path(), slices);
    writeText(folder.file("README.txt"), "not an image");
    const LoadedVolume loaded = DicomSeriesReader::read(folder.path());
    EXPECT_EQ(loaded.volume->getDimensionZ(), 4u);
    EXPECT_THAT(loaded.info.notes, Contains(HasSubstr("2 series")));
    EXPECT_THAT(loaded.info.notes, Contains(HasSubstr("1 file that is not a DICOM image was skipped (README.txt)")));
}

struct BadSeriesCase {
    const char* name;
    std::function<std::string(const TemporaryFolder&)> make; // returns the folder to read
    const char* message;
};

class DicomBadSeries : public ::testing::TestWithParam<BadSeriesCase> {};

TEST_P(DicomBadSeries, AreRefusedWithAMessageNamingTheProblem)
{
    TemporaryFolder folder;
    const std::string path = GetParam().make(folder);
    try {
        VolumeReader::read(path);
        FAIL() << "no exception";
    } catch (const RuntimeException& e) {
        EXPECT_THAT(e.getMessage(), HasSubstr(GetParam().message));
        EXPECT_EQ(e.getMessage().find('\n'), std::string::npos);
        EXPECT_STREQ(e.getClassName(), com::velorn::volumeio::kIOException);
    }
}

std::string seriesWith(const TemporaryFolder& folder, const std::function<void(std::vector<DicomSlice>&)>& change)
{
    std::vector<DicomSlice> slices = smallSeries(4);
    change(slices);
    writeDicomSeries(folder.path(), slices);
    return folder.path();
}

INSTANTIATE_TEST_SUITE_P(
    Folders, DicomBadSeries,
    ::testing::Values(
        BadSeriesCase{"MissingFolder", [](const TemporaryFolder& f) { return f.file("none"); }, "no such file or folder"},
        BadSeriesCase{"NoDicomImages",
                      [](const TemporaryFolder& f) {
                          writeText(f.file("a.txt"), "text");
                          writeText(f.file("b.nii"), std::string(400, '\0'));
                          return f.path();
                      },
                      "no DICOM images in the folder"},
        BadSeriesCase{"EmptyFolder", [](const TemporaryFolder& f) { return f.path(); }, "no DICOM images in the folder"},
        BadSeriesCase{"SeriesInASubfolder",
                      [](const TemporaryFolder& f) {
                          std::filesystem::create_directory(f.file("series"));
                          writeDicomSeries(f.file("series"), smallSeries(2));
                          return f.path();
                      },
                      "subfolders are not searched"},
        BadSeriesCase{"TruncatedSlice",
                      [](const TemporaryFolder& f) {
                          seriesWith(f, [](std::vector<DicomSlice>&) {});
                          std::vector<char> bytes = readBytes(f.file("slice-002.dcm"));
                          bytes.resize(bytes.size() - 25);
                          writeBytes(f.file("slice-002.dcm"), bytes);
                          return f.path();
                      },
                      "slice-002.dcm"},
        BadSeriesCase{"GarbageAfterThePreamble",
                      [](const TemporaryFolder& f) {
                          seriesWith(f, [](std::vector<DicomSlice>&) {});
                          std::vector<char> bytes = readBytes(f.file("slice-001.dcm"));
                          for (std::size_t i = 132; i < bytes.size(); ++i) bytes[i] = static_cast<char>(0xff - (i % 7));
                          writeBytes(f.file("slice-001.dcm"), bytes);
                          return f.path();
                      },
                      "slice-001.dcm: this DICOM slice cannot be read"},
        BadSeriesCase{"SlicesOfDifferentSizes",
                      [](const TemporaryFolder& f) {
                          return seriesWith(f, [](std::vector<DicomSlice>& s) {
                              s[2].columns = 5;
                              s[2].pixels.resize(25);
                          });
                      },
                      "pixels, but"},
        BadSeriesCase{"TwoSlicesAtOnePosition",
                      [](const TemporaryFolder& f) {
                          return seriesWith(f, [](std::vector<DicomSlice>& s) { s[3].position[2] = s[1].position[2]; });
                      },
                      "lie at the same position"},
        BadSeriesCase{"DifferentOrientations",
                      [](const TemporaryFolder& f) {
                          return seriesWith(f, [](std::vector<DicomSlice>& s) {
                              s[1].orientation[1] = 1;
                              s[1].orientation[0] = 0;
                              s[1].orientation[3] = 1;
                              s[1].orientation[4] = 0;
                          });
                      },
                      "Image Orientation (Patient) differs"},
        BadSeriesCase{"ZeroRescaleSlope",
                      [](const TemporaryFolder& f) { return seriesWith(f, [](std::vector<DicomSlice>& s) { s[0].slope = 0; }); },
                      "Rescale Slope is 0"}),
    [](const ::testing::TestParamInfo<BadSeriesCase>& info) { return std::string(info.param.name); });

} // namespace
