#pragma once

// The projection engine's hot loops: the column rule every projection follows (where a voxel
// column lands), and the folds by mode (maximum, minimum, and the sums of the average), a voxel
// row at a time or a plane at a time, for projections limited to a slab or a crop box and for
// several angles in one pass. One row of kSlicesPerPass slices is first transposed into lanes, one
// 16-byte vector per position holding its slices; each angle then folds the lanes of the positions
// it keeps into its own column accumulators. The angles of a pass so share one read and one
// transpose of the voxels while these are in the first-level cache, and a slab or box costs only
// the positions it keeps.
//
// Every loop reads one flat record and neither allocates, locks, throws nor makes a virtual call.
// Loops with vector versions have one entry per instruction set, so that tests can run each on
// any machine that has it; the dispatching entries pick what this machine runs. Not installed.

#include <vlCore/Numeric.h>
#include <vlImage/OffsetTableVoxels.h>

#include <cstddef>
#include <cstdint>

namespace com::velorn::imaging::kernels {

// Whether the running processor has AVX2.
bool hasAvx2();

// The column rule: where voxel columns land in the projection. The output column of voxel column
// (x, y) is
// floor(((x - halfDimX) * columnStepX + (y - halfDimY) * columnStepY) + halfProjectedWidth + 0.4999999)
// clamped to [0, lastColumn], with xTerms[x] = (x - halfDimX) * columnStepX. The terms are added
// in that order and the 0.4999999 is deliberate: together they fix which column a voxel on a
// boundary falls into.
struct ColumnGeometry {
    std::int32_t dimX;
    std::int32_t dimY;
    const double* xTerms;
    double columnStepY;
    double halfDimY;
    double halfProjectedWidth;
    std::int32_t lastColumn;
};

// The term that row y adds to every column of the row.
inline double rowTermOf(const ColumnGeometry& g, std::int32_t y) { return (y - g.halfDimY) * g.columnStepY; }

// The output column of voxel column (x, y), rowTerm being rowTermOf(g, y): the definition that
// every column entry follows.
inline std::int32_t columnOf(const ColumnGeometry& g, double rowTerm, std::int32_t x)
{
    std::int32_t column = com::velorn::floor((g.xTerms[x] + rowTerm) + g.halfProjectedWidth + 0.4999999);
    if (column < 0) column = 0;
    if (column > g.lastColumn) column = g.lastColumn;
    return column;
}

// columns[x] = columnOf(g, rowTermOf(g, y), x) for x in [first, end): entries of row y of the
// column table, wherever they are wanted.
void buildColumnRangePlain(const ColumnGeometry& g, std::int32_t y, std::int32_t first, std::int32_t end,
                           std::int32_t* columns);
// Two entries at a time; false, writing nothing, where SSE2 is not available.
bool buildColumnRangeSse2(const ColumnGeometry& g, std::int32_t y, std::int32_t first, std::int32_t end,
                          std::int32_t* columns);
// Four entries at a time; false, writing nothing, where AVX2 is not available.
bool buildColumnRangeAvx2(const ColumnGeometry& g, std::int32_t y, std::int32_t first, std::int32_t end,
                          std::int32_t* columns);
// The fastest of the three that this machine has.
void buildColumnRange(const ColumnGeometry& g, std::int32_t y, std::int32_t first, std::int32_t end,
                      std::int32_t* columns);

// Slices one pass projects together: the running values of one output column for that many
// slices are one 16-byte vector, so one column-table lookup feeds eight independent maxima, and
// a column that consecutive voxels share costs one dependency per eight slices instead of one
// per slice.
constexpr unsigned int kSlicesPerPass = 8;

// Eight 16-bit lanes, one per slice of a pass: the raw voxels of one position, or the running
// maximum or minimum of one output column.
struct alignas(16) SliceLanes {
    std::uint16_t slice[kSlicesPerPass];
};

// The value the maxima start from: the float maximum of the projection starts at 10.0 and is
// replaced only by a strictly larger voxel, so it always equals the float of
// max(10, largest raw value), which the maxima hold.
constexpr std::uint16_t kMaximumStart = 10;

// Running sums of raw voxels of one output column, one lane per slice.
struct alignas(32) SliceSums {
    std::uint32_t slice[kSlicesPerPass];
};

// Exact sums of one output column, into which SliceSums are flushed before they could overflow.
struct SliceTotals {
    std::uint64_t slice[kSlicesPerPass];
};

// A 32-bit lane holds any sum of this many raw values (65537 x 65535 < 2^32): SliceSums must be
// flushed before a column could receive more positions.
constexpr std::uint32_t kPositionsPerSum = 65537;

// The value minima start from: no voxel is larger, and a column's count tells whether any voxel
// reached it.
constexpr std::uint16_t kMinimumStart = 0xffff;

// lanes[x].slice[s] = voxel x of row rows[s] (or, without flat rows, of the row whose first voxel
// is at offset rowOffsets[s] of the offset tables), for x in [first, end).
struct RowTranspose {
    // Contiguous layout: the row of each slice of the pass. Null for other layouts.
    const unsigned short* rows[kSlicesPerPass];
    // Any layout: voxel x of slice s's row is voxels[rowOffsets[s] + xOffset(x)].
    OffsetTableVoxels<const unsigned short> voxels;
    std::uint32_t rowOffsets[kSlicesPerPass];
    std::int32_t first;
    std::int32_t end;
    // Indexed by x; 16-byte aligned.
    SliceLanes* lanes;
    // Flat rows: the vector entries also prefetch the voxels this many elements beyond those
    // they read (a few rows on, whose reads the folds between the transposes would otherwise
    // leave waiting); 0 for none. Prefetches never fault.
    std::ptrdiff_t prefetchAhead;
};

// The definition, one lane at a time, from the flat rows.
void transposeRowFlatPlain(const RowTranspose& t);
// Eight positions at a time through SSE2's unpacks; false, writing nothing, where SSE2 is absent.
bool transposeRowFlatSse2(const RowTranspose& t);
// Sixteen positions at a time; false, writing nothing, where AVX2 is absent.
bool transposeRowFlatAvx2(const RowTranspose& t);
// The definition for any layout, every voxel found through the offset tables.
void transposeRowThroughOffsets(const RowTranspose& t);
// What this machine runs: the flat entries when the rows are flat, else the offset tables.
void transposeRow(const RowTranspose& t);

// Rows folded together, position by position, into one angle's column accumulators.
constexpr unsigned int kRowsPerFold = 4;

// Up to kRowsPerFold transposed rows of one angle: the lanes of positions [first[r], end[r]) of
// row r go into the accumulators of their columns, each read, combined and written back. Along a
// row, neighbouring positions often share a column, and the read of one would wait for the write
// of the other. So that it need not, without a branch on whether the column changed, the rows
// are taken a position of each in turn, and each row's positions stride apart: positions
// x, x + stride, x + 2 stride, ..., then x + 1, x + 1 + stride, ... Maxima, minima, sums and
// counts do not depend on the order. Rows left unused have an empty range.
struct RowsFold {
    const SliceLanes* lanes[kRowsPerFold];     // indexed by x
    const std::int32_t* columns[kRowsPerFold]; // indexed by x
    std::int32_t first[kRowsPerFold];
    std::int32_t end[kRowsPerFold];
    // At least 1: for columns that advance by s per position, about 1 / s keeps a row's
    // consecutive folds in different columns.
    std::int32_t stride;
    // One entry per output column: values for the maximum and the minimum (16-byte aligned),
    // sums for the average (32-byte aligned).
    SliceLanes* values;
    SliceSums* sums;
    // When not null, counts[column] grows by one for every position the column receives.
    std::uint32_t* counts;
};

// values[c].slice[s] = max(values[c].slice[s], lanes[x].slice[s]) for every position x of column c.
void foldMaximaPlain(const RowsFold& f);
bool foldMaximaSse2(const RowsFold& f);
bool foldMaximaAvx2(const RowsFold& f);
void foldMaxima(const RowsFold& f);

// The same with the minimum.
void foldMinimaPlain(const RowsFold& f);
bool foldMinimaSse2(const RowsFold& f);
bool foldMinimaAvx2(const RowsFold& f);
void foldMinima(const RowsFold& f);

// sums[c].slice[s] += lanes[x].slice[s] for every position x of column c, modulo 2^32: the caller
// flushes them before a column could receive more than kPositionsPerSum positions.
void foldSumsPlain(const RowsFold& f);
bool foldSumsSse2(const RowsFold& f);
bool foldSumsAvx2(const RowsFold& f);
void foldSums(const RowsFold& f);

// One pass of a single angle straight from the slices: positions [first, end) of the plane
// (position p = y * dimX + x is voxel column (x, y)) are loaded and transposed in registers and
// folded into their columns' accumulators, the current column's kept in a register while
// consecutive positions share it, as the maximum-intensity projection's kernel does. Where only
// one angle reads the voxels, this spares the transposed rows' round trip through memory.
struct PlaneFold {
    // Contiguous layout: slice s of the pass starts at flatSlices[s]. Null for other layouts.
    const unsigned short* flatSlices[kSlicesPerPass];
    // Any layout: voxel (x, y) of slice s is voxels[sliceOffsets[s] + yOffset(y) + xOffset(x)].
    OffsetTableVoxels<const unsigned short> voxels;
    std::uint32_t sliceOffsets[kSlicesPerPass];
    std::int32_t dimX;
    // The output column of position p is columnTable[p].
    const std::int32_t* columnTable;
    std::size_t first;
    std::size_t end;
    // As in RowsFold.
    SliceLanes* values;
    SliceSums* sums;
    std::uint32_t* counts;
};

// The definition, one voxel at a time (flat or through the offset tables).
void foldPlaneMaximaPlain(const PlaneFold& f);
bool foldPlaneMaximaSse2(const PlaneFold& f);
bool foldPlaneMaximaAvx2(const PlaneFold& f);
void foldPlaneMaxima(const PlaneFold& f);
void foldPlaneMinimaPlain(const PlaneFold& f);
bool foldPlaneMinimaSse2(const PlaneFold& f);
bool foldPlaneMinimaAvx2(const PlaneFold& f);
void foldPlaneMinima(const PlaneFold& f);
void foldPlaneSumsPlain(const PlaneFold& f);
bool foldPlaneSumsSse2(const PlaneFold& f);
bool foldPlaneSumsAvx2(const PlaneFold& f);
void foldPlaneSums(const PlaneFold& f);

// totals[k] += sums[k] and sums[k] = 0, lane by lane, for k in [0, width).
void flushSums(SliceSums* sums, SliceTotals* totals, std::int32_t width);

// The rows a projection writes from its accumulators, for slice lane s, in double precision stored
// as float: row[k] = values[k].slice[s] * slope + intercept.
void writeRescaledRow(const SliceLanes* values, unsigned int s, std::int32_t width, double slope, double intercept,
                      float* row);
// The same where columns no voxel reached (counts[k] == 0) show empty:
// row[k] = values[k].slice[s] * slope + intercept.
void writeMinimaRow(const SliceLanes* values, const std::uint32_t* counts, unsigned int s, std::int32_t width,
                    double slope, double intercept, float empty, float* row);
// row[k] = totals[k].slice[s] / counts[k] * slope + intercept: the mean of the column's raw values,
// rescaled.
void writeMeansRow(const SliceTotals* totals, const std::uint32_t* counts, unsigned int s, std::int32_t width,
                   double slope, double intercept, float empty, float* row);

} // namespace com::velorn::imaging::kernels
