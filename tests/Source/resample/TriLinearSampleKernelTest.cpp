/*
 * Checks the trilinear sampling kernels against TriLinearResampleProcessor::computeScalar, whose
 * value at each point is the reference. The parameterised test builds a volume and a copy with a
 * scrambled layout, draws one coordinate list per axis, and sends the same points through the
 * plain, dispatching, AVX2 and AVX-512 entries. A run must either match the reference bit for bit
 * or report that it declined and leave the output untouched. A second test covers a volume one
 * column wide, which both vector entries must refuse while the dispatching entry still gives the
 * reference value.
 */
#include <TriLinearSampleKernel.h>

#include <TransformationMapper.h>

#include <TestVolumes.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace kernels = com::velorn::imaging::kernels;
using com::velorn::imaging::MedicalVolume;
using com::velorn::imaging::TriLinearResampleProcessor;

namespace {

using Volume16 = MedicalVolume<unsigned short>;

kernels::TriLinearSampling samplingOf(const Volume16& volume, double outsideValue)
{
    return kernels::samplingOf(volume, volume.getOrigin(), outsideValue);
}

struct KernelCase {
    // Becomes the test name's suffix, so googletest needs it unique and made of letters, digits or
    // underscores.
    const char* name;
    unsigned int nx, ny, nz;
    int count;
};

// Points over and around the volume: whole and half indices at the faces and edges, values just
// beyond them, not-a-number, infinities and huge values, and random points.
std::vector<double> pointsAlong(unsigned int n, int count, unsigned int seed)
{
    const double last = static_cast<double>(n) - 1.0;
    const double special[] = {0.0,
                              -0.5,
                              -0.49,
                              -0.25,
                              last,
                              last + 0.5,
                              last + 0.51,
                              last - 1e-12,
                              1.0,
                              std::nextafter(1.0, 0.0),
                              std::numeric_limits<double>::quiet_NaN(),
                              std::numeric_limits<double>::infinity(),
                              -std::numeric_limits<double>::infinity(),
                              1e12,
                              -3e9};
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> coordinate(-1.0, static_cast<double>(n));
    std::vector<double> points;
    // Every fourth point takes a special value, starting at entry seed: with seed 1, i = 3 picks
    // -0.5 and i = 7 picks -0.49. The axes use seeds 1, 2 and 3, so one point mixes different
    // special values. Seeing all 15 takes 60 points, and a count of 3 sees none. The modulus must
    // stay equal to the array's length.
    for (int i = 0; i < count; ++i) points.push_back(i % 4 == 3 ? special[(i / 4 + seed) % 15] : coordinate(random));
    return points;
}

class TriLinearSampleKernels : public testing::TestWithParam<KernelCase> {};

TEST_P(TriLinearSampleKernels, PlainAndAvx2EntriesFollowTheDefinition)
{
    const KernelCase& c = GetParam();
    Volume16 volume;
    testing_volumes::fill(volume, c.nx, c.ny, c.nz, [](unsigned int x, unsigned int y, unsigned int z) {
        // Neighbours get very different values, so reading a wrong voxel shows up: (1, 0, 0) holds
        // 7919 and (0, 1, 0) holds 104729 - 65536 = 39193.
        return static_cast<unsigned short>((x * 7919 + y * 104729 + z * 1299709) % 65536);
    });
    volume.setSpacing(0.7, 1.3, 2.1);
    volume.setOrigin(-4.0, 1.5, 0.25);
    Volume16::RescaleTable table;
    // Each slice gets its own pair, (0.5, -1024) for slice 0 and (1.0, -1018) for slice 2, so
    // using another slice's pair changes the result.
    for (unsigned int z = 0; z < c.nz; ++z) table.emplace_back(0.5 + 0.25 * z, -1024.0 + 3 * z);
    volume.setRescaleSlopeAndIntercept(table);
    // Copied only once geometry and rescale table are set, because both layouts are compared with
    // the same expected values.
    Volume16 scrambled(volume);
    testing_volumes::useScrambledLayout(scrambled);

    const std::vector<double> x = pointsAlong(c.nx, c.count, 1), y = pointsAlong(c.ny, c.count, 2),
                              z = pointsAlong(c.nz, c.count, 3);
    TriLinearResampleProcessor definition(&volume, -7.5);
    std::vector<float> expected;
    for (int i = 0; i < c.count; ++i) expected.push_back(definition.computeScalar(GxVector3D<double>(x[i], y[i], z[i])));

    const auto run = [&](const Volume16& v, auto entry) {
        // One slot more than the points; it keeps its 99 unless an entry writes past the end.
        std::vector<float> out(static_cast<std::size_t>(c.count) + 1, 99.0f);
        const bool ran = entry(samplingOf(v, -7.5), x.data(), y.data(), z.data(), c.count, out.data());
        EXPECT_EQ(out.back(), 99.0f) << "written past the points";
        out.pop_back();
        // Bit for bit; an entry that declines writes nothing.
        if (ran) {
            // memcmp may not be handed the null data of an empty vector, even for no bytes.
            EXPECT_TRUE(expected.empty() || std::memcmp(out.data(), expected.data(), expected.size() * sizeof(float)) == 0);
        } else {
            EXPECT_EQ(out, std::vector<float>(expected.size(), 99.0f));
        }
        return ran;
    };
    // The wrapper reports true, so run always compares the values and this entry has no way to
    // decline.
    const auto plain = [](const kernels::TriLinearSampling& s, const double* px, const double* py, const double* pz,
                          int count, float* out) {
        kernels::sampleTriLinearPlain(s, px, py, pz, count, out);
        return true;
    };
    const auto dispatched = [](const kernels::TriLinearSampling& s, const double* px, const double* py,
                               const double* pz, int count, float* out) {
        kernels::sampleTriLinear(s, px, py, pz, count, out);
        return true;
    };
    run(volume, plain);
    run(scrambled, plain);
    run(volume, dispatched);
    run(scrambled, dispatched);
    // Also holds on a machine without AVX2, where declining is the right answer too.
    EXPECT_FALSE(run(scrambled, kernels::sampleTriLinearAvx2)) << "the AVX2 entry reads contiguous volumes only";
    EXPECT_FALSE(run(scrambled, kernels::sampleTriLinearAvx512)) << "the AVX-512 entry reads contiguous volumes only";
    // GTEST_SKIP returns from the test, so these two lines come last, after the checks that need
    // no vector unit. If AVX2 declines, AVX-512 is not tried on this volume.
    if (!run(volume, kernels::sampleTriLinearAvx2)) GTEST_SKIP() << "no AVX2 entry for this machine or volume";
    if (!run(volume, kernels::sampleTriLinearAvx512)) GTEST_SKIP() << "no AVX-512 entry for this machine";
}

// Counts around the vector widths of four and eight; volumes of two columns (the fewest the
// paired loads take), of one slice and of odd sizes.
INSTANTIATE_TEST_SUITE_P(Volumes, TriLinearSampleKernels,
                         testing::Values(KernelCase{"TwoColumns", 2, 5, 4, 257}, KernelCase{"OneSlice", 9, 7, 1, 255},
                                         KernelCase{"OddSizes", 13, 11, 7, 1029},
                                         KernelCase{"FewerPointsThanAVector", 6, 5, 4, 3},
                                         KernelCase{"OneVectorAndOne", 6, 5, 4, 5},
                                         KernelCase{"OneWideVectorAndSeven", 6, 5, 4, 15},
                                         KernelCase{"NoPoints", 6, 5, 4, 0}),
                         [](const testing::TestParamInfo<KernelCase>& info) { return std::string(info.param.name); });

// A volume of one column has no column pair for the vector loads: the vector entries decline it.
TEST(TriLinearSampleKernels, Avx2EntryDeclinesAVolumeOfOneColumn)
{
    Volume16 volume;
    testing_volumes::fill(volume, 1, 4, 4, [](unsigned int, unsigned int y, unsigned int z) {
        return static_cast<unsigned short>(10 * y + z);
    });
    // Eight points fill the wider vector, so a short count cannot be why the entries decline. On
    // x, 0.5 is the last index plus a half, still inside; on y and z it lies midway between raw
    // values 0, 1, 10 and 11.
    const std::vector<double> p(8, 0.5);
    std::vector<float> out(8);
    EXPECT_FALSE(kernels::sampleTriLinearAvx2(samplingOf(volume, 0.0), p.data(), p.data(), p.data(), 8, out.data()));
    EXPECT_FALSE(kernels::sampleTriLinearAvx512(samplingOf(volume, 0.0), p.data(), p.data(), p.data(), 8, out.data()));
    kernels::sampleTriLinear(samplingOf(volume, 0.0), p.data(), p.data(), p.data(), 8, out.data());
    TriLinearResampleProcessor definition(&volume, 0.0);
    EXPECT_EQ(out[7], definition.computeScalar(GxVector3D<double>(0.5, 0.5, 0.5)));
}

} // namespace
