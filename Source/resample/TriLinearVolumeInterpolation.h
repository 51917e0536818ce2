#pragma once

#include <vlMipExport.h>

#include <vlCore/Throwable.h>
#include <vlImage/MedicalVolume.h>
#include <vlMath/GxVector3D.h>

#include <climits>
#include <cmath>
#include <cstddef>
#include <string>
#include <utility>

namespace com::velorn::imaging {

// The pieces of trilinear sampling that every sampler here shares, so that fast paths compute
// exactly what the plain path computes.
namespace trilinear {

// Where fractional index f falls on an axis of n samples (sample i at the whole number i).
// Outside, and false, unless -0.5 <= f <= (n - 1) + 0.5 (NaN is outside; on an axis without
// samples every point is). Otherwise lo and hi are the two samples to blend and w the weight of hi, from the
// unclamped cell floor(f): within half a sample beyond the first or last sample both are that
// edge sample, so the value there is the edge value. For n >= 1 lo and hi lie in 0 .. n - 1.
// locate with the axis given as its last sample index and last + 0.5, for callers that locate
// many points on one axis and compute those once.
inline bool locateWithin(double f, double last, double upper, int& lo, int& hi, double& w)
{
    if (!(f >= -0.5) || !(f <= upper)) return false;
    // floor(f), which is within the int range here (axes hold at most INT_MAX samples), taken
    // without a branch.
    const int truncated = static_cast<int>(f);
    const int cell = truncated - (static_cast<double>(truncated) > f ? 1 : 0);
    lo = cell + (f < 0.0 ? 1 : 0);
    hi = f >= last ? cell : cell + 1;
    w = f - cell;
    return true;
}

inline bool locate(double f, unsigned int n, int& lo, int& hi, double& w)
{
    if (n == 0) return false;
    const double last = static_cast<double>(n - 1u);
    return locateWithin(f, last, last + 0.5, lo, hi, w);
}

// The trilinear blend of the eight values v[x][y][z] (0 = lo, 1 = hi), along z first, then y,
// then x, in the arithmetic of R.
template <class R>
inline R blend(R v000, R v001, R v100, R v101, R v010, R v011, R v110, R v111, R wx, R wy, R wz)
{
    const R s00 = v000 + wz * (v001 - v000);
    const R s10 = v100 + wz * (v101 - v100);
    const R s01 = v010 + wz * (v011 - v010);
    const R s11 = v110 + wz * (v111 - v110);
    const R t0 = s00 + wy * (s01 - s00);
    const R t1 = s10 + wy * (s11 - s10);
    return t0 + wx * (t1 - t0);
}

[[noreturn]] inline void refuse(const char* who, const std::string& message)
{
    throw com::velorn::RuntimeException(std::string(who) + ": " + message, com::velorn::kIllegalArgumentException);
}

// Throws com::velorn::RuntimeException ("<who>: ...") unless the grid (a volume or a field) can
// be sampled or filled: spacing finite and non-zero, origin finite, no axis beyond 2147483647
// samples. what names the grid in the message ("the <what> spacing ...").
template <class Grid>
void checkGrid(const Grid& grid, const char* who, const char* what)
{
    const GxVector3D<double>& s = grid.getSpacing();
    const GxVector3D<double> o = grid.getOrigin();
    const GxVector3D<unsigned int> n = grid.getDimensions();
    for (unsigned int k = 0; k < 3; ++k) {
        if (!std::isfinite(s[k]) || s[k] == 0.0) {
            refuse(who, std::string("the ") + what + " spacing " + std::to_string(s[k]) + " on axis " +
                            std::to_string(k) + " must be finite and non-zero");
        }
        if (!std::isfinite(o[k])) {
            refuse(who, std::string("the ") + what + " origin on axis " + std::to_string(k) + " is not finite");
        }
        if (n[k] > INT_MAX) refuse(who, std::string(what) + " axes of more than 2147483647 samples are not supported");
    }
}

// checkGrid, and a rescale pair for every slice: what a medical volume needs to be sampled in
// physical units.
template <class V>
void checkSampleable(const V& volume, const char* who, const char* what)
{
    checkGrid(volume, who, what);
    const std::size_t pairs = volume.getRescaleSlopeAndIntercept().size();
    if (pairs < volume.getDimensionZ()) {
        refuse(who, std::string("the ") + what + " has " + std::to_string(pairs) + " rescale pairs for " +
                        std::to_string(volume.getDimensionZ()) + " slices");
    }
}

// The bias that moves a point exactly on a sample towards its lower neighbour, so that index
// n - 0.5 is inside and -0.5 outside.
inline constexpr double kIndexBias = 1e-10;

// A mapping pass hands samplers fractional voxel indices, and the interpolations take physical
// positions: every sampler converts with these two, in this order, so that a plain and a batched
// path get the same bits. Per axis: physical = index * spacing - origin, and back,
// index = (physical + origin) / spacing, biased down by kIndexBias.
inline double physicalFromIndex(double index, double spacing, double origin) { return index * spacing - origin; }
inline double indexFromPhysical(double physical, double origin, double spacing)
{
    return (physical + origin) / spacing - kIndexBias;
}

// A stored value in physical units through its slice's (slope, intercept).
inline double rescaled(double raw, const std::pair<double, double>& pair) { return raw * pair.first + pair.second; }

} // namespace trilinear

// Trilinear interpolation of a medical volume in physical (rescaled) units: a voxel's value is
// its raw value times the slope plus the intercept of its slice. interpolate takes a point in the
// volume's physical coordinates (index * spacing - origin along each axis) and returns
// outsideValue for points more than half a voxel outside the volume (and for every point of a
// volume with a dimension of 0); within that half voxel the edge value holds.
//
// The volume is not owned. Its origin is read once, when the interpolation is made; its
// dimensions, spacing and rescale table on every call, so they must not change while another
// thread samples. V is a MedicalVolume.
template <class V, class T>
class VLMIP_API TriLinearVolumeInterpolation {
public:
    using ValueType = T;

    // Throws com::velorn::RuntimeException for a null volume, a spacing that is zero or not
    // finite, an origin that is not finite, a dimension beyond 2147483647, or a rescale table
    // with fewer pairs than slices.
    TriLinearVolumeInterpolation(const V* volume, T outsideValue)
        : volume(checkSampleable(volume)), outsideValue(outsideValue), origin(volume->getOrigin())
    {
    }

    T interpolate(double x, double y, double z) const
    {
        const GxVector3D<double>& s = volume->getSpacing();
        const double fx = trilinear::indexFromPhysical(x, origin.x(), s.x());
        const double fy = trilinear::indexFromPhysical(y, origin.y(), s.y());
        const double fz = trilinear::indexFromPhysical(z, origin.z(), s.z());
        int lx, hx, ly, hy, lz, hz;
        double wx, wy, wz;
        if (!trilinear::locate(fx, volume->getDimensionX(), lx, hx, wx) ||
            !trilinear::locate(fy, volume->getDimensionY(), ly, hy, wy) ||
            !trilinear::locate(fz, volume->getDimensionZ(), lz, hz, wz)) {
            return outsideValue;
        }
        const auto& table = volume->getRescaleSlopeAndIntercept();
        if (static_cast<unsigned int>(hz) >= table.size() || static_cast<unsigned int>(lz) >= table.size()) {
            return outsideValue; // a slice without a rescale pair has no physical value
        }
        const auto& low = table[static_cast<unsigned int>(lz)];
        const auto& high = table[static_cast<unsigned int>(hz)];
        auto value = [this](int i, int j, int k, const std::pair<double, double>& rescale) {
            return static_cast<T>(
                trilinear::rescaled(volume->getVoxel(static_cast<unsigned int>(i), static_cast<unsigned int>(j),
                                                     static_cast<unsigned int>(k)),
                                    rescale));
        };
        return trilinear::blend<T>(value(lx, ly, lz, low), value(lx, ly, hz, high), value(hx, ly, lz, low),
                                   value(hx, ly, hz, high), value(lx, hy, lz, low), value(lx, hy, hz, high),
                                   value(hx, hy, lz, low), value(hx, hy, hz, high), wx, wy, wz);
    }

    const V* getVolume() const { return volume; }
    T getOutsideValue() const { return outsideValue; }
    const GxVector3D<double>& getOrigin() const { return origin; }

    // Returns the volume when it can be sampled, else throws as the constructor says.
    static const V* checkSampleable(const V* volume)
    {
        if (volume == nullptr) trilinear::refuse("TriLinearVolumeInterpolation", "no volume to sample");
        trilinear::checkSampleable(*volume, "TriLinearVolumeInterpolation", "volume");
        return volume;
    }

private:
    const V* volume;
    T outsideValue;
    GxVector3D<double> origin;
};

} // namespace com::velorn::imaging
