#include <GxResampleTransformation.h>
#include <Resample.h>

#include <vlImage/GxMedicalVolumeEx.h>

#include <TestVolumes.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using com::velorn::RuntimeException;
using com::velorn::imaging::GxMedicalVolumeEx;
using Vec = GxVector3D<double>;

namespace {

// 9 x 9 x 9 voxels of 2 mm, one bright voxel at (4, 4, 4), placed obliquely in patient space so
// that patient points and the physical frame differ.
GxMedicalVolumeEx<unsigned short> plantedVolume()
{
    GxMedicalVolumeEx<unsigned short> v;
    testing_volumes::fill(v, 9, 9, 9, [](unsigned int x, unsigned int y, unsigned int z) {
        return static_cast<unsigned short>(x == 4 && y == 4 && z == 4 ? 1000 : 0);
    });
    const double c = std::cos(0.5), s = std::sin(0.5);
    v.InitializePatientSpaceTransform(Vec(c, s, 0), Vec(-s, c, 0), Vec(0, 0, 1), Vec(0, 0, 0), Vec(-30, 12, 7),
                                      Vec(2, 2, 2));
    return v;
}

// Resampling quantises each slice on its own, so voxels compare by their physical values.
GxVector3D<unsigned int> brightestVoxel(const GxMedicalVolumeEx<unsigned short>& v)
{
    GxVector3D<unsigned int> at(0, 0, 0);
    double brightest = -1.0;
    for (unsigned int z = 0; z < 9; ++z)
        for (unsigned int y = 0; y < 9; ++y)
            for (unsigned int x = 0; x < 9; ++x) {
                const auto& pair = v.getRescaleSlopeAndIntercept()[z];
                const double value = v.getVoxel(x, y, z) * pair.first + pair.second;
                if (value > brightest) {
                    brightest = value;
                    at = GxVector3D<unsigned int>(x, y, z);
                }
            }
    return at;
}

// Each output point takes its value from the input point the transformation maps it to, so the
// picture moves by the inverse: a translation of +4 mm along x moves the bright voxel 2 voxels
// to -x; a quarter turn about z through the centre leaves the centre voxel where it is.
TEST(GxResampleTransformation, MovesThePictureByTheInverseAboutTheCentre)
{
    const struct {
        const char* name;
        Vec rotation, translation, scale;
        GxVector3D<unsigned int> bright;
    } cases[] = {
        {"translation", Vec(0, 0, 0), Vec(4, 0, 0), Vec(1, 1, 1), {2, 4, 4}},
        {"turn about the centre", Vec(0, 0, 90), Vec(0, 0, 0), Vec(1, 1, 1), {4, 4, 4}},
        // the output point 6 mm along +x is turned onto the centre minus the translation
        {"turn then move", Vec(0, 0, 90), Vec(0, -6, 0), Vec(1, 1, 1), {7, 4, 4}},
        {"scale about the centre", Vec(0, 0, 0), Vec(0, 0, 0), Vec(0.5, 0.5, 0.5), {4, 4, 4}},
    };
    for (const auto& c : cases) {
        const GxMedicalVolumeEx<unsigned short> source = plantedVolume();
        GxMedicalVolumeEx<unsigned short> moved = source;
        GxResampleTransformation transformation(source, c.rotation, c.translation, c.scale);
        com::velorn::imaging::Resample(source, moved, transformation.GetPair());
        EXPECT_EQ(brightestVoxel(moved), c.bright) << c.name;
    }
}

// Landmarks are patient points: pairs that map every point onto itself, given through the oblique
// patient placement, leave the volume as it was, and pairs that move by +4 mm along the volume's x
// axis in patient space move the picture like the translation.
TEST(GxResampleTransformation, LandmarksArePatientPoints)
{
    const GxMedicalVolumeEx<unsigned short> source = plantedVolume();
    const auto& m = source.getIndexToPatientMatrix();
    const Vec corners[] = {Vec(0, 0, 0), Vec(8, 0, 0), Vec(0, 8, 0), Vec(0, 0, 8), Vec(8, 8, 8), Vec(3, 5, 2)};
    std::vector<Vec> output, input;
    const Vec xAxisStep(m(0, 0) * 2, m(1, 0) * 2, m(2, 0) * 2); // two voxels along i, in patient mm
    for (const Vec& index : corners) {
        const Vec p = transformAsPoint(m, index);
        output.push_back(p);
        input.push_back(p + xAxisStep);
    }
    GxMedicalVolumeEx<unsigned short> moved = source;
    GxResampleTransformation transformation(source, Vec(0, 0, 0), Vec(0, 0, 0), Vec(1, 1, 1));
    transformation.SetLandmarks(output, input);
    ASSERT_TRUE(transformation.HasSecondComponent());
    com::velorn::imaging::Resample(source, moved, transformation.GetPair());
    EXPECT_EQ(brightestVoxel(moved), GxVector3D<unsigned int>(2, 4, 4));
}

TEST(GxResampleTransformation, RefusesWhatPlacesNoTransformationAndKeepsTheLandmarksItHad)
{
    const GxMedicalVolumeEx<unsigned short> v = plantedVolume();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        const char* name;
        Vec rotation, translation, scale;
        const char* says;
    } refused[] = {
        {"zero scale", Vec(0, 0, 0), Vec(0, 0, 0), Vec(1, 0, 1), "between 0.001 and 1000"},
        {"huge scale", Vec(0, 0, 0), Vec(0, 0, 0), Vec(1, 1, 1001), "between 0.001 and 1000"},
        {"NaN rotation", Vec(nan, 0, 0), Vec(0, 0, 0), Vec(1, 1, 1), "finite"},
        {"infinite translation", Vec(0, 0, 0), Vec(0, std::numeric_limits<double>::infinity(), 0), Vec(1, 1, 1),
         "finite"},
    };
    for (const auto& c : refused) {
        try {
            GxResampleTransformation t(v, c.rotation, c.translation, c.scale);
            ADD_FAILURE() << c.name << ": no exception";
        } catch (const RuntimeException& e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << c.name << ": " << e.what();
            EXPECT_STREQ(e.getClassName(), com::velorn::kIllegalArgumentException) << c.name;
        }
    }
    EXPECT_NO_THROW(GxResampleTransformation(v, Vec(0, 0, 0), Vec(0, 0, 0), Vec(-0.001, 1000, 1)));

    GxResampleTransformation t(v, Vec(0, 0, 0), Vec(0, 0, 0), Vec(1, 1, 1));
    try {
        t.SetLandmarks({Vec(0, 0, 0), Vec(1, 0, 0), Vec(0, 1, 0)}, {Vec(0, 0, 0), Vec(1, 0, 0), Vec(0, 1, 0)});
        ADD_FAILURE() << "three pairs taken";
    } catch (const RuntimeException& e) {
        EXPECT_EQ(std::string(e.what()).find("GxRbfTransformation"), std::string::npos) << e.what();
        EXPECT_STREQ(e.getClassName(), com::velorn::kIllegalArgumentException);
    }
    EXPECT_FALSE(t.HasSecondComponent());
}

} // namespace
