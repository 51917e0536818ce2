/*
 * Checks how displacement vectors are sampled from a grid at physical points, one at a time and in
 * rows. The small field from makeField follows a known formula, so a sample can be compared with
 * that formula at the same fractional index. The row tests compare interpolateRow first with
 * interpolate and then with definition, which builds the same vector from the trilinear helpers.
 * Field voxel i lies at i * spacing - origin on its axis, and the points handed to the
 * interpolation are written in those coordinates. A point outside the field yields the vector
 * given to the constructor.
 */
#include <DeformationFieldInterpolation.h>
#include <TriLinearVolumeInterpolation.h>

#include <vlCore/Throwable.h>

#include <TestVolumes.h>

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <string>
#include <vector>

using namespace com::velorn::imaging;

namespace {

using Field = DeformationFieldInterpolation::Field;
using VecF = GxVector3D<float>;

// d(i, j, k) = (i + 2 j, -k, 0.5 i j k): linear on x and y separately, with a trilinear term.
VecF displacement(double i, double j, double k)
{
    // The last voxel of the 5 x 4 x 3 field, (4, 3, 2), gives (10, -2, 12), the largest components
    // that occur there.
    return {static_cast<float>(i + 2 * j), static_cast<float>(-k), static_cast<float>(0.5 * i * j * k)};
}

Field makeField()
{
    Field field;
    // The three axes differ in size, spacing and origin, so a mix-up of axes changes the result.
    field.setDimension(5, 4, 3);
    field.setSpacing(2.0, 3.0, 4.0);
    field.setOrigin(-1.0, 2.0, 0.0);
    for (unsigned int k = 0; k < 3; ++k)
        for (unsigned int j = 0; j < 4; ++j)
            for (unsigned int i = 0; i < 5; ++i) field.setVoxel(i, j, k, displacement(i, j, k));
    return field;
}

// Trilinear sampling reproduces the trilinear function d between field voxels; the blend in
// floats of values below 40 is good to about 1e-5.
TEST(DeformationFieldInterpolation, InterpolatesEachComponentTrilinearlyInPhysicalCoordinates)
{
    const Field field = makeField();
    const DeformationFieldInterpolation interpolation(&field, VecF(0, 0, 0));
    std::mt19937 random(11);
    // The ranges end at the last voxel indices 4, 3 and 2, which keeps the points between voxel
    // centres, where the formula holds; beyond them the edge vector is held instead.
    std::uniform_real_distribution<double> fi(0.0, 4.0), fj(0.0, 3.0), fk(0.0, 2.0);
    for (int n = 0; n < 200; ++n) {
        const double i = fi(random), j = fj(random), k = fk(random);
        // Index to physical: with origin (-1, 2, 0), index 1.5 on x lies at 1.5 * 2 + 1 = 4 and
        // index 1 on y at 1 * 3 - 2 = 1.
        const VecF d = interpolation.interpolate(i * 2.0 + 1.0, j * 3.0 - 2.0, k * 4.0);
        const VecF expected = displacement(i, j, k);
        for (unsigned int c = 0; c < 3; ++c) EXPECT_NEAR(d[c], expected[c], 2e-5) << i << "," << j << "," << k;
    }
}

TEST(DeformationFieldInterpolation, GivesTheOutsideValueMoreThanHalfAFieldVoxelOutside)
{
    const Field field = makeField();
    const VecF none(0, 0, 0);
    const DeformationFieldInterpolation interpolation(&field, none);
    // Field voxel 0 on x lies at 1.0; half a field voxel is 1.0.
    EXPECT_EQ(interpolation.interpolate(0.0, -2.0, 0.0), none) << "exactly half a voxel before: outside";
    // Index (0.2 - 1) / 2 = -0.4, inside the half-voxel margin.
    const VecF edge = interpolation.interpolate(0.2, -2.0, 0.0);
    EXPECT_EQ(edge, field.getVoxel(0, 0, 0)) << "within half a voxel: the edge vector";
    // Last voxel on x lies at 9.0.
    EXPECT_EQ(interpolation.interpolate(10.0, 7.0, 8.0), field.getVoxel(4, 3, 2));
    // The far end includes its limit and the near end does not: 10.0 is index 4.5 and still gives
    // the edge vector, 10.01 is index 4.505 and is outside, while index -0.5 above was already
    // outside.
    EXPECT_EQ(interpolation.interpolate(10.01, 7.0, 8.0), none);
    // NaN must count as outside before an index is formed from it.
    EXPECT_EQ(interpolation.interpolate(std::numeric_limits<double>::quiet_NaN(), 0, 0), none);
}

TEST(DeformationFieldInterpolation, RowsAndLayoutsGiveTheSameVectorsAsSinglePoints)
{
    const Field field = makeField();
    Field scrambled(field);
    testing_volumes::useScrambledLayout(scrambled);
    ASSERT_FALSE(scrambled.hasContiguousLayout());
    // The outside value cannot be mistaken for a sample: in this field the first component is
    // never below 0 and the second never below -2.
    const DeformationFieldInterpolation plain(&field, VecF(-9, -9, -9));
    const DeformationFieldInterpolation offsetTables(&scrambled, VecF(-9, -9, -9));
    std::vector<double> xs;
    for (double x = -1.5; x < 11.0; x += 0.37) xs.push_back(x); // runs off both ends of the field
    // As field indices, (y + 2) / 3, these run from -0.5, just outside, through 0 and 3 on voxel
    // rows, to 3.33 in the far margin; z = -2.5 is index -0.625, so whole rows lie outside too.
    for (double y : {-3.5, -2.0, 0.3, 4.4, 7.0, 8.0}) {
        for (double z : {-2.5, 0.0, 3.3, 8.0}) {
            std::vector<VecF> row(xs.size()), scrambledRow(xs.size());
            plain.interpolateRow(xs.data(), static_cast<int>(xs.size()), y, z, row.data());
            offsetTables.interpolateRow(xs.data(), static_cast<int>(xs.size()), y, z, scrambledRow.data());
            for (std::size_t i = 0; i < xs.size(); ++i) {
                ASSERT_EQ(row[i], plain.interpolate(xs[i], y, z)) << xs[i] << "," << y << "," << z;
                ASSERT_EQ(scrambledRow[i], row[i]) << xs[i] << "," << y << "," << z;
            }
        }
    }
}

// The definition, one point at a time: the eight neighbouring vectors blended along z, then y,
// then x, each component in floats.
VecF definition(const Field& field, double x, double y, double z, const VecF& outside)
{
    // Per axis: the two neighbouring voxel indices and the weight between them, set by locate and
    // read only if it accepts the index on each axis.
    int lo[3], hi[3];
    double w[3];
    const double p[3] = {x, y, z};
    for (unsigned int a = 0; a < 3; ++a) {
        const double f = trilinear::indexFromPhysical(p[a], field.getOrigin()[a], field.getSpacing()[a]);
        if (!trilinear::locate(f, field.getDimensions()[a], lo[a], hi[a], w[a])) return outside;
    }
    const auto v = [&](int i, int j, int k) {
        return field.getVoxel(static_cast<unsigned int>(i), static_cast<unsigned int>(j), static_cast<unsigned int>(k));
    };
    VecF result;
    for (unsigned int c = 0; c < 3; ++c) {
        // The corners are passed with z changing fastest, then x, then y. The weights are found in
        // doubles and narrowed here, which has to stay so for an exact match with the rows.
        result[c] = trilinear::blend<float>(v(lo[0], lo[1], lo[2])[c], v(lo[0], lo[1], hi[2])[c],
                                            v(hi[0], lo[1], lo[2])[c], v(hi[0], lo[1], hi[2])[c],
                                            v(lo[0], hi[1], lo[2])[c], v(lo[0], hi[1], hi[2])[c],
                                            v(hi[0], hi[1], lo[2])[c], v(hi[0], hi[1], hi[2])[c],
                                            static_cast<float>(w[0]), static_cast<float>(w[1]), static_cast<float>(w[2]));
    }
    return result;
}

// A row shares the blends of each field column between its points; every vector must still be
// the definition's, bit for bit, for rows coarser and finer than the field, long and short.
TEST(DeformationFieldInterpolation, RowsGiveTheDefinitionsVectorsBitForBit)
{
    Field field;
    field.setDimension(40, 5, 4);
    field.setSpacing(0.7, 3.0, 4.0);
    field.setOrigin(-1.0, 2.0, 0.0);
    std::mt19937 random(9);
    std::uniform_real_distribution<float> value(-5.0f, 5.0f);
    // The order in which the three draws of a vector are evaluated is up to the compiler; that
    // does no harm, as both sides of the comparison read the same field.
    for (unsigned int k = 0; k < 4; ++k)
        for (unsigned int j = 0; j < 5; ++j)
            for (unsigned int i = 0; i < 40; ++i) field.setVoxel(i, j, k, VecF(value(random), value(random), value(random)));
    const DeformationFieldInterpolation interpolation(&field, VecF(-9, -9, -9));
    // Field columns are 0.7 apart: a step of 0.05 puts about 14 points between two columns, 2.9
    // skips about four at a time. Rows start at -2.0, before the first column at 1.0, and the long
    // coarse ones run past the last at 28.3.
    for (const double step : {0.05, 0.3, 0.7, 2.9}) {
        for (const int count : {1, 7, 68, 200}) {
            std::vector<double> xs;
            for (int i = 0; i < count; ++i) xs.push_back(-2.0 + step * i);
            for (const double y : {-3.0, -1.5, 0.4, 9.9}) {
                std::vector<VecF> row(xs.size());
                interpolation.interpolateRow(xs.data(), count, y, 6.3, row.data());
                for (int i = 0; i < count; ++i) {
                    ASSERT_EQ(row[static_cast<std::size_t>(i)], definition(field, xs[i], y, 6.3, VecF(-9, -9, -9)))
                        << "step " << step << ", point " << i << ", y " << y;
                }
            }
        }
    }
}

TEST(DeformationFieldInterpolation, RefusesFieldsItCannotSample)
{
    // Each field has one defect on one axis, so the constructor has to look at spacing and origin
    // and cannot stop at the first axis.
    Field zero = makeField();
    zero.setSpacing(0.0, 1.0, 1.0);
    Field nan = makeField();
    nan.setOrigin(0.0, std::numeric_limits<double>::quiet_NaN(), 0.0);
    EXPECT_THROW(DeformationFieldInterpolation(nullptr, VecF()), com::velorn::RuntimeException);
    EXPECT_THROW(DeformationFieldInterpolation(&zero, VecF()), com::velorn::RuntimeException);
    EXPECT_THROW(DeformationFieldInterpolation(&nan, VecF()), com::velorn::RuntimeException);
}

TEST(DeformationFieldInterpolation, EmptyFieldIsOutsideEverywhere)
{
    Field field;
    // An axis without voxels is accepted by the constructor, unlike a bad spacing or origin;
    // sampling then has no neighbour to read and must return the outside value.
    field.setDimension(3, 0, 3);
    const DeformationFieldInterpolation interpolation(&field, VecF(1, 2, 3));
    EXPECT_EQ(interpolation.interpolate(0, 0, 0), VecF(1, 2, 3));
}

} // namespace
