/*
 * Implements a dense matrix of run-time size: product, inverse, and 4 x 4 builders for a rotation
 * about z, a translation and a scaling. The builders start from identity and overwrite the few
 * elements they need, laid out for column vectors with the translation in column 3. Mismatched
 * sizes, and singular or non-finite input to the inverse, end in a RuntimeException before a
 * result reaches the caller.
 */
#include <vlMath/GxMatrix.h>

#include <vlCore/Throwable.h>

#include <cmath>
#include <string>
#include <utility>

using com::velorn::kIllegalArgumentException;
using com::velorn::RuntimeException;

namespace {
constexpr double kPi = 3.14159265358979323846;
}

// The cast widens rows before the multiplication, so the element count is not computed in unsigned
// int. operator* relies on the elements starting at zero, since it accumulates into them.
template <class T>
GxMatrix<T>::GxMatrix(unsigned int rows, unsigned int columns)
    : rows(rows), columns(columns), elements(static_cast<size_t>(rows) * columns, T(0))
{
}

template <class T>
void GxMatrix<T>::setToIdentity()
{
    for (unsigned int c = 0; c < columns; ++c) {
        for (unsigned int r = 0; r < rows; ++r) (*this)(r, c) = (r == c) ? T(1) : T(0);
    }
}

template <class T>
GxMatrix<T> GxMatrix<T>::operator*(const GxMatrix& other) const
{
    if (columns != other.rows) {
        throw RuntimeException("GxMatrix product of a " + std::to_string(rows) + " x " + std::to_string(columns) +
                                   " and a " + std::to_string(other.rows) + " x " +
                                   std::to_string(other.columns) + " matrix",
                               kIllegalArgumentException);
    }
    GxMatrix result(rows, other.columns);
    for (unsigned int c = 0; c < other.columns; ++c) {
        for (unsigned int k = 0; k < columns; ++k) {
            const T b = other(k, c);
            for (unsigned int r = 0; r < rows; ++r) result(r, c) += (*this)(r, k) * b;
        }
    }
    return result;
}

// out is assigned only after the elimination has succeeded, so it keeps its old value when this
// throws, and it may be the matrix itself.
template <class T>
void GxMatrix<T>::getInverse(GxMatrix& out) const
{
    if (rows != columns) {
        throw RuntimeException("GxMatrix::getInverse needs a square matrix, not " + std::to_string(rows) + " x " +
                                   std::to_string(columns),
                               kIllegalArgumentException);
    }
    for (const T& e : elements) {
        if (!std::isfinite(static_cast<double>(e))) {
            throw RuntimeException("GxMatrix::getInverse: the matrix has an element that is not finite",
                                   kIllegalArgumentException);
        }
    }
    const unsigned int n = rows;
    GxMatrix a(*this);
    GxMatrix inverse = identity(n);
    // Gauss-Jordan elimination with partial pivoting.
    for (unsigned int col = 0; col < n; ++col) {
        unsigned int pivot = col;
        double best = 0.0;
        // Taking the largest magnitude on or below the diagonal limits rounding error and avoids a
        // zero divisor: for the rows (0, 1) and (1, 0) the first pivot is row 1. The matrix counts
        // as singular only when no candidate exceeds zero.
        for (unsigned int r = col; r < n; ++r) {
            const double magnitude = std::abs(static_cast<double>(a(r, col)));
            if (magnitude > best) {
                best = magnitude;
                pivot = r;
            }
        }
        if (!(best > 0.0)) {
            throw RuntimeException("GxMatrix::getInverse: the matrix is singular",
                                   kIllegalArgumentException);
        }
        if (pivot != col) {
            for (unsigned int c = 0; c < n; ++c) {
                std::swap(a(pivot, c), a(col, c));
                std::swap(inverse(pivot, c), inverse(col, c));
            }
        }
        const T scale = T(1) / a(col, col);
        for (unsigned int c = 0; c < n; ++c) {
            a(col, c) *= scale;
            inverse(col, c) *= scale;
        }
        for (unsigned int r = 0; r < n; ++r) {
            if (r == col) continue;
            // Copied first, because a(r, col) itself changes when the loop reaches c == col, while
            // later columns still need the old value.
            const T factor = a(r, col);
            if (factor == T(0)) continue;
            for (unsigned int c = 0; c < n; ++c) {
                a(r, c) -= factor * a(col, c);
                inverse(r, c) -= factor * inverse(col, c);
            }
        }
    }
    out = std::move(inverse);
}

template <class T>
GxMatrix<T> GxMatrix<T>::identity(unsigned int size)
{
    GxMatrix m(size, size);
    m.setToIdentity();
    return m;
}

template <class T>
GxMatrix<T> GxMatrix<T>::rotateZ(double angle)
{
    const double radians = angle * (kPi / 180.0);
    const double c = std::cos(radians);
    const double s = std::sin(radians);
    GxMatrix m = identity(4);
    // Column 0 is the image of x, (c, s): at 90 degrees x goes to y, up to rounding.
    m(0, 0) = T(c);
    m(0, 1) = T(-s);
    m(1, 0) = T(s);
    m(1, 1) = T(c);
    return m;
}

template <class T>
GxMatrix<T> GxMatrix<T>::translation(double x, double y, double z)
{
    GxMatrix m = identity(4);
    m(0, 3) = T(x);
    m(1, 3) = T(y);
    m(2, 3) = T(z);
    return m;
}

template <class T>
GxMatrix<T> GxMatrix<T>::scaling(double x, double y, double z)
{
    GxMatrix m = identity(4);
    m(0, 0) = T(x);
    m(1, 1) = T(y);
    m(2, 2) = T(z);
    return m;
}

// The member templates are defined in this file, so another element type needs its own
// instantiation here to link.
template class GxMatrix<double>;
