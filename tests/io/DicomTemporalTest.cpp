#include "VolumeFileFixtures.h"

#include <vlVolumeIO/DicomSeriesReader.h>
#include <vlVolumeIO/IOErrors.h>
#include <vlVolumeIO/VolumeReader.h>

#include <vlCore/Throwable.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

using com::velorn::RuntimeException;
using com::velorn::volumeio::DicomSeriesReader;
using com::velorn::volumeio::LoadedVolume;
using com::velorn::volumeio::VolumeReadOptions;
using com::velorn::volumeio::VolumeReader;
using namespace io_fixtures;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

namespace {

constexpr unsigned int kPositions = 4;
constexpr unsigned int kPhases = 3;

// The value of the slice at position z of phase p: every voxel of a slice alike, so that a
// mixed-up volume shows.
int valueOf(unsigned int phase, unsigned int z) { return static_cast<int>(100 * (phase + 1) + z); }

struct TemporalCase {
    const char* name;
    // The dump2dcm line that says when the slice at position z of phase p was taken.
    std::function<std::string(unsigned int phase, unsigned int z)> when;
    std::vector<std::string> labels;
    const char* basis;
};

class DicomTemporalSeries : public ::testing::TestWithParam<TemporalCase> {};

// A series of several phases at the same positions (written phase-major under names that sort
// against it) is split by what its slices say of time: each phase a volume, the first by
// default with a note, any other when asked, and the info says how many there are and when each
// was taken.
TEST_P(DicomTemporalSeries, SplitsIntoVolumesByWhenTheSlicesWereTaken)
{
    const TemporalCase& c = GetParam();
    std::vector<DicomSlice> slices;
    std::vector<std::string> names;
    for (unsigned int p = 0; p < kPhases; ++p) {
        for (unsigned int z = 0; z < kPositions; ++z) {
            DicomSlice s;
            s.columns = 4;
            s.rows = 3;
            s.position[2] = 3.0 * z;
            s.instance = static_cast<int>(p * kPositions + z + 1);
            s.pixels.assign(12, valueOf(p, z));
            s.extra = c.when(p, z);
            slices.push_back(s);
            names.push_back("IM" + std::to_string((p * 7 + z * 5) % 12 + 10) + "-" + std::to_string(p) + std::to_string(z));
        }
    }
    TemporaryFolder folder;
    writeDicomSeries(folder.path(), slices, names);

    const LoadedVolume first = DicomSeriesReader::read(folder.path());
    EXPECT_EQ(first.info.volumesInFile, kPhases);
    EXPECT_EQ(first.info.volumeRead, 0u);
    EXPECT_EQ(first.info.volumeLabels, c.labels);
    EXPECT_THAT(first.info.notes, Contains(HasSubstr("the series holds 3 volumes at its 4 positions, told apart by their " +
                                                     std::string(c.basis) + " (" + c.labels[0] + ", " + c.labels[1] +
                                                     ", " + c.labels[2] + "); volume 0 (" + c.labels[0] + ") is read")));
    for (unsigned int p = 0; p < kPhases; ++p) {
        VolumeReadOptions options;
        options.volume = p;
        for (const LoadedVolume& loaded : {VolumeReader::read(folder.path(), options),
                                           VolumeReader::read(folder.file(names[kPositions + 1]), options)}) {
            const auto& v = *loaded.volume;
            ASSERT_EQ(v.getDimensions(), (GxVector3D<unsigned int>(4, 3, kPositions))) << c.name << ", volume " << p;
            EXPECT_NEAR(v.getSpacing().z(), 3.0, 1e-9) << c.name;
            for (unsigned int z = 0; z < kPositions; ++z) EXPECT_EQ(physicalValue(v, 1, 2, z), valueOf(p, z)) << c.name << ", " << p;
            EXPECT_EQ(loaded.info.volumeRead, p);
            EXPECT_EQ(loaded.info.slicesInSeries, kPositions);
            EXPECT_THAT(loaded.info.notes, Not(Contains(HasSubstr("volumes at its"))));
        }
    }
    VolumeReadOptions beyond;
    beyond.volume = kPhases;
    try {
        VolumeReader::read(folder.path(), beyond);
        FAIL() << "no exception";
    } catch (const RuntimeException& e) {
        EXPECT_THAT(e.getMessage(), HasSubstr(folder.path() + ": there is no volume 3: the series holds 3 volumes (0 to 2: " +
                                              c.labels[0] + ", " + c.labels[1] + ", " + c.labels[2] + ")"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Bases, DicomTemporalSeries,
    ::testing::Values(
        TemporalCase{"TemporalPositionIdentifier",
                     [](unsigned int p, unsigned int) { return "(0020,0100) IS [" + std::to_string(p + 1) + "]\n"; },
                     {"temporal position 1", "temporal position 2", "temporal position 3"}, "Temporal Position Identifier"},
        TemporalCase{"TemporalPositionIndex",
                     [](unsigned int p, unsigned int) { return "(0020,9128) UL " + std::to_string(p + 3) + "\n"; },
                     {"temporal position 3", "temporal position 4", "temporal position 5"}, "Temporal Position Index"},
        // Trigger times of a cardiac series differ slice by slice within a phase: the phases
        // are the order of the times at each position.
        TemporalCase{"TriggerTime",
                     [](unsigned int p, unsigned int z) {
                         return "(0018,1060) DS [" + std::to_string(250 * p + 3 * z) + "]\n";
                     },
                     {"trigger time 0 ms", "trigger time 250 ms", "trigger time 500 ms"}, "Trigger Time"}),
    [](const ::testing::TestParamInfo<TemporalCase>& info) { return std::string(info.param.name); });

// Trigger times alone, one a slice and no position twice, are one volume as before.
TEST(DicomTemporalSeriesOfOneVolume, TriggerTimesOfSlicesAtDifferentPositionsDoNotSplit)
{
    std::vector<DicomSlice> slices;
    for (unsigned int z = 0; z < kPositions; ++z) {
        DicomSlice s;
        s.columns = 4;
        s.rows = 3;
        s.position[2] = 2.0 * z;
        s.pixels.assign(12, static_cast<int>(z));
        s.extra = "(0018,1060) DS [" + std::to_string(100 + 17 * z) + "]\n";
        slices.push_back(s);
    }
    TemporaryFolder folder;
    writeDicomSeries(folder.path(), slices);
    const LoadedVolume loaded = DicomSeriesReader::read(folder.path());
    EXPECT_EQ(loaded.volume->getDimensionZ(), kPositions);
    EXPECT_EQ(loaded.info.volumesInFile, 1u);
    EXPECT_THAT(loaded.info.volumeLabels, IsEmpty());
    EXPECT_THAT(loaded.info.notes, IsEmpty());
    VolumeReadOptions second;
    second.volume = 1;
    try {
        VolumeReader::read(folder.path(), second);
        FAIL() << "no exception";
    } catch (const RuntimeException& e) {
        EXPECT_THAT(e.getMessage(), HasSubstr("there is no volume 1: the series holds one volume (0)"));
    }
}

// An enhanced file of several time points: by the Temporal Position Index of each frame's Frame
// Content when it has one (whatever the order of the frames), else by the frames' order at each
// position.
TEST(DicomTemporalEnhanced, FramesSplitByTheirFrameContentOrByTheirOrderInTheFile)
{
    for (const bool indexed : {true, false}) {
        EnhancedDicomImage image;
        image.columns = 4;
        image.rows = 3;
        // Frames in the order phase 2, 0, 1 at each position when indexed; phase by phase else.
        const unsigned int order[kPhases] = {2, 0, 1};
        for (unsigned int z = 0; z < kPositions; ++z) {
            for (unsigned int i = 0; i < kPhases; ++i) {
                const unsigned int p = indexed ? order[i] : i;
                EnhancedDicomFrame f;
                f.position[2] = 2.0 * z;
                f.temporalPositionIndex = indexed ? static_cast<int>(p + 1) : 0;
                image.frames.push_back(f);
                image.pixels.insert(image.pixels.end(), 12, valueOf(p, z));
            }
        }
        TemporaryFolder folder;
        writeEnhancedDicom(folder.file("dynamic.dcm"), image);
        const LoadedVolume first = VolumeReader::read(folder.file("dynamic.dcm"));
        EXPECT_EQ(first.info.volumesInFile, kPhases) << indexed;
        if (indexed) {
            EXPECT_THAT(first.info.volumeLabels, ElementsAre("temporal position 1", "temporal position 2", "temporal position 3"));
        } else {
            EXPECT_THAT(first.info.volumeLabels, IsEmpty());
            EXPECT_THAT(first.info.notes, Contains(HasSubstr("the file holds 3 frames at each of its 4 positions")));
        }
        for (unsigned int p = 0; p < kPhases; ++p) {
            const LoadedVolume loaded = DicomSeriesReader::readFile(folder.file("dynamic.dcm"), p);
            ASSERT_EQ(loaded.volume->getDimensionZ(), kPositions);
            for (unsigned int z = 0; z < kPositions; ++z) {
                EXPECT_EQ(physicalValue(*loaded.volume, 0, 0, z), valueOf(p, z)) << indexed << ", volume " << p << ", " << z;
            }
        }
    }
}

} // namespace
