#include "DicomTestObjects.h"
#include "VolumeFileFixtures.h"

#include <vlVolumeIO/DicomNestingScan.h>
#include <vlVolumeIO/DicomSeriesReader.h>
#include <vlVolumeIO/IOErrors.h>
#include <vlVolumeIO/VolumeReader.h>

#include <vlCore/Throwable.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

using com::velorn::RuntimeException;
using com::velorn::volumeio::DicomNestingScan;
using com::velorn::volumeio::DicomSeriesReader;
using com::velorn::volumeio::LoadedVolume;
using com::velorn::volumeio::VolumeReader;
using namespace io_fixtures;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::HasSubstr;

namespace {

namespace fs = std::filesystem;

constexpr unsigned int kDeepest = DicomNestingScan::kDeepestReadable;
const char* const kDeflatedSyntax = "1.2.840.10008.1.2.1.99";

NestingCase withLevels(NestingCase c, unsigned int levels)
{
    c.levels = levels;
    return c;
}

void expectRefusedAsTooDeep(const std::string& path)
{
    try {
        VolumeReader::read(path);
        FAIL() << path << ": no exception";
    } catch (const RuntimeException& e) {
        EXPECT_THAT(e.getMessage(), HasSubstr(path + ": the sequences of this DICOM file nest more than 128 levels deep, "
                                                     "deeper than any real object"));
        EXPECT_STREQ(e.getClassName(), com::velorn::volumeio::kIOException);
    }
}

// The scan finds the value and the reader refuses the file before DCMTK would read the value.
void expectRefusedForADeflatedValueBeyondItsDataSet(const std::string& path)
{
    EXPECT_TRUE(DicomNestingScan::scan(path).deflatedValueBeyondEnd);
    try {
        VolumeReader::read(path);
        FAIL() << path << ": no exception";
    } catch (const RuntimeException& e) {
        EXPECT_THAT(e.getMessage(), HasSubstr(path + ": this DICOM slice cannot be read: the file is damaged or truncated "
                                                     "(a value of its deflated data set claims more bytes than the data set holds)"));
    }
}

class DicomNesting : public ::testing::TestWithParam<NestingCase> {};

// The scan counts the levels of every encoding and length the parser takes; a slice nested as
// deep as the reader allows is read, one level more is refused before the parser sees it.
TEST_P(DicomNesting, ASliceAtTheDeepestReadableLevelIsReadAndOneDeeperRefused)
{
    TemporaryFolder shallow, atLimit, beyond; // each slice alone: a slice brings in its series
    writeBytes(shallow.file("shallow.dcm"), nestedSequences(withLevels(GetParam(), 3)));
    writeBytes(atLimit.file("at-limit.dcm"), nestedSequences(withLevels(GetParam(), kDeepest)));
    writeBytes(beyond.file("beyond.dcm"), nestedSequences(withLevels(GetParam(), kDeepest + 1)));
    EXPECT_EQ(DicomNestingScan::scan(shallow.file("shallow.dcm")).depth, 3u);
    EXPECT_EQ(DicomNestingScan::scan(atLimit.file("at-limit.dcm")).depth, kDeepest);
    EXPECT_EQ(DicomNestingScan::scan(beyond.file("beyond.dcm")).depth, kDeepest + 1);

    for (const std::string& path : {shallow.file("shallow.dcm"), atLimit.file("at-limit.dcm")}) {
        const LoadedVolume loaded = VolumeReader::read(path);
        EXPECT_EQ(loaded.volume->getDimensions(), (GxVector3D<unsigned int>(6, 5, 1))) << path;
        EXPECT_EQ(physicalValue(*loaded.volume, 5, 4, 0), 100) << path;
    }
    expectRefusedAsTooDeep(beyond.file("beyond.dcm"));
}

// Far beyond the fuzz targets' 64 KiB inputs, where the parser's recursion overflows the stack
// (6000 levels did): refused alone, skipped with a note beside a good series.
TEST_P(DicomNesting, FilesNestedThousandsOfLevelsDeepAreRefusedOrSkipped)
{
    for (const unsigned int levels : {6000u, 100000u}) {
        TemporaryFolder alone, series;
        const std::vector<char> bytes = nestedSequences(withLevels(GetParam(), levels));
        if (!GetParam().deflated) {
            EXPECT_GT(bytes.size(), 65536u);
        }
        writeBytes(alone.file("deep.dcm"), bytes);
        EXPECT_EQ(DicomNestingScan::scan(alone.file("deep.dcm")).depth, kDeepest + 1) << levels;
        expectRefusedAsTooDeep(alone.file("deep.dcm"));

        writeCtSeries(series.path());
        writeBytes(series.file("deep.dcm"), bytes);
        const LoadedVolume loaded = DicomSeriesReader::read(series.path());
        EXPECT_EQ(loaded.volume->getDimensionZ(), 4u) << levels;
        EXPECT_THAT(loaded.info.notes, Contains(HasSubstr("sequences nested more than 128 levels deep: deep.dcm"))) << levels;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Encodings, DicomNesting,
    ::testing::Values(NestingCase{"ImplicitUndefinedLengths", 0, false, false, false, false, false},
                      NestingCase{"ImplicitDefinedLengths", 0, false, false, true, false, false},
                      NestingCase{"ExplicitUndefinedLengths", 0, true, false, false, false, false},
                      NestingCase{"ExplicitDefinedLengths", 0, true, false, true, false, false},
                      NestingCase{"BigEndianUndefinedLengths", 0, true, true, false, false, false},
                      NestingCase{"BigEndianDefinedLengths", 0, true, true, true, false, false},
                      NestingCase{"DeflatedUndefinedLengths", 0, true, false, false, true, false},
                      NestingCase{"DeflatedDefinedLengths", 0, true, false, true, true, false},
                      NestingCase{"UnknownVrReadAsImplicit", 0, true, false, false, false, true}),
    [](const ::testing::TestParamInfo<NestingCase>& info) { return std::string(info.param.name); });

// The file that once ended the process: 6000 levels of Referenced Series Sequence.
TEST(DicomNestingFile, TheFileThatOverflowedTheParserIsRefusedAloneAndSkippedInAFolder)
{
    const std::string deep = std::string(VLMIP_IO_TEST_DATA) + "/dicom-deep-sequence-6000/deepseq_6000.dcm";
    expectRefusedAsTooDeep(deep);
    try {
        VolumeReader::read(fs::path(deep).parent_path().string());
        FAIL() << "no exception";
    } catch (const RuntimeException& e) {
        EXPECT_THAT(e.getMessage(), AllOf(HasSubstr("no DICOM images in the folder"),
                                          HasSubstr("sequences nested more than 128 levels deep: deepseq_6000.dcm")));
    }
    TemporaryFolder series;
    writeCtSeries(series.path());
    fs::copy_file(deep, series.file("deepseq_6000.dcm"));
    const LoadedVolume loaded = VolumeReader::read(series.file("slice-001.dcm"));
    EXPECT_EQ(loaded.volume->getDimensionZ(), 4u);
    EXPECT_THAT(loaded.info.notes, Contains(HasSubstr("sequences nested more than 128 levels deep: deepseq_6000.dcm")));
}

// A deflated data set cannot be skipped through: DCMTK reads every value of it into memory, and
// a value claiming 4 GiB in a file of 300 bytes is refused before DCMTK allocates it. The value
// is measured as DCMTK reads its header: after the lower-case VR names of DCMTK's own table ("ox",
// "lt", "px") too comes a 4-byte length, as after OB (read as a 2-byte length, the reserved
// bytes were the length and the 4 GiB a tag, so that only DCMTK saw the claim).
struct DeflatedValueCase {
    const char* name;
    std::string header;    // the value's tag, VR and reserved bytes, before its 4-byte length
    std::size_t following; // of the 0xfffffff0 bytes claimed, those that follow
};

class DicomDeflatedValue : public ::testing::TestWithParam<DeflatedValueCase> {};

TEST_P(DicomDeflatedValue, LongerThanItsDataSetIsRefusedBeforeItIsRead)
{
    const DeflatedValueCase& c = GetParam();
    // (0008,0060) CS "CT", then the value.
    const std::string modality("\x08\x00\x60\x00" "CS\x02\x00" "CT", 10);
    const std::string dataSet = modality + c.header + std::string("\xf0\xff\xff\xff", 4) + std::string(c.following, '\x01');
    TemporaryFolder folder;
    writeBytes(folder.file("deflated.dcm"), partTenFile(dataSet, "1.2.840.10008.1.2.1.99"));
    expectRefusedForADeflatedValueBeyondItsDataSet(folder.file("deflated.dcm"));
    // The same value that fits is no such thing.
    const std::string whole = modality + c.header + std::string("\x08\x00\x00\x00", 4) + std::string(8, '\x01');
    writeBytes(folder.file("whole.dcm"), partTenFile(whole, "1.2.840.10008.1.2.1.99"));
    EXPECT_FALSE(DicomNestingScan::scan(folder.file("whole.dcm")).deflatedValueBeyondEnd);
}

INSTANTIATE_TEST_SUITE_P(
    DicomNestingFile, DicomDeflatedValue,
    ::testing::Values(DeflatedValueCase{"PixelDataOfVrOw", std::string("\xe0\x7f\x10\x00" "OW\x00\x00", 8), 8},
                      // Private elements with nothing after the length: read with a 2-byte length,
                      // the claim was a tag whose VR the data set ends before.
                      DeflatedValueCase{"VrOx", std::string("\x09\x00\x10\x10" "ox\x00\x00", 8), 0},
                      DeflatedValueCase{"VrLt", std::string("\x09\x00\x10\x10" "lt\x00\x00", 8), 0},
                      DeflatedValueCase{"VrPx", std::string("\x09\x00\x10\x10" "px\x00\x00", 8), 0}),
    [](const ::testing::TestParamInfo<DeflatedValueCase>& info) { return std::string(info.param.name); });

// DCMTK gives zlib a zero byte after the file's last, so that a deflated stream cut short still
// ends. Here a stored block is cut one byte short of its end, so that this byte completes the
// 4-byte length of a value claiming 10 MiB: the scan must inflate the stream as DCMTK does and
// find the claim before DCMTK allocates it.
TEST(DicomNestingFile, AValueLengthCompletedByTheZeroByteAfterACutDeflatedStreamIsRefused)
{
    // (0008,0060) CS "CT", then Pixel Data (OW) claiming 0x00a00000 bytes.
    const std::string dataSet = std::string("\x08\x00\x60\x00" "CS\x02\x00" "CT", 10) +
                                std::string("\xe0\x7f\x10\x00" "OW\x00\x00" "\x00\x00\xa0\x00", 12);
    const auto length = static_cast<unsigned char>(dataSet.size());
    // A final stored block: its header, LEN and NLEN, then the bytes as they are.
    const std::string stored = std::string{'\x01', static_cast<char>(length), '\0', static_cast<char>(~length), '\xff'} + dataSet;
    TemporaryFolder folder;
    // Written as it is (not deflated again), under the deflated transfer syntax's UID.
    const std::string cut = stored.substr(0, stored.size() - 1);
    writeBytes(folder.file("cut.dcm"), partTenFile(cut, "1.2.840.10008.1.2.1", kDeflatedSyntax, ""));
    expectRefusedForADeflatedValueBeyondItsDataSet(folder.file("cut.dcm"));
    // Beside a series it is a damaged file that may be one of its slices: named with its problem.
    TemporaryFolder series;
    writeCtSeries(series.path());
    writeBytes(series.file("cut.dcm"), partTenFile(cut, "1.2.840.10008.1.2.1", kDeflatedSyntax, ""));
    try {
        VolumeReader::read(series.file("slice-001.dcm"));
        FAIL() << "no exception";
    } catch (const RuntimeException& e) {
        EXPECT_THAT(e.getMessage(), HasSubstr("cut.dcm: this DICOM slice cannot be read: the file is damaged or truncated "
                                              "(a value of its deflated data set claims more bytes than the data set holds)"));
    }
}

// Values of defined length that begin with an item are read as sequences, and where one fails
// the walk goes back to the value's end; in a pattern where such values' items run on past the
// values and fail far after them, a 600 KB file made the walk read the same bytes thousands of
// times over. Such a file is refused once the walk takes twice the steps of a reading of each
// byte once.
TEST(DicomNestingFile, ValuesReadAgainAndAgainAreRefusedAloneAndSkippedInAFolder)
{
    const std::string pattern("\xdb\xdb\xdb\x31\xfe\xfc\x00\xe0\xff\xfe\xe0\x00\xff\xff\xf7\xf7\x15\x11\xff\xff"
                              "\xff\xff\xfe\xff\x00\xe0\x4f\x44\xe0\x00\xff\xff\x00\xe0\xe0\x00\xff\x15\xff\xf7"
                              "\xf7\x11\x01\x02\xff\xff\xfe\xff\x00\xe0\xe0\xff\x3d\x00\x00\x00\x1f\x00",
                              58);
    std::string dataSet;
    for (int i = 0; i < 10000; ++i) dataSet += pattern;
    TemporaryFolder folder;
    writeBytes(folder.file("overlapping.dcm"), partTenFile(dataSet, "1.2.840.10008.1.2.2"));
    EXPECT_TRUE(DicomNestingScan::scan(folder.file("overlapping.dcm")).rereadsTooOften);
    try {
        VolumeReader::read(folder.file("overlapping.dcm"));
        FAIL() << "no exception";
    } catch (const RuntimeException& e) {
        EXPECT_THAT(e.getMessage(), HasSubstr(folder.file("overlapping.dcm") +
                                              ": values of this DICOM file that begin like sequences overlap the elements "
                                              "after them over and over"));
    }
    TemporaryFolder series;
    writeCtSeries(series.path());
    writeBytes(series.file("overlapping.dcm"), partTenFile(dataSet, "1.2.840.10008.1.2.2"));
    const LoadedVolume loaded = VolumeReader::read(series.file("slice-001.dcm"));
    EXPECT_EQ(loaded.volume->getDimensionZ(), 4u);
    EXPECT_THAT(loaded.info.notes, Contains(HasSubstr("values that overlap the elements after them over and over: overlapping.dcm")));
}

// Where DCMTK finds a deflated data set, the scan must find it too, or the values in it go
// unmeasured: DCMTK reads a meta group to the end its group length gives, an element of another
// group before that end included; it takes the first Transfer Syntax UID and ignores others; and
// it reads the UID up to a NUL with all white space removed, however long the value.
struct DeflatedMetaCase {
    const char* name;
    std::string spelledTransferSyntax;
    std::string metaTail; // after the meta group's elements, within its length
};

class DicomDeflatedMeta : public ::testing::TestWithParam<DeflatedMetaCase> {};

TEST_P(DicomDeflatedMeta, AValueLongerThanTheDataSetIsRefusedBeforeItIsRead)
{
    const DeflatedMetaCase& c = GetParam();
    // (0008,0060) CS "CT", then Pixel Data (OW) claiming 0xfffffff0 bytes, of which 8 follow.
    const std::string modality("\x08\x00\x60\x00" "CS\x02\x00" "CT", 10);
    const std::string beyond = modality + std::string("\xe0\x7f\x10\x00" "OW\x00\x00" "\xf0\xff\xff\xff", 12) + std::string(8, '\x01');
    TemporaryFolder folder;
    writeBytes(folder.file("deflated.dcm"), partTenFile(beyond, "1.2.840.10008.1.2.1.99", c.spelledTransferSyntax, c.metaTail));
    expectRefusedForADeflatedValueBeyondItsDataSet(folder.file("deflated.dcm"));
    const std::string whole = modality + std::string("\xe0\x7f\x10\x00" "OW\x00\x00" "\x08\x00\x00\x00", 12) + std::string(8, '\x01');
    writeBytes(folder.file("whole.dcm"), partTenFile(whole, "1.2.840.10008.1.2.1.99", c.spelledTransferSyntax, c.metaTail));
    EXPECT_FALSE(DicomNestingScan::scan(folder.file("whole.dcm")).deflatedValueBeyondEnd);
}

const char* const kDeflated = "1.2.840.10008.1.2.1.99";

INSTANTIATE_TEST_SUITE_P(
    DicomNestingFile, DicomDeflatedMeta,
    ::testing::Values(DeflatedMetaCase{"ElementOfAnotherGroupBeforeTheGroupsEnd", kDeflated,
                                       std::string("\x08\x00\x05\x00" "CS\x0a\x00" "ISO_IR 100", 18)},
                      DeflatedMetaCase{"SecondTransferSyntaxUid", kDeflated,
                                       std::string("\x02\x00\x10\x00" "UI\x14\x00" "1.2.840.10008.1.2.1\0", 28)},
                      DeflatedMetaCase{"UidBetweenSpaces", std::string(" ") + kDeflated + " ", ""},
                      DeflatedMetaCase{"UidWithASpaceWithin", "1.2.840. 10008.1.2.1.99", ""},
                      DeflatedMetaCase{"UidWithTabsAfter", kDeflated + std::string("\t\t"), ""},
                      DeflatedMetaCase{"UidWithTextAfterANul", kDeflated + std::string("\0x", 2), ""},
                      DeflatedMetaCase{"UidPaddedBeyond128Bytes", kDeflated + std::string(300, ' '), ""}),
    [](const ::testing::TestParamInfo<DeflatedMetaCase>& info) { return std::string(info.param.name); });

// Real objects lie far within the limit: every file of pydicom's test data, reports, RT plans
// and structure sets, compressed and big endian images among them, scans shallow.
TEST(DicomNestingFile, RealObjectsScanShallow)
{
    const std::string folder = "/usr/lib/python3/dist-packages/pydicom/data/test_files";
    if (!fs::exists(folder)) GTEST_SKIP() << folder << " is not installed (python3-pydicom)";
    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        ++files;
        const DicomNestingScan::Result scan = DicomNestingScan::scan(entry.path().string());
        EXPECT_LE(scan.depth, 8u) << entry.path();
        EXPECT_FALSE(scan.inflatesTooFar) << entry.path();
        EXPECT_FALSE(scan.rereadsTooOften) << entry.path();
        EXPECT_FALSE(scan.deflatedValueBeyondEnd) << entry.path();
    }
    EXPECT_GT(files, 50u);
}

} // namespace
