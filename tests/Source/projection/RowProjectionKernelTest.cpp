/*
 * Checks the steps by which rows of voxels become projected rows, mostly against a plain loop:
 * transposing a row into one entry of slice lanes per position, folding such entries into columns
 * as maxima, minima or sums, finding the columns, moving sums into wide totals and writing the
 * result. RowKernels tests the transposes and the row folds, PlaneKernels the folds that read a
 * plane's voxels directly. Both build random voxels and columns in SetUp() and pass the same input
 * to the plain, SSE2, AVX2 and unsuffixed entries, which must agree exactly with the definition.
 */
#include <RowProjectionKernel.h>

#include <TestVolumes.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

using com::velorn::imaging::MedicalVolume;
using com::velorn::imaging::OffsetTableVoxels;
namespace kernels = com::velorn::imaging::kernels;

namespace {

// Rows of positions of kSlicesPerPass slices, their voxels random with runs of equal values and
// values above 0x8000 (where a signed comparison would go wrong), and columns that never decrease
// along a row, in runs, as a turned volume's do. Row r of a fold keeps positions
// [first + r, end - r), so that the rows of a set differ in length.
struct RowCase {
    const char* name;
    // Row 0 keeps positions [first, end) out of dimX, and column entries lie in [0, columns).
    int dimX, first, end, columns;
};

class RowKernels : public testing::TestWithParam<RowCase> {
protected:
    static constexpr unsigned int kRows = kernels::kRowsPerFold;

    void SetUp() override
    {
        const RowCase& c = GetParam();
        // Seeding from the case's own numbers gives the same voxels and columns on every run of
        // one build, so a failure can be repeated.
        std::mt19937 random(static_cast<unsigned int>(c.dimX * 31 + c.first));
        // Row r of the set is row y = r of the volume. One slice more than a pass needs is filled
        // because the passes start at slice 1, which exposes an entry that ignores its offsets.
        testing_volumes::fillKernelVoxels(volume, static_cast<unsigned int>(c.dimX), kRows, kernels::kSlicesPerPass + 1,
                                          random);
        std::uniform_int_distribution<int> run(1, 5), step(0, 2);
        for (unsigned int r = 0; r < kRows; ++r) {
            columns[r].assign(static_cast<std::size_t>(c.dimX), 0);
            int column = static_cast<int>(r) % c.columns;
            // Runs of 1 to 5 positions share a column. A step of 0 joins two runs, a step of 2
            // leaves a column out, and the cap keeps the entries in range: with 4 columns, 3 + 2
            // stays 3.
            for (int x = 0; x < c.dimX;) {
                for (int n = run(random); n > 0 && x < c.dimX; --n) columns[r][static_cast<std::size_t>(x++)] = column;
                column = std::min(c.columns - 1, column + step(random));
            }
            // Positions outside the kept range stay 0. A fold that strayed there would drag a
            // minimum to 0 and raise a count, so the error would show.
            lanes[r].assign(static_cast<std::size_t>(c.dimX), kernels::SliceLanes{});
            for (int x = first(r); x < end(r); ++x)
                for (unsigned int s = 0; s < kernels::kSlicesPerPass; ++s)
                    lanes[r][static_cast<std::size_t>(x)].slice[s] =
                        volume.getVoxel(static_cast<unsigned int>(x), r, s + 1);
        }
    }

    int first(unsigned int r) const { return GetParam().first + static_cast<int>(r); }
    // Each further row loses one position at either end: with first 5 and end 47, row 1 keeps [6,
    // 46). Where the ends would cross, the range becomes empty, not negative: from 9 and 9, row 1
    // gets 10 and 8, which turns into [10, 10).
    int end(unsigned int r) const { return std::max(first(r), GetParam().end - static_cast<int>(r)); }

    // Row 0 of slices 1 .. kSlicesPerPass of v.
    kernels::RowTranspose transpose(const MedicalVolume<unsigned short>& v, bool flat,
                                    std::vector<kernels::SliceLanes>& out) const
    {
        kernels::RowTranspose t{{}, OffsetTableVoxels<const unsigned short>(v), {}, first(0), end(0), out.data(), 0};
        for (unsigned int s = 0; s < kernels::kSlicesPerPass; ++s) {
            t.rowOffsets[s] = v.getZOffsets()[s + 1] + v.getYOffsets()[0];
            // Without a flat layout the pointers stay null, so the voxels can be reached through
            // the offset tables alone.
            t.rows[s] = flat ? v.getContiguousData() + t.rowOffsets[s] : nullptr;
        }
        return t;
    }

    void expectTransposed(const std::function<void(const kernels::RowTranspose&)>& entry,
                          const MedicalVolume<unsigned short>& v, bool flat) const
    {
        // out starts as zeros and is compared over its whole length with lanes, which is zero
        // outside the kept range, so nonzero voxels written beyond it are caught too.
        std::vector<kernels::SliceLanes> out(lanes[0].size(), kernels::SliceLanes{});
        entry(transpose(v, flat, out));
        for (std::size_t x = 0; x < out.size(); ++x)
            for (unsigned int s = 0; s < kernels::kSlicesPerPass; ++s)
                ASSERT_EQ(out[x].slice[s], lanes[0][x].slice[s]) << "position " << x << " slice " << s;
    }

    // The first rows of the set; with fewer than all, the others are left empty.
    kernels::RowsFold fold(unsigned int rows, kernels::SliceLanes* values, kernels::SliceSums* sums,
                           std::uint32_t* counts) const
    {
        // Rows past the requested number keep null pointers and the range [0, 0), so a fold must
        // not read their lanes or columns.
        kernels::RowsFold f{{}, {}, {}, {}, 3, values, sums, counts};
        for (unsigned int r = 0; r < rows; ++r) {
            f.lanes[r] = lanes[r].data();
            f.columns[r] = columns[r].data();
            f.first[r] = first(r);
            f.end[r] = end(r);
        }
        return f;
    }

    // What the definition leaves in every column after the first rows, starting from start.
    template <class Entry, class Combine>
    std::vector<Entry> definition(unsigned int rows, const Entry& start, Combine combine,
                                  std::vector<std::uint32_t>& counts) const
    {
        // A column's entry carries over from row to row, so positions of different rows that share
        // a column combine into one result.
        std::vector<Entry> entries(static_cast<std::size_t>(GetParam().columns), start);
        // The counts start at 7, not 0, to show that a fold adds to what it finds and does not
        // overwrite it.
        counts.assign(entries.size(), 7);
        for (unsigned int r = 0; r < rows; ++r) {
            for (int x = first(r); x < end(r); ++x) {
                const auto column = static_cast<std::size_t>(columns[r][static_cast<std::size_t>(x)]);
                for (unsigned int s = 0; s < kernels::kSlicesPerPass; ++s)
                    entries[column].slice[s] =
                        combine(entries[column].slice[s], lanes[r][static_cast<std::size_t>(x)].slice[s]);
                // One count per position, not per slice: the slices of a pass share it.
                ++counts[column];
            }
        }
        return entries;
    }

    void expectExtrema(const std::function<void(const kernels::RowsFold&)>& entry, bool largest) const
    {
        kernels::SliceLanes start;
        // The starts differ from the neutral values 0 and 0xffff, so a fold has to take in what
        // the column already holds: a maximum lane that starts at 10 and meets just 3 and 7 stays
        // 10.
        std::fill(start.slice, start.slice + kernels::kSlicesPerPass, largest ? 10 : 0xfff0);
        start.slice[3] = largest ? 0x9000 : 0x7000; // one lane that some voxels change and others do not
        // Every number of rows is tried, since a fold must also cope with a set that is not full.
        for (unsigned int rows = 1; rows <= kRows; ++rows) {
            SCOPED_TRACE(rows);
            std::vector<std::uint32_t> expectedCounts;
            const auto expected = definition(
                rows, start,
                [largest](std::uint16_t m, std::uint16_t v) { return largest ? std::max(m, v) : std::min(m, v); },
                expectedCounts);
            // Without counts the fold receives a null pointer and may not count; the local
            // counters then still read 7.
            for (bool counted : {false, true}) {
                std::vector<kernels::SliceLanes> values(expected.size(), start);
                std::vector<std::uint32_t> counts(expected.size(), 7);
                entry(fold(rows, values.data(), nullptr, counted ? counts.data() : nullptr));
                for (std::size_t k = 0; k < expected.size(); ++k) {
                    for (unsigned int s = 0; s < kernels::kSlicesPerPass; ++s)
                        ASSERT_EQ(values[k].slice[s], expected[k].slice[s]) << "column " << k << " slice " << s;
                    ASSERT_EQ(counts[k], counted ? expectedCounts[k] : 7u) << "column " << k;
                }
            }
        }
    }

    void expectSums(const std::function<void(const kernels::RowsFold&)>& entry) const
    {
        kernels::SliceSums start;
        // 0xfffffff0 is 16 below 2^32, so adding a voxel of 20 leaves 4: plain and vector
        // additions have to wrap alike.
        std::fill(start.slice, start.slice + kernels::kSlicesPerPass, 0xfffffff0u); // sums wrap modulo 2^32
        std::vector<std::uint32_t> expectedCounts;
        const auto expected = definition(
            kRows, start, [](std::uint32_t m, std::uint32_t v) { return m + v; }, expectedCounts);
        std::vector<kernels::SliceSums> sums(expected.size(), start);
        std::vector<std::uint32_t> counts(expected.size(), 7);
        entry(fold(kRows, nullptr, sums.data(), counts.data()));
        for (std::size_t k = 0; k < expected.size(); ++k) {
            for (unsigned int s = 0; s < kernels::kSlicesPerPass; ++s)
                ASSERT_EQ(sums[k].slice[s], expected[k].slice[s]) << "column " << k << " slice " << s;
            ASSERT_EQ(counts[k], expectedCounts[k]) << "column " << k;
        }
    }

    MedicalVolume<unsigned short> volume;
    std::vector<std::int32_t> columns[kRows];
    // Read straight from the volume in SetUp(), this serves as the expected transpose and as the
    // input of the folds, so an error in a transpose kernel cannot spill into the fold tests.
    std::vector<kernels::SliceLanes> lanes[kRows];
};

TEST_P(RowKernels, TransposesGiveEachPositionItsSlices)
{
    expectTransposed(kernels::transposeRowFlatPlain, volume, true);
    // The SSE2 entry reports through its return value whether it ran. ASSERT_TRUE leaves just the
    // lambda when it fails, so the comparison still follows.
    expectTransposed([](const kernels::RowTranspose& t) { ASSERT_TRUE(kernels::transposeRowFlatSse2(t)); }, volume,
                     true);
    // AVX2 depends on the processor, so it is asked for at run time; without it this entry is left
    // out and the test goes on.
    if (kernels::hasAvx2()) {
        expectTransposed([](const kernels::RowTranspose& t) { ASSERT_TRUE(kernels::transposeRowFlatAvx2(t)); }, volume,
                         true);
    }
    expectTransposed(kernels::transposeRow, volume, true);
    // The expected lanes were read before the layout changed, so a match shows that the offsets
    // lead to the same voxels.
    MedicalVolume<unsigned short> scrambled(volume);
    testing_volumes::useScrambledLayout(scrambled);
    expectTransposed(kernels::transposeRowThroughOffsets, scrambled, false);
    expectTransposed(kernels::transposeRow, scrambled, false);
}

TEST_P(RowKernels, MaximaAndMinimaFollowTheDefinition)
{
    for (bool largest : {true, false}) {
        SCOPED_TRACE(largest ? "maximum" : "minimum");
        // Both choices share one signature, so the condition can pick the function pointer and the
        // two modes go through the same checks.
        const auto plain = largest ? kernels::foldMaximaPlain : kernels::foldMinimaPlain;
        const auto sse2 = largest ? kernels::foldMaximaSse2 : kernels::foldMinimaSse2;
        const auto avx2 = largest ? kernels::foldMaximaAvx2 : kernels::foldMinimaAvx2;
        expectExtrema(plain, largest);
        expectExtrema([sse2](const kernels::RowsFold& f) { ASSERT_TRUE(sse2(f)); }, largest);
        if (kernels::hasAvx2()) expectExtrema([avx2](const kernels::RowsFold& f) { ASSERT_TRUE(avx2(f)); }, largest);
        expectExtrema(largest ? kernels::foldMaxima : kernels::foldMinima, largest);
    }
}

TEST_P(RowKernels, SumsFollowTheDefinition)
{
    expectSums(kernels::foldSumsPlain);
    expectSums([](const kernels::RowsFold& f) { ASSERT_TRUE(kernels::foldSumsSse2(f)); });
    if (kernels::hasAvx2()) expectSums([](const kernels::RowsFold& f) { ASSERT_TRUE(kernels::foldSumsAvx2(f)); });
    expectSums(kernels::foldSums);
}

// Rows whose lengths leave remainders after vectors of 8 and 16, rows kept only in part (as a
// slab keeps them), rows kept not at all, and a row whose positions all share one column.
INSTANTIATE_TEST_SUITE_P(RowsOf, RowKernels,
                         testing::Values(RowCase{"onePosition", 1, 0, 1, 1}, RowCase{"seven", 7, 0, 7, 4},
                                         RowCase{"sixteenPlusNine", 25, 0, 25, 9},
                                         RowCase{"partOfTheRow", 61, 5, 47, 30}, RowCase{"nothing", 20, 9, 9, 6},
                                         RowCase{"long", 517, 3, 515, 300}, RowCase{"oneColumn", 70, 0, 70, 1}),
                         [](const testing::TestParamInfo<RowCase>& info) { return std::string(info.param.name); });

// The column entries of one row, from the column table's definition, on geometry that sends
// columns beyond both edges and with one x term that is not a number (which clamps to column 0).
TEST(ColumnRange, EveryEntryFollowsTheDefinition)
{
    const std::int32_t dimX = 41;
    std::vector<double> xTerms(dimX);
    for (std::int32_t x = 0; x < dimX; ++x) xTerms[static_cast<std::size_t>(x)] = (x - dimX * 0.5) * 1.37;
    xTerms[6] = std::numeric_limits<double>::quiet_NaN();
    // By the column table's formula, row 4 adds (4 - 4.5) x -0.91 = 0.455. Position 0 then lands
    // near -7.6 and clamps to 0, position 20 gives 19.77 and so column 19, and position 40 gives
    // 47.17 and clamps to 38.
    const kernels::ColumnGeometry g{dimX, 9, xTerms.data(), -0.91, 4.5, 19.5, 38};
    // The first, middle and last of the 9 rows, each with the whole row, an inner part, a single
    // position and an empty range.
    for (std::int32_t y : {0, 4, 8}) {
        for (const auto& range : {std::pair<int, int>{0, dimX}, {3, 30}, {5, 6}, {7, 7}}) {
            SCOPED_TRACE(std::to_string(y) + ": " + std::to_string(range.first) + " to " +
                         std::to_string(range.second));
            // No column is negative, so -1 marks entries that were not written, and comparing
            // whole vectors also shows whether anything outside the range was touched.
            std::vector<std::int32_t> expected(dimX, -1);
            for (std::int32_t x = range.first; x < range.second; ++x)
                expected[static_cast<std::size_t>(x)] = kernels::columnOf(g, kernels::rowTermOf(g, y), x);
            std::vector<std::int32_t> plain(dimX, -1), sse2(dimX, -1), avx2(dimX, -1), chosen(dimX, -1);
            kernels::buildColumnRangePlain(g, y, range.first, range.second, plain.data());
            EXPECT_EQ(plain, expected);
            ASSERT_TRUE(kernels::buildColumnRangeSse2(g, y, range.first, range.second, sse2.data()));
            EXPECT_EQ(sse2, expected);
            // Called without asking hasAvx2() first: the return value alone says whether avx2 was
            // filled and can be compared.
            if (kernels::buildColumnRangeAvx2(g, y, range.first, range.second, avx2.data())) {
                EXPECT_EQ(avx2, expected);
            }
            kernels::buildColumnRange(g, y, range.first, range.second, chosen.data());
            EXPECT_EQ(chosen, expected);
        }
    }
}

TEST(WrittenRows, ColumnsWithoutVoxelsShowTheEmptyValue)
{
    kernels::SliceLanes values[3] = {};
    values[0].slice[2] = 300;
    values[2].slice[2] = 7;
    kernels::SliceTotals totals[3] = {};
    totals[0].slice[2] = 1001;
    totals[2].slice[2] = 7;
    const std::uint32_t counts[3] = {4, 0, 1};
    float minima[3], means[3];
    // Lane 2 of three columns is written. With slope 2 and intercept -100, 300 becomes 500 and 7
    // becomes -86. Column 1 has count 0: its lane would give -100, so the empty value shows that
    // the count decides, not the voxel.
    kernels::writeMinimaRow(values, counts, 2, 3, 2.0, -100.0, -3024.0f, minima);
    // 1001 / 4 x 0.5 - 20 = 105.125; an integer division would give 105. A count of 0 has to be
    // caught before dividing.
    kernels::writeMeansRow(totals, counts, 2, 3, 0.5, -20.0, -3024.0f, means);
    EXPECT_EQ(minima[0], 500.0f);
    EXPECT_EQ(minima[1], -3024.0f);
    EXPECT_EQ(minima[2], -86.0f);
    EXPECT_EQ(means[0], static_cast<float>(1001.0 / 4 * 0.5 - 20.0));
    EXPECT_EQ(means[1], -3024.0f);
    EXPECT_EQ(means[2], -16.5f);
}

TEST(FlushedSums, MoveIntoTheTotalsAndStartAgain)
{
    kernels::SliceSums sums[2];
    kernels::SliceTotals totals[2];
    for (unsigned int s = 0; s < kernels::kSlicesPerPass; ++s) {
        // Sums near the top of 32 bits meet totals already at 2^40, so the addition has to be done
        // in 64 bits.
        sums[0].slice[s] = 0xffffffffu - s;
        sums[1].slice[s] = s;
        totals[0].slice[s] = 1ull << 40;
        totals[1].slice[s] = 5;
    }
    kernels::flushSums(sums, totals, 2);
    for (unsigned int s = 0; s < kernels::kSlicesPerPass; ++s) {
        EXPECT_EQ(totals[0].slice[s], (1ull << 40) + 0xffffffffu - s);
        EXPECT_EQ(totals[1].slice[s], 5u + s);
        // The sums must be cleared, or the next flush would add the same voxels again.
        EXPECT_EQ(sums[0].slice[s], 0u);
        EXPECT_EQ(sums[1].slice[s], 0u);
    }
}

} // namespace

namespace {

// A plane of dimX x dimY voxel columns over kSlicesPerPass + 1 slices and a column table whose
// neighbouring entries often repeat; the fold covers plane positions [first, end), which may
// start and end inside rows.
struct PlaneCase {
    const char* name;
    // first and end count positions y x dimX + x: with dimX 37, position 40 is x = 3, y = 1.
    int dimX, dimY, first, end, columns;
};

// Unlike the row folds, a plane fold needs no transposed lanes: it reads voxels by slice pointer
// or offset table and finds each column in table, which all slices share.
class PlaneKernels : public testing::TestWithParam<PlaneCase> {
protected:
    void SetUp() override
    {
        const PlaneCase& c = GetParam();
        std::mt19937 random(static_cast<unsigned int>(c.dimX * 131 + c.dimY));
        testing_volumes::fillKernelVoxels(volume, static_cast<unsigned int>(c.dimX), static_cast<unsigned int>(c.dimY),
                                          kernels::kSlicesPerPass + 1, random);
        table = testing_volumes::repeatingColumnTable(static_cast<std::size_t>(c.dimX) * c.dimY, c.columns, random);
    }

    // Slices 1 .. kSlicesPerPass of v, flat or through its offset tables.
    kernels::PlaneFold fold(const MedicalVolume<unsigned short>& v, bool flat, kernels::SliceLanes* values,
                            kernels::SliceSums* sums, std::uint32_t* counts) const
    {
        const PlaneCase& c = GetParam();
        // expectEntries() passes values for maxima and minima and sums for sums, and leaves the
        // other null; counts may be null as well.
        kernels::PlaneFold f{{},
                             OffsetTableVoxels<const unsigned short>(v),
                             {},
                             c.dimX,
                             table.data(),
                             static_cast<std::size_t>(c.first),
                             static_cast<std::size_t>(c.end),
                             values,
                             sums,
                             counts};
        for (unsigned int s = 0; s < kernels::kSlicesPerPass; ++s) {
            f.sliceOffsets[s] = v.getZOffsets()[s + 1];
            f.flatSlices[s] = flat ? v.getContiguousData() + f.sliceOffsets[s] : nullptr;
        }
        return f;
    }

    template <class Entry, class Combine>
    std::vector<Entry> definition(const Entry& start, Combine combine, std::vector<std::uint32_t>& counts) const
    {
        const PlaneCase& c = GetParam();
        std::vector<Entry> entries(static_cast<std::size_t>(c.columns), start);
        counts.assign(entries.size(), 3);
        for (int p = c.first; p < c.end; ++p) {
            const auto column = static_cast<std::size_t>(table[static_cast<std::size_t>(p)]);
            for (unsigned int s = 0; s < kernels::kSlicesPerPass; ++s)
                entries[column].slice[s] =
                    combine(entries[column].slice[s], volume.getVoxel(static_cast<unsigned int>(p % c.dimX),
                                                                      static_cast<unsigned int>(p / c.dimX), s + 1));
            ++counts[column];
        }
        return entries;
    }

    // Every entry of one mode against the definition, flat and scrambled, counted and not.
    template <class Entry, class Combine>
    void expectEntries(const Entry& start, Combine combine,
                       const std::vector<std::function<bool(const kernels::PlaneFold&)>>& vectorEntries,
                       const std::function<void(const kernels::PlaneFold&)>& plain,
                       const std::function<void(const kernels::PlaneFold&)>& chosen) const
    {
        std::vector<std::uint32_t> expectedCounts;
        // The definition reads the unscrambled volume once and serves for both layouts, since
        // scrambling moves the voxels in storage, not their positions.
        const std::vector<Entry> expected = definition(start, combine, expectedCounts);
        MedicalVolume<unsigned short> scrambled(volume);
        testing_volumes::useScrambledLayout(scrambled);
        const auto check = [&](const MedicalVolume<unsigned short>& v, bool flat, bool counted,
                               const std::function<void(const kernels::PlaneFold&)>& entry) {
            // Every call starts from fresh entries and counts, so no run can lean on the result of
            // the one before.
            std::vector<Entry> entries(expected.size(), start);
            std::vector<std::uint32_t> counts(expected.size(), 3);
            kernels::SliceLanes* values = nullptr;
            kernels::SliceSums* sumEntries = nullptr;
            // Entry is either lanes or sums, and entries.data() fits just one of the two pointers;
            // a plain if would have to compile both assignments and fail.
            if constexpr (std::is_same_v<Entry, kernels::SliceSums>) {
                sumEntries = entries.data();
            } else {
                values = entries.data();
            }
            entry(fold(v, flat, values, sumEntries, counted ? counts.data() : nullptr));
            for (std::size_t k = 0; k < expected.size(); ++k) {
                for (unsigned int s = 0; s < kernels::kSlicesPerPass; ++s)
                    ASSERT_EQ(entries[k].slice[s], expected[k].slice[s]) << "column " << k << " slice " << s;
                ASSERT_EQ(counts[k], counted ? expectedCounts[k] : 3u) << "column " << k;
            }
        };
        for (bool counted : {false, true}) {
            SCOPED_TRACE(counted ? "counted" : "not counted");
            check(volume, true, counted, plain);
            check(scrambled, false, counted, plain);
            check(volume, true, counted, chosen);
            check(scrambled, false, counted, chosen);
            for (const auto& vectors : vectorEntries) {
                bool ran = false;
                check(volume, true, counted, [&](const kernels::PlaneFold& f) { ran = vectors(f); });
                if (!ran) continue; // this machine lacks the instruction set
                // Here the slices are null and so are values and sums, so the entry must refuse
                // before it reads or writes anything.
                EXPECT_FALSE(vectors(fold(scrambled, false, nullptr, nullptr, nullptr)))
                    << "the vector entries need flat slices";
            }
        }
    }

    MedicalVolume<unsigned short> volume;
    std::vector<std::int32_t> table;
};

TEST_P(PlaneKernels, EveryModeFollowsTheDefinition)
{
    kernels::SliceLanes low, high;
    // As in the row tests, the starts 10 and 0xfff0 are not neutral, so existing contents must
    // take part.
    std::fill(low.slice, low.slice + kernels::kSlicesPerPass, 10);
    std::fill(high.slice, high.slice + kernels::kSlicesPerPass, 0xfff0);
    // Despite its name, the start is 16 below 2^32, and a first voxel of 16 brings the lane to
    // exactly 0.
    kernels::SliceSums zero{};
    std::fill(zero.slice, zero.slice + kernels::kSlicesPerPass, 0xfffffff0u); // sums wrap modulo 2^32
    {
        SCOPED_TRACE("maximum");
        expectEntries(
            low, [](std::uint16_t m, std::uint16_t v) { return std::max(m, v); },
            {kernels::foldPlaneMaximaSse2, kernels::foldPlaneMaximaAvx2}, kernels::foldPlaneMaximaPlain,
            kernels::foldPlaneMaxima);
    }
    {
        SCOPED_TRACE("minimum");
        expectEntries(
            high, [](std::uint16_t m, std::uint16_t v) { return std::min(m, v); },
            {kernels::foldPlaneMinimaSse2, kernels::foldPlaneMinimaAvx2}, kernels::foldPlaneMinimaPlain,
            kernels::foldPlaneMinima);
    }
    {
        SCOPED_TRACE("sums");
        expectEntries(
            zero, [](std::uint32_t m, std::uint32_t v) { return m + v; },
            {kernels::foldPlaneSumsSse2, kernels::foldPlaneSumsAvx2}, kernels::foldPlaneSumsPlain,
            kernels::foldPlaneSums);
    }
}

// Ranges that leave remainders after vectors of 8 and 16, start and end inside rows or cover whole
// rows (the maximum-intensity projection's passes), hold nothing, and planes on both sides of the
// length from which AVX2 is chosen.
INSTANTIATE_TEST_SUITE_P(Planes, PlaneKernels,
                         testing::Values(PlaneCase{"onePosition", 1, 1, 0, 1, 1},
                                         PlaneCase{"sevenPositions", 7, 1, 0, 7, 3},
                                         PlaneCase{"wholeOddPlane", 37, 29, 0, 37 * 29, 45},
                                         PlaneCase{"wholeRowsOnly", 37, 29, 5 * 37, 17 * 37, 45},
                                         PlaneCase{"insideRows", 37, 29, 5, 1000, 45},
                                         PlaneCase{"nothing", 16, 4, 7, 7, 5},
                                         PlaneCase{"sixteenTimesPlusNine", 25, 1, 0, 25, 4},
                                         PlaneCase{"largePlane", 97, 83, 3, 97 * 83 - 2, 130},
                                         PlaneCase{"oneColumn", 64, 70, 0, 64 * 70, 1}),
                         [](const testing::TestParamInfo<PlaneCase>& info) { return std::string(info.param.name); });

} // namespace
