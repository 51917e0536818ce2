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
#include <cstdint>
#include <functional>
#include <memory>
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
    // Mida: the plain front-to-back compositing instead of its recurrence.
    bool compositing = false;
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

// Front-to-back compositing with grey f and opacity alpha(f), stopping where the opacity reaches 1.
RayValue compositeOf(const Setting& s, const std::vector<Sample>& samples, unsigned int z)
{
    const auto& pair = s.v->getRescaleSlopeAndIntercept()[z];
    const double range = s.high - s.low, window = s.windowHigh - s.windowLow;
    const float gs = float(pair.first / range), go = float((pair.second - s.low) / range);
    const float as = float(pair.first / window), ao = float((pair.second - s.windowLow) / window);
    float grey = 0.0f, opacity = 0.0f;
    for (const Sample& sample : samples) {
        if (opacity >= 1.0f) break;
        const float f = std::min(std::max(sample.raw * gs + go, 0.0f), 1.0f);
        const float alpha = std::min(std::max(sample.raw * as + ao, 0.0f), 1.0f);
        grey += (1.0f - opacity) * alpha * f;
        opacity += (1.0f - opacity) * alpha;
    }
    RayValue r;
    r.reached = true;
    r.value = grey;
    return r;
}

RayValue rayOf(const Setting& s, const std::vector<Sample>& samples, unsigned int z, bool linear)
{
    if (s.mode == GxProjectionMode::Mida) return s.compositing ? compositeOf(s, samples, z) : midaOf(s, samples, z);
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
    // Mida's opacity over a window inside the range of values instead of over all of it, so that
    // the lower values are transparent.
    bool windowed = false;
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
    const double windowLow = c.windowed ? low + 0.4 * (high - low) : low;
    const double windowHigh = c.windowed ? low + 0.8 * (high - low) : high;
    ProjectionProbe renderer;
    setUp(renderer, c, v, threshold);
    if (c.windowed) renderer.SetMidaWindow(0.5 * (windowLow + windowHigh), windowHigh - windowLow);
    for (double angle : {0.0, 31.0, 62.0, 90.0, 133.0, 180.0, 211.0, 247.0, 270.0, 329.0}) {
        SCOPED_TRACE(angle);
        com::velorn::setNumberOfProcessors(3);
        renderer.SetAngularPosition(angle);
        delete renderer.Render();
        const GxRenderedImage& image = *renderer.getImageFromCache(angle);
        const Setting s{&v, &image, renderer.projectedWidth, plain_projection::regionOf(renderer, angle), angle >= 180.0,
                        c.mode, c.gamma, windowLow, windowHigh, threshold, low, high};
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
            if (c.windowed) again.SetMidaWindow(0.5 * (windowLow + windowHigh), windowHigh - windowLow);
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
        ModeCase{"MidaWindowedAnisotropic", GxProjectionMode::Mida, GxProjectionSampling::NearestColumn, 41, 23, 4,
                 0.8, 1.3, 0.0, 0.0, false, false, 0.0, true},
        ModeCase{"MidaLinearWindowedCroppedGammaHalf", GxProjectionMode::Mida, GxProjectionSampling::Linear, 33, 27,
                 5, 1.0, 1.0, 0.0, 0.0, true, false, 0.5, true},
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

// A renderer in mode on volume v, 150 x 110 pixels.
void start(GxRendererProjection2D& r, MedicalVolume<unsigned short>& v, GxProjectionMode mode,
           GxProjectionSampling sampling)
{
    r.SetViewport(0, 0, 150, 110);
    r.SetVolume(&v);
    r.SetProjectionMode(mode);
    r.SetSampling(sampling);
}

const GxRenderedImage& projectionAt(GxRendererProjection2D& r, double angle)
{
    r.SetAngularPosition(angle);
    delete r.Render();
    return *r.getImageFromCache(angle);
}

// The largest difference between two projections of equal size.
double largestDifference(const GxRenderedImage& a, const GxRenderedImage& b)
{
    EXPECT_EQ(a.getWidth(), b.getWidth());
    EXPECT_EQ(a.getHeight(), b.getHeight());
    double largest = 0.0;
    for (std::size_t i = 0; i < std::size_t(a.getWidth()) * a.getHeight(); ++i)
        largest = std::max(largest, std::fabs(double(a.getData()[i]) - b.getData()[i]));
    return largest;
}

const auto kBothSamplings = ::testing::Values(GxProjectionSampling::NearestColumn, GxProjectionSampling::Linear);

std::string samplingName(const ::testing::TestParamInfo<GxProjectionSampling>& info)
{
    return info.param == GxProjectionSampling::Linear ? "Linear" : "Nearest";
}

class SpecialCases : public ::testing::TestWithParam<GxProjectionSampling> {
protected:
    void SetUp() override { fillModes(v, 31, 25, 5, 0.9, 1.2, false); }
    MedicalVolume<unsigned short> v;
    static constexpr double kLow = 10.0;
};

TEST_P(SpecialCases, MidaAtGammaOneIsTheMaximum)
{
    ProjectionProbe mida, maximum;
    start(mida, v, GxProjectionMode::Mida, GetParam());
    start(maximum, v, GxProjectionMode::maximum, GetParam());
    mida.SetMidaGamma(1.0);
    for (double angle : {0.0, 45.0, 200.0, 301.0}) {
        SCOPED_TRACE(angle);
        // The grey is normalised in float over the range: a few parts in ten million of it.
        EXPECT_LE(largestDifference(projectionAt(mida, angle), projectionAt(maximum, angle)), 2e-3);
    }
}

TEST_P(SpecialCases, MidaAtGammaMinusOneIsFrontToBackCompositing)
{
    ProjectionProbe mida;
    start(mida, v, GxProjectionMode::Mida, GetParam());
    mida.SetMidaGamma(-1.0);
    mida.SetMidaWindow(1200.0, 900.0);
    double high = 0.0;
    for (unsigned int z = 0; z < v.getDimensionZ(); ++z)
        for (unsigned int y = 0; y < v.getDimensionY(); ++y)
            for (unsigned int x = 0; x < v.getDimensionX(); ++x) high = std::max(high, double(v.getVoxel(x, y, z)));
    for (double angle : {0.0, 37.0, 180.0, 253.0}) {
        SCOPED_TRACE(angle);
        const GxRenderedImage& image = projectionAt(mida, angle);
        Setting s{&v, &image, mida.projectedWidth, plain_projection::regionOf(mida, angle), angle >= 180.0,
                  GxProjectionMode::Mida, -1.0, 750.0, 1650.0, 0.0, kLow, high, true};
        for (unsigned int z = 0; z < image.getHeight(); ++z)
            for (unsigned int k = 0; k < image.getWidth(); ++k)
                ASSERT_NEAR(image.pixel(k, z), pixelOf(s, int(k), z, GetParam()).first, 1e-4 * (high - kLow))
                    << "pixel (" << k << ", " << z << ")";
    }
}

TEST_P(SpecialCases, LocalMaximumAboveEveryValueIsTheMaximum)
{
    ProjectionProbe local, maximum;
    start(local, v, GxProjectionMode::LocalMaximum, GetParam());
    start(maximum, v, GxProjectionMode::maximum, GetParam());
    local.SetLocalMaximumThreshold(70000.0);
    for (double angle : {0.0, 29.0, 180.0, 263.0}) {
        SCOPED_TRACE(angle);
        const GxRenderedImage& a = projectionAt(local, angle);
        const GxRenderedImage& b = projectionAt(maximum, angle);
        if (GetParam() == GxProjectionSampling::NearestColumn) {
            expectSameImage(a, b);
            continue;
        }
        // Linear: the local maximum weighs only the base rays its samples reach, the maximum
        // blends its floor into the others: they agree away from the silhouette's edges.
        int compared = 0;
        for (unsigned int z = 0; z < a.getHeight(); ++z) {
            int first = -1, last = -1;
            for (unsigned int k = 0; k < b.getWidth(); ++k) {
                if (!(b.pixel(k, z) > 10.5f)) continue;
                if (first < 0) first = int(k);
                last = int(k);
            }
            for (int k = first + 2; first >= 0 && k <= last - 2; ++k) {
                EXPECT_NEAR(a.pixel(unsigned(k), z), b.pixel(unsigned(k), z), 0.05) << k << ", " << z;
                ++compared;
            }
        }
        EXPECT_GT(compared, 0);
    }
}

TEST_P(SpecialCases, DepthModeShowsTheMaximumBitForBit)
{
    fillModes(v, 31, 25, 5, 0.9, 1.2, true);
    for (bool limited : {false, true}) {
        ProjectionProbe depth, maximum;
        start(depth, v, GxProjectionMode::DepthOfMaximum, GetParam());
        start(maximum, v, GxProjectionMode::maximum, GetParam());
        if (limited) {
            for (GxRendererProjection2D* r : {static_cast<GxRendererProjection2D*>(&depth),
                                              static_cast<GxRendererProjection2D*>(&maximum)}) {
                r->SetSlab(9.0, 2.5);
                r->SetCropBox(Index(1, 2, 1), Index(27, 21, 3));
            }
        }
        for (double angle : {0.0, 33.0, 90.0, 180.0, 241.0}) {
            SCOPED_TRACE(angle);
            expectSameImage(projectionAt(depth, angle), projectionAt(maximum, angle));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Samplings, SpecialCases,
                         kBothSamplings, samplingName);

// Two balls on one ray at angle 0, a bright one and a dim one: the view from the front and the
// view from behind see them in opposite order.
class TwoBalls : public ::testing::TestWithParam<GxProjectionSampling> {
protected:
    static constexpr int kSide = 41, kSlices = 9, kRadius = 6;
    static constexpr unsigned short kBright = 3000, kDim = 1200;
    void SetUp() override
    {
        testing_volumes::fill(v, kSide, kSide, kSlices, [](unsigned int x, unsigned int y, unsigned int z) {
            const auto inside = [&](int cy) {
                const int dx = int(x) - 20, dy = int(y) - cy, dz = int(z) - 4;
                return dx * dx + dy * dy + dz * dz <= kRadius * kRadius;
            };
            return inside(29) ? kBright : inside(11) ? kDim : static_cast<unsigned short>(10);
        });
    }

    // The pixel of the ray through both centres at angle, and whether the bright ball is nearer.
    float rayValue(GxRendererProjection2D& r, double angle, bool& brightNearer, const GxRenderedImage** image = nullptr)
    {
        const GxRenderedImage& projection = projectionAt(r, angle);
        const GxMatrix<double>& m = projection.indexToWorldMatrix;
        const double bright = transformAsPoint(m, GxVector3D<double>(20, 29, 4)).y();
        const double dim = transformAsPoint(m, GxVector3D<double>(20, 11, 4)).y();
        // The viewer looks along -y, and along +y from behind.
        brightNearer = angle >= 180.0 ? bright < dim : bright > dim;
        const ProjectionColumns columns(v, m, static_cast<ProjectionProbe&>(r).projectedWidth, projection.getWidth());
        const int k = int(std::floor(columns.columnPosition(20, 20) + 0.4999999));
        if (image != nullptr) *image = &projection;
        return projection.pixel(static_cast<unsigned int>(k), 4);
    }

    // The voxel the picture at angle shows where it draws the balls' middle.
    GxVector3D<double> pickAt(GxRendererProjection2D& r, double angle)
    {
        r.SetAngularPosition(angle);
        delete r.Render();
        const GxVector3D<double> screen = r.getScreenPointFromVolumeIndex(GxVector3D<double>(20, 20, 4));
        return r.getVolumeIndexFromScreenPoint(screen.x(), screen.y());
    }

    static bool inBall(const GxVector3D<double>& voxel, int cy)
    {
        const double dx = voxel.x() - 20, dy = voxel.y() - cy, dz = voxel.z() - 4;
        return dx * dx + dy * dy + dz * dz <= kRadius * kRadius;
    }

    MedicalVolume<unsigned short> v;
};

TEST_P(TwoBalls, TheNearerBallLeadsFromTheFrontAndFromBehind)
{
    ProjectionProbe local, mida, depth;
    start(local, v, GxProjectionMode::LocalMaximum, GetParam());
    start(mida, v, GxProjectionMode::Mida, GetParam());
    start(depth, v, GxProjectionMode::DepthOfMaximum, GetParam());
    local.SetLocalMaximumThreshold(500.0);
    for (double angle : {0.0, 8.0}) {
        SCOPED_TRACE(angle);
        bool brightNearerFront = false, brightNearerBehind = false;
        const float localFront = rayValue(local, angle, brightNearerFront);
        const float localBehind = rayValue(local, angle + 180.0, brightNearerBehind);
        ASSERT_NE(brightNearerFront, brightNearerBehind);
        // The local maximum shows the nearer ball; the maximum, either way, the bright one.
        EXPECT_EQ(localFront, brightNearerFront ? kBright : kDim);
        EXPECT_EQ(localBehind, brightNearerBehind ? kBright : kDim);
        EXPECT_TRUE(inBall(pickAt(local, angle), brightNearerFront ? 29 : 11));
        EXPECT_TRUE(inBall(pickAt(local, angle + 180.0), brightNearerBehind ? 29 : 11));
        // Mida: the dim ball in front veils the bright one behind it.
        const float midaFront = rayValue(mida, angle, brightNearerFront);
        const float midaBehind = rayValue(mida, angle + 180.0, brightNearerBehind);
        const float brightFirst = brightNearerFront ? midaFront : midaBehind;
        const float dimFirst = brightNearerFront ? midaBehind : midaFront;
        EXPECT_NEAR(brightFirst, kBright, 1.0);
        EXPECT_LT(dimFirst, brightFirst - 200.0f);
        EXPECT_GT(dimFirst, float(kDim));
        // Mida and the depth mode pick the bright ball from both sides.
        EXPECT_TRUE(inBall(pickAt(mida, angle), 29));
        EXPECT_TRUE(inBall(pickAt(mida, angle + 180.0), 29));
        const GxVector3D<double> nearSide = pickAt(depth, angle), farSide = pickAt(depth, angle + 180.0);
        EXPECT_TRUE(inBall(nearSide, 29));
        EXPECT_TRUE(inBall(farSide, 29));
        // The depth of the bright ball's nearest voxel: the ball's front surface, from either side.
        const GxRenderedImage* image = nullptr;
        bool unused;
        rayValue(depth, angle, unused, &image);
        const ProjectionColumns columns(v, image->indexToWorldMatrix, depth.projectedWidth, image->getWidth());
        const int k = int(std::floor(columns.columnPosition(20, 20) + 0.4999999));
        const double frontDepth = depth.getDepthFromCache(angle)->pixel(unsigned(k), 4);
        rayValue(depth, angle + 180.0, unused);
        const double behindDepth = depth.getDepthFromCache(angle + 180.0)->pixel(unsigned(k), 4);
        const double extent = depth.GetDepthExtent(angle);
        if (angle == 0.0) {
            EXPECT_DOUBLE_EQ(extent, kSide - 1.0);
        }
        // From the front the bright ball (y 23 to 35) is met at y 35 or 23, from behind at the other.
        const double nearer = brightNearerFront ? frontDepth : behindDepth;
        const double farther = brightNearerFront ? behindDepth : frontDepth;
        if (angle != 0.0) continue;
        // Linear sampling blends the depths of the base rays about the column, which meet the
        // ball's surface up to a voxel further.
        const double reach = GetParam() == GxProjectionSampling::Linear ? 1.0 : 1e-3;
        EXPECT_NEAR(nearer, 40.0 - 35.0, reach);
        EXPECT_NEAR(farther, 23.0, reach);
    }
}

INSTANTIATE_TEST_SUITE_P(Samplings, TwoBalls,
                         kBothSamplings, samplingName);

class FrontToBackCache : public ::testing::TestWithParam<GxProjectionMode> {
protected:
    void SetUp() override { fillModes(v, 27, 21, 4, 1.0, 1.0); }
    MedicalVolume<unsigned short> v;
};

TEST_P(FrontToBackCache, KeepsBothHalvesOfTheTurnAndProjectsAnglesAsRenders)
{
    ProjectionProbe batched, single;
    start(batched, v, GetParam(), GxProjectionSampling::Linear);
    start(single, v, GetParam(), GxProjectionSampling::Linear);
    // Enough angles whose lines run along y for the batch to read them from a transposed copy.
    std::vector<double> angles;
    for (double angle = 0.0; angle < 360.0; angle += 15.0) angles.push_back(angle);
    angles.push_back(359.0);
    expectProjectAnglesAsRenders(batched, single, angles);
    EXPECT_EQ(batched.getNumberOfImagesInCache(), 25);
    // The view from behind is a projection of its own, not the front's mirrored.
    EXPECT_NE(batched.getImageFromCache(45.0), batched.getImageFromCache(225.0));
    if (GetParam() == GxProjectionMode::DepthOfMaximum) {
        // Its values are the maximum's, alike from both sides; its depths are not.
        EXPECT_GT(largestDifference(*batched.getDepthFromCache(45.0), *batched.getDepthFromCache(225.0)), 0.0);
    } else {
        EXPECT_GT(largestDifference(*batched.getImageFromCache(45.0), *batched.getImageFromCache(225.0)), 0.0);
    }
    ProjectionProbe adopting;
    start(adopting, v, GetParam(), GxProjectionSampling::Linear);
    EXPECT_EQ(adopting.AdoptProjections(batched), 25);
    EXPECT_EQ(adopting.getDepthFromCache(225.0) != nullptr, GetParam() == GxProjectionMode::DepthOfMaximum);
    EXPECT_EQ(batched.getDepthFromCache(225.0), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Modes, FrontToBackCache,
                         ::testing::Values(GxProjectionMode::Mida, GxProjectionMode::LocalMaximum,
                                           GxProjectionMode::DepthOfMaximum),
                         [](const ::testing::TestParamInfo<GxProjectionMode>& info) {
                             return std::string(info.param == GxProjectionMode::Mida           ? "Mida"
                                                : info.param == GxProjectionMode::LocalMaximum ? "LocalMaximum"
                                                                                               : "Depth");
                         });

// The depth mode makes a view from behind in the passes of the view in front of the same matrix
// when ProjectAngles wants both: the same values, and the depths of the voxels nearest from
// behind, which among equal maxima are the farthest from the front. Plateaus of three values make
// such ties common; an offset slab, which cuts the two views differently, keeps them apart; a
// picture flipped top to bottom reads each angle from the other side.
class DepthPairs : public ::testing::TestWithParam<GxProjectionSampling> {};

TEST_P(DepthPairs, ViewsFromBehindMadeWithTheFrontMatchTheirOwnRenders)
{
    MedicalVolume<unsigned short> v;
    std::mt19937 random(29);
    std::uniform_int_distribution<int> level(0, 2);
    testing_volumes::fill(v, 29, 23, 5, [&](unsigned int, unsigned int, unsigned int) {
        const unsigned short levels[] = {10, 700, 1400};
        return levels[level(random)];
    });
    v.setSpacing(0.8, 1.3, 1.5);
    struct Limits {
        double slabThickness, slabOffset;
        bool cropped;
        bool flipped = false;
    };
    for (const Limits limits : {Limits{0.0, 0.0, false}, Limits{12.0, 0.0, true}, Limits{12.0, 3.0, false},
                                Limits{12.0, 3.0, true, true}}) {
        SCOPED_TRACE(limits.slabOffset);
        ProjectionProbe batched, single;
        for (GxRendererProjection2D* r :
             {static_cast<GxRendererProjection2D*>(&batched), static_cast<GxRendererProjection2D*>(&single)}) {
            start(*r, v, GxProjectionMode::DepthOfMaximum, GetParam());
            if (limits.slabThickness > 0.0) r->SetSlab(limits.slabThickness, limits.slabOffset);
            if (limits.cropped) r->SetCropBox(Index(2, 1, 1), Index(25, 20, 3));
            r->setVerticalFlipping(limits.flipped);
        }
        const std::vector<double> angles{0.0, 37.0, 90.0, 151.0, 180.0, 217.0, 270.0, 331.0, 45.0};
        expectProjectAnglesAsRenders(batched, single, angles);
        for (double angle : angles) {
            SCOPED_TRACE(angle);
            const GxRenderedImage& depths = *batched.getDepthFromCache(angle);
            const GxRenderedImage& own = *single.getDepthFromCache(angle);
            ASSERT_EQ(depths.getWidth(), own.getWidth());
            ASSERT_EQ(depths.getHeight(), own.getHeight());
            int wrong = 0;
            for (std::size_t i = 0; i < std::size_t(own.getWidth()) * own.getHeight(); ++i) {
                const float a = depths.getData()[i], b = own.getData()[i];
                const bool same = std::isnan(b) ? std::isnan(a) : std::fabs(a - b) <= 1e-3;
                if (!same && ++wrong <= 5) ADD_FAILURE() << "depth " << i << ": " << a << ", expected " << b;
            }
            EXPECT_EQ(wrong, 0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Samplings, DepthPairs, kBothSamplings, samplingName);

TEST(FrontToBackParameters, EmptyTheCacheOnlyWhenTheyChangeTheCurrentMode)
{
    MedicalVolume<unsigned short> v;
    fillModes(v, 21, 17, 3, 1.0, 1.0);
    ProjectionProbe r;
    start(r, v, GxProjectionMode::maximum, GxProjectionSampling::NearestColumn);
    projectionAt(r, 10.0);
    r.SetMidaGamma(0.5);
    r.SetLocalMaximumThreshold(300.0);
    r.SetMidaWindow(100.0, 50.0);
    EXPECT_EQ(r.getNumberOfImagesInCache(), 1);
    r.SetProjectionMode(GxProjectionMode::Mida);
    EXPECT_EQ(r.GetMidaGamma(), 0.5);
    EXPECT_EQ(r.GetProjectionSettings().midaWindowWidth, 50.0);
    projectionAt(r, 10.0);
    r.SetLocalMaximumThreshold(400.0);
    EXPECT_EQ(r.getNumberOfImagesInCache(), 1);
    r.SetMidaGamma(0.25);
    EXPECT_EQ(r.getNumberOfImagesInCache(), 0);
    projectionAt(r, 10.0);
    r.ClearMidaWindow();
    EXPECT_EQ(r.getNumberOfImagesInCache(), 0);
}

struct BadParameter {
    const char* name;
    std::function<void(GxRendererProjection2D&)> set;
};

class FrontToBackRefusals : public ::testing::TestWithParam<BadParameter> {};

TEST_P(FrontToBackRefusals, ThrowAndChangeNothing)
{
    MedicalVolume<unsigned short> v;
    fillModes(v, 21, 17, 3, 1.0, 1.0);
    ProjectionProbe r;
    start(r, v, GxProjectionMode::Mida, GxProjectionSampling::NearestColumn);
    r.SetMidaGamma(0.25);
    r.SetMidaWindow(900.0, 400.0);
    r.SetLocalMaximumThreshold(120.0);
    projectionAt(r, 10.0);
    const GxProjectionSettings before = r.GetProjectionSettings();
    EXPECT_THROW(GetParam().set(r), com::velorn::RuntimeException);
    const GxProjectionSettings after = r.GetProjectionSettings();
    EXPECT_EQ(after, before);
    EXPECT_EQ(after.midaGamma, 0.25);
    EXPECT_EQ(after.midaWindowCentre, 900.0);
    EXPECT_EQ(after.midaWindowWidth, 400.0);
    EXPECT_EQ(after.lmipThreshold, 120.0);
    EXPECT_EQ(r.getNumberOfImagesInCache(), 1);
}

const double kNan = std::numeric_limits<double>::quiet_NaN();
const double kInfinity = std::numeric_limits<double>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Cases, FrontToBackRefusals,
    ::testing::Values(
        BadParameter{"GammaNotANumber", [](GxRendererProjection2D& r) { r.SetMidaGamma(kNan); }},
        BadParameter{"GammaInfinite", [](GxRendererProjection2D& r) { r.SetMidaGamma(kInfinity); }},
        BadParameter{"GammaAboveOne", [](GxRendererProjection2D& r) { r.SetMidaGamma(1.0001); }},
        BadParameter{"GammaBelowMinusOne", [](GxRendererProjection2D& r) { r.SetMidaGamma(-1.5); }},
        BadParameter{"ThresholdNotANumber", [](GxRendererProjection2D& r) { r.SetLocalMaximumThreshold(kNan); }},
        BadParameter{"ThresholdInfinite", [](GxRendererProjection2D& r) { r.SetLocalMaximumThreshold(-kInfinity); }},
        BadParameter{"WindowCentreNotANumber", [](GxRendererProjection2D& r) { r.SetMidaWindow(kNan, 10.0); }},
        BadParameter{"WindowOfNoWidth", [](GxRendererProjection2D& r) { r.SetMidaWindow(0.0, 0.0); }},
        BadParameter{"WindowNegative", [](GxRendererProjection2D& r) { r.SetMidaWindow(0.0, -5.0); }},
        BadParameter{"WindowInfinite", [](GxRendererProjection2D& r) { r.SetMidaWindow(0.0, kInfinity); }},
        BadParameter{"SettingsGamma",
                     [](GxRendererProjection2D& r) {
                         GxProjectionSettings s = r.GetProjectionSettings();
                         s.midaGamma = 2.0;
                         s.slabThickness = 10.0;
                         r.SetProjectionSettings(s);
                     }},
        BadParameter{"SettingsThreshold",
                     [](GxRendererProjection2D& r) {
                         GxProjectionSettings s = r.GetProjectionSettings();
                         s.lmipThreshold = kNan;
                         s.mode = GxProjectionMode::LocalMaximum;
                         r.SetProjectionSettings(s);
                     }},
        BadParameter{"SettingsWindow",
                     [](GxRendererProjection2D& r) {
                         GxProjectionSettings s = r.GetProjectionSettings();
                         s.midaWindowWidth = -1.0;
                         r.SetProjectionSettings(s);
                     }},
        BadParameter{"DepthInAnotherMode", [](GxRendererProjection2D& r) { delete r.RenderDepth(); }},
        BadParameter{"DepthExtentNotANumber", [](GxRendererProjection2D& r) { r.GetDepthExtent(kNan); }}),
    [](const ::testing::TestParamInfo<BadParameter>& info) { return std::string(info.param.name); });

TEST(DepthPicture, IsFittedAsTheMaximumAndSpansTheVolumesDepth)
{
    MedicalVolume<unsigned short> v;
    fillModes(v, 27, 21, 4, 1.1, 0.9);
    ProjectionProbe r;
    start(r, v, GxProjectionMode::DepthOfMaximum, GxProjectionSampling::Linear);
    EXPECT_THROW(ProjectionProbe().RenderDepth(), com::velorn::RuntimeException);
    for (double angle : {20.0, 200.0}) {
        r.SetAngularPosition(angle);
        const std::unique_ptr<GxRenderedImage> values(r.Render());
        const std::unique_ptr<GxRenderedImage> depths(r.RenderDepth());
        ASSERT_EQ(depths->getWidth(), values->getWidth());
        ASSERT_EQ(depths->getHeight(), values->getHeight());
        EXPECT_EQ(depths->screenX, values->screenX);
        EXPECT_EQ(depths->screenY, values->screenY);
        const double extent = r.GetDepthExtent(angle);
        int finite = 0;
        for (std::size_t i = 0; i < std::size_t(depths->getWidth()) * depths->getHeight(); ++i) {
            const float d = depths->getData()[i];
            if (!std::isfinite(d)) continue;
            ++finite;
            EXPECT_GE(d, -1e-3);
            EXPECT_LE(d, extent + 1e-3);
        }
        EXPECT_GT(finite, 0);
    }
}

// The study view's depth picture is the renderer's, placed as its picture; its frames colour the
// picture's grey by depth, grey where a pixel has no depth, black outside the picture.
TEST(StudyViewDepth, FramesColourThePictureByDepth)
{
    auto volume = std::make_shared<MedicalVolume<unsigned short>>();
    fillModes(*volume, 27, 21, 4, 1.0, 1.0, false);
    GxStudyView view(volume);
    view.SetViewport(90, 70);
    EXPECT_THROW(view.RenderDepth(30.0), com::velorn::RuntimeException);
    GxProjectionSettings settings = view.GetProjectionSettings();
    settings.mode = GxProjectionMode::DepthOfMaximum;
    view.SetProjectionSettings(settings);
    const std::unique_ptr<GxRenderedImage> values = view.Render(30.0);
    const std::unique_ptr<GxRenderedImage> depths = view.RenderDepth(30.0);
    ASSERT_EQ(depths->getWidth(), values->getWidth());
    EXPECT_EQ(depths->screenX, values->screenX);
    EXPECT_EQ(depths->screenY, values->screenY);
    const double extent = view.DepthExtent(30.0);
    EXPECT_GT(extent, 0.0);
    const GxDisplayWindow window = view.GetWindow();
    std::vector<std::uint8_t> grey(90 * 70), rgb(3 * 90 * 70);
    GxStudyView::DrawFrame(*values, window, 90, 70, grey.data());
    GxStudyView::DrawDepthFrame(*values, *depths, window, extent, 90, 70, rgb.data());
    int coloured = 0;
    for (int y = 0; y < 70; ++y)
        for (int x = 0; x < 90; ++x) {
            const std::size_t p = std::size_t(y) * 90 + x;
            const int px = x - depths->screenX, py = y - depths->screenY;
            const bool inside = px >= 0 && py >= 0 && px < int(depths->getWidth()) && py < int(depths->getHeight());
            const float d = inside ? depths->pixel(unsigned(px), unsigned(py)) : std::numeric_limits<float>::quiet_NaN();
            if (!std::isfinite(d)) {
                for (int c = 0; c < 3; ++c) ASSERT_EQ(rgb[3 * p + c], grey[p]);
                continue;
            }
            std::uint8_t colour[3];
            GxStudyView::DepthColour(d / extent, colour);
            for (int c = 0; c < 3; ++c) ASSERT_EQ(rgb[3 * p + c], (colour[c] * grey[p] + 127) / 255);
            ++coloured;
        }
    EXPECT_GT(coloured, 0);
}

TEST(DepthColour, RunsFromWarmInFrontToCoolBehind)
{
    std::uint8_t near[3], middle[3], far[3];
    GxStudyView::DepthColour(0.0, near);
    GxStudyView::DepthColour(0.5, middle);
    GxStudyView::DepthColour(1.0, far);
    EXPECT_EQ(std::vector<int>(near, near + 3), (std::vector<int>{255, 0, 0}));
    EXPECT_EQ(std::vector<int>(middle, middle + 3), (std::vector<int>{0, 255, 0}));
    EXPECT_EQ(std::vector<int>(far, far + 3), (std::vector<int>{0, 0, 255}));
    GxStudyView::DepthColour(kNan, near);
    EXPECT_EQ(near[0], 255);
}

} // namespace
