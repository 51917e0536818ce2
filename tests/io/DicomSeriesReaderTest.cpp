#include "VolumeFileFixtures.h"

#include <vlVolumeIO/CtAngiographyPhantom.h>
#include <vlVolumeIO/DicomSeriesReader.h>
#include <vlVolumeIO/IOErrors.h>
#include <vlVolumeIO/VolumeReader.h>

#include <vlCore/Throwable.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

using com::velorn::RuntimeException;
using com::velorn::imaging::MedicalVolume;
using com::velorn::volumeio::CtAngiographyPhantom;
using com::velorn::volumeio::DicomSeriesReader;
using com::velorn::volumeio::LoadedVolume;
using com::velorn::volumeio::VolumeReader;
using namespace io_fixtures;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

namespace {

// The phantom's axial slices as CT images: stored values, intercept -1024, positions and
// spacing from its index-to-patient matrix. Files are named against the slice order, so the
// reader has to sort by position.
std::vector<DicomSlice> phantomSlices(const MedicalVolume<unsigned short>& phantom)
{
    // Column 3 of the matrix is the patient position of voxel (0, 0, 0), and the diagonal holds
    // the voxel spacings. The code below reads nothing else from it and leaves the slice
    // orientation at its default, so it holds for a phantom whose axes run along the patient axes.
    const auto& m = phantom.getIndexToPatientMatrix();
    std::vector<DicomSlice> slices;
    for (unsigned int z = 0; z < phantom.getDimensionZ(); ++z) {
        DicomSlice s;
        s.columns = phantom.getDimensionX();
        s.rows = phantom.getDimensionY();
        s.position[0] = m(0, 3);
        s.position[1] = m(1, 3);
        s.position[2] = m(2, 3) + z * m(2, 2);
        // DICOM gives Pixel Spacing as the distance between rows first, then between columns. The
        // distance between rows is the step in y, m(1, 1), and so comes before the step in x.
        s.pixelSpacing[0] = m(1, 1);
        s.pixelSpacing[1] = m(0, 0);
        s.intercept = -1024;
        // The instance number rises with z while the file names do not, so names and slice order
        // disagree on purpose.
        s.instance = static_cast<int>(z + 1);
        for (unsigned int y = 0; y < s.rows; ++y)
            for (unsigned int x = 0; x < s.columns; ++x) s.pixels.push_back(phantom.getVoxel(x, y, z));
        slices.push_back(s);
    }
    return slices;
}

// Makes file names whose alphabetical order differs from the slice order: i = 0, 1, 2, 3 give
// IM0_0, IM37_1, IM74_2 and IM10_3, which puts slice 3 before slice 1. The remainders repeat after
// 101 names, so the index at the end is what keeps the names of a longer series distinct.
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

    // Going through VolumeReader tests its choice of format for a folder as well as the DICOM
    // reading itself.
    const LoadedVolume loaded = VolumeReader::read(folder.path());
    const auto& v = *loaded.volume;
    EXPECT_EQ(loaded.info.format, "DICOM");
    EXPECT_EQ(loaded.info.slicesInSeries, 192u);
    EXPECT_EQ(v.getModality().getCode(), "CT");
    // Stops the test on a mismatch, because the voxel loops below index the phantom with the
    // dimensions of the loaded volume.
    ASSERT_EQ(v.getDimensions(), phantom->getDimensions());
    EXPECT_DOUBLE_EQ(v.getSpacing().x(), 1.25);
    EXPECT_DOUBLE_EQ(v.getSpacing().y(), 1.25);
    EXPECT_DOUBLE_EQ(v.getSpacing().z(), 2.0);
    for (unsigned int r = 0; r < 4; ++r)
        for (unsigned int c = 0; c < 4; ++c)
            EXPECT_NEAR(v.getIndexToPatientMatrix()(r, c), phantom->getIndexToPatientMatrix()(r, c), 1e-9) << r << ", " << c;
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(v.getOrigin()[k], phantom->getOrigin()[k], 1e-9);
    // The stored values are spread over 16 bits by a power of two, so the Hounsfield units come
    // back exactly.
    const auto& pairs = v.getRescaleSlopeAndIntercept();
    const auto& phantomPairs = phantom->getRescaleSlopeAndIntercept();
    // The pairs are looked up by slice below, so both lists must have the same length before the
    // comparison starts.
    ASSERT_EQ(pairs.size(), phantomPairs.size());
    // Counts the voxels that differ instead of asserting on each, so that a wrong volume gives one
    // failure and not millions. The comparison is made after rescaling, since the two volumes may
    // store the same Hounsfield unit as different numbers. The comparison yields 0 or 1, which is
    // what is added.
    std::size_t differing = 0;
    for (unsigned int z = 0; z < v.getDimensionZ(); ++z)
        for (unsigned int y = 0; y < v.getDimensionY(); ++y)
            for (unsigned int x = 0; x < v.getDimensionX(); ++x)
                differing += v.getVoxel(x, y, z) * pairs[z].first + pairs[z].second !=
                             phantom->getVoxel(x, y, z) * phantomPairs[z].first + phantomPairs[z].second;
    EXPECT_EQ(differing, 0u);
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
            // Slices lie 2.5 mm apart along the normal. With sin 30 = 0.5, slice 1 is moved by (0,
            // -1.25, 2.165) from the origin, so neither y nor z alone gives the slice distance.
            d.position[a] = origin[a] + z * 2.5 * normal[a];
            d.orientation[a] = rowDirection[a];
            d.orientation[3 + a] = columnDirection[a];
        }
        d.pixelSpacing[0] = 0.7; // between rows
        d.pixelSpacing[1] = 0.9; // between columns
        d.signedPixels = true;
        // Slopes run from 0.25 to 1.5 and intercepts from 0 to -500, so a reader that applied one
        // slice's pair to the whole series would give wrong values in the others.
        d.slope = 0.25 * (z + 1);
        d.intercept = -100.0 * z;
        d.modality = "MR";
        // The casts make the subtraction signed; in unsigned arithmetic a pixel below zero would
        // wrap to a huge number. The values run from -2700 (x = 0, y = 9, z = 0) to 82 (x = 11, y
        // = 0, z = 5), so both signs occur.
        for (unsigned int y = 0; y < rows; ++y)
            for (unsigned int x = 0; x < columns; ++x) d.pixels.push_back(static_cast<int>(x * 7) - static_cast<int>(y * 300) + static_cast<int>(z));
        slices.push_back(d);
        // The first slice is named slice6 and the last slice1, the reverse of their order along
        // the normal.
        names.push_back("slice" + std::to_string(count - z));
    }
    TemporaryFolder folder;
    writeDicomSeries(folder.path(), slices, names);
    const LoadedVolume loaded = DicomSeriesReader::read(folder.path());
    const auto& v = *loaded.volume;
    ASSERT_EQ(v.getDimensions(), (GxVector3D<unsigned int>(columns, rows, count)));
    // The x spacing is the distance between columns, the second number of Pixel Spacing, and the y
    // spacing the first. Different numbers for the two make a swap show.
    EXPECT_DOUBLE_EQ(v.getSpacing().x(), 0.9);
    EXPECT_DOUBLE_EQ(v.getSpacing().y(), 0.7);
    EXPECT_NEAR(v.getSpacing().z(), 2.5, 1e-9);
    EXPECT_EQ(v.getModality().getCode(), "MR");
    const auto& m = v.getIndexToPatientMatrix();
    // Columns 0 to 2 of the matrix are the patient-space steps for one voxel in x, y and z, each a
    // direction times its spacing; column 3 is the position of the first voxel.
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
                // Exact equality is possible because the expected values are multiples of 0.25,
                // which a double holds exactly. For x = y = z = 1 the stored value is 7 - 300 + 1
                // = -292, and -292 * 0.25 * 2 - 100 = -246.
                ASSERT_EQ(physicalValue(v, x, y, z), raw * 0.25 * (z + 1) - 100.0 * z) << x << ", " << y << ", " << z;
            }
}

// Builds a valid series for tests to change: 6 x 5 pixels, slices 3 mm apart along z, each filled
// with the single value 100 + z so that it can be told from its neighbours. Whatever is not set
// here keeps the default of DicomSlice. A test that changes columns or rows must also resize the
// pixels, unless the mismatch is what it tests.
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

// Two small series, of the default UID and of ...77.2.
std::vector<DicomSlice> twoSeries(unsigned int count, unsigned int otherCount)
{
    std::vector<DicomSlice> slices = smallSeries(count);
    std::vector<DicomSlice> other = smallSeries(otherCount);
    for (DicomSlice& d : other) d.seriesUid = "1.2.826.0.1.3680043.2.1125.77.2";
    // The slices of the default series come first, so they take the first of the default file
    // names; the test that opens slice-001.dcm relies on this.
    slices.insert(slices.end(), other.begin(), other.end());
    return slices;
}

TEST(DicomSeriesReader, OtherFilesAreSkippedAndTheLargestSeriesIsUsedWithNotes)
{
    TemporaryFolder folder;
    writeDicomSeries(folder.path(), twoSeries(4, 2));
    writeText(folder.file("README.txt"), "not an image");
    const LoadedVolume loaded = DicomSeriesReader::read(folder.path());
    EXPECT_EQ(loaded.volume->getDimensionZ(), 4u);
    EXPECT_THAT(loaded.info.notes, Contains(HasSubstr("2 series")));
    EXPECT_THAT(loaded.info.notes, Contains(HasSubstr("1 file that is not a DICOM image was skipped (README.txt)")));
}

// DCMTK copies uncompressed pixels in whole words: an 8-bit slice of an odd number of pixels
// (5 x 3) was once refused as "Illegal call".
TEST(DicomSeriesReader, EightBitSlicesOfAnOddNumberOfPixelsAreRead)
{
    std::vector<DicomSlice> slices = smallSeries(2);
    for (DicomSlice& d : slices) {
        d.columns = 5;
        d.rows = 3;
        d.bitsAllocated = 8;
        d.pixels.resize(15);
        // Descending values give every pixel of the slice its own number, so a shifted or missing
        // byte shows.
        for (int i = 0; i < 15; ++i) d.pixels[static_cast<std::size_t>(i)] = 200 - i;
    }
    TemporaryFolder folder;
    writeDicomSeries(folder.path(), slices);
    const LoadedVolume loaded = DicomSeriesReader::read(folder.path());
    // Voxel (4, 2) is the last of the slice: its index is 2 * 5 + 4 = 14 and its value 200 - 14 =
    // 186. It is the odd pixel that does not fill a word of its own.
    EXPECT_EQ(physicalValue(*loaded.volume, 4, 2, 1), 186);
}

// A folder of three series: listed in the order of their Series Numbers, and read by UID or
// by number in that order; the largest by default.
TEST(DicomSeriesReader, TheSeriesOfAFolderAreListedAndChosenByUidOrNumber)
{
    TemporaryFolder folder;
    std::vector<DicomSlice> all;
    // The rows are out of order by number as well as by UID, and one series has no number and
    // another no description, so the listing has to sort and to cope with absent elements.
    const struct {
        const char* uid;
        const char* number;
        const char* description;
        unsigned int slices;
    } series[] = {{"1.2.826.0.1.3680043.2.1125.77.30", "3", "AX T1", 2},
                  {"1.2.826.0.1.3680043.2.1125.77.10", "", "SCOUT", 1},
                  {"1.2.826.0.1.3680043.2.1125.77.20", "2", "", 4}};
    for (const auto& s : series) {
        for (DicomSlice& d : smallSeries(s.slices)) {
            d.seriesUid = s.uid;
            // An empty string leaves the element out of the file altogether, instead of writing it
            // with an empty value. The text is in the notation of dump2dcm.
            d.extra = std::string(s.number[0] ? "(0020,0011) IS [" + std::string(s.number) + "]\n" : "") +
                      (s.description[0] ? "(0008,103e) LO [" + std::string(s.description) + "]\n" : "");
            // Every pixel holds the number of slices of its series, so one voxel tells which
            // series was read: 1 for SCOUT, 2 for AX T1, 4 for the third.
            d.pixels.assign(30, static_cast<int>(s.slices));
            all.push_back(d);
        }
    }
    writeDicomSeries(folder.path(), all);
    const auto list = DicomSeriesReader::listSeries(folder.path());
    ASSERT_EQ(list.size(), 3u);
    // Series Number 2 comes before 3, and the series without a number comes last.
    EXPECT_EQ(list[0].seriesInstanceUid, series[2].uid);
    EXPECT_EQ(list[0].images, 4u);
    EXPECT_EQ(list[1].seriesInstanceUid, series[0].uid);
    EXPECT_EQ(list[1].description, "AX T1");
    EXPECT_EQ(list[1].seriesNumber, "3");
    EXPECT_EQ(list[2].seriesInstanceUid, series[1].uid);
    EXPECT_EQ(list[2].columns, 6u);
    EXPECT_EQ(list[2].rows, 5u);

    const LoadedVolume largest = VolumeReader::read(folder.path());
    EXPECT_EQ(largest.volume->getDimensionZ(), 4u);
    EXPECT_EQ(largest.info.seriesInFolder.size(), 3u);
    // The "series 1" of the note is the place in the sorted list, counted from 1; the Series
    // Number of that series is 2.
    EXPECT_THAT(largest.info.notes, Contains(HasSubstr("the folder holds 3 series; the one with the most slices (4, series 1: "
                                                       "1.2.826.0.1.3680043.2.1125.77.20) is read")));
    // A number picks by place in the list and not by Series Number: "2" gives AX T1, whose Series
    // Number is 3, although another series has the Series Number 2.
    const LoadedVolume second = VolumeReader::read(folder.path(), "", "2");
    EXPECT_EQ(second.volume->getDimensionZ(), 2u);
    EXPECT_EQ(second.info.seriesDescription, "AX T1");
    // An explicit choice leaves nothing to explain, so the note about several series is absent.
    EXPECT_THAT(second.info.notes, IsEmpty());
    const LoadedVolume scout = VolumeReader::read(folder.path(), "", series[1].uid);
    EXPECT_EQ(scout.volume->getDimensionZ(), 1u);
    EXPECT_EQ(physicalValue(*scout.volume, 0, 0, 0), 1.0);

    // The places run from 1 to 3, so 4 lies just past the end and 0 just before the start; 1.2.3
    // is a UID that no series here has. The message must repeat the request and list what can be
    // chosen.
    for (const char* wrong : {"4", "0", "1.2.3"}) {
        try {
            VolumeReader::read(folder.path(), "", wrong);
            ADD_FAILURE() << wrong << ": no exception";
        } catch (const RuntimeException& e) {
            EXPECT_THAT(e.getMessage(), AllOf(HasSubstr(wrong), HasSubstr("1: 1.2.826.0.1.3680043.2.1125.77.20 (4 images)")));
        }
    }
}

// One slice file given alone brings in its series from its folder, and not the other series.
TEST(DicomSeriesReader, ASliceFileBringsInItsSeriesWithANote)
{
    TemporaryFolder folder;
    // slice-001.dcm belongs to the first series, which is the smaller one here. Getting 3 slices
    // therefore shows that the file decides, and not the rule that the largest series is read.
    writeDicomSeries(folder.path(), twoSeries(3, 5));
    const LoadedVolume loaded = VolumeReader::read(folder.file("slice-001.dcm"));
    EXPECT_EQ(loaded.volume->getDimensionZ(), 3u);
    EXPECT_THAT(loaded.info.notes, ElementsAre(HasSubstr("slice-001.dcm: one slice of a series; the 3 images of its series "
                                                         "(1.2.826.0.1.3680043.2.1125.77.1) in " + folder.path() + " are read")));
    // The file already settles which series is meant, so asking for another by number as well is
    // refused.
    EXPECT_THROW(VolumeReader::read(folder.file("slice-001.dcm"), "", "2"), RuntimeException);
}

// Runs a dcmtk or GDCM converter on every file of a folder, writing the results under the
// same names into another.
void convertSeries(const std::string& tool, const std::string& options, const std::string& from, const std::string& to)
{
    for (const std::string& name : entriesOf(from)) {
        const CommandResult r = runCommand(shellQuote(tool) + " " + options + " " + shellQuote(from + "/" + name) + " " +
                                           shellQuote(to + "/" + name));
        // A fatal assertion leaves just this function, which has to return void for it to compile.
        // A caller that must not go on after a failed conversion wraps the call in
        // ASSERT_NO_FATAL_FAILURE.
        ASSERT_EQ(r.exitCode, 0) << tool << " " << options << ": " << r.err;
    }
}

// One row of the compression table: the converter and options that make the files, the pixel
// format that goes in, and the error allowed on the way back. The options reach the shell
// unquoted, so a row may hold several separated by spaces.
struct CompressionCase {
    const char* name;
    const char* tool; // empty when the program is missing
    const char* options;
    // These differ for 12-bit data, which are kept in 16-bit words.
    unsigned int bitsAllocated, bitsStored;
    bool signedPixels;
    double tolerance; // 0 for lossless coding; else the largest error the lossy coding may make
};

class DicomCompressed : public ::testing::TestWithParam<CompressionCase> {};

// Each compressed transfer syntax the reader takes gives the pixels of the same series written
// uncompressed: exactly for the lossless codings, within a few grey levels for lossy JPEG;
// without a word from the decoders (12-bit JPEG once printed "Unsupported JPEG data precision
// 12" twice before decoding right).
TEST_P(DicomCompressed, DecodesToThePixelsOfTheUncompressedSeries)
{
    const CompressionCase& c = GetParam();
    if (std::string(c.tool).empty()) GTEST_SKIP() << "the converter for " << c.name << " is not installed";
    // 16 x 12 pixels: GDCM's JPEG 2000 encoder crashes on images as small as 6 x 5.
    const unsigned int columns = 16, rows = 12;
    std::vector<DicomSlice> slices = smallSeries(3);
    // The largest value the stored bits can hold: 255 for 8 bits, 4095 for 12, 65535 for 16.
    const int top = (1 << c.bitsStored) - 1;
    for (unsigned int z = 0; z < slices.size(); ++z) {
        DicomSlice& d = slices[z];
        d.columns = columns;
        d.rows = rows;
        d.bitsAllocated = c.bitsAllocated;
        d.bitsStored = c.bitsStored;
        d.signedPixels = c.signedPixels;
        d.pixels.resize(columns * rows);
        // The divisors keep the ramp inside the stored range. For 8 bits the last pixel of the
        // last slice is 15 * 255 / 24 + 11 * 255 / 48 + 2 * 3 = 159 + 58 + 6 = 223, below 255.
        for (unsigned int i = 0; i < d.pixels.size(); ++i) {
            // A smooth ramp over most of the range (lossy JPEG keeps smooth content well).
            const int v = static_cast<int>((i % columns) * top / 24 + (i / columns) * top / 48 + z * 3);
            // Moving the ramp down by half the range gives signed cases values on both sides of
            // zero: for 16 bits they start at -32767, which still fits.
            d.pixels[i] = c.signedPixels ? v - top / 2 : v;
        }
    }
    TemporaryFolder plain, compressed;
    writeDicomSeries(plain.path(), slices);
    ASSERT_NO_FATAL_FAILURE(convertSeries(c.tool, c.options, plain.path(), compressed.path()));
    // The same reader gives the reference from the uncompressed files, so this test compares
    // decoding alone; the tests above check the values and the geometry themselves.
    const LoadedVolume expected = DicomSeriesReader::read(plain.path());
    // The capture starts after the plain series has been read, so whatever it holds comes from
    // reading the compressed one.
    StandardErrorCapture captured;
    const LoadedVolume got = DicomSeriesReader::read(compressed.path());
    EXPECT_THAT(captured.text(), IsEmpty()) << "the decoders' libraries print nothing";
    ASSERT_EQ(got.volume->getDimensions(), expected.volume->getDimensions());
    // Keeps just the largest difference over the volume, so one comparison with the tolerance
    // serves both kinds of coding: with a tolerance of 0 it demands equality.
    double largest = 0.0;
    for (unsigned int z = 0; z < 3; ++z)
        for (unsigned int y = 0; y < rows; ++y)
            for (unsigned int x = 0; x < columns; ++x) {
                largest = std::max(largest, std::fabs(physicalValue(*got.volume, x, y, z) - physicalValue(*expected.volume, x, y, z)));
            }
    EXPECT_LE(largest, c.tolerance);
}

// The lossy rows allow 8 grey levels of 8-bit data. Twelve bits span 16 times as many levels, so
// the same relative error there is 8 * 16 = 128. The function at the end turns the name of a row
// into the test's suffix, so names must be unique and made of characters that GoogleTest accepts.
INSTANTIATE_TEST_SUITE_P(
    Codings, DicomCompressed,
    ::testing::Values(CompressionCase{"Rle", VLMIP_DCMCRLE, "", 16, 16, true, 0.0},
                      CompressionCase{"Rle8Bit", VLMIP_DCMCRLE, "", 8, 8, false, 0.0},
                      CompressionCase{"JpegLossless", VLMIP_DCMCJPEG, "+e1", 16, 16, false, 0.0},
                      CompressionCase{"JpegLossless12Bit", VLMIP_DCMCJPEG, "+e1", 16, 12, false, 0.0},
                      CompressionCase{"JpegLs", VLMIP_DCMCJPLS, "", 16, 16, true, 0.0},
                      CompressionCase{"JpegLs8Bit", VLMIP_DCMCJPLS, "", 8, 8, false, 0.0},
                      CompressionCase{"JpegLs12Bit", VLMIP_DCMCJPLS, "", 16, 12, false, 0.0},
                      CompressionCase{"Jpeg2000", VLMIP_GDCMCONV, "--j2k", 16, 16, true, 0.0},
                      CompressionCase{"JpegBaseline8Bit", VLMIP_DCMCJPEG, "+eb", 8, 8, false, 8.0},
                      CompressionCase{"JpegExtended12Bit", VLMIP_DCMCJPEG, "+ee", 16, 12, false, 8.0 * 16}),
    [](const ::testing::TestParamInfo<CompressionCase>& info) { return std::string(info.param.name); });

// JPEG data that end early inside their scan still decode (the IJG library fills in the rest and
// warns): the warning reaches the notes once, in the reader's words, and nothing is printed.
TEST(DicomSeriesReader, DamagedJpegThatDecodesAnywayIsNotedNotPrinted)
{
    TemporaryFolder plain, damaged;
    std::vector<DicomSlice> slices = smallSeries(2);
    for (DicomSlice& d : slices) {
        d.columns = 64;
        d.rows = 48;
        d.bitsAllocated = 8;
        d.pixels.resize(64 * 48);
        // Neighbouring pixels differ strongly, so the coded scan is long enough for the marker put
        // into it below to cut off real image data. The remainder stays at 250 or less and fits 8
        // bits.
        for (std::size_t i = 0; i < d.pixels.size(); ++i) d.pixels[i] = static_cast<int>((i * 37) % 251);
    }
    writeDicomSeries(plain.path(), slices);
    convertSeries(VLMIP_DCMCJPEG, "+eb", plain.path(), damaged.path());
    // An end-of-image marker a third of the way into the first slice's scan.
    std::vector<char> bytes = readBytes(damaged.file("slice-000.dcm"));
    // FF DA is the JPEG marker that starts a scan.
    const char startOfScan[] = {'\xff', '\xda'};
    const auto scan = std::search(bytes.begin(), bytes.end(), startOfScan, startOfScan + 2);
    ASSERT_NE(scan, bytes.end());
    // The two bytes after the marker are the length of the scan header, high byte first, counting
    // themselves but not the marker. Without the casts a byte above 127 would be negative where
    // char is signed and spoil the sum.
    const std::size_t header = static_cast<unsigned char>(scan[2]) << 8 | static_cast<unsigned char>(scan[3]);
    // The marker's 2 bytes and the header length lead to the first byte of coded data; a third of
    // the distance from the marker to the end of the file is added to that.
    const auto at = scan + 2 + static_cast<std::ptrdiff_t>(header) + (bytes.end() - scan) / 3;
    // FF D9 ends a JPEG image. It overwrites two bytes instead of being inserted, so the lengths
    // in the surrounding DICOM file stay true and just the JPEG data are damaged.
    at[0] = '\xff';
    at[1] = '\xd9';
    writeBytes(damaged.file("slice-000.dcm"), bytes);

    StandardErrorCapture captured;
    const LoadedVolume loaded = DicomSeriesReader::read(damaged.path());
    EXPECT_THAT(captured.text(), IsEmpty());
    EXPECT_EQ(loaded.volume->getDimensionZ(), 2u);
    // ElementsAre with one matcher also demands that there is no second note, however often the
    // decoder warns.
    EXPECT_THAT(loaded.info.notes,
                ElementsAre(AllOf(HasSubstr("slice-000.dcm: the JPEG data of the slice are damaged; DCMTK's decoder decoded "
                                            "what it could read and filled in the rest (it said: Corrupt JPEG data"))));
}

// DCMTK's JPEG-LS decoder brings a CharLS of its own whose functions have the names, but not
// the signatures, of the CharLS 2 that the reader decodes with: with both in one process either
// could end up calling the other's. Only one may be there.
TEST(DicomSeriesReader, OneCharLsIsLoaded)
{
    // Linux lists the files mapped into the running process here, shared libraries included, so a
    // loaded libdcmtkcharls would appear by name.
    std::ifstream maps("/proc/self/maps");
    const std::string text((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
    EXPECT_THAT(text, Not(HasSubstr("libdcmtkcharls")));
}

TEST(DicomSeriesReader, AShortTextFileBesideTheSlicesIsSkippedWithANote)
{
    // Eight bytes that a DICOM library may take for the start of a data set without preamble.
    TemporaryFolder folder;
    writeDicomSeries(folder.path(), smallSeries(2));
    // The name has no extension, so it is the content that must tell the reader that this is no
    // slice.
    writeText(folder.file("timezone"), "Etc/UTC\n");
    const LoadedVolume loaded = DicomSeriesReader::read(folder.path());
    EXPECT_EQ(loaded.volume->getDimensionZ(), 2u);
    EXPECT_THAT(loaded.info.notes, Contains(HasSubstr("1 file that is not a DICOM image was skipped (timezone)")));
}

// The value a regular grid of places holds at along (mm from the first slice) when slices of the
// given values lie at positions: linear between the two around it.
double piecewiseLinear(const std::vector<double>& positions, const std::vector<double>& values, double along)
{
    for (std::size_t i = 1; i < positions.size(); ++i) {
        // The small allowance keeps a place that rounding puts just past a slice in the interval
        // that ends there.
        if (along <= positions[i] + 1e-9) {
            const double w = (along - positions[i - 1]) / (positions[i] - positions[i - 1]);
            return (1 - w) * values[i - 1] + w * values[i];
        }
    }
    // Reached when rounding puts the last place beyond the last slice by more than the allowance,
    // or when there is a single slice.
    return values.back();
}

// Missing slices (files without pixel data, or without a file) and uneven distances keep every
// slice where it was taken: the slices lie on a regular grid, and the places between them are
// interpolated linearly, instead of the mean spacing stretching the series.
TEST(DicomSeriesReader, SlicesKeepTheirPlacesOnARegularGridWithInterpolatedGapsAndANote)
{
    // The number of places is the extent divided by the spacing, plus one: 15 / 3 + 1 = 6 for
    // FilesMissing. Distances of 2 and 3 mm share a step of 1 mm, which gives 5 / 1 + 1 = 6
    // places. The distances 2 and 2.7 mm get an even grid over the same extent instead, 4 places
    // 4.7 / 3 mm apart, of which the inner two meet no slice.
    struct Case {
        const char* name;
        std::vector<double> positions;
        int withoutPixels; // index of the slice whose file has no pixel data, or -1
        std::size_t places;
        double spacing;
        const char* note;
    } cases[] = {
        {"FileWithoutPixelData", {0, 2, 4, 6}, 2, 4, 2.0,
         "no pixels for the slice at 4 mm (slice-002.dcm there has no pixel data) from the first"},
        {"FilesMissing", {0, 3, 12, 15}, -1, 6, 3.0, "no pixels for the slices at 6 mm, 9 mm from the first"},
        {"UnevenButCommensurate", {0, 2, 5}, -1, 6, 1.0, "the slice distances vary from 2 mm to 3 mm"},
        {"Uneven", {0, 2, 4.7}, -1, 4, 4.7 / 3, "2 of its 4 places lie between slices"},
    };
    for (const Case& c : cases) {
        std::vector<DicomSlice> slices = smallSeries(static_cast<unsigned int>(c.positions.size()));
        std::vector<double> positions, values; // of the slices with pixels
        for (std::size_t z = 0; z < slices.size(); ++z) {
            slices[z].position[2] = c.positions[z];
            slices[z].intercept = -1024;
            // Values far apart, so that an interpolated place shows its weights.
            slices[z].pixels.assign(30, static_cast<int>(100 + 60 * z));
            // The slice without pixels has no part in the expected values: its place must come out
            // as interpolated from its neighbours.
            if (static_cast<int>(z) != c.withoutPixels) {
                positions.push_back(c.positions[z]);
                values.push_back(100.0 + 60.0 * z - 1024);
            }
        }
        // The file is still written, with its position but no pixel data, so the reader can name
        // it in the note.
        if (c.withoutPixels >= 0) slices[static_cast<std::size_t>(c.withoutPixels)].hasPixelData = false;
        // Declared inside the loop so that each case has a folder of its own and no slices are
        // left over from the case before.
        TemporaryFolder folder;
        writeDicomSeries(folder.path(), slices);
        const LoadedVolume loaded = DicomSeriesReader::read(folder.path());
        const auto& v = *loaded.volume;
        ASSERT_EQ(v.getDimensionZ(), c.places) << c.name;
        EXPECT_NEAR(v.getSpacing().z(), c.spacing, 1e-9) << c.name;
        EXPECT_NEAR(v.getIndexToPatientMatrix()(2, 3), 0.0, 1e-9) << c.name;
        for (unsigned int z = 0; z < c.places; ++z) {
            // Interpolated places are rounded to the volume's stored steps.
            const double step = v.getRescaleSlopeAndIntercept()[z].first;
            EXPECT_NEAR(physicalValue(v, 3, 2, z), piecewiseLinear(positions, values, z * c.spacing), 0.5 * step + 1e-9)
                << c.name << ", place " << z;
        }
        EXPECT_THAT(loaded.info.notes, Contains(HasSubstr(c.note))) << c.name;
        EXPECT_EQ(loaded.info.notes.size(), 1u) << c.name;
    }
}

// Slices of a tilted gantry step sideways as well as along their normal; the volume keeps them
// where they were taken, with a slice axis that follows the step.
TEST(DicomSeriesReader, ATiltedGantryKeepsItsTrueGeometryOnAShearedGrid)
{
    std::vector<DicomSlice> slices = smallSeries(6);
    for (std::size_t z = 0; z < slices.size(); ++z) {
        // Each slice moves 1 mm in y for 2 mm in z, while the images themselves stay square to z.
        slices[z].position[1] = -12.0 + static_cast<double>(z);
        slices[z].position[2] = 2.0 * static_cast<double>(z);
    }
    TemporaryFolder folder;
    writeDicomSeries(folder.path(), slices);
    const LoadedVolume loaded = DicomSeriesReader::read(folder.path());
    const auto& m = loaded.volume->getIndexToPatientMatrix();
    // The slice axis must be this step and not the slice normal (0, 0, 1). Its length, sqrt(1 + 4)
    // = 2.236 mm, is the z spacing expected below, and its angle to the normal is atan(1 / 2) =
    // 26.6 degrees, the tilt named in the note.
    const double step[3] = {0, 1, 2};
    for (int r = 0; r < 3; ++r) EXPECT_NEAR(m(r, 2), step[r], 1e-9) << r;
    for (unsigned int z = 0; z < 6; ++z) {
        for (int r = 0; r < 3; ++r) EXPECT_NEAR(m(r, 3) + z * m(r, 2), slices[z].position[r], 1e-9) << z << ", " << r;
    }
    EXPECT_NEAR(loaded.volume->getSpacing().z(), std::sqrt(5.0), 1e-9);
    EXPECT_THAT(loaded.info.notes, ElementsAre(AllOf(HasSubstr("tilted 26.6 degrees"), HasSubstr("sheared grid"))));
}

// One row of the table of refused folders. The function fills the temporary folder it is given and
// returns the path to read, which may also be one that does not exist; the message is a part of
// the text that the exception must carry.
struct BadSeriesCase {
    const char* name;
    std::function<std::string(const TemporaryFolder&)> make; // returns the folder to read
    const char* message;
};

class DicomBadSeries : public ::testing::TestWithParam<BadSeriesCase> {};

TEST_P(DicomBadSeries, AreRefusedWithAMessageNamingTheProblem)
{
    TemporaryFolder folder;
    // Runs before the try block, so an exception thrown while the files are prepared fails the
    // test and is not taken for the refusal it waits for.
    const std::string path = GetParam().make(folder);
    try {
        VolumeReader::read(path);
        FAIL() << "no exception";
    } catch (const RuntimeException& e) {
        EXPECT_THAT(e.getMessage(), HasSubstr(GetParam().message));
        // The message has to stay on one line, even where it passes on what a library said.
        EXPECT_EQ(e.getMessage().find('\n'), std::string::npos);
        EXPECT_STREQ(e.getClassName(), com::velorn::volumeio::kIOException);
    }
}

// Writes a sound series of four slices after the given function has changed it, so that a case
// shows just its own defect. The files get the default names slice-000.dcm to slice-003.dcm, which
// the expected messages use. It returns the folder's path so that a case can return the call
// itself.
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
        BadSeriesCase{"TwoSlicesAtOnePosition",
                      [](const TemporaryFolder& f) {
                          return seriesWith(f, [](std::vector<DicomSlice>& s) { s[3].position[2] = s[1].position[2]; });
                      },
                      "lie at the same position"},
        BadSeriesCase{"PreambleAndDicmOnly",
                      [](const TemporaryFolder& f) {
                          std::vector<char> bytes(132, '\0');
                          std::memcpy(bytes.data() + 128, "DICM", 4);
                          writeBytes(f.file("slice.dcm"), bytes);
                          return f.path();
                      },
                      "slice.dcm: this DICOM slice cannot be read: the file is damaged or truncated"},
        BadSeriesCase{"ElementLongerThanTheFile",
                      [](const TemporaryFolder& f) {
                          // A fuzzed 663-byte slice whose lengths once made the DICOM library allocate 1.2 GB.
                          std::filesystem::copy_file(std::string(VLMIP_IO_TEST_DATA) + "/dicom-1GB-allocation/slice.dcm",
                                                     f.file("slice.dcm"));
                          return f.path();
                      },
                      "slice.dcm: this DICOM slice cannot be read: the file is damaged or truncated"},
        BadSeriesCase{"FiveSamplesPerPixel",
                      [](const TemporaryFolder& f) {
                          return seriesWith(f, [](std::vector<DicomSlice>& s) {
                              s[1].samplesPerPixel = 5;
                              s[1].pixels.resize(5 * 30);
                          });
                      },
                      "slice-001.dcm: images of 5 samples per pixel are not supported"},
        // Named alone; in a folder it is skipped (DicomForeignObjects).
        BadSeriesCase{"ColourImage",
                      [](const TemporaryFolder& f) {
                          seriesWith(f, [](std::vector<DicomSlice>& s) {
                              s[0].samplesPerPixel = 3;
                              s[0].pixels.resize(3 * 30);
                          });
                          return f.file("slice-000.dcm");
                      },
                      "slice-000.dcm: colour images (3 samples per pixel) are not supported"},
        BadSeriesCase{"ShortPixelElement",
                      [](const TemporaryFolder& f) {
                          return seriesWith(f, [](std::vector<DicomSlice>& s) { s[2].pixels.resize(25); });
                      },
                      "slice-002.dcm: the pixel data hold 50 bytes, not the 60 of 6 x 5 pixels"},
        BadSeriesCase{"CompressedDataTooSmallForTheSlice",
                      [](const TemporaryFolder& f) {
                          TemporaryFolder plain;
                          writeDicomSeries(plain.path(), smallSeries(1));
                          convertSeries(VLMIP_DCMCRLE, "", plain.path(), f.path());
                          patchUnsignedShort(f.file("slice-000.dcm"), 0x0028, 0x0010, 8192);
                          patchUnsignedShort(f.file("slice-000.dcm"), 0x0028, 0x0011, 8192);
                          return f.path();
                      },
                      "cannot hold the 8192 x 8192 pixels the slice declares"},
        BadSeriesCase{"DamagedRleHeader",
                      [](const TemporaryFolder& f) {
                          TemporaryFolder plain;
                          writeDicomSeries(plain.path(), smallSeries(1));
                          convertSeries(VLMIP_DCMCRLE, "", plain.path(), f.path());
                          // The segment count, the first word of the frame's RLE header: 2 for 16 bits.
                          std::vector<char> bytes = readBytes(f.file("slice-000.dcm"));
                          const char header[] = {2, 0, 0, 0, 64, 0, 0, 0};
                          const auto at = std::search(bytes.begin(), bytes.end(), header, header + sizeof header);
                          if (at == bytes.end()) throw std::runtime_error("no RLE header");
                          at[0] = 9;
                          writeBytes(f.file("slice-000.dcm"), bytes);
                          return f.path();
                      },
                      "cannot be decoded (RLE Lossless): the RLE data hold 9 segments, not the 2 of one sample of 16 bits"},
        BadSeriesCase{"JpegThatWouldHangTheDecoder",
                      [](const TemporaryFolder& f) {
                          TemporaryFolder plain;
                          std::vector<DicomSlice> slices = smallSeries(1);
                          slices[0].bitsAllocated = 8;
                          writeDicomSeries(plain.path(), slices);
                          convertSeries(VLMIP_DCMCJPEG, "+eb", plain.path(), f.path());
                          // A TEM marker right after the start of the image.
                          std::vector<char> bytes = readBytes(f.file("slice-000.dcm"));
                          const char start[] = {'\xff', '\xd8', '\xff'};
                          const auto at = std::search(bytes.begin(), bytes.end(), start, start + sizeof start);
                          if (at == bytes.end()) throw std::runtime_error("no JPEG data");
                          at[3] = '\x01';
                          writeBytes(f.file("slice-000.dcm"), bytes);
                          return f.path();
                      },
                      "the JPEG data of this DICOM slice are damaged (a TEM marker before the frame header)"},
        BadSeriesCase{"PixelSpacingThatMakesAnInfiniteBox",
                      [](const TemporaryFolder& f) {
                          return seriesWith(f, [](std::vector<DicomSlice>& s) {
                              for (DicomSlice& d : s) d.pixelSpacing[0] = 1e308; // between rows: five of them pass a double
                          });
                      },
                      "the slice positions and spacings give a geometry beyond what a double holds"},
        // A spacing no image has would make the slices look like one position, or a geometry
        // whose inverse overflows: refused by name, the same for every command.
        BadSeriesCase{"PixelSpacing1e300", [](const TemporaryFolder&) { return std::string(VLMIP_IO_TEST_DATA) + "/dicom-spacing-1e300"; },
                      "s0.dcm: the Pixel Spacing (1e+300 mm between rows, 1e+300 mm between columns) lies outside what an "
                      "image has (1e-06 mm to 1e+06 mm a pixel)"},
        BadSeriesCase{"PixelSpacing1eMinus300",
                      [](const TemporaryFolder&) { return std::string(VLMIP_IO_TEST_DATA) + "/dicom-spacing-1e-300"; },
                      "s0.dcm: the Pixel Spacing (1e-300 mm between rows, 1e-300 mm between columns) lies outside"},
        BadSeriesCase{"PixelSpacingJustBelowANanometre",
                      [](const TemporaryFolder& f) {
                          return seriesWith(f, [](std::vector<DicomSlice>& s) {
                              for (DicomSlice& d : s) d.pixelSpacing[1] = 9e-7;
                          });
                      },
                      "the Pixel Spacing (1 mm between rows, 9e-07 mm between columns) lies outside"},
        BadSeriesCase{"SlicesAKilometreApart",
                      [](const TemporaryFolder& f) {
                          return seriesWith(f, [](std::vector<DicomSlice>& s) {
                              for (std::size_t z = 0; z < s.size(); ++z) s[z].position[2] = 2e6 * static_cast<double>(z);
                          });
                      },
                      "the slices lie 2e+06 mm apart, further than a scan's slices (at most 1e+06 mm)"},
        BadSeriesCase{"ZeroRescaleSlope",
                      [](const TemporaryFolder& f) { return seriesWith(f, [](std::vector<DicomSlice>& s) { s[0].slope = 0; }); },
                      "Rescale Slope is 0"}),
    [](const ::testing::TestParamInfo<BadSeriesCase>& info) { return std::string(info.param.name); });

// An enhanced file with more per-frame groups than frames is read by its Number of Frames, and
// a note says what was left out.
TEST(DicomSeriesReader, PerFrameGroupsBeyondTheFramesAreLeftOutWithANote)
{
    const std::string folder = std::string(VLMIP_IO_TEST_DATA) + "/dicom-enhanced-more-groups";
    const LoadedVolume loaded = VolumeReader::read(folder);
    EXPECT_EQ(loaded.volume->getDimensions(), (GxVector3D<unsigned int>(16, 16, 4)));
    EXPECT_THAT(loaded.info.notes,
                ElementsAre(HasSubstr("enh_more_groups.dcm: the Per-frame Functional Groups Sequence has 10 items for the 4 "
                                      "frames of its Number of Frames; the first 4 place the frames, the others are left out")));
}

} // namespace
