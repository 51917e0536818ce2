#pragma once

#include <vlCore/Throwable.h>
#include <vlMath/vlMathExport.h>

#include <cmath>
#include <initializer_list>
#include <string>

// A short vector of up to four elements (points, directions, homogeneous coordinates), held
// inline so that vector arithmetic never allocates. Element access is not bounds-checked.
// Header-only; the export mark gives the type default visibility, so that templates of other
// libraries instantiated over it (a volume of displacement vectors) can be exported.
template <class T>
class VLMATH_API GxVector {
public:
    static constexpr unsigned int maxSize = 4;

    GxVector() : e{}, n(0) {}

    explicit GxVector(unsigned int size) : e{}, n(checkedSize(size)) {}

    GxVector(std::initializer_list<T> values) : e{}, n(checkedSize(static_cast<unsigned int>(values.size())))
    {
        unsigned int i = 0;
        for (const T& v : values) e[i++] = v;
    }

    unsigned int size() const { return n; }

    T& operator[](unsigned int i) { return e[i]; }
    const T& operator[](unsigned int i) const { return e[i]; }

    // Euclidean length.
    double normL2() const
    {
        double sum = 0.0;
        for (unsigned int i = 0; i < n; ++i) sum += static_cast<double>(e[i]) * static_cast<double>(e[i]);
        return std::sqrt(sum);
    }

    // Scales to unit length in place. A zero vector has no direction and stays zero.
    GxVector& normalize()
    {
        const double length = normL2();
        if (length > 0.0) {
            for (unsigned int i = 0; i < n; ++i) e[i] = static_cast<T>(e[i] / length);
        }
        return *this;
    }

    // Element-wise difference over the elements both vectors have.
    GxVector operator-(const GxVector& other) const
    {
        GxVector result(n < other.n ? n : other.n);
        for (unsigned int i = 0; i < result.n; ++i) result.e[i] = e[i] - other.e[i];
        return result;
    }

protected:
    static unsigned int checkedSize(unsigned int size)
    {
        if (size > maxSize) {
            throw com::velorn::RuntimeException("GxVector holds at most 4 elements, not " + std::to_string(size),
                                                com::velorn::kIllegalArgumentException);
        }
        return size;
    }

    T e[maxSize];
    unsigned int n;
};
