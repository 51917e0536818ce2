/*
 * Checks NiftiWriter by writing volumes, reading them back with NiftiReader and comparing geometry
 * and physical values, and by letting nifti_tool judge a written header on its own. The encoding
 * returned by write is part of the contract: one rescale for the whole volume goes out as scaled
 * int16, a rescale that differs by slice as float32. The last test covers volumes and paths that
 * must be refused without leaving a file behind.
 */
#include "VolumeFileFixtures.h"

#include <vlVolumeIO/CtAngiographyPhantom.h>
#include <vlVolumeIO/NiftiReader.h>
#include <vlVolumeIO/NiftiWriter.h>

#include <vlCore/Throwable.h>

#include <TestVolumes.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

using com::velorn::RuntimeException;
using com::velorn::imaging::GxMedicalVolumeEx;
using com::velorn::imaging::MedicalVolume;
using com::velorn::volumeio::CtAngiographyPhantom;
using com::velorn::volumeio::LoadedVolume;
using com::velorn::volumeio::NiftiReader;
using com::velorn::volumeio::NiftiWriter;
using namespace io_fixtures;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

// Geometry written through float32 header fields comes back to float precision.
void expectSameGeometry(const MedicalVolume<unsigned short>& a, const MedicalVolume<unsigned short>& b)
{
    // A failed ASSERT leaves this helper but not the calling test, which goes on to its voxel
    // loops.
    ASSERT_EQ(a.getDimensions(), b.getDimensions());
    // The spacing tolerance is relative, the matrix tolerance below absolute: offsets can be
    // large, and near 200 neighbouring float32 numbers are already about 1.5e-5 apart.
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(a.getSpacing()[k], b.getSpacing()[k], 1e-6 * a.getSpacing()[k]);
    for (unsigned int r = 0; r < 3; ++r)
        for (unsigned int c = 0; c < 4; ++c)
            EXPECT_NEAR(a.getIndexToPatientMatrix()(r, c), b.getIndexToPatientMatrix()(r, c), 2e-5) << r << ", " << c;
}

TEST(NiftiWriter, PhantomRoundTripKeepsGeometryAndHounsfieldValuesExactly)
{
    TemporaryFolder folder;
    const auto phantom = CtAngiographyPhantom::generate(96, 96, 64);
    const std::string path = folder.file("phantom.nii.gz");
    EXPECT_EQ(NiftiWriter::write(*phantom, path), NiftiWriter::Encoding::Int16Scaled);
    const LoadedVolume back = NiftiReader::read(path);
    expectSameGeometry(*phantom, *back.volume);
    // No modality is passed to read, so CT must have come out of the file.
    EXPECT_EQ(back.volume->getModality().getCode(), "CT");
    EXPECT_TRUE(back.info.valuesExact);
    EXPECT_TRUE(back.info.notes.empty());
    for (unsigned int z = 0; z < 64; ++z)
        for (unsigned int y = 0; y < 96; ++y)
            for (unsigned int x = 0; x < 96; ++x) ASSERT_EQ(physicalValue(*back.volume, x, y, z), physicalValue(*phantom, x, y, z));
    EXPECT_THAT(folder.entries(), ElementsAre("phantom.nii.gz")) << "no temporary file is left";
}

TEST(NiftiWriter, NiftiToolReadsTheWrittenHeader)
{
    TemporaryFolder folder;
    // Three different sizes, so the order in which dim is written shows in the tool's output.
    const auto phantom = CtAngiographyPhantom::generate(40, 36, 30);
    const std::string path = folder.file("p.nii.gz");
    NiftiWriter::write(*phantom, path);
    const CommandResult check = runCommand(shellQuote(VLMIP_NIFTI_TOOL) + " -check_hdr -check_nim -infiles " + shellQuote(path));
    EXPECT_EQ(check.exitCode, 0) << check.err;
    EXPECT_THAT(check.out, HasSubstr("header IS GOOD"));
    EXPECT_THAT(check.out, HasSubstr("nifti_image IS GOOD"));
    const CommandResult fields = runCommand(shellQuote(VLMIP_NIFTI_TOOL) +
                                            " -disp_hdr -quiet -field dim -field datatype -field scl_slope -field scl_inter"
                                            " -field qform_code -field sform_code -infiles " + shellQuote(path));
    // dim[0], the number of dimensions, comes first, followed by x, y and z.
    EXPECT_THAT(fields.out, HasSubstr("3 40 36 30"));
    // The line breaks on both sides keep the 4 of 40 from matching.
    EXPECT_THAT(fields.out, HasSubstr("\n4\n")) << "int16\n" << fields.out;
    EXPECT_THAT(fields.out, HasSubstr("-1024"));
    // The value of one voxel as nifti_tool reads it: raw int16 = stored value of the phantom.
    const CommandResult voxel = runCommand(shellQuote(VLMIP_NIFTI_TOOL) + " -disp_ci 20 18 15 0 0 0 0 -quiet -infiles " + shellQuote(path));
    EXPECT_EQ(std::stod(voxel.out), phantom->getVoxel(20, 18, 15));
}

TEST(NiftiWriter, PerSliceRescaleAndScrambledLayoutAreWrittenAsFloatPhysicalValues)
{
    GxMedicalVolumeEx<unsigned short> volume;
    testing_volumes::fill(volume, 9, 7, 5, [](unsigned int x, unsigned int y, unsigned int z) {
        return static_cast<unsigned short>(x * 3 + y * 50 + z * 400 + 1);
    });
    testing_volumes::useScrambledLayout(volume);
    // One pair per slice. A NIfTI header has room for a single slope and intercept, so the writer
    // has to apply these and store the results: voxel (8, 6, 3) holds 24 + 300 + 1200 + 1 = 1525
    // and goes out as 1525 * 2 - 7 = 3043.
    volume.setRescaleSlopeAndIntercept({{0.5, -10}, {0.25, 3}, {1, 0}, {2, -7}, {0.125, 100}});
    // An oblique placement: 30 degrees about z.
    const double c = std::cos(M_PI / 6), s = std::sin(M_PI / 6);
    // The direction vectors are of unit length and at right angles, and the three spacings differ,
    // so a swapped axis would show in the matrix.
    volume.InitializePatientSpaceTransform({c, s, 0}, {-s, c, 0}, {0, 0, 1}, {0, 0, 0}, {-12.5, 40, 7}, {0.7, 0.9, 3});
    TemporaryFolder folder;
    const std::string path = folder.file("f.nii");
    EXPECT_EQ(NiftiWriter::write(volume, path), NiftiWriter::Encoding::Float32);
    const LoadedVolume back = NiftiReader::read(path);
    expectSameGeometry(volume, *back.volume);
    for (unsigned int z = 0; z < 5; ++z)
        for (unsigned int y = 0; y < 7; ++y)
            for (unsigned int x = 0; x < 9; ++x) {
                // Read back, float data map onto 16 bits per slice: half a step of a slice's range,
                // at most 648 / 65535 / 2 here, plus float32 rounding.
                ASSERT_NEAR(physicalValue(*back.volume, x, y, z), physicalValue(volume, x, y, z), 6e-3) << x << ", " << y << ", " << z;
            }
}

TEST(NiftiWriter, StoredValuesAboveInt16AreShiftedDownWithTheIntercept)
{
    GxMedicalVolumeEx<unsigned short> volume;
    testing_volumes::fill(volume, 4, 4, 2, [](unsigned int x, unsigned int y, unsigned int z) {
        // The values run from 65535 down to 65535 - 3000 - 21 - 1 = 62513, all above the int16
        // maximum of 32767, so they cannot be written as they are.
        return static_cast<unsigned short>(65535 - x * 1000 - y * 7 - z);
    });
    volume.setUniformRescale(1.0, -32768.0);
    TemporaryFolder folder;
    EXPECT_EQ(NiftiWriter::write(volume, folder.file("u.nii.gz")), NiftiWriter::Encoding::Int16Scaled);
    const LoadedVolume back = NiftiReader::read(folder.file("u.nii.gz"));
    // Voxel (0, 3, 1) holds 65535 - 21 - 1 = 65513, which means 65513 - 32768 = 32745. That
    // physical value must survive, however the file divides it between raw number and intercept.
    for (unsigned int x = 0; x < 4; ++x) EXPECT_EQ(physicalValue(*back.volume, x, 3, 1), physicalValue(volume, x, 3, 1));
}

TEST(NiftiWriter, RefusesWhatNiftiOneCannotHoldAndLeavesNoFile)
{
    TemporaryFolder folder;
    GxMedicalVolumeEx<unsigned short> empty;
    EXPECT_THROW(NiftiWriter::write(empty, folder.file("e.nii")), RuntimeException);
    GxMedicalVolumeEx<unsigned short> wide;
    // NIfTI-1 keeps dimensions in 16-bit signed fields, which end at 32767. The uniform rescale
    // rules out the rescale table as the reason for the refusal.
    wide.setDimension(40000, 1, 1);
    wide.setUniformRescale(1, 0);
    EXPECT_THROW(NiftiWriter::write(wide, folder.file("w.nii")), RuntimeException);
    GxMedicalVolumeEx<unsigned short> shortTable;
    shortTable.setDimension(2, 2, 3);
    // One pair for three slices: two slices would have no rescale.
    shortTable.setRescaleSlopeAndIntercept({{1, 0}});
    EXPECT_THROW(NiftiWriter::write(shortTable, folder.file("s.nii")), RuntimeException);
    // Makes the volume itself writable, so the next two calls can fail only because of the path:
    // an extension that is not NIfTI's, then a folder that does not exist.
    shortTable.setUniformRescale(1, 0);
    EXPECT_THROW(NiftiWriter::write(shortTable, folder.file("s.png")), RuntimeException);
    EXPECT_THROW(NiftiWriter::write(shortTable, folder.file("missing/s.nii")), RuntimeException);
    // Looked at after all five refusals, so a partial or temporary file left by one of them in
    // this folder would be found.
    EXPECT_TRUE(folder.entries().empty());
}

} // namespace
