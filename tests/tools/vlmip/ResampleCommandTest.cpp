#include "InProcessVlmip.h"
#include "ToolFixtures.h"
#include "ToolVolumes.h"

#include <vlVolumeIO/VolumeReader.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

using namespace tool_fixtures;
using ::testing::HasSubstr;

namespace {

// A linear ramp, which trilinear sampling reproduces exactly at any point of the grid.
int ramp(unsigned int x, unsigned int y, unsigned int z) { return 10 * static_cast<int>(x) + 3 * static_cast<int>(y) + 7 * static_cast<int>(z) - 500; }

VolumeRecipe rampRecipe(unsigned int nx, unsigned int ny, unsigned int nz)
{
    VolumeRecipe r;
    r.nx = nx;
    r.ny = ny;
    r.nz = nz;
    r.spacing[0] = 2.0;
    r.spacing[1] = 1.5;
    r.spacing[2] = 2.5;
    r.firstVoxel[0] = -20.0;
    r.firstVoxel[1] = 12.0;
    r.firstVoxel[2] = 30.0;
    r.hounsfield = ramp;
    return r;
}

// Each output slice is quantised to 16 bits over its own range: half a step of it, and the
// same again for reading the float32 file back into 16 bits.
double tolerance(double sliceRange) { return sliceRange / 65535.0 + 1e-9; }

using Expected = std::function<double(unsigned int, unsigned int, unsigned int)>;

void expectValues(const std::string& path, const Expected& expected)
{
    const auto loaded = com::velorn::volumeio::VolumeReader::read(path);
    const auto& v = *loaded.volume;
    for (unsigned int z = 0; z < v.getDimensionZ(); ++z) {
        double low = 1e300, high = -1e300;
        for (unsigned int y = 0; y < v.getDimensionY(); ++y)
            for (unsigned int x = 0; x < v.getDimensionX(); ++x) {
                low = std::min(low, expected(x, y, z));
                high = std::max(high, expected(x, y, z));
            }
        for (unsigned int y = 0; y < v.getDimensionY(); ++y)
            for (unsigned int x = 0; x < v.getDimensionX(); ++x)
                ASSERT_NEAR(physicalValue(v, x, y, z), expected(x, y, z), tolerance(high - low)) << x << ", " << y << ", " << z;
    }
}

// What nifti_tool itself reads at voxel (x, y, z) of a NIfTI file, scl_slope applied.
double niftiToolValue(const std::string& path, unsigned int x, unsigned int y, unsigned int z)
{
    std::ostringstream arguments;
    arguments << shellQuote(VLMIP_NIFTI_TOOL) << " -disp_ci " << x << " " << y << " " << z << " 0 0 0 0 -quiet -infiles "
              << shellQuote(path);
    const CommandResult r = runCommand(arguments.str());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return std::stod(r.out);
}

std::vector<std::string> niftiToolField(const std::string& path, const std::string& field)
{
    const CommandResult r = runCommand(shellQuote(VLMIP_NIFTI_TOOL) + " -disp_hdr -field " + field + " -quiet -infiles " + shellQuote(path));
    std::istringstream words(r.out);
    std::vector<std::string> values;
    for (std::string w; words >> w;) values.push_back(w);
    return values;
}

TEST(VlmipResample, ATranslationShiftsTheValuesAndNiftiToolReadsThemBack)
{
    TemporaryFolder folder;
    const VolumeRecipe recipe = rampRecipe(20, 16, 12);
    writeVolume(folder.file("in.nii.gz"), recipe);
    // 4, 3, 5 mm are 2 voxels along each axis: output voxel i takes input voxel i + 2.
    const CommandResult r = runVlmipInProcess({"resample", folder.file("in.nii.gz"), "--translate", "4,3,5", "--out",
                                               folder.file("out.nii.gz")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("wrote " + folder.file("out.nii.gz") + ": 20 x 16 x 12 voxels"));
    EXPECT_THAT(r.out, HasSubstr("translate 4,3,5 mm"));
    const Expected shifted = [](unsigned int x, unsigned int y, unsigned int z) {
        return x + 2 < 20 && y + 2 < 16 && z + 2 < 12 ? static_cast<double>(ramp(x + 2, y + 2, z + 2)) : 0.0;
    };
    expectValues(folder.file("out.nii.gz"), shifted);

    EXPECT_EQ(niftiToolField(folder.file("out.nii.gz"), "dim"), niftiToolField(folder.file("in.nii.gz"), "dim"));
    EXPECT_EQ(niftiToolField(folder.file("out.nii.gz"), "pixdim"), niftiToolField(folder.file("in.nii.gz"), "pixdim"));
    EXPECT_EQ(niftiToolField(folder.file("out.nii.gz"), "sform_code"), std::vector<std::string>{"1"});
    const unsigned int probes[][3] = {{0, 0, 0}, {17, 13, 9}, {5, 9, 3}, {19, 0, 0}, {3, 3, 11}};
    for (const auto& p : probes) {
        // The file holds each slice's values quantised to 16 bits and stored as float32.
        EXPECT_NEAR(niftiToolValue(folder.file("out.nii.gz"), p[0], p[1], p[2]), shifted(p[0], p[1], p[2]), 0.02)
            << p[0] << ", " << p[1] << ", " << p[2];
    }
}

TEST(VlmipResample, RotationAndScaleActAboutTheVolumesCentre)
{
    TemporaryFolder folder;
    VolumeRecipe square = rampRecipe(16, 16, 4);
    square.spacing[0] = square.spacing[1] = 1.0;
    writeVolume(folder.file("square.nii"), square);
    // Rz(90) takes x to y: output (i, j) takes input (15 - j, i) about the centre (7.5, 7.5).
    ASSERT_EQ(runVlmipInProcess({"resample", folder.file("square.nii"), "--rotate", "0,0,90", "--out", folder.file("r.nii")}).exitCode, 0);
    expectValues(folder.file("r.nii"), [](unsigned int x, unsigned int y, unsigned int z) {
        return static_cast<double>(ramp(15 - y, x, z));
    });

    // Scaling by 2 about the centre 4: output i takes input 2 i - 4, inside for i in 2 .. 6.
    writeVolume(folder.file("odd.nii"), rampRecipe(9, 9, 9));
    ASSERT_EQ(runVlmipInProcess({"resample", folder.file("odd.nii"), "--scale", "2", "--out", folder.file("s.nii")}).exitCode, 0);
    expectValues(folder.file("s.nii"), [](unsigned int x, unsigned int y, unsigned int z) {
        const bool inside = x >= 2 && x <= 6 && y >= 2 && y <= 6 && z >= 2 && z <= 6;
        return inside ? static_cast<double>(ramp(2 * x - 4, 2 * y - 4, 2 * z - 4)) : 0.0;
    });
}

// A displacement field as NIfTI stores it: nx x ny x nz x 1 x 3 float32, RAS vectors, on a
// grid whose sform places field voxel j at the volume's voxel j * step - before, covering the
// volume.
void writeField(const std::string& path, const VolumeRecipe& volume, unsigned int step, unsigned int before,
                const std::function<GxVector3D<double>(double, double, double)>& lpsDisplacementAtIndex)
{
    NiftiFixture f;
    const unsigned int nx = (volume.nx - 1 + before) / step + 2, ny = (volume.ny - 1 + before) / step + 2,
                       nz = (volume.nz - 1 + before) / step + 2;
    f.dims = {nx, ny, nz, 1, 3};
    f.datatype = NIFTI_TYPE_FLOAT32;
    f.values.assign(static_cast<std::size_t>(nx) * ny * nz * 3, 0.0);
    for (unsigned int z = 0; z < nz; ++z)
        for (unsigned int y = 0; y < ny; ++y)
            for (unsigned int x = 0; x < nx; ++x) {
                const double b = before;
                const GxVector3D<double> d = lpsDisplacementAtIndex(x * step - b, y * step - b, z * step - b);
                const std::size_t v = (static_cast<std::size_t>(z) * ny + y) * nx + x, n = std::size_t(nx) * ny * nz;
                f.values[v] = -d.x(); // LPS to RAS
                f.values[n + v] = -d.y();
                f.values[2 * n + v] = d.z();
            }
    for (int k = 0; k < 3; ++k) f.pixdim[k] = volume.spacing[k] * step;
    f.sformCode = NIFTI_XFORM_SCANNER_ANAT;
    f.srow[0][0] = -volume.spacing[0] * step;
    f.srow[1][1] = -volume.spacing[1] * step;
    f.srow[2][2] = volume.spacing[2] * step;
    f.srow[0][3] = -(volume.firstVoxel[0] - before * volume.spacing[0]);
    f.srow[1][3] = -(volume.firstVoxel[1] - before * volume.spacing[1]);
    f.srow[2][3] = volume.firstVoxel[2] - before * volume.spacing[2];
    writeNifti(path, f);
}

TEST(VlmipResample, AFieldOrLandmarksOfATranslationGiveTheSameVolumeAsTheTranslation)
{
    TemporaryFolder folder;
    const VolumeRecipe recipe = rampRecipe(20, 16, 12);
    writeVolume(folder.file("in.nii"), recipe);
    ASSERT_EQ(runVlmipInProcess({"resample", folder.file("in.nii"), "--translate", "4,3,5", "--out", folder.file("t.nii")}).exitCode, 0);
    const auto translated = com::velorn::volumeio::VolumeReader::read(folder.file("t.nii"));
    const auto sameAsTranslated = [&](const std::string& path) {
        expectValues(path, [&](unsigned int x, unsigned int y, unsigned int z) { return physicalValue(*translated.volume, x, y, z); });
    };

    writeField(folder.file("field.nii.gz"), recipe, 1, 0, [](double, double, double) { return GxVector3D<double>(4, 3, 5); });
    const CommandResult field = runVlmipInProcess({"resample", folder.file("in.nii"), "--field", folder.file("field.nii.gz"),
                                                   "--out", folder.file("f.nii")});
    ASSERT_EQ(field.exitCode, 0) << field.err;
    EXPECT_THAT(field.out, HasSubstr("then the displacement field " + folder.file("field.nii.gz")));
    sameAsTranslated(folder.file("f.nii"));

    writeText(folder.file("pairs.csv"),
              "# output point, then the input point it takes its value from (LPS mm)\n"
              "out_x,out_y,out_z,in_x,in_y,in_z\n"
              "-20,12,30,-16,15,35\n"
              "10, 12, 30, 14, 15, 35\n"
              "-20,30,30,-16,33,35\n"
              "\n"
              "-20,12,50,-16,15,55\n"
              "0,20,40,4,23,45\n");
    const CommandResult pairs = runVlmipInProcess({"resample", folder.file("in.nii"), "--landmarks", folder.file("pairs.csv"),
                                                   "--out", folder.file("l.nii")});
    ASSERT_EQ(pairs.exitCode, 0) << pairs.err;
    EXPECT_THAT(pairs.out, HasSubstr("then a thin-plate spline through 5 landmark pairs"));
    sameAsTranslated(folder.file("l.nii"));
}

// A field that stretches x by half again about the centre, sampled on a grid of every second
// voxel that starts three voxels before the volume: linear, so its interpolation is exact, and
// the result is that of --scale 1.5,1,1.
TEST(VlmipResample, ACoarserFieldIsPlacedOnTheVolumesGrid)
{
    TemporaryFolder folder;
    const VolumeRecipe recipe = rampRecipe(21, 9, 7);
    writeVolume(folder.file("in.nii"), recipe);
    ASSERT_EQ(runVlmipInProcess({"resample", folder.file("in.nii"), "--scale", "1.5,1,1", "--out", folder.file("s.nii")}).exitCode, 0);
    writeField(folder.file("field.nii"), recipe, 2, 3, [&](double x, double, double) {
        return GxVector3D<double>(0.5 * (x - 10.0) * recipe.spacing[0], 0, 0);
    });
    const CommandResult r = runVlmipInProcess({"resample", folder.file("in.nii"), "--field", folder.file("field.nii"),
                                               "--out", folder.file("f.nii")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto scaled = com::velorn::volumeio::VolumeReader::read(folder.file("s.nii"));
    expectValues(folder.file("f.nii"), [&](unsigned int x, unsigned int y, unsigned int z) { return physicalValue(*scaled.volume, x, y, z); });
}

} // namespace
