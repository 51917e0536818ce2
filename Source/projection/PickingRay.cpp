#include <PickingRay.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

// A finite non-zero double as its binade and its place on the binade's grid: |x| = units x
// 2^(exponent - 1075), units in [2^52, 2^53) for normal numbers.
struct GridPoint {
    std::uint64_t sign;
    std::uint64_t exponent;
    std::int64_t units;
};

constexpr std::uint64_t kMantissa = (std::uint64_t(1) << 52) - 1;
constexpr std::int64_t kLowest = std::int64_t(1) << 52, kBeyond = std::int64_t(1) << 53;

// False for zero, subnormal and non-finite numbers, which have no grid of their binade's width.
bool gridPointOf(double x, GridPoint& g)
{
    std::uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    g.sign = bits & (std::uint64_t(1) << 63);
    g.exponent = (bits >> 52) & 0x7ff;
    g.units = static_cast<std::int64_t>((bits & kMantissa) | (std::uint64_t(1) << 52));
    return g.exponent != 0 && g.exponent != 0x7ff;
}

double valueOf(const GridPoint& g)
{
    const std::uint64_t bits = g.sign | (g.exponent << 52) | (static_cast<std::uint64_t>(g.units) & kMantissa);
    double x;
    std::memcpy(&x, &bits, sizeof x);
    return x;
}

// Whether a and b lie on one grid: one sign, one binade.
bool shareGrid(const GridPoint& a, const GridPoint& b) { return a.sign == b.sign && a.exponent == b.exponent; }

} // namespace

double PickingRay::afterSteps(double x, double d, double n)
{
    // Within one binade every sum is rounded to the same grid, and a step from a grid point adds d
    // rounded to it, the same amount for every step whose sum stays in the binade (a sum that
    // ties rounds to the even neighbour, so once a sum has been rounded within the binade the
    // ties fall alike). The walk is an arithmetic sequence binade by binade: steps are taken one
    // at a time until one was rounded within its binade, then those that stay strictly inside it
    // are jumped over in whole grid units, exactly.
    while (n > 0.0) {
        const double next = x + d;
        n -= 1.0;
        if (next == x) return x; // d no longer moves x, nor ever will
        GridPoint from, at, ahead;
        const bool roundedWithin = gridPointOf(x, from) && gridPointOf(next, at) && shareGrid(from, at);
        x = next;
        if (n == 0.0 || !std::isfinite(x)) return x;
        const double following = x + d;
        if (following == x) return x;
        if (!roundedWithin || !gridPointOf(following, ahead) || !shareGrid(at, ahead)) continue;
        // Every further step inside the binade moves by as many grid units as this one.
        const std::int64_t by = ahead.units - at.units;
        const std::int64_t room = by > 0 ? (kBeyond - 1 - at.units) / by : (at.units - kLowest - 1) / -by;
        const auto jump = static_cast<std::int64_t>(std::min(static_cast<double>(room), n));
        if (jump <= 0) continue;
        at.units += jump * by;
        x = valueOf(at);
        n -= static_cast<double>(jump);
    }
    return x;
}

GxVector3D<double> PickingRay::afterSteps(const GxVector3D<double>& p, const GxVector3D<double>& d, double n)
{
    return GxVector3D<double>(afterSteps(p.x(), d.x(), n), afterSteps(p.y(), d.y(), n), afterSteps(p.z(), d.z(), n));
}

double PickingRay::stepsUntilLeaving(const GxVector3D<double>& p, const GxVector3D<double>& d,
                                     const GxVector3D<double>& lower, const GxVector3D<double>& upper)
{
    double exit = HUGE_VAL;
    for (unsigned int k = 0; k < 3; ++k) {
        if (!std::isfinite(p[k])) return 0.0;
        if (d[k] > 0.0) {
            exit = std::min(exit, (upper[k] - p[k]) / d[k]);
        } else if (d[k] < 0.0) {
            exit = std::min(exit, (lower[k] - p[k]) / d[k]);
        } else if (!(d[k] == 0.0 && p[k] >= lower[k] && p[k] < upper[k])) {
            return 0.0; // parallel to this slab and outside it, or not a number
        }
    }
    return exit >= 0.0 ? std::floor(exit) + 1.0 : 0.0; // also 0 for NaN
}

double PickingRay::stepsBeforeEntering(const GxVector3D<double>& p, const GxVector3D<double>& d,
                                       const GxVector3D<double>& lower, const GxVector3D<double>& upper)
{
    double entry = 0.0;
    for (unsigned int k = 0; k < 3; ++k) {
        if (!std::isfinite(p[k])) return 0.0;
        if (d[k] > 0.0) {
            entry = std::max(entry, (lower[k] - p[k]) / d[k]);
        } else if (d[k] < 0.0) {
            entry = std::max(entry, (upper[k] - p[k]) / d[k]);
        } else if (!(d[k] == 0.0 && p[k] >= lower[k] && p[k] < upper[k])) {
            return 0.0; // parallel to this slab and outside it, or not a number
        }
    }
    return entry >= 1.0 ? std::floor(entry) - 1.0 : 0.0; // also 0 for NaN
}
