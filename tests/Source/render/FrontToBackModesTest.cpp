// GxRendererProjection2D's modes read front to back (Mida, LocalMaximum, DepthOfMaximum) against
// definitions written here one ray at a time, front to back, for both samplings, on both sides of
// 180 degrees, with slabs, crop boxes, anisotropic spacing, odd sizes, an offset-table layout and
// any number of workers; the special cases of the modes (Mida at gamma 1 and -1, the local
// maximum above every value); two balls whose order the views from the front and from behind
// reverse; the picks; the cache's two halves of the turn; and the refusals.
#include <GxRendererProjection2D.h>
#include <GxStudyView.h>

#include <LinearSampling.h>
#include <ProjectionColumns.h>

#include <PlainProjection.h>
#include <ProcessorCount.h>
#include <RendererProbes.h>
#include <TestVolumes.h>

#include <vlCore/Throwable.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

using com::velorn::imaging::MedicalVolume;

namespace {

using Index = GxVector3D<int>;

// What the definitions need of a projection: the volume, the cached projection (its matrix and
// size), the renderer's projected width, the voxels that count, the side it is seen from and the
// mode's parameters.
struct Setting {
    const MedicalVolume<unsigned short>* v;
    const GxRenderedImage* image;
    double projectedWidth;
    plain_projection::Region region;
    bool behind;
    GxProjectionMode mode;
    double gamma;
    double windowLow, windowHigh;
    double threshold;
    double low, high; // the volume's range of physical values
};

// One sample of a ray: its raw value, the voxel it is nearest to, and its distance from the front
// face (millimetres along the viewing direction, from the voxel columns' nearest corner).
struct Sample {
    float raw;
    Index voxel;
    double depth;
};

// The depth geometry of a view: the viewer lies on the turned world's +y side, or its -y side
// from behind; a voxel column's distance from the front face is sign * (depth - front).
struct Depths {
    double sign, front;
    Depths(const Setting& s)
    {
        const GxMatrix<double>& m = s.image->indexToWorldMatrix;
        const int nx = static_cast<int>(s.v->getDimensionX()), ny = static_cast<int>(s.v->getDimensionY());
        double lowest = HUGE_VAL, highest = -HUGE_VAL;
        for (int x : {0, nx - 1})
            for (int y : {0, ny - 1}) {
                const double d = plain_projection::columnDepth(*s.v, m, x, y);
                lowest = std::min(lowest, d);
                highest = std::max(highest, d);
            }
        sign = s.behind ? 1.0 : -1.0;
        front = s.behind ? lowest : highest;
    }
    double of(const Setting& s, double x, double y) const
    {
        const GxVector3D<double> p = transformAsPoint(
            s.image->indexToWorldMatrix, GxVector3D<double>(x, y, (s.v->getDimensionZ() - 1.0) * 0.5));
        return sign * (p.y() - front);
    }
};

bool acrossRowsOf(const ProjectionColumns& columns)
{
    return std::fabs(columns.getColumnStepX()) >= std::fabs(columns.getGeometry().columnStepY);
}

// Column k of slice z under the column rule: the voxels that count in the column, ordered by the
// line they lie on (rows, or lines along y where the columns change faster along y), nearest line
// first, then along the line, nearest first.
std::vector<Sample> nearestRay(const Setting& s, int k, unsigned int z)
{
    const int nx = static_cast<int>(s.v->getDimensionX()), ny = static_cast<int>(s.v->getDimensionY());
    const plain_projection::Columns columns(*s.v, s.projectedWidth, s.image->getWidth(), s.image->indexToWorldMatrix);
    const ProjectionColumns geometry(*s.v, s.image->indexToWorldMatrix, s.projectedWidth, s.image->getWidth());
    const bool acrossRows = acrossRowsOf(geometry);
    const Depths depths(s);
    struct Keyed {
        double line, along;
        Sample sample;
    };
    std::vector<Keyed> found;
    for (int y = 0; y < ny; ++y)
        for (int x = 0; x < nx; ++x) {
            if (!plain_projection::columnCounts(*s.v, s.image->indexToWorldMatrix, s.region, x, y)) continue;
            if (columns.of(x, y) != k) continue;
            const double d = depths.of(s, x, y);
            // The line's own distance (at position 0 along it), and the distance along it.
            const double line = acrossRows ? depths.of(s, 0, y) : depths.of(s, x, 0);
            found.push_back({line, d - line, {float(s.v->getVoxel(x, y, z)), Index(x, y, static_cast<int>(z)), d}});
        }
    std::stable_sort(found.begin(), found.end(), [](const Keyed& a, const Keyed& b) {
        return a.line != b.line ? a.line < b.line : a.along < b.along;
    });
    std::vector<Sample> samples;
    for (const Keyed& f : found) samples.push_back(f.sample);
    return samples;
}

// Base position b of slice z under Linear sampling: its sample on every line it crosses, nearest
// line first; a sample between two voxels of the line, voxels that do not count reading 0, taken
// where the lower voxel counts or the upper one counts with a weight above 0.
std::vector<Sample> linearRay(const Setting& s, const LinearSampling::Lines& lines, int b, unsigned int z)
{
    const int nx = static_cast<int>(s.v->getDimensionX());
    const Depths depths(s);
    const auto counts = [&](int line, int p) {
        const int x = lines.acrossRows ? p : line, y = lines.acrossRows ? line : p;
        return p >= 0 && p < lines.length && plain_projection::columnCounts(*s.v, s.image->indexToWorldMatrix, s.region, x, y);
    };
    const auto value = [&](int line, int p) {
        const int x = lines.acrossRows ? p : line, y = lines.acrossRows ? line : p;
        return counts(line, p) ? float(s.v->getVoxel(x, y, z)) : 0.0f;
    };
    struct Keyed {
        double line;
        Sample sample;
    };
    std::vector<Keyed> found;
    (void)nx;
    for (int i = 0; i < lines.lines; ++i) {
        const double offset = lines.offsetOf(i);
        const int shift = static_cast<int>(std::floor(offset));
        const float w = static_cast<float>(offset - shift);
        const int lower = b + shift;
        const bool lowerCounts = counts(i, lower), upperCounts = counts(i, lower + 1);
        if (!lowerCounts && !(upperCounts && w > 0.0f)) continue;
        const float sample = value(i, lower) * (1.0f - w) + value(i, lower + 1) * w;
        const double at = lower + double(w);
        const double x = lines.acrossRows ? at : i, y = lines.acrossRows ? i : at;
        const int nearest = !lowerCounts || (upperCounts && w >= 0.5f) ? lower + 1 : lower;
        const Index voxel = lines.acrossRows ? Index(nearest, i, int(z)) : Index(i, nearest, int(z));
        found.push_back({lines.acrossRows ? depths.of(s, 0, i) : depths.of(s, i, 0), {sample, voxel, depths.of(s, x, y)}});
    }
    std::stable_sort(found.begin(), found.end(), [](const Keyed& a, const Keyed& c) { return a.line < c.line; });
    std::vector<Sample> samples;
    for (const Keyed& f : found) samples.push_back(f.sample);
    return samples;
}

// What each mode makes of a ray's samples. reached: whether any sample; value: Mida's grey f
// (0 to 1), else raw; depth: the depth mode's. Mida's arithmetic is float, as the issue states
// its recurrence, so that a ray whose opacity reaches 1 stops where the projection's does.
struct RayValue {
    bool reached = false;
    double value = 0.0;
    double depth = std::numeric_limits<double>::quiet_NaN();
    Index voxel{-1, -1, -1};
};

RayValue midaOf(const Setting& s, const std::vector<Sample>& samples, unsigned int z)
{
    const auto& pair = s.v->getRescaleSlopeAndIntercept()[z];
    const double range = s.high - s.low, window = s.windowHigh - s.windowLow;
    const float gs = float(pair.first / range), go = float((pair.second - s.low) / range);
    const float as = float(pair.first / window), ao = float((pair.second - s.windowLow) / window);
    const float k = s.gamma > 0.0 ? 1.0f : float(1.0 + s.gamma);
    float largest = 0.0f, grey = 0.0f, opacity = 0.0f, top = -1.0f;
    RayValue r;
    for (const Sample& sample : samples) {
        const float f = std::min(std::max(sample.raw * gs + go, 0.0f), 1.0f);
        const float alpha = std::min(std::max(sample.raw * as + ao, 0.0f), 1.0f);
        const float delta = f > largest ? f - largest : 0.0f;
        const float beta = 1.0f - delta * k;
        if (opacity < 1.0f) {
            const float remaining = 1.0f - beta * opacity;
            grey = beta * grey + remaining * alpha * f;
            opacity = beta * opacity + remaining * alpha;
        }
        largest = std::max(largest, f);
        if (sample.raw > top) {
            top = sample.raw;
            r.voxel = sample.voxel;
        }
    }
    r.reached = true;
    r.value = s.gamma > 0.0 ? float(s.gamma) * largest + (1.0f - float(s.gamma)) * grey : grey;
    return r;
}

// Sato's local maximum: the first sample above the threshold (in physical units), followed while
// the profile does not fall; the ray's largest where no sample rises above it.
RayValue localMaximumOf(const Setting& s, const std::vector<Sample>& samples, unsigned int z, bool linear)
{
    const auto& pair = s.v->getRescaleSlopeAndIntercept()[z];
    const float rawThreshold = float((s.threshold - pair.second) / pair.first);
    const auto above = [&](float raw) {
        return linear ? raw > rawThreshold : raw * pair.first + pair.second > s.threshold;
    };
    RayValue r;
    bool climbing = false;
    for (std::size_t i = 0; i < samples.size() && !r.reached; ++i) {
        if (!climbing && !above(samples[i].raw)) continue;
        climbing = true;
        if (i + 1 == samples.size() || samples[i + 1].raw < samples[i].raw) {
            r = {true, samples[i].raw, 0.0, samples[i].voxel};
        }
    }
    if (r.reached) return r;
    for (const Sample& sample : samples) {
        if (!r.reached || sample.raw > r.value) r = {true, sample.raw, 0.0, sample.voxel};
    }
    return r;
}

RayValue depthOfMaximumOf(const std::vector<Sample>& samples)
{
    RayValue r;
    for (const Sample& sample : samples) {
        if (!r.reached || sample.raw > r.value) r = {true, sample.raw, sample.depth, sample.voxel};
    }
    r.value = std::max(r.reached ? r.value : 0.0, 10.0);
    return r;
}

RayValue rayOf(const Setting& s, const std::vector<Sample>& samples, unsigned int z, bool linear)
{
    if (s.mode == GxProjectionMode::Mida) return midaOf(s, samples, z);
    if (s.mode == GxProjectionMode::LocalMaximum) return localMaximumOf(s, samples, z, linear);
    return depthOfMaximumOf(samples);
}

// The pixel (value, depth) of column k of slice z, from its definition.
std::pair<double, double> pixelOf(const Setting& s, int k, unsigned int z, GxProjectionSampling sampling)
{
    const auto& pair = s.v->getRescaleSlopeAndIntercept()[z];
    const double empty = s.mode == GxProjectionMode::DepthOfMaximum ? 10.0 * pair.first + pair.second : s.low;
    const double nothing = std::numeric_limits<double>::quiet_NaN();
    const bool sliceCounts = int(z) >= s.region.first[2] && int(z) <= s.region.last[2];
    const auto physical = [&](double value) {
        return s.mode == GxProjectionMode::Mida ? s.low + value * (s.high - s.low) : value * pair.first + pair.second;
    };
    const ProjectionColumns geometry(*s.v, s.image->indexToWorldMatrix, s.projectedWidth, s.image->getWidth());
    if (sampling == GxProjectionSampling::NearestColumn || !LinearSampling::samples(geometry)) {
        if (!sliceCounts) return {empty, nothing};
        const RayValue r = rayOf(s, nearestRay(s, k, z), z, false);
        if (!r.reached) return {empty, nothing};
        return {physical(r.value), r.depth};
    }
    if (!sliceCounts) return {empty, nothing};
    // The base positions about the column's own, with tent weights.
    const LinearSampling::Lines lines(geometry);
    const double at = lines.basePositionOf(k);
    const double radius = std::max(1.0, 0.5 / std::fabs(lines.step));
    std::vector<std::pair<int, double>> taps;
    double total = 0.0;
    for (double j = std::ceil(at - radius); j <= at + radius; j += 1.0) {
        const double weight = 1.0 - std::fabs(j - at) / radius;
        if (!(weight > 0.0)) continue;
        taps.push_back({int(j), weight});
        total += weight;
    }
    double value = 0.0, present = 0.0, depth = 0.0, deep = 0.0;
    for (const auto& [b, weight] : taps) {
        const double g = float(weight / total);
        const RayValue r = rayOf(s, linearRay(s, lines, b, z), z, true);
        if (s.mode != GxProjectionMode::LocalMaximum || r.reached) {
            value += g * (r.reached || s.mode != GxProjectionMode::DepthOfMaximum ? r.value : 10.0);
            present += g;
        }
        if (s.mode == GxProjectionMode::DepthOfMaximum && r.reached) {
            depth += g * r.depth;
            deep += g;
        }
    }
    if (s.mode == GxProjectionMode::LocalMaximum) return {present >= 0.5 ? physical(value / present) : empty, nothing};
    return {physical(value), deep > 0.0 ? depth / deep : nothing};
}

// A smooth volume with hills and a few bright spots, distinct values along most rays, raw values
// from 10 up, and a rescale pair that changes from slice to slice.
void fillModes(MedicalVolume<unsigned short>& v, unsigned int nx, unsigned int ny, unsigned int nz, double sx,
               double sy, bool varyRescale = true)
{
    std::mt19937 random(nx * 7 + ny * 3 + nz);
    std::uniform_int_distribution<int> noise(0, 40);
    testing_volumes::fill(v, nx, ny, nz, [&](unsigned int x, unsigned int y, unsigned int z) {
        const double hills = 900.0 + 700.0 * std::sin(0.37 * x + 0.11 * z) * std::cos(0.29 * y - 0.2 * z) +
                             500.0 * std::sin(0.13 * (x + 2.0 * y));
        const bool spot = (x * 5 + y * 3 + z) % 37 == 0;
        return static_cast<unsigned short>(std::max(10.0, hills + noise(random) + (spot ? 1500.0 : 0.0)));
    });
    v.setVoxel(0, 0, 0, 10); // the lowest stored value
    v.setSpacing(sx, sy, 1.5);
    if (!varyRescale) return;
    MedicalVolume<unsigned short>::RescaleTable table;
    for (unsigned int z = 0; z < nz; ++z) table.push_back({0.5 + 0.25 * (z % 3), -1024.0 + 3.0 * z});
    v.setRescaleSlopeAndIntercept(table);
}

struct ModeCase {
    const char* name;
    GxProjectionMode mode;
    GxProjectionSampling sampling;
    unsigned int nx, ny, nz;
    double sx, sy;
    double slab = 0.0;
    double slabOffset = 0.0;
    bool cropped = false;
    bool scrambled = false;
    double gamma = 0.0;
};

class ModesAgainstDefinition : public testing_volumes::WorkerCountTest<ModeCase> {};

void setUp(GxRendererProjection2D& r, const ModeCase& c, MedicalVolume<unsigned short>& v, double threshold)
{
    r.SetViewport(0, 0, 150, 110);
    r.SetVolume(&v);
    r.SetProjectionMode(c.mode);
    r.SetSampling(c.sampling);
    r.SetMidaGamma(c.gamma);
    r.SetLocalMaximumThreshold(threshold);
    if (c.slab > 0.0) r.SetSlab(c.slab, c.slabOffset);
    if (c.cropped) r.SetCropBox(Index(2, 3, 1), Index(int(c.nx) - 4, int(c.ny) - 3, int(c.nz) - 2));
}

TEST_P(ModesAgainstDefinition, EveryPixelFollowsItsRayFrontToBack)
{
    const ModeCase& c = GetParam();
    MedicalVolume<unsigned short> v;
    fillModes(v, c.nx, c.ny, c.nz, c.sx, c.sy);
    if (c.scrambled) testing_volumes::useScrambledLayout(v);
    double low = HUGE_VAL, high = -HUGE_VAL;
    for (unsigned int z = 0; z < c.nz; ++z)
        for (unsigned int y = 0; y < c.ny; ++y)
            for (unsigned int x = 0; x < c.nx; ++x) {
                const auto& pair = v.getRescaleSlopeAndIntercept()[z];
                low = std::min(low, v.getVoxel(x, y, z) * pair.first + pair.second);
                high = std::max(high, v.getVoxel(x, y, z) * pair.first + pair.second);
            }
    // A threshold that most rays cross, so that the climbs matter.
    const double threshold = low + 0.45 * (high - low);
    ProjectionProbe renderer;
    setUp(renderer, c, v, threshold);
    for (double angle : {0.0, 31.0, 62.0, 90.0, 133.0, 180.0, 211.0, 247.0, 270.0, 329.0}) {
        SCOPED_TRACE(angle);
        com::velorn::setNumberOfProcessors(3);
        renderer.SetAngularPosition(angle);
        delete renderer.Render();
        const GxRenderedImage& image = *renderer.getImageFromCache(angle);
        const Setting s{&v, &image, renderer.projectedWidth, plain_projection::regionOf(renderer, angle), angle >= 180.0,
                        c.mode, c.gamma, low, high, threshold, low, high};
        const GxRenderedImage* depths = renderer.getDepthFromCache(angle);
        ASSERT_EQ(depths != nullptr, c.mode == GxProjectionMode::DepthOfMaximum);
        const double tolerance = c.mode == GxProjectionMode::Mida ? 1e-4 * (high - low) : 1e-3;
        int wrong = 0;
        for (unsigned int z = 0; z < image.getHeight(); ++z)
            for (unsigned int k = 0; k < image.getWidth(); ++k) {
                const std::pair<double, double> expected = pixelOf(s, int(k), z, c.sampling);
                const double actual = image.pixel(k, z);
                if (!(std::fabs(actual - expected.first) <= tolerance) && ++wrong <= 5)
                    ADD_FAILURE() << "pixel (" << k << ", " << z << "): " << actual << ", expected " << expected.first;
                if (depths == nullptr) continue;
                const double depth = depths->pixel(k, z);
                const bool same = std::isnan(expected.second) ? std::isnan(depth)
                                                              : std::fabs(depth - expected.second) <= 1e-3;
                if (!same && ++wrong <= 5)
                    ADD_FAILURE() << "depth (" << k << ", " << z << "): " << depth << ", expected " << expected.second;
            }
        EXPECT_EQ(wrong, 0);

        // The same bits on any number of workers.
        const std::size_t pixels = std::size_t(image.getWidth()) * image.getHeight();
        for (unsigned int workers : {1u, 2u, 7u, 16u, 64u}) {
            com::velorn::setNumberOfProcessors(workers);
            ProjectionProbe again;
            setUp(again, c, v, threshold);
            again.ProjectAngles({angle});
            const GxRenderedImage& other = *again.getImageFromCache(angle);
            ASSERT_TRUE(std::equal(image.getData(), image.getData() + pixels, other.getData())) << workers << " workers";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ModesAgainstDefinition,
    ::testing::Values(
        ModeCase{"MidaOdd", GxProjectionMode::Mida, GxProjectionSampling::NearestColumn, 33, 27, 5, 1.0, 1.0},
        ModeCase{"MidaAnisotropicSlabOffset", GxProjectionMode::Mida, GxProjectionSampling::NearestColumn, 41, 23, 4,
                 0.8, 1.3, 12.0, 4.0},
        ModeCase{"MidaLinearCropped", GxProjectionMode::Mida, GxProjectionSampling::Linear, 33, 27, 5, 1.0, 1.0, 0.0,
                 0.0, true, false, -0.5},
        ModeCase{"MidaLinearAnisotropicGammaHalf", GxProjectionMode::Mida, GxProjectionSampling::Linear, 23, 41, 4,
                 1.2, 0.7, 0.0, 0.0, false, true, 0.5},
        ModeCase{"LocalMaximumOdd", GxProjectionMode::LocalMaximum, GxProjectionSampling::NearestColumn, 33, 27, 5,
                 1.0, 1.0},
        ModeCase{"LocalMaximumCroppedScrambled", GxProjectionMode::LocalMaximum, GxProjectionSampling::NearestColumn,
                 23, 41, 4, 1.2, 0.7, 0.0, 0.0, true, true},
        ModeCase{"LocalMaximumLinearSlab", GxProjectionMode::LocalMaximum, GxProjectionSampling::Linear, 41, 23, 4,
                 0.8, 1.3, 10.0, -3.0},
        ModeCase{"DepthOdd", GxProjectionMode::DepthOfMaximum, GxProjectionSampling::NearestColumn, 33, 27, 5, 1.0,
                 1.0},
        ModeCase{"DepthLinearCroppedSlab", GxProjectionMode::DepthOfMaximum, GxProjectionSampling::Linear, 33, 27, 5,
                 1.0, 1.0, 14.0, 2.0, true}),
    [](const ::testing::TestParamInfo<ModeCase>& info) { return std::string(info.param.name); });

} // namespace
