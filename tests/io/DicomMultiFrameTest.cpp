/*
 * Checks how multi-frame DICOM files become volumes, mostly by building the same images in two
 * ways and comparing the results. obliqueSlices makes slices, enhancedFrom packs them into one
 * file in a chosen frame order, and expectSameVolume compares geometry and rescaled values.
 * Variations of this path cover several stacks and time points, compressed pixel data and a real
 * template taken from NIfTI. The remaining tests cover frames without functional groups and files
 * that must be refused, with the expected wording of notes and messages.
 */
#include "VolumeFileFixtures.h"

#include <vlVolumeIO/DicomSeriesReader.h>
#include <vlVolumeIO/IOErrors.h>
#include <vlVolumeIO/NiftiReader.h>
#include <vlVolumeIO/VolumeReader.h>

#include <vlCore/Throwable.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>

using com::velorn::RuntimeException;
using com::velorn::imaging::MedicalVolume;
using com::velorn::volumeio::DicomSeriesReader;
using com::velorn::volumeio::LoadedVolume;
using com::velorn::volumeio::NiftiReader;
using com::velorn::volumeio::VolumeReader;
using namespace io_fixtures;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace {

// Slices of an oblique series with signed pixels and a rescale pair of their own each, 2.5 mm
// apart along the normal, as slice files would hold them.
std::vector<DicomSlice> obliqueSlices(unsigned int columns, unsigned int rows, unsigned int count)
{
    // The rows are turned by 20 degrees about the z axis, so the direction cosines are 0.94 and
    // 0.34 and a reader that assumes axes parallel to the patient would misplace the voxels.
    const double c = std::cos(M_PI / 9), s = std::sin(M_PI / 9);
    const double rowDirection[3] = {c, s, 0}, columnDirection[3] = {0, 0, -1};
    const double normal[3] = {-s, c, 0}; // rowDirection x columnDirection
    std::vector<DicomSlice> slices;
    for (unsigned int z = 0; z < count; ++z) {
        DicomSlice d;
        d.columns = columns;
        d.rows = rows;
        for (int a = 0; a < 3; ++a) {
            // Slice 0 starts at (-20, -20, 40). Slice 2 lies 5 mm further along the normal, at
            // about (-21.7, -15.3, 40).
            d.position[a] = (a == 2 ? 40.0 : -20.0) + z * 2.5 * normal[a];
            d.orientation[a] = rowDirection[a];
            d.orientation[3 + a] = columnDirection[a];
        }
        // DICOM gives the distance between rows first and that between columns second. The two
        // differ so that a swap changes the matrix.
        d.pixelSpacing[0] = 0.8;
        d.pixelSpacing[1] = 0.6;
        d.signedPixels = true;
        // Slopes run 0.5, 1, 1.5 and intercepts 0, -10, -20, so a pair applied to the wrong slice
        // gives wrong physical values.
        d.slope = 0.5 * (z + 1);
        d.intercept = -10.0 * z;
        d.modality = "MR";
        // Row by row with x running fastest, as pixel data are stored. The first pixel of slice 0
        // is -40, so the sign matters when reading; the z term makes the slices differ.
        for (unsigned int y = 0; y < rows; ++y)
            for (unsigned int x = 0; x < columns; ++x) d.pixels.push_back(static_cast<int>(x * 11 + y * 3) - 40 + static_cast<int>(z * 5));
        d.instance = static_cast<int>(z + 1);
        slices.push_back(d);
    }
    return slices;
}

// The same images as one enhanced MR file, frames in the order given.
EnhancedDicomImage enhancedFrom(const std::vector<DicomSlice>& slices, const std::vector<std::size_t>& order)
{
    EnhancedDicomImage image;
    // What all frames share is taken from the first slice, so the slices must agree in size,
    // orientation, spacing and pixel format. Position and rescale pair go into each frame.
    const DicomSlice& first = slices.front();
    image.columns = first.columns;
    image.rows = first.rows;
    std::copy(first.orientation, first.orientation + 6, image.orientation);
    std::copy(first.pixelSpacing, first.pixelSpacing + 2, image.pixelSpacing);
    image.signedPixels = first.signedPixels;
    image.bitsAllocated = first.bitsAllocated;
    image.bitsStored = first.bitsStored;
    image.perFrameRescale = true;
    image.sopClass = "EnhancedMRImageStorage";
    image.modality = first.modality;
    // order lists slice indices: with {3, 0, 4, 1, 2} the first frame of the file is slice 3.
    // Frame description and pixels are appended in the same round, which keeps them matched;
    // slices left out of order are not written.
    for (std::size_t i : order) {
        EnhancedDicomFrame f;
        std::copy(slices[i].position, slices[i].position + 3, f.position);
        f.slope = slices[i].slope;
        f.intercept = slices[i].intercept;
        image.frames.push_back(f);
        image.pixels.insert(image.pixels.end(), slices[i].pixels.begin(), slices[i].pixels.end());
    }
    return image;
}

// Two volumes count as the same if their sizes agree, their matrices agree to 1e-9 and no physical
// value differs by more than the tolerance. Stored values and rescale pairs may differ, as long as
// they give the same result.
void expectSameVolume(const LoadedVolume& got, const LoadedVolume& expected, double tolerance = 0.0)
{
    const auto& a = *got.volume;
    const auto& b = *expected.volume;
    // A fatal assertion leaves this helper at once, which keeps the loops below from indexing the
    // smaller volume out of range; the calling test carries on.
    ASSERT_EQ(a.getDimensions(), b.getDimensions());
    for (unsigned int r = 0; r < 4; ++r)
        for (unsigned int c = 0; c < 4; ++c)
            EXPECT_NEAR(a.getIndexToPatientMatrix()(r, c), b.getIndexToPatientMatrix()(r, c), 1e-9) << r << ", " << c;
    // Collects the largest difference and checks it once, so a bad volume yields one failure
    // instead of one per voxel.
    double largest = 0.0;
    for (unsigned int z = 0; z < a.getDimensionZ(); ++z)
        for (unsigned int y = 0; y < a.getDimensionY(); ++y)
            for (unsigned int x = 0; x < a.getDimensionX(); ++x)
                largest = std::max(largest, std::fabs(physicalValue(a, x, y, z) - physicalValue(b, x, y, z)));
    EXPECT_LE(largest, tolerance);
}

// An enhanced image places its frames by their functional groups, whatever their order in the
// file, exactly as the slice files of the same images are placed; given as the file itself, in
// its folder, or through VolumeReader.
TEST(DicomMultiFrame, AnEnhancedImageReadsAsTheSeriesOfItsSlices)
{
    const std::vector<DicomSlice> slices = obliqueSlices(9, 7, 5);
    TemporaryFolder series, enhanced;
    writeDicomSeries(series.path(), slices);
    // The shuffled order means that stacking the frames as they come in the file would fail the
    // comparison.
    EnhancedDicomImage image = enhancedFrom(slices, {3, 0, 4, 1, 2});
    image.windowCenter = 40;
    image.windowWidth = 350;
    writeEnhancedDicom(enhanced.file("enhanced.dcm"), image);

    const LoadedVolume expected = DicomSeriesReader::read(series.path());
    // The same file by three routes: directly, through the general reader, and found in its
    // folder. All three must agree with the slice files.
    for (const LoadedVolume& got : {DicomSeriesReader::readFile(enhanced.file("enhanced.dcm")),
                                    VolumeReader::read(enhanced.file("enhanced.dcm")), VolumeReader::read(enhanced.path())}) {
        expectSameVolume(got, expected);
        EXPECT_EQ(got.volume->getModality().getCode(), "MR");
        EXPECT_EQ(got.info.slicesInSeries, 5u);
        EXPECT_EQ(got.info.sourceDatatype, "int16");
        EXPECT_EQ(got.info.seriesInstanceUid, image.seriesUid);
        EXPECT_DOUBLE_EQ(got.info.windowCenter, 40);
        EXPECT_DOUBLE_EQ(got.info.windowWidth, 350);
        // Nothing was left out or assumed, so there is nothing to tell the user.
        EXPECT_THAT(got.info.notes, IsEmpty());
    }
}

// A file of two stacks (a localizer beside the volume) and two time points of each position.
TEST(DicomMultiFrame, TheLargestStackAtItsFirstTimePointIsReadWithNotes)
{
    const std::vector<DicomSlice> slices = obliqueSlices(6, 5, 4);
    EnhancedDicomImage image = enhancedFrom(slices, {0, 1, 2, 3});
    for (EnhancedDicomFrame& f : image.frames) f.stackId = "1";
    const std::size_t perFrame = 6 * 5;
    // The second time point: the same positions, other values.
    for (std::size_t i = 0; i < 4; ++i) {
        // New frames go to the end, so index i still means the first time point and i * perFrame
        // its first pixel. The added 1000 makes any mix of the two time points exceed the zero
        // tolerance.
        image.frames.push_back(image.frames[i]);
        for (std::size_t p = 0; p < perFrame; ++p) image.pixels.push_back(image.pixels[i * perFrame + p] + 1000);
    }
    // One extra frame in a stack of its own, 100 mm away and filled with 7. The file now has 4 + 4
    // + 1 = 9 frames, of which stack 1 holds 8.
    EnhancedDicomFrame localizer = image.frames.front();
    localizer.stackId = "2";
    localizer.position[2] += 100;
    image.frames.push_back(localizer);
    image.pixels.insert(image.pixels.end(), perFrame, 7);
    TemporaryFolder folder, series;
    writeEnhancedDicom(folder.file("two-stacks.dcm"), image);
    writeDicomSeries(series.path(), slices);

    const LoadedVolume got = VolumeReader::read(folder.file("two-stacks.dcm"));
    // The expected volume comes from the four original slices alone, so neither the second time
    // point nor the localizer may leave a trace.
    expectSameVolume(got, DicomSeriesReader::read(series.path()));
    EXPECT_EQ(got.info.volumesInFile, 2u);
    EXPECT_THAT(got.info.notes, Contains(HasSubstr("2 stacks of frames; the largest, Stack ID '1' of 8 frames, is read")));
    EXPECT_THAT(got.info.notes, Contains(HasSubstr("2 frames at each of its 4 positions (time points, echoes or another "
                                                   "dimension); the first at each position is read")));
}

// One way to compress the test image: the converter and its options, the pixel format to start
// from and the error allowed.
struct EnhancedCodingCase {
    const char* name;
    const char* tool;
    const char* options;
    unsigned int bitsAllocated, bitsStored;
    bool signedPixels;
    // 0 for lossless coding; else the largest error the lossy coding may make, in physical
    // units: 12 grey levels of 8 bits (the texture of these frames costs a few more than a
    // smooth ramp) times the largest rescale slope of the frames, 2.
    double tolerance;
};

class DicomCompressedEnhanced : public ::testing::TestWithParam<EnhancedCodingCase> {};

// Compressed multi-frame pixel data are decoded frame by frame from the fragments each frame
// owns, as the offset table, one fragment a frame or the codestreams' start markers tell them
// apart, to the pixels of the same image uncompressed; and no library prints anything.
TEST_P(DicomCompressedEnhanced, DecodesEveryFrameToTheUncompressedPixels)
{
    const EnhancedCodingCase& c = GetParam();
    // An empty tool path means that the converter was not found, which skips the case instead of
    // failing it.
    if (std::string(c.tool).empty()) GTEST_SKIP() << "the converter for " << c.name << " is not installed";
    // 40 x 30 pixels: large enough for JPEG fragments of 1 KB to split frames.
    std::vector<DicomSlice> slices = obliqueSlices(40, 30, 4);
    // The largest value the stored bits can hold, such as 4095 for 12 bits; the ramp below is
    // scaled by it.
    const int top = (1 << c.bitsStored) - 1;
    for (unsigned int z = 0; z < slices.size(); ++z) {
        DicomSlice& d = slices[z];
        d.bitsAllocated = c.bitsAllocated;
        d.bitsStored = c.bitsStored;
        d.signedPixels = c.signedPixels;
        for (unsigned int i = 0; i < d.pixels.size(); ++i) {
            // A smooth ramp over most of the range with a little texture, different per frame.
            const int v = static_cast<int>((i % 40) * top / 60 + (i / 40) * top / 90 + ((i * 7) % 5) + z * 9);
            // Signed cases are shifted down by half the range so that negative values occur. With
            // 12 unsigned bits, pixel 45 of slice 1 is 341 + 45 + 0 + 9 = 395.
            d.pixels[i] = c.signedPixels ? v - top / 2 : v;
        }
    }
    TemporaryFolder folder;
    // Frames are out of order here too, so each decoded frame must also meet the right position
    // and rescale pair.
    writeEnhancedDicom(folder.file("plain.dcm"), enhancedFrom(slices, {2, 0, 3, 1}));
    const CommandResult converted = convertDicom(c.tool, c.options, folder.file("plain.dcm"), folder.file("compressed.dcm"));
    ASSERT_EQ(converted.exitCode, 0) << converted.err;
    // The reference is the uncompressed file read by the same code, so a difference can come only
    // from how the pixel data were coded and decoded.
    const LoadedVolume expected = DicomSeriesReader::readFile(folder.file("plain.dcm"));
    // Capturing starts after the converter and the plain read have run, so the text checked below
    // belongs to the compressed read alone.
    StandardErrorCapture captured;
    const LoadedVolume got = DicomSeriesReader::readFile(folder.file("compressed.dcm"));
    EXPECT_THAT(captured.text(), IsEmpty());
    expectSameVolume(got, expected, c.tolerance);
}

// The options "-ot" and "+fs 1" leave out the offset table and cut the data into 1 KB fragments,
// so frame borders must be found another way. The lossy tolerances are 12 * 2 = 24 for 8 bits and,
// with 16 times as many grey levels in 12 bits, 12 * 16 * 2 = 384.
INSTANTIATE_TEST_SUITE_P(
    Codings, DicomCompressedEnhanced,
    ::testing::Values(EnhancedCodingCase{"Rle", VLMIP_DCMCRLE, "", 16, 16, true, 0.0},
                      EnhancedCodingCase{"RleWithoutOffsetTable", VLMIP_DCMCRLE, "-ot", 8, 8, false, 0.0},
                      EnhancedCodingCase{"JpegLossless", VLMIP_DCMCJPEG, "+e1", 16, 16, false, 0.0},
                      EnhancedCodingCase{"JpegLosslessFragmentedWithoutOffsetTable", VLMIP_DCMCJPEG, "+e1 -ot +fs 1", 16, 16,
                                         false, 0.0},
                      EnhancedCodingCase{"JpegLs", VLMIP_DCMCJPLS, "", 16, 16, true, 0.0},
                      EnhancedCodingCase{"JpegLsFragmentedWithoutOffsetTable", VLMIP_DCMCJPLS, "-ot +fs 1", 16, 12, false, 0.0},
                      EnhancedCodingCase{"Jpeg2000", VLMIP_GDCMCONV, "--j2k", 16, 16, true, 0.0},
                      EnhancedCodingCase{"JpegBaseline8Bit", VLMIP_DCMCJPEG, "+eb", 8, 8, false, 12.0 * 2},
                      EnhancedCodingCase{"JpegExtended12Bit", VLMIP_DCMCJPEG, "+ee", 16, 12, false, 12.0 * 16 * 2}),
    [](const ::testing::TestParamInfo<EnhancedCodingCase>& info) { return std::string(info.param.name); });

// The MR template of mricron-data written as one enhanced MR file, frame by frame along its third
// axis, reads back with the NIfTI file's voxels at the NIfTI file's patient positions.
TEST(DicomMultiFrame, TheCh2TemplateAsAnEnhancedImageHasTheVoxelsOfItsNiftiFile)
{
    const std::string templatePath = std::string(VLMIP_MRICRON_TEMPLATES) + "/ch2.nii.gz";
    // The template comes from an optional package, so its absence skips the test.
    if (!std::filesystem::exists(templatePath)) GTEST_SKIP() << templatePath << " is not installed (mricron-data)";
    const LoadedVolume nifti = NiftiReader::read(templatePath, "MR");
    const auto& n = *nifti.volume;
    const auto& m = n.getIndexToPatientMatrix();
    EnhancedDicomImage image;
    image.columns = n.getDimensionX();
    image.rows = n.getDimensionY();
    image.sopClass = "EnhancedMRImageStorage";
    image.modality = "MR";
    const double sx = n.getSpacing().x(), sy = n.getSpacing().y();
    for (int a = 0; a < 3; ++a) {
        // The first two matrix columns are the voxel steps in millimetres; divided by the spacings
        // they become the unit vectors that Image Orientation (Patient) needs.
        image.orientation[a] = m(a, 0) / sx;
        image.orientation[3 + a] = m(a, 1) / sy;
    }
    // The row distance comes first, and moving from row to row is a step in y, hence sy before sx.
    image.pixelSpacing[0] = sy;
    image.pixelSpacing[1] = sx;
    image.perFrameRescale = true;
    for (unsigned int k = 0; k < n.getDimensionZ(); ++k) {
        EnhancedDicomFrame f;
        // The first voxel of slice k is the matrix origin plus k steps along the third column.
        for (int a = 0; a < 3; ++a) f.position[a] = m(a, 3) + k * m(a, 2);
        f.slope = n.getRescaleSlopeAndIntercept()[k].first;
        f.intercept = n.getRescaleSlopeAndIntercept()[k].second;
        image.frames.push_back(f);
        // Copies the stored values, not the rescaled ones, since the slope and intercept travel
        // with the frame.
        for (unsigned int y = 0; y < image.rows; ++y)
            for (unsigned int x = 0; x < image.columns; ++x) image.pixels.push_back(n.getVoxel(x, y, k));
    }
    TemporaryFolder folder;
    writeEnhancedDicom(folder.file("ch2.dcm"), image);
    const LoadedVolume dicom = VolumeReader::read(folder.file("ch2.dcm"));
    const auto& d = *dicom.volume;
    ASSERT_EQ(d.getNumberOfVoxels(), n.getNumberOfVoxels());
    // Each DICOM voxel lies where a NIfTI voxel does and has its value.
    GxMatrix<double> niftiFromPatient(4, 4);
    m.getInverse(niftiFromPatient);
    // Read from right to left: DICOM index to patient position, then patient position to NIfTI
    // index. Comparing by place keeps the test valid even if the reader numbers the slices in the
    // opposite direction.
    const GxMatrix<double> niftiFromDicom = niftiFromPatient * d.getIndexToPatientMatrix();
    std::size_t differing = 0, misplaced = 0;
    for (unsigned int z = 0; z < d.getDimensionZ(); ++z)
        for (unsigned int y = 0; y < d.getDimensionY(); ++y)
            for (unsigned int x = 0; x < d.getDimensionX(); ++x) {
                const GxVector3D<double> at(transformAsPoint(niftiFromDicom, GxVector3D<double>(x, y, z)));
                const long i = std::lround(at.x()), j = std::lround(at.y()), k = std::lround(at.z());
                // The three distances from whole indices are summed. A voxel that falls between
                // NIfTI voxels is counted as misplaced and has no partner to compare values with.
                if (std::fabs(at.x() - i) + std::fabs(at.y() - j) + std::fabs(at.z() - k) > 1e-6) {
                    ++misplaced;
                    continue;
                }
                // The comparison adds 1 for a mismatch and 0 otherwise. It is exact, since the
                // stored values and rescale pairs were copied without conversion.
                differing += physicalValue(d, x, y, z) !=
                             physicalValue(n, static_cast<unsigned int>(i), static_cast<unsigned int>(j), static_cast<unsigned int>(k));
            }
    EXPECT_EQ(misplaced, 0u);
    EXPECT_EQ(differing, 0u);
}

// A multi-frame image without functional groups: its frames are stacked from its one Image
// Plane module, or, without patient geometry (a Secondary Capture), as slices 1 mm apart.
TEST(DicomMultiFrame, FramesWithoutFunctionalGroupsAreStackedWithANoteOnTheirGeometry)
{
    // The two cases differ in their SOP class and geometry attributes. Each states the position of
    // the first voxel, the step from slice to slice and the note that must explain it.
    struct Case {
        const char* name;
        const char* attributes; // dump2dcm lines
        GxVector3D<double> firstVoxel, sliceStep;
        const char* note;
    } cases[] = {
        {"OnePlaneForAllFrames",
         "(0008,0016) UI =NuclearMedicineImageStorage\n(0018,0088) DS [4]\n(0020,0032) DS [1\\2\\3]\n"
         "(0020,0037) DS [1\\0\\0\\0\\1\\0]\n(0028,0030) DS [2\\2]\n",
         GxVector3D<double>(1, 2, 3), GxVector3D<double>(0, 0, 4),
         "3 frames share one Image Position (Patient); they are stacked 4 mm apart (its Spacing Between Slices)"},
        {"NoPatientGeometry", "(0008,0016) UI =MultiframeGrayscaleByteSecondaryCaptureImageStorage\n",
         GxVector3D<double>(0, 0, 0), GxVector3D<double>(0, 0, 1),
         "frames of this MultiframeGrayscaleByteSecondaryCaptureImageStorage carry no patient geometry; they are read as "
         "slices 1 mm apart"},
    };
    for (const Case& c : cases) {
        TemporaryFolder folder;
        std::vector<char> pixels(4 * 3 * 3);
        // 4 columns, 3 rows and 3 frames make 36 bytes with values from 0 to 175. Those above 127
        // are negative in a signed char, so the comparison below casts back to unsigned char.
        for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<char>(i * 5);
        writeBytes(folder.file("pixels.raw"), pixels);
        // The text describes what both cases share, takes the pixels from the raw file named after
        // "=" and ends with the attributes of the case.
        writeDicomDump(folder.file("image.dcm"), std::string("(0002,0010) UI =LittleEndianExplicit\n(0008,0018) UI [1.2.3.4]\n"
                                                         "(0008,0060) CS [OT]\n(0020,000e) UI [1.2.3]\n(0028,0002) US 1\n"
                                                         "(0028,0004) CS [MONOCHROME2]\n(0028,0008) IS [3]\n(0028,0010) US 3\n"
                                                         "(0028,0011) US 4\n(0028,0100) US 8\n(0028,0101) US 8\n"
                                                         "(0028,0102) US 7\n(0028,0103) US 0\n(7fe0,0010) OB =") +
                                                 folder.file("pixels.raw") + "\n" + c.attributes);
        const LoadedVolume loaded = VolumeReader::read(folder.file("image.dcm"));
        const auto& v = *loaded.volume;
        ASSERT_EQ(v.getDimensions(), (GxVector3D<unsigned int>(4, 3, 3))) << c.name;
        const auto& m = v.getIndexToPatientMatrix();
        // Column 3 of the matrix is the position of voxel (0, 0, 0) and column 2 the step between
        // slices: (0, 0, 4) with the given spacing, (0, 0, 1) without geometry.
        for (int a = 0; a < 3; ++a) {
            EXPECT_NEAR(m(a, 3), c.firstVoxel[a], 1e-9) << c.name;
            EXPECT_NEAR(m(a, 2), c.sliceStep[a], 1e-9) << c.name;
        }
        for (unsigned int z = 0; z < 3; ++z)
            for (unsigned int i = 0; i < 12; ++i)
                EXPECT_EQ(physicalValue(v, i % 4, i / 4, z), static_cast<unsigned char>((z * 12 + i) * 5)) << c.name;
        EXPECT_THAT(loaded.info.notes, Contains(HasSubstr(c.note))) << c.name;
    }
}

// A few bytes of compressed frames may not make the reader allocate what many large frames need:
// three RLE frames of 4096 x 4096 pixels each stay within the bound of one frame, not together.
TEST(DicomMultiFrame, CompressedFramesBeyondWhatTheirBytesCanMakeAreRefused)
{
    TemporaryFolder folder;
    writeEnhancedDicom(folder.file("plain.dcm"), enhancedFrom(obliqueSlices(16, 12, 3), {0, 1, 2}));
    ASSERT_EQ(convertDicom(VLMIP_DCMCRLE, "", folder.file("plain.dcm"), folder.file("rle.dcm")).exitCode, 0);
    // Rows and Columns are changed after compression, so the fragments still hold frames of 16 x
    // 12 = 192 pixels while the header asks for 16777216 each.
    patchUnsignedShort(folder.file("rle.dcm"), 0x0028, 0x0010, 4096);
    patchUnsignedShort(folder.file("rle.dcm"), 0x0028, 0x0011, 4096);
    try {
        VolumeReader::read(folder.file("rle.dcm"));
        // Reached only if the read succeeds; without it the test would pass when nothing is
        // thrown.
        FAIL() << "no exception";
    } catch (const RuntimeException& e) {
        EXPECT_THAT(e.getMessage(), HasSubstr("cannot hold 3 frames of 4096 x 4096 pixels"));
    }
}

// A change that spoils one aspect of a valid image, and the part of the message that must name the
// problem.
struct BadEnhancedCase {
    const char* name;
    std::function<void(EnhancedDicomImage&)> change;
    const char* message;
};

class DicomBadEnhanced : public ::testing::TestWithParam<BadEnhancedCase> {};

TEST_P(DicomBadEnhanced, AreRefusedWithAMessageNamingTheProblem)
{
    EnhancedDicomImage image = enhancedFrom(obliqueSlices(6, 5, 3), {0, 1, 2});
    // The image is valid up to this point, so the refusal is due to this one change.
    GetParam().change(image);
    TemporaryFolder folder;
    writeEnhancedDicom(folder.file("bad.dcm"), image);
    try {
        VolumeReader::read(folder.file("bad.dcm"));
        FAIL() << "no exception";
    } catch (const RuntimeException& e) {
        EXPECT_THAT(e.getMessage(), HasSubstr(GetParam().message));
        // The message must also name the file, and the exception must carry the I/O class name,
        // not merely be a RuntimeException.
        EXPECT_THAT(e.getMessage(), HasSubstr("bad.dcm"));
        EXPECT_STREQ(e.getClassName(), com::velorn::volumeio::kIOException);
    }
}

// The starting image has 3 frames of 6 x 5 pixels at 2 bytes, which is 180 bytes. Two billion
// declared frames would need 2000000000 * 60 = 120000000000 bytes, a product beyond 32 bits that
// the message must still print correctly. In the last case a direction component of 7 cannot
// belong to a unit vector.
INSTANTIATE_TEST_SUITE_P(
    Files, DicomBadEnhanced,
    ::testing::Values(
        BadEnhancedCase{"MoreFramesThanPixels",
                        [](EnhancedDicomImage& i) { i.declaredFrames = 2000000000; },
                        "the pixel data hold 180 bytes, not the 120000000000 of 2000000000 frames of 6 x 5 pixels"},
        BadEnhancedCase{"FewerPerFrameItemsThanFrames",
                        [](EnhancedDicomImage& i) {
                            // Only the frame description is removed. The pixels of all three
                            // frames stay and three are declared, so the size of the pixel data is
                            // right and the item count is what fails.
                            i.frames.pop_back();
                            i.declaredFrames = 3;
                        },
                        "the Per-frame Functional Groups Sequence has 2 items for 3 frames"},
        BadEnhancedCase{"FramesAtOnePosition",
                        [](EnhancedDicomImage& i) {
                            // The third frame gets the position of the first, which leaves no
                            // distance between them. The message counts frames from 1, hence
                            // "frame 1" for index 0.
                            std::copy(i.frames[0].position, i.frames[0].position + 3, i.frames[2].position);
                        },
                        "(frame 1) and"},
        BadEnhancedCase{"NoOrientation", [](EnhancedDicomImage& i) { i.orientation[0] = 7; },
                        "the Image Orientation (Patient) is not two perpendicular unit vectors"}),
    [](const ::testing::TestParamInfo<BadEnhancedCase>& info) { return std::string(info.param.name); });

} // namespace
