/*
 * Writes small cine objects with DicomCineWriter and reads them back with independent command line
 * tools and with the project's own reader. Synthetic frames go in through addFrames, finish makes
 * the file appear under its name, and the tests then compare attributes, UIDs and pixels with what
 * was put in. Further tests cover the defaults used without a source study, refused arguments and
 * abandoned writers, and the identity elements that DicomSeriesReader keeps from a series. Files
 * live in a temporary folder per test, whose listing also shows whether leftovers remain.
 */
#include "VolumeFileFixtures.h"

#include <vlVolumeIO/DicomCineWriter.h>
#include <vlVolumeIO/DicomSeriesReader.h>
#include <vlVolumeIO/VolumeReader.h>

#include <vlCore/Throwable.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

using com::velorn::RuntimeException;
using com::velorn::volumeio::DicomCineWriter;
using com::velorn::volumeio::DicomIdentity;
using com::velorn::volumeio::LoadedVolume;
using com::velorn::volumeio::VolumeReader;
using namespace io_fixtures;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

namespace {

// A UID as DICOM defines it: dot-separated decimal components without leading zeros, the first
// one 0, 1 or 2.
bool isDicomUid(const std::string& uid)
{
    if (uid.empty() || uid[0] < '0' || uid[0] > '2') return false;
    std::size_t start = 0;
    int components = 0;
    // The condition includes start == size so that a trailing dot is caught: for "1.2." the last
    // round begins at 4, finds an empty part and returns false.
    while (start <= uid.size()) {
        // Without a further dot, find gives npos; min turns that into the end of the text, so the
        // last component is checked too and start then passes the end and stops the loop.
        const std::size_t dot = std::min(uid.find('.', start), uid.size());
        const std::string part = uid.substr(start, dot - start);
        // A single "0" is a valid component, while "02" is not.
        if (part.empty() || (part.size() > 1 && part[0] == '0')) return false;
        for (char c : part)
            if (c < '0' || c > '9') return false;
        ++components;
        start = dot + 1;
    }
    // One number alone, such as "1", is no UID here; "1.2" is the shortest form that passes.
    return components >= 2;
}

// Makes the pixels of one test frame, with the channels interleaved. The frame number shifts the
// values by 29, so frames written in the wrong order or twice would not compare equal. For i = 10
// in frame 1 the value is 70 + 29 + 2 = 101; larger sums wrap at 256.
std::vector<std::uint8_t> pattern(unsigned int width, unsigned int height, unsigned int channels, unsigned int frame)
{
    std::vector<std::uint8_t> pixels(std::size_t(width) * height * channels);
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>((i * 7 + frame * 29 + i / 5) & 0xff);
    return pixels;
}

// The value dcmdump prints for a tag ("(0018,0040) IS [17]" gives "17"), or "missing".
std::string dumped(const std::string& dump, const std::string& tag)
{
    // Takes the first line that holds the tag followed by a space, so a tag that occurs more than
    // once is judged by its first occurrence.
    const std::size_t at = dump.find(tag + " ");
    if (at == std::string::npos) return "missing";
    // "(gggg,eeee) VR value  # length, ...": the value starts after the VR.
    const std::size_t value = at + tag.size() + 4, end = dump.find('\n', at);
    if (dump.compare(value, 1, "[") == 0) return dump.substr(value + 1, dump.find(']', value) - value - 1);
    // dcmdump prints a UID it knows as "=" and a name; the name ends at the next space.
    if (dump.compare(value, 1, "=") == 0) return dump.substr(value + 1, dump.find(' ', value) - value - 1);
    // An attribute that is present but empty must be told from a missing one. Other values in
    // parentheses, such as the tag in a Frame Increment Pointer, fall through to the last line.
    if (dump.compare(value, 1, "(") == 0 && dump.compare(value, 9, "(no value") == 0) return "no value";
    // Bare values, such as the numbers of US elements, end at the next space or at the end of the
    // line, whichever comes first.
    return dump.substr(value, std::min(dump.find(' ', value), end) - value);
}

// The frames that DCMTK's dcm2pnm decodes, as raw PGM or PPM files, without their headers.
std::vector<std::vector<std::uint8_t>> framesByDcm2pnm(const std::string& path, const std::string& folder,
                                                       unsigned int frameCount, std::size_t frameSize)
{
    const CommandResult r = runCommand(shellQuote(VLMIP_DCM2PNM) + " --all-frames " + shellQuote(path) + " " +
                                       shellQuote(folder + "/frame"));
    // A failure is recorded without stopping the test and the frames found so far are returned, so
    // the caller has to check the count before it indexes them.
    std::vector<std::vector<std::uint8_t>> frames;
    if (r.exitCode != 0) {
        ADD_FAILURE() << "dcm2pnm failed: " << r.err;
        return frames;
    }
    for (unsigned int f = 0; f < frameCount; ++f) {
        std::vector<char> bytes;
        // Grey frames come out as PGM and colour frames as PPM; the second ending is tried if the
        // first gave no bytes.
        for (const char* ending : {".pgm", ".ppm"}) {
            if (bytes.empty()) bytes = readBytes(folder + "/frame." + std::to_string(f) + ending);
        }
        if (bytes.size() < frameSize) {
            ADD_FAILURE() << "dcm2pnm wrote no frame " << f;
            return frames;
        }
        // The pixels are the last frameSize bytes of the file, so the header, whose length varies,
        // need not be parsed.
        frames.emplace_back(bytes.end() - static_cast<std::ptrdiff_t>(frameSize), bytes.end());
    }
    return frames;
}

// The identity elements a source study would supply. The tests look for these same values in the
// written file, and the study UID (0020,000d) must be taken over unchanged while the series and
// instance UIDs are new.
DicomIdentity janeDoe()
{
    DicomIdentity identity;
    identity.elements = {{0x0008, 0x0005, "ISO_IR 100"},
                         {0x0010, 0x0010, "Doe^Jane"},
                         {0x0010, 0x0020, "P-0042"},
                         {0x0020, 0x000d, "1.2.826.0.1.3680043.2.1125.77"},
                         {0x0008, 0x0050, "ACC7"},
                         {0x0008, 0x1030, "CT angio abdomen"}};
    return identity;
}

// One pixel format to write, with the names that the outside tools must report for it.
struct CineCase {
    const char* name;
    unsigned int channels;
    const char* sopClass;        // as dcmdump names it
    const char* mediaStorage;    // as gdcminfo names it
    const char* photometric;
};

class DicomCineFormats : public ::testing::TestWithParam<CineCase> {};

// DCMTK's and GDCM's tools read the object back, and so does this project's reader: grey frames
// as the slices of a volume (with a note that the object has no patient geometry), RGB frames
// refused as colour.
TEST_P(DicomCineFormats, DcmtkGdcmAndTheReaderReadTheFramesTheRateAndTheStudyBack)
{
    const CineCase& c = GetParam();
    TemporaryFolder folder;
    const std::string path = folder.file("cine.dcm");
    // Width and height differ so that swapped rows and columns would show in the attributes and in
    // the pixels.
    const unsigned int width = 21, height = 13, count = 4;
    std::vector<std::vector<std::uint8_t>> frames;
    for (unsigned int f = 0; f < count; ++f) frames.push_back(pattern(width, height, c.channels, f));
    std::string series, instance;
    {
        // The block ends the life of the writer and of the capture before anything reads the file,
        // so the checks below see what is left once the writer is gone.
        DicomCineWriter::Description about;
        about.identity = janeDoe();
        about.modality = "CT";
        about.seriesDescription = "MIP 0-270/90";
        // 16.67 frames a second make a frame time of exactly 1000 * 3 / 50 = 60 ms, but the cine
        // rate is a whole number and becomes 17.
        about.framesPerSecond = 50.0 / 3.0;
        StandardErrorCapture captured;
        DicomCineWriter cine(path, width, height, c.channels, about, count);
        // One frame, then three in a second call: frames must be appended in order across calls,
        // however they are grouped.
        cine.addFrames({frames[0].data()});
        cine.addFrames({frames[1].data(), frames[2].data(), frames[3].data()});
        // Until finish, the target name must not exist, so nobody can pick up a half-written
        // object.
        EXPECT_THAT(folder.entries(), Not(::testing::Contains("cine.dcm")));
        cine.finish();
        EXPECT_THAT(captured.text(), IsEmpty());
        series = cine.getSeriesInstanceUid();
        instance = cine.getSopInstanceUid();
        EXPECT_EQ(cine.getStudyInstanceUid(), "1.2.826.0.1.3680043.2.1125.77");
    }
    // Exactly one entry: any working file of the writer must be gone. This has to come before
    // dcm2pnm, which puts its decoded frames into the same folder.
    EXPECT_THAT(folder.entries(), ElementsAre("cine.dcm"));

    const CommandResult dump = runCommand(shellQuote(VLMIP_DCMDUMP) + " " + shellQuote(path));
    ASSERT_EQ(dump.exitCode, 0) << dump.err;
    const std::string& d = dump.out;
    EXPECT_EQ(dumped(d, "(0008,0016)"), c.sopClass);
    EXPECT_EQ(dumped(d, "(0028,0008)"), "4") << "Number of Frames";
    EXPECT_EQ(dumped(d, "(0028,0010)"), "13");
    EXPECT_EQ(dumped(d, "(0028,0011)"), "21");
    EXPECT_EQ(dumped(d, "(0028,0002)"), std::to_string(c.channels));
    EXPECT_EQ(dumped(d, "(0028,0100)"), "8");
    EXPECT_EQ(dumped(d, "(0028,0004)"), c.photometric);
    EXPECT_EQ(dumped(d, "(0018,1063)"), "60") << "Frame Time in ms";
    EXPECT_EQ(dumped(d, "(0018,0040)"), "17") << "Cine Rate";
    EXPECT_EQ(dumped(d, "(0028,0009)"), "(0018,1063)") << "Frame Increment Pointer: Frame Time";
    EXPECT_EQ(dumped(d, "(5200,9230)"), "missing") << "no made-up positions";
    EXPECT_EQ(dumped(d, "(0008,0005)"), "ISO_IR 100");
    EXPECT_EQ(dumped(d, "(0010,0010)"), "Doe^Jane");
    EXPECT_EQ(dumped(d, "(0010,0020)"), "P-0042");
    EXPECT_EQ(dumped(d, "(0008,0050)"), "ACC7");
    EXPECT_EQ(dumped(d, "(0008,1030)"), "CT angio abdomen");
    EXPECT_EQ(dumped(d, "(0008,0060)"), "CT");
    EXPECT_EQ(dumped(d, "(0008,0064)"), "WSD");
    EXPECT_EQ(dumped(d, "(0008,103e)"), "MIP 0-270/90");
    EXPECT_EQ(dumped(d, "(0020,000d)"), "1.2.826.0.1.3680043.2.1125.77") << "the study it came from";
    EXPECT_EQ(dumped(d, "(0020,000e)"), series);
    EXPECT_EQ(dumped(d, "(0008,0018)"), instance);
    EXPECT_EQ(dumped(d, "(0002,0003)"), instance) << "the meta header names the same instance";
    // DICOM limits a UID to 64 characters. Neither new UID may repeat that of the study.
    for (const std::string& u : {series, instance}) {
        EXPECT_TRUE(isDicomUid(u)) << u;
        EXPECT_LE(u.size(), 64u);
        EXPECT_NE(u, "1.2.826.0.1.3680043.2.1125.77");
    }
    EXPECT_NE(series, instance);

    // The frame size of frames[0] includes the channels: 21 * 13 = 273 bytes for grey and 819 for
    // RGB.
    const auto decoded = framesByDcm2pnm(path, folder.path(), count, frames[0].size());
    ASSERT_EQ(decoded.size(), count);
    for (unsigned int f = 0; f < count; ++f) EXPECT_EQ(decoded[f], frames[f]) << "frame " << f << " as dcm2pnm reads it";

    const CommandResult info = runCommand(shellQuote(VLMIP_GDCMINFO) + " " + shellQuote(path));
    ASSERT_EQ(info.exitCode, 0) << info.err;
    EXPECT_THAT(info.out, HasSubstr(std::string("MediaStorage is ") + c.mediaStorage));
    EXPECT_THAT(info.out, HasSubstr("Dimensions: (21,13,4)"));
    EXPECT_THAT(info.out, HasSubstr("SamplesPerPixel    :" + std::to_string(c.channels)));
    const CommandResult gdcmDump = runCommand(shellQuote(VLMIP_GDCMDUMP) + " " + shellQuote(path));
    ASSERT_EQ(gdcmDump.exitCode, 0) << gdcmDump.err;
    EXPECT_THAT(gdcmDump.out, HasSubstr(series));

    if (c.channels == 3) {
        // EXPECT_THROW checks the type alone, so the inner handler looks at the message first and
        // throws the exception on.
        EXPECT_THROW(
            try { VolumeReader::read(path); } catch (const RuntimeException& e) {
                EXPECT_THAT(e.getMessage(), HasSubstr("colour images (3 samples per pixel) are not supported"));
                throw;
            },
            RuntimeException);
        // The colour case ends here, since there is no volume to compare.
        return;
    }
    // From here on there is one byte per pixel, so pixel (x, y) of a frame is at y * width + x and
    // the frame number is the slice index.
    const LoadedVolume read = VolumeReader::read(path);
    const auto& v = *read.volume;
    ASSERT_EQ(v.getDimensions(), (GxVector3D<unsigned int>(width, height, count)));
    for (unsigned int f = 0; f < count; ++f)
        for (unsigned int y = 0; y < height; ++y)
            for (unsigned int x = 0; x < width; ++x)
                ASSERT_EQ(physicalValue(v, x, y, f), frames[f][y * width + x]) << x << ", " << y << ", frame " << f;
    EXPECT_EQ(read.info.seriesInstanceUid, series);
    EXPECT_EQ(read.info.seriesDescription, "MIP 0-270/90");
    EXPECT_EQ(read.info.dicomIdentity.find(0x0010, 0x0010), "Doe^Jane");
    // ElementsAre demands this note and no other.
    EXPECT_THAT(read.info.notes, ElementsAre(HasSubstr("the 4 frames of this MultiframeGrayscaleByteSecondaryCaptureImageStorage "
                                                       "carry no patient geometry")));
}

// The test names end in Grey and Rgb, taken from the name field; the name must stay unique and
// free of spaces for GoogleTest.
INSTANTIATE_TEST_SUITE_P(
    Frames, DicomCineFormats,
    ::testing::Values(CineCase{"Grey", 1, "MultiframeGrayscaleByteSecondaryCaptureImageStorage",
                               "1.2.840.10008.5.1.4.1.1.7.2", "MONOCHROME2"},
                      CineCase{"Rgb", 3, "MultiframeTrueColorSecondaryCaptureImageStorage",
                               "1.2.840.10008.5.1.4.1.1.7.4", "RGB"}),
    [](const ::testing::TestParamInfo<CineCase>& info) { return std::string(info.param.name); });

// Two writers with an empty description must each make up a study UID, and the two must differ.
// The dump then shows the defaults: modality OT and a frame time of 1000 / 25 = 40 ms.
TEST(DicomCineWriter, WithoutADicomSourceItStartsAStudyOfItsOwn)
{
    TemporaryFolder folder;
    const std::vector<std::uint8_t> frame = pattern(8, 8, 1, 0);
    std::string studies[2];
    for (int i = 0; i < 2; ++i) {
        DicomCineWriter cine(folder.file("c" + std::to_string(i) + ".dcm"), 8, 8, 1, DicomCineWriter::Description{});
        cine.addFrames({frame.data()});
        cine.finish();
        studies[i] = cine.getStudyInstanceUid();
    }
    EXPECT_NE(studies[0], studies[1]);
    const CommandResult dump = runCommand(shellQuote(VLMIP_DCMDUMP) + " " + shellQuote(folder.file("c0.dcm")));
    ASSERT_EQ(dump.exitCode, 0) << dump.err;
    EXPECT_EQ(dumped(dump.out, "(0020,000d)"), studies[0]);
    EXPECT_EQ(dumped(dump.out, "(0008,0060)"), "OT");
    EXPECT_EQ(dumped(dump.out, "(0018,1063)"), "40") << "25 frames a second";
    EXPECT_EQ(dumped(dump.out, "(0010,0010)"), "no value") << "type 2: present and empty";
}

// All cases share one folder, so the single check at the end covers refused constructors as well
// as writers destroyed without a successful finish, including any working files they made.
TEST(DicomCineWriter, BadArgumentsAndUnfinishedObjectsLeaveNoFile)
{
    TemporaryFolder folder;
    const std::vector<std::uint8_t> frame = pattern(8, 8, 1, 0);
    EXPECT_THROW(DicomCineWriter(folder.file("a.dcm"), 0, 8, 1, {}), RuntimeException);
    // Rows and Columns are 16-bit in DICOM, so 70000 does not fit below the limit of 65535.
    EXPECT_THROW(DicomCineWriter(folder.file("a.dcm"), 8, 70000, 1, {}), RuntimeException);
    EXPECT_THROW(DicomCineWriter(folder.file("a.dcm"), 8, 8, 4, {}), RuntimeException);
    DicomCineWriter::Description stopped;
    // A rate of zero would leave no finite frame time.
    stopped.framesPerSecond = 0.0;
    EXPECT_THROW(DicomCineWriter(folder.file("a.dcm"), 8, 8, 1, stopped), RuntimeException);
    EXPECT_THROW(DicomCineWriter(folder.file("missing/a.dcm"), 8, 8, 1, {}), RuntimeException);
    {
        // This writer has a frame but is never finished; its destruction must not leave an object
        // behind.
        DicomCineWriter cine(folder.file("b.dcm"), 8, 8, 1, {});
        cine.addFrames({frame.data()});
    }
    {
        DicomCineWriter cine(folder.file("c.dcm"), 8, 8, 1, {});
        // An object without frames cannot be finished, and a null frame pointer is refused instead
        // of read.
        EXPECT_THROW(cine.finish(), RuntimeException) << "no frame";
        EXPECT_THROW(cine.addFrames({nullptr}), RuntimeException);
    }
    EXPECT_THAT(folder.entries(), IsEmpty());
}

// Writes two slices with the same patient and study elements and expects the reader to hand them
// on in dicomIdentity, the same structure the cine writer takes as its input.
TEST(DicomSeriesReader, KeepsThePatientAndStudyOfTheSeries)
{
    TemporaryFolder folder;
    std::vector<DicomSlice> slices(2);
    for (int z = 0; z < 2; ++z) {
        DicomSlice& s = slices[z];
        s.rows = 2;
        s.columns = 3;
        // The slices are 1 mm apart, so the two files have distinct positions and can form a
        // volume.
        s.position[2] = z;
        s.pixels.assign(6, 100 + z);
        s.instance = z + 1;
        s.extra = "(0008,0005) CS [ISO_IR 100]\n(0010,0010) PN [Doe^Jane]\n(0010,0020) LO [P-0042]\n"
                  "(0008,0050) SH [ACC7]\n(0008,0020) DA [20240102]\n";
    }
    writeDicomSeries(folder.path(), slices);
    const auto loaded = com::velorn::volumeio::DicomSeriesReader::read(folder.path());
    const DicomIdentity& identity = loaded.info.dicomIdentity;
    EXPECT_EQ(identity.find(0x0010, 0x0010), "Doe^Jane");
    EXPECT_EQ(identity.find(0x0010, 0x0020), "P-0042");
    EXPECT_EQ(identity.find(0x0008, 0x0050), "ACC7");
    EXPECT_EQ(identity.find(0x0008, 0x0020), "20240102");
    EXPECT_EQ(identity.find(0x0008, 0x0005), "ISO_IR 100");
    EXPECT_EQ(identity.find(0x0020, 0x000d), "1.2.826.0.1.3680043.2.1125.77");
    // find answers an absent element with an empty string, not with an exception.
    EXPECT_EQ(identity.find(0x0010, 0x0040), "") << "not in the files";
}

} // namespace
