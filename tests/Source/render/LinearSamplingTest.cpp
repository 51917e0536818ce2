// GxRendererProjection2D with Linear sampling: against a plain definition (each slice turned with
// bilinear interpolation, then reduced along the ray), free of the column table's stripes on
// volumes whose every view must look alike, the same bits for any number of workers, and the
// cache and batch rules of the renderer.
#include <GxRendererProjection2D.h>

#include <ProjectionColumns.h>

#include <PlainProjection.h>
#include <RendererProbes.h>
#include <TestVolumes.h>

#include <vlCore/Processors.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

using com::velorn::imaging::MedicalVolume;

namespace {

using Vec = GxVector3D<double>;
using Index = GxVector3D<int>;

// The projection from its definition: slice z turned by the view with bilinear interpolation of
// the voxels that count (the region's), sampled along the ray of every output column a twentieth
// of a voxel apart and reduced. The maximum (from 10) takes the voxels that do not count as 0; the
// minimum takes the counted corners of a sample, reweighted, where the nearest corner counts; the
// mean turns the slice and its mask (1 on the voxels that count, 0 elsewhere) alike and divides
// their sums, so that a ray fades out at the region's edges. Slices outside the region show what a
// ray that meets nothing shows.
std::vector<float> plainLinearProjection(const MedicalVolume<unsigned short>& v, const GxRenderedImage& projection,
                                         double projectedWidth, GxProjectionMode mode,
                                         const plain_projection::Region& region, float empty)
{
    const int nx = static_cast<int>(v.getDimensionX()), ny = static_cast<int>(v.getDimensionY());
    const unsigned int width = projection.getWidth(), rows = projection.getHeight();
    const ProjectionColumns columns(v, projection.indexToWorldMatrix, projectedWidth, width);
    const double sx = columns.getColumnStepX(), sy = columns.getGeometry().columnStepY;
    // Along a ray the column stays the same: the ray runs along (sy, -sx) in index space.
    const double norm = std::hypot(sx, sy);
    const double dx = sy / norm, dy = -sx / norm;
    const double cx = (nx - 1) * 0.5, cy = (ny - 1) * 0.5;
    const double reach = std::hypot(nx, ny);
    const auto counts = [&](int x, int y) {
        return x >= 0 && x < nx && y >= 0 && y < ny &&
               plain_projection::columnCounts(v, projection.indexToWorldMatrix, region, x, y);
    };
    std::vector<float> out(std::size_t(width) * rows);
    for (unsigned int z = 0; z < rows; ++z) {
        const auto& pair = v.getRescaleSlopeAndIntercept()[z];
        const bool sliceCounts = static_cast<int>(z) >= region.first[2] && static_cast<int>(z) <= region.last[2];
        for (unsigned int k = 0; k < width; ++k) {
            // The ray's point nearest to the grid's middle, then both ways along it.
            const double off = (k - columns.columnPosition(cx, cy)) / (norm * norm);
            const double ox = cx + off * sx, oy = cy + off * sy;
            double largest = 10.0, smallest = std::numeric_limits<double>::infinity(), sum = 0.0, mask = 0.0;
            for (double t = -reach; t <= reach && sliceCounts; t += 0.05) {
                const double x = ox + t * dx, y = oy + t * dy;
                if (!(x > -1.0 && x < nx && y > -1.0 && y < ny)) continue;
                const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
                const double fx = x - x0, fy = y - y0;
                const double w[4] = {(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy};
                const int corners[4][2] = {{x0, y0}, {x0 + 1, y0}, {x0, y0 + 1}, {x0 + 1, y0 + 1}};
                double value = 0.0, weight = 0.0;
                for (int i = 0; i < 4; ++i) {
                    if (!counts(corners[i][0], corners[i][1])) continue;
                    const double voxel = v.getVoxel(static_cast<unsigned int>(corners[i][0]),
                                                    static_cast<unsigned int>(corners[i][1]), z);
                    value += w[i] * voxel;
                    weight += w[i];
                }
                sum += value;
                mask += weight;
                largest = std::max(largest, value);
                if (!counts(static_cast<int>(std::floor(x + 0.5)), static_cast<int>(std::floor(y + 0.5)))) continue;
                smallest = std::min(smallest, value / weight);
            }
            float& pixel = out[std::size_t(z) * width + k];
            if (mode == GxProjectionMode::maximum) {
                pixel = static_cast<float>(largest * pair.first + pair.second);
            } else if (mode == GxProjectionMode::minimum) {
                pixel = std::isinf(smallest) ? empty : static_cast<float>(smallest * pair.first + pair.second);
            } else {
                pixel = mask == 0.0 ? empty : static_cast<float>(sum / mask * pair.first + pair.second);
            }
        }
    }
    return out;
}

// Smooth anatomy-like values: a few blobs on a ramp with a little noise, over 0 .. 4000.
void fillSmooth(MedicalVolume<unsigned short>& v, unsigned int nx, unsigned int ny, unsigned int nz, double sx,
                double sy)
{
    std::mt19937 random(nx * 7 + ny);
    std::uniform_int_distribution<int> noise(-20, 20);
    testing_volumes::fill(v, nx, ny, nz, [&](unsigned int x, unsigned int y, unsigned int z) {
        const auto blob = [&](double bx, double by, double radius, double height) {
            const double ddx = x - bx * nx, ddy = y - by * ny;
            return height * std::exp(-(ddx * ddx + ddy * ddy) / (radius * radius));
        };
        const double value = 300.0 + 20.0 * x + 10.0 * z + blob(0.3, 0.4, 5.0, 2500.0) + blob(0.7, 0.6, 3.0, 2000.0) +
                             blob(0.5, 0.2, 7.0, 1200.0) + noise(random);
        return static_cast<unsigned short>(std::clamp(value, 0.0, 4000.0));
    });
    v.setSpacing(sx, sy, 2.0);
    MedicalVolume<unsigned short>::RescaleTable table;
    for (unsigned int z = 0; z < nz; ++z) table.push_back({0.5 + 0.25 * (z % 3), -1024.0 + 3.0 * z});
    v.setRescaleSlopeAndIntercept(table);
}

struct ReferenceCase {
    const char* name;
    GxProjectionMode mode;
    unsigned int nx, ny, nz;
    double sx, sy;
    // A slab this thick (0 for none), its centre this far beyond the axis.
    double slab = 0.0, slabOffset = 0.0;
    bool cropped = false;
};

void PrintTo(const ReferenceCase& c, std::ostream* os) { *os << c.name; }

class LinearAgainstPlain : public testing_volumes::WorkerCountTest<ReferenceCase> {};

// Mean absolute difference at most 1% of the values' range, at angles on both sides of 45 degrees
// (rays across the rows, then along them), and the same bits on any number of workers.
TEST_P(LinearAgainstPlain, FollowsTheTurnedSlicesWithinOnePercent)
{
    const ReferenceCase& c = GetParam();
    MedicalVolume<unsigned short> v;
    fillSmooth(v, c.nx, c.ny, c.nz, c.sx, c.sy);
    ProjectionProbe renderer;
    renderer.SetViewport(0, 0, 160, 120);
    renderer.SetVolume(&v);
    renderer.SetProjectionMode(c.mode);
    renderer.SetSampling(GxProjectionSampling::Linear);
    const auto limit = [&](GxRendererProjection2D& r) {
        if (c.slab > 0.0) r.SetSlab(c.slab, c.slabOffset);
        if (c.cropped) r.SetCropBox(Index(3, 2, 1), Index(static_cast<int>(c.nx) - 5, static_cast<int>(c.ny) - 3, 2));
    };
    limit(renderer);
    double lowest = 1e300, highest = -1e300;
    for (unsigned int z = 0; z < c.nz; ++z) {
        const auto& pair = v.getRescaleSlopeAndIntercept()[z];
        for (unsigned int y = 0; y < c.ny; ++y)
            for (unsigned int x = 0; x < c.nx; ++x) {
                const double value = v.getVoxel(x, y, z) * pair.first + pair.second;
                lowest = std::min(lowest, value);
                highest = std::max(highest, value);
            }
    }
    for (double angle : {0.0, 17.0, 30.0, 45.0, 60.0, 89.0, 133.0, 211.0}) {
        SCOPED_TRACE(angle);
        com::velorn::setNumberOfProcessors(1);
        renderer.SetAngularPosition(angle);
        delete renderer.Render();
        const GxRenderedImage& image = *renderer.getImageFromCache(angle);
        const std::vector<float> expected =
            plainLinearProjection(v, image, renderer.projectedWidth, c.mode,
                                  plain_projection::regionOf(renderer, angle),
                                  static_cast<float>(plain_projection::lowestValue(v)));
        double difference = 0.0;
        for (std::size_t i = 0; i < expected.size(); ++i)
            difference += std::fabs(double(image.getData()[i]) - expected[i]);
        EXPECT_LE(difference / expected.size(), 0.01 * (highest - lowest));


        const std::size_t pixels = std::size_t(image.getWidth()) * image.getHeight();
        const std::vector<float> one(image.getData(), image.getData() + pixels);
        for (unsigned int workers : {2u, 3u, 7u, 16u, 64u}) {
            com::velorn::setNumberOfProcessors(workers);
            ProjectionProbe again;
            again.SetViewport(0, 0, 160, 120);
            again.SetVolume(&v);
            again.SetProjectionMode(c.mode);
            again.SetSampling(GxProjectionSampling::Linear);
            limit(again);
            again.ProjectAngles({angle});
            const GxRenderedImage& other = *again.getImageFromCache(angle);
            ASSERT_TRUE(std::equal(one.begin(), one.end(), other.getData())) << workers << " workers";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LinearAgainstPlain,
    ::testing::Values(ReferenceCase{"MaximumOdd", GxProjectionMode::maximum, 33, 27, 5, 1.0, 1.0},
                      ReferenceCase{"MaximumAnisotropic", GxProjectionMode::maximum, 41, 23, 4, 0.8, 1.1},
                      ReferenceCase{"MinimumOdd", GxProjectionMode::minimum, 33, 27, 5, 1.0, 1.0},
                      ReferenceCase{"MinimumAnisotropic", GxProjectionMode::minimum, 23, 41, 4, 1.1, 0.7},
                      ReferenceCase{"AverageOdd", GxProjectionMode::average, 33, 27, 5, 1.0, 1.0},
                      ReferenceCase{"AverageAnisotropic", GxProjectionMode::average, 41, 23, 4, 0.8, 1.1},
                      ReferenceCase{"MaximumSlabCentred", GxProjectionMode::maximum, 33, 27, 5, 1.0, 1.0, 9.0},
                      ReferenceCase{"MinimumSlabOffsetCropped", GxProjectionMode::minimum, 41, 23, 4, 0.8, 1.1, 8.0,
                                    3.0, true},
                      ReferenceCase{"AverageSlabOffset", GxProjectionMode::average, 33, 27, 5, 1.0, 1.0, 10.0, -4.0},
                      ReferenceCase{"MaximumCropped", GxProjectionMode::maximum, 23, 41, 4, 1.1, 0.7, 0.0, 0.0, true},
                      ReferenceCase{"AverageCropped", GxProjectionMode::average, 41, 23, 4, 0.8, 1.1, 0.0, 0.0, true}),
    [](const ::testing::TestParamInfo<ReferenceCase>& info) { return std::string(info.param.name); });

// A cylinder about the spin axis looks the same from every angle, so every view's column profile
// must be as smooth as the aligned view's: its roughness, the mean absolute second difference of
// each row's profile over the columns inside the cylinder (away from its rims), over the rows.
class Cylinder : public ::testing::Test {
protected:
    static constexpr unsigned int kSide = 101, kSlices = 16;
    static constexpr double kRadius = 40.0;

    void fill(const std::function<unsigned short(unsigned int, unsigned int, unsigned int)>& inside)
    {
        testing_volumes::fill(volume, kSide, kSide, kSlices, [&](unsigned int x, unsigned int y, unsigned int z) {
            const double dx = x - (kSide - 1) * 0.5, dy = y - (kSide - 1) * 0.5;
            return dx * dx + dy * dy <= kRadius * kRadius ? inside(x, y, z) : static_cast<unsigned short>(0);
        });
    }

    double roughnessAt(GxRendererProjection2D& renderer, double angle)
    {
        renderer.SetAngularPosition(angle);
        delete renderer.Render();
        const GxRenderedImage& image = *renderer.getImageFromCache(angle);
        const ProjectionColumns columns(volume, image.indexToWorldMatrix, projectedWidth(renderer), image.getWidth());
        const double middle = columns.columnPosition((kSide - 1) * 0.5, (kSide - 1) * 0.5);
        const int first = static_cast<int>(std::ceil(middle - 0.8 * kRadius));
        const int last = static_cast<int>(std::floor(middle + 0.8 * kRadius));
        double total = 0.0;
        for (unsigned int r = 0; r < image.getHeight(); ++r)
            for (int k = first; k <= last; ++k)
                total += std::fabs(image.pixel(k - 1, r) - 2.0 * image.pixel(k, r) + image.pixel(k + 1, r));
        return total / (last - first + 1) / image.getHeight();
    }

    static double projectedWidth(GxRendererProjection2D& renderer)
    {
        return static_cast<ProjectionProbe&>(renderer).projectedWidth;
    }

    // The largest ratio to the aligned view over the whole degrees 0 .. 90, and where it is.
    std::pair<double, int> roughestView(GxProjectionMode mode, GxProjectionSampling sampling)
    {
        ProjectionProbe renderer;
        renderer.SetViewport(0, 0, 200, 200);
        renderer.SetVolume(&volume);
        renderer.SetProjectionMode(mode);
        renderer.SetSampling(sampling);
        const double aligned = roughnessAt(renderer, 0.0);
        double worst = 0.0;
        int worstAngle = 0;
        for (int angle = 0; angle <= 90; ++angle) {
            const double ratio = roughnessAt(renderer, angle) / aligned;
            if (ratio > worst) {
                worst = ratio;
                worstAngle = angle;
            }
        }
        return {worst, worstAngle};
    }

    MedicalVolume<unsigned short> volume;
};

// The mean of a varying number of voxels per column draws stripes: the column table's roughest
// view is many times the aligned one's (12 times, at 46 degrees), the linear samples' none rougher.
TEST_F(Cylinder, UniformAverageIsAsSmoothAtEveryAngleAsAligned)
{
    fill([](unsigned int, unsigned int, unsigned int) { return static_cast<unsigned short>(1000); });
    const auto [linear, linearAngle] = roughestView(GxProjectionMode::average, GxProjectionSampling::Linear);
    EXPECT_LE(linear, 1.2) << "at " << linearAngle << " degrees";
    const auto [nearest, nearestAngle] = roughestView(GxProjectionMode::average, GxProjectionSampling::NearestColumn);
    EXPECT_GT(nearest, 4.0) << "at " << nearestAngle << " degrees: the measure no longer sees the stripes";
}

// Gaussian white noise: every view's maxima spread as the aligned view's. (Noise bounded above,
// uniform noise say, is another matter: a blend of two voxels rarely comes near the bound that
// single voxels reach, so the maxima of views whose rays run between voxels spread more. That is
// what linear interpolation is, not a stripe; each slice turned bilinearly shows it as well.)
TEST_F(Cylinder, NoiseMaximumIsAsSmoothAtEveryAngleAsAligned)
{
    std::mt19937 random(5);
    std::normal_distribution<double> noise(1500.0, 150.0);
    fill([&](unsigned int, unsigned int, unsigned int) {
        return static_cast<unsigned short>(std::lround(noise(random)));
    });
    const auto [worst, angle] = roughestView(GxProjectionMode::maximum, GxProjectionSampling::Linear);
    EXPECT_LE(worst, 1.2) << "at " << angle << " degrees";
}

} // namespace
