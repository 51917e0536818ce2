#pragma once

// The read the projection benchmarks measure themselves against: one pass over every voxel of a
// contiguous volume on getNumberOfProcessors() threads, as fast as this machine reads memory. The
// threads are started once, warmed and kept, each bound to its own contiguous share of the bytes
// (and, with VLMIP_BENCH_PIN_READS=1 in the environment, to a processor of its own), and read it
// with the widest loads the processor has into a 16-bit sum; the timed part starts when every
// thread stands ready and ends when the last has read its share, so that neither thread starts
// nor wake-ups count. Against it a projection's ratio says how far it is from the cost of reading
// its input once.

#include <vlImage/MedicalVolume.h>

#include <cstdint>

namespace bench {

struct MachineRead {
    double seconds;
    // The sum of every voxel, so that the read cannot be left out.
    std::uint64_t sum;
};

// Reads every voxel of volume (contiguous layout) once; the first call for a thread count, or for
// another volume, starts and warms the threads first.
MachineRead readAtMachineSpeed(const com::velorn::imaging::MedicalVolume<unsigned short>& volume);

} // namespace bench
