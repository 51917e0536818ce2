/*
 * Hands out shared projection sets by key. The map holds only weak pointers, so a set lives as
 * long as a client or the short recent list owns it; one mutex guards both containers.
 */
#include "ProjectionStore.h"

#include <algorithm>

namespace vlmip {

ProjectionStore::ProjectionStore(std::shared_ptr<const GxStudyView::Volume> v) : volume(std::move(v)) {}

std::shared_ptr<SharedProjections> ProjectionStore::acquire(const std::string& key,
                                                            com::velorn::imaging::SpinAxis axis,
                                                            const ProjectionOptions& projection)
{
    std::shared_ptr<SharedProjections> set;
    std::shared_ptr<SharedProjections> dropped; // released after the lock: it may wait for its fill
    {
        std::lock_guard<std::mutex> hold(mutex);
        auto found = sets.find(key);
        if (found != sets.end()) set = found->second.lock();
        if (!set) {
            // Made under the lock, so that two clients asking at once share one set.
            set = std::make_shared<SharedProjections>(volume, axis, projection);
            sets[key] = set;
        }
        // Taken out before it goes in front, so a set asked for again moves up instead of filling
        // two places. A third different set pushes out the one used longest ago.
        recent.erase(std::remove(recent.begin(), recent.end(), set), recent.end());
        recent.push_front(set);
        if (recent.size() > kKeptIdle) {
            dropped = std::move(recent.back());
            recent.pop_back();
        }
        // Clears the keys whose sets are gone. A set just moved to dropped is still owned here, so
        // its key stays until a later call.
        for (auto entry = sets.begin(); entry != sets.end();) {
            entry = entry->second.expired() ? sets.erase(entry) : std::next(entry);
        }
    }
    return set;
}

std::size_t ProjectionStore::getLiveCount()
{
    std::lock_guard<std::mutex> hold(mutex);
    std::size_t live = 0;
    for (const auto& entry : sets) live += entry.second.expired() ? 0 : 1;
    return live;
}

} // namespace vlmip
