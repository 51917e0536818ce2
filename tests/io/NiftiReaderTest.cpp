/*
 * Tests reading NIfTI-1 and NIfTI-2 files into a LoadedVolume, through NiftiReader directly or
 * through VolumeReader. Except for one real template, which is checked against nifti_tool, a test
 * typically fills a NiftiFixture with values computable from the voxel's position, writes it to a
 * TemporaryFolder, perhaps damages the header or the bytes on disk, and reads the result back.
 * Good files are judged by physicalValue, the index-to-patient matrix and the notes in the load
 * info, refused ones by the text of the RuntimeException. Voxel values follow the order x fastest,
 * then y, z and volume, and expected matrices are in LPS while the headers hold RAS.
 */
#include "VolumeFileFixtures.h"

#include <vlVolumeIO/IOErrors.h>
#include <vlVolumeIO/NiftiReader.h>
#include <vlVolumeIO/VolumeReader.h>

#include <vlCore/Throwable.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>

using com::velorn::RuntimeException;
using com::velorn::imaging::GxMedicalVolumeEx;
using com::velorn::volumeio::LoadedVolume;
using com::velorn::volumeio::NiftiReader;
using com::velorn::volumeio::VolumeReader;
using namespace io_fixtures;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// A value that differs at every voxel of a small grid: x + 10 y + 100 z, shifted and scaled.
NiftiFixture gridFixture(unsigned int nx, unsigned int ny, unsigned int nz, int datatype, double scale, double shift)
{
    // The file type, the sform and the value scaling stay at the fixture's defaults; tests that
    // need others set them on the returned copy before writing.
    NiftiFixture f;
    f.dims = {nx, ny, nz};
    f.datatype = datatype;
    // x runs fastest, the order in which NIfTI stores voxels, so a value's position in the list is
    // x + nx * (y + ny * z). Values are distinct only while nx and ny are at most 10: in a 16-wide
    // grid (10, 0, 0) and (0, 1, 0) both give 10.
    for (unsigned int z = 0; z < nz; ++z)
        for (unsigned int y = 0; y < ny; ++y)
            for (unsigned int x = 0; x < nx; ++x) f.values.push_back(shift + scale * (x + 10.0 * y + 100.0 * z));
    // The three spacings differ, so swapped axes show up, and each is exact in binary, so it comes
    // back unchanged even from the 32-bit pixdim of a NIfTI-1 header.
    f.pixdim[0] = 0.75;
    f.pixdim[1] = 1.5;
    f.pixdim[2] = 2.5;
    f.qformCode = NIFTI_XFORM_SCANNER_ANAT; // identity rotation: axes along RAS
    return f;
}

// Runs nifti_tool and splits what it prints at white space, one string per number. The arguments
// go to the shell as they are, so a caller must quote paths itself.
std::vector<std::string> niftiToolValues(const std::string& arguments)
{
    const CommandResult result = runCommand(shellQuote(VLMIP_NIFTI_TOOL) + " " + arguments);
    // An EXPECT, because the ASSERT macros can only be used in functions that return void. After a
    // failed command the list may be empty, which callers meet by checking its size.
    EXPECT_EQ(result.exitCode, 0) << result.err;
    std::istringstream words(result.out);
    std::vector<std::string> values;
    for (std::string w; words >> w;) values.push_back(w);
    return values;
}

// The real MRI template that Debian's mricron-data ships, checked against what nifti_tool
// (Debian's nifti-bin) reports of the same file.
TEST(NiftiReader, RealTemplateMatchesWhatNiftiToolReports)
{
    const std::string path = std::string(VLMIP_MRICRON_TEMPLATES) + "/ch2.nii.gz";
    const LoadedVolume loaded = NiftiReader::read(path);
    const auto& v = *loaded.volume;

    const std::vector<std::string> dim = niftiToolValues("-disp_hdr -field dim -quiet -infiles " + shellQuote(path));
    const std::vector<std::string> pixdim = niftiToolValues("-disp_hdr -field pixdim -quiet -infiles " + shellQuote(path));
    // dim and pixdim have eight entries in the header, and entry 0 is not an axis: dim[0] is the
    // number of dimensions. That is why x, y and z are entries 1 to 3. The ASSERT ends the test
    // before a shorter list is indexed.
    ASSERT_EQ(dim.size(), 8u);
    ASSERT_EQ(pixdim.size(), 8u);
    EXPECT_EQ(v.getDimensionX(), std::stoul(dim[1]));
    EXPECT_EQ(v.getDimensionY(), std::stoul(dim[2]));
    EXPECT_EQ(v.getDimensionZ(), std::stoul(dim[3]));
    EXPECT_DOUBLE_EQ(v.getSpacing().x(), std::stod(pixdim[1]));
    EXPECT_DOUBLE_EQ(v.getSpacing().y(), std::stod(pixdim[2]));
    EXPECT_DOUBLE_EQ(v.getSpacing().z(), std::stod(pixdim[3]));
    EXPECT_EQ(loaded.info.format, "NIfTI-1");
    EXPECT_EQ(loaded.info.sourceDatatype, "uint8");

    // The sform puts voxel (0, 0, 0) at RAS (srow_x[3], srow_y[3], srow_z[3]); in LPS the first
    // two change sign.
    const std::vector<std::string> srowX = niftiToolValues("-disp_hdr -field srow_x -quiet -infiles " + shellQuote(path));
    const std::vector<std::string> srowY = niftiToolValues("-disp_hdr -field srow_y -quiet -infiles " + shellQuote(path));
    const std::vector<std::string> srowZ = niftiToolValues("-disp_hdr -field srow_z -quiet -infiles " + shellQuote(path));
    const auto& m = v.getIndexToPatientMatrix();
    EXPECT_DOUBLE_EQ(m(0, 3), -std::stod(srowX[3]));
    EXPECT_DOUBLE_EQ(m(1, 3), -std::stod(srowY[3]));
    EXPECT_DOUBLE_EQ(m(2, 3), std::stod(srowZ[3]));
    // One element of the x axis' column is checked besides the offset, so that a matrix with the
    // right origin but an unflipped first row would still fail.
    EXPECT_DOUBLE_EQ(m(0, 0), -std::stod(srowX[0]));

    // Voxel values, as nifti_tool reads them.
    const unsigned int probes[][3] = {{90, 108, 90}, {0, 0, 0}, {180, 216, 180}, {45, 150, 120}, {120, 60, 33}};
    // Comparing a few voxels spread over the volume catches a wrong stride or axis order without
    // starting the tool once per voxel. Each probe has to lie inside the template's dimensions.
    for (const auto& p : probes) {
        std::ostringstream arguments;
        // -disp_ci takes seven indices, i j k t u v w; the four zeros choose the first position
        // along the dimensions beyond the third.
        arguments << "-disp_ci " << p[0] << " " << p[1] << " " << p[2] << " 0 0 0 0 -quiet -infiles " << shellQuote(path);
        const std::vector<std::string> value = niftiToolValues(arguments.str());
        ASSERT_EQ(value.size(), 1u);
        EXPECT_EQ(physicalValue(v, p[0], p[1], p[2]), std::stod(value[0])) << p[0] << ", " << p[1] << ", " << p[2];
    }
}

// One way of storing the same image. It drives both NiftiFormats and NiftiChosenVolumes through
// kFileForms.
struct FormatCase {
    // Becomes the last part of the test's name, so it must be unique within the list and hold only
    // letters, digits and underscores.
    const char* name;
    const char* file;    // what nifti-clib writes
    // Differs from file only for a header and image pair opened by its .img, where the reader has
    // to find the .hdr beside it.
    const char* opened;  // what the reader is given
    // The nifti-clib file type handed to the writer: single file or pair, NIfTI-1 or NIfTI-2. It
    // has to agree with the extension in file.
    int niftiType;
    const char* format;
};

class NiftiFormats : public ::testing::TestWithParam<FormatCase> {};

TEST_P(NiftiFormats, EveryFileFormReadsTheSameVoxelsAndGeometry)
{
    const FormatCase& c = GetParam();
    TemporaryFolder folder;
    // The values run from -600 to -600 + 3 * (6 + 40 + 300) = 438, within int16, and include
    // negative numbers, so reading them as unsigned would fail.
    NiftiFixture f = gridFixture(7, 5, 4, NIFTI_TYPE_INT16, 3.0, -600.0);
    f.niftiType = c.niftiType;
    writeNifti(folder.file(c.file), f);
    // Goes through VolumeReader, so that choosing the NIfTI reader for the path is tested along
    // with the reading.
    const LoadedVolume loaded = VolumeReader::read(folder.file(c.opened));
    const auto& v = *loaded.volume;
    EXPECT_EQ(loaded.info.format, c.format);
    // An ASSERT, because the loops below index the volume with these sizes.
    ASSERT_EQ(v.getDimensions(), (GxVector3D<unsigned int>(7, 5, 4)));
    EXPECT_DOUBLE_EQ(v.getSpacing().x(), 0.75);
    EXPECT_DOUBLE_EQ(v.getSpacing().y(), 1.5);
    EXPECT_DOUBLE_EQ(v.getSpacing().z(), 2.5);
    for (unsigned int z = 0; z < 4; ++z)
        for (unsigned int y = 0; y < 5; ++y)
            for (unsigned int x = 0; x < 7; ++x) ASSERT_EQ(physicalValue(v, x, y, z), -600.0 + 3.0 * (x + 10.0 * y + 100.0 * z));
}

// Shared by two suites: a form added here is tested for its geometry and for choosing a volume in
// a 4-D file.
const FormatCase kFileForms[] = {
    FormatCase{"Nifti1", "a.nii", "a.nii", NIFTI_FTYPE_NIFTI1_1, "NIfTI-1"},
    FormatCase{"Nifti1Compressed", "a.nii.gz", "a.nii.gz", NIFTI_FTYPE_NIFTI1_1, "NIfTI-1"},
    FormatCase{"Nifti1PairByHeader", "a.hdr", "a.hdr", NIFTI_FTYPE_NIFTI1_2, "NIfTI-1"},
    FormatCase{"Nifti1PairByImage", "a.hdr", "a.img", NIFTI_FTYPE_NIFTI1_2, "NIfTI-1"},
    FormatCase{"Nifti2", "a.nii", "a.nii", NIFTI_FTYPE_NIFTI2_1, "NIfTI-2"},
    FormatCase{"Nifti2Compressed", "a.nii.gz", "a.nii.gz", NIFTI_FTYPE_NIFTI2_1, "NIfTI-2"}};

INSTANTIATE_TEST_SUITE_P(Files, NiftiFormats, ::testing::ValuesIn(kFileForms),
                         [](const ::testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.name); });

// Each volume of a 4-D file, asked for by its 0-based number, reads as the volume the file
// holds there, in every file form and for the types read straight into the volume (int16) and
// through a buffer of their own (uint8, float32); asking says nothing of the first being used.
class NiftiChosenVolumes : public ::testing::TestWithParam<FormatCase> {};

// Goes through three datatypes within one test, so failures carry the form, the datatype and the
// volume number in their message.
TEST_P(NiftiChosenVolumes, EachVolumeAskedForIsTheOneTheFileHoldsThere)
{
    const FormatCase& c = GetParam();
    for (const int datatype : {NIFTI_TYPE_INT16, NIFTI_TYPE_UINT8, NIFTI_TYPE_FLOAT32}) {
        // A new folder per datatype, so that no file left from the previous round can be read by
        // mistake, such as an old .img beside a new .hdr.
        TemporaryFolder folder;
        NiftiFixture f;
        f.dims = {4, 3, 2, 5};
        f.datatype = datatype;
        f.niftiType = c.niftiType;
        // A volume has 4 * 3 * 2 = 24 voxels. Steps of 40 keep the ranges of the volumes apart (0
        // to 23, 40 to 63 and so on), so a wrong volume cannot pass, and the largest value, 40 * 4
        // + 23 = 183, still fits uint8.
        for (int t = 0; t < 5; ++t)
            for (int i = 0; i < 24; ++i) f.values.push_back(40 * t + i);
        writeNifti(folder.file(c.file), f);
        const std::string path = folder.file(c.opened);
        for (std::uint64_t t = 0; t < 5; ++t) {
            const LoadedVolume loaded = NiftiReader::read(path, "", t);
            const std::string where = std::string(c.name) + ", datatype " + std::to_string(datatype) + ", volume " + std::to_string(t);
            EXPECT_EQ(loaded.info.volumeRead, t) << where;
            EXPECT_EQ(loaded.info.volumesInFile, 5u) << where;
            for (unsigned int i = 0; i < 24; ++i) {
                // Turns the running index back into a position: i = 17 gives x = 17 % 4 = 1, y =
                // 17 / 4 % 3 = 1, z = 17 / 12 = 1, and 1 + 4 + 12 is 17 again.
                ASSERT_EQ(physicalValue(*loaded.volume, i % 4, i / 4 % 3, i / 12), 40.0 * t + i) << where << ", voxel " << i;
            }
            EXPECT_THAT(loaded.info.notes, Not(Contains(HasSubstr("the first is used")))) << where;
        }
        // Without a volume number the first one is read too, but here the note must say so: the
        // caller may not know that there are others.
        const LoadedVolume first = VolumeReader::read(path);
        EXPECT_EQ(first.info.volumeRead, 0u);
        EXPECT_THAT(first.info.notes, Contains(HasSubstr("holds 5 volumes (4-D); the first is used")));
        try {
            // Numbers start at 0, so 5 is the first one past the end of five volumes.
            NiftiReader::read(path, "", 5);
            ADD_FAILURE() << c.name << ": volume 5 read";
        } catch (const RuntimeException& e) {
            EXPECT_THAT(e.getMessage(), HasSubstr("volume 5 was asked for, but the header declares 5 volumes (0 to 4)"));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Files, NiftiChosenVolumes, ::testing::ValuesIn(kFileForms),
                         [](const ::testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.name); });

// The refusal is worded differently from that of a 4-D file: with no volume dimension to quote,
// the message speaks of the one volume the file holds. Asking for volume 0 explicitly is allowed.
TEST(NiftiReader, AThreeDimensionalFileHoldsOnlyVolumeZero)
{
    TemporaryFolder folder;
    writeNifti(folder.file("a.nii"), gridFixture(3, 2, 2, NIFTI_TYPE_INT16, 1, 0));
    EXPECT_EQ(NiftiReader::read(folder.file("a.nii"), "", 0).info.volumesInFile, 1u);
    try {
        NiftiReader::read(folder.file("a.nii"), "", 1);
        // FAIL ends the test here, whereas the loops elsewhere use ADD_FAILURE so that the
        // remaining cases still run.
        FAIL() << "volume 1 read";
    } catch (const RuntimeException& e) {
        EXPECT_THAT(e.getMessage(), HasSubstr("volume 1 was asked for, but the file holds one volume (0)"));
    }
}

// A header may declare more volumes than the file holds data for (dim[5] 32767 over one
// volume's voxels): the count is what the file holds, said beside what the header declares, in
// plain and compressed files alike; a volume beyond the data is refused with both counts.
TEST(NiftiReader, TheVolumeCountIsWhatTheFileHoldsDataFor)
{
    struct Case {
        const char* name;
        // The number of volumes whose voxels are really written; declare then changes the header
        // alone, and the file keeps its size.
        int heldVolumes;
        std::function<void(nifti_1_header&)> declare;
        const char* note;
    } cases[] = {
        {"SevenDimensionsOverOneVolume", 1,
         [](nifti_1_header& h) {
             // The declared count is the product of dim[4] to dim[7], here 1 * 32767 * 1 * 1 =
             // 32767.
             h.dim[0] = 7;
             h.dim[4] = 1;
             h.dim[5] = 32767;
             // With dim[0] at 7 these two count as well, so they must be 1 to leave the product at
             // 32767.
             h.dim[6] = h.dim[7] = 1;
         },
         "the header declares 32767 volumes (7-D), but the file holds data for one"},
        {"TenDeclaredThreeHeld", 3, [](nifti_1_header& h) { h.dim[4] = 10; },
         "the header declares 10 volumes (4-D), but the file holds data for 3; the first is used"},
    };
    for (const Case& c : cases) {
        for (const bool compressed : {false, true}) {
            TemporaryFolder folder;
            NiftiFixture f;
            f.dims = {4, 3, 2, c.heldVolumes};
            // Volume t holds 100 * t to 100 * t + 23, so the value read at the end tells which
            // volume it came from.
            for (int t = 0; t < c.heldVolumes; ++t)
                for (int i = 0; i < 24; ++i) f.values.push_back(100 * t + i);
            writeNifti(folder.file("a.nii"), f);
            // Patched after writing, because the header has to disagree with the amount of data
            // that follows it.
            patchNiftiHeader(folder.file("a.nii"), c.declare);
            std::string path = folder.file("a.nii");
            if (compressed) {
                // Compresses the patched file, so both forms hold the same bytes. The plain file
                // must be read before path is given its new ending.
                writeGzip(path + ".gz", readBytes(path));
                path += ".gz";
            }
            const std::string where = std::string(c.name) + (compressed ? ", compressed" : "");
            const LoadedVolume loaded = NiftiReader::read(path);
            EXPECT_EQ(loaded.info.volumesInFile, static_cast<std::uint64_t>(c.heldVolumes)) << where;
            EXPECT_THAT(loaded.info.notes, Contains(HasSubstr(c.note))) << where;
            // The declared number may appear as what the header declares, but never as what the
            // file holds.
            EXPECT_THAT(loaded.info.notes, Not(Contains(HasSubstr("holds 32767")))) << where;
            const std::uint64_t last = static_cast<std::uint64_t>(c.heldVolumes - 1);
            // Voxel (3, 2, 1) is the last of a volume, 3 + 4 * 2 + 12 * 1 = 23. In the last held
            // volume it is also the last value in the file, so the count is shown not to be too
            // high; with three volumes it is 223.
            EXPECT_EQ(physicalValue(*NiftiReader::read(path, "", last).volume, 3, 2, 1), 100.0 * last + 23) << where;
            try {
                // One past the last held volume. The header does declare it, so only a check
                // against the data itself can refuse it.
                NiftiReader::read(path, "", last + 1);
                ADD_FAILURE() << where << ": a volume beyond the data read";
            } catch (const RuntimeException& e) {
                EXPECT_THAT(e.getMessage(), HasSubstr("was asked for, but the file holds data for only " +
                                                      std::to_string(c.heldVolumes)))
                    << where;
            }
        }
    }
}

// The time of each volume, where the header gives one: toffset + t * pixdim[4] in the unit of
// xyzt_units; the place along a fifth axis; nothing where it says neither.
TEST(NiftiReader, EachVolumeIsLabelledWithTheTimeTheHeaderGivesIt)
{
    struct Case {
        const char* name;
        // Sizes along x, y, z, time and, where given, a fifth axis; only the entries after the
        // third multiply the number of volumes.
        std::vector<std::int64_t> dims;
        // A step of 0 means that the header gives no time, even if it names a unit: the NoTime
        // case expects an empty list, not three times "t = 0 s".
        double step, offset;
        int units;
        // One label per volume in the order of the file, or none at all. With an offset of 1 and a
        // step of 2.5, volume 2 is at 1 + 2 * 2.5 = 6. Along a fifth axis time runs fastest:
        // volume 2 of 2 x 2 is t = 0, u = 1.
        std::vector<std::string> labels;
    } cases[] = {
        {"Seconds", {2, 2, 1, 3}, 2.5, 1.0, NIFTI_UNITS_SEC, {"t = 1 s", "t = 3.5 s", "t = 6 s"}},
        {"Milliseconds", {2, 2, 1, 2}, 40.0, 0.0, NIFTI_UNITS_MSEC, {"t = 0 ms", "t = 40 ms"}},
        {"NoUnit", {2, 2, 1, 2}, 0.5, 0.0, 0, {"t = 0", "t = 0.5"}},
        {"NoTime", {2, 2, 1, 3}, 0.0, 0.0, NIFTI_UNITS_SEC, {}},
        {"FifthAxis", {2, 2, 1, 2, 2}, 3.0, 0.0, NIFTI_UNITS_SEC, {"t = 0 s, u 0", "t = 3 s, u 0", "t = 0 s, u 1", "t = 3 s, u 1"}},
    };
    for (const Case& c : cases) {
        TemporaryFolder folder;
        NiftiFixture f;
        f.dims = c.dims;
        std::int64_t count = 1;
        for (const std::int64_t d : c.dims) count *= d;
        // The voxel values do not matter here, but their number must match the dimensions.
        f.values.assign(static_cast<std::size_t>(count), 7.0);
        f.timeStep = c.step;
        f.timeOffset = c.offset;
        f.timeUnits = c.units;
        writeNifti(folder.file("t.nii"), f);
        EXPECT_EQ(NiftiReader::read(folder.file("t.nii")).info.volumeLabels, c.labels) << c.name;
    }
}

// A stream that goes on far beyond what its header describes (a few KiB of voxels, then
// zeros) is not inflated to its end: the read stops a little past the data, with a note. Its
// checksum, damaged here, is never reached; the same damage behind a stream that ends soon
// after the data is found.
TEST(NiftiReader, ACompressedStreamIsInflatedNoFurtherThanItsHeaderDescribes)
{
    struct Case {
        const char* name;
        // Zeros put after the voxels before compressing. 48 MiB lies far past the point where
        // reading stops; 1000 bytes are still read through to the end of the stream.
        std::size_t trailingBytes;
        // Whether the read succeeds in spite of the damaged checksum.
        bool read;
    } cases[] = {
        {"FarBeyond", std::size_t(48) << 20, true},
        {"JustBeyond", 1000, false},
    };
    for (const Case& c : cases) {
        TemporaryFolder folder;
        writeNifti(folder.file("a.nii"), gridFixture(16, 16, 8, NIFTI_TYPE_INT16, 1, 0));
        std::vector<char> bytes = readBytes(folder.file("a.nii"));
        // Taken before the zeros are added: 352 bytes up to the voxels plus 16 * 16 * 8 values of
        // 2 bytes is 4448, the number the note must quote.
        const std::size_t described = bytes.size();
        bytes.resize(described + c.trailingBytes, 0);
        const std::string path = folder.file("a.nii.gz");
        writeGzip(path, bytes);
        std::vector<char> compressed = readBytes(path);
        // A gzip stream ends in eight bytes, the CRC-32 and then the uncompressed length, four
        // bytes each, so size - 8 is the first byte of the checksum. An exclusive or with a value
        // other than zero is sure to change it.
        compressed[compressed.size() - 8] ^= 0x5a; // the CRC-32 of the whole stream
        writeBytes(path, compressed);
        if (c.read) {
            const LoadedVolume loaded = NiftiReader::read(path);
            // The last voxel the header describes, 865, so the early stop is shown not to lose any
            // data.
            EXPECT_EQ(physicalValue(*loaded.volume, 15, 15, 7), 15 + 150 + 700.0);
            EXPECT_THAT(loaded.info.notes,
                        Contains(AllOf(HasSubstr("goes on beyond the " + std::to_string(described) + " bytes its header describes"),
                                       HasSubstr("its checksum was not checked"))));
        } else {
            try {
                NiftiReader::read(path);
                ADD_FAILURE() << c.name << ": a damaged stream read";
            } catch (const RuntimeException& e) {
                EXPECT_THAT(e.getMessage(), HasSubstr("checksum mismatch")) << c.name;
            }
        }
    }
}

// One datatype with its values and header scaling, and whether the volume's 16-bit storage is
// expected to keep the values without loss.
struct TypeCase {
    const char* name;
    int datatype;
    double scale, shift; // raw = shift + scale * (x + 10 y + 100 z)
    // The header's own scaling, physical = stored * slope + intercept. A slope of 0 is NIfTI's way
    // of saying that there is none, and the intercept is then ignored too.
    double sclSlope, sclInter;
    // Depends on the values and not on the type alone: float32 holding whole numbers is exact,
    // while float32 in steps of 0.013 is not.
    bool exact;
};

class NiftiDatatypes : public ::testing::TestWithParam<TypeCase> {};

TEST_P(NiftiDatatypes, PhysicalValuesSurviveTheSixteenBitMapping)
{
    const TypeCase& c = GetParam();
    TemporaryFolder folder;
    NiftiFixture f = gridFixture(6, 4, 3, c.datatype, c.scale, c.shift);
    f.sclSlope = c.sclSlope;
    f.sclInter = c.sclInter;
    writeNifti(folder.file("t.nii"), f);
    const LoadedVolume loaded = NiftiReader::read(folder.file("t.nii"));
    EXPECT_EQ(loaded.info.valuesExact, c.exact);
    // Applies the rule for a slope of 0 on the test's side, so that the expected values do not
    // depend on the reader's handling of it.
    const double slope = c.sclSlope == 0.0 ? 1.0 : c.sclSlope, intercept = c.sclSlope == 0.0 ? 0.0 : c.sclInter;
    // Exact types: exactly. Linear mapping: half a step of the slice's range, which spans
    // 5 + 30 grid units of the slice's raw values.
    const double tolerance = c.exact ? 0.0 : 0.5 * std::fabs(slope * c.scale) * 35.0 / 65535.0 * 1.000001;
    for (unsigned int z = 0; z < 3; ++z)
        for (unsigned int y = 0; y < 4; ++y)
            for (unsigned int x = 0; x < 6; ++x) {
                // What the file holds: integers rounded, float32 rounded to float.
                const double raw = f.values[z * 24 + y * 6 + x];
                // Int8Scaled needs the rounding: at x = 1 the raw value -119.5 is stored as -120,
                // and the expected physical value is -120 * 2 - 5 = -245.
                const double stored = c.datatype == NIFTI_TYPE_FLOAT32   ? static_cast<double>(static_cast<float>(raw))
                                      : c.datatype == NIFTI_TYPE_FLOAT64 ? raw
                                                                         : static_cast<double>(std::llround(raw));
                ASSERT_NEAR(physicalValue(*loaded.volume, x, y, z), stored * slope + intercept, tolerance)
                    << x << ", " << y << ", " << z;
            }
}

// The values are chosen to reach past the neighbouring type: Uint16 goes up to 200 * 235 = 47000,
// above int16, and Uint32Wide starts at 3000000000, above int32. Uint32Wide covers 235000 over the
// volume but only 35000 within a slice, so it stays exact because the mapping is made per slice.
INSTANTIATE_TEST_SUITE_P(
    Types, NiftiDatatypes,
    ::testing::Values(TypeCase{"Uint8", NIFTI_TYPE_UINT8, 1, 0, 0, 0, true},
                      TypeCase{"Int8Scaled", NIFTI_TYPE_INT8, 0.5, -120, 2, -5, true},
                      TypeCase{"Uint16", NIFTI_TYPE_UINT16, 200, 0, 0, 0, true},
                      TypeCase{"Int16HounsfieldWithIntercept", NIFTI_TYPE_INT16, 7, 0, 1, -1024, true},
                      TypeCase{"Uint32Wide", NIFTI_TYPE_UINT32, 1000, 3000000000.0, 0, 0, true},
                      TypeCase{"Int32FractionalSlope", NIFTI_TYPE_INT32, -3, 100, 0.25, 0.5, true},
                      TypeCase{"Int64", NIFTI_TYPE_INT64, 11, -5000, 0, 0, true},
                      TypeCase{"Uint64", NIFTI_TYPE_UINT64, 13, 7, 0, 0, true},
                      TypeCase{"Float32Fractional", NIFTI_TYPE_FLOAT32, 0.013, -1.5, 0, 0, false},
                      TypeCase{"Float32WholeNumbers", NIFTI_TYPE_FLOAT32, 4, -1000, 0, 0, true},
                      TypeCase{"Float64Scaled", NIFTI_TYPE_FLOAT64, 1e-3, 2.0, 100, 0, false}),
    [](const ::testing::TestParamInfo<TypeCase>& info) { return std::string(info.param.name); });

TEST(NiftiReader, AFourDimensionalFileGivesItsFirstVolumeAndSaysSo)
{
    TemporaryFolder folder;
    NiftiFixture f;
    f.dims = {4, 3, 2, 3};
    f.datatype = NIFTI_TYPE_INT16;
    // Volumes lie 1000 apart, so the 23 expected below could not come from volume 1 or 2, which
    // hold 1023 and 2023 at the same place.
    for (int t = 0; t < 3; ++t)
        for (int i = 0; i < 24; ++i) f.values.push_back(1000 * t + i);
    writeNifti(folder.file("4d.nii.gz"), f);
    const LoadedVolume loaded = NiftiReader::read(folder.file("4d.nii.gz"));
    EXPECT_EQ(loaded.info.volumesInFile, 3u);
    ASSERT_EQ(loaded.volume->getDimensions(), (GxVector3D<unsigned int>(4, 3, 2)));
    EXPECT_EQ(physicalValue(*loaded.volume, 3, 2, 1), 23.0);
    EXPECT_THAT(loaded.info.notes, Contains(AllOf(HasSubstr("holds 3 volumes"), HasSubstr("the first is used"))));
}

// NIfTI-2 counts volumes in 64 bits per dimension: a count beyond 64 bits is said as the header
// gives it, not as a wrapped or saturated number.
TEST(NiftiReader, AVolumeCountBeyondSixtyFourBitsIsSaidAsTheHeaderGivesIt)
{
    TemporaryFolder folder;
    NiftiFixture fixture = gridFixture(3, 2, 2, NIFTI_TYPE_INT16, 1, 0);
    fixture.niftiType = NIFTI_FTYPE_NIFTI2_1;
    writeNifti(folder.file("many.nii"), fixture);
    std::vector<char> bytes = readBytes(folder.file("many.nii"));
    nifti_2_header h;
    // Copied into a struct and back, because the byte buffer promises neither the type nor the
    // alignment for using it as a header directly.
    std::memcpy(&h, bytes.data(), sizeof h);
    h.dim[0] = 5;
    // 2^40 along each of two dimensions makes 2^80 volumes. In 64 bits the product wraps to 0,
    // which is why the note gives the two factors and not a total.
    h.dim[4] = std::int64_t(1) << 40;
    h.dim[5] = std::int64_t(1) << 40;
    std::memcpy(bytes.data(), &h, sizeof h);
    writeBytes(folder.file("many.nii"), bytes);
    const LoadedVolume loaded = NiftiReader::read(folder.file("many.nii"));
    // The last of the 3 x 2 x 2 voxels, 2 + 10 + 100 = 112: the absurd count must not keep the
    // first volume from being read.
    EXPECT_EQ(physicalValue(*loaded.volume, 2, 1, 1), 112.0);
    EXPECT_THAT(loaded.info.notes,
                Contains(HasSubstr("declares 1099511627776 x 1099511627776 volumes, more than 64 bits count; the first is used")));
    // Asking beyond the data the file holds says so in real numbers.
    try {
        NiftiReader::read(folder.file("many.nii"), "", 1);
        ADD_FAILURE() << "volume 1 read";
    } catch (const RuntimeException& e) {
        EXPECT_THAT(e.getMessage(), HasSubstr("volume 1 was asked for, but the file holds data for only 1 volume (0) of the "
                                              "more than 2^64 its header declares"));
    }
}

TEST(NiftiReader, NonFiniteFloatVoxelsAreCountedReportedAndGivenTheLowestValue)
{
    TemporaryFolder folder;
    NiftiFixture f = gridFixture(5, 4, 3, NIFTI_TYPE_FLOAT32, 1.0, -50.0);
    // In a 5 x 4 x 3 grid index 7 is voxel (2, 1, 0), 30 is (0, 2, 1) and 59 is (4, 3, 2), the
    // places checked below.
    f.values[7] = std::numeric_limits<double>::quiet_NaN();
    f.values[30] = std::numeric_limits<double>::infinity();
    f.values[59] = -std::numeric_limits<double>::infinity();
    writeNifti(folder.file("nan.nii"), f);
    const LoadedVolume loaded = NiftiReader::read(folder.file("nan.nii"));
    EXPECT_EQ(loaded.info.nonFiniteVoxels, 3u);
    EXPECT_TRUE(loaded.info.valuesExact) << "the finite values are whole numbers";
    EXPECT_EQ(physicalValue(*loaded.volume, 2, 1, 0), -50.0) << "NaN takes the lowest value, the outside's";
    // This voxel holds plus infinity and still gets the lowest finite value, not the highest. That
    // value, -50, is the one of voxel (0, 0, 0).
    EXPECT_EQ(physicalValue(*loaded.volume, 0, 2, 1), -50.0);
    EXPECT_EQ(physicalValue(*loaded.volume, 4, 3, 2), -50.0);
    // A finite voxel in the same slice as the infinity: it must keep its value of 61, so the
    // infinity may not have stretched the slice's range.
    EXPECT_EQ(physicalValue(*loaded.volume, 1, 1, 1), -50.0 + 111.0);
    // One note covers the three voxels together, not one for each.
    ASSERT_EQ(loaded.info.notes.size(), 1u);
    EXPECT_THAT(loaded.info.notes[0], HasSubstr("3 voxels are not finite"));
}

TEST(NiftiReader, QformRotationBecomesTheIndexToPatientMatrixInLps)
{
    TemporaryFolder folder;
    NiftiFixture f = gridFixture(4, 3, 2, NIFTI_TYPE_UINT8, 1, 0);
    f.qformCode = NIFTI_XFORM_SCANNER_ANAT;
    // The header stores only b, c and d of the unit quaternion. With d = sin 45 degrees, a follows
    // as sqrt(1 - d * d) = cos 45 degrees, which is half the angle of the rotation.
    f.quatern[2] = std::sqrt(0.5); // 90 degrees about z: i runs along RAS +y, j along RAS -x
    f.quatern[0] = 0.0;
    f.quatern[1] = 0.0;
    f.qoffset[0] = 10;
    f.qoffset[1] = -20;
    f.qoffset[2] = 30;
    f.qfac = -1.0; // k runs along RAS -z
    writeNifti(folder.file("q.nii"), f);
    const LoadedVolume loaded = NiftiReader::read(folder.file("q.nii"));
    const auto& m = loaded.volume->getIndexToPatientMatrix();
    // RAS columns: i -> (0, 0.75, 0), j -> (-1.5, 0, 0), k -> (0, 0, -2.5); LPS negates x and y.
    const double expected[3][4] = {{0, 1.5, 0, -10}, {-0.75, 0, 0, 20}, {0, 0, -2.5, 30}};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_NEAR(m(r, c), expected[r][c], 1e-6) << r << ", " << c;
    // Held to a much tighter bound than the matrix, whose elements come from a quaternion rounded
    // to 32 bits, while 0.75 and 2.5 are stored exactly.
    EXPECT_NEAR(loaded.volume->getSpacing().x(), 0.75, 1e-12);
    EXPECT_NEAR(loaded.volume->getSpacing().z(), 2.5, 1e-12);
    // A usable qform is nothing to remark on, even when it mirrors an axis.
    EXPECT_TRUE(loaded.info.notes.empty());
}

TEST(NiftiReader, SformIsPreferredToQform)
{
    TemporaryFolder folder;
    NiftiFixture f = gridFixture(4, 3, 2, NIFTI_TYPE_UINT8, 1, 0);
    f.qformCode = NIFTI_XFORM_SCANNER_ANAT;
    // A decoy: were the qform used, the x offset would come out as -99 and not as 90.
    f.qoffset[0] = 99;
    f.sformCode = NIFTI_XFORM_MNI_152;
    // The i and j columns, (0.5, 0, 0) and (0.1, 0.6, 0), are not at right angles. A quaternion
    // cannot express such a shear, so the matrix has to be taken from the sform as it stands.
    const double srow[3][4] = {{0.5, 0.1, 0, -90}, {0, 0.6, 0, -126}, {0, 0, 0.7, -72}};
    std::memcpy(f.srow, srow, sizeof srow);
    writeNifti(folder.file("s.nii"), f);
    const LoadedVolume loaded = NiftiReader::read(folder.file("s.nii"));
    const auto& m = loaded.volume->getIndexToPatientMatrix();
    for (int c = 0; c < 4; ++c) {
        // Only the rows of x and y change sign on the way from RAS to LPS; the row of z is kept.
        // This holds for the offset in column 3 as well.
        EXPECT_NEAR(m(0, c), -srow[0][c], 1e-6);
        EXPECT_NEAR(m(1, c), -srow[1][c], 1e-6);
        EXPECT_NEAR(m(2, c), srow[2][c], 1e-6);
    }
}

TEST(NiftiReader, AHeaderWithoutOrientationGivesRasAxesAndANote)
{
    TemporaryFolder folder;
    NiftiFixture f = gridFixture(4, 3, 2, NIFTI_TYPE_UINT8, 1, 0);
    // Takes back the code set by gridFixture, which leaves the header with spacings alone.
    f.qformCode = 0;
    writeNifti(folder.file("plain.nii"), f);
    const LoadedVolume loaded = NiftiReader::read(folder.file("plain.nii"));
    const auto& m = loaded.volume->getIndexToPatientMatrix();
    // The axes are taken to run along RAS, scaled by the spacing, so the x and y elements turn
    // negative in LPS. The numbers are exact in binary, hence no tolerance.
    EXPECT_EQ(m(0, 0), -0.75);
    EXPECT_EQ(m(1, 1), -1.5);
    EXPECT_EQ(m(2, 2), 2.5);
    ASSERT_EQ(loaded.info.notes.size(), 1u);
    EXPECT_THAT(loaded.info.notes[0], HasSubstr("no orientation"));
}

TEST(NiftiReader, ModalityComesFromTheCallerOrTheDescription)
{
    TemporaryFolder folder;
    writeNifti(folder.file("m.nii"), gridFixture(2, 2, 2, NIFTI_TYPE_UINT8, 1, 0));
    // OT, the DICOM code for other, is the result when nothing names a modality; a code passed by
    // the caller is used as given.
    EXPECT_EQ(NiftiReader::read(folder.file("m.nii")).volume->getModality().getCode(), "OT");
    EXPECT_EQ(NiftiReader::read(folder.file("m.nii"), "MR").volume->getModality().getCode(), "MR");
}

// Rewrites a native little-endian NIfTI-1 file in big-endian byte order.
void swapToBigEndian(const std::string& path, int bytesPerValue)
{
    std::vector<char> bytes = readBytes(path);
    nifti_1_header header;
    std::memcpy(&header, bytes.data(), sizeof header);
    // The 1 says that this is a NIfTI header, so its NIfTI fields are swapped and not just those
    // of the older ANALYZE layout.
    swap_nifti_header(&header, 1);
    std::memcpy(bytes.data(), &header, sizeof header);
    // Starts after the 348 header bytes and the 4 single bytes that announce extensions, which
    // have no byte order. The condition leaves a last group alone if it is too short to be a whole
    // value.
    for (std::size_t i = 352; i + bytesPerValue <= bytes.size(); i += bytesPerValue) {
        std::reverse(bytes.begin() + i, bytes.begin() + i + bytesPerValue);
    }
    writeBytes(path, bytes);
}

TEST(NiftiReader, BigEndianFilesAreSwapped)
{
    TemporaryFolder folder;
    writeNifti(folder.file("be.nii"), gridFixture(5, 4, 3, NIFTI_TYPE_INT32, -9, 4000));
    swapToBigEndian(folder.file("be.nii"), 4);
    const LoadedVolume loaded = NiftiReader::read(folder.file("be.nii"));
    ASSERT_EQ(loaded.volume->getDimensions(), (GxVector3D<unsigned int>(5, 4, 3)));
    EXPECT_DOUBLE_EQ(loaded.volume->getSpacing().y(), 1.5);
    // The last voxel: 4 + 30 + 200 = 234, so 4000 - 2106 = 1894. Read without swapping, a 4-byte
    // value such as this would come out as an entirely different number.
    EXPECT_EQ(physicalValue(*loaded.volume, 4, 3, 2), 4000.0 - 9.0 * 234);
    EXPECT_EQ(physicalValue(*loaded.volume, 1, 0, 0), 4000.0 - 9.0);
}

// nifti-clib turns a non-finite quaternion into zeros, an identity rotation: the reader looks
// at the header's own numbers and places the voxels by the other transform, with a note.
TEST(NiftiReader, ATransformWithANonFiniteNumberGivesWayToTheOtherWithANote)
{
    // Describes the same placement as the qform set below, so one expected matrix serves both
    // cases. An identity rotation slipping in would give -0.75 at m(0, 0) where 0 is expected.
    const double srow[3][4] = {{0, -1.5, 0, 12}, {0.75, 0, 0, -7}, {0, 0, 2.5, 30}};
    struct Case {
        const char* name;
        // Makes one number of one transform unusable after writing, leaving its code set, so the
        // reader has to look at the numbers and not at the code alone.
        std::function<void(nifti_1_header&)> damage;
        // Only labels a failure. As both transforms give the same matrix, it is the note that
        // shows which one was used.
        const char* used;
        const char* note;
    } cases[] = {
        {"qform", [](nifti_1_header& h) { h.quatern_b = std::numeric_limits<float>::quiet_NaN(); }, "sform",
         "the qform is ignored, its quatern_b is nan; the sform places the voxels"},
        {"sform", [](nifti_1_header& h) { h.srow_y[3] = std::numeric_limits<float>::infinity(); }, "qform",
         "the sform is ignored, its srow_y[3] is inf; the qform places the voxels"},
    };
    for (const Case& c : cases) {
        TemporaryFolder folder;
        NiftiFixture f = gridFixture(4, 3, 2, NIFTI_TYPE_INT16, 1, 0);
        f.qformCode = NIFTI_XFORM_SCANNER_ANAT;
        f.quatern[2] = std::sqrt(0.5); // the rotation the sform also gives: 90 degrees about z
        f.qoffset[0] = 12;
        // The offsets repeat the last column of srow, 12, -7 and 30, and must be changed together
        // with it.
        f.qoffset[1] = -7;
        f.qoffset[2] = 30;
        f.sformCode = NIFTI_XFORM_SCANNER_ANAT;
        std::memcpy(f.srow, srow, sizeof srow);
        writeNifti(folder.file("t.nii"), f);
        patchNiftiHeader(folder.file("t.nii"), c.damage);
        const LoadedVolume loaded = NiftiReader::read(folder.file("t.nii"));
        const auto& m = loaded.volume->getIndexToPatientMatrix();
        for (int col = 0; col < 4; ++col) {
            EXPECT_NEAR(m(0, col), -srow[0][col], 1e-6) << c.used << " " << col;
            EXPECT_NEAR(m(1, col), -srow[1][col], 1e-6) << c.used << " " << col;
            EXPECT_NEAR(m(2, col), srow[2][col], 1e-6) << c.used << " " << col;
        }
        EXPECT_THAT(loaded.info.notes, Contains(HasSubstr(c.note))) << c.name;
    }
}

// A slice whose values lie 1e-310 apart has no finite 16-bit scale (it used to cast NaN to an
// integer): it is stored as uniform, at its lowest value.
TEST(NiftiReader, ASliceWhoseRangeUnderflowsIsStoredAsUniform)
{
    TemporaryFolder folder;
    // Two slices of two voxels. The first spans 1e-310, so that 65535 / 1e-310 overflows a double;
    // the second has an ordinary range. Only float64 can hold such a small step.
    NiftiFixture f;
    f.dims = {2, 1, 2};
    f.datatype = NIFTI_TYPE_FLOAT64;
    f.values = {0.0, 1e-310, 5.0, 7.0};
    writeNifti(folder.file("d.nii"), f);
    const LoadedVolume loaded = NiftiReader::read(folder.file("d.nii"));
    EXPECT_EQ(physicalValue(*loaded.volume, 0, 0, 0), 0.0);
    // The uniform slice gives its lowest value, 0, for both voxels; the difference of 1e-310 is
    // given up.
    EXPECT_EQ(physicalValue(*loaded.volume, 1, 0, 0), 0.0);
    // The second slice keeps a mapping of its own, so the trouble in the first must not reach it.
    EXPECT_NEAR(physicalValue(*loaded.volume, 1, 0, 1), 7.0, 1e-12);
    // One pair per slice. isnormal turns down a slope of 0, a subnormal, an infinity and NaN
    // alike, so the uniform slice needs an ordinary slope too.
    for (const auto& pair : loaded.volume->getRescaleSlopeAndIntercept()) {
        EXPECT_TRUE(std::isnormal(pair.first));
        EXPECT_TRUE(std::isfinite(pair.second));
    }
}

// Compressed files are read to the end of their gzip stream, where its checksum is checked,
// also when the volume read comes first of several.
TEST(NiftiReader, ACompressedFileIsCheckedAgainstItsChecksumToTheEnd)
{
    // The damage is placed by counting back from the end of the gzip stream: bytes -8 to -5 are
    // the CRC-32 and -4 to -1 the length. Hence -8 and -6 hit the checksum and -3 the length,
    // which is reported with the same words, while dropping eight bytes removes both.
    struct Case {
        const char* name;
        std::vector<std::int64_t> dims;
        std::function<void(std::vector<char>&)> damage;
        const char* message;
    } cases[] = {
        {"ChecksumOfTheVolumeRead", {16, 16, 4}, [](std::vector<char>& b) { b[b.size() - 8] ^= 0x5a; }, "checksum mismatch"},
        {"ChecksumBehindASecondVolume", {16, 16, 4, 2}, [](std::vector<char>& b) { b[b.size() - 6] ^= 0x01; }, "checksum mismatch"},
        {"LengthBehindASecondVolume", {16, 16, 4, 2}, [](std::vector<char>& b) { b[b.size() - 3] ^= 0x10; }, "checksum mismatch"},
        {"CutBeforeTheChecksum", {16, 16, 4, 2}, [](std::vector<char>& b) { b.resize(b.size() - 8); }, "cut short"},
    };
    for (const Case& c : cases) {
        TemporaryFolder folder;
        NiftiFixture f;
        f.dims = c.dims;
        f.datatype = NIFTI_TYPE_INT16;
        std::int64_t count = 1;
        for (std::int64_t d : c.dims) count *= d;
        // Spreads the values over 0 to 3000, within int16: i = 1 gives 1917, i = 2 gives 833.
        // Nothing repeats within the at most 2048 voxels.
        for (std::int64_t i = 0; i < count; ++i) f.values.push_back(static_cast<double>((i * 7919) % 3001));
        const std::string path = folder.file("c.nii.gz");
        writeNifti(path, f);
        // Reading the whole file first shows that a later refusal comes from the damage and not
        // from the fixture.
        EXPECT_NO_THROW(NiftiReader::read(path)) << c.name << ": whole";
        std::vector<char> bytes = readBytes(path);
        c.damage(bytes);
        writeBytes(path, bytes);
        try {
            NiftiReader::read(path);
            ADD_FAILURE() << c.name << ": no exception";
        } catch (const RuntimeException& e) {
            EXPECT_THAT(e.getMessage(), AllOf(HasSubstr(path), HasSubstr("damaged"), HasSubstr(c.message))) << c.name;
        }
    }
}

// nifti-clib printed "** ERROR (nifti_read_header): short NIFTI-2 header read" beside the
// refusal: a header cut short is refused with the message alone, nothing on standard error.
TEST(NiftiReader, AHeaderCutShortIsRefusedWithoutAWordOnStandardError)
{
    TemporaryFolder folder;
    NiftiFixture fixture = gridFixture(3, 2, 2, NIFTI_TYPE_INT16, 1, 0);
    fixture.niftiType = NIFTI_FTYPE_NIFTI2_1;
    writeNifti(folder.file("a.nii"), fixture);
    std::vector<char> bytes = readBytes(folder.file("a.nii"));
    // Leaves 500 of the 540 bytes of a NIfTI-2 header, more than the 348 of NIfTI-1, so the start
    // of the file can still be recognised for what it is.
    bytes.resize(500);
    writeBytes(folder.file("a.nii"), bytes);
    // Compresses the bytes already cut, so the gzip stream itself is whole and only the header
    // inside it is short.
    writeGzip(folder.file("a.nii.gz"), bytes);
    for (const std::string& path : {folder.file("a.nii"), folder.file("a.nii.gz")}) {
        // Must exist before the read starts and until its text is compared; a new one per path
        // keeps the two results apart.
        StandardErrorCapture captured;
        try {
            NiftiReader::read(path);
            ADD_FAILURE() << path << " read";
        } catch (const RuntimeException& e) {
            EXPECT_THAT(e.getMessage(), HasSubstr("not a NIfTI file")) << path;
            EXPECT_THAT(e.getMessage(), HasSubstr("a NIfTI-2 header of 500 of its 540 bytes")) << path;
        }
        EXPECT_EQ(captured.text(), "") << path;
    }
}

// Bad files, each refused with a one-line message that names the problem.
struct BadFileCase {
    const char* name;
    std::function<std::string(const TemporaryFolder&)> make; // returns the path to read
    // Part of the expected message, quoted far enough to tell this refusal from the others.
    const char* message;
};

// Writes a sound 6 x 5 x 4 int16 image and then applies one change to its header, so a refusal can
// only come from that change. The voxel data stays at 120 * 2 = 240 bytes whatever the header then
// says.
std::string plainFile(const TemporaryFolder& folder, const std::function<void(nifti_1_header&)>& change)
{
    const std::string path = folder.file("bad.nii");
    writeNifti(path, gridFixture(6, 5, 4, NIFTI_TYPE_INT16, 1, 0));
    patchNiftiHeader(path, change);
    return path;
}

class NiftiBadFiles : public ::testing::TestWithParam<BadFileCase> {};

TEST_P(NiftiBadFiles, AreRefusedWithAMessageNamingTheProblem)
{
    // Has to outlive the read, since make puts its files in here.
    TemporaryFolder folder;
    const std::string path = GetParam().make(folder);
    try {
        VolumeReader::read(path);
        FAIL() << "no exception";
    } catch (const RuntimeException& e) {
        EXPECT_THAT(e.getMessage(), HasSubstr(GetParam().message));
        // The message has to name the path that was asked for, which for a pair or a compressed
        // copy need not be the file first written.
        EXPECT_THAT(e.getMessage(), HasSubstr(path));
        // A count of -1 or a wrapped product printed as a number says nothing true.
        EXPECT_THAT(e.getMessage(), AllOf(Not(HasSubstr("18446744073709551615")), Not(HasSubstr("4294967295"))));
        EXPECT_EQ(e.getMessage().find('\n'), std::string::npos);
        // Compares the text of the class names. Whatever is wrong with the file, callers see one
        // and the same kind of exception.
        EXPECT_STREQ(e.getClassName(), com::velorn::volumeio::kIOException);
    }
}

// The cases go through VolumeReader, which is why a DICOM file and a file of unknown kind can
// stand among the NIfTI ones.
INSTANTIATE_TEST_SUITE_P(
    Files, NiftiBadFiles,
    ::testing::Values(
        BadFileCase{"Missing", [](const TemporaryFolder& f) { return f.file("none.nii.gz"); }, "no such file"},
        BadFileCase{"NotNifti",
                    [](const TemporaryFolder& f) {
                        // 400 bytes are more than a NIfTI-1 header needs, so it is the content
                        // that must be turned down and not the length.
                        writeText(f.file("text.nii"), std::string(400, 'x'));
                        return f.file("text.nii");
                    },
                    "not a NIfTI file"},
        BadFileCase{"HeaderCutShort",
                    [](const TemporaryFolder& f) {
                        writeNifti(f.file("a.nii"), gridFixture(6, 5, 4, NIFTI_TYPE_INT16, 1, 0));
                        std::vector<char> bytes = readBytes(f.file("a.nii"));
                        bytes.resize(200);
                        writeBytes(f.file("a.nii"), bytes);
                        return f.file("a.nii");
                    },
                    "not a NIfTI file"},
        BadFileCase{"TruncatedData",
                    [](const TemporaryFolder& f) {
                        writeNifti(f.file("a.nii"), gridFixture(6, 5, 4, NIFTI_TYPE_INT16, 1, 0));
                        std::vector<char> bytes = readBytes(f.file("a.nii"));
                        // Takes away the last five int16 voxels and leaves the header whole.
                        bytes.resize(bytes.size() - 10);
                        writeBytes(f.file("a.nii"), bytes);
                        return f.file("a.nii");
                    },
                    "truncated"},
        BadFileCase{"TruncatedCompressedData",
                    [](const TemporaryFolder& f) {
                        // 60 * 50 * 40 voxels of 4 bytes are the 480000 bytes in the expected
                        // message.
                        NiftiFixture fixture = gridFixture(60, 50, 40, NIFTI_TYPE_FLOAT32, 0.37, 0);
                        writeNifti(f.file("a.nii.gz"), fixture);
                        std::vector<char> bytes = readBytes(f.file("a.nii.gz"));
                        // Cuts in the middle of the compressed data. How many bytes can still be
                        // inflated depends on the compression, so the expected message stops
                        // before that number.
                        bytes.resize(bytes.size() / 2);
                        writeBytes(f.file("a.nii.gz"), bytes);
                        return f.file("a.nii.gz");
                    },
                    "the file is truncated: the header describes 480000 bytes of voxel data from byte 352, but only "},
        BadFileCase{"VoxelOffsetInsideTheHeader",
                    [](const TemporaryFolder& f) { return plainFile(f, [](nifti_1_header& h) { h.vox_offset = 0; }); },
                    "at byte 0 (vox_offset), inside the header; in a single-file NIfTI-1 image they start at byte 352"},
        BadFileCase{"VoxelOffsetJustShortOfTheHeaderEnd",
                    [](const TemporaryFolder& f) { return plainFile(f, [](nifti_1_header& h) { h.vox_offset = 348; }); },
                    "at byte 348 (vox_offset), inside the header"},
        BadFileCase{"VoxelOffsetNotANumber",
                    [](const TemporaryFolder& f) {
                        // NaN compares false with everything, so a test for an offset below 352
                        // alone would let it pass.
                        return plainFile(f, [](nifti_1_header& h) { h.vox_offset = std::numeric_limits<float>::quiet_NaN(); });
                    },
                    "at byte nan (vox_offset)"},
        BadFileCase{"VoxelOffsetNegative",
                    [](const TemporaryFolder& f) { return plainFile(f, [](nifti_1_header& h) { h.vox_offset = -352; }); },
                    "at byte -352 (vox_offset)"},
        BadFileCase{"VoxelOffsetBeyondTheFile",
                    [](const TemporaryFolder& f) { return plainFile(f, [](nifti_1_header& h) { h.vox_offset = 1e30f; }); },
                    "but none are there"},
        // The offset was quoted as the reader's own clamped number, 4611686018427387904.
        BadFileCase{"VoxelOffsetBeyondTheFileIsQuotedAsTheHeaderGivesIt",
                    [](const TemporaryFolder& f) { return plainFile(f, [](nifti_1_header& h) { h.vox_offset = 1e30f; }); },
                    "bytes of voxel data from byte 1.00000002e+30, but none are there"},
        BadFileCase{"VoxelOffsetBeyondThirtyTwoBits",
                    [](const TemporaryFolder& f) { return plainFile(f, [](nifti_1_header& h) { h.vox_offset = 5e9f; }); },
                    "bytes of voxel data from byte 5000000000, but none are there"},
        BadFileCase{"CompressedFileTooSmallForItsHeader",
                    [](const TemporaryFolder& f) {
                        const std::string plain = plainFile(f, [](nifti_1_header& h) {
                            // 20000 * 20000 * 4 voxels of 2 bytes make 3200000000 bytes, while
                            // each dimension still fits the header's 16-bit field.
                            h.dim[1] = h.dim[2] = 20000;
                            h.dim[3] = 4;
                        });
                        writeGzip(f.file("big.nii.gz"), readBytes(plain));
                        return f.file("big.nii.gz");
                    },
                    "the file is truncated: the header describes 3200000000 bytes of voxel data from byte 352, but a "
                    "compressed file of "},
        BadFileCase{"FloatValuesBeyondWhatTheRenderersDraw",
                    [](const TemporaryFolder& f) {
                        NiftiFixture fixture = gridFixture(4, 4, 2, NIFTI_TYPE_FLOAT32, 0, 0);
                        // Both values fit a float, whose limit is about 3.4e38, but lie beyond the
                        // 1e38 the message names, and the distance between them, 6e38, does not
                        // fit a float.
                        for (std::size_t i = 0; i < fixture.values.size(); ++i) fixture.values[i] = i % 2 ? 3e38 : -3e38;
                        writeNifti(f.file("huge.nii"), fixture);
                        return f.file("huge.nii");
                    },
                    "beyond +-1e+38, the largest values the renderers draw"},
        BadFileCase{"QformNotFiniteWithoutSform",
                    [](const TemporaryFolder& f) {
                        return plainFile(f, [](nifti_1_header& h) {
                            h.qform_code = NIFTI_XFORM_SCANNER_ANAT;
                            // The fixture sets no sform code, so there is no second transform to
                            // give way to, and the reader must refuse where it would otherwise
                            // only add a note.
                            h.quatern_b = std::numeric_limits<float>::quiet_NaN();
                        });
                    },
                    "the qform's quatern_b is nan and there is no sform: the orientation is unknown"},
        BadFileCase{"QformOffsetNotFiniteWithoutSform",
                    [](const TemporaryFolder& f) {
                        return plainFile(f, [](nifti_1_header& h) {
                            h.qform_code = NIFTI_XFORM_SCANNER_ANAT;
                            // The rotation is sound here; the offset alone is enough to make the
                            // qform unusable.
                            h.qoffset_z = -std::numeric_limits<float>::infinity();
                        });
                    },
                    "the qform's qoffset_z is -inf"},
        BadFileCase{"NeitherTransformFinite",
                    [](const TemporaryFolder& f) {
                        return plainFile(f, [](nifti_1_header& h) {
                            h.qform_code = NIFTI_XFORM_SCANNER_ANAT;
                            h.sform_code = NIFTI_XFORM_SCANNER_ANAT;
                            // With both transforms damaged, the message has to name the number at
                            // fault in each.
                            h.quatern_d = std::numeric_limits<float>::quiet_NaN();
                            h.srow_x[0] = std::numeric_limits<float>::quiet_NaN();
                        });
                    },
                    "neither transform of the header is usable: the sform's srow_x[0] is nan, the qform's quatern_d is nan"},
        BadFileCase{"ZeroDimension", [](const TemporaryFolder& f) { return plainFile(f, [](nifti_1_header& h) { h.dim[2] = 0; }); },
                    "dimension 2 (y) is 0"},
        BadFileCase{"NegativeDimension",
                    [](const TemporaryFolder& f) { return plainFile(f, [](nifti_1_header& h) { h.dim[3] = -4; }); },
                    "dimension 3 (z) is -4"},
        BadFileCase{"OverflowingDimensions",
                    [](const TemporaryFolder& f) {
                        // Each size fits 16 bits, but the product is 2.7e13 voxels, far more than
                        // 32 bits can count.
                        return plainFile(f, [](nifti_1_header& h) { h.dim[1] = h.dim[2] = h.dim[3] = 30000; });
                    },
                    "more voxels than a volume can address"},
        BadFileCase{"OverflowingNifti2Dimensions",
                    [](const TemporaryFolder& f) {
                        NiftiFixture fixture = gridFixture(6, 5, 4, NIFTI_TYPE_INT16, 1, 0);
                        fixture.niftiType = NIFTI_FTYPE_NIFTI2_1;
                        writeNifti(f.file("a.nii"), fixture);
                        std::vector<char> bytes = readBytes(f.file("a.nii"));
                        nifti_2_header h;
                        std::memcpy(&h, bytes.data(), sizeof h);
                        // 2^40 * 2^40 wraps to 0 in 64 bits, so a check made only after
                        // multiplying would see a harmless number. The sizes must be checked on
                        // the way.
                        h.dim[1] = std::int64_t(1) << 40;
                        h.dim[2] = std::int64_t(1) << 40;
                        std::memcpy(bytes.data(), &h, sizeof h);
                        writeBytes(f.file("a.nii"), bytes);
                        return f.file("a.nii");
                    },
                    "more voxels than a volume can address"},
        BadFileCase{"TooManyDimensions",
                    [](const TemporaryFolder& f) { return plainFile(f, [](nifti_1_header& h) { h.dim[0] = 9; }); },
                    "NIfTI allows 1 to 7"},
        BadFileCase{"ComplexDatatype",
                    [](const TemporaryFolder& f) {
                        return plainFile(f, [](nifti_1_header& h) {
                            h.datatype = NIFTI_TYPE_COMPLEX64;
                            // bitpix is changed along with the datatype, so that the two agree and
                            // the type itself is the reason for the refusal.
                            h.bitpix = 64;
                        });
                    },
                    "is not supported"},
        BadFileCase{"RgbDatatype",
                    [](const TemporaryFolder& f) {
                        return plainFile(f, [](nifti_1_header& h) {
                            h.datatype = NIFTI_TYPE_RGB24;
                            h.bitpix = 24;
                        });
                    },
                    "RGB24"},
        BadFileCase{"ZeroSpacing",
                    [](const TemporaryFolder& f) { return plainFile(f, [](nifti_1_header& h) { h.pixdim[2] = 0; }); },
                    "spacing along y is 0"},
        BadFileCase{"NonFiniteSpacing",
                    [](const TemporaryFolder& f) {
                        return plainFile(f, [](nifti_1_header& h) { h.pixdim[3] = std::numeric_limits<float>::infinity(); });
                    },
                    "spacing along z is inf"},
        BadFileCase{"MissingImageOfAPair",
                    [](const TemporaryFolder& f) {
                        NiftiFixture fixture = gridFixture(6, 5, 4, NIFTI_TYPE_INT16, 1, 0);
                        fixture.niftiType = NIFTI_FTYPE_NIFTI1_2;
                        writeNifti(f.file("p.hdr"), fixture);
                        // Writing the pair made p.hdr and p.img; deleting the image leaves a sound
                        // header that points to nothing.
                        std::remove(f.file("p.img").c_str());
                        return f.file("p.hdr");
                    },
                    "cannot open the image file"},
        BadFileCase{"DamagedDicomFile",
                    [](const TemporaryFolder& f) {
                        // A DICOM file starts with 128 free bytes and the letters DICM, which is
                        // enough to be taken for one. The 100 letters after them are no valid data
                        // elements, so the refusal has to come from the DICOM side.
                        std::string bytes(128, '\0');
                        bytes += "DICM";
                        bytes += std::string(100, 'x');
                        writeText(f.file("x.dcm"), bytes);
                        return f.file("x.dcm");
                    },
                    "x.dcm: this DICOM slice cannot be read: the file is damaged or truncated"},
        BadFileCase{"UnknownKind",
                    [](const TemporaryFolder& f) {
                        writeText(f.file("x.txt"), "hello");
                        return f.file("x.txt");
                    },
                    "unknown kind of file"}),
    [](const ::testing::TestParamInfo<BadFileCase>& info) { return std::string(info.param.name); });

} // namespace
