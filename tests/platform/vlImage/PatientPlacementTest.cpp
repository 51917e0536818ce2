/*
 * Checks how placeInPatientSpace derives a volume's spacing, bounding box and explicit matrix from
 * a 4 x 4 index-to-patient matrix, and which matrices it refuses. The accepted case sets the
 * dimensions first, because the box's centre and extents depend on them, then reads the results
 * back within rounding. The refused cases share one table; each runs on a fresh volume and checks
 * the exception's message and class, and that no explicit matrix was stored.
 */
#include <vlImage/PatientPlacement.h>

#include <GxPrinters.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

using namespace com::velorn::imaging;
using com::velorn::RuntimeException;

namespace {

GxMatrix<double> affine(const double (&rows)[3][4])
{
    GxMatrix<double> m = GxMatrix<double>::identity(4);
    for (unsigned int r = 0; r < 3; ++r)
        for (unsigned int c = 0; c < 4; ++c) m(r, c) = rows[r][c];
    return m;
}

// An oblique grid with spacings 0.5, 2 and 3 whose matrix comes back as given (to rounding) and
// whose box, spacing and origin follow it as InitializePatientSpaceTransform makes them.
TEST(PatientPlacement, PlacesTheGridItsMatrixDescribes)
{
    // The column lengths are the spacings: (0.5c, 0.5s, 0) has length 0.5, (-2s, 2c, 0) length 2
    // and (0, 0, -3) length 3, since c and s come from one angle.
    const double c = std::cos(0.3), s = std::sin(0.3);
    const GxMatrix<double> matrix = affine({{0.5 * c, -2.0 * s, 0.0, 10.0}, {0.5 * s, 2.0 * c, 0.0, -20.0},
                                            {0.0, 0.0, -3.0, 30.0}});
    GxMedicalVolumeEx<unsigned short> v;
    v.setDimension(4, 5, 6);
    placeInPatientSpace(v, matrix);
    for (unsigned int r = 0; r < 4; ++r)
        for (unsigned int k = 0; k < 4; ++k) EXPECT_NEAR(v.getIndexToPatientMatrix()(r, k), matrix(r, k), 1e-14);
    EXPECT_NEAR(v.getSpacing().x(), 0.5, 1e-15);
    EXPECT_NEAR(v.getSpacing().y(), 2.0, 1e-15);
    EXPECT_EQ(v.getSpacing().z(), 3.0);
    // The middle of 4 x 5 x 6 voxel centres is index (n - 1) / 2 on each axis: 1.5, 2 and 2.5.
    const GxVector3D<double> centre = transformAsPoint(matrix, GxVector3D<double>(1.5, 2, 2.5));
    for (unsigned int k = 0; k < 3; ++k) EXPECT_NEAR(v.getBoundingBox().centre[k], centre[k], 1e-12);
    EXPECT_NEAR(v.getBoundingBox().extents.z(), 18.0, 1e-12);
}

TEST(PatientPlacement, RefusesMatricesThatPlaceNoGridAndChangesNothing)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    GxMatrix<double> projective = GxMatrix<double>::identity(4);
    projective(3, 0) = 0.5;
    // In "flat" the i and j columns are both (1, 0, 0), so each has a length but together they
    // span no volume. In "overflowing axis" squaring 1e200 exceeds the range of a double.
    const struct {
        const char* name;
        GxMatrix<double> matrix;
        const char* says;
    } cases[] = {
        {"3 x 3", GxMatrix<double>::identity(3), "expected 4 x 4"},
        {"not finite", affine({{1, 0, 0, nan}, {0, 1, 0, 0}, {0, 0, 1, 0}}), "(0, 3) is not finite"},
        {"projective", projective, "last row"},
        {"zero axis", affine({{1, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 1, 0}}), "the j axis"},
        {"flat", affine({{1, 1, 0, 0}, {0, 0, 0, 0}, {0, 0, 1, 0}}) , "do not span"},
        {"overflowing axis", affine({{1e200, 0, 0, 0}, {1e200, 1, 0, 0}, {0, 0, 1, 0}}), "the i axis"},
    };
    for (const auto& c : cases) {
        GxMedicalVolumeEx<unsigned short> v;
        v.setDimension(2, 2, 2);
        v.setSpacing(1, 1, 1);
        try {
            placeInPatientSpace(v, c.matrix);
            ADD_FAILURE() << c.name << ": no exception";
        } catch (const RuntimeException& e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << c.name << ": " << e.what();
            EXPECT_STREQ(e.getClassName(), com::velorn::kIllegalArgumentException) << c.name;
        }
        EXPECT_FALSE(v.hasExplicitIndexToPatientMatrix()) << c.name;
    }
}

} // namespace
