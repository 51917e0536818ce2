#pragma once

// The hot loops of the linearly sampled projection: the shear-warp decomposition of a turn about
// the slice axis. Each ray of a view crosses every line of the slice that runs more across it
// than along it (the rows, or the columns of voxels along y) once; the ray's sample on a line
// lies between two neighbouring voxels of the line, blended linearly, at a fractional offset that
// is the same for the whole line. The samples of a pass's slices are folded (maximum, minimum or
// sum) into a base plane of rays one voxel apart along the lines, which a one-dimensional linear
// warp then carries onto the output columns.
//
// Rays that cross the rows: each row is folded along itself, shifted by its offset, into
// consecutive base positions. Rays that run along the rows (the rows are the steeper direction):
// the slices' rows are transposed into lanes as for the column table, and each position of a row
// is blended with the same position of the next row into the base position its column's offset
// gives. Either way each voxel is read once, row by row, without gathers.
//
// The loops read the transposed lanes of RowProjectionKernel.h. Every loop reads one flat record
// and neither allocates, locks, throws nor makes a virtual call; the vector entries compute the
// very same float operations as the plain ones, in the same order, so that every entry gives the
// same bits. Not installed.

#include <RowProjectionKernel.h>

#include <cstdint>

namespace com::velorn::imaging::kernels {

// The running values of one base position for the slices of a pass: maxima, minima or sums of
// the samples it receives, in raw units. 32-byte aligned.
struct alignas(32) SliceSamples {
    float slice[kSlicesPerPass];
};

// How a base position's samples are folded.
enum class SampleFold { maximum, minimum, sum };

// Where the maxima and minima of the samples start: a maximum no sample raised is the
// projection's floor (as kMaximumStart for the column table), a minimum none lowered is larger
// than any voxel.
constexpr float kSampleMaximumStart = 10.0f;
constexpr float kSampleMinimumStart = 65536.0f;

// One row of a pass folded along itself: base position u samples the row between positions
// u + shift and u + shift + 1, the second weighted weight (the first 1 - weight):
// samples[u] = fold(samples[u], (1 - weight) * lanes[u + shift] + weight * lanes[u + shift + 1])
// for u in [first, end), lane by lane, each lane's voxels converted to float. Both neighbours of
// every u must lie in the row.
struct ShiftedRowFold {
    const SliceLanes* lanes; // indexed by x
    SliceSamples* samples;   // indexed by base position
    std::int32_t shift;
    float weight;
    std::int32_t first;
    std::int32_t end;
    SampleFold fold;
};

void foldShiftedRowPlain(const ShiftedRowFold& f);
// Eight samples of one base position a vector (two with SSE2); false, touching nothing, where the
// instruction set is absent.
bool foldShiftedRowSse2(const ShiftedRowFold& f);
bool foldShiftedRowAvx2(const ShiftedRowFold& f);
void foldShiftedRow(const ShiftedRowFold& f);

// Up to kRowsPerFold pairs of consecutive rows folded across: pair r blends position x of rows[r]
// with position x of rows[r + 1], the second weighted weights[x], into the base position its
// column's offset gives:
// samples[r][-shifts[x]] = fold(samples[r][-shifts[x]],
//                               (1 - weights[x]) * rows[r][x] + weights[x] * rows[r + 1][x])
// for x in [first, end) and r in [0, pairs), a position of each pair in turn (their targets
// differ, so that no fold waits for the one before).
struct RowPairsFold {
    const SliceLanes* rows[kRowsPerFold + 1]; // indexed by x
    SliceSamples* samples[kRowsPerFold];      // pair r's samples at offset 0 of its columns
    const std::int32_t* shifts;               // indexed by x
    const float* weights;                     // indexed by x
    std::int32_t first;
    std::int32_t end;
    unsigned int pairs;
    SampleFold fold;
};

void foldRowPairsPlain(const RowPairsFold& f);
bool foldRowPairsSse2(const RowPairsFold& f);
bool foldRowPairsAvx2(const RowPairsFold& f);
void foldRowPairs(const RowPairsFold& f);

// A single sample: sample = fold(sample, scale * lanes), lane by lane (a line's end, where only
// one neighbour counts).
void foldSample(SliceSamples& sample, const SliceLanes& lanes, float scale, SampleFold fold);

// The warp of a view's base plane onto its output columns for slice lane s: output column k
// takes base entries tapIndex[t] with weights tapWeight[t] (summing to 1) for t in
// [tapStart[k], tapStart[k + 1]). Values are rescaled in double precision and stored as float:
// - maximum: row[k] = (sum of weight x sample) * slope + intercept, the entries no sample
//   reached holding the start;
// - minimum: the same over the entries that received samples (presence not 0), their weights
//   scaled to sum to 1, where those weigh at least half; else empty;
// - average: the weighted sums over the weighted presence (the samples' weights), rescaled,
//   where the entries that received samples weigh at least half; else empty.
struct WarpedRow {
    const SliceSamples* samples;
    const std::int32_t* tapStart;
    const std::int32_t* tapIndex;
    const float* tapWeight;
    // Null for the maximum.
    const float* presence;
    std::int32_t width;
    SampleFold fold;
    float empty;
};
void writeWarpedRow(const WarpedRow& w, unsigned int s, double slope, double intercept, float* row);

} // namespace com::velorn::imaging::kernels
