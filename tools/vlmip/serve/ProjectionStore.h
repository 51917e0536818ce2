#pragma once

#include "SharedProjections.h"

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace vlmip {

// The shared projections of one study, one SharedProjections for each spin axis and set of
// projection settings asked for. A set lives while a client holds it, and the kKeptIdle sets used
// last stay a while longer, so that a client going back to the settings before (a mode button
// pressed twice) finds its turn projected; so the memory is bounded by the clients' number, not
// by the settings they have tried.
class ProjectionStore {
public:
    static constexpr std::size_t kKeptIdle = 2;

    explicit ProjectionStore(std::shared_ptr<const GxStudyView::Volume> volume);

    // The set for key (the spin axis and projection options, as text), made when missing. Throws
    // what SharedProjections throws.
    std::shared_ptr<SharedProjections> acquire(const std::string& key, com::velorn::imaging::SpinAxis axis,
                                               const ProjectionOptions& projection);
    // How many sets are alive (held by a client or kept).
    std::size_t getLiveCount();

private:
    std::shared_ptr<const GxStudyView::Volume> volume;
    std::mutex mutex;
    std::map<std::string, std::weak_ptr<SharedProjections>> sets;
    std::deque<std::shared_ptr<SharedProjections>> recent; // most recent first, at most kKeptIdle
};

} // namespace vlmip
