/*
 * Checks that GxDdfTransformation keeps its own copy of the deformation field it is built from,
 * with voxels, spacing and origin intact, and that it refuses a field whose spacing or origin
 * cannot be used. Both tests start from the same small valid field and change it.
 */
#include <vlTransformation/GxDdfTransformation.h>

#include <vlCore/Throwable.h>

#include <gtest/gtest.h>

#include <limits>

namespace {

using Field = GxDdfTransformation::Field;

Field smallField()
{
    Field field;
    field.setDimension(3, 2, 2);
    field.setSpacing(2.0, 2.0, 4.0);
    field.setOrigin(1.0, -1.0, 0.5);
    // These components are exact in float, so the tests can compare them with EXPECT_EQ.
    field.setVoxel(1, 1, 1, GxVector3D<float>(0.5f, -1.5f, 2.0f));
    return field;
}

TEST(GxDdfTransformation, OwnsACopyOfItsField)
{
    Field field = smallField();
    GxDdfTransformation t(field);
    // Changes the caller's field after construction; a transformation that shared the voxels would
    // now return 9 instead of the old vector.
    field.setVoxel(1, 1, 1, GxVector3D<float>(9, 9, 9));
    Field* own = t.getDeformationField();
    ASSERT_NE(own, &field);
    EXPECT_EQ(own, t.getDeformationField()) << "the same field on every call";
    EXPECT_EQ(own->getVoxel(1, 1, 1), GxVector3D<float>(0.5f, -1.5f, 2.0f));
    EXPECT_EQ(own->getSpacing(), GxVector3D<double>(2.0, 2.0, 4.0));
    EXPECT_EQ(own->getOrigin(), GxVector3D<double>(1.0, -1.0, 0.5));
    EXPECT_TRUE(t.isMappable());
}

TEST(GxDdfTransformation, RefusesAFieldWithoutUsableGeometry)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    Field zeroSpacing = smallField();
    zeroSpacing.setSpacing(2.0, 0.0, 1.0);
    Field nanSpacing = smallField();
    nanSpacing.setSpacing(nan, 1.0, 1.0);
    Field infiniteOrigin = smallField();
    infiniteOrigin.setOrigin(0.0, 0.0, std::numeric_limits<double>::infinity());
    // Each field differs from the valid one only in its geometry: a zero spacing, a NaN spacing
    // and an infinite origin.
    for (const Field* f : {&zeroSpacing, &nanSpacing, &infiniteOrigin}) {
        try {
            GxDdfTransformation t(*f);
            ADD_FAILURE() << "no exception";
        } catch (const com::velorn::RuntimeException& e) {
            EXPECT_STREQ(e.getClassName(), com::velorn::kIllegalArgumentException);
            EXPECT_NE(std::string(e.what()).find("GxDdfTransformation"), std::string::npos) << e.what();
        }
    }
}

} // namespace
