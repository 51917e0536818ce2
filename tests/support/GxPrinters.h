/*
 * Lets GoogleTest print a vector as "(1, 2, 3)" and a matrix as "2x2 [1 0; 0 1]", through PrintTo
 * overloads that it finds by argument-dependent lookup.
 */
#pragma once

// Readable GoogleTest messages for the library's value types.

#include <vlMath/GxMatrix.h>

#include <ostream>

template <class T>
void PrintTo(const GxVector3D<T>& v, std::ostream* os)
{
    *os << "(" << v.x() << ", " << v.y() << ", " << v.z() << ")";
}

inline void PrintTo(const GxMatrix<double>& m, std::ostream* os)
{
    *os << m.getNumberOfRows() << "x" << m.getNumberOfColumns() << " [";
    for (unsigned int r = 0; r < m.getNumberOfRows(); ++r) {
        *os << (r ? "; " : "");
        for (unsigned int c = 0; c < m.getNumberOfColumns(); ++c) *os << (c ? " " : "") << m(r, c);
    }
    *os << "]";
}
