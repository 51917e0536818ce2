#pragma once

#include <vlMath/GxVector.h>

#include <cmath>
#include <sstream>
#include <string>

// A three-element vector: a point or direction (double), a displacement (float), an index or a
// size (int, unsigned int). Default-constructed vectors are zero.
template <class T>
class VLMATH_API GxVector3D : public GxVector<T> {
    using Base = GxVector<T>;

public:
    GxVector3D() : Base(3u) {}
    GxVector3D(T x, T y, T z) : Base(3u)
    {
        this->e[0] = x;
        this->e[1] = y;
        this->e[2] = z;
    }
    // The first three elements of v; missing elements are zero.
    GxVector3D(const GxVector<T>& v) : Base(3u)
    {
        for (unsigned int i = 0; i < 3 && i < v.size(); ++i) this->e[i] = v[i];
    }

    T& x() { return this->e[0]; }
    T& y() { return this->e[1]; }
    T& z() { return this->e[2]; }
    const T& x() const { return this->e[0]; }
    const T& y() const { return this->e[1]; }
    const T& z() const { return this->e[2]; }

    GxVector3D operator+(const GxVector3D& o) const { return {x() + o.x(), y() + o.y(), z() + o.z()}; }
    GxVector3D operator-(const GxVector3D& o) const { return {x() - o.x(), y() - o.y(), z() - o.z()}; }
    GxVector3D operator-() const { return {-x(), -y(), -z()}; }
    GxVector3D& operator+=(const GxVector3D& o)
    {
        x() += o.x();
        y() += o.y();
        z() += o.z();
        return *this;
    }
    GxVector3D& operator-=(const GxVector3D& o)
    {
        x() -= o.x();
        y() -= o.y();
        z() -= o.z();
        return *this;
    }

    T dotProduct(const GxVector3D& o) const { return x() * o.x() + y() * o.y() + z() * o.z(); }

    // this x o, right-handed: x.crossProduct(y) is z.
    GxVector3D crossProduct(const GxVector3D& o) const
    {
        return {y() * o.z() - z() * o.y(), z() * o.x() - x() * o.z(), x() * o.y() - y() * o.x()};
    }

    GxVector3D& normalize()
    {
        Base::normalize();
        return *this;
    }

    bool operator==(const GxVector3D& o) const { return x() == o.x() && y() == o.y() && z() == o.z(); }
    bool operator!=(const GxVector3D& o) const { return !(*this == o); }
};

template <class T>
GxVector3D<T> operator*(double s, const GxVector3D<T>& v)
{
    return {static_cast<T>(s * v.x()), static_cast<T>(s * v.y()), static_cast<T>(s * v.z())};
}

template <class T>
GxVector3D<T> operator*(const GxVector3D<T>& v, double s)
{
    return s * v;
}

// True when every element is a finite number.
template <class T>
bool isFinite(const GxVector3D<T>& v)
{
    return std::isfinite(static_cast<double>(v.x())) && std::isfinite(static_cast<double>(v.y())) &&
           std::isfinite(static_cast<double>(v.z()));
}

// "(x, y, z)" with up to six significant digits each, as messages quote a vector.
template <class T>
std::string toString(const GxVector3D<T>& v)
{
    std::ostringstream out;
    out << "(" << +v.x() << ", " << +v.y() << ", " << +v.z() << ")";
    return out.str();
}
