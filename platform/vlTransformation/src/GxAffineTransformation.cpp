/*
 * Builds, validates and reads back an affine map from target points to source points. A matrix
 * arrives ready-made or is composed from angles, scale, centre and translation; both ways pass
 * validateAffine, so the methods can rely on finite elements, a last row of 0 0 0 1 and an
 * invertible linear part. getRotationVector needs that, because it divides by determinants while
 * separating the rotation from scale and shear. getSourceToTargetMatrix restates the same map
 * between voxel indices, after checking the grids it is given.
 */
#include <vlTransformation/GxAffineTransformation.h>

#include <vlCore/Throwable.h>

#include <cmath>
#include <string>

using com::velorn::kIllegalArgumentException;
using com::velorn::RuntimeException;

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kRadiansPerDegree = kPi / 180.0;

// A 3 x 3 matrix, row-major: m[row][column].
struct Matrix3 {
    double m[3][3];
};

double determinant(const Matrix3& a)
{
    const auto& m = a.m;
    return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
           m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

double frobeniusNorm(const Matrix3& a)
{
    double sum = 0.0;
    for (const auto& row : a.m)
        for (double v : row) sum += v * v;
    return std::sqrt(sum);
}

// The inverse transpose: the cofactor matrix divided by the determinant.
Matrix3 inverseTranspose(const Matrix3& a, double det)
{
    const auto& m = a.m;
    Matrix3 c;
    for (int r = 0; r < 3; ++r) {
        for (int k = 0; k < 3; ++k) {
            // The cyclic indices already carry the cofactor's sign: r = 0, k = 1 gives m[1][2] *
            // m[2][0] - m[1][0] * m[2][2], so no (-1)^(r + k) factor is needed.
            const int r1 = (r + 1) % 3, r2 = (r + 2) % 3, k1 = (k + 1) % 3, k2 = (k + 2) % 3;
            c.m[r][k] = (m[r1][k1] * m[r2][k2] - m[r1][k2] * m[r2][k1]) / det;
        }
    }
    return c;
}

// The orthogonal factor of the polar decomposition a = R P of an invertible matrix with a
// positive determinant, by the scaled Newton iteration X <- (g X + X^-T / g) / 2. A diagonal
// matrix stays diagonal throughout, so a matrix without rotation yields a diagonal R.
Matrix3 rotationFactor(Matrix3 x)
{
    for (int iteration = 0; iteration < 100; ++iteration) {
        const double det = determinant(x);
        const Matrix3 y = inverseTranspose(x, det);
        // gamma evens out the sizes of x and its inverse transpose, which speeds convergence. For
        // twice the identity, y is 0.5 on the diagonal, gamma is sqrt(0.5 / 2) = 0.5, and the
        // first step gives 0.5 * (1 + 1) = 1, already the rotation.
        const double gamma = std::sqrt(frobeniusNorm(y) / frobeniusNorm(x));
        Matrix3 next;
        double change = 0.0;
        for (int r = 0; r < 3; ++r) {
            for (int k = 0; k < 3; ++k) {
                next.m[r][k] = 0.5 * (gamma * x.m[r][k] + y.m[r][k] / gamma);
                change += std::abs(next.m[r][k] - x.m[r][k]);
            }
        }
        x = next;
        // Rounding can keep the summed change above this bound; the limit of 100 iterations then
        // ends the loop.
        if (change <= 1e-15) break;
    }
    return x;
}

// atan2 returns -pi for a first argument of -0 and a negative second one, so a half turn could
// otherwise read as -180 or 180 depending on the sign of a zero.
double degrees(double radians)
{
    const double d = radians / kRadiansPerDegree;
    return (d <= -180.0 ? 180.0 : d) + 0.0; // (-180, 180], and +0 rather than -0
}

void requireFinite(const GxVector3D<double>& v, const char* what)
{
    if (!isFinite(v)) {
        throw RuntimeException(std::string("GxAffineTransformation: the ") + what + " " + toString(v) + " is not finite",
                               kIllegalArgumentException);
    }
}

void requireUsableSpacing(const GxVector3D<double>& v, const char* what)
{
    // Negative values pass, which the constructor needs for mirroring scales; zero would make the
    // matrix singular or be divided by later.
    if (!isFinite(v) || v.x() == 0.0 || v.y() == 0.0 || v.z() == 0.0) {
        throw RuntimeException(std::string("GxAffineTransformation: the ") + what + " " + toString(v) +
                                   " must be finite and non-zero on every axis",
                               kIllegalArgumentException);
    }
}

Matrix3 linearPart(const GxMatrix<double>& m)
{
    Matrix3 a;
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k) a.m[r][k] = m(r, k);
    return a;
}

void validateAffine(const GxMatrix<double>& m)
{
    // The shape is checked first because the tests below read 16 elements and row 3.
    if (m.getNumberOfRows() != 4 || m.getNumberOfColumns() != 4) {
        throw RuntimeException("GxAffineTransformation needs a 4 x 4 matrix, not " +
                                   std::to_string(m.getNumberOfRows()) + " x " + std::to_string(m.getNumberOfColumns()),
                               kIllegalArgumentException);
    }
    for (unsigned int i = 0; i < 16; ++i) {
        if (!std::isfinite(m.data()[i])) {
            throw RuntimeException("GxAffineTransformation: the matrix has an element that is not finite",
                                   kIllegalArgumentException);
        }
    }
    if (m(3, 0) != 0.0 || m(3, 1) != 0.0 || m(3, 2) != 0.0 || m(3, 3) != 1.0) {
        throw RuntimeException("GxAffineTransformation: the matrix is not affine (its last row must be 0 0 0 1)",
                               kIllegalArgumentException);
    }
    // Singular relative to the lengths of the columns, so that the test does not depend on units.
    const Matrix3 a = linearPart(m);
    // The product of the column lengths is the largest determinant such columns can have. A
    // uniform scale of 0.001 has determinant 1e-9 but also a product of 1e-9, so it passes.
    double columnLengths = 1.0;
    for (int k = 0; k < 3; ++k) {
        columnLengths *= std::sqrt(a.m[0][k] * a.m[0][k] + a.m[1][k] * a.m[1][k] + a.m[2][k] * a.m[2][k]);
    }
    // Written as a negated comparison so that a NaN from overflowing products is rejected too, as
    // is a zero column, where both sides are 0.
    if (!(std::abs(determinant(a)) > 1e-12 * columnLengths)) {
        throw RuntimeException("GxAffineTransformation: the linear part of the matrix is singular",
                               kIllegalArgumentException);
    }
}

} // namespace

GxAffineTransformation::GxAffineTransformation() : targetToSource(GxMatrix<double>::identity(4)) {}

GxAffineTransformation::GxAffineTransformation(const GxMatrix<double>& targetToSourceMatrix)
    : targetToSource(targetToSourceMatrix)
{
    validateAffine(targetToSource);
}

GxAffineTransformation::GxAffineTransformation(const GxVector3D<double>& rotation,
                                               const GxVector3D<double>& translation, const GxVector3D<double>& scale,
                                               const GxVector3D<double>& centre)
{
    requireFinite(rotation, "rotation");
    requireFinite(translation, "translation");
    requireFinite(centre, "centre");
    requireUsableSpacing(scale, "scale");

    const double cx = std::cos(rotation.x() * kRadiansPerDegree), sx = std::sin(rotation.x() * kRadiansPerDegree);
    const double cy = std::cos(rotation.y() * kRadiansPerDegree), sy = std::sin(rotation.y() * kRadiansPerDegree);
    const double cz = std::cos(rotation.z() * kRadiansPerDegree), sz = std::sin(rotation.z() * kRadiansPerDegree);
    // Rz * Ry * Rx, written out.
    const double r[3][3] = {{cz * cy, cz * sy * sx - sz * cx, cz * sy * cx + sz * sx},
                            {sz * cy, sz * sy * sx + cz * cx, sz * sy * cx - cz * sx},
                            {-sy, cy * sx, cy * cx}};
    GxMatrix<double> m = GxMatrix<double>::identity(4);
    for (int row = 0; row < 3; ++row) {
        // Scaling column k rather than row k applies the scale before the rotation, along the
        // unrotated axes.
        for (int k = 0; k < 3; ++k) m(row, k) = r[row][k] * scale[k];
    }
    // Column 3 is chosen so that the centre lands on centre + translation. With rz = 90, unit
    // scale, no translation and centre (1, 0, 0), the linear part takes the centre to (0, 1, 0),
    // column 3 is (1, -1, 0), and the sum is the centre again.
    for (int row = 0; row < 3; ++row) {
        m(row, 3) =
            centre[row] + translation[row] - (m(row, 0) * centre.x() + m(row, 1) * centre.y() + m(row, 2) * centre.z());
    }
    validateAffine(m); // catches a product that overflowed
    targetToSource = std::move(m);
}

bool GxAffineTransformation::isMappable() const
{
    return false;
}

// Returned by value, so a caller's changes cannot bypass validateAffine.
GxMatrix<double> GxAffineTransformation::getAffineMatrix() const
{
    return targetToSource;
}

GxVector3D<double> GxAffineTransformation::getRotationVector() const
{
    Matrix3 a = linearPart(targetToSource);
    // rotationFactor needs a positive determinant. Which axis was mirrored cannot be recovered:
    // diag(1, -1, 1) becomes diag(-1, -1, 1) and reads as 180 degrees about z.
    if (determinant(a) < 0.0) {
        for (auto& row : a.m) row[0] = -row[0]; // take the mirror as one along x
    }
    const Matrix3 rotation = rotationFactor(a);
    const auto& m = rotation.m;
    // Column 0 is (cz * cy, sz * cy, -sy), so this root is |cos ry|, which keeps ry within [-90,
    // 90]. Near zero, the elements used for rx and rz vanish together and their ratios mean
    // nothing.
    const double cosY = std::sqrt(m[0][0] * m[0][0] + m[1][0] * m[1][0]);
    if (cosY > 1e-12) {
        return {degrees(std::atan2(m[2][1], m[2][2])), degrees(std::atan2(-m[2][0], cosY)),
                degrees(std::atan2(m[1][0], m[0][0]))};
    }
    // Gimbal lock: only rx - rz (ry = 90) or rx + rz (ry = -90) is determined; rz is taken as 0.
    if (m[2][0] < 0.0) return {degrees(std::atan2(m[0][1], m[1][1])), 90.0, 0.0};
    // Here m[0][1] is -sin(rx + rz) and m[1][1] is cos(rx + rz), hence the minus sign; at ry = 90
    // they are the sine and cosine of rx - rz, so angles (30, 90, 10) read back as (20, 90, 0).
    return {degrees(std::atan2(-m[0][1], m[1][1])), -90.0, 0.0};
}

GxVector3D<double> GxAffineTransformation::transformPoint(const GxVector3D<double>& targetPoint) const
{
    return transformAsPoint(targetToSource, targetPoint);
}

GxMatrix<double> GxAffineTransformation::getSourceToTargetMatrix(const GxVector3D<double>& targetOrigin,
                                                                 const GxVector3D<double>& targetSpacing,
                                                                 const GxVector3D<double>& sourceOrigin,
                                                                 const GxVector3D<double>& sourceSpacing,
                                                                 double targetIndexScaleX, double targetIndexScaleY,
                                                                 double targetIndexScaleZ) const
{
    requireFinite(targetOrigin, "target origin");
    requireFinite(sourceOrigin, "source origin");
    requireUsableSpacing(targetSpacing, "target spacing");
    requireUsableSpacing(sourceSpacing, "source spacing");
    const GxVector3D<double> indexScale(targetIndexScaleX, targetIndexScaleY, targetIndexScaleZ);
    requireUsableSpacing(indexScale, "target index scale");

    // source index = (A (targetIndex * indexScale * targetSpacing - targetOrigin) + sourceOrigin)
    //                / sourceSpacing, written out element by element rather than as a product of
    // matrices, so that equal grids and the identity give exactly the identity.
    const GxMatrix<double>& a = targetToSource;
    GxMatrix<double> m = GxMatrix<double>::identity(4);
    for (int row = 0; row < 3; ++row) {
        // One step in the target index, measured in source voxels: for the identity with target
        // spacing 0.5, index scale 2 and source spacing 0.25, this is 4.
        for (int k = 0; k < 3; ++k) m(row, k) = a(row, k) * (targetSpacing[k] * indexScale[k]) / sourceSpacing[row];
        // Target voxel 0 lies at -targetOrigin, and shifted is its image in source space. For the
        // identity with origins 10 (target) and 4 (source) and source spacing 2, the offset
        // becomes (-10 + 4) / 2 = -3, an index before the source's first voxel.
        const double shifted =
            a(row, 0) * -targetOrigin.x() + a(row, 1) * -targetOrigin.y() + a(row, 2) * -targetOrigin.z() + a(row, 3);
        m(row, 3) = (shifted + sourceOrigin[row]) / sourceSpacing[row];
    }
    return m;
}
