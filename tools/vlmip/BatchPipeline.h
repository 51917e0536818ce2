#pragma once

#include <cstddef>
#include <functional>

namespace vlmip {

// Two stages over a series of batches, side by side and in step: while batch b is made, batch
// b - 1 is taken, so that the frames of a cine are encoded while the next ones are rendered
// instead of after all of them. Batches are taken in order, each after it was made; batch b lives
// in slot b % kSlots, which make fills and take reads, so at most two batches exist at once.
//
// Each step runs make and take as the two workers of com::velorn::parallelFor (each may use every
// processor itself) and then calls made on the calling thread for the batch just made: the
// progress a person sees is written there, and a signal the process receives finds the calling
// thread waiting and no worker writing to standard error. When a stage throws, the step ends,
// and the first exception is rethrown once both stages of the step have ended.
class BatchPipeline {
public:
    using Stage = std::function<void(unsigned int slot, std::size_t batch)>;
    static constexpr unsigned int kSlots = 2;

    static void run(std::size_t batches, const Stage& make, const Stage& take, const Stage& made = Stage());
};

} // namespace vlmip
