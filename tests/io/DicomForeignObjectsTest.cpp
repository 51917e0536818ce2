/*
 * Exercises a reader of DICOM series on folders that hold more than clean slices, and checks what
 * it returns, notes or refuses. Most tests write a small CT series of 6 x 5 pixels and 4 slices
 * into a temporary folder, add or damage a file, then read through the folder, a series UID or
 * number, or one file. Objects that are not grey images must leave the series intact and turn up
 * in its notes, while alone they must raise an exception that says what they are. The last tests
 * cover files that do claim the series: those of another geometry become series of their own, and
 * a truncated slice makes the read fail.
 */
#include "DicomTestObjects.h"
#include "VolumeFileFixtures.h"

#include <vlVolumeIO/DicomSeriesReader.h>
#include <vlVolumeIO/IOErrors.h>
#include <vlVolumeIO/VolumeReader.h>

#include <vlCore/Throwable.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

using com::velorn::RuntimeException;
using com::velorn::volumeio::DicomSeriesReader;
using com::velorn::volumeio::LoadedVolume;
using com::velorn::volumeio::VolumeReader;
using namespace io_fixtures;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

namespace {

namespace fs = std::filesystem;

// Where the Python package pydicom keeps its sample files on Debian-style systems. Tests that use
// them are skipped, not failed, when a file is absent.
const std::string kPydicomFiles = "/usr/lib/python3/dist-packages/pydicom/data/test_files";

// Writes the foreign object into folder, beside the CT series; returns false when what it
// needs is not installed.
using ObjectMaker = std::function<bool(const TemporaryFolder& folder)>;

// One foreign object and what the reader must say of it. The maker runs after the CT series is
// written, so it may build its object from one of the slices, as the presentation state does from
// slice-001.dcm.
struct ForeignCase {
    // Also the suffix of the generated test's name, so it must be unique in the suite and hold
    // only characters that GoogleTest accepts there, which rules out spaces and hyphens.
    const char* name;
    const char* file; // the object's name in the folder
    ObjectMaker make;
    const char* named; // how the note names it: "KIND: FILE", or "FILE: PROBLEM"
};

// Returns false only when the source is missing, which callers turn into a skip. A failed copy, or
// a target that already exists, throws from copy_file instead, so the target must be a new name in
// the folder.
bool copyPydicomFile(const std::string& name, const std::string& to)
{
    const std::string from = kPydicomFiles + "/" + name;
    if (!fs::exists(from)) return false;
    fs::copy_file(from, to);
    return true;
}

class DicomForeignObjects : public ::testing::TestWithParam<ForeignCase> {};

// A CT series with one object that is not a grey image beside it reads as the series, the object
// named with its kind in a note: through the folder, the series' UID and one of its slices.
TEST_P(DicomForeignObjects, AreSkippedWithANoteNamingThem)
{
    const ForeignCase& c = GetParam();
    TemporaryFolder folder;
    writeCtSeries(folder.path());
    // Skipping leaves the test body here, so nothing below runs without the object.
    if (!c.make(folder)) GTEST_SKIP() << c.name << ": what it is made of is not installed";
    // Catches a table entry whose file name differs from the one its maker writes; without this
    // the series would read well and only the missing note would hint at the mistake.
    ASSERT_TRUE(fs::exists(folder.file(c.file))) << c.name;

    // The checks shared by the three ways of reading. A failed ASSERT inside the lambda leaves
    // only the lambda, so the remaining ways are still tried, and the text in how tells which one
    // failed.
    const auto expectTheSeries = [&](const LoadedVolume& loaded, const std::string& how) {
        ASSERT_EQ(loaded.volume->getDimensions(), (GxVector3D<unsigned int>(6, 5, 4))) << c.name << ", " << how;
        // Index 3 in z is the last of the four slices, so this also shows that the stack is
        // complete up to its end.
        EXPECT_EQ(physicalValue(*loaded.volume, 2, 3, 3), kCtValue + 3) << c.name << ", " << how;
        EXPECT_EQ(loaded.info.seriesInstanceUid, kCtSeries) << c.name << ", " << how;
        // One matching note is enough; the reader may add others.
        EXPECT_THAT(loaded.info.notes, Contains(HasSubstr(c.named))) << c.name << ", " << how;
    };
    expectTheSeries(DicomSeriesReader::read(folder.path()), "the folder");
    expectTheSeries(DicomSeriesReader::read(folder.path(), kCtSeries), "its UID");
    expectTheSeries(VolumeReader::read(folder.file("slice-002.dcm")), "one of its slices");
    // The foreign object must neither appear as a series nor add to the image count, even where it
    // carries the CT series' own UID.
    const auto list = DicomSeriesReader::listSeries(folder.path());
    ASSERT_EQ(list.size(), 1u) << c.name;
    EXPECT_EQ(list[0].images, 4u) << c.name;
}

// The colour capture is written twice, once without a series UID and once with that of the CT
// series, so that a matching UID alone cannot bring it into the volume. The final lambda makes
// each case's name the test's name.
INSTANTIATE_TEST_SUITE_P(
    Objects, DicomForeignObjects,
    ::testing::Values(
        ForeignCase{"ColourSecondaryCapture", "capture.dcm",
                    [](const TemporaryFolder& f) { return writeColourCapture(f.file("capture.dcm"), ""); },
                    "colour image (RGB): capture.dcm"},
        ForeignCase{"ColourCaptureOfTheSeriesItself", "capture.dcm",
                    [](const TemporaryFolder& f) { return writeColourCapture(f.file("capture.dcm"), kCtSeries); },
                    "colour image (RGB): capture.dcm"},
        ForeignCase{"PydicomColourSecondaryCapture", "SC_rgb_small_odd.dcm",
                    [](const TemporaryFolder& f) { return copyPydicomFile("SC_rgb_small_odd.dcm", f.file("SC_rgb_small_odd.dcm")); },
                    "colour image (RGB): SC_rgb_small_odd.dcm"},
        ForeignCase{"PydicomYbrCapture", "SC_ybr_full_422_uncompressed.dcm",
                    [](const TemporaryFolder& f) {
                        // The copy keeps its original name because the expected note ends with it;
                        // renaming one means renaming both.
                        return copyPydicomFile("SC_ybr_full_422_uncompressed.dcm", f.file("SC_ybr_full_422_uncompressed.dcm"));
                    },
                    "colour image (YBR_FULL_422): SC_ybr_full_422_uncompressed.dcm"},
        ForeignCase{"StructuredReport", "report.dcm",
                    [](const TemporaryFolder& f) { return writeStructuredReport(f.file("report.dcm")); },
                    "structured report: report.dcm"},
        ForeignCase{"PydicomStructuredReport", "test-SR.dcm",
                    [](const TemporaryFolder& f) { return copyPydicomFile("test-SR.dcm", f.file("test-SR.dcm")); },
                    "structured report: test-SR.dcm"},
        ForeignCase{"PresentationState", "state.dcm",
                    [](const TemporaryFolder& f) { return writePresentationState(f.file("slice-001.dcm"), f.file("state.dcm")); },
                    "presentation state: state.dcm"},
        ForeignCase{"KeyObjectSelection", "key.dcm",
                    [](const TemporaryFolder& f) { return writeKeyObjectSelection(f.file("key.dcm")); },
                    "key object selection: key.dcm"},
        ForeignCase{"Dicomdir", "DICOMDIR", [](const TemporaryFolder& f) { return writeDicomdirOf(f.path()); }, "DICOMDIR: DICOMDIR"},
        ForeignCase{"EncapsulatedPdf", "report-pdf.dcm",
                    [](const TemporaryFolder& f) { return writeEncapsulatedPdf(f.file("report-pdf.dcm")); },
                    "encapsulated PDF: report-pdf.dcm"},
        ForeignCase{"RawData", "raw.dcm", [](const TemporaryFolder& f) { return writeRawData(f.file("raw.dcm")); }, "raw data: raw.dcm"},
        ForeignCase{"SliceWithoutPixelsOfAnotherSeries", "no-pixels.dcm",
                    [](const TemporaryFolder& f) { return writeSliceWithoutPixels(f.file("slice-000.dcm"), f.file("no-pixels.dcm")); },
                    "slice without pixel data: no-pixels.dcm"},
        ForeignCase{"PydicomRtPlan", "rtplan.dcm",
                    [](const TemporaryFolder& f) { return copyPydicomFile("rtplan.dcm", f.file("rtplan.dcm")); },
                    "object without pixel data (RTPlanStorage): rtplan.dcm"},
        ForeignCase{"SequencesNestedTooDeep", "deep.dcm",
                    [](const TemporaryFolder& f) {
                        // 6000 levels are far beyond the 128 named in the expected note. The bytes
                        // are generated here, so this case depends on no installed file and
                        // returns true.
                        writeBytes(f.file("deep.dcm"), nestedSequences(NestingCase{"", 6000, false, false, false, false}));
                        return true;
                    },
                    "sequences nested more than 128 levels deep: deep.dcm"},
        ForeignCase{"DamagedFileOfAnotherSeries", "MR_truncated.dcm",
                    [](const TemporaryFolder& f) { return copyPydicomFile("MR_truncated.dcm", f.file("MR_truncated.dcm")); },
                    "MR_truncated.dcm: this DICOM slice cannot be read: the file is damaged or truncated"}),
    [](const ::testing::TestParamInfo<ForeignCase>& info) { return std::string(info.param.name); });

// Every kind at once: one note names each file once.
TEST(DicomForeignObjectsTogether, AreNamedOnceEachInOneNote)
{
    TemporaryFolder folder;
    writeCtSeries(folder.path());
    // These makers must succeed, so a false return fails the test here where the parameterized
    // test would skip.
    ASSERT_TRUE(writeColourCapture(folder.file("capture.dcm"), ""));
    ASSERT_TRUE(writeStructuredReport(folder.file("report.dcm")));
    ASSERT_TRUE(writePresentationState(folder.file("slice-001.dcm"), folder.file("state.dcm")));
    ASSERT_TRUE(writeKeyObjectSelection(folder.file("key.dcm")));
    ASSERT_TRUE(writeEncapsulatedPdf(folder.file("report-pdf.dcm")));
    ASSERT_TRUE(writeRawData(folder.file("raw.dcm")));
    // Not DICOM at all, so it is reported in a note of its own and left out of the count of 6
    // below.
    writeText(folder.file("notes.txt"), "the patient moved\n");
    const LoadedVolume loaded = DicomSeriesReader::read(folder.path());
    EXPECT_EQ(loaded.volume->getDimensionZ(), 4u);
    EXPECT_THAT(loaded.info.notes, Contains(HasSubstr("1 file that is not a DICOM image was skipped (notes.txt)")));
    // Stays empty when no note matches, and the check after the loop then fails.
    std::string note;
    for (const std::string& n : loaded.info.notes) {
        if (n.find("not grey images") != std::string::npos) note = n;
    }
    EXPECT_THAT(note, HasSubstr(folder.path() + ": 6 DICOM files that are not grey images of a series were skipped: "));
    for (const char* name : {"capture.dcm", "report.dcm", "state.dcm", "key.dcm", "report-pdf.dcm", "raw.dcm"}) {
        // The second search starts one character after the first hit, so it finds only a
        // repetition. If the name is missing, npos + 1 wraps to 0 and that search finds nothing
        // either, leaving just the first failure.
        const std::size_t first = note.find(name);
        EXPECT_NE(first, std::string::npos) << name;
        EXPECT_EQ(note.find(name, first + 1), std::string::npos) << name << " is named twice: " << note;
    }
}

// A folder of nothing a volume can be read from is refused, and the message says what it held.
TEST(DicomForeignObjectsTogether, AFolderOfNothingReadableIsRefusedNamingWhatItHeld)
{
    TemporaryFolder folder;
    ASSERT_TRUE(writeStructuredReport(folder.file("report.dcm")));
    ASSERT_TRUE(writeEncapsulatedPdf(folder.file("report-pdf.dcm")));
    writeBytes(folder.file("deep.dcm"), nestedSequences(NestingCase{"", 6000, false, false, false, false}));
    writeText(folder.file("notes.txt"), "the patient moved\n");
    // Reading and listing must refuse the folder with the same message. The vector of
    // std::function is needed because each lambda has a type of its own.
    for (const auto& read : std::vector<std::function<void()>>{[&] { DicomSeriesReader::read(folder.path()); },
                                                               [&] { DicomSeriesReader::listSeries(folder.path()); }}) {
        try {
            read();
            // ADD_FAILURE lets the loop go on to the second call, where FAIL would end the test.
            ADD_FAILURE() << "no exception";
        } catch (const RuntimeException& e) {
            // The 4 files looked at include notes.txt, although only the three DICOM files are
            // expected by name.
            EXPECT_THAT(e.getMessage(), AllOf(HasSubstr(folder.path() + ": no DICOM images in the folder (4 files looked at; "),
                                              HasSubstr("structured report: report.dcm"),
                                              HasSubstr("encapsulated PDF: report-pdf.dcm"),
                                              HasSubstr("sequences nested more than 128 levels deep: deep.dcm")));
            // The message lists several files but must stay on one line.
            EXPECT_EQ(e.getMessage().find('\n'), std::string::npos);
        }
    }
}

// An object read by its own path. The message is the text expected right after that path and a
// colon.
struct AloneCase {
    const char* name;
    ObjectMaker make;
    const char* file;
    const char* message;
};

class DicomForeignObjectAlone : public ::testing::TestWithParam<AloneCase> {};

// Named alone, an object that is not a grey image is refused, saying what it is.
TEST_P(DicomForeignObjectAlone, IsRefusedSayingWhatItIs)
{
    TemporaryFolder folder;
    if (!GetParam().make(folder)) GTEST_SKIP() << "not installed";
    try {
        VolumeReader::read(folder.file(GetParam().file));
        FAIL() << "no exception";
    } catch (const RuntimeException& e) {
        EXPECT_THAT(e.getMessage(), HasSubstr(folder.file(GetParam().file) + ": " + GetParam().message));
        // Compares the text of the class name, not the pointers, and so pins down which kind of
        // RuntimeException was thrown.
        EXPECT_STREQ(e.getClassName(), com::velorn::volumeio::kIOException);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Objects, DicomForeignObjectAlone,
    ::testing::Values(
        AloneCase{"PydicomColourCapture",
                  [](const TemporaryFolder& f) { return copyPydicomFile("SC_rgb_small_odd.dcm", f.file("sc.dcm")); }, "sc.dcm",
                  "colour images (3 samples per pixel) are not supported"},
        AloneCase{"StructuredReport", [](const TemporaryFolder& f) { return writeStructuredReport(f.file("sr.dcm")); },
                  "sr.dcm", "this DICOM object is a structured report, not a grey image"},
        AloneCase{"EncapsulatedPdf", [](const TemporaryFolder& f) { return writeEncapsulatedPdf(f.file("pdf.dcm")); },
                  "pdf.dcm", "this DICOM object is an encapsulated PDF, not a grey image"},
        AloneCase{"Dicomdir",
                  [](const TemporaryFolder& f) {
                      // The DICOMDIR is made from the folder, so a series is written first. Naming
                      // the DICOMDIR must still be refused, even with readable slices beside it.
                      writeCtSeries(f.path());
                      return writeDicomdirOf(f.path());
                  },
                  "DICOMDIR", "this DICOM object is a DICOMDIR, not a grey image"}),
    [](const ::testing::TestParamInfo<AloneCase>& info) { return std::string(info.param.name); });

// pydicom's CT_small.dcm beside its package's other test files (colour captures, reports, RT
// objects, damaged and truncated files, files without a meta header): named alone it is read,
// its neighbours skipped.
TEST(DicomForeignObjectsTogether, PydicomsCtSliceReadsWhereItLies)
{
    const std::string ct = kPydicomFiles + "/CT_small.dcm";
    if (!fs::exists(ct)) GTEST_SKIP() << ct << " is not installed (python3-pydicom)";
    // Read in place and not from a copy, so that the package's other files are its neighbours and
    // show up in the notes checked below.
    const LoadedVolume loaded = VolumeReader::read(ct);
    EXPECT_EQ(loaded.volume->getDimensions(), (GxVector3D<unsigned int>(128, 128, 1)));
    EXPECT_EQ(loaded.volume->getModality().getCode(), "CT");
    EXPECT_EQ(loaded.info.seriesInstanceUid, "1.3.6.1.4.1.5962.1.3.1.1.20040119072730.12322");
    // AllOf inside Contains requires both texts in the same note.
    EXPECT_THAT(loaded.info.notes, Contains(AllOf(HasSubstr("colour image (RGB): "), HasSubstr("SC_rgb_small_odd.dcm"))));
    EXPECT_THAT(loaded.info.notes, Contains(HasSubstr("structured report: ")));
}

// A localizer, and images of another size or orientation, in the Series Instance UID of a
// series are listed as series of their own, never mixed into the volume; each reads by its
// number or by one of its files.
TEST(DicomSeriesStacks, ALocalizerOrAnotherGeometryIsASeriesOfItsOwn)
{
    TemporaryFolder folder;
    writeCtSeries(folder.path());
    std::vector<DicomSlice> others = ctSlices();
    // The three variants are copies of CT slices and keep their Series Instance UID, so only the
    // changed fields can set them apart.
    DicomSlice localizer = others[0];
    // The doubled backslash is one in the file, where DICOM uses it to separate values; the image
    // type thus has three values, the third being LOCALIZER.
    localizer.extra += "(0008,0008) CS [ORIGINAL\\PRIMARY\\LOCALIZER]\n";
    // Entries 0 to 2 give the direction of a row and 3 to 5 that of a column, so the column now
    // points along negative z.
    localizer.orientation[4] = 0; // coronal
    localizer.orientation[5] = -1;
    // Still 6 x 5 = 30 pixels, so the size does not tell it from the series.
    localizer.pixels.assign(30, 7);
    DicomSlice small = others[1];
    small.columns = 3;
    small.rows = 2;
    // The pixel count has to follow the new size: 3 x 2 = 6.
    small.pixels.assign(6, 9);
    DicomSlice tilted = others[2];
    // Row (0.8, 0.6) and column (-0.6, 0.8) stay of length 1, as 0.64 + 0.36 = 1, and at right
    // angles, as -0.48 + 0.48 = 0. The orientation is therefore valid, only turned within the
    // slice plane.
    tilted.orientation[0] = 0.8;
    tilted.orientation[1] = 0.6;
    tilted.orientation[3] = -0.6;
    tilted.orientation[4] = 0.8;
    // The names given here differ from those of the slices already in the folder, so nothing is
    // overwritten.
    writeDicomSeries(folder.path(), {localizer, small, tilted}, {"scout.dcm", "small.dcm", "tilted.dcm"});

    const auto list = DicomSeriesReader::listSeries(folder.path());
    // An ASSERT because the entries are indexed next. The order expected is not that of writing:
    // the four-slice stack comes first and the localizer last.
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0].images, 4u);
    EXPECT_EQ(list[0].stackDescription, "");
    EXPECT_EQ(list[1].stackDescription, "3 x 2 pixels");
    EXPECT_EQ(list[2].stackDescription, "another orientation");
    EXPECT_EQ(list[3].stackDescription, "localizer");
    for (const auto& s : list) EXPECT_EQ(s.seriesInstanceUid, kCtSeries);

    const LoadedVolume series = DicomSeriesReader::read(folder.path());
    EXPECT_EQ(series.volume->getDimensions(), (GxVector3D<unsigned int>(6, 5, 4)));
    // This index counts from 0, while the numbers in the notes and those passed to read count from
    // 1: asking for "4" below gives index 3.
    EXPECT_EQ(series.info.seriesReadInFolder, 0u);
    EXPECT_THAT(series.info.notes,
                Contains(AllOf(HasSubstr("make 4 stacks that do not stack into one volume"),
                               HasSubstr("the others are listed as series 2 (3 x 2 pixels, 1 image), 3 (another orientation, "
                                         "1 image), 4 (localizer, 1 image)"))));
    // All four stacks share this UID, and it must pick the full CT stack.
    EXPECT_EQ(DicomSeriesReader::read(folder.path(), kCtSeries).volume->getDimensionZ(), 4u);
    const LoadedVolume scout = DicomSeriesReader::read(folder.path(), "4");
    // The stored 7 comes back with the CT offset applied: 7 - 1024 = -1017.
    EXPECT_EQ(physicalValue(*scout.volume, 0, 0, 0), 7 - 1024);
    EXPECT_EQ(scout.info.seriesReadInFolder, 3u);
    // Naming a file selects the stack it belongs to, here the second in the list, and not the
    // largest one.
    const LoadedVolume named = VolumeReader::read(folder.file("small.dcm"));
    EXPECT_EQ(named.volume->getDimensions(), (GxVector3D<unsigned int>(3, 2, 1)));
    EXPECT_EQ(named.info.seriesReadInFolder, 1u);
    EXPECT_EQ(VolumeReader::read(folder.file("slice-003.dcm")).volume->getDimensionZ(), 4u);
}

// A damaged file that may belong to the series read (its UID says so, or it says nothing) still
// refuses it: the series would be read with a slice missing.
TEST(DicomSeriesStacks, ADamagedFileThatMayBeOfTheSeriesRefusesIt)
{
    TemporaryFolder folder;
    writeCtSeries(folder.path());
    std::vector<char> bytes = readBytes(folder.file("slice-002.dcm"));
    // Only the last 20 bytes go, so the file still starts like the slice it was.
    bytes.resize(bytes.size() - 20);
    writeBytes(folder.file("slice-002.dcm"), bytes);
    // The second path is an undamaged slice. It must fail too, with a message naming
    // slice-002.dcm, since reading one slice brings in its whole series.
    for (const std::string& path : {folder.path(), folder.file("slice-001.dcm")}) {
        try {
            VolumeReader::read(path);
            ADD_FAILURE() << path << ": no exception";
        } catch (const RuntimeException& e) {
            EXPECT_THAT(e.getMessage(), HasSubstr("slice-002.dcm: this DICOM slice cannot be read: the file is damaged or truncated"));
        }
    }
}

} // namespace
