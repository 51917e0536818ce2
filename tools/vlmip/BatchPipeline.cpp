/*
 * Runs one step more than there are batches, so that the first step only makes, the last only
 * takes, and those between do both at once.
 */
#include "BatchPipeline.h"

#include <vlCore/ParallelRows.h>

namespace vlmip {

void BatchPipeline::run(std::size_t batches, const Stage& make, const Stage& take, const Stage& made)
{
    const auto slotOf = [](std::size_t batch) { return static_cast<unsigned int>(batch % kSlots); };
    // With three batches: make 0; make 1 beside take 0; make 2 beside take 1; take 2. With none,
    // the single step does nothing.
    for (std::size_t step = 0; step <= batches; ++step) {
        const bool making = step < batches, taking = step > 0;
        if (making && taking) {
            com::velorn::parallelFor(2, [&](unsigned int stage) {
                if (stage == 0) {
                    make(slotOf(step), step);
                } else {
                    take(slotOf(step - 1), step - 1);
                }
            });
        } else if (making) {
            make(slotOf(step), step);
        } else if (taking) {
            take(slotOf(step - 1), step - 1);
        }
        if (making && made) made(slotOf(step), step);
    }
}

} // namespace vlmip
