#pragma once

// The hot loops of the projections read front to back along each ray (maximum intensity
// difference accumulation, the local-maximum projection, the depth of the maximum): a pass's
// slices are folded one line of voxels at a time, the lines the rays cross taken nearest first,
// into one running state per ray and slice. The lines' voxels come as the transposed lanes of
// RowProjectionKernel.h, a position's slices in one 16-byte vector.
//
// Every loop reads one flat record and neither allocates, locks, throws nor makes a virtual call.
// Where SSE2 is there (every x86-64) the eight lanes are two vectors; the plain loops elsewhere
// compute the same float operations in the same order. Not installed.

#include <RowProjectionKernel.h>

#include <cstdint>

namespace com::velorn::imaging::kernels {

enum class RayMode { mida, localMaximum, depthOfMaximum };

// One ray's running state for the slices of a pass, lane s for slice s. 32-byte aligned.
// - mida: first the largest normalised value so far, second the grey, third the opacity;
// - localMaximum: first the phase (0 below the threshold, 1 climbing above it, 2 past the first
//   local maximum), second the climb's last value, third the largest value (-1 before any);
// - depthOfMaximum: first the largest value (-1 before any), second its depth (not a number
//   before any). Values are raw (stored) units; depths millimetres from the front face.
struct alignas(32) RayLanes {
    float first[kSlicesPerPass];
    float second[kSlicesPerPass];
    float third[kSlicesPerPass];
};

// What a pass's samples are folded with, lane s for slice s (each slice has its own rescale pair).
// 32-byte aligned, for the vector loads.
struct alignas(32) RayParameters {
    // mida: f = clamp(v * greyScale + greyOffset, 0, 1), the value normalised over the volume's
    // range; alpha = clamp(v * opacityScale + opacityOffset, 0, 1), the window's ramp;
    // beta = 1 - delta * differenceWeight (1 + gamma for gamma <= 0, else 1).
    float greyScale[kSlicesPerPass];
    float greyOffset[kSlicesPerPass];
    float opacityScale[kSlicesPerPass];
    float opacityOffset[kSlicesPerPass];
    // localMaximum: a value lies above the threshold when it is larger than this.
    float threshold[kSlicesPerPass];
    float differenceWeight;
    RayMode mode;
};

// rays[i] = the state before any sample, for i in [0, count).
void startRays(RayLanes* rays, std::int32_t count, RayMode mode);

// The voxels of one line, nearest first: positions first, first + step, ... up to end
// (exclusive; step +1 or -1), position p going to ray targets[p] at depth depth0 + p * depthStep.
struct NearestLineFold {
    const SliceLanes* lanes;     // indexed by position
    const std::int32_t* targets; // indexed by position
    std::int32_t first;
    std::int32_t end;
    std::int32_t step;
    float depth0;
    float depthStep;
    RayLanes* rays;
    const RayParameters* parameters;
};
void foldNearestLine(const NearestLineFold& f);

// The linear samples of one line: ray (base position) u samples the line between its positions
// u + shift and u + shift + 1, the second weighted weight, (1 - weight) * lanes[u + shift] +
// weight * lanes[u + shift + 1] in float, a position outside the run [first, end) reading 0; a
// ray samples the line when its lower neighbour lies in the run, or its upper one with a weight
// above 0 (as the maximum's linear sampling), at depth depth0 + (u + shift + weight) * depthStep.
// The order of the rays does not matter: each samples the line once.
struct LinearLineFold {
    const SliceLanes* lanes; // indexed by position
    std::int32_t first;
    std::int32_t end;
    std::int32_t shift;
    float weight;
    float depth0;
    float depthStep;
    RayLanes* rays; // indexed by base position
    const RayParameters* parameters;
};
void foldLinearLine(const LinearLineFold& f);

// The result of ray state r for slice lane s, in raw units for localMaximum and depthOfMaximum
// (the depth mode's value floored at kMaximumStart, as the maximum), as the grey f in [0, 1] for
// mida (blended with the largest f for a positive gamma); false where no sample reached the ray
// (for mida, never: its grey is 0 then).
bool rayResult(const RayLanes& r, unsigned int s, RayMode mode, float gamma, float& value);

} // namespace com::velorn::imaging::kernels
