#pragma once

// The hot loops of the maximum-intensity projection, apart from the renderer that sets them up.
// Every loop reads one flat record that the caller fills; none allocates, locks, throws or makes
// a virtual call. Each loop that has vector versions has one entry point per instruction set, so
// that tests can run each of them on any machine that has it; the dispatching entry points pick
// what this machine runs. Not installed: the renderer is the interface.

#include <vlCore/Numeric.h>
#include <vlImage/OffsetTableVoxels.h>

#include <cstddef>
#include <cstdint>

namespace com::velorn::imaging::kernels {

// Where voxel columns land in the projection. The output column of voxel column (x, y) is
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

// Rows [firstY, endY) of the dimY x dimX column table (entry y * dimX + x).
void buildColumnTableRowsPlain(const ColumnGeometry& g, std::int32_t firstY, std::int32_t endY,
                               std::int32_t* columnTable);
// The same two entries at a time; false, writing nothing, where SSE2 is not available.
bool buildColumnTableRowsSse2(const ColumnGeometry& g, std::int32_t firstY, std::int32_t endY,
                              std::int32_t* columnTable);
// The fastest of the two that this machine has.
void buildColumnTableRows(const ColumnGeometry& g, std::int32_t firstY, std::int32_t endY, std::int32_t* columnTable);

// Slices one pass projects together: the running values of one output column for that many
// slices are one 16-byte vector, so one column-table lookup feeds eight independent maxima, and
// a column that consecutive voxels share costs one dependency per eight slices instead of one
// per slice.
constexpr unsigned int kSlicesPerPass = 8;

// The running maxima of one output column, one raw value per slice of the pass.
struct alignas(16) ColumnMaxima {
    std::uint16_t slice[kSlicesPerPass];
};

// The value the maxima start from: the float maximum of the projection starts at 10.0 and is
// replaced only by a strictly larger voxel, so it always equals the float of
// max(10, largest raw value), which the maxima hold.
constexpr std::uint16_t kMaximumStart = 10;

// One pass of the projection: the voxels of kSlicesPerPass slices, the rows of each slice to read,
// where each voxel column lands and where the column values go.
//
// The maximum-intensity projection's record; its entries run the plane folds of
// RowProjectionKernel.h, which also serve the other modes, slabs, crop boxes and several angles
// per pass.
struct ProjectionPass {
    // Contiguous layout: slice s of the pass starts at flatSlices[s], and position
    // p = y * dimX + x of a slice is its voxel (x, y). Null for other layouts.
    const unsigned short* flatSlices[kSlicesPerPass];
    // Any layout: voxel (x, y) of slice s is voxels[sliceOffsets[s] + yOffset(y) + xOffset(x)].
    OffsetTableVoxels<const unsigned short> voxels;
    std::uint32_t sliceOffsets[kSlicesPerPass];
    std::int32_t dimX;
    std::int32_t dimY;
    // The voxel rows of every slice that the pass reads.
    std::int32_t firstY;
    std::int32_t endY;
    // The output column of voxel column (x, y) is columnTable[y * dimX + x].
    const std::int32_t* columnTable;
    // One entry per output column, updated with the pass's voxels; the caller starts them at
    // kMaximumStart. 16-byte aligned.
    ColumnMaxima* maxima;
};

// The definition, one voxel at a time, from the contiguous slices.
void accumulateMaximaFlatPlain(const ProjectionPass& pass);
// Eight positions of the eight slices at a time, transposed so that one vector holds one
// position's eight slices; the positions that do not fill a vector go through the plain loop.
// The same maxima as the definition. False, touching nothing, where SSE2 is not available.
bool accumulateMaximaFlatSse2(const ProjectionPass& pass);
// The same sixteen positions at a time. False, touching nothing, where AVX2 is not available.
bool accumulateMaximaFlatAvx2(const ProjectionPass& pass);
// The definition for any layout, every voxel found through the offset tables.
void accumulateMaximaThroughOffsets(const ProjectionPass& pass);
// What this machine runs: the flat entries when the slices are contiguous (AVX2 for planes of
// many positions, where it has it), else the offset tables.
void accumulateMaxima(const ProjectionPass& pass);

// Whether the running processor has AVX2.
bool hasAvx2();

// Writes maxima[k].slice[s] * slope + intercept (in double precision, stored as float) to
// row[k] for k in [0, width).
void writeRescaledRow(const ColumnMaxima* maxima, unsigned int s, std::int32_t width, double slope, double intercept,
                      float* row);

} // namespace com::velorn::imaging::kernels
