#include <vlCore/ParallelRows.h>

#include <vlCore/Processors.h>
#include <vlCore/WorkerPool.h>

#include <algorithm>

namespace com::velorn {

void parallelFor(unsigned int workers, const std::function<void(unsigned int worker)>& body)
{
    if (workers == 0) return;
    if (workers == 1) {
        body(0);
        return;
    }
    WorkerPool::run(workers, body);
}

void parallelRows(std::size_t count, const std::function<void(std::size_t begin, std::size_t end)>& body,
                  unsigned int workers)
{
    if (count == 0) return;
    if (workers == 0) workers = getNumberOfProcessors();
    const auto bands = static_cast<unsigned int>(std::min<std::size_t>(workers, count));
    parallelFor(bands, [&](unsigned int band) {
        // Band b covers [b * count / bands, (b + 1) * count / bands); the products stay exact for
        // any count a volume or image can have.
        const std::size_t begin = count / bands * band + count % bands * band / bands;
        // With 10 rows and 4 bands the ends are 2, 5, 7 and 10.
        const std::size_t end = count / bands * (band + 1) + count % bands * (band + 1) / bands;
        body(begin, end);
    });
}

} // namespace com::velorn
