/*
 * Pins down the conventions of GxMatrix<double> that geometry code relies on: column-major
 * storage, column vectors with the translation in column 3, and angles in degrees. Construction
 * and storage come first, then products and rotations, then the inverse, which is judged by
 * multiplying or mapping back instead of against stored numbers. Sums that come out exact are
 * compared with EXPECT_EQ, those that round with a small tolerance. Input without a valid result
 * must throw com::velorn::RuntimeException.
 */
#include <vlMath/GxMatrix.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace {

using Matrix = GxMatrix<double>;
using Vec = GxVector3D<double>;

void expectNear(const Vec& actual, const Vec& expected, double tolerance)
{
    for (unsigned int i = 0; i < 3; ++i) EXPECT_NEAR(actual[i], expected[i], tolerance) << "element " << i;
}

TEST(GxMatrix, ConstructionSizesAndColumnMajorStore)
{
    Matrix empty;
    EXPECT_EQ(empty.getNumberOfRows(), 0u);
    EXPECT_EQ(Matrix(0, 0).getNumberOfColumns(), 0u);

    Matrix m(4, 4);
    m(1, 3) = 7.0; // row 1, column 3
    // The position in the store is column * rows + row, here 3 * 4 + 1 = 13, which is why the loop
    // below leaves out index 13.
    EXPECT_EQ(m.data()[3 * 4 + 1], 7.0);
    for (unsigned int i = 0; i < 16; ++i) {
        if (i != 13) {
            EXPECT_EQ(m.data()[i], 0.0);
        }
    }

    Matrix copy = m;
    // Writing to the original after the copy shows that the two do not share storage.
    m(1, 3) = 1.0;
    EXPECT_EQ(copy(1, 3), 7.0);
    Matrix assigned(2, 3);
    // Assignment has to take over the size as well as the values: the 2 x 3 matrix becomes 4 x 4.
    assigned = copy;
    EXPECT_EQ(assigned.getNumberOfRows(), 4u);
    EXPECT_EQ(assigned, copy);
}

TEST(GxMatrix, TranslationLivesInColumnThreeForColumnVectors)
{
    const Matrix t = Matrix::translation(1, 2, 3);
    EXPECT_EQ(t(0, 3), 1.0);
    EXPECT_EQ(t(2, 3), 3.0);
    EXPECT_EQ(t(3, 3), 1.0);
    EXPECT_EQ(transformAsPoint(t, Vec(10, 20, 30)), Vec(11, 22, 33));
}

TEST(GxMatrix, ProductAppliesTheRightFactorFirst)
{
    const Matrix scale = Matrix::scaling(2, 2, 2);
    const Matrix shift = Matrix::translation(1, 0, 0);
    // scale * shift: shift first, then scale.
    EXPECT_EQ(transformAsPoint(scale * shift, Vec(0, 0, 0)), Vec(2, 0, 0));
    // The origin stays at 0 under the scale and is then shifted to 1; in the other order it is
    // shifted to 1 first and doubled to 2.
    EXPECT_EQ(transformAsPoint(shift * scale, Vec(0, 0, 0)), Vec(1, 0, 0));
}

TEST(GxMatrix, RotateZIsCounterClockwiseInDegrees)
{
    expectNear(transformAsPoint(Matrix::rotateZ(90), Vec(1, 0, 0)), Vec(0, 1, 0), 1e-15);
    expectNear(transformAsPoint(Matrix::rotateZ(90), Vec(0, 1, 0)), Vec(-1, 0, 0), 1e-15);
    // A point on the axis has x = y = 0, so sine and cosine are multiplied by zero and no rounding
    // enters; tolerance 0 demands equality.
    expectNear(transformAsPoint(Matrix::rotateZ(-30), Vec(0, 0, 5)), Vec(0, 0, 5), 0.0);
    expectNear(transformAsPoint(Matrix::rotateZ(30) * Matrix::rotateZ(60), Vec(2, 0, 0)), Vec(0, 2, 0), 1e-15);
    expectNear(transformAsPoint(Matrix::rotateZ(360), Vec(3, 4, 0)), Vec(3, 4, 0), 1e-14);
}

TEST(GxMatrix, InverseOfRandomAffineMatricesRoundTrips)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<double> element(-3.0, 3.0);
    for (int trial = 0; trial < 200; ++trial) {
        // Only the upper three rows are randomised. The last row stays 0 0 0 1, which keeps the
        // matrix affine.
        Matrix m = Matrix::identity(4);
        for (unsigned int r = 0; r < 3; ++r)
            for (unsigned int c = 0; c < 4; ++c) m(r, c) = element(random);
        // Starts out empty, so getInverse must also give its output the right size.
        Matrix inverse;
        try {
            m.getInverse(inverse);
        } catch (const com::velorn::RuntimeException&) {
            continue; // a random matrix may be singular; nothing to check then
        }
        const Matrix product = m * inverse;
        // Conditioning of random 3x3 blocks varies; 1e-9 still catches any wrong element.
        for (unsigned int r = 0; r < 4; ++r)
            for (unsigned int c = 0; c < 4; ++c) EXPECT_NEAR(product(r, c), r == c ? 1.0 : 0.0, 1e-9);
        EXPECT_NEAR(inverse(3, 3), 1.0, 1e-12);
        EXPECT_EQ(inverse(3, 0), 0.0);
    }
}

TEST(GxMatrix, InverseOfRotationAndTranslationIsExactEnough)
{
    const Matrix m = Matrix::translation(5, -2, 1) * Matrix::rotateZ(33) * Matrix::scaling(2, 3, 4);
    Matrix inverse(4, 4);
    m.getInverse(inverse);
    expectNear(transformAsPoint(inverse, transformAsPoint(m, Vec(1.5, -7, 2))), Vec(1.5, -7, 2), 1e-13);
}

TEST(GxMatrix, BadInputThrowsInsteadOfProducingGarbage)
{
    Matrix singular = Matrix::identity(4);
    singular(2, 2) = 0.0;
    Matrix out = Matrix::identity(4);
    EXPECT_THROW(singular.getInverse(out), com::velorn::RuntimeException);
    EXPECT_EQ(out, Matrix::identity(4)) << "a failed inverse leaves its output alone";

    Matrix notFinite = Matrix::identity(4);
    notFinite(0, 0) = std::numeric_limits<double>::quiet_NaN();
    EXPECT_THROW(notFinite.getInverse(out), com::velorn::RuntimeException);

    // Three shape errors: an inverse of a non-square matrix, a product of 3 columns with 4 rows,
    // and a point transform by a 3 x 3 matrix.
    EXPECT_THROW(Matrix(3, 4).getInverse(out), com::velorn::RuntimeException);
    EXPECT_THROW(Matrix(4, 3) * Matrix(4, 4), com::velorn::RuntimeException);
    EXPECT_THROW(transformAsPoint(Matrix(3, 3), Vec(0, 0, 0)), com::velorn::RuntimeException);
}

} // namespace
