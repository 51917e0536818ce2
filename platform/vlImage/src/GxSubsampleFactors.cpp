#include <vlImage/GxSubsampleFactors.h>

#include <algorithm>
#include <cstdint>

namespace com::velorn::imaging {

namespace {

// Number of grid points for factors f, saturating instead of overflowing.
std::uint64_t pointCount(const unsigned int n[3], const unsigned int f[3])
{
    std::uint64_t count = 1;
    for (int k = 0; k < 3; ++k) {
        const std::uint64_t points = GxSubsampleFactors::getNumberOfPoints(n[k], f[k]);
        if (points != 0 && count > UINT64_MAX / points) return UINT64_MAX;
        count *= points;
    }
    return count;
}

} // namespace

unsigned int GxSubsampleFactors::getNumberOfPoints(unsigned int n, unsigned int factor)
{
    if (n == 0) return 0;
    const unsigned int f = std::max(factor, 1u);
    return (n - 1) / f + ((n - 1) % f != 0 ? 1u : 0u) + 1u;
}

void GxSubsampleFactors::get(unsigned int nx, unsigned int ny, unsigned int nz, unsigned int limit, unsigned int& fx,
                             unsigned int& fy, unsigned int& fz) const
{
    const unsigned int n[3] = {nx, ny, nz};
    unsigned int largest[3]; // beyond n - 1 a factor no longer reduces the points
    unsigned int common = 1;
    for (int k = 0; k < 3; ++k) {
        largest[k] = n[k] > 1 ? n[k] - 1 : 1;
        common = std::max(common, largest[k]);
    }
    auto factorsFor = [&](unsigned int f, unsigned int out[3]) {
        for (int k = 0; k < 3; ++k) out[k] = std::min(f, largest[k]);
    };

    // The smallest common factor that fits (the count falls as the factor grows).
    unsigned int f[3];
    unsigned int low = 1, high = common;
    factorsFor(high, f);
    if (pointCount(n, f) <= limit) {
        while (low < high) {
            const unsigned int middle = low + (high - low) / 2;
            factorsFor(middle, f);
            if (pointCount(n, f) <= limit)
                high = middle;
            else
                low = middle + 1;
        }
    }
    factorsFor(high, f);

    // Spend what is left of the budget: one less on as many axes as still fit, the longest first.
    if (high > 1) {
        int order[3] = {0, 1, 2};
        std::stable_sort(order, order + 3, [&](int a, int b) { return n[a] > n[b]; });
        for (int k : order) {
            if (f[k] != high) continue;
            --f[k];
            if (pointCount(n, f) > limit) ++f[k];
        }
    }
    fx = f[0];
    fy = f[1];
    fz = f[2];
}

} // namespace com::velorn::imaging
