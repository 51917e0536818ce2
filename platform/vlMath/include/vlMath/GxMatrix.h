#pragma once

#include <vlMath/GxVector3D.h>
#include <vlMath/vlMathExport.h>

#include <vector>

// A dense rows x columns matrix, written for column vectors (p' = M p): A * B applies B first,
// column k of an affine matrix is the image of unit axis k and column 3 its translation.
// Elements are stored column after column. Element access is not bounds-checked; the products
// and the inverse check the sizes they are given.
template <class T>
class VLMATH_API GxMatrix {
public:
    // An empty (0 x 0) matrix.
    GxMatrix() = default;
    // A rows x columns matrix of zeros.
    GxMatrix(unsigned int rows, unsigned int columns);

    unsigned int getNumberOfRows() const { return rows; }
    unsigned int getNumberOfColumns() const { return columns; }

    T& operator()(unsigned int row, unsigned int column) { return elements[column * rows + row]; }
    const T& operator()(unsigned int row, unsigned int column) const { return elements[column * rows + row]; }

    // The element store, column after column.
    const T* data() const { return elements.data(); }

    // Ones on the diagonal, zeros elsewhere; the size stays.
    void setToIdentity();

    // The ordinary matrix product; throws RuntimeException when the sizes do not match.
    GxMatrix operator*(const GxMatrix& other) const;

    bool operator==(const GxMatrix& other) const
    {
        return rows == other.rows && columns == other.columns && elements == other.elements;
    }
    bool operator!=(const GxMatrix& other) const { return !(*this == other); }

    // Writes the inverse into out (resized to match). Throws RuntimeException for a matrix that
    // is not square, or singular (or not finite) to working precision.
    void getInverse(GxMatrix& out) const;

    static GxMatrix identity(unsigned int size = 4);
    // The 4 x 4 rotation about the z axis by angle degrees, counter-clockwise seen from +z:
    // rotateZ(90) takes the x axis to the y axis.
    static GxMatrix rotateZ(double angle);
    // The 4 x 4 identity with translation (x, y, z) in column 3.
    static GxMatrix translation(double x, double y, double z);
    // The 4 x 4 diagonal scale matrix.
    static GxMatrix scaling(double x, double y, double z);

private:
    unsigned int rows = 0;
    unsigned int columns = 0;
    std::vector<T> elements;
};

extern template class GxMatrix<double>;

// M (p.x, p.y, p.z, 1) for a 4 x 4 matrix M: the first three elements of the image of the point
// p. Callers pass affine matrices, so there is no division by the fourth element. Throws
// RuntimeException when M is not 4 x 4.
inline GxVector3D<double> transformAsPoint(const GxMatrix<double>& m, const GxVector<double>& p)
{
    if (m.getNumberOfRows() != 4 || m.getNumberOfColumns() != 4) {
        throw com::velorn::RuntimeException("transformAsPoint needs a 4 x 4 matrix",
                                            com::velorn::kIllegalArgumentException);
    }
    const double* a = m.data(); // column-major: a[c * 4 + r]
    const double x = p[0], y = p[1], z = p[2];
    return {a[0] * x + a[4] * y + a[8] * z + a[12], a[1] * x + a[5] * y + a[9] * z + a[13],
            a[2] * x + a[6] * y + a[10] * z + a[14]};
}
