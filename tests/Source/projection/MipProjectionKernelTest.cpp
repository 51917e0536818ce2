#include <MipProjectionKernel.h>

#include <TestVolumes.h>

#include <vlCore/Numeric.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

using com::velorn::imaging::MedicalVolume;
using com::velorn::imaging::OffsetTableVoxels;
namespace kernels = com::velorn::imaging::kernels;

namespace {

// A plane of dimX x dimY voxel columns over nz slices, its voxels random with runs of equal
// values and values above 0x8000 (where a signed maximum would go wrong), and a column table
// whose neighbouring entries often repeat, as a turned volume's do.
struct KernelCase {
    const char* name;
    int dimX, dimY, firstY, endY, columns;
};

class ProjectionKernels : public testing::TestWithParam<KernelCase> {
protected:
    void SetUp() override
    {
        const KernelCase& c = GetParam();
        std::mt19937 random(static_cast<unsigned int>(c.dimX * 131 + c.dimY));
        testing_volumes::fillKernelVoxels(volume, static_cast<unsigned int>(c.dimX), static_cast<unsigned int>(c.dimY),
                                          9, random);
        table = testing_volumes::repeatingColumnTable(static_cast<std::size_t>(c.dimX) * c.dimY, c.columns, random);
    }

    // Slices 1 .. 8 of the volume, flat or through the offset tables of the given volume.
    kernels::ProjectionPass pass(const MedicalVolume<unsigned short>& v, bool flat, kernels::ColumnMaxima* maxima) const
    {
        const KernelCase& c = GetParam();
        kernels::ProjectionPass p{
            {}, OffsetTableVoxels<const unsigned short>(v), {}, c.dimX, c.dimY, c.firstY, c.endY, table.data(), maxima};
        for (unsigned int s = 0; s < kernels::kSlicesPerPass; ++s) {
            p.sliceOffsets[s] = v.getZOffsets()[s + 1];
            p.flatSlices[s] = flat ? v.getContiguousData() + p.sliceOffsets[s] : nullptr;
        }
        return p;
    }

    // The maxima from the definition: every voxel of the pass's rows counts into its column.
    std::vector<kernels::ColumnMaxima> definition() const
    {
        const KernelCase& c = GetParam();
        std::vector<kernels::ColumnMaxima> m(static_cast<std::size_t>(c.columns), start());
        for (int y = c.firstY; y < c.endY; ++y)
            for (int x = 0; x < c.dimX; ++x)
                for (unsigned int s = 0; s < kernels::kSlicesPerPass; ++s) {
                    std::uint16_t& slot =
                        m[static_cast<std::size_t>(table[static_cast<std::size_t>(y) * c.dimX + x])].slice[s];
                    slot = std::max(slot,
                                    volume.getVoxel(static_cast<unsigned int>(x), static_cast<unsigned int>(y), s + 1));
                }
        return m;
    }

    static kernels::ColumnMaxima start()
    {
        kernels::ColumnMaxima m;
        std::fill(m.slice, m.slice + kernels::kSlicesPerPass, kernels::kMaximumStart);
        return m;
    }

    template <class Entry>
    std::vector<kernels::ColumnMaxima> run(const MedicalVolume<unsigned short>& v, bool flat, Entry entry) const
    {
        std::vector<kernels::ColumnMaxima> m(static_cast<std::size_t>(GetParam().columns), start());
        entry(pass(v, flat, m.data()));
        return m;
    }

    static void expectSame(const std::vector<kernels::ColumnMaxima>& actual,
                           const std::vector<kernels::ColumnMaxima>& expected)
    {
        ASSERT_EQ(actual.size(), expected.size());
        for (std::size_t k = 0; k < expected.size(); ++k)
            for (unsigned int s = 0; s < kernels::kSlicesPerPass; ++s)
                ASSERT_EQ(actual[k].slice[s], expected[k].slice[s]) << "column " << k << " slice " << s;
    }

    MedicalVolume<unsigned short> volume;
    std::vector<std::int32_t> table;
};

TEST_P(ProjectionKernels, PlainAndOffsetTableEntriesFollowTheDefinition)
{
    const std::vector<kernels::ColumnMaxima> expected = definition();
    expectSame(run(volume, true, kernels::accumulateMaximaFlatPlain), expected);
    MedicalVolume<unsigned short> scrambled(volume);
    testing_volumes::useScrambledLayout(scrambled);
    expectSame(run(scrambled, false, kernels::accumulateMaximaThroughOffsets), expected);
    expectSame(run(scrambled, false, kernels::accumulateMaxima), expected);
    expectSame(run(volume, true, kernels::accumulateMaxima), expected);
}

TEST_P(ProjectionKernels, Sse2EntryGivesTheMaximaOfTheDefinition)
{
    kernels::ColumnMaxima probe[1] = {start()};
    kernels::ProjectionPass noRows = pass(volume, true, probe);
    noRows.endY = noRows.firstY;
    if (!kernels::accumulateMaximaFlatSse2(noRows)) GTEST_SKIP() << "built without SSE2";
    expectSame(run(volume, true, [](const kernels::ProjectionPass& p) { kernels::accumulateMaximaFlatSse2(p); }),
               definition());
}

TEST_P(ProjectionKernels, Avx2EntryGivesTheMaximaOfTheDefinition)
{
    if (!kernels::hasAvx2()) GTEST_SKIP() << "this processor has no AVX2";
    expectSame(
        run(volume, true, [](const kernels::ProjectionPass& p) { ASSERT_TRUE(kernels::accumulateMaximaFlatAvx2(p)); }),
        definition());
}

// Planes whose position counts leave remainders after vectors of 8 and 16, a pass over some rows
// only, and planes on both sides of the size from which AVX2 is chosen.
INSTANTIATE_TEST_SUITE_P(
    Planes, ProjectionKernels,
    testing::Values(KernelCase{"onePosition", 1, 1, 0, 1, 1}, KernelCase{"sevenPositions", 7, 1, 0, 1, 3},
                    KernelCase{"odd", 37, 29, 0, 29, 45}, KernelCase{"rowsOnly", 37, 29, 5, 17, 45},
                    KernelCase{"noRows", 16, 4, 2, 2, 5}, KernelCase{"sixteenTimesPlusNine", 25, 1, 0, 1, 4},
                    KernelCase{"largePlane", 97, 83, 0, 83, 130}, KernelCase{"oneColumn", 64, 70, 0, 70, 1}),
    [](const testing::TestParamInfo<KernelCase>& info) { return std::string(info.param.name); });

// The column table from its definition, on geometry that sends columns beyond both edges and
// with one x term that is not a number (which clamps to column 0).
TEST(ColumnTable, Sse2AndPlainEntriesFollowTheDefinition)
{
    const std::int32_t dimX = 23, dimY = 9;
    std::vector<double> xTerms(dimX);
    for (std::int32_t x = 0; x < dimX; ++x) xTerms[static_cast<std::size_t>(x)] = (x - dimX * 0.5) * 1.37;
    xTerms[4] = std::numeric_limits<double>::quiet_NaN();
    const kernels::ColumnGeometry g{dimX, dimY, xTerms.data(), -0.91, dimY * 0.5, 9.5, 18};
    std::vector<std::int32_t> expected(static_cast<std::size_t>(dimX) * dimY);
    for (std::int32_t y = 0; y < dimY; ++y)
        for (std::int32_t x = 0; x < dimX; ++x) {
            const int c = com::velorn::floor((xTerms[static_cast<std::size_t>(x)] + (y - g.halfDimY) * g.columnStepY) +
                                             g.halfProjectedWidth + 0.4999999);
            expected[static_cast<std::size_t>(y) * dimX + x] = std::max(0, std::min(c, g.lastColumn));
        }
    ASSERT_EQ(*std::min_element(expected.begin(), expected.end()), 0);
    ASSERT_EQ(*std::max_element(expected.begin(), expected.end()), 18);

    std::vector<std::int32_t> plain(expected.size(), -1), sse2(expected.size(), -1);
    kernels::buildColumnTableRowsPlain(g, 0, dimY, plain.data());
    EXPECT_EQ(plain, expected);
    if (!kernels::buildColumnTableRowsSse2(g, 0, dimY, sse2.data())) GTEST_SKIP() << "built without SSE2";
    EXPECT_EQ(sse2, expected);
}

} // namespace
