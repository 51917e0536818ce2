// The volumes of one 4-D NIfTI file read one after another through a reader object
// (NiftiReader's, VolumeSequenceReader's) are what a read of each volume alone gives, in any
// order, and a truncated or damaged compressed file gives each read what a read alone gives.
#include "VolumeFileFixtures.h"

#include <vlVolumeIO/NiftiReader.h>
#include <vlVolumeIO/VolumeReader.h>
#include <vlVolumeIO/VolumeSequenceReader.h>

#include <vlCore/Throwable.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <stdexcept>

using com::velorn::RuntimeException;
using com::velorn::volumeio::LoadedVolume;
using com::velorn::volumeio::NiftiReader;
using com::velorn::volumeio::VolumeReader;
using com::velorn::volumeio::VolumeReadOptions;
using com::velorn::volumeio::VolumeReadProgress;
using com::velorn::volumeio::VolumeSequenceReader;
using namespace io_fixtures;
using ::testing::HasSubstr;

namespace {

constexpr unsigned int kNx = 9, kNy = 7, kNz = 5, kVolumes = 6;

// Six volumes, 1.5 s apart, each value telling its voxel and volume apart.
NiftiFixture fourDimensional(int datatype, int niftiType)
{
    NiftiFixture f;
    f.dims = {kNx, kNy, kNz, kVolumes};
    f.datatype = datatype;
    f.niftiType = niftiType;
    for (unsigned int t = 0; t < kVolumes; ++t)
        for (unsigned int i = 0; i < kNx * kNy * kNz; ++i) f.values.push_back(1000.0 * t + i - 300.0);
    f.qformCode = NIFTI_XFORM_SCANNER_ANAT;
    f.timeStep = 1.5;
    f.timeUnits = NIFTI_UNITS_SEC;
    return f;
}

// Every voxel, the geometry and what the info says, as read alone gives them.
void expectSame(const LoadedVolume& alone, const LoadedVolume& inTurn, const std::string& where)
{
    const auto& a = *alone.volume;
    const auto& b = *inTurn.volume;
    ASSERT_EQ(a.getDimensions(), b.getDimensions()) << where;
    EXPECT_EQ(a.getSpacing(), b.getSpacing()) << where;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(a.getIndexToPatientMatrix()(r, c), b.getIndexToPatientMatrix()(r, c)) << where;
    EXPECT_EQ(a.getModality().getCode(), b.getModality().getCode()) << where;
    for (unsigned int z = 0; z < a.getDimensionZ(); ++z)
        for (unsigned int y = 0; y < a.getDimensionY(); ++y)
            for (unsigned int x = 0; x < a.getDimensionX(); ++x)
                ASSERT_EQ(physicalValue(a, x, y, z), physicalValue(b, x, y, z)) << where << " at " << x << ", " << y << ", " << z;
    const auto& i = alone.info;
    const auto& j = inTurn.info;
    EXPECT_EQ(i.format, j.format) << where;
    EXPECT_EQ(i.sourceDatatype, j.sourceDatatype) << where;
    EXPECT_EQ(i.volumesInFile, j.volumesInFile) << where;
    EXPECT_EQ(i.volumeRead, j.volumeRead) << where;
    EXPECT_EQ(i.volumeLabels, j.volumeLabels) << where;
    EXPECT_EQ(i.valuesExact, j.valuesExact) << where;
    EXPECT_EQ(i.hasFileValueRange, j.hasFileValueRange) << where;
    EXPECT_EQ(i.fileValueMinimum, j.fileValueMinimum) << where;
    EXPECT_EQ(i.fileValueMaximum, j.fileValueMaximum) << where;
    EXPECT_EQ(i.notes, j.notes) << where;
}

// What a read of volume alone throws, or "" when it reads.
std::string refusalAlone(const std::string& path, std::uint64_t volume)
{
    try {
        NiftiReader::read(path, "", volume);
        return "";
    } catch (const RuntimeException& e) {
        return e.getMessage();
    }
}

const std::vector<std::vector<std::uint64_t>> kOrders = {
    {0, 1, 2, 3, 4, 5}, {5, 4, 3, 2, 1, 0}, {3, 0, 5, 1, 1, 4, 2, 3}, {2, 5}};

struct FileForm {
    const char* name;
    const char* file;
    int niftiType;
};

std::ostream& operator<<(std::ostream& out, const FileForm& f) { return out << f.name; }

class NiftiVolumesInTurn : public ::testing::TestWithParam<FileForm> {};

TEST_P(NiftiVolumesInTurn, AreTheVolumesReadAloneInEveryOrder)
{
    const FileForm& form = GetParam();
    for (const int datatype : {NIFTI_TYPE_INT16, NIFTI_TYPE_FLOAT32}) {
        TemporaryFolder folder;
        writeNifti(folder.file(form.file), fourDimensional(datatype, form.niftiType));
        const std::string path = folder.file(form.file);
        std::vector<LoadedVolume> alone;
        for (std::uint64_t t = 0; t < kVolumes; ++t) alone.push_back(NiftiReader::read(path, "MR", t));
        ASSERT_EQ(alone[3].info.volumeLabels.size(), kVolumes);
        EXPECT_EQ(alone[3].info.volumeLabels[3], "t = 4.5 s");
        for (const auto& order : kOrders) {
            NiftiReader file(path, "MR");
            VolumeReadOptions options;
            options.modality = "MR";
            VolumeSequenceReader study(path, options);
            for (const std::uint64_t t : order) {
                const std::string where = std::string(form.name) + ", datatype " + std::to_string(datatype) +
                                          ", volume " + std::to_string(t) + " of order starting " +
                                          std::to_string(order[0]);
                expectSame(alone[t], file.readVolume(t), where);
                expectSame(alone[t], study.read(t), where + ", as a study");
            }
            EXPECT_EQ(file.getVolumeCount(), kVolumes);
        }
        // Not asking for a volume reads the first and says it was used, as read does.
        NiftiReader file(path, "MR");
        expectSame(NiftiReader::read(path, "MR"), file.readVolume(std::nullopt), "the volume not asked for");
        EXPECT_EQ(refusalAlone(path, kVolumes), [&] {
            try {
                file.readVolume(kVolumes);
                return std::string();
            } catch (const RuntimeException& e) {
                return e.getMessage();
            }
        }());
    }
}

INSTANTIATE_TEST_SUITE_P(Files, NiftiVolumesInTurn,
                         ::testing::Values(FileForm{"Nifti1", "a.nii", NIFTI_FTYPE_NIFTI1_1},
                                           FileForm{"Nifti1Compressed", "a.nii.gz", NIFTI_FTYPE_NIFTI1_1},
                                           FileForm{"Nifti1Pair", "a.hdr", NIFTI_FTYPE_NIFTI1_2},
                                           FileForm{"Nifti2Compressed", "a.nii.gz", NIFTI_FTYPE_NIFTI2_1}),
                         [](const ::testing::TestParamInfo<FileForm>& info) { return std::string(info.param.name); });

// A compressed 4-D file that is cut short or damaged: every read of the object, in any order and
// after a read that failed, gives what a read of that volume alone gives, its volume or its
// refusal.
struct Damage {
    const char* name;
    std::function<void(std::vector<char>& plain)> changePlain;      // the file's bytes before compression
    std::function<void(std::vector<char>& compressed)> changeStream; // the gzip stream's
    bool someVolumesRead; // whether any volume reads at all
};

std::ostream& operator<<(std::ostream& out, const Damage& d) { return out << d.name; }

// Six volumes of noise, 60 KiB each, so that the compressed stream goes on far beyond what the
// header's read inflates: the damage is found by the reads of the volumes.
constexpr unsigned int kNoisyNx = 48, kNoisyNy = 40, kNoisyNz = 16;

std::uint64_t volumeBytes() { return std::uint64_t(kNoisyNx) * kNoisyNy * kNoisyNz * 2; }

NiftiFixture noisyFourDimensional()
{
    NiftiFixture f;
    f.dims = {kNoisyNx, kNoisyNy, kNoisyNz, kVolumes};
    std::uint32_t state = 12345;
    for (std::uint64_t i = 0; i < volumeBytes() / 2 * kVolumes; ++i) {
        state = state * 1664525u + 1013904223u;
        f.values.push_back(static_cast<double>(state >> 20) - 2048.0);
    }
    return f;
}

class NiftiDamagedVolumesInTurn : public ::testing::TestWithParam<Damage> {};

TEST_P(NiftiDamagedVolumesInTurn, GiveEachReadWhatAReadAloneGives)
{
    const Damage& damage = GetParam();
    TemporaryFolder folder;
    writeNifti(folder.file("a.nii"), noisyFourDimensional());
    const std::string path = folder.file("a.nii.gz");
    std::vector<char> plain = readBytes(folder.file("a.nii"));
    damage.changePlain(plain);
    writeGzip(path, plain);
    std::vector<char> compressed = readBytes(path);
    damage.changeStream(compressed);
    writeBytes(path, compressed);
    std::vector<std::string> refusals;
    bool anyRead = false;
    for (std::uint64_t t = 0; t <= kVolumes; ++t) {
        refusals.push_back(refusalAlone(path, t));
        anyRead = anyRead || refusals.back().empty();
        if (!refusals.back().empty()) {
            EXPECT_THAT(refusals.back(), HasSubstr(path + ": ")) << t;
        }
    }
    EXPECT_EQ(anyRead, damage.someVolumesRead);
    EXPECT_FALSE(refusals[kVolumes].empty());

    const std::vector<std::uint64_t> orders[] = {{0, 1, 2, 3, 4, 5, 6, 0}, {6, 5, 2, 4, 0, 3, 1, 1}, {4, 2}};
    for (const auto& order : orders) {
        std::optional<NiftiReader> file;
        ASSERT_NO_THROW(file.emplace(path)) << "the damage lies beyond what the header's read inflates";
        for (const std::uint64_t t : order) {
            const std::string where = std::string(damage.name) + ", volume " + std::to_string(t) + " of order starting " +
                                      std::to_string(order[0]);
            try {
                const LoadedVolume inTurn = file->readVolume(t);
                ASSERT_EQ(refusals[t], "") << where << ": read, where a read alone is refused";
                expectSame(NiftiReader::read(path, "", t), inTurn, where);
            } catch (const RuntimeException& e) {
                EXPECT_EQ(e.getMessage(), refusals[t]) << where;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, NiftiDamagedVolumesInTurn,
    ::testing::Values(
        // A whole gzip stream of four of the six volumes the header declares.
        Damage{"FourOfSixVolumes", [](std::vector<char>& plain) { plain.resize(plain.size() - 2 * volumeBytes()); },
               [](std::vector<char>&) {}, true},
        // The stream cut in the middle of volume 3: it ends before its checksum.
        Damage{"CutInVolumeThree", [](std::vector<char>&) {}, [](std::vector<char>& gz) { gz.resize(gz.size() * 7 / 12); },
               false},
        // The checksum at the end does not match the data.
        Damage{"ChecksumMismatch", [](std::vector<char>&) {},
               [](std::vector<char>& gz) { gz[gz.size() - 8] = static_cast<char>(gz[gz.size() - 8] ^ 0x5a); }, false},
        // Compressed bytes damaged in the middle of the stream.
        Damage{"DamagedInTheMiddle", [](std::vector<char>&) {},
               [](std::vector<char>& gz) {
                   for (std::size_t i = gz.size() / 2; i < gz.size() / 2 + 16; ++i) gz[i] = static_cast<char>(~gz[i]);
               },
               false}),
    [](const ::testing::TestParamInfo<Damage>& info) { return std::string(info.param.name); });

// A read stopped by its listener leaves the object as it was: the next read gives the volume.
// Each read's progress rises to 1 over what that read goes through.
TEST(NiftiVolumesInTurnProgress, EachReadReportsToItsOwnEndAndAStoppedReadLeavesTheReaderUsable)
{
    TemporaryFolder folder;
    NiftiFixture f = fourDimensional(NIFTI_TYPE_INT16, NIFTI_FTYPE_NIFTI1_1);
    writeNifti(folder.file("a.nii.gz"), f);
    const std::string path = folder.file("a.nii.gz");
    NiftiReader file(path);
    int calls = 0;
    EXPECT_THROW(file.readVolume(2, [&](const VolumeReadProgress&) {
        if (++calls == 1) throw std::runtime_error("stop");
    }),
                 std::runtime_error);
    for (const std::uint64_t t : {2, 3, 1}) {
        std::vector<double> fractions;
        const LoadedVolume inTurn = file.readVolume(t, [&](const VolumeReadProgress& p) { fractions.push_back(p.fraction); });
        expectSame(NiftiReader::read(path, "", t), inTurn, "volume " + std::to_string(t));
        ASSERT_FALSE(fractions.empty());
        EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end())) << t;
        EXPECT_EQ(fractions.back(), 1.0) << t;
    }
}

} // namespace
